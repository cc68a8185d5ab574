// Output of the picture writers: a growing vector or a file descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes all count bytes or throws.
    virtual void write(const std::uint8_t* bytes, std::size_t count) = 0;
};

class VectorSink final : public ByteSink {
public:
    explicit VectorSink(std::vector<std::uint8_t>& bytes) : m_bytes(bytes) {}
    void write(const std::uint8_t* bytes, std::size_t count) override { m_bytes.insert(m_bytes.end(), bytes, bytes + count); }

private:
    std::vector<std::uint8_t>& m_bytes;
};

// Writes to an open descriptor it does not own; a failed write throws std::system_error with errno.
class DescriptorSink final : public ByteSink {
public:
    explicit DescriptorSink(int fd) : m_fd(fd) {}
    void write(const std::uint8_t* bytes, std::size_t count) override;

private:
    int m_fd;
};
