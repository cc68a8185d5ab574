#include "atomicfile.h"

#include "errors.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::error_code lastError() { return {errno, std::system_category()}; }

// Where a write to path really lands: path itself, or the final target of the links it names. A
// dangling link resolves to the file it would create.
std::string finalTarget(const std::string& path)
{
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return current;
        std::error_code error;
        const auto target = std::filesystem::read_symlink(current, error);
        if (error)
            throw FileCreateError(path, error);
        const std::filesystem::path here(current);
        current = (target.is_absolute() ? target : here.parent_path() / target).string();
    }
    throw FileCreateError(path, std::error_code(ELOOP, std::system_category()));
}

std::string temporaryName(const std::string& folder)
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    // Short, so that a target name of any length the file system allows leaves room for it.
    std::string name = ".tomarel-";
    for (int i = 0; i < 6; ++i)
        name += letters[pick(generator)];
    return folder + name;
}

} // namespace

void DescriptorSink::write(const std::uint8_t* bytes, std::size_t count)
{
    while (count > 0) {
        const ::ssize_t put = ::write(m_fd, bytes, std::min<std::size_t>(count, std::size_t{1} << 30));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(lastError());
        }
        if (put == 0)
            throw std::system_error(std::error_code(EIO, std::system_category()));
        bytes += put;
        count -= static_cast<std::size_t>(put);
    }
}

void writeFileAtomically(const std::string& path, const std::function<void(ByteSink&)>& produce)
{
    const std::string target = finalTarget(path);
    const std::filesystem::path targetPath(target);
    const std::string name = targetPath.filename().string();
    if (name.empty() || name == "." || name == "..")
        throw FileCreateError(path, std::error_code(EISDIR, std::system_category()));
    const std::string folder = targetPath.has_parent_path() ? targetPath.parent_path().string() + "/" : std::string();

    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        throw FileCreateError(path, std::error_code(EISDIR, std::system_category()));
    // Renaming needs only the folder's permission; a file its user made read-only stays as it is.
    if (exists && ::access(target.c_str(), W_OK) != 0)
        throw FileCreateError(path, lastError());
    if (name.size() > NAME_MAX)
        throw FileCreateError(path, std::error_code(ENAMETOOLONG, std::system_category()));

    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = temporaryName(folder);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            throw FileCreateError(path, lastError());
    }
    if (fd < 0)
        throw FileCreateError(path, std::error_code(EEXIST, std::system_category()));

    std::error_code failure;
    try {
        if (exists && S_ISREG(existing.st_mode))
            ::fchmod(fd, existing.st_mode & 07777);
        DescriptorSink sink(fd);
        produce(sink);
        // No fsync: it would triple the time of a large save, and the rename already keeps the old
        // file whole whenever writing fails.
    } catch (const std::system_error& error) {
        failure = error.code();
    } catch (const std::exception& error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        // Our own failures and a failed allocation keep their texts; a writer's refusal becomes the reason.
        if (dynamic_cast<const TomarelError*>(&error) != nullptr || dynamic_cast<const std::bad_alloc*>(&error) != nullptr)
            throw;
        throw FileCreateError(path, std::string(error.what()));
    }
    if (::close(fd) != 0 && !failure)
        failure = lastError();
    if (!failure && std::rename(temporary.c_str(), target.c_str()) != 0)
        failure = lastError();
    if (failure) {
        ::unlink(temporary.c_str());
        throw FileCreateError(path, failure);
    }
}
