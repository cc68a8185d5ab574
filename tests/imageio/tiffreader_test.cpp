// The TIFF reader's compressed strips decoded on several threads: the pixels, the rows given before
// a failure and the failure's text are the one-thread reader's, through the whole-picture reader and
// the row reader alike, damaged strips included.
#include "errors.h"
#include "imageio.h"
#include "messages.h"
#include "rowio.h"
#include "testpictures.h"
#include "tiffcodec.h"

#include <gtest/gtest.h>

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace testpictures;

// threads workers taking the tasks last first, so that no strip can lean on their order.
ReadOptions onThreads(unsigned threads, bool allPages)
{
    ReadOptions options;
    options.allPages = allPages;
    options.threads = threads;
    options.runTasks = [threads](std::size_t count, const std::function<void(std::size_t)>& task) {
        std::atomic<std::size_t> left{count};
        const auto work = [&] {
            for (std::size_t n = left.fetch_sub(1); n > 0 && n <= count; n = left.fetch_sub(1))
                task(n - 1);
        };
        std::vector<std::thread> helpers;
        for (unsigned t = 1; t < threads; ++t)
            helpers.emplace_back(work);
        work();
        for (std::thread& helper : helpers)
            helper.join();
    };
    return options;
}

std::uint32_t le16(const Bytes& file, std::size_t at)
{
    return static_cast<std::uint32_t>(file[at]) | static_cast<std::uint32_t>(file[at + 1]) << 8;
}
std::uint32_t le32(const Bytes& file, std::size_t at) { return le16(file, at) | le16(file, at + 2) << 16; }

// Where each strip of the first page lies: offset and byte count (a little-endian file).
std::vector<std::pair<std::uint32_t, std::uint32_t>> stripsOf(const Bytes& file)
{
    const auto u16 = [&](std::size_t at) { return le16(file, at); };
    const auto u32 = [&](std::size_t at) { return le32(file, at); };
    const std::uint32_t ifd = u32(4);
    std::vector<std::uint32_t> offsets, counts;
    for (std::uint32_t e = 0; e < u16(ifd); ++e) {
        const std::size_t at = ifd + 2 + 12u * e;
        const std::uint32_t tag = u16(at), type = u16(at + 2), n = u32(at + 4);
        const std::size_t size = type == TIFF_SHORT ? 2 : 4;
        const std::size_t values = n * size <= 4 ? at + 8 : u32(at + 8);
        std::vector<std::uint32_t>* into = tag == TIFFTAG_STRIPOFFSETS ? &offsets : tag == TIFFTAG_STRIPBYTECOUNTS ? &counts : nullptr;
        for (std::uint32_t i = 0; into != nullptr && i < n; ++i)
            into->push_back(size == 2 ? u16(values + 2 * i) : u32(values + 4 * i));
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> strips;
    for (std::size_t i = 0; i < offsets.size() && i < counts.size(); ++i)
        strips.emplace_back(offsets[i], counts[i]);
    return strips;
}

// The strip's data overwritten from its middle on with bytes no scheme takes whole.
Bytes spoiled(Bytes file, std::size_t strip)
{
    const auto [offset, count] = stripsOf(file).at(strip);
    for (std::uint32_t i = count / 3; i < count; ++i)
        file[offset + i] = static_cast<std::uint8_t>(0xFF - i * 7);
    return file;
}

// The strip's byte count cut to a few bytes.
Bytes shortened(Bytes file, std::size_t strip)
{
    const std::uint32_t ifd = le32(file, 4);
    for (std::uint32_t e = 0; e < le16(file, ifd); ++e) {
        const std::size_t at = ifd + 2 + 12u * e;
        if (le16(file, at) != TIFFTAG_STRIPBYTECOUNTS)
            continue;
        const bool shorts = file[at + 2] == TIFF_SHORT;
        const std::size_t values = le32(file, at + 8);
        file[values + (shorts ? 2 : 4) * strip] = 3;
        for (std::size_t b = 1; b < (shorts ? 2u : 4u); ++b)
            file[values + (shorts ? 2 : 4) * strip + b] = 0;
    }
    return file;
}

// The strip's (or tile's) data replaced by bytes appended to the file (a little-endian file of more
// than one).
Bytes replaced(Bytes file, std::size_t strip, const Bytes& data, bool tile = false)
{
    const std::uint32_t offsetsTag = tile ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS;
    const std::uint32_t countsTag = tile ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS;
    const auto u32 = [&](std::size_t at) { return le32(file, at); };
    const auto put = [&](std::size_t at, std::uint32_t value, std::size_t bytes) {
        for (std::size_t b = 0; b < bytes; ++b)
            file[at + b] = static_cast<std::uint8_t>(value >> 8 * b);
    };
    const auto end = static_cast<std::uint32_t>(file.size());
    const std::uint32_t ifd = u32(4);
    for (std::uint32_t e = 0; e < le16(file, ifd); ++e) {
        const std::size_t at = ifd + 2 + 12u * e;
        const std::uint32_t tag = le16(file, at);
        const std::size_t bytes = file[at + 2] == TIFF_SHORT ? 2 : 4;
        if (tag == offsetsTag || tag == countsTag)
            put(u32(at + 8) + bytes * strip, tag == offsetsTag ? end : static_cast<std::uint32_t>(data.size()), bytes);
    }
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// A zlib stream of the rows and more of the same run past them: a decoder given room for the rows
// alone stops before the match that runs past the end, its bytes unwritten.
Bytes runningOver(Bytes rows)
{
    std::fill(rows.end() - 60, rows.end(), 0x80);
    rows.insert(rows.end(), 300, 0x80);
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    Bytes out(size);
    compress2(out.data(), &size, rows.data(), static_cast<uLong>(rows.size()), 9);
    out.resize(size);
    return out;
}

struct ReadCase {
    const char* name;
    Bytes file;
    bool allPages = false;
    bool damaged = false;
};

std::vector<ReadCase> readCases()
{
    const std::uint32_t w = 37, h = 61;
    const Bytes rgb = photo(w, h, 3);
    const Bytes rgba = photo(w, h, 4);
    const TiffPage base{.width = w, .height = h, .samples = 3, .bits = 8, .photometric = PHOTOMETRIC_RGB, .rowsPerStrip = 2, .rows = rgb};
    const auto with = [&](TiffPage page, auto&& change) {
        change(page);
        return makeTiff({.pages = {page}});
    };
    const Bytes lzw = with(base, [](TiffPage& p) { p.compression = COMPRESSION_LZW; });
    const Bytes deflate = with(base, [](TiffPage& p) { p.compression = COMPRESSION_ADOBE_DEFLATE; p.predictor = 2; });
    std::vector<ReadCase> cases;
    cases.push_back({"none", with(base, [](TiffPage&) {})});
    cases.push_back({"lzw", lzw});
    cases.push_back({"deflate predicted", deflate});
    cases.push_back({"packbits", with(base, [](TiffPage& p) { p.compression = COMPRESSION_PACKBITS; })});
    cases.push_back({"lzw whole strips of 7 rows", with(base, [](TiffPage& p) { p.compression = COMPRESSION_LZW; p.rowsPerStrip = 7; p.wholeStrips = true; })});
    cases.push_back({"lzw one strip", with(base, [](TiffPage& p) { p.compression = COMPRESSION_LZW; p.rowsPerStrip = h; })});
    cases.push_back({"deflate rgba", with(base, [&](TiffPage& p) { p.compression = COMPRESSION_ADOBE_DEFLATE; p.samples = 4; p.extraSample = EXTRASAMPLE_UNASSALPHA; p.rows = rgba; })});
    cases.push_back({"lzw rgb16", with(base, [&](TiffPage& p) {
        p.compression = COMPRESSION_LZW;
        p.bits = 16;
        p.rows.clear();
        for (const std::uint8_t v : rgb)
            p.rows.insert(p.rows.end(), {0x5A, v}); // host order, little-endian
    })});
    cases.push_back({"lzw grey", with(base, [&](TiffPage& p) { p.compression = COMPRESSION_LZW; p.samples = 1; p.photometric = PHOTOMETRIC_MINISBLACK; p.rows = photo(w, h, 1); })});
    cases.push_back({"deflate tiled", with(base, [](TiffPage& p) { p.compression = COMPRESSION_ADOBE_DEFLATE; p.tileSize = 16; })});
    cases.push_back({"lzw planar", with(base, [&](TiffPage& p) {
        p.compression = COMPRESSION_LZW;
        p.planar = PLANARCONFIG_SEPARATE;
        p.rows.clear();
        for (int plane = 0; plane < 3; ++plane)
            for (std::size_t i = static_cast<std::size_t>(plane); i < rgb.size(); i += 3)
                p.rows.push_back(rgb[i]);
    })});
    {
        TiffPage second = base;
        second.compression = COMPRESSION_LZW;
        second.rows = photo(w, h, 3, 2);
        TiffPage first = base;
        first.compression = COMPRESSION_ADOBE_DEFLATE;
        cases.push_back({"pages", makeTiff({.pages = {first, second}}), true});
    }
    {
        // Strip 3's rows, their last row's end a run that goes on past them.
        const std::size_t stripBytes = std::size_t{3} * w * 2;
        const Bytes rows(rgb.begin() + static_cast<std::ptrdiff_t>(3 * stripBytes), rgb.begin() + static_cast<std::ptrdiff_t>(4 * stripBytes));
        cases.push_back({"deflate running over", replaced(with(base, [](TiffPage& p) { p.compression = COMPRESSION_ADOBE_DEFLATE; }), 3, runningOver(rows))});
    }
    // Damage in the first strip, in a strip of a later batch, and in two strips: the first in file
    // order is the one told of.
    for (const auto& [scheme, file] : {std::pair{"lzw", lzw}, std::pair{"deflate", deflate}}) {
        cases.push_back({"", spoiled(file, 0)});
        cases.push_back({"", spoiled(file, 21)});
        cases.push_back({"", spoiled(spoiled(file, 11), 9)});
        cases.push_back({"", shortened(file, 17)});
        cases.push_back({"", spoiled(file, 30)}); // the last strip, one row
        cases.push_back({"", Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(stripsOf(file).at(24).first))});
        for (std::size_t i = cases.size() - 6; i < cases.size(); ++i) {
            cases[i].name = scheme;
            cases[i].damaged = true;
        }
    }
    return cases;
}

// What a read gave: the pixels (and every page's), or the failure's kind and text.
struct Outcome {
    Bytes pixels;
    std::string failure;
    std::uint16_t compression = 0;
    std::uint32_t pages = 0;
};

std::string failureOf(const std::exception& failure)
{
    const char* kind = dynamic_cast<const DamagedPicture*>(&failure)     ? "damaged: "
                       : dynamic_cast<const ImageTooLarge*>(&failure)     ? "too large: "
                       : dynamic_cast<const UnsupportedPicture*>(&failure) ? "unsupported: "
                                                                           : "other: ";
    return kind + std::string(failure.what());
}

void append(Bytes& into, const TBitmap& bitmap, const Bytes& alpha)
{
    for (int y = 0; y < bitmap.Height(); ++y) {
        const auto* row = static_cast<const std::uint8_t*>(bitmap.ScanLine(y));
        into.insert(into.end(), row, row + 3 * bitmap.Width());
    }
    into.insert(into.end(), alpha.begin(), alpha.end());
}

Outcome wholePicture(const Bytes& file, const ReadOptions& options)
{
    Outcome outcome;
    try {
        const Picture picture = readPicture(file, options);
        append(outcome.pixels, picture.bitmap, picture.alpha);
        for (const Page& page : picture.morePages)
            append(outcome.pixels, page.bitmap, page.alpha);
        outcome.compression = picture.source.compression;
        outcome.pages = picture.source.pages;
    } catch (const std::exception& failure) {
        outcome.failure = failureOf(failure);
    }
    return outcome;
}

// The rows in bands of five, as far as they come; the reader's own refusal (a layout it does not
// stream) is no failure.
Outcome rowByRow(const Bytes& file, const ReadOptions& options)
{
    Outcome outcome;
    try {
        MemorySource source(file);
        const auto reader = openTiffRows(source, options);
        if (!reader)
            return outcome;
        outcome.compression = reader->info().source.compression;
        outcome.pages = reader->info().source.pages;
        const std::size_t stride = 3 * std::size_t{reader->width()};
        Bytes band(stride * 5), alpha(std::size_t{reader->width()} * 5);
        for (std::uint32_t y = 0; y < reader->height(); y += 5) {
            const std::uint32_t rows = std::min<std::uint32_t>(5, reader->height() - y);
            reader->read(band.data(), stride, alpha.data(), rows);
            outcome.pixels.insert(outcome.pixels.end(), band.begin(), band.begin() + static_cast<std::ptrdiff_t>(stride * rows));
            if (reader->hasAlpha())
                outcome.pixels.insert(outcome.pixels.end(), alpha.begin(), alpha.begin() + static_cast<std::ptrdiff_t>(reader->width() * rows));
        }
        reader->finish();
    } catch (const std::exception& failure) {
        outcome.failure = failureOf(failure);
    }
    return outcome;
}

TEST(TiffReader, StripsOnThreadsReadAsOnOne)
{
    setLanguage(Language::English);
    for (const ReadCase& c : readCases()) {
        ReadOptions alone;
        alone.allPages = c.allPages;
        const Outcome whole = wholePicture(c.file, alone);
        const Outcome rows = rowByRow(c.file, alone);
        // Else the case compares nothing but pixels.
        EXPECT_EQ(whole.failure.empty(), !c.damaged) << c.name << ": " << whole.failure;
        for (const unsigned threads : {1u, 2u, 8u}) {
            const ReadOptions options = onThreads(threads, c.allPages);
            const Outcome wholeThreaded = wholePicture(c.file, options);
            EXPECT_EQ(wholeThreaded.failure, whole.failure) << c.name << " on " << threads;
            EXPECT_TRUE(wholeThreaded.pixels == whole.pixels) << c.name << " on " << threads;
            EXPECT_EQ(wholeThreaded.compression, whole.compression) << c.name << " on " << threads;
            EXPECT_EQ(wholeThreaded.pages, whole.pages) << c.name << " on " << threads;
            const Outcome rowsThreaded = rowByRow(c.file, options);
            EXPECT_EQ(rowsThreaded.failure, rows.failure) << c.name << " rows on " << threads;
            EXPECT_TRUE(rowsThreaded.pixels == rows.pixels) << c.name << " rows on " << threads;
            EXPECT_EQ(rowsThreaded.compression, rows.compression) << c.name << " rows on " << threads;
        }
    }
    setLanguage(Language::Japanese);
}

// Damage found by the threads surfaces in file order: the rows before the first bad strip come out
// whole, and the strip's own text follows.
TEST(TiffReader, RowsBeforeADamagedStripComeOutFirst)
{
    setLanguage(Language::English);
    const std::uint32_t w = 37, h = 61;
    const Bytes file = spoiled(makeTiff({.pages = {{.width = w, .height = h, .samples = 3, .bits = 8, .photometric = PHOTOMETRIC_RGB,
                                                     .compression = COMPRESSION_LZW, .rowsPerStrip = 2, .rows = photo(w, h, 3)}}}),
                               21);
    const Outcome outcome = rowByRow(file, onThreads(8, false));
    EXPECT_EQ(outcome.pixels.size(), std::size_t{3} * w * 40);
    EXPECT_NE(outcome.failure.find("damaged"), std::string::npos) << outcome.failure;
    setLanguage(Language::Japanese);
}

// A damaged tile that its decoder leaves short takes nothing from the tile read before it: the
// same file with another tile before it gives the same pixels where the damaged tile lies.
TEST(TiffReader, ADamagedTileKeepsNoBytesOfTheTileBefore)
{
    const std::uint32_t w = 37, h = 61, tile = 16;
    const Bytes rgb = photo(w, h, 3);
    const Bytes file = makeTiff({.pages = {{.width = w, .height = h, .samples = 3, .bits = 8, .photometric = PHOTOMETRIC_RGB,
                                            .compression = COMPRESSION_ADOBE_DEFLATE, .tileSize = tile, .rows = rgb}}});
    // Tile 4 (the second of the second row of tiles) runs over; tile 3 before it is all of one value.
    const Bytes over = replaced(file, 4, runningOver(Bytes(std::size_t{3} * tile * tile, 0x40)), true);
    const auto evenTile = [&](std::uint8_t value) {
        Bytes rows(std::size_t{3} * tile * tile, value);
        uLongf size = compressBound(static_cast<uLong>(rows.size()));
        Bytes out(size);
        compress2(out.data(), &size, rows.data(), static_cast<uLong>(rows.size()), 9);
        out.resize(size);
        return replaced(over, 3, out, true);
    };
    const Bytes dark = evenTile(0x11), light = evenTile(0xEE);
    // The damaged tile's pixels of every outcome.
    const auto tilePixels = [&](const Outcome& outcome) {
        Bytes pixels;
        for (std::uint32_t y = tile; y < 2 * tile && !outcome.pixels.empty(); ++y) {
            const auto at = outcome.pixels.begin() + static_cast<std::ptrdiff_t>(3 * (y * w + tile));
            pixels.insert(pixels.end(), at, at + 3 * tile);
        }
        return pixels;
    };
    const ReadOptions options;
    const Outcome whole = wholePicture(dark, options);
    ASSERT_TRUE(whole.failure.empty()) << whole.failure;
    ASSERT_EQ(tilePixels(whole).size(), std::size_t{3} * tile * tile);
    EXPECT_TRUE(tilePixels(whole) == tilePixels(wholePicture(light, options)));
    const Outcome rows = rowByRow(dark, options);
    ASSERT_TRUE(rows.failure.empty()) << rows.failure;
    EXPECT_TRUE(tilePixels(rows) == tilePixels(rowByRow(light, options)));
    // And the tile is not read whole: some of its bytes were left to the reader.
    EXPECT_FALSE(tilePixels(whole) == Bytes(std::size_t{3} * tile * tile, 0x40));
}

// What the reader holds for its batches stays bounded however wide the picture and tall its strips:
// fewer strips at once (or none on other threads) for big strips, the same pixels.
TEST(TiffReader, BigStripsAreDecodedFewerAtOnce)
{
    const struct {
        std::uint32_t width, rowsPerStrip;
    } shapes[] = {{2000, 8}, {4000, 100}, {12000, 64}};
    for (const auto& shape : shapes) {
        const std::uint32_t height = 6 * shape.rowsPerStrip;
        const Bytes rgb = photo(shape.width, height, 3);
        const Bytes file = makeTiff({.pages = {{.width = shape.width, .height = height, .samples = 3, .bits = 8,
                                                .photometric = PHOTOMETRIC_RGB, .compression = COMPRESSION_LZW,
                                                .rowsPerStrip = shape.rowsPerStrip, .rows = rgb}}});
        MemorySource one(file), many(file);
        const auto alone = openRowReader(one);
        const auto reader = openRowReader(many, onThreads(8, false));
        ASSERT_TRUE(alone && reader);
        EXPECT_LE(reader->heldBytes(), alone->heldBytes() + (std::size_t{12} << 20)) << shape.width;
        const std::size_t stride = std::size_t{shape.width} * 3;
        Bytes a(stride * height), b(stride * height);
        alone->read(a.data(), stride, nullptr, height);
        reader->read(b.data(), stride, nullptr, height);
        EXPECT_EQ(a, b) << shape.width;
    }
}

} // namespace
