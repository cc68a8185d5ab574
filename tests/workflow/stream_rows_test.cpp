// JPEG and TIFF jobs band by band against the whole-raster path: the same file bytes, the same
// notes, the same failures; and the sources and results that must stay on the whole-raster path.
#include "atomicfile.h"
#include "errors.h"
#include "imageio.h"
#include "rowio.h"
#include "stream_rows.h"
#include "streampng.h"
#include "route_result.h"
#include "temp_folder.h"
#include "testpictures.h"
#include "workflow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <tiffio.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace testpictures;
using namespace workflow;

using namespace routetest;

// One input for the route comparisons: the name only appears in failure messages, and the bytes
// are a whole file that is written to the input path before each use.
struct Source {
    const char* name;
    Bytes bytes;
};

// Odd sizes, so that the last MCU, strip, tile and band are partial.
constexpr std::uint32_t width = 45, height = 37;

// Builds the inputs that the band route has to accept, all 45 by 37 pixels. Sample rows are
// prepared first, then page descriptions are derived from one another by copying and changing a
// few fields, and the encoded files are made last. An entry added here must be streamable, because
// the test that walks the list asserts that none is declined.
std::vector<Source> streamedSources()
{
    const Bytes rgb = photo(width, height, 3);
    const Bytes rgba = photo(width, height, 4, 7);
    // Each grey pixel is the green sample of the matching RGB pixel, hence the offset 3 * i + 1.
    Bytes grey(std::size_t{width} * height);
    for (std::size_t i = 0; i < grey.size(); ++i)
        grey[i] = rgb[3 * i + 1];
    // The three RGB samples are reused unchanged as the first three inks, and the fourth ink runs
    // through 0 to 49, so all four channels carry data.
    Bytes cmyk;
    for (std::size_t i = 0; i < grey.size(); ++i)
        cmyk.insert(cmyk.end(), {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], static_cast<std::uint8_t>(i % 50)});
    // Each sample becomes two bytes, 0x55 and then the 8-bit value, which makes a row 45 * 3 * 2 =
    // 270 bytes. Read as little-endian, the picture's value is the high byte.
    Bytes rgb16;
    for (const std::uint8_t s : rgb)
        rgb16.insert(rgb16.end(), {0x55, s});
    // The indices climb unevenly (0, 1, 2, 4, 5, 7) and wrap through the cast: pixel 182 gives
    // 254, and pixel 183 gives 256, stored as 0.
    Bytes index(std::size_t{width} * height);
    for (std::size_t i = 0; i < index.size(); ++i)
        index[i] = static_cast<std::uint8_t>(i * 7 / 5);
    // A TIFF colour map holds all reds, then all greens, then all blues, in 16 bits. The factor
    // 257 stretches 0..255 to exactly 0..65535. Entry 100 becomes red 25700, green 155 * 257 =
    // 39835 and blue 44 * 257 = 11308, so mixing up the three tables would change the colours.
    std::vector<std::uint16_t> colormap(3 * 256);
    for (std::size_t i = 0; i < 256; ++i) {
        colormap[i] = static_cast<std::uint16_t>(i * 257);
        colormap[256 + i] = static_cast<std::uint16_t>((255 - i) * 257);
        colormap[512 + i] = static_cast<std::uint16_t>((i * 3 % 256) * 257);
    }

    // The base page for most variants below. With 5 rows per strip, 37 rows make seven full strips
    // and a last one of 2 rows.
    const TiffPage strips{.width = width, .height = height, .samples = 3, .bits = 8, .photometric = PHOTOMETRIC_RGB,
                          .compression = COMPRESSION_NONE, .rowsPerStrip = 5, .rows = rgb};
    TiffPage lzw = strips;
    lzw.compression = COMPRESSION_LZW;
    TiffPage deflateAlpha = strips;
    // The sample count, the extra-sample tag and the rows have to change together, since the rows
    // now hold four bytes per pixel instead of three.
    deflateAlpha.samples = 4, deflateAlpha.extraSample = EXTRASAMPLE_UNASSALPHA, deflateAlpha.rows = rgba,
    deflateAlpha.compression = COMPRESSION_ADOBE_DEFLATE;
    // The same four-channel rows as before, only declared as premultiplied, so a route that
    // ignored the kind of alpha would give a different picture from one that honours it.
    TiffPage associated = deflateAlpha;
    associated.extraSample = EXTRASAMPLE_ASSOCALPHA, associated.compression = COMPRESSION_PACKBITS;
    // Tiles of 16 pixels need three columns and three rows to cover 45 by 37. The last column
    // holds 13 picture pixels and the last row of tiles 5 picture rows, the rest being padding
    // that must not reach the result.
    TiffPage tiles = strips;
    tiles.tileSize = 16, tiles.compression = COMPRESSION_LZW;
    TiffPage tilesAlpha = deflateAlpha;
    tilesAlpha.tileSize = 32;
    // The whole picture sits in a single strip, so small bands have to be cut from within it
    // instead of following strip boundaries.
    TiffPage oneStrip = strips;
    oneStrip.rowsPerStrip = height;
    TiffPage deep = strips;
    deep.bits = 16, deep.rows = rgb16, deep.compression = COMPRESSION_ADOBE_DEFLATE;
    // Described from scratch because a palette page differs in samples, photometric and rows, and
    // needs its colour map. Strips of 8 rows leave 5 rows for the last.
    TiffPage palette{.width = width, .height = height, .samples = 1, .bits = 8, .photometric = PHOTOMETRIC_PALETTE,
                     .compression = COMPRESSION_LZW, .rowsPerStrip = 8, .rows = index, .colormap = colormap};
    TiffPage inks = strips;
    inks.samples = 4, inks.photometric = PHOTOMETRIC_SEPARATED, inks.rows = cmyk;

    const Bytes exif = exifWithOrientation(6);
    const Bytes xmp{'<', 'x', '/', '>'};
    return {
        {"jpeg 4:2:0", makeJpeg({.width = width, .height = height, .pixels = rgb, .quality = 85})},
        {"jpeg 4:4:4 q97", makeJpeg({.width = width, .height = height, .pixels = rgb, .quality = 97, .hSampling = 1, .vSampling = 1})},
        {"jpeg 4:2:2", makeJpeg({.width = width, .height = height, .pixels = rgb, .hSampling = 2, .vSampling = 1})},
        {"jpeg grey", makeJpeg({.width = width, .height = height, .colour = JpegColour::Grey, .pixels = grey})},
        {"jpeg cmyk with a CMYK profile", makeJpeg({.width = width, .height = height, .colour = JpegColour::AdobeCmyk,
                                                    .pixels = cmyk, .icc = iccProfile("CMYK")})},
        {"jpeg arithmetic", makeJpeg({.width = width, .height = height, .pixels = rgb, .arithmetic = true})},
        {"jpeg with ICC, EXIF (orientation 6), XMP, density",
         makeJpeg({.width = width, .height = height, .pixels = rgb, .icc = iccProfile("RGB "), .exif = exif, .xmp = xmp,
                   .densityUnit = 1, .xDensity = 300, .yDensity = 150})},
        {"tiff strips uncompressed", makeTiff({.pages = {strips}})},
        {"tiff strips lzw, metadata", makeTiff({.pages = {lzw}, .icc = iccProfile("RGB "), .xmp = xmp, .xResolution = 72,
                                                .yResolution = 96, .resolutionUnit = RESUNIT_CENTIMETER, .orientation = 3})},
        {"tiff strips deflate, alpha", makeTiff({.pages = {deflateAlpha}})},
        {"tiff packbits, associated alpha", makeTiff({.pages = {associated}})},
        {"tiff one strip", makeTiff({.pages = {oneStrip}})},
        {"tiff tiles lzw", makeTiff({.pages = {tiles}})},
        {"tiff tiles taller than the picture, alpha", makeTiff({.pages = {tilesAlpha}})},
        {"tiff 16 bits", makeTiff({.pages = {deep}})},
        {"tiff palette", makeTiff({.pages = {palette}})},
        {"tiff cmyk", makeTiff({.pages = {inks}})},
        {"tiff two pages, the first read", makeTiff({.pages = {lzw, deflateAlpha}})},
    };
}

// A job with only the fields the tests vary; everything else keeps its default. An empty format
// leaves the choice to resultFormat, which is also given the format of the picture read.
Job jobFor(const fs::path& input, const fs::path& output, const Toning& toning, std::optional<ImageFormat> format)
{
    Job job;
    job.input = input.string();
    job.toning = toning;
    job.output.path = output.string();
    job.encoding.format = format;
    return job;
}

// Runs one job down either route and returns a Result, so a test can compare bytes, notes and
// failure text with a single ==. Both routes write to the same output path, so each run deletes
// the file first and reads its own result back before it returns.
class StreamRowsTest : public TempFolderTest {
protected:
    // One extension serves JPEG, TIFF and PNG inputs alike, so the name cannot tell the formats
    // apart.
    fs::path input() const { return dir / "in.pic"; }
    fs::path output() const { return dir / "out.pic"; }

    // What run() did before bands: the whole picture loaded, toned and saved.
    Result wholeRaster(const Job& job)
    {
        // Without this, a file left by an earlier run could be read back as this run's result.
        fs::remove(output());
        Result result;
        // The observer's last callback collects the notes. The result is declared outside the try
        // block, so notes given before a failure are kept and compared too.
        const Observer observer{{}, {}, [&](const std::string& text) { result.notes.push_back(text); }};
        try {
            Picture picture = loadPicture(job.input, ReadOptions{job.encoding.allPages});
            requirePixels(picture.bitmap);
            // The note on unread pages is added by hand, before toning and saving. Notes are
            // compared in order, so moving this step after save could make equal routes look
            // different.
            if (const std::string note = pagesLeftOut(picture); !note.empty())
                result.notes.push_back(note);
            tone(picture, job.toning);
            Encoding encoding = job.encoding;
            // The format is settled before save, from the job and the format that was read, since
            // the picture is moved away in the call.
            encoding.format = resultFormat(job, picture.format);
            save(std::move(picture), *job.output.path, encoding, {}, observer);
            result.bytes = readFile(output());
        } catch (const std::exception& failure) {
            result.failed = true;
            result.failure = failureText(failure);
        }
        return result;
    }

    // The band route, or nullopt when it leaves the job to the whole-raster path (having written
    // nothing).
    std::optional<Result> streamed(const Job& job, std::size_t bandBytes)
    {
        fs::remove(output());
        Result result;
        const Observer observer{{}, {}, [&](const std::string& text) { result.notes.push_back(text); }};
        // The route hands over a producer that fills a sink, and this callback decides where the
        // sink leads. Writing through writeFileAtomically lets the checks below demand that no
        // output file exists after a failure.
        const WriteOut writeOut = [&](const std::function<void(ByteSink&)>& produce) {
            writeFileAtomically(*job.output.path, produce);
        };
        try {
            // Opened inside the try block, so that a failure to open or read becomes a Result, as
            // it does on the other route.
            FileSource source(job.input);
            // A false return means the job was declined, which is not a failure. It must come
            // before any output or note, because the whole-raster path would then start the job
            // afresh and repeat them.
            if (!runStreamedRows(job, source, observer, writeOut, bandBytes)) {
                EXPECT_FALSE(fs::exists(output()));
                EXPECT_TRUE(result.notes.empty());
                return std::nullopt;
            }
            result.bytes = readFile(output());
        } catch (const std::exception& failure) {
            result.failed = true;
            result.failure = failureText(failure);
            // A job that fails midway may already have produced bands, yet nothing may appear
            // under the final name.
            EXPECT_FALSE(fs::exists(output()));
        }
        return result;
    }
};

// Each source goes through three formats and four tonings, and each of those twelve jobs is
// streamed at three band sizes against one whole-raster result.
TEST_F(StreamRowsTest, EverySourceInRowOrderGivesTheWholeRasterResultInEveryBandSize)
{
    Toning split;
    split.split = Split{{150, 112}, {104, 138}, 100};
    Toning weak{true, {90, 160}};
    weak.strength = 40;
    // The default toning, toning switched off, a split, and a tint at reduced strength.
    const Toning tonings[] = {Toning{}, Toning{false, {}}, split, weak};
    // Results in the source's format, in the other row format, and one the strip option changes.
    const std::optional<ImageFormat> formats[] = {std::nullopt, ImageFormat::Jpeg, ImageFormat::Tiff};
    for (const Source& source : streamedSources()) {
        writeFile(input(), source.bytes);
        for (const auto& format : formats)
            for (const Toning& toning : tonings) {
                const Job job = jobFor(input(), output(), toning, format);
                const Result whole = wholeRaster(job);
                // The reference has to succeed: if both routes failed with the same text, the
                // comparison below would pass without testing a single pixel.
                ASSERT_FALSE(whole.failed) << source.name << ": " << whole.failure;
                // One row per band, a few rows with a short last band, the default.
                for (const std::size_t bandBytes : {std::size_t{1}, std::size_t{1000}, defaultBandBytes}) {
                    // At 1000 bytes a band has room for seven 24-bit rows of 135 bytes, and 37
                    // rows are five times seven plus 2.
                    const auto result = streamed(job, bandBytes);
                    // An assertion that ends the test, because the next line dereferences the
                    // optional.
                    ASSERT_TRUE(result) << source.name << " was not streamed";
                    EXPECT_EQ(*result, whole) << source.name << " to " << (format ? int(*format) : -1) << ", tone "
                                              << toning.tone << ", band " << bandBytes;
                }
            }
        Job stripped = jobFor(input(), output(), Toning{}, std::nullopt);
        stripped.encoding.strip = true;
        stripped.encoding.quality = 60;
        // An empty optional never equals a Result, so a declined job fails here without a check of
        // its own. The two calls may run in either order, since each clears the shared output and
        // reads it back before returning.
        EXPECT_EQ(streamed(stripped, 1000), wholeRaster(stripped)) << source.name << " stripped";
    }
}

TEST_F(StreamRowsTest, AResultAsLargeAsManyBandsIsTheWholeRastersToo)
{
    // Several strips of the writer (256 KiB each) and many passes of the TIFF writer's file into
    // the temporary file, its header patched at the end.
    const std::uint32_t w = 700, h = 300;
    // A row takes 2100 bytes and the picture 630,000, so it needs three strips of the writer.
    // Bands of 64 KiB hold at most 31 rows, which does not line up with the source's strips of 7.
    const Bytes rgb = photo(w, h, 3);
    const TiffPage page{.width = w, .height = h, .samples = 3, .bits = 8, .photometric = PHOTOMETRIC_RGB,
                        .compression = COMPRESSION_NONE, .rowsPerStrip = 7, .rows = rgb};
    TiffPage lzw = page;
    lzw.compression = COMPRESSION_LZW;
    const Source sources[] = {
        {"tiff", makeTiff({.pages = {page}})},
        {"tiff lzw", makeTiff({.pages = {lzw}})},
        {"jpeg", makeJpeg({.width = w, .height = h, .pixels = rgb})},
    };
    for (const Source& source : sources) {
        writeFile(input(), source.bytes);
        const Job job = jobFor(input(), output(), Toning{}, std::nullopt);
        const auto result = streamed(job, 64 << 10);
        ASSERT_TRUE(result) << source.name;
        EXPECT_EQ(*result, wholeRaster(job)) << source.name;
    }
}

// Damage must not make the band route decline: it has to take the job and end as the whole-raster
// path does, with the same failure text and notes, or with the same bytes where decoding succeeds.
TEST_F(StreamRowsTest, DamagedSourcesFailAsOnTheWholeRasterPathAndLeaveNothing)
{
    const Bytes rgb = photo(width, height, 3);
    Bytes jpeg = makeJpeg({.width = width, .height = height, .pixels = rgb, .exif = exifWithOrientation(1)});
    Bytes cutJpeg(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() * 2 / 3));
    Bytes garbledJpeg = jpeg;
    // Forty bytes from the middle of the file are overwritten, leaving its length and its
    // beginning intact.
    for (std::size_t i = jpeg.size() / 2; i < jpeg.size() / 2 + 40; ++i)
        garbledJpeg[i] = static_cast<std::uint8_t>(i * 37);
    const TiffPage lzw{.width = width, .height = height, .samples = 3, .bits = 8, .photometric = PHOTOMETRIC_RGB,
                       .compression = COMPRESSION_LZW, .rowsPerStrip = 5, .rows = rgb};
    // The profile names a grey colour space while the page is RGB, so both routes also have to
    // treat a mismatched profile alike.
    const Bytes tiff = makeTiff({.pages = {lzw}, .icc = iccProfile("GRAY")});
    Bytes garbledTiff = tiff;
    for (std::size_t i = 200; i < 260; ++i)
        garbledTiff[i] = 0xFF;
    // Garbled entropy data may decode without a complaint: then both paths give the same picture.
    struct Damaged {
        const char* name;
        Bytes bytes;
        // True demands that the whole-raster path fail; false demands nothing, and only equality
        // of the two routes is checked.
        bool fails;
    };
    const Damaged sources[] = {
        {"jpeg cut", cutJpeg, true}, {"jpeg garbled", garbledJpeg, false}, {"tiff garbled strips", garbledTiff, true}};
    for (const Damaged& source : sources) {
        writeFile(input(), source.bytes);
        for (const auto format : {ImageFormat::Jpeg, ImageFormat::Tiff}) {
            const Job job = jobFor(input(), output(), Toning{}, format);
            const Result whole = wholeRaster(job);
            if (source.fails) {
                ASSERT_TRUE(whole.failed) << source.name;
            }
            const auto result = streamed(job, 1000);
            ASSERT_TRUE(result) << source.name;
            EXPECT_EQ(*result, whole) << source.name;
        }
    }
}

// Each case must come back as an empty optional. A Result holding a failure would not do, and
// streamed itself checks that a declined job left no file and no note.
TEST_F(StreamRowsTest, WhatCannotBeReadOrWrittenInRowOrderIsLeftToTheWholeRasterPath)
{
    const Bytes rgb = photo(width, height, 3);
    const TiffPage page{.width = width, .height = height, .samples = 3, .bits = 8, .photometric = PHOTOMETRIC_RGB,
                        .compression = COMPRESSION_LZW, .rows = rgb};
    TiffPage planes = page;
    planes.planar = PLANARCONFIG_SEPARATE;
    Bytes planar;
    // Rearranges interleaved pixels into planes: all 1665 red samples, then the greens, then the
    // blues.
    for (int plane = 0; plane < 3; ++plane)
        for (std::size_t i = 0; i < std::size_t{width} * height; ++i)
            planar.push_back(rgb[3 * i + static_cast<std::size_t>(plane)]);
    planes.rows = planar;
    const Bytes jpeg = makeJpeg({.width = width, .height = height, .pixels = rgb});
    const Bytes twoPages = makeTiff({.pages = {page, page}});

    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<ImageFormat> format;
        bool allPages = false;
        bool standardOutput = false;
        std::optional<Size> resize;
    };
    const Case cases[] = {
        {"progressive jpeg", makeJpeg({.width = width, .height = height, .pixels = rgb, .progressive = true})},
        {"tiff of separate planes", makeTiff({.pages = {planes}})},
        {"tiff, every page asked for", twoPages, std::nullopt, true},
        {"jpeg to png", jpeg, ImageFormat::Png},
        {"jpeg to bmp (bottom row first)", jpeg, ImageFormat::Bmp},
        {"jpeg to standard output", jpeg, std::nullopt, false, true},
        {"jpeg resized", jpeg, std::nullopt, false, false, Size{20, 20}},
        {"png", makePng({.width = width, .height = height, .colorType = 2, .bitDepth = 8, .rows = rgb})},
    };
    for (const Case& c : cases) {
        writeFile(input(), c.bytes);
        Job job = jobFor(input(), output(), Toning{}, c.format);
        job.encoding.allPages = c.allPages;
        // The output path set by jobFor stays in place, so the flag alone has to make the route
        // decline.
        job.output.standardOutput = c.standardOutput;
        job.resize = c.resize;
        EXPECT_FALSE(streamed(job, 1000)) << c.name;
    }
}

// Calls the route directly, with a callback that only records that it was asked to write. Opening
// a FIFO for writing normally blocks until a reader appears, and there is none here, so the job
// has to be declined without opening it.
TEST_F(StreamRowsTest, AFifoTheUserNamedIsLeftToTheWholeRasterPath)
{
    writeFile(input(), makeJpeg({.width = width, .height = height, .pixels = photo(width, height, 3)}));
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Job job = jobFor(input(), fifo, Toning{}, std::nullopt);
    FileSource source(job.input);
    bool written = false;
    EXPECT_FALSE(runStreamedRows(job, source, {}, [&](const std::function<void(ByteSink&)>&) { written = true; }));
    EXPECT_FALSE(written);
}

TEST_F(StreamRowsTest, ACancelledJobStopsBetweenBandsAndLeavesNothing)
{
    writeFile(input(), makeJpeg({.width = width, .height = height, .pixels = photo(width, height, 3)}));
    const Job job = jobFor(input(), output(), Toning{}, std::nullopt);
    int asked = 0;
    // The first three questions are answered no and the fourth yes, so the job is under way when
    // it is told to stop.
    const Observer observer{{}, [&] { return ++asked > 3; }, {}};
    FileSource source(job.input);
    EXPECT_THROW((void)runStreamedRows(job, source, observer,
                                       [&](const std::function<void(ByteSink&)>& produce) {
                                           writeFileAtomically(*job.output.path, produce);
                                       },
                                       1000),
                 Cancelled);
    // Exactly four questions: the job does not ask again once it has been told to stop.
    EXPECT_EQ(asked, 4);
    EXPECT_FALSE(fs::exists(output()));
}

// run() itself takes the band route for these jobs: its result is the whole-raster path's.
// A batch's memory budget is asked once, before the job holds anything: for the bands and also for
// what the writer holds while its strips are encoded, which grows with the processors it is given.
TEST_F(StreamRowsTest, TheMemoryGateCountsTheWritersStripsInFlight)
{
    constexpr std::uint32_t w = 1000, h = 400;
    writeFile(input(), makeTiff({.pages = {{.width = w, .height = h, .samples = 3, .bits = 8, .photometric = PHOTOMETRIC_RGB,
                                            .compression = COMPRESSION_ADOBE_DEFLATE, .rowsPerStrip = 16,
                                            .rows = photo(w, h, 3)}}}));
    std::vector<std::uint64_t> asked;
    RasterGate gate = [&](int, int, int, std::uint64_t bytes) { asked.push_back(bytes); };
    // The gate is a global pointer, here to a local object. The previous one is put back before
    // the first assertion, because a failing ASSERT returns at once and would leave the pointer
    // dangling.
    RasterGate* previous = setRasterGate(&gate);
    const std::optional<Result> result = streamed(jobFor(input(), output(), Toning{}, std::nullopt), 64 << 10);
    setRasterGate(previous);
    ASSERT_TRUE(result && !result->failed);
    ASSERT_FALSE(asked.empty());
    Picture info;
    // The estimate needs the same compression as the file written above, since the job keeps the
    // source's format and the writer's holdings are worked out from this record.
    info.source.compression = COMPRESSION_ADOBE_DEFLATE;
    WriteOptions options;
    shareProcessors(options);
    // A lower bound, because the request may cover more than one band and the writer's share. Only
    // the first request counts, as it has to be made before the job holds anything.
    EXPECT_GE(asked[0], (64 << 10) + rowWriterHeldBytes(ImageFormat::Tiff, info, w, h, false, options));
}

TEST_F(StreamRowsTest, RunGivesTheWholeRasterResult)
{
    writeFile(input(), makeJpeg({.width = width, .height = height, .pixels = photo(width, height, 3),
                                 .exif = exifWithOrientation(8)}));
    const Job job = jobFor(input(), output(), Toning{}, std::nullopt);
    const Result whole = wholeRaster(job);
    // Removes the reference file, so that the bytes read below can only come from run.
    fs::remove(output());
    EXPECT_EQ(run(job), output().string());
    EXPECT_EQ(readFile(output()), whole.bytes);
}

} // namespace
