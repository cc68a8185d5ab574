// Parts of a test that run in a child process: as another user, or in a mount namespace of its own,
// neither of which a test process could undo for itself.
#pragma once

#include <cerrno>
#include <exception>
#include <functional>
#include <string>

#if defined(__linux__)
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// What body returned in the child (empty when everything held), "skip" when setup() failed there.
inline std::string inChild(const std::function<bool()>& setup, const std::function<std::string()>& body)
{
#if defined(__linux__)
    int channel[2];
    if (::pipe(channel) != 0)
        return "pipe failed";
    const pid_t pid = ::fork();
    if (pid < 0)
        return "fork failed";
    if (pid == 0) {
        ::close(channel[0]);
        std::string result = "skip";
        if (setup()) {
            try {
                result = body();
            } catch (const std::exception& failure) {
                result = std::string("exception: ") + failure.what();
            }
        }
        for (std::size_t done = 0; done < result.size();) {
            const auto put = ::write(channel[1], result.data() + done, result.size() - done);
            if (put <= 0)
                break;
            done += static_cast<std::size_t>(put);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string result;
    char buffer[4096];
    for (;;) {
        const auto got = ::read(channel[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        result.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status))
        return "child died";
    return result;
#else
    (void)setup;
    (void)body;
    return "skip";
#endif
}

// The unprivileged user the tests become (nobody); CI runs them as root.
inline constexpr unsigned nobody = 65534;

// In the child: drops every privilege and becomes uid (and gid) for good.
inline bool becomeUser(unsigned uid)
{
#if defined(__linux__)
    return ::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0;
#else
    (void)uid;
    return false;
#endif
}

// In the child: a mount namespace of its own, whose mounts never reach the machine's.
inline bool privateMounts()
{
#if defined(__linux__)
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
#else
    return false;
#endif
}
