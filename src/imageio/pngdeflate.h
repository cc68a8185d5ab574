// A PNG's pixel data (its IDAT chunks) from rows of 8-bit samples, compressed on several threads.
//
// The rows go in groups of a fixed size; each group is filtered and deflated on its own, with the
// 32 KiB of filtered data before it as its dictionary and a sync flush after it, so the groups
// join into one zlib stream whose Adler-32 is combined from theirs. What comes out depends on the
// rows and the level alone, never on the number of threads.
#pragma once

#include "bytesink.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// Runs task(0) .. task(count - 1) in any order on any threads and returns when all have run,
// rethrowing the first failure; empty: one after another on the calling thread.
using RunTasks = std::function<void(std::size_t count, const std::function<void(std::size_t index)>& task)>;

// The level a PNG is written at when none is asked for: libspng's, whose size the levels below it
// miss by 5-17 % on most photos (bench/README.md); the speed comes from the threads.
inline constexpr int defaultPngLevel = 6;

// Filtered bytes per group (the filter byte of each row counted): a group holds as many whole rows
// as fit, at least one. Fixed, so the stream is the same on every machine.
inline constexpr std::size_t pngGroupBytes = std::size_t{256} << 10;

class PngIdatWriter {
public:
    // rowBytes: the samples of one row (width × bytesPerPixel); level: zlib's 0..9. threads: how
    // many tasks runTasks runs at once, which sizes the groups held at a time; with more than one,
    // rows are taken while the previous ones are compressed.
    PngIdatWriter(ByteSink& sink, std::size_t rowBytes, unsigned bytesPerPixel, std::uint32_t height, int level,
                  RunTasks runTasks = {}, unsigned threads = 1);
    ~PngIdatWriter();
    PngIdatWriter(const PngIdatWriter&) = delete;
    PngIdatWriter& operator=(const PngIdatWriter&) = delete;

    // Where the next row's samples go (rowBytes of them); the rows held are compressed and written
    // first when there is no room left. At most height rows.
    std::uint8_t* nextRow();
    // Compresses and writes what is held and the stream's end, once all height rows are in.
    void finish();

    // The most a writer of these arguments holds at once: the rows taken and being compressed, and
    // each group's filtered and deflated bytes and compressor.
    static std::size_t heldBytes(std::size_t rowBytes, std::uint32_t height, bool tasks, unsigned threads);

    // Filter types 0..4 of PNG, chosen per row by the least sum of absolute (signed) filtered bytes;
    // level 0 takes none. Exposed for the tests.
    static void filterRow(const std::uint8_t* row, const std::uint8_t* prior, std::size_t rowBytes, unsigned bytesPerPixel,
                          int level, std::uint8_t* out, std::uint8_t* scratch);

private:
    struct Group;
    // Starts compressing the rows held (on another thread when there are several), after writing
    // what the previous call compressed; the next rows go into the other buffer meanwhile.
    void compressHeld(bool finishing);
    void compress(const std::uint8_t* raw, std::uint32_t rows, std::uint32_t firstRow, bool last, std::uint32_t groups);
    void writeCompressed();

    ByteSink& m_sink;
    std::size_t m_rowBytes;
    unsigned m_bpp;
    std::uint32_t m_height;
    int m_level;
    RunTasks m_runTasks;
    bool m_overlap;
    std::uint32_t m_groupRows;
    std::uint32_t m_groupsHeld;
    // Two buffers of raw rows, each with the row before its first in front (zeros before the
    // picture's first row): one fills while the other is compressed.
    std::vector<std::uint8_t> m_raw[2];
    int m_filling = 0;
    std::uint32_t m_rowsHeld = 0;
    std::uint32_t m_rowsTaken = 0;
    std::vector<std::unique_ptr<Group>> m_groups;
    std::vector<std::uint8_t> m_dictionary; // the last 32 KiB compressed, the next group's dictionary
    std::thread m_compressing;
    std::exception_ptr m_failure;
    std::uint32_t m_compressedGroups = 0; // compressed, not yet written
    bool m_compressedLast = false;
    std::uint32_t m_adler = 1;
    bool m_finished = false;
};
