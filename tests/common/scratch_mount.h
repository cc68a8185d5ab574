// A small tmpfs of the test's own, for save failures that hold even for root: a full disk and a
// read-only folder. Mounting needs CAP_SYS_ADMIN; without it make() gives nothing and tests skip.
#pragma once

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

class ScratchMount {
public:
    // A fresh tmpfs of about sizeBytes, or nullptr when this process may not mount.
    static std::unique_ptr<ScratchMount> make(std::size_t sizeBytes)
    {
        char pattern[] = "/tmp/tomarel-mount-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return nullptr;
        const std::string options = "size=" + std::to_string(sizeBytes) + ",mode=0755";
        if (::mount("tomarel-test", pattern, "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            ::rmdir(pattern);
            return nullptr;
        }
        return std::unique_ptr<ScratchMount>(new ScratchMount(pattern));
    }

    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;
    ~ScratchMount()
    {
        ::umount2(m_path.c_str(), MNT_DETACH);
        ::rmdir(m_path.c_str());
    }

    const std::filesystem::path& path() const { return m_path; }

    // Writes a filler file until the file system has no room left.
    bool fill() const
    {
        const std::string filler = (m_path / "filler").string();
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return false;
        static const char block[4096] = {};
        while (::write(fd, block, sizeof block) > 0) {
        }
        const bool full = errno == ENOSPC;
        // A last few bytes can still fit into the final partial page.
        while (::write(fd, block, 1) > 0) {
        }
        ::close(fd);
        return full;
    }

    // Makes the whole file system read-only, which stops root as well.
    bool makeReadOnly() const
    {
        return ::mount(nullptr, m_path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
    }

private:
    explicit ScratchMount(std::filesystem::path path) : m_path(std::move(path)) {}
    std::filesystem::path m_path;
};
