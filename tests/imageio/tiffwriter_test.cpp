// The TIFF writer's strips encoded on several threads: libtiff's own bytes on any number of them,
// through the whole-picture writer and the row writer alike, and a failing sink stops it cleanly.
#include "bytesink.h"
#include "imageio.h"
#include "rowio.h"
#include "testpictures.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace testpictures;

// Tasks on threads of their own, started last first, so that no strip can lean on their order.
WriteOptions onThreads(unsigned threads)
{
    WriteOptions options;
    options.threads = threads;
    // Each task gets its own thread, so the number of tasks running at once follows count; threads
    // only tells the writer how many to plan for. The lambda returns after the last join, which
    // keeps the reference to task valid for as long as a helper can use it.
    options.runTasks = [](std::size_t count, const std::function<void(std::size_t)>& task) {
        std::vector<std::thread> running;
        // The test comes before the decrement, so the unsigned index never wraps in the body: a
        // count of 3 starts 2, 1, 0, and a count of 0 starts nothing.
        for (std::size_t i = count; i-- > 0;)
            running.emplace_back([&task, i] { task(i); });
        for (std::thread& thread : running)
            thread.join();
    };
    return options;
}

// samples: red, green, blue (and alpha) bytes of the rows, top row first.
Picture pictureOf(std::uint32_t width, std::uint32_t height, const Bytes& samples, bool alpha, std::uint16_t compression)
{
    Picture picture;
    picture.format = ImageFormat::Tiff;
    picture.source.compression = compression;
    picture.bitmap.ResetRaster(static_cast<int>(width), static_cast<int>(height), pf24bit, 24, false);
    // Without alpha the vector stays empty, and writeRows takes that emptiness as its sign that
    // the picture is opaque.
    if (alpha)
        picture.alpha.resize(std::size_t{width} * height);
    const unsigned step = alpha ? 4 : 3;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // The index is worked out in std::size_t before the step is applied: with 4 samples
            // and a width of 700, pixel x = 2 of row 1 starts at byte (700 + 2) * 4 = 2808.
            const std::uint8_t* from = samples.data() + (std::size_t{y} * width + x) * step;
            std::uint8_t* to = picture.bitmap.ScanLine(static_cast<int>(y)) + 3 * x;
            // The bitmap keeps its pixels blue first while the samples come red first, so the
            // outer two bytes change places.
            to[0] = from[2], to[1] = from[1], to[2] = from[0];
            if (alpha)
                picture.alpha[std::size_t{y} * width + x] = from[3];
        }
    return picture;
}

// Writes through without going back, as a pipe takes the bytes: the writer holds the file.
class OneWaySink final : public ByteSink {
public:
    // Only write is overridden here; FailingSink further down also answers canWriteAt with true,
    // and that answer is what sets the two routes apart.
    void write(const std::uint8_t* bytes, std::size_t count) override { m_bytes.insert(m_bytes.end(), bytes, bytes + count); }
    Bytes m_bytes;
};

// The row writer fed in bands of 9 rows, as the streamed route feeds it.
void writeRows(const Picture& picture, const WriteOptions& options, ByteSink& sink)
{
    const auto width = static_cast<std::uint32_t>(picture.bitmap.Width());
    const auto height = static_cast<std::uint32_t>(picture.bitmap.Height());
    const bool alpha = !picture.alpha.empty();
    const auto writer = openRowWriter(ImageFormat::Tiff, picture, width, height, alpha, options, sink);
    // Nine does not divide the strip heights in use, so bands straddle strips: with 87 rows to a
    // strip, the band of rows 81 to 89 ends strip 0 and begins strip 1, and the writer has to
    // split it.
    for (std::uint32_t y = 0; y < height; y += 9) {
        // The last band is cut to what is left: 374 rows make 41 full bands and one of 5.
        const std::uint32_t rows = std::min<std::uint32_t>(9, height - y);
        // One pointer and a stride describe the whole band, so the bitmap's rows must lie evenly
        // spaced in memory. The alpha rows have no padding and lie exactly width bytes apart.
        writer->write(picture.bitmap.ScanLine(static_cast<int>(y)), static_cast<std::ptrdiff_t>(picture.bitmap.StrideBytes()),
                      alpha ? picture.alpha.data() + std::size_t{y} * width : nullptr, rows);
    }
    writer->finish();
}

// The reference file is built by makeTiff from the same samples with the tags the writer is
// expected to choose, and the comparison covers the whole file. A change in tag order, strip
// height or predictor therefore fails here even if the picture still reads back the same.
TEST(TiffWriter, EveryCompressionGivesLibtiffsOwnStripsOnAnyNumberOfThreads)
{
    struct Shape {
        const char* name;
        std::uint32_t width, height;
        bool alpha;
    };
    // Strips hold 256 KiB of rows: 87 rows of 1000 RGB pixels, 93 of 700 RGBA pixels. Batches hold
    // two strips per thread, so 5 strips are 3 batches on 1 thread, 2 on 2 (the last part full)
    // and one on 8.
    const Shape shapes[] = {
        {"5 strips, the last of 26 rows", 1000, 4 * 87 + 26, false},
        {"rgba, 3 strips, the last of 28 rows", 700, 2 * 93 + 28, true},
        {"2 whole strips", 1000, 2 * 87, false},
        {"one strip shorter than a strip's rows", 300, 250, false},
        {"rows longer than a strip: a row each", 90000, 2, false},
        {"one pixel", 1, 1, true},
    };
    // The two Deflate codes name the same kind of zlib data under different tag values, so both
    // are tried to see that the picture's own code is kept.
    const std::uint16_t compressions[] = {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_DEFLATE,
                                          COMPRESSION_PACKBITS};
    for (const Shape& shape : shapes) {
        const Bytes samples = photo(shape.width, shape.height, shape.alpha ? 4 : 3);
        const std::size_t rowBytes = std::size_t{shape.width} * (shape.alpha ? 4 : 3);
        for (const std::uint16_t compression : compressions) {
            const std::string name = std::string(shape.name) + ", compression " + std::to_string(compression);
            // The horizontal predictor is expected with LZW and both Deflate codes; uncompressed
            // and PackBits strips go without it.
            const bool predicts = compression != COMPRESSION_NONE && compression != COMPRESSION_PACKBITS;
            // Rows per strip are 262144 / rowBytes, rounded down. A row of 90000 RGB pixels takes
            // 270000 bytes, which gives 0, and the max raises it to 1. At 300 pixels the result is
            // 291, more than the 250 rows there are, hence a single strip.
            const Bytes expected = makeTiff(
                {.pages = {{.width = shape.width, .height = shape.height, .samples = static_cast<std::uint16_t>(shape.alpha ? 4 : 3),
                            .compression = compression, .extraSample = static_cast<std::uint16_t>(shape.alpha ? 2 : 0),
                            .rowsPerStrip = static_cast<std::uint32_t>(std::max<std::size_t>(1, (256 << 10) / rowBytes)),
                            .predictor = static_cast<std::uint16_t>(predicts ? PREDICTOR_HORIZONTAL : 0),
                            .wholeStrips = true, .rows = samples}},
                 .orientation = 1});
            const Picture picture = pictureOf(shape.width, shape.height, samples, shape.alpha, compression);

            // Default options carry no runTasks, so this is the plain route that the threaded
            // results must equal.
            EXPECT_EQ(writePicture(picture, ImageFormat::Tiff), expected) << name << ", no tasks";
            for (const unsigned threads : {1u, 2u, 8u}) {
                const WriteOptions options = onThreads(threads);
                EXPECT_EQ(writePicture(picture, ImageFormat::Tiff, options), expected) << name << ", " << threads << " threads";
                if (threads == 1)
                    continue;
                Bytes bytes;
                VectorSink passedOn(bytes);
                writeRows(picture, options, passedOn);
                EXPECT_EQ(bytes, expected) << name << ", rows passed on, " << threads << " threads";
            }
            // This sink cannot be written back into, so the finished file has to come out in
            // order; the bytes must still match those of the route above.
            OneWaySink held;
            writeRows(picture, onThreads(8), held);
            EXPECT_EQ(held.m_bytes, expected) << name << ", rows held";
        }
    }
}

// A batch's memory budget is asked for the writer before it is opened: the bound it is given is what
// the opened writer holds, for every layout of strips and batches.
TEST(TiffWriter, WhatItHoldsIsKnownBeforeItIsOpened)
{
    const struct {
        std::uint32_t width, height;
        bool alpha;
    } shapes[] = {{1000, 4 * 87 + 26, false}, {700, 2 * 93 + 28, true}, {300, 250, false}, {90000, 2, false}, {6000, 4000, false}};
    for (const auto& shape : shapes)
        for (const std::uint16_t compression :
             std::initializer_list<std::uint16_t>{COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_JPEG})
            for (const unsigned threads : {0u, 1u, 2u, 8u, 64u}) {
                // The bitmap stays empty because the size and alpha are passed as arguments. No
                // row is written either: the figures are compared on a freshly opened writer.
                Picture picture;
                picture.format = ImageFormat::Tiff;
                picture.source.compression = compression;
                // Zero stands for default options without runTasks, not for a request for zero
                // threads.
                const WriteOptions options = threads == 0 ? WriteOptions{} : onThreads(threads);
                Bytes bytes;
                VectorSink sink(bytes);
                const auto writer = openRowWriter(ImageFormat::Tiff, picture, shape.width, shape.height, shape.alpha, options, sink);
                const std::size_t bound =
                    rowWriterHeldBytes(ImageFormat::Tiff, picture, shape.width, shape.height, shape.alpha, options);
                // Equality is asked for, not just an upper limit: too low a figure would overrun a
                // memory budget and too high a one would waste it.
                EXPECT_EQ(bound, writer->heldBytes())
                    << shape.width << " x " << shape.height << ", compression " << compression << ", " << threads << " threads";
                // Two rows of samples is a floor that batches of strips must exceed, 6000 bytes
                // for 1000 RGB pixels. Uncompressed pictures and fewer than two threads are left
                // out of this check.
                if (compression != COMPRESSION_NONE && threads > 1) {
                    EXPECT_GT(bound, 2 * std::size_t{shape.width} * (shape.alpha ? 4 : 3)) << "the batches counted";
                }
            }
}

// The pages differ in height and in alpha, so strip sizes change between them. Equal bytes alone
// would not show that the shared result is right, so the file is also read back and compared with
// what went in.
TEST(TiffWriter, PagesAndMetadataGiveTheSameFileOnThreads)
{
    const std::uint32_t width = 1000, height = 400;
    Picture picture = pictureOf(width, height, photo(width, height, 3), false, COMPRESSION_LZW);
    picture.metadata.icc = iccProfile("RGB ");
    picture.metadata.resolution = Resolution{300, 300, ResolutionUnit::Inch};
    const Picture second = pictureOf(width, 150, photo(width, 150, 4, 2), true, COMPRESSION_LZW);
    picture.morePages.push_back(Page{second.bitmap, second.alpha});

    const Bytes expected = writePicture(picture, ImageFormat::Tiff);
    EXPECT_EQ(writePicture(picture, ImageFormat::Tiff, onThreads(8)), expected);
    const Picture again = readPicture(expected, ReadOptions{true});
    // An ASSERT, since the lines below index morePages[0].
    ASSERT_EQ(again.morePages.size(), 1u);
    EXPECT_EQ(bgrOf(again.bitmap), bgrOf(picture.bitmap));
    EXPECT_EQ(again.morePages[0].alpha, second.alpha);
    EXPECT_EQ(again.metadata.icc, picture.metadata.icc);
}

// Fails once it has taken limit bytes.
class FailingSink final : public ByteSink {
public:
    explicit FailingSink(std::size_t limit) : m_limit(limit) {}
    void write(const std::uint8_t*, std::size_t count) override
    {
        // The count is added before the test, so exactly limit bytes still pass and the next one
        // throws. With a limit of 0 the first write that has bytes fails. The total is never
        // lowered, so later writes with bytes fail too.
        if ((m_taken += count) > m_limit)
            throw std::runtime_error("disk full");
    }
    // Saying yes lets the writer pass strips on as it goes instead of holding the file, so the
    // failure can strike midway. Bytes given to writeAt do not count towards the limit.
    bool canWriteAt() override { return true; }
    void writeAt(std::uint64_t, const std::uint8_t*, std::size_t) override {}

private:
    std::size_t m_limit;
    std::size_t m_taken = 0;
};

TEST(TiffWriter, ASinkFailingWhileStripsAreEncodedIsTheFailure)
{
    // 40 strips: batches are encoded while the next are gathered when the sink fails.
    const std::uint32_t width = 1000, height = 40 * 87;
    const Picture picture = pictureOf(width, height, photo(width, height, 3), false, COMPRESSION_ADOBE_DEFLATE);
    // The limits move the failure from the very first bytes to 100 KiB and 1 MiB into the file.
    for (const std::size_t limit : {std::size_t{0}, std::size_t{100} << 10, std::size_t{1} << 20}) {
        FailingSink sink(limit);
        try {
            // The exception leaves through writeRows, which destroys the writer without finish
            // having completed; that must neither hang nor end the process.
            writeRows(picture, onThreads(2), sink);
            ADD_FAILURE() << "no failure at " << limit;
        } catch (const std::runtime_error& error) {
            // The text is compared because any other std::runtime_error would land in this handler
            // as well.
            EXPECT_STREQ(error.what(), "disk full") << limit;
        }
    }
}

} // namespace
