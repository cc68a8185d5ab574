/*
 * Holds the vector versions of the sepia toning to the plain reference, byte for byte. The first
 * tests prove the arithmetic the vector loops rest on: a tint reduces to one signed offset per
 * channel, spread over a 48-byte pattern. The parameterised tests then run each vector level the
 * processor supports on exhaustive, random and edge-case pictures, comparing padding as well where
 * whole bitmaps are checked. The last test goes through ApplySepia itself, with whatever level the
 * dispatcher picks.
 */
#include "color.h"
#include "sepia_fast.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::uint8_t clampByte(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

TEST(SepiaOffsets, EveryToneTableIsLumaPlusOneOffsetPerChannel)
{
    // The vector loops rest on this for all 65536 pairs: entry i = clamp(i + d) in each channel,
    // with |d| small enough for one saturating byte addition or subtraction.
    for (int u = 0; u < 256; ++u) {
        for (int v = 0; v < 256; ++v) {
            const auto U = static_cast<std::uint8_t>(u);
            const auto V = static_cast<std::uint8_t>(v);
            const SepiaOffsets d = sepiaOffsets(U, V);
            // Assertions that stop at the first failure are used here, since a wrong offset could
            // otherwise report up to 256 entries for each of 65536 pairs.
            ASSERT_TRUE(std::abs(d.B) <= 255 && std::abs(d.G) <= 255 && std::abs(d.R) <= 255) << u << "," << v;
            for (int i = 0; i < 256; ++i) {
                const TBGR expected = YUVToRGB(TYUV{static_cast<std::uint8_t>(i), U, V});
                // For the pair 117, 137 the offsets are -19, -3, 13, so entry 0 becomes 0, 0, 13
                // and entry 255 becomes 236, 252, 255.
                const TBGR got{clampByte(i + d.B), clampByte(i + d.G), clampByte(i + d.R)};
                ASSERT_EQ(got, expected) << "U,V = " << u << "," << v << " i = " << i;
            }
        }
    }
}

TEST(SepiaPattern, ChannelsFollowTheByteOrderAcrossTheBlock)
{
    // 48 bytes hold 16 pixels, so the second and third 16-byte parts start on green and red.
    const SepiaPattern p = sepiaPattern(SepiaOffsets{-5, 7, 0});
    for (int j = 0; j < 48; ++j) {
        const int expectedAdd = j % 3 == 1 ? 7 : 0;
        const int expectedSub = j % 3 == 0 ? 5 : 0;
        EXPECT_EQ(p.add[j], expectedAdd) << j;
        EXPECT_EQ(p.sub[j], expectedSub) << j;
    }
}

// Reference is left out because it is what these levels are compared with.
const SepiaLevel vectorLevels[] = {SepiaLevel::Ssse3, SepiaLevel::Sse41, SepiaLevel::Avx2};

class SepiaLevelTest : public testing::TestWithParam<SepiaLevel> {
protected:
    // A skip in SetUp keeps the test body from running, so no instruction the processor lacks is
    // executed.
    void SetUp() override
    {
        if (!sepiaLevelSupported(GetParam()))
            GTEST_SKIP() << sepiaLevelName(GetParam()) << " is not available on this processor";
    }
};

// Draws one number per pixel byte and leaves the padding alone. The sequence therefore depends on
// the picture's size, and a fixed seed repeats a failure only while sizes and call order stay the
// same.
void fillRandom(TBitmap& bitmap, std::mt19937& random)
{
    for (int y = 0; y < bitmap.Height(); ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int n = 0; n < 3 * bitmap.Width(); ++n)
            row[n] = static_cast<std::uint8_t>(random());
    }
}

// Row padding is filled with a marker that must survive toning.
constexpr std::uint8_t padMarker = 0xA5;

// Starts right after the last pixel byte. When the stride equals 3 * width there is no padding and
// nothing is written.
void markPadding(TBitmap& bitmap)
{
    const std::size_t used = 3 * static_cast<std::size_t>(bitmap.Width());
    for (int y = 0; y < bitmap.Height(); ++y)
        std::memset(bitmap.ScanLine(y) + used, padMarker, bitmap.StrideBytes() - used);
}

// The first differing byte of two bitmaps of equal size, padding included, or "" when equal.
std::string firstDifference(const TBitmap& got, const TBitmap& expected)
{
    // One stride serves both bitmaps, so they must share width and format. Rows are fetched
    // through ScanLine, so their order in memory does not matter.
    const std::size_t stride = got.StrideBytes();
    for (int y = 0; y < got.Height(); ++y) {
        const std::uint8_t* a = got.ScanLine(y);
        const std::uint8_t* b = expected.ScanLine(y);
        for (std::size_t n = 0; n < stride; ++n)
            if (a[n] != b[n])
                return "row " + std::to_string(y) + " byte " + std::to_string(n) + ": " + std::to_string(a[n]) +
                       " instead of " + std::to_string(b[n]);
    }
    return "";
}

// Both results start as copies, so the source stays untouched and a caller can reuse it for many
// tints.
void expectSameAsReference(SepiaLevel level, const TBitmap& source, std::uint8_t U, std::uint8_t V)
{
    TBitmap expected(source);
    ApplySepiaReference(expected, U, V);
    TBitmap got(source);
    applySepiaAt(level, got, U, V);
    EXPECT_EQ(firstDifference(got, expected), "")
        << sepiaLevelName(level) << ", " << source.Width() << " x " << source.Height() << ", U,V = " << int(U)
        << "," << int(V);
}

TEST_P(SepiaLevelTest, LumaOfEveryColour)
{
    // With (128, 128) blue is clamp(Y + 1) and green clamp(Y - 1), which together give Y back.
    ASSERT_EQ(sepiaOffsets(128, 128).B, 1);
    ASSERT_EQ(sepiaOffsets(128, 128).G, -1);
    TBitmap bitmap;
    // 4096 * 4096 is 2^24, one pixel for each 24-bit colour.
    bitmap.SetSize(4096, 4096);
    for (int y = 0; y < 4096; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < 4096; ++x) {
            // The row gives the high 12 bits and the column the low 12: y = 0x123 and x = 0x456
            // make 0x123456, stored as B = 0x56, G = 0x34, R = 0x12.
            const auto colour = static_cast<std::uint32_t>(y) << 12 | static_cast<std::uint32_t>(x);
            row[3 * x] = static_cast<std::uint8_t>(colour);
            row[3 * x + 1] = static_cast<std::uint8_t>(colour >> 8);
            row[3 * x + 2] = static_cast<std::uint8_t>(colour >> 16);
        }
    }
    applySepiaAt(GetParam(), bitmap, 128, 128);
    int wrong = 0;
    // The limit sits in both loop conditions, so a broken level reports ten colours at most
    // instead of millions.
    for (int y = 0; y < 4096 && wrong < 10; ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < 4096 && wrong < 10; ++x) {
            // The picture was toned in place, so the input colour is worked out again from the
            // position.
            const auto colour = static_cast<std::uint32_t>(y) << 12 | static_cast<std::uint32_t>(x);
            const TBGR in{static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
                          static_cast<std::uint8_t>(colour >> 16)};
            // Blue is Y + 1 until it saturates: lumas 254 and 255 both give 255. Green then tells
            // them apart, 253 and 254 giving back 254 and 255. Green alone would not do, since
            // lumas 0 and 1 both give 0.
            const int luma = row[3 * x] < 255 ? row[3 * x] - 1 : row[3 * x + 1] + 1;
            if (luma != RGBToY(in)) {
                ++wrong;
                ADD_FAILURE() << "B,G,R = " << int(in.B) << "," << int(in.G) << "," << int(in.R) << ": luma " << luma
                              << " instead of " << int(RGBToY(in));
            }
        }
    }
}

TEST_P(SepiaLevelTest, RandomPicturesOfAllNarrowWidths)
{
    // Widths 1 to 17 leave every possible remainder after 16-pixel blocks; the wider ones add the
    // 32-pixel blocks and their remainders.
    std::mt19937 random(20260417);
    std::vector<int> widths;
    for (int w = 1; w <= 17; ++w)
        widths.push_back(w);
    for (int w : {31, 32, 33, 47, 48, 49, 63, 64, 65, 95, 96, 97, 250, 6000})
        widths.push_back(w);
    // Widths from 1 to 700, added to the 31 fixed ones, make 51 in all.
    for (int n = 0; n < 20; ++n)
        widths.push_back(1 + static_cast<int>(random() % 700));
    for (const int width : widths) {
        const int height = 1 + static_cast<int>(random() % 6);
        // Both row orders are tried, each with its own pixels and tint, which makes 102 pictures.
        for (const bool bottomUp : {true, false}) {
            TBitmap source;
            source.ResetRaster(width, height, pf24bit, 24, bottomUp);
            fillRandom(source, random);
            markPadding(source);
            // U and V are drawn in separate statements, which fixes their order; as two arguments
            // of one call they could be drawn either way round.
            const auto U = static_cast<std::uint8_t>(random());
            const auto V = static_cast<std::uint8_t>(random());
            expectSameAsReference(GetParam(), source, U, V);
        }
    }
}

TEST_P(SepiaLevelTest, ChromaCorners)
{
    // Extremes saturate one channel at both ends; 127/128 sit either side of the neutral 127.5.
    constexpr std::uint8_t values[] = {0, 1, 117, 127, 128, 137, 254, 255};
    std::mt19937 random(7);
    TBitmap source;
    // 53 pixels are 32 + 16 + 5, enough for both block sizes and a tail.
    source.SetSize(53, 3);
    fillRandom(source, random);
    // Black and white pixels reach the clamps of every channel.
    std::memset(source.ScanLine(1), 0, 3 * 20);
    std::memset(source.ScanLine(1) + 3 * 20, 255, 3 * 20);
    markPadding(source);
    for (const std::uint8_t U : values)
        for (const std::uint8_t V : values)
            expectSameAsReference(GetParam(), source, U, V);
}

TEST_P(SepiaLevelTest, RowLoopStaysInsideTheRow)
{
    // A row in a buffer of exactly 3 * width bytes: the sanitizers catch any byte read or written past it.
    std::mt19937 random(99);
    const SepiaPattern pattern = sepiaPattern(sepiaOffsets(117, 137));
    // Width 0 is included: the loop must then do nothing, as the vector is empty and its data
    // pointer may be null.
    for (int width = 0; width <= 100; ++width) {
        TBitmap expected;
        expected.SetSize(width, 1);
        fillRandom(expected, random);
        // Taken before the reference tones the bitmap, since both must start from the same pixels.
        // The copy leaves out the row's padding, so the buffer ends at the last pixel.
        std::vector<std::uint8_t> row(expected.ScanLine(0), expected.ScanLine(0) + 3 * width);
        ApplySepiaReference(expected, 117, 137);
        // The row functions are called directly because a bitmap's padding could hide a step past
        // the last pixel. Reference is not among the instantiated levels; its case only completes
        // the switch.
        switch (GetParam()) {
        case SepiaLevel::Ssse3: toneRowSsse3(row.data(), width, pattern); break;
        case SepiaLevel::Sse41: toneRowSse41(row.data(), width, pattern); break;
        case SepiaLevel::Avx2: toneRowAvx2(row.data(), width, pattern); break;
        case SepiaLevel::Reference: break;
        }
        EXPECT_TRUE(std::equal(row.begin(), row.end(), expected.ScanLine(0))) << "width " << width;
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, SepiaLevelTest, testing::ValuesIn(vectorLevels),
                         [](const testing::TestParamInfo<SepiaLevel>& level) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // name suffixes, so dots are taken out. std::remove only moves the
                             // kept characters forward; erase then cuts off the rest.
                             std::string name = sepiaLevelName(level.param);
                             name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
                             return name;
                         });

TEST(ApplySepia, DispatchedLevelMatchesTheReference)
{
    // Checked before any toning, as running an unsupported level could end the whole test program.
    ASSERT_TRUE(sepiaLevelSupported(sepiaDispatchLevel()));
    std::mt19937 random(3);
    TBitmap source;
    // 301 is 9 * 32 + 13, so whichever block size is chosen, a tail of 13 pixels is left.
    source.SetSize(301, 7);
    fillRandom(source, random);
    markPadding(source);
    TBitmap expected(source);
    ApplySepiaReference(expected, 117, 137);
    TBitmap got(source);
    ApplySepia(got, 117, 137);
    EXPECT_EQ(firstDifference(got, expected), "") << sepiaLevelName(sepiaDispatchLevel());
}

} // namespace
