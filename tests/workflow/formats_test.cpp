// Every format and colour type through the whole run: what is written, in which format, under
// which name, with which notes.
#include "batch.h"
#include "bmpcodec.h"
#include "imageio.h"
#include "messages.h"
#include "naming.h"
#include "testpictures.h"
#include "workflow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tiffio.h>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace testpictures;
using namespace workflow;


// Reads through stream buffer iterators, which skip no whitespace bytes as formatted input would.
// A file that cannot be opened gives an empty result and not an exception.
Bytes readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeBytes(const fs::path& path, const Bytes& bytes)
{
    // The stream is a temporary and closes at the end of the statement, so the bytes are on file
    // before the next line reads them. An existing file is replaced, which the loops over sources
    // rely on.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Swaps the first and third byte of each four, leaving green and alpha in place. The size must be
// a multiple of 4, because the loop touches i + 2 without a further check.
Bytes bgraOf(const Bytes& rgba)
{
    Bytes out = rgba;
    for (std::size_t i = 0; i < out.size(); i += 4)
        std::swap(out[i], out[i + 2]);
    return out;
}

// One encoded input with the format its content must be recognised as; name just labels failures.
struct Source {
    const char* name;
    ImageFormat format;
    Bytes bytes;
};

// Sources of every format and colour type, 48 x 32 (TIFF pages too).
std::vector<Source> sources()
{
    constexpr std::uint32_t w = 48, h = 32;
    const Bytes rgb = photo(w, h, 3);
    const Bytes rgba = photo(w, h, 4);
    Bytes grey(w * h);
    // Takes the green sample of each pixel. The same bytes later serve as palette indices, for
    // which 0 to 255 are all valid because the palette has 256 entries.
    for (std::size_t i = 0; i < grey.size(); ++i)
        grey[i] = rgb[3 * i + 1];
    Bytes cmyk;
    // The colour samples are reused as ink values and the fourth runs from 0 to 49, so black
    // varies from pixel to pixel too.
    for (std::size_t i = 0; i < grey.size(); ++i)
        cmyk.insert(cmyk.end(), {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], static_cast<std::uint8_t>(i % 50)});
    Bytes palette;
    for (int i = 0; i < 256; ++i)
        palette.insert(palette.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 3)});
    Bytes trns(256);
    // Wraps at 256, and as 5 is odd the 256 entries get 256 different alpha values, so an index
    // looked up wrongly changes the alpha.
    for (std::size_t i = 0; i < trns.size(); ++i)
        trns[i] = static_cast<std::uint8_t>(i * 5);
    Bytes rgb16;
    // The sample is the high byte and 0x55 the low one, so 100 becomes 100 * 256 + 85 = 25685. The
    // low byte is neither zero nor a copy of the high one, so these are not plain 8-bit values
    // widened.
    for (std::uint8_t s : rgb)
        rgb16.insert(rgb16.end(), {0x55, s}); // host order: low byte first
    const TiffPage page{.width = w, .height = h, .samples = 3, .bits = 8, .photometric = PHOTOMETRIC_RGB, .compression = COMPRESSION_LZW, .rows = rgb};
    // The variants start as copies of the RGB page, so samples, photometric and rows have to be
    // changed together: four samples need w * h * 4 bytes of rows.
    TiffPage pageRgba = page;
    pageRgba.samples = 4, pageRgba.extraSample = EXTRASAMPLE_ASSOCALPHA, pageRgba.rows = rgba, pageRgba.compression = COMPRESSION_ADOBE_DEFLATE;
    TiffPage pageCmyk = page;
    pageCmyk.samples = 4, pageCmyk.photometric = PHOTOMETRIC_SEPARATED, pageCmyk.rows = cmyk, pageCmyk.compression = COMPRESSION_NONE;
    // Each recipe gets rows that fit its colour type, and the WebP ones take BGRA, hence the swap.
    // One WebP is lossless and one is not, as the test of the formats treats their results
    // differently.
    return {
        {"png rgb", ImageFormat::Png, makePng({.width = w, .height = h, .colorType = 2, .bitDepth = 8, .rows = rgb})},
        {"png rgba interlaced", ImageFormat::Png, makePng({.width = w, .height = h, .colorType = 6, .bitDepth = 8, .interlaced = true, .rows = rgba})},
        {"png grey", ImageFormat::Png, makePng({.width = w, .height = h, .colorType = 0, .bitDepth = 8, .rows = grey})},
        {"png palette tRNS", ImageFormat::Png, makePng({.width = w, .height = h, .colorType = 3, .bitDepth = 8, .rows = grey, .palette = palette, .trnsPalette = trns})},
        {"png rgb16", ImageFormat::Png, makePng({.width = w, .height = h, .colorType = 2, .bitDepth = 16, .rows = rgb16})},
        {"jpeg rgb", ImageFormat::Jpeg, makeJpeg({.width = w, .height = h, .pixels = rgb, .quality = 90})},
        {"jpeg grey", ImageFormat::Jpeg, makeJpeg({.width = w, .height = h, .colour = JpegColour::Grey, .pixels = grey, .quality = 90})},
        {"jpeg cmyk", ImageFormat::Jpeg, makeJpeg({.width = w, .height = h, .colour = JpegColour::AdobeCmyk, .pixels = cmyk, .quality = 90})},
        {"webp lossless rgba", ImageFormat::Webp, makeWebp({.width = w, .height = h, .bgra = bgraOf(rgba), .alpha = true, .lossless = true})},
        {"webp lossy", ImageFormat::Webp, makeWebp({.width = w, .height = h, .bgra = bgraOf(rgba), .quality = 90})},
        {"tiff rgb lzw", ImageFormat::Tiff, makeTiff({.pages = {page}})},
        {"tiff rgba", ImageFormat::Tiff, makeTiff({.pages = {pageRgba}})},
        {"tiff cmyk", ImageFormat::Tiff, makeTiff({.pages = {pageCmyk}})},
        {"bmp", ImageFormat::Bmp, [&] {
             // The RGB bytes go in as if they were BGR. That does no harm, since expectations are
             // taken from the decoded file and not from the array.
             TBitmap bitmap;
             bitmap.SetSize(static_cast<int>(w), static_cast<int>(h));
             for (int y = 0; y < bitmap.Height(); ++y)
                 std::memcpy(bitmap.ScanLine(y), rgb.data() + static_cast<std::size_t>(y) * w * 3, w * 3);
             return SaveToMemory(bitmap);
         }()},
    };
}

// Gives each test a fresh directory of its own, so results written beside the input cannot meet
// files of another test or of a parallel run.
class FormatsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must be a writable array: mkdtemp replaces the X characters in place, and the finished
        // name is then read from the same buffer.
        char pattern[] = "/tmp/tomarel-formats-XXXXXX";
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an
        // empty dir.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

constexpr ImageFormat allFormats[] = {ImageFormat::Bmp, ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Webp, ImageFormat::Tiff};

// Each source to each format: lossless results are the toning of the decoded source byte for byte,
// lossy ones within 38 dB of it; alpha is exact where the result keeps it.
TEST_F(FormatsTest, EverySourceToEveryFormatIsTheTonedSource)
{
    const Toning toning{true, {90, 160}};
    for (const Source& source : sources()) {
        // The extension says nothing about the format, so the check a few lines on shows that the
        // content decides. The output name has no extension either, which leaves the choice to the
        // job's format.
        const fs::path input = dir / "in.pic";
        writeBytes(input, source.bytes);
        // The expectation is the decoded source toned directly in memory. Errors of a lossy source
        // are thus part of both sides, and what is compared is the workflow and the new encoding.
        Picture expected = loadPicture(input.string());
        ASSERT_EQ(expected.format, source.format) << source.name;
        tone(expected, toning);
        for (const ImageFormat format : allFormats) {
            Job job;
            job.input = input.string();
            job.toning = toning;
            job.encoding.format = format;
            job.output.path = (dir / "out").string();
            EXPECT_EQ(run(job), job.output.path);
            // Has to be read back within the round, since the next format writes to the same path.
            const Picture result = loadPicture(*job.output.path);
            const std::string what = std::string(source.name) + " as " + std::string(codecFor(format).name);
            ASSERT_EQ(result.format, format) << what;
            // JPEG loses detail whatever the source was, while WebP is held to exact bytes when
            // the source was lossless. A lossy source saved as WebP gets the tolerance.
            const bool lossy = format == ImageFormat::Jpeg || (format == ImageFormat::Webp && !expected.source.lossless);
            if (lossy) {
                // By the usual definition with a peak of 255, 38 dB allows a mean squared error of
                // about 10.3, or roughly 3 levels per sample.
                EXPECT_GE(psnr(bgrOf(result.bitmap), bgrOf(expected.bitmap)), 38.0) << what;
            } else {
                EXPECT_EQ(bgrOf(result.bitmap), bgrOf(expected.bitmap)) << what;
            }
            // The holds field is a set of flags, so the alpha bit is masked out and not compared
            // as a whole. For a lossy result that keeps alpha, the alpha bytes are not checked
            // here.
            const bool keepsAlpha = (codecFor(format).holds & HoldsAlpha) != 0;
            if (keepsAlpha && !lossy) {
                EXPECT_EQ(result.alpha, expected.alpha) << what;
            }
            if (!keepsAlpha) {
                EXPECT_TRUE(result.alpha.empty()) << what;
            }
        }
    }
}

TEST_F(FormatsTest, TheResultsFormatAndName)
{
    // An empty format or output stands for a job that leaves the choice open; the last two fields
    // say what the run must then settle on.
    struct Case {
        const char* input;
        ImageFormat content;
        std::optional<ImageFormat> format;
        std::optional<std::string> output;
        const char* expectedName;
        ImageFormat expectedFormat;
    };
    // Without an output path the result gets a $ before the input's name, and its extension
    // changes just when a requested format does not fit it: photo.JPEG stays, a.b.png loses its
    // last part alone. A given path is used as it stands. For the format an explicit request comes
    // first, then the output's extension, then the input's content, as with out.dat.
    const Case cases[] = {
        {"photo.jpg", ImageFormat::Jpeg, {}, {}, "$photo.jpg", ImageFormat::Jpeg},
        {"photo.jpg", ImageFormat::Jpeg, ImageFormat::Png, {}, "$photo.png", ImageFormat::Png},
        {"photo.JPEG", ImageFormat::Jpeg, ImageFormat::Jpeg, {}, "$photo.JPEG", ImageFormat::Jpeg},
        {"wrong.png", ImageFormat::Jpeg, {}, {}, "$wrong.png", ImageFormat::Jpeg},
        {"wrong.png", ImageFormat::Jpeg, ImageFormat::Webp, {}, "$wrong.webp", ImageFormat::Webp},
        {"scan.TIFF", ImageFormat::Tiff, ImageFormat::Bmp, {}, "$scan.bmp", ImageFormat::Bmp},
        {"noextension", ImageFormat::Png, ImageFormat::Tiff, {}, "$noextension.tif", ImageFormat::Tiff},
        {"a.b.png", ImageFormat::Png, ImageFormat::Jpeg, {}, "$a.b.jpg", ImageFormat::Jpeg},
        {"photo.png", ImageFormat::Png, {}, "out.webp", "out.webp", ImageFormat::Webp},
        {"photo.png", ImageFormat::Png, {}, "OUT.Jpeg", "OUT.Jpeg", ImageFormat::Jpeg},
        {"photo.png", ImageFormat::Png, ImageFormat::Tiff, "out.webp", "out.webp", ImageFormat::Tiff},
        {"photo.png", ImageFormat::Png, {}, "out.dat", "out.dat", ImageFormat::Png},
    };
    const Bytes rgb = photo(8, 8, 3);
    for (const Case& c : cases) {
        // Several cases share names such as $photo.jpg, so a result left from an earlier case
        // could pass for one that was not written.
        fs::remove_all(dir);
        fs::create_directory(dir);
        Bytes content;
        // Builds the input by its content and not by its name, which is how wrong.png comes to
        // hold a JPEG. A case with another content format needs a branch here, or it silently gets
        // a PNG.
        switch (c.content) {
        case ImageFormat::Jpeg: content = makeJpeg({.width = 8, .height = 8, .pixels = rgb}); break;
        case ImageFormat::Tiff: content = makeTiff({.pages = {{.width = 8, .height = 8, .rows = rgb}}}); break;
        default: content = makePng({.width = 8, .height = 8, .rows = rgb}); break;
        }
        writeBytes(dir / c.input, content);
        Job job;
        job.input = (dir / c.input).string();
        job.encoding.format = c.format;
        if (c.output)
            job.output.path = (dir / *c.output).string();
        EXPECT_EQ(run(job), (dir / c.expectedName).string()) << c.input;
        // The format is taken from the written file itself, since the name may say something else,
        // as with $wrong.png.
        EXPECT_EQ(readPicture((dir / c.expectedName).string()).format, c.expectedFormat) << c.input << " -> " << c.expectedName;
    }
}

TEST_F(FormatsTest, WhatTheResultCannotHoldIsLeftOutWithOneNoteEach)
{
    // The notes are compared as text, so the language must be fixed first. The setting outlives
    // the test, hence the call at its end.
    setLanguage(Language::English);
    PngRecipe recipe{.width = 4, .height = 4, .colorType = 6, .bitDepth = 8, .rows = photo(4, 4, 4)};
    recipe.icc = iccProfile("RGB ");
    recipe.exif = exifWithOrientation(6);
    // The second entry uses the keyword that marks XMP in a PNG. It is therefore expected among
    // the XMP data and not among the text entries, where the title alone remains.
    recipe.text = {{"Title", "lake"}, {"XML:com.adobe.xmp", "<x/>", true}};
    writeBytes(dir / "a.png", makePng(recipe));
    // Runs the same input with one format and strip setting, and returns the notes together with
    // the picture read back. It reads the result at once, before another call can write over it.
    const auto notesOf = [&](std::optional<ImageFormat> format, bool strip) {
        Job job;
        job.input = (dir / "a.png").string();
        job.encoding.format = format;
        job.encoding.strip = strip;
        std::vector<std::string> notes;
        Observer observer;
        observer.note = [&](const std::string& text) { notes.push_back(text); };
        const std::string written = run(job, observer);
        return std::pair{notes, readPicture(written)};
    };
    const std::string tail = " left out: the result's format cannot hold it";
    const auto [bmpNotes, bmp] = notesOf(ImageFormat::Bmp, false);
    // The whole list is compared, so the order of the notes counts as well as there being one for
    // each kind of data.
    EXPECT_EQ(bmpNotes, (std::vector<std::string>{"alpha channel" + tail, "ICC profile" + tail, "EXIF" + tail, "XMP" + tail,
                                                 "text chunks" + tail}));
    const auto [jpegNotes, jpeg] = notesOf(ImageFormat::Jpeg, false);
    EXPECT_EQ(jpegNotes, (std::vector<std::string>{"alpha channel" + tail, "text chunks" + tail}));
    EXPECT_EQ(jpeg.metadata.icc, recipe.icc);
    // The EXIF block comes through byte for byte, including its orientation of 6, so the run must
    // not rewrite that tag.
    EXPECT_EQ(jpeg.metadata.exif, recipe.exif);
    EXPECT_EQ(jpeg.metadata.xmp, (Bytes{'<', 'x', '/', '>'}));
    const auto [pngNotes, png] = notesOf(std::nullopt, false);
    EXPECT_TRUE(pngNotes.empty());
    EXPECT_EQ(png.metadata.text, (std::vector<TextEntry>{{"Title", "lake"}}));
    const auto [stripNotes, stripped] = notesOf(ImageFormat::Jpeg, true);
    // Metadata removed on request is not reported; the alpha channel still is, because it is lost
    // to the format and not to the option.
    EXPECT_EQ(stripNotes, (std::vector<std::string>{"alpha channel" + tail}));
    EXPECT_EQ(stripped.metadata, Metadata{});

    // A CMYK source's profile does not describe the RGB result.
    JpegRecipe cmyk{.width = 8, .height = 8, .colour = JpegColour::Cmyk, .pixels = Bytes(8 * 8 * 4, 40)};
    // The output stays a JPEG, which can hold an ICC profile, so the colour space named in the
    // profile is the reason for dropping it. That is why the note is worded differently.
    cmyk.icc = iccProfile("CMYK");
    writeBytes(dir / "c.jpg", makeJpeg(cmyk));
    Job job;
    job.input = (dir / "c.jpg").string();
    std::vector<std::string> notes;
    Observer observer;
    observer.note = [&](const std::string& text) { notes.push_back(text); };
    EXPECT_TRUE(readPicture(run(job, observer)).metadata.icc.empty());
    EXPECT_EQ(notes, (std::vector<std::string>{"ICC profile of a colour space other than RGB" + tail}));
    setLanguage(Language::Japanese);
}

TEST_F(FormatsTest, PagesOfATiff)
{
    setLanguage(Language::English);
    // The pages are 4, 5 and 6 rows high and differ in their last photo argument, so a repeated or
    // exchanged page is noticed.
    TiffRecipe recipe;
    for (std::uint32_t p = 0; p < 3; ++p)
        recipe.pages.push_back({.width = 8, .height = 4 + p, .rows = photo(8, 4 + p, 3, p)});
    writeBytes(dir / "pages.tif", makeTiff(recipe));
    const Toning toning{true, {100, 150}};
    // Goes through runBatch and not run, because the notes are then collected in the Outcome.
    // Calling at(0) throws if no outcome was delivered, where plain indexing would read past the
    // end of an empty vector.
    const auto runWith = [&](bool allPages, std::optional<ImageFormat> format) {
        Job job;
        job.input = (dir / "pages.tif").string();
        job.toning = toning;
        job.encoding.allPages = allPages;
        job.encoding.format = format;
        std::vector<Outcome> outcomes;
        runBatch({job}, 1, [&](std::size_t, const Outcome& outcome) { outcomes.push_back(outcome); });
        return outcomes.at(0);
    };
    const Outcome first = runWith(false, std::nullopt);
    EXPECT_EQ(first.notes, (std::vector<std::string>{"pages 2-3 left out (--all-pages tones every page)"}));
    // Without the option the result holds one page, not a three-page file with two of them left
    // untoned.
    EXPECT_EQ(readPicture(first.output).source.pages, 1u);

    const Outcome all = runWith(true, std::nullopt);
    EXPECT_TRUE(all.notes.empty());
    // The option must be given on reading as well, for the source and for the result, so that the
    // later pages are loaded on both sides.
    Picture expected = loadPicture((dir / "pages.tif").string(), ReadOptions{true});
    tone(expected, toning);
    const Picture result = readPicture(all.output, ReadOptions{true});
    // morePages holds the pages after the first, so a file of three pages has two entries. The
    // check is fatal because the loop below indexes both.
    ASSERT_EQ(result.morePages.size(), 2u);
    for (std::size_t p = 0; p < 2; ++p)
        EXPECT_EQ(bgrOf(result.morePages[p].bitmap), bgrOf(expected.morePages[p].bitmap));

    const Outcome asPng = runWith(true, ImageFormat::Png);
    // All pages were asked for here, so the note names the format as the reason and does not point
    // to the option as the first run does.
    EXPECT_EQ(asPng.notes, (std::vector<std::string>{"pages after the first left out: the result's format cannot hold it"}));
    setLanguage(Language::Japanese);
}

TEST_F(FormatsTest, ABmpOfAnotherFormatGetsItsResolution)
{
    writeBytes(dir / "a.jpg", makeJpeg({.width = 8, .height = 8, .pixels = photo(8, 8, 3), .densityUnit = 1, .xDensity = 300, .yDensity = 72}));
    Job job;
    job.input = (dir / "a.jpg").string();
    job.encoding.format = ImageFormat::Bmp;
    const Bytes bmp = readBytes(run(job));
    // Puts four bytes together with the lowest first, the byte order of BMP headers; 11811 is
    // stored as 23 2E 00 00 in hexadecimal.
    const auto field = [&](std::size_t at) { return bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 | bmp[at + 3] << 24; };
    // BMP counts pixels per metre: 300 / 0.0254 = 11811.02 and 72 / 0.0254 = 2834.6, rounded to
    // 2835. The two densities differ, so exchanged axes would show.
    EXPECT_EQ(field(38), 11811); // 300 dpi
    EXPECT_EQ(field(42), 2835);
    EXPECT_EQ(bmp[28], 24);
}

TEST_F(FormatsTest, AlphaIsResizedWithTheColour)
{
    Bytes rgba = photo(10, 6, 4);
    // Starts at 3 to hit the fourth byte of each pixel. The constant alpha makes the expected
    // result independent of the resampling rule.
    for (std::size_t i = 3; i < rgba.size(); i += 4)
        rgba[i] = 77;
    writeBytes(dir / "a.png", makePng({.width = 10, .height = 6, .colorType = 6, .bitDepth = 8, .rows = rgba}));
    Job job;
    job.input = (dir / "a.png").string();
    // The width grows and the height shrinks, so the alpha goes through both kinds of resampling
    // and has to end up with 25 * 4 values, one per pixel.
    job.resize = Size{25, 4};
    const Picture result = readPicture(run(job));
    EXPECT_EQ(result.bitmap.Width(), 25);
    EXPECT_EQ(result.alpha, Bytes(25 * 4, 77));
}

TEST(Upright, EveryOrientationShowsThePictureTheRightWayUp)
{
    // The stored 3 x 2 picture whose upright form, for each orientation, is the pixels 0..5 in order.
    struct Case {
        std::uint16_t orientation;
        int width, height;
        std::vector<int> stored; // pixel numbers, rows top-down
    };
    // Orientations 5 to 8 swap the axes, so their stored form is 2 x 3. For orientation 6 the
    // stored rows are 2 5, 1 4 and 0 3; a quarter turn clockwise reads the first column upwards as
    // 0 1 2 and the second as 3 4 5.
    const Case cases[] = {
        {1, 3, 2, {0, 1, 2, 3, 4, 5}}, {2, 3, 2, {2, 1, 0, 5, 4, 3}}, {3, 3, 2, {5, 4, 3, 2, 1, 0}},
        {4, 3, 2, {3, 4, 5, 0, 1, 2}}, {5, 2, 3, {0, 3, 1, 4, 2, 5}}, {6, 2, 3, {2, 5, 1, 4, 0, 3}},
        {7, 2, 3, {5, 2, 4, 1, 3, 0}}, {8, 2, 3, {3, 0, 4, 1, 5, 2}},
    };
    for (const Case& c : cases) {
        TBitmap stored;
        stored.ResetRaster(c.width, c.height, pf24bit, 24, true);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                std::memset(stored.ScanLine(y) + 3 * x, c.stored[static_cast<std::size_t>(y * c.width + x)], 3);
        // Each pixel has its number in all three bytes and no number occurs twice, so reading one
        // byte per pixel is enough to find a misplaced one.
        const TBitmap shown = upright(stored, c.orientation);
        // Fatal, because the loop below reads 3 x 2 pixels and would leave the picture if the axes
        // had not been swapped.
        ASSERT_EQ(shown.Width(), 3) << c.orientation;
        ASSERT_EQ(shown.Height(), 2) << c.orientation;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(shown.ScanLine(y)[3 * x], y * 3 + x) << "orientation " << c.orientation << " at " << x << "," << y;
    }
}

} // namespace
