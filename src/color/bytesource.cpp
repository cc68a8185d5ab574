/*
 * Reads bytes at absolute offsets from a memory block or a regular file, and reports how many were
 * copied; a count below the request means the data ended there. A file's size is taken once, on
 * opening. On Linux each read carries its own offset, while elsewhere reads move the position of
 * one shared stream. Failures to open or read a file surface as FileOpenError.
 */
#include "bytesource.h"

#include "errors.h"

#include <algorithm>
#include <cstring>

#if defined(__linux__)
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <filesystem>
#include <system_error>
#endif

std::size_t MemorySource::readAt(std::uint64_t offset, std::uint8_t* into, std::size_t count)
{
    // Checking first keeps the subtraction below from wrapping and the cast from losing bits. With
    // 10 bytes held, offset 8 and count 5 copy 2.
    if (offset >= m_bytes.size())
        return 0;
    const auto start = static_cast<std::size_t>(offset);
    const std::size_t n = std::min(count, m_bytes.size() - start);
    if (n != 0)
        std::memcpy(into, m_bytes.data() + start, n);
    return n;
}

#if defined(__linux__)

FileSource::FileSource(const std::string& path) : m_path(path)
{
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        throw FileOpenError(path);
    struct stat status {};
    // A directory can be opened read-only, so the type is checked too. The destructor does not run
    // when a constructor throws, hence the explicit close.
    if (::fstat(m_fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(m_fd);
        throw FileOpenError(path);
    }
    m_size = static_cast<std::uint64_t>(status.st_size);
    ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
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
            throw FileOpenError(m_path);
        }
        // End of file: a file that shrank after opening gives a short count, not an error.
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

#else

FileSource::FileSource(const std::string& path) : m_path(path)
{
    std::error_code failure;
    const auto length = std::filesystem::file_size(path, failure);
    if (failure || !std::filesystem::is_regular_file(path, failure))
        throw FileOpenError(path);
    m_stream.open(path, std::ios::binary);
    if (!m_stream)
        throw FileOpenError(path);
    m_size = static_cast<std::uint64_t>(length);
}

FileSource::~FileSource() = default;

std::size_t FileSource::readAt(std::uint64_t offset, std::uint8_t* into, std::size_t count)
{
    if (offset >= m_size)
        return 0;
    // A read that met the end leaves failbit set, and seekg would then fail.
    m_stream.clear();
    m_stream.seekg(static_cast<std::streamoff>(offset));
    m_stream.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(count));
    const auto got = m_stream.gcount();
    // Running into the end sets eofbit and failbit but not badbit, so a short read is still
    // returned as a count.
    if (m_stream.bad())
        throw FileOpenError(m_path);
    return static_cast<std::size_t>(got);
}

#endif
