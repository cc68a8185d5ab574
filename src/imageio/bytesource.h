// Random-access input for the picture readers: bytes in memory or a file read in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Copies up to count bytes from offset; fewer only where the data ends. Several threads may
    // call it at once (the band reader's threads do).
    virtual std::size_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) = 0;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    std::uint64_t size() const override { return m_bytes.size(); }
    std::size_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) override;

private:
    std::span<const std::uint8_t> m_bytes;
};

// Opens a regular file for reading (others may read it too). Anything else (a folder, a FIFO, a
// device) is refused with FileOpenError(path) before a read could block on it.
class FileSource final : public ByteSource {
public:
    explicit FileSource(const std::string& path);
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    ~FileSource() override;
    std::uint64_t size() const override { return m_size; }
    std::size_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) override;

private:
    std::string m_path;
    std::uint64_t m_size = 0;
    int m_fd = -1;
};
