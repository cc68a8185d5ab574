// Sinks that go back over what they wrote, the TIFF row writer into sinks that can and cannot, and
// the byte order swap the row readers and writers share.
#include "bytesink.h"
#include "codec.h"
#include "codecsupport.h"
#include "imageio.h"
#include "rowio.h"
#include "temp_folder.h"
#include "testpictures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace testpictures;

// The text's closing zero is not counted anywhere; callers pass the length themselves.
const std::uint8_t* bytesOf(const char* text) { return reinterpret_cast<const std::uint8_t*>(text); }

std::string contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(SwapRedBlue, EveryLengthAndOffsetInPlaceOrNotGivesTheByteLoopsResult)
{
    // Lengths around the eight-pixel blocks, starting at every alignment of the buffer.
    std::mt19937 random(7);
    // Room for 40 pixels from the last offset: 7 + 120 bytes. The fixed seed gives the same bytes
    // on each run.
    std::vector<std::uint8_t> in(3 * 40 + 8);
    for (std::uint8_t& byte : in)
        byte = static_cast<std::uint8_t>(random());
    // Lengths 0 to 40 cover no block, up to five whole blocks of eight, and each remainder from 1
    // to 7.
    for (std::size_t offset = 0; offset < 8; ++offset)
        for (std::size_t pixels = 0; pixels <= 40; ++pixels) {
            const std::uint8_t* from = in.data() + offset;
            // The two bytes after the last pixel must keep their 0xA5, so a swap that writes past
            // its end is caught.
            std::vector<std::uint8_t> expected(3 * pixels + 2, 0xA5);
            for (std::size_t x = 0; x < pixels; ++x) {
                expected[3 * x] = from[3 * x + 2];
                expected[3 * x + 1] = from[3 * x + 1];
                expected[3 * x + 2] = from[3 * x];
            }
            std::vector<std::uint8_t> out(expected.size(), 0xA5);
            swapRedBlue(from, out.data(), pixels);
            EXPECT_EQ(out, expected) << pixels << " pixels at offset " << offset;

            // Source and destination are the same memory here, so a block must be read in full
            // before it is stored. The tail is filled again to match the expected guard bytes.
            std::vector<std::uint8_t> same(from, from + 3 * pixels);
            same.resize(expected.size(), 0xA5);
            swapRedBlue(same.data(), same.data(), pixels);
            EXPECT_EQ(same, expected) << pixels << " pixels in place at offset " << offset;
        }
}

class SinkTest : public TempFolderTest {};

TEST_F(SinkTest, ADescriptorSinkGoesBackFromWhereItBegan)
{
    const fs::path path = dir / "file";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "head:", 5), 5); // written before the sink, not its own
    // Offsets given to writeAt count from here, so offset 0 is the byte after "head:".
    DescriptorSink sink(fd);
    ASSERT_TRUE(sink.canWriteAt());
    sink.write(bytesOf("abcdef"), 6);
    sink.writeAt(1, bytesOf("XY"), 2);
    // Goes to the end, not behind the bytes just replaced: "aXYdef" becomes "aXYdefgh", and the Z
    // at offset 7 then replaces the h.
    sink.write(bytesOf("gh"), 2);
    sink.writeAt(7, bytesOf("Z"), 1);
    // Eight bytes were written, so two bytes at offset 7 would end at 9. The file's contents below
    // show that neither was written.
    EXPECT_THROW(sink.writeAt(7, bytesOf("ZZ"), 2), std::system_error); // past what it wrote
    ::close(fd);
    EXPECT_EQ(contents(path), "head:aXYdefgZ");
}

TEST_F(SinkTest, PipesAndAppendingFilesCannotGoBack)
{
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    EXPECT_FALSE(DescriptorSink(pipe[1]).canWriteAt());
    ::close(pipe[0]);
    ::close(pipe[1]);
    // On Linux a positioned write to a descriptor opened with O_APPEND still lands at the end, so
    // such a file cannot be patched.
    const int fd = ::open((dir / "log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(DescriptorSink(fd).canWriteAt());
    ::close(fd);

    std::vector<std::uint8_t> bytes;
    bytes.reserve(16);
    bytes.push_back('<'); // before the sink, not its own
    VectorSink vector(bytes);
    vector.write(bytesOf("abc"), 3);
    // Offset 2 of the sink is index 3 of the vector, because of the byte that was there before.
    vector.writeAt(2, bytesOf("C"), 1);
    // Offset 3 is just the end of what was written: writeAt may replace bytes but not add any.
    EXPECT_THROW(vector.writeAt(3, bytesOf("d"), 1), std::system_error);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "<abC");
}

// Writes through without going back, as a pipe would take the bytes.
class OneWaySink final : public ByteSink {
public:
    // Only write is overridden; whether the sink can go back is left to what ByteSink answers by
    // default.
    void write(const std::uint8_t* bytes, std::size_t count) override { m_bytes.insert(m_bytes.end(), bytes, bytes + count); }
    std::vector<std::uint8_t> m_bytes;
};

TEST(RowWriterTest, ATiffIsTheWholePictureWritersIntoSinksThatCanGoBackAndSinksThatCannot)
{
    const std::uint32_t width = 300, height = 250; // several strips of the writer
    const Bytes rgba = photo(width, height, 4);
    const Bytes tiff = makeTiff({.pages = {{.width = width, .height = height, .samples = 4, .bits = 8, .photometric = 2,
                                            .compression = 5, .extraSample = 2, .rows = rgba}},
                                 .icc = iccProfile("RGB ")});
    const Picture picture = readPicture(tiff);
    // The lambda below takes row addresses from the alpha plane, so it must be there.
    ASSERT_FALSE(picture.alpha.empty());
    const std::vector<std::uint8_t> expected = writePicture(picture, ImageFormat::Tiff);

    const auto written = [&](ByteSink& sink) {
        const auto writer = openRowWriter(ImageFormat::Tiff, picture, width, height, true, {}, sink);
        const TBitmap& bitmap = picture.bitmap;
        // Bands of 9 rows: 27 full ones and a last one of 7, so the writer has to gather rows into
        // strips itself. The stride is passed as a positive step, which needs rows stored top
        // first.
        for (std::uint32_t y = 0; y < height; y += 9) {
            const std::uint32_t rows = std::min<std::uint32_t>(9, height - y);
            writer->write(bitmap.ScanLine(static_cast<int>(y)), static_cast<std::ptrdiff_t>(bitmap.StrideBytes()),
                          picture.alpha.data() + std::size_t{y} * width, rows);
        }
        // Has to follow the last band and come before the sink's bytes are compared.
        writer->finish();
    };
    std::vector<std::uint8_t> bytes;
    VectorSink vector(bytes);
    written(vector);
    EXPECT_EQ(bytes, expected);
    OneWaySink oneWay;
    written(oneWay);
    EXPECT_EQ(oneWay.m_bytes, expected);
}

} // namespace
