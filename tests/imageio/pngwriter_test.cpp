// The PNG writer's row groups: the same bytes on any number of threads, a stream that other
// readers take, and the chunks libspng itself writes.
#include "imageio.h"
#include "pngcodec.h"
#include "testpictures.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace testpictures;

// Tasks on threads of their own, started last first, so that no group can lean on its order.
RunTasks onThreads()
{
    return [](std::size_t count, const std::function<void(std::size_t)>& task) {
        std::vector<std::thread> threads;
        // Counts from count - 1 down to 0 without the unsigned index going below zero; a count of
        // 0 starts no thread.
        for (std::size_t i = count; i-- > 0;)
            threads.emplace_back([&task, i] { task(i); });
        for (std::thread& thread : threads)
            thread.join();
    };
}

// Builds the same picture for the same size and seed. Colour goes into a 24-bit bitmap and alpha
// into a plane of one byte a pixel; without alpha that plane stays empty, which is how a picture
// says it has none.
Picture pictureOf(std::uint32_t width, std::uint32_t height, bool alpha, unsigned seed = 1)
{
    const Bytes rgba = photo(width, height, 4, seed);
    Picture picture;
    picture.format = ImageFormat::Png;
    picture.bitmap.ResetRaster(static_cast<int>(width), static_cast<int>(height), pf24bit, 24, false);
    if (alpha)
        picture.alpha.resize(std::size_t{width} * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* from = rgba.data() + (std::size_t{y} * width + x) * 4;
            std::uint8_t* to = picture.bitmap.ScanLine(static_cast<int>(y)) + 3 * x;
            // The photo holds R, G, B, A; the bitmap wants B, G, R.
            to[0] = from[2], to[1] = from[1], to[2] = from[0];
            if (alpha)
                picture.alpha[std::size_t{y} * width + x] = from[3];
        }
    return picture;
}

// The stored length and CRC are not kept, so two chunks are equal when type and data are.
struct Chunk {
    std::string type;
    Bytes data;
    friend bool operator==(const Chunk&, const Chunk&) = default;
};

std::vector<Chunk> chunksOf(const Bytes& png)
{
    std::vector<Chunk> chunks;
    // Starts after the 8-byte signature. A chunk has 12 bytes besides its data: length, type and
    // CRC. IHDR with its 13 data bytes runs from 8 to 33, where the next chunk starts.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        // The length is big-endian. The first byte is widened to unsigned before the shift, as a
        // value of 128 or more shifted by 24 would not fit an int.
        const std::uint32_t length = std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 |
                                     std::uint32_t{png[at + 2]} << 8 | png[at + 3];
        chunks.push_back({std::string(png.begin() + static_cast<std::ptrdiff_t>(at + 4), png.begin() + static_cast<std::ptrdiff_t>(at + 8)),
                          Bytes(png.begin() + static_cast<std::ptrdiff_t>(at + 8), png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length))});
        at += 12 + length;
    }
    return chunks;
}

// The pixel data with zlib's own inflate (which checks the Adler-32), the filters undone.
Bytes inflatedRows(const Bytes& png)
{
    Bytes stream;
    // The IDAT chunks together are one zlib stream and may be split at any byte, so they are
    // joined before inflating.
    for (const Chunk& chunk : chunksOf(png))
        if (chunk.type == "IDAT")
            stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());
    // Room for 64 MiB, the most this helper can inflate; uncompress replaces size with the real
    // length. Each row still has its filter type byte in front.
    Bytes out(64 << 20);
    uLongf size = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
    out.resize(size);
    return out;
}

// A failed ASSERT leaves only this helper, not the test that called it. Sizes come first because
// the rows are read by the original's dimensions; 3 * width bytes a row leave the padding out.
void expectSamePixels(const Picture& written, const Picture& original, const std::string& name)
{
    ASSERT_EQ(written.bitmap.Width(), original.bitmap.Width()) << name;
    ASSERT_EQ(written.bitmap.Height(), original.bitmap.Height()) << name;
    for (int y = 0; y < original.bitmap.Height(); ++y)
        ASSERT_EQ(std::memcmp(written.bitmap.ScanLine(y), original.bitmap.ScanLine(y), 3 * std::size_t(original.bitmap.Width())), 0)
            << name << ", row " << y;
    EXPECT_EQ(written.alpha, original.alpha) << name;
}

TEST(PngWriter, TheBytesAreTheSameOnAnyNumberOfThreads)
{
    struct Case {
        const char* name;
        std::uint32_t width, height;
        bool alpha;
        int level;
    };
    // 300 RGBA pixels make 218 rows a group: 6 groups, held 1, 4 and all at a time. Rows longer
    // than a group are a group each, with one row's end as the next one's dictionary.
    const Case cases[] = {
        {"rgba, level 6", 300, 1200, true, 6},
        {"rgb, level 1", 300, 1200, false, 1},
        {"rgb, level 0 (stored)", 300, 900, false, 0},
        {"rows longer than a group", 90000, 4, false, 6},
        {"one pixel", 1, 1, true, 9},
        {"one column", 1, 700, false, 6},
    };
    for (const Case& c : cases) {
        const Picture picture = pictureOf(c.width, c.height, c.alpha);
        // The reference run sets neither runTasks nor threads; the other runs copy these options,
        // so they share the level.
        WriteOptions single;
        single.pngLevel = c.level;
        const Bytes expected = writePicture(picture, ImageFormat::Png, single);
        for (const unsigned threads : {2u, 8u}) {
            WriteOptions options = single;
            // onThreads starts one thread for each task it is given, whatever options.threads
            // says.
            options.runTasks = onThreads();
            options.threads = threads;
            EXPECT_EQ(writePicture(picture, ImageFormat::Png, options), expected) << c.name << ", " << threads << " threads";
        }
        // Equal bytes only show that the runs agree with each other. Reading the file back and
        // inflating it show that they are also right.
        expectSamePixels(readPicture(expected), picture, c.name);
        // The extra byte is the row's filter type: 300 RGBA pixels make 1201 bytes, and 1200 such
        // rows 1,441,200.
        const std::size_t rowBytes = std::size_t{c.width} * (c.alpha ? 4 : 3) + 1;
        EXPECT_EQ(inflatedRows(expected).size(), rowBytes * c.height) << c.name;
        // Stored data is not compressed, so the headers around it must make the file larger than
        // its rows.
        if (c.level == 0) {
            EXPECT_GT(expected.size(), rowBytes * c.height) << c.name;
        }
    }
}

TEST(PngWriter, LevelsTradeSizeForSpeed)
{
    const Picture picture = pictureOf(300, 600, false);
    std::vector<std::size_t> sizes;
    for (const int level : {0, 1, 9}) {
        WriteOptions options;
        options.pngLevel = level;
        const Bytes png = writePicture(picture, ImageFormat::Png, options);
        expectSamePixels(readPicture(png), picture, "level " + std::to_string(level));
        sizes.push_back(png.size());
    }
    // The sizes stand in the order of the levels 0, 1, 9, and each must be strictly smaller than
    // the one before.
    EXPECT_GT(sizes[0], sizes[1]);
    EXPECT_GT(sizes[1], sizes[2]);
}

TEST(PngWriter, OneGroupIsWhatLibspngWrites)
{
    // Header, metadata and pixel data as libspng writes them at its defaults (level 6, its filter
    // choice): a picture of one row group comes out byte for byte the same. (The profile's name is
    // ours, so the recipe has none.)
    PngRecipe recipe{.width = 40, .height = 30, .colorType = 2, .bitDepth = 8, .rows = photo(40, 30, 3)};
    recipe.exif = exifWithOrientation(6);
    recipe.phys = true, recipe.ppuX = 2835, recipe.ppuY = 3780;
    // The last member chooses the chunk, as the types expected below show: false gives tEXt, true
    // gives iTXt, which takes UTF-8 such as this accented letter.
    recipe.text = {{"Title", "A test", false}, {"Comment", "caf\xC3\xA9", true}};
    const Bytes theirs = makePng(recipe);
    const Bytes ours = writePicture(readPicture(theirs), ImageFormat::Png);
    std::vector<std::string> types;
    for (const Chunk& chunk : chunksOf(ours))
        types.push_back(chunk.type);
    // Compared before the whole bytes so that a missing or misplaced chunk is reported by name.
    // There is a single IDAT.
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "pHYs", "tEXt", "iTXt", "eXIf", "IDAT", "IEND"}));
    EXPECT_EQ(ours, theirs);
}

TEST(PngWriter, ManyGroupsKeepTheChunksAndTheMetadata)
{
    // 1000 rows of 801 bytes are 801,000 bytes, far more than the 218 rows of 1201 bytes that make
    // a group above.
    PngRecipe recipe{.width = 200, .height = 1000, .colorType = 6, .bitDepth = 8, .rows = photo(200, 1000, 4)};
    recipe.exif = exifWithOrientation(3);
    recipe.text = {{"Title", "A test", false}};
    const Bytes theirs = makePng(recipe);
    const Picture picture = readPicture(theirs);
    const Bytes ours = writePicture(picture, ImageFormat::Png);
    // IDAT is left out because row groups may compress and split differently from libspng's single
    // stream; the pixels are compared after decoding instead.
    std::vector<Chunk> oursBesidesPixels;
    std::vector<Chunk> theirsBesidesPixels;
    for (const Chunk& chunk : chunksOf(ours))
        if (chunk.type != "IDAT")
            oursBesidesPixels.push_back(chunk);
    for (const Chunk& chunk : chunksOf(theirs))
        if (chunk.type != "IDAT")
            theirsBesidesPixels.push_back(chunk);
    EXPECT_EQ(oursBesidesPixels, theirsBesidesPixels);
    const Picture back = readPicture(ours);
    expectSamePixels(back, picture, "200 x 1000");
    EXPECT_EQ(back.metadata, picture.metadata);
}

} // namespace
