/*
 * Checks toning from the lookup table up to whole pictures: table entries against worked numbers,
 * strength as a blend weight, then toning of 24-bit and 32-bit pictures, row ranges and loose row
 * buffers. The small helpers build random pictures and compare them, and the tests mostly set one
 * route to a result against another, such as row ranges against a whole-picture call. Random
 * pictures come from generators with fixed seeds, so a failure repeats exactly. The last test
 * covers the built-in list of named tints and the rule for their names.
 */
#include "color.h"
#include "toners.h"
#include "toning.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

namespace {

// The generator is taken by reference, so pictures made one after another differ while the run
// stays repeatable. Only the pixel bytes are filled; any padding at the end of a row is left as
// ResetRaster made it.
TBitmap randomBitmap(int width, int height, TPixelFormat format, std::mt19937& random)
{
    TBitmap bitmap;
    const int bytes = format == pf32bit ? 4 : 3;
    bitmap.ResetRaster(width, height, format, 8 * bytes, true);
    for (int y = 0; y < height; ++y)
        for (int n = 0; n < bytes * width; ++n)
            bitmap.ScanLine(y)[n] = static_cast<std::uint8_t>(random());
    return bitmap;
}

// Takes height and width from a, so b must be at least as large. Padding after the last pixel is
// not compared, since it may differ between equal pictures.
bool sameRows(const TBitmap& a, const TBitmap& b, int bytesPerPixel)
{
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), static_cast<std::size_t>(bytesPerPixel * a.Width())) != 0)
            return false;
    return true;
}

// For 24-bit pictures only: the offset is three bytes a pixel.
TBGR pixelAt(const TBitmap& bitmap, int x, int y)
{
    TBGR bgr;
    std::memcpy(&bgr, bitmap.ScanLine(y) + 3 * x, 3);
    return bgr;
}

Toning tinted(std::uint8_t U, std::uint8_t V, int strength)
{
    Toning toning;
    toning.tint = Tint{U, V};
    toning.strength = strength;
    return toning;
}

TEST(ToneTable, SplitOfEqualTintsIsThatTint)
{
    // Whatever the balance, equal shadow and highlight pairs round back to the pair itself.
    for (const Tint tint : {Tint{117, 137}, Tint{0, 0}, Tint{255, 255}, Tint{0, 255}, Tint{128, 127}}) {
        // The plain tint's table is the reference for all 256 balances. ASSERT stops at the first
        // mismatch instead of reporting hundreds.
        const ToneTable one = toneTable(tint);
        for (int balance = 0; balance < 256; ++balance)
            ASSERT_EQ(toneTable(SplitTone{tint, tint, static_cast<std::uint8_t>(balance)}), one)
                << int(tint.U) << "," << int(tint.V) << " balance " << balance;
    }
}

TEST(ToneTable, SplitWithBalance64)
{
    // Shadows 160,100 and highlights 90,150: t = clamp(Y + 64), so the pair is halfway at Y = 64 and
    // the highlight pair from Y = 191 on.
    struct Entry {
        int luma;
        TBGR bgr;
    };
    // With t counted out of 255, Y = 0 gives U = 160 - 70 * 64 / 255 = 142.4, so 142, and V = 100
    // + 50 * 64 / 255 = 112.5, so 113. At Y = 190, t is 254 and the pair already rounds to 90,150,
    // so that entry is one luma step below the next.
    constexpr Entry entries[] = {
        {0, {26, 5, 0}},       // t = 64: U,V = 142,113
        {10, {32, 15, 0}},     // t = 74: 140,115
        {64, {60, 67, 60}},    // t = 128: 125,125
        {100, {78, 101, 106}}, // t = 164: 115,132
        {190, {124, 187, 222}},
        {191, {125, 188, 223}}, // t = 255: the highlight pair 90,150
        {255, {189, 252, 255}},
    };
    const SplitTone split{{160, 100}, {90, 150}, 64};
    const ToneTable table = toneTable(split);
    for (const Entry& e : entries)
        EXPECT_EQ(table[static_cast<std::size_t>(e.luma)], e.bgr) << "Y = " << e.luma;
    // From here on t is clamped to 255, so every entry must equal a direct conversion with the
    // highlight pair.
    for (int i = 191; i < 256; ++i)
        EXPECT_EQ(table[static_cast<std::size_t>(i)], YUVToRGB(TYUV{static_cast<std::uint8_t>(i), 90, 150})) << i;

    // Through the filter: a grey pixel's luma is its level.
    TBitmap bitmap;
    bitmap.SetSize(4, 1);
    // Six bytes are two grey pixels, so pixels 0 and 1 have luma 100 and pixels 2 and 3 have luma
    // 10.
    std::memset(bitmap.ScanLine(0), 100, 6);
    std::memset(bitmap.ScanLine(0) + 6, 10, 6);
    Toning toning;
    toning.split = split;
    ApplyToning(bitmap, toning);
    EXPECT_EQ(pixelAt(bitmap, 0, 0), (TBGR{78, 101, 106}));
    EXPECT_EQ(pixelAt(bitmap, 3, 0), (TBGR{32, 15, 0}));
}

TEST(Strength, Weights)
{
    // The weight is strength * 256 / 100 rounded to nearest: 1 gives 2.56, so 3, and 99 gives
    // 253.44, so 253. Full strength reaches 256, not 255, so that nothing of the original is left
    // in the mix.
    EXPECT_EQ(strengthWeight(0), 0);
    EXPECT_EQ(strengthWeight(1), 3);
    EXPECT_EQ(strengthWeight(50), 128);
    EXPECT_EQ(strengthWeight(99), 253);
    EXPECT_EQ(strengthWeight(100), 256);
    for (const int bad : {-1, 101})
        EXPECT_THROW(strengthWeight(bad), std::invalid_argument) << bad;
    // A bad strength is refused while the toning is being prepared, before there is a picture to
    // change.
    EXPECT_THROW(PreparedToning(tinted(117, 137, 101)), std::invalid_argument);
}

TEST(Strength, NoneLeavesThePictureAndFullIsApplySepia)
{
    std::mt19937 random(14);
    // Each width is one more than a multiple of four, so code working on blocks of four or more
    // pixels has a remainder to handle.
    for (const int width : {1, 5, 33, 301}) {
        const TBitmap source = randomBitmap(width, 3, pf24bit, random);
        TBitmap untouched(source);
        ApplyToning(untouched, tinted(117, 137, 0));
        EXPECT_TRUE(sameRows(untouched, source, 3)) << width;

        TBitmap full(source);
        ApplyToning(full, tinted(90, 160, 100));
        TBitmap sepia(source);
        ApplySepia(sepia, 90, 160);
        EXPECT_TRUE(sameRows(full, sepia, 3)) << width;
    }
}

TEST(Strength, HandComputedPixels)
{
    // With 117,137: (B, G, R) = (10, 200, 90) has luma 145 and tones to (126, 142, 158). At s = 50,
    // a = 128 and each channel is (orig + toned + 1) >> 1; s = 33 gives a = 84 and s = 1 the odd a = 3.
    struct Case {
        TBGR in;
        int strength;
        TBGR out;
    };
    // Away from s = 50 the sum is (orig * (256 - a) + toned * a + 128) >> 8. For the first pixel
    // at s = 33, blue is (10 * 172 + 126 * 84 + 128) >> 8 = 48.
    constexpr Case cases[] = {
        {{10, 200, 90}, 50, {68, 171, 124}},
        {{0, 0, 0}, 50, {0, 0, 7}},           // black tones to (0, 0, 13): 6.5 rounds up
        {{255, 255, 255}, 50, {246, 254, 255}},
        {{37, 91, 203}, 50, {68, 103, 167}},  // luma 118, toned (99, 115, 131)
        {{128, 128, 128}, 50, {119, 127, 135}},
        {{10, 200, 90}, 33, {48, 181, 112}},
        {{37, 91, 203}, 1, {38, 91, 202}},
    };
    for (const Case& c : cases) {
        TBitmap bitmap;
        bitmap.SetSize(1, 1);
        std::memcpy(bitmap.ScanLine(0), &c.in, 3);
        ApplyToning(bitmap, tinted(117, 137, c.strength));
        const TBGR got = pixelAt(bitmap, 0, 0);
        // The channels are cast to int because a stream would print bytes as characters.
        EXPECT_EQ(got, c.out) << int(c.in.B) << "," << int(c.in.G) << "," << int(c.in.R) << " at " << c.strength
                              << " gave " << int(got.B) << "," << int(got.G) << "," << int(got.R);
    }
}

TEST(ApplyToning, FourBytePixelsKeepTheirAlpha)
{
    // Blue, green and red come out as from the 24-bit picture of the same colours; alpha is never touched.
    std::mt19937 random(32);
    const TBitmap source = randomBitmap(37, 4, pf32bit, random);
    // The same colours without alpha: the first three of each four bytes are copied, and the
    // fourth is dropped.
    TBitmap narrow;
    narrow.SetSize(37, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 37; ++x)
            std::memcpy(narrow.ScanLine(y) + 3 * x, source.ScanLine(y) + 4 * x, 3);
    Toning split;
    split.split = SplitTone{{140, 116}, {108, 142}, 200};
    // Full strength and two blends, so alpha is checked both with and without mixing in the
    // original.
    for (const int strength : {100, 50, 7}) {
        split.strength = strength;
        TBitmap wide(source);
        ApplyToning(wide, split);
        TBitmap expected(narrow);
        ApplyToning(expected, split);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 37; ++x) {
                ASSERT_EQ(std::memcmp(wide.ScanLine(y) + 4 * x, expected.ScanLine(y) + 3 * x, 3), 0) << x << "," << y;
                ASSERT_EQ(wide.ScanLine(y)[4 * x + 3], source.ScanLine(y)[4 * x + 3]) << x << "," << y;
            }
    }
}

TEST(ApplyToning, RowRangesAndRowBuffers)
{
    std::mt19937 random(5);
    const TBitmap source = randomBitmap(45, 9, pf24bit, random);
    // Below full strength the result depends on the old pixel, so a row toned twice would
    // generally show up as a difference.
    const Toning toning = tinted(117, 137, 60);
    const PreparedToning prepared(toning);
    TBitmap whole(source);
    ApplyToning(whole, toning);

    // In three ranges, in any order, as threads would.
    TBitmap parts(source);
    // Rows 6 to 8, 0 to 1 and 2 to 5: together they cover the nine rows once each.
    applyToningRows(parts, prepared, 6, 3);
    applyToningRows(parts, prepared, 0, 2);
    applyToningRows(parts, prepared, 2, 4);
    EXPECT_TRUE(sameRows(parts, whole, 3));

    // A range leaves the other rows alone.
    TBitmap some(source);
    applyToningRows(some, prepared, 3, 1);
    for (int y = 0; y < 9; ++y)
        EXPECT_EQ(std::memcmp(some.ScanLine(y), (y == 3 ? whole : source).ScanLine(y), 3 * 45), 0) << y;

    // A row buffer of its own, as a streaming reader hands them over.
    for (int y = 0; y < 9; ++y) {
        // The buffer is exactly 135 bytes with no padding, so toneRow has to manage with the
        // pixels alone.
        std::vector<std::uint8_t> row(source.ScanLine(y), source.ScanLine(y) + 3 * 45);
        toneRow(row.data(), 45, prepared);
        EXPECT_EQ(std::memcmp(row.data(), whole.ScanLine(y), row.size()), 0) << y;
    }
}

TEST(ApplyToning, RowsOutsideAndPixelFormatsItCannotTone)
{
    TBitmap bitmap;
    bitmap.SetSize(4, 3);
    const PreparedToning prepared(tinted(117, 137, 100));
    // The picture has rows 0 to 2. The last pair would overflow an int if first and count were
    // added, so it must be refused without relying on that sum.
    for (const auto& [first, count] : {std::pair{-1, 1}, {0, 4}, {3, 1}, {2, -1}, {1, INT32_MAX}})
        EXPECT_THROW(applyToningRows(bitmap, prepared, first, count), std::out_of_range) << first << "+" << count;
    // An empty range is valid even just past the last row.
    EXPECT_NO_THROW(applyToningRows(bitmap, prepared, 3, 0));

    TBitmap palette;
    palette.ResetRaster(4, 3, pf8bit, 8, true);
    EXPECT_THROW(ApplyToning(palette, tinted(117, 137, 100)), std::invalid_argument);
    // With no pixels the unsupported format does not matter, so the call must return quietly.
    palette.ResetRaster(0, 3, pf8bit, 8, true);
    EXPECT_NO_THROW(ApplyToning(palette, tinted(117, 137, 100))) << "nothing to tone";
}

TEST(Toners, NamesAndTints)
{
    // ASSERT, because the next lines index the first entry.
    ASSERT_GE(builtinToners().size(), 5u);
    EXPECT_EQ(builtinToners()[0].name, "sepia");
    EXPECT_EQ(builtinToners()[0].tint, (Tint{117, 137}));
    std::set<std::string_view> names;
    std::set<std::pair<int, int>> tints;
    for (const Toner& toner : builtinToners()) {
        EXPECT_TRUE(validTonerName(toner.name)) << toner.name;
        // insert() reports false in second when the value was already there, which exposes
        // duplicates.
        EXPECT_TRUE(names.insert(toner.name).second) << toner.name << " twice";
        EXPECT_TRUE(tints.insert({toner.tint.U, toner.tint.V}).second) << toner.name << " repeats a tint";
        // Compares addresses: findToner must return the list's own entry, so the list has to stay
        // in one place between calls.
        ASSERT_EQ(findToner(toner.name), &toner);
    }
    EXPECT_EQ(findToner("Sepia"), nullptr);
    EXPECT_EQ(findToner(""), nullptr);

    for (const char* name : {"sepia", "blue-2", "a", "0"})
        EXPECT_TRUE(validTonerName(name)) << name;
    // In turn: empty, a capital, a space, an underscore, bytes outside ASCII, and a line break.
    for (const char* name : {"", "Sepia", "sepia tone", "gold_1", "caf\xc3\xa9", "-x\n"})
        EXPECT_FALSE(validTonerName(name)) << name;
}

} // namespace
