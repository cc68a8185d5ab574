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
    // Whether writeAt can go back over bytes already written (a regular file, memory; not a pipe).
    virtual bool canWriteAt() { return false; }
    // Overwrites count bytes at offset, counted from the first byte this sink was given, all of them
    // written before; throws when it cannot.
    virtual void writeAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count);
};

class VectorSink final : public ByteSink {
public:
    explicit VectorSink(std::vector<std::uint8_t>& bytes) : m_bytes(bytes) {}
    void write(const std::uint8_t* bytes, std::size_t count) override { m_bytes.insert(m_bytes.end(), bytes, bytes + count); }
    bool canWriteAt() override { return true; }
    void writeAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) override;

private:
    std::vector<std::uint8_t>& m_bytes;
    std::size_t m_start = m_bytes.size();
};

// Writes to an open descriptor it does not own; a failed write throws std::system_error with errno.
class DescriptorSink final : public ByteSink {
public:
    explicit DescriptorSink(int fd) : m_fd(fd) {}
    void write(const std::uint8_t* bytes, std::size_t count) override;
    // A regular file not opened for appending, whose position tells where this sink began.
    bool canWriteAt() override;
    void writeAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) override;

private:
    int m_fd;
    std::uint64_t m_written = 0;
};
