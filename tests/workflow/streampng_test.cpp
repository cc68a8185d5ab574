// PNG to PNG jobs band by band against the whole-raster path: the same bytes, notes and failures.
#include "atomicfile.h"
#include "errors.h"
#include "stream.h"
#include "route_result.h"
#include "temp_folder.h"
#include "testpictures.h"
#include "workflow.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace testpictures;
using namespace workflow;

using namespace routetest;

// Each PNG that cases() builds in memory is written to a temporary folder and run through two
// routes: wholeRaster decodes, tones and encodes the complete picture, and runStreamed is given
// the same job at three band sizes. Both outcomes land in a Result, so one comparison serves for
// jobs that succeed and jobs that throw. When runStreamed returns false it has declined the job,
// and the test then demands that no output file exists instead of comparing. A second test hands
// over jobs that must be declined before the writer is even called.
Result wholeRaster(const fs::path& input, const Job& job)
{
    Result result;
    try {
        Picture picture = loadPicture(input.string());
        requirePixels(picture.bitmap);
        tone(picture, job.toning);
        // The result is declared outside the try block, so notes given before encode throws stay
        // in it beside the failure text.
        result.bytes = encode(std::move(picture), job.encoding, [&](const std::string& note) { result.notes.push_back(note); });
    } catch (const std::exception& failure) {
        result.failed = true;
        result.failure = failureText(failure);
    }
    return result;
}

// Builds one PNG chunk: length, type, data, CRC. The type must have exactly four characters,
// because the checksum call reads four bytes from it whatever its size.
Bytes chunk(std::string_view type, const Bytes& data)
{
    // The length is big-endian and counts the data alone, not the type or the CRC: 900 bytes of
    // data give 0, 0, 3, 132.
    Bytes out{static_cast<std::uint8_t>(data.size() >> 24), static_cast<std::uint8_t>(data.size() >> 16),
              static_cast<std::uint8_t>(data.size() >> 8), static_cast<std::uint8_t>(data.size())};
    for (const char c : type)
        out.push_back(static_cast<std::uint8_t>(c));
    out.insert(out.end(), data.begin(), data.end());
    const auto crc = static_cast<std::uint32_t>(crc32(crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4), data.data(),
                                                      static_cast<uInt>(data.size())));
    for (const int shift : {24, 16, 8, 0})
        out.push_back(static_cast<std::uint8_t>(crc >> shift));
    return out;
}

// The file with the last byte of its (only) IDAT chunk's data changed, its CRC still right: the
// zlib stream's checksum is wrong, which libspng finds after the last row.
Bytes withWrongChecksum(Bytes png)
{
    // The walk starts after the 8-byte signature. A chunk takes 12 bytes besides its data, so the
    // loop condition keeps the reads of length and type inside the file. The length itself is not
    // checked against the file size, so the input must be made of whole chunks.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 | std::size_t{png[at + 2]} << 8 | png[at + 3];
        if (std::string_view(reinterpret_cast<const char*>(png.data() + at + 4), 4) == "IDAT") {
            Bytes data(png.begin() + static_cast<std::ptrdiff_t>(at + 8), png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
            // XOR with a nonzero value changes the byte whatever it held.
            data.back() ^= 0x55;
            const Bytes fixed = chunk("IDAT", data);
            // The data kept its size, so the rebuilt chunk fits exactly over the old one and no
            // later chunk moves.
            std::copy(fixed.begin(), fixed.end(), png.begin() + static_cast<std::ptrdiff_t>(at));
            return png;
        }
        at += 12 + length;
    }
    return png;
}

// The file with a chunk put just before its IEND, after the pixel data.
Bytes withChunkAtTheEnd(Bytes png, const Bytes& extra)
{
    // An IEND chunk has no data and so takes 12 bytes. In a file of 500 bytes the extra chunk goes
    // in at offset 488. The file must end with IEND, with nothing after it.
    png.insert(png.end() - 12, extra.begin(), extra.end());
    return png;
}

// One input and what is expected of it. A job that runStreamed takes and then fails still counts
// as streaming; false is only for jobs it declines.
struct Case {
    std::string name;
    Bytes png;
    Encoding encoding = {};
    bool streams = true;
};

std::vector<Case> cases()
{
    constexpr std::uint32_t w = 37, h = 23;
    const Bytes rgb = photo(w, h, 3);
    const Bytes grey = photo(w, h, 1);
    Bytes grey16;
    // The two bytes of a sample always differ (0x10 becomes 0x10, 0x4A), so a route that mixed
    // them up would give other pixels.
    for (const std::uint8_t g : grey)
        grey16.insert(grey16.end(), {g, static_cast<std::uint8_t>(g ^ 0x5A)});
    Bytes rgb16;
    for (const std::uint8_t v : rgb)
        rgb16.insert(rgb16.end(), {static_cast<std::uint8_t>(v * 7), v});
    Bytes greyAlpha;
    // The alpha wraps at 256, and since 5 is odd it passes through all 256 values over the 851
    // pixels: pixel 0 gets 0 and pixel 51 gets 255.
    for (std::size_t i = 0; i < grey.size(); ++i)
        greyAlpha.insert(greyAlpha.end(), {grey[i], static_cast<std::uint8_t>(i * 5)});
    Bytes indices(std::size_t{w} * h);
    // The remainder keeps the indices within 0 to 4, matching the five palette entries of three
    // bytes each. Adding or removing a colour means changing both.
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<std::uint8_t>(rgb[i] % 5);
    const Bytes palette = {10, 20, 30, 200, 100, 50, 0, 255, 0, 250, 250, 250, 1, 2, 3};
    const Bytes tail = chunk("tEXt", {'N', 'o', 't', 'e', 0, 'a', 'f', 't', 'e', 'r'});

    PngRecipe withMetadata{.width = w, .height = h, .colorType = 2, .bitDepth = 8, .rows = rgb};
    withMetadata.icc = iccProfile("RGB ");
    withMetadata.exif = exifWithOrientation(6);
    withMetadata.phys = true, withMetadata.ppuX = 3780, withMetadata.ppuY = 3780;
    withMetadata.text = {{"Title", "A test", false}, {"Comment", "caf\xC3\xA9", true}};
    PngRecipe greyProfile{.width = w, .height = h, .colorType = 0, .bitDepth = 8, .rows = grey};
    greyProfile.icc = iccProfile("GRAY");

    // The key colour of the tRNS key case is taken from the first pixel, so at least one pixel
    // matches it.
    std::vector<Case> list = {
        {"rgb8", makePng({.width = w, .height = h, .colorType = 2, .bitDepth = 8, .rows = rgb})},
        {"rgba8", makePng({.width = w, .height = h, .colorType = 6, .bitDepth = 8, .rows = photo(w, h, 4)})},
        {"grey8", makePng({.width = w, .height = h, .colorType = 0, .bitDepth = 8, .rows = grey})},
        {"grey16", makePng({.width = w, .height = h, .colorType = 0, .bitDepth = 16, .rows = grey16})},
        {"rgb16", makePng({.width = w, .height = h, .colorType = 2, .bitDepth = 16, .rows = rgb16})},
        {"grey+alpha8", makePng({.width = w, .height = h, .colorType = 4, .bitDepth = 8, .rows = greyAlpha})},
        {"palette8", makePng({.width = w, .height = h, .colorType = 3, .bitDepth = 8, .rows = indices, .palette = palette})},
        {"palette8+tRNS", makePng({.width = w, .height = h, .colorType = 3, .bitDepth = 8, .rows = indices, .palette = palette,
                                   .trnsPalette = {0, 128, 255}})},
        {"rgb8+tRNS key", makePng({.width = w, .height = h, .colorType = 2, .bitDepth = 8, .rows = rgb, .trnsKey = true,
                                   .keyRed = rgb[0], .keyGreen = rgb[1], .keyBlue = rgb[2]})},
        {"metadata", makePng(withMetadata)},
        {"metadata, stripped", makePng(withMetadata), {.strip = true}},
        {"a grey profile, left out with a note", makePng(greyProfile)},
        {"text after the pixels", withChunkAtTheEnd(makePng(withMetadata), tail)},
        {"EXIF after the pixels", withChunkAtTheEnd(makePng({.width = w, .height = h, .colorType = 6, .bitDepth = 8, .rows = photo(w, h, 4)}),
                                                    chunk("eXIf", exifWithOrientation(8)))},
        {"level 1", makePng(withMetadata), {.pngLevel = 1}},
        // Found at the end of the pixel data, by both paths alike.
        {"a wrong zlib checksum", withWrongChecksum(makePng(withMetadata))},
        // A damaged iCCP chunk (found by fuzzing): libspng gives its metadata before the rows,
        // and none once they are decoded, which is when the whole-raster path asks. The band
        // route finds out after the rows and leaves the job to the whole-raster path.
        {"metadata dropped after the rows", readFile(fs::path(TOMAREL_TEST_DATA) / "png-damaged-chunk-metadata-dropped.png"), {}, false},
        // Several row groups, held over several batches, with bands across their ends.
        {"rgb8, 4 row groups", makePng({.width = 300, .height = 1000, .colorType = 2, .bitDepth = 8, .rows = photo(300, 1000, 3)})},
        {"interlaced: the whole raster", makePng({.width = w, .height = h, .colorType = 2, .bitDepth = 8, .interlaced = true, .rows = rgb}),
         {}, false},
    };
    // Whole chunks, but pixel data for half the rows: found only halfway, when part is written.
    Bytes half;
    const Bytes rows = photo(300, 100, 3);
    for (std::size_t y = 0; y < 100; ++y) {
        // Each PNG row starts with a filter byte, and 0 means no filter. With 300 pixels of 3
        // bytes, a row is 901 bytes before compression.
        half.push_back(0);
        half.insert(half.end(), rows.begin() + static_cast<std::ptrdiff_t>(y * 900), rows.begin() + static_cast<std::ptrdiff_t>(y * 900 + 900));
    }
    Bytes shortOfRows = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The header declares a width of 1 * 256 + 44 = 300 and a height of 200, at 8 bits RGB, while
    // the data holds only 100 rows. The width must agree with the 900 bytes per row above.
    for (const Bytes& part : {chunk("IHDR", {0, 0, 1, 44, 0, 0, 0, 200, 8, 2, 0, 0, 0}), chunk("IDAT", zlibCompress(half)), chunk("IEND", {})})
        shortOfRows.insert(shortOfRows.end(), part.begin(), part.end());
    list.push_back({"pixel data for half the rows", shortOfRows});
    const Bytes png = makePng({.width = 300, .height = 200, .colorType = 6, .bitDepth = 8, .rows = photo(300, 200, 4)});
    list.push_back({"cut in the pixel data: the whole raster refuses it",
                    Bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2)), {}, false});
    return list;
}

class StreamPngTest : public TempFolderTest {};

TEST_F(StreamPngTest, EveryKindOfPngGivesTheWholeRasterResult)
{
    const fs::path input = dir / "in.png";
    const fs::path output = dir / "out.png";
    for (const Case& c : cases()) {
        writeFile(input, c.png);
        for (const Toning& toning : {Toning{}, Toning{false, {}}}) {
            Job job;
            job.input = input.string();
            job.toning = toning;
            job.encoding = c.encoding;
            job.output.path = output.string();
            const Result whole = wholeRaster(input, job);
            for (const std::size_t bandBytes : {std::size_t{1}, std::size_t{5000}, defaultBandBytes}) {
                // A file left by the previous band size would upset the checks that nothing was
                // written.
                fs::remove(output);
                Result result;
                Observer observer;
                observer.note = [&](const std::string& note) { result.notes.push_back(note); };
                bool streamed = false;
                try {
                    FileSource source(job.input);
                    streamed = runStreamed(job, source, observer,
                                           [&](const std::function<void(ByteSink&)>& produce) {
                                               writeFileAtomically(output.string(), produce);
                                           },
                                           bandBytes);
                    result.bytes = readFile(output);
                } catch (const std::exception& failure) {
                    // A throw skips the assignment above, so the flag is set here; otherwise the
                    // failure would pass for a declined job and never be compared.
                    streamed = true;
                    result.failed = true;
                    result.failure = failureText(failure);
                    EXPECT_FALSE(fs::exists(output)) << c.name;
                }
                EXPECT_EQ(streamed, c.streams) << c.name;
                if (streamed)
                    EXPECT_EQ(result, whole) << c.name << ", tone " << toning.tone << ", band " << bandBytes;
                else
                    EXPECT_FALSE(fs::exists(output)) << c.name;
            }
        }
    }
}

TEST_F(StreamPngTest, OtherResultsAndResizesAreLeftToTheWholeRaster)
{
    const fs::path input = dir / "in.png";
    // A plain RGB picture like the rgb8 case, which does stream, so it is the job's settings that
    // must make runStreamed decline.
    writeFile(input, makePng({.width = 8, .height = 8, .colorType = 2, .bitDepth = 8, .rows = photo(8, 8, 3)}));
    Job bmp;
    bmp.input = input.string();
    bmp.output.path = (dir / "out.bmp").string();
    Job resized;
    resized.input = input.string();
    resized.resize = Size{4, 4};
    resized.output.path = (dir / "out.png").string();
    Job standardOutput;
    standardOutput.input = input.string();
    standardOutput.output.standardOutput = true;
    Job device;
    device.input = input.string();
    device.output.path = "/dev/null";
    for (const Job& job : {bmp, resized, standardOutput, device}) {
        FileSource source(job.input);
        bool written = false;
        // This writer never calls produce; it only records being called. The check is thus
        // stricter than finding no file: runStreamed must decline before it asks for any output.
        EXPECT_FALSE(runStreamed(job, source, {}, [&](const std::function<void(ByteSink&)>&) { written = true; }));
        EXPECT_FALSE(written);
    }
}

} // namespace
