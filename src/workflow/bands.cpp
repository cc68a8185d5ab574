/*
 * Maps band memory straight from the system and keeps one band and one side buffer per thread,
 * growing the band on demand. A job's TrimThreadBands drops oversized ones at its end, while
 * admitBands puts a job's need to the thread's raster gate beforehand.
 */
#include "bands.h"

#include "bitmap.h"

#include <new>
#include <utility>

#include <sys/mman.h>

namespace workflow {

BandMemory::BandMemory(std::size_t size)
{
    constexpr std::size_t hugePage = std::size_t{2} << 20;
    // Rounds up to whole 2 MiB pages: 1 MiB maps 2 MiB, 3 MiB maps 4 MiB.
    const std::size_t length = (size + hugePage - 1) / hugePage * hugePage;
    void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    // Where huge pages are never given this fails, and small pages serve.
    ::madvise(mapped, length, MADV_HUGEPAGE);
    m_data = static_cast<std::uint8_t*>(mapped);
    m_size = size;
    m_length = length;
}

BandMemory& BandMemory::operator=(BandMemory&& other) noexcept
{
    // The temporary leaves with the old mapping and unmaps it; self-move keeps the band.
    BandMemory(std::move(other)).swap(*this);
    return *this;
}

BandMemory::~BandMemory()
{
    if (m_data != nullptr)
        ::munmap(m_data, m_length);
}

void BandMemory::swap(BandMemory& other) noexcept
{
    std::swap(m_data, other.m_data);
    std::swap(m_size, other.m_size);
    std::swap(m_length, other.m_length);
}

namespace {

struct ThreadBands {
    BandMemory band;
    std::vector<std::uint8_t> side;
};
thread_local ThreadBands bands;

} // namespace

std::uint8_t* threadBand(std::size_t size)
{
    // Growing invalidates pointers handed out earlier.
    if (bands.band.size() < size) {
        // The old band goes first, so that the two are never held at once.
        bands.band = BandMemory();
        bands.band = BandMemory(size);
    }
    return bands.band.data();
}

std::vector<std::uint8_t>& threadSideBuffer() { return bands.side; }

TrimThreadBands::~TrimThreadBands()
{
    if (bands.band.size() > 4 * defaultBandBytes)
        bands.band = BandMemory();
    // Swapping with an empty vector frees the capacity, which clear() would keep.
    if (bands.side.capacity() > 4 * defaultBandBytes)
        std::vector<std::uint8_t>().swap(bands.side);
}

void admitBands(int width, int rows, std::uint64_t bytes)
{
    // Setting a gate returns the previous one, so it is read by swapping it out and straight back.
    RasterGate* gate = setRasterGate(nullptr);
    setRasterGate(gate);
    if (gate != nullptr && *gate)
        (*gate)(width, rows, 24, bytes);
}

} // namespace workflow
