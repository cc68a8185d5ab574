#include "bytesource.h"

#include "errors.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::size_t MemorySource::readAt(std::uint64_t offset, std::uint8_t* into, std::size_t count)
{
    if (offset >= m_bytes.size())
        return 0;
    const auto start = static_cast<std::size_t>(offset);
    const std::size_t n = std::min(count, m_bytes.size() - start);
    if (n != 0)
        std::memcpy(into, m_bytes.data() + start, n);
    return n;
}

FileSource::FileSource(const std::string& path) : m_path(path)
{
    // Non-blocking, so that opening a FIFO without a writer returns at once; the type is checked next.
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (m_fd < 0)
        throw FileOpenError(path, std::error_code(errno, std::system_category()));
    struct stat status {};
    if (::fstat(m_fd, &status) != 0) {
        const int error = errno;
        ::close(m_fd);
        throw FileOpenError(path, std::error_code(error, std::system_category()));
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(m_fd);
        const bool folder = S_ISDIR(status.st_mode);
        throw FileOpenError(path, folder ? std::error_code(EISDIR, std::system_category()).message()
                                         : std::string(text(MessageId::NotRegularFile)));
    }
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    m_size = static_cast<std::uint64_t>(status.st_size);
    ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // Read once: the kernel need not promote the pages as often used. On tmpfs that promotion takes
    // a lock shared by every process, which parallel jobs on big files waited for.
    ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_NOREUSE);
}

FileSource::~FileSource() { ::close(m_fd); }

std::size_t FileSource::readAt(std::uint64_t offset, std::uint8_t* into, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        // One pread moves at most about 2 GiB on Linux; larger requests loop.
        const std::size_t chunk = std::min<std::size_t>(count - done, std::size_t{1} << 30);
        const ::ssize_t got = ::pread(m_fd, into + done, chunk, static_cast<::off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw FileOpenError(m_path, std::error_code(errno, std::system_category()));
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}
