// The memory of streamed jobs: bands of rows, kept per thread from picture to picture, and the
// batch's memory budget asked for them as for a raster.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace workflow {

// Small enough to stay in the processor's caches between the read, the tone and the write, large
// enough that a disk's file system sees few calls (1 MiB measured best on ext4, as good on tmpfs).
inline constexpr std::size_t defaultBandBytes = std::size_t{1} << 20;

// Band memory of its own mapping, in huge pages where the system gives them when asked: a fresh
// band of 1 MiB in small pages costs 256 page faults on its first read, as much as a third of the
// whole job on a 1000 x 750 picture. Not zeroed beyond what the system gives.
class BandMemory {
public:
    BandMemory() = default;
    // std::bad_alloc when the system has no memory to map.
    explicit BandMemory(std::size_t size);
    BandMemory(BandMemory&& other) noexcept { swap(other); }
    BandMemory& operator=(BandMemory&& other) noexcept;
    BandMemory(const BandMemory&) = delete;
    BandMemory& operator=(const BandMemory&) = delete;
    ~BandMemory();
    void swap(BandMemory& other) noexcept;
    std::uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_length = 0;
};

// This thread's band of at least size bytes, kept for its next picture; its bytes are whatever the
// last picture left, so a route writes a band whole before it reads it.
std::uint8_t* threadBand(std::size_t size);
// This thread's second buffer (stored rows, alpha), kept as the band is.
std::vector<std::uint8_t>& threadSideBuffer();

// Rows so long that one of them passes a few bands need buffers the next picture will not: a
// streamed job holds one of these while it runs, and they are given back when it ends, however it
// ends.
class TrimThreadBands {
public:
    TrimThreadBands() = default;
    TrimThreadBands(const TrimThreadBands&) = delete;
    TrimThreadBands& operator=(const TrimThreadBands&) = delete;
    ~TrimThreadBands();
};

// Asks the batch's memory budget, if one is set, for bytes that a job holds at once for bands of
// rows of that width, before the job holds them (it may wait, or throw to refuse).
void admitBands(int width, int rows, std::uint64_t bytes);

} // namespace workflow
