// Streamed jobs against the whole-raster path: the same file bytes, the same failures.
#include "color.h"
#include "errors.h"
#include "atomicfile.h"
#include "imageio.h"
#include "stream.h"
#include "route_result.h"
#include "temp_folder.h"
#include "parallel.h"
#include "workflow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <algorithm>
#include <random>
#include <system_error>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace workflow;

const fs::path suiteDir{TOMAREL_SUITE_DIR};

using namespace routetest;

// The whole raster with the core filter itself, as every job ran before bands.
Result wholeRaster(const fs::path& input, const Toning& toning)
{
    Result result;
    try {
        Picture picture = loadPicture(input.string());
        requirePixels(picture.bitmap);
        if (toning.tone)
            ApplySepia(picture.bitmap, toning.tint.u, toning.tint.v);
        result.bytes = encode(picture);
    } catch (const std::exception& failure) {
        result.failed = true;
        result.failure = failureText(failure);
    }
    return result;
}

// The atomic writer at path, as a run without standard output writes.
WriteOut writeTo(const std::string& path)
{
    return [path](const std::function<void(ByteSink&)>& produce) { writeFileAtomically(path, produce); };
}

class StreamTest : public TempFolderTest {
protected:
    // The streamed result, or nullopt when the job is left to the whole-raster path (which must
    // then find nothing written).
    std::optional<Result> streamed(const fs::path& input, const Toning& toning, std::size_t bandBytes)
    {
        Job job;
        job.input = input.string();
        job.toning = toning;
        job.output.path = (dir / "out.bmp").string();
        fs::remove(dir / "out.bmp");
        Result result;
        try {
            FileSource source(job.input);
            if (!runStreamed(job, source, {}, writeTo(*job.output.path), bandBytes)) {
                EXPECT_FALSE(fs::exists(dir / "out.bmp")) << input;
                return std::nullopt;
            }
            result.bytes = readFile(*job.output.path);
        } catch (const std::exception& failure) {
            result.failed = true;
            result.failure = failureText(failure);
            EXPECT_FALSE(fs::exists(dir / "out.bmp")) << input;
        }
        return result;
    }

    // Every band size: one row per band, a few rows with a short last band, the default.
    void expectSameAsWholeRaster(const fs::path& input, int& streamedCount)
    {
        for (const Toning& toning : {Toning{}, Toning{true, {0, 255}}, Toning{false, {}}}) {
            const Result whole = wholeRaster(input, toning);
            for (const std::size_t bandBytes : {std::size_t{1}, std::size_t{1000}, defaultBandBytes}) {
                const auto result = streamed(input, toning, bandBytes);
                if (!result)
                    continue;
                ++streamedCount;
                EXPECT_EQ(*result, whole) << input << " tone " << toning.tone << " band " << bandBytes;
            }
        }
    }
};

TEST_F(StreamTest, EveryFileOfTheBmpSuiteGivesTheWholeRasterResult)
{
    if (!fs::is_directory(suiteDir))
        GTEST_SKIP() << "BMP suite not found at " << suiteDir;
    int files = 0;
    int streamedCount = 0;
    for (const auto& entry : fs::recursive_directory_iterator(suiteDir)) {
        if (entry.path().extension() != ".bmp")
            continue;
        ++files;
        expectSameAsWholeRaster(entry.path(), streamedCount);
    }
    EXPECT_GT(files, 0);
    // Most of the suite is uncompressed and must take the band route.
    EXPECT_GT(streamedCount, files);
}

// A BMP of random pixels (padding included, which the reader drops) of any depth and row order.
struct Generated {
    std::int32_t width;
    std::int32_t height; // negative: top-down
    std::uint16_t bitCount;
    std::vector<std::uint32_t> masks = {}; // BI_BITFIELDS when given
    std::uint32_t colours = 0;             // table entries
    std::size_t cut = 0;                   // bytes taken off the end of the file
};

Bytes generate(const Generated& g, std::uint32_t seed)
{
    std::mt19937 random(seed);
    const auto byte = [&] { return static_cast<std::uint8_t>(random()); };
    const auto put = [](Bytes& out, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    const std::size_t stride = rowStride(g.width, g.bitCount);
    const std::size_t rows = static_cast<std::size_t>(g.height < 0 ? -g.height : g.height);
    const std::size_t tableBytes = 4 * std::size_t{g.colours} + 4 * g.masks.size();
    Bytes file{'B', 'M'};
    put(file, static_cast<std::uint32_t>(54 + tableBytes + stride * rows), 4);
    put(file, 0, 4);
    put(file, static_cast<std::uint32_t>(54 + tableBytes), 4);
    put(file, 40, 4);
    put(file, static_cast<std::uint32_t>(g.width), 4);
    put(file, static_cast<std::uint32_t>(g.height), 4);
    put(file, 1, 2);
    put(file, g.bitCount, 2);
    put(file, g.masks.empty() ? 0 : 3, 4);
    put(file, 0, 4);
    put(file, 2835, 4);
    put(file, 2835, 4);
    put(file, g.colours, 4);
    put(file, 0, 4);
    for (const std::uint32_t mask : g.masks)
        put(file, mask, 4);
    for (std::uint32_t i = 0; i < 4 * g.colours; ++i)
        file.push_back(byte());
    for (std::size_t i = 0; i < stride * rows; ++i)
        file.push_back(byte());
    file.resize(file.size() - std::min(g.cut, file.size()));
    return file;
}

TEST_F(StreamTest, GeneratedPicturesOfEveryDepthAndRowOrderGiveTheWholeRasterResult)
{
    const Generated cases[] = {
        {1, 70, 24},
        {5, 33, 24},
        {7, -33, 24},                         // top-down, 3 bytes of padding
        {64, 17, 24, {}, 3},                  // a 24-bit file with a colour table keeps it
        {13, -9, 24, {}, 0, 100},             // top-down, cut: the bottom rows are missing
        {13, 9, 24, {}, 0, 100},              // bottom-up, cut: the top rows are missing
        {13, 9, 24, {}, 0, 340},              // cut inside the first row
        {9, 21, 1, {}, 2},
        {11, -21, 4, {}, 9},                  // indices past the table are black
        {3, 40, 8, {}, 256},
        {3, -40, 8, {}, 17, 50},
        {6, 12, 16},                          // 5-5-5
        {7, -12, 16, {0xF800, 0x07E0, 0x001F}},
        {7, 12, 16, {0x0F00, 0x00F0, 0x000F}},
        {5, 10, 32},
        {5, -10, 32, {0x000000FF, 0x0000FF00, 0x00FF0000}},
        {5, 10, 32, {0x3FF00000, 0x000FFC00, 0x000003FF}},
    };
    int streamedCount = 0;
    std::uint32_t seed = 1;
    for (const Generated& g : cases) {
        const fs::path input = dir / ("in" + std::to_string(seed) + ".bmp");
        writeFile(input, generate(g, seed++));
        expectSameAsWholeRaster(input, streamedCount);
    }
    EXPECT_EQ(streamedCount, 9 * static_cast<int>(std::size(cases)));
}

TEST_F(StreamTest, RunLengthDataAndResizesAreLeftToTheWholeRaster)
{
    // An 8-bit RLE file of one row: a run of 2 pixels of index 1, end of bitmap.
    Bytes rle = generate({2, 1, 8, {}, 2}, 5);
    rle[30] = 1; // BI_RLE8
    rle.resize(54 + 8);
    for (const int b : {2, 1, 0, 1})
        rle.push_back(static_cast<std::uint8_t>(b));
    writeFile(dir / "rle.bmp", rle);
    int streamedCount = 0;
    expectSameAsWholeRaster(dir / "rle.bmp", streamedCount);
    EXPECT_EQ(streamedCount, 0);

    writeFile(dir / "plain.bmp", generate({4, 4, 24}, 6));
    Job job;
    job.input = (dir / "plain.bmp").string();
    job.resize = Size{2, 2};
    FileSource source(job.input);
    EXPECT_FALSE(runStreamed(job, source, {}, writeTo((dir / "out.bmp").string())));
    EXPECT_FALSE(fs::exists(dir / "out.bmp"));
}

TEST_F(StreamTest, RunStreamsTheResultAndStillNeverOntoItsInput)
{
    const fs::path input = dir / "in.bmp";
    const Bytes original = generate({31, -300, 8, {}, 256}, 7);
    writeFile(input, original);
    Job job;
    job.input = input.string();
    EXPECT_EQ(run(job), (dir / "$in.bmp").string());
    EXPECT_EQ(readFile(dir / "$in.bmp"), wholeRaster(input, Toning{}).bytes);

    job.output.path = input.string();
    EXPECT_THROW(run(job), FileCreateError);
    EXPECT_EQ(readFile(input), original);
}

// What a batch's memory budget is asked for: a streamed job's bands in flight (up to four when
// threads read ahead of the writer), not the picture's raster.
TEST_F(StreamTest, TheMemoryGateSeesTheBandsOnly)
{
    const fs::path input = dir / "big.bmp";
    writeFile(input, generate({2000, 1500, 24}, 9));
    std::vector<std::uint64_t> asked;
    RasterGate gate = [&](int, int, int, std::uint64_t bytes) { asked.push_back(bytes); };
    RasterGate* previous = setRasterGate(&gate);
    Job job;
    job.input = input.string();
    EXPECT_NO_THROW(run(job));
    job.resize = Size{20, 15};
    EXPECT_NO_THROW(run(job));
    setRasterGate(previous);
    ASSERT_GE(asked.size(), 2u);
    EXPECT_LE(asked[0], 4 * (defaultBandBytes + rowStride(2000, 24)));
    EXPECT_EQ(asked[1], rowStride(2000, 24) * 1500); // the whole-raster path's first raster
}

TEST_F(StreamTest, ACancelledStreamLeavesNoFile)
{
    const fs::path input = dir / "big.bmp";
    writeFile(input, generate({100, 100, 24}, 8));
    Job job;
    job.input = input.string();
    int asked = 0;
    Observer observer;
    observer.cancelled = [&] { return ++asked > 3; };
    FileSource source(job.input);
    EXPECT_THROW((void)runStreamed(job, source, observer, writeTo((dir / "out.bmp").string()), 1000), Cancelled);
    EXPECT_GT(asked, 3);
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path(), input) << "left behind";
}

// A picture big enough for threads to read and tone ahead of the writer (where the processors
// allow): the same bytes as one thread, and a failure of the source, of the sink or a cancellation
// at any band comes out of streamBmp with no thread left waiting.
class FailingSource final : public ByteSource {
public:
    FailingSource(const Bytes& bytes, std::uint64_t failFrom) : m_memory(bytes), m_failFrom(failFrom) {}
    std::uint64_t size() const override { return m_memory.size(); }
    std::size_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) override
    {
        if (offset + count > m_failFrom)
            throw FileOpenError("in.bmp", std::error_code(EIO, std::system_category()));
        return m_memory.readAt(offset, into, count);
    }

private:
    MemorySource m_memory;
    std::uint64_t m_failFrom;
};

class FailingSink final : public ByteSink {
public:
    explicit FailingSink(std::size_t writes) : m_left(writes) {}
    void write(const std::uint8_t* bytes, std::size_t count) override
    {
        if (m_left-- == 0)
            throw std::system_error(ENOSPC, std::system_category());
        bytes_.insert(bytes_.end(), bytes, bytes + count);
    }
    Bytes bytes_;

private:
    std::size_t m_left;
};

TEST_F(StreamTest, ReadingAheadOnThreadsGivesTheSameBytesAndItsFailures)
{
    const std::uint64_t never = ~std::uint64_t{0};
    for (const Generated& g : {Generated{1500, 1000, 24}, Generated{1499, -1001, 8, {}, 256}}) {
        const Bytes file = generate(g, 11);
        const fs::path input = dir / "big.bmp";
        writeFile(input, file);
        for (const Toning& toning : {Toning{}, Toning{false, {}}}) {
            const Result whole = wholeRaster(input, toning);
            for (const std::size_t bandBytes : {std::size_t{20000}, defaultBandBytes}) {
                FileSource source(input.string());
                std::vector<std::uint8_t> scratch;
                BmpBandReader reader(source, scratch);
                Result result;
                VectorSink sink(result.bytes);
                streamBmp(reader, toning, sink, bandBytes);
                EXPECT_EQ(result, whole) << g.bitCount << " tone " << toning.tone << " band " << bandBytes;
            }
        }

        const std::size_t dataBytes = file.size() / 2;
        for (const std::uint64_t failFrom : {std::uint64_t{2000}, std::uint64_t{dataBytes}, never}) {
            for (const std::size_t writes : {std::size_t{2}, std::size_t{40}, std::size_t{1000000}}) {
                for (const int cancelAt : {1, 30, -1}) {
                    if (failFrom == never && writes == 1000000 && cancelAt < 0)
                        continue;
                    FailingSource source(file, failFrom == never ? never : 54 + 4 * std::uint64_t{g.colours} + failFrom);
                    std::vector<std::uint8_t> scratch;
                    BmpBandReader reader(source, scratch);
                    FailingSink sink(writes);
                    int bands = 0;
                    const auto beforeBand = [&] {
                        if (++bands == cancelAt)
                            throw Cancelled();
                    };
                    EXPECT_ANY_THROW(streamBmp(reader, Toning{}, sink, 20000, beforeBand))
                        << failFrom << " " << writes << " " << cancelAt;
                }
            }
        }
    }
}

// Helpers join when other jobs end, half-way through a picture, and the bytes stay the same.
TEST_F(StreamTest, HelpersThatJoinHalfWayGiveTheSameBytes)
{
    const unsigned processors = threadsFor(~std::uint64_t{0});
    if (processors < 2)
        GTEST_SKIP() << "one processor: no helper can join";
    const fs::path input = dir / "big.bmp";
    writeFile(input, generate(Generated{2000, 1000, 24}, 5));
    const Result whole = wholeRaster(input, Toning{});

    std::vector<std::optional<RunningJob>> others(processors);
    for (auto& other : others)
        other.emplace();
    unsigned freeAtBand50 = 0;
    int band = 0;
    const auto beforeBand = [&] {
        if (++band == 10)
            for (auto& other : others)
                other.reset();
        if (band == 50) {
            while (takeSpareProcessor(1))
                ++freeAtBand50;
            for (unsigned i = 0; i < freeAtBand50; ++i)
                releaseSpareProcessor();
        }
    };
    FileSource source(input.string());
    std::vector<std::uint8_t> scratch;
    BmpBandReader reader(source, scratch);
    Result result;
    VectorSink sink(result.bytes);
    streamBmp(reader, Toning{}, sink, 24000, beforeBand);
    EXPECT_EQ(result, whole);
    EXPECT_EQ(band, 249);
    // The helpers that joined at band 10 hold their processors.
    EXPECT_LT(freeAtBand50, processors - 1);
}

} // namespace
