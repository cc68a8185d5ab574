#include "color.h"
#include "tone_dispatch.h"
#include "toning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// Test names and failures show a level by its name.
void PrintTo(KernelLevel level, std::ostream* os) { *os << kernelLevelName(level); }

namespace {

TEST(ToneOffsets, EveryTableOfOnePairHasThem)
{
    // The vector loops rest on this for all 65536 pairs: entry i = clamp(i + d) in each channel.
    for (int u = 0; u < 256; ++u)
        for (int v = 0; v < 256; ++v) {
            ToneOffsets d;
            ASSERT_TRUE(toneOffsets(toneTable(Tint{static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(v)}), d))
                << u << "," << v;
        }
}

TEST(ToneOffsets, FoundOnlyWhereEveryEntryFits)
{
    ToneTable table;
    for (int i = 0; i < 256; ++i) {
        const auto b = static_cast<std::uint8_t>(std::clamp(i - 226, 0, 255));
        const auto g = static_cast<std::uint8_t>(std::clamp(i + 3, 0, 255));
        table[static_cast<std::size_t>(i)] = TBGR{b, g, 255};
    }
    ToneOffsets d;
    ASSERT_TRUE(toneOffsets(table, d));
    EXPECT_EQ(d, (ToneOffsets{-226, 3, 255}));
    // One entry off by one anywhere, even where the clamp hides most of the line, and there are none.
    for (const int i : {0, 200, 255}) {
        ToneTable changed = table;
        changed[static_cast<std::size_t>(i)].B ^= 1;
        EXPECT_FALSE(toneOffsets(changed, d)) << i;
    }
}

TEST(TonePlan, ChannelsFollowTheByteOrderAcrossTheBlock)
{
    // 48 bytes hold 16 pixels, so the second and third 16-byte parts start on green and red.
    ToneTable table;
    for (int i = 0; i < 256; ++i)
        table[static_cast<std::size_t>(i)] = TBGR{static_cast<std::uint8_t>(std::max(i - 5, 0)),
                                                  static_cast<std::uint8_t>(std::min(i + 7, 255)),
                                                  static_cast<std::uint8_t>(i)};
    const TonePlan p = tonePlan(table);
    ASSERT_TRUE(p.hasOffsets);
    for (int j = 0; j < 48; ++j) {
        const int expectedAdd = j % 3 == 1 ? 7 : 0;
        const int expectedSub = j % 3 == 0 ? 5 : 0;
        EXPECT_EQ(p.add[j], expectedAdd) << j;
        EXPECT_EQ(p.sub[j], expectedSub) << j;
    }
}

TEST(ToneLevel, ABestLevelAtOrBelowTheOneAskedFor)
{
    // Neon included: a level this family has no loops for falls to one it has and this processor runs.
    for (const KernelLevel level : allKernelLevels) {
        SCOPED_TRACE(kernelLevelName(level));
        const KernelLevel runs = toneLevel(level);
        EXPECT_LE(static_cast<int>(runs), static_cast<int>(level));
        EXPECT_TRUE(kernelLevelSupported(runs));
        if (kernelLevelSupported(level) && level != KernelLevel::Neon) {
            EXPECT_EQ(runs, level);
        }
    }
}

const KernelLevel vectorLevels[] = {KernelLevel::Ssse3, KernelLevel::Sse41, KernelLevel::Avx2};

class ToneLevelTest : public testing::TestWithParam<KernelLevel> {
protected:
    void SetUp() override
    {
        if (!kernelLevelSupported(GetParam()))
            GTEST_SKIP() << kernelLevelName(GetParam()) << " is not available on this processor";
    }
};

int pixelBytes(const TBitmap& bitmap) { return bitmap.PixelFormat() == pf32bit ? 4 : 3; }

// Tones every row of a 24-bit or 32-bit bitmap with the loops of a level.
void toneAt(KernelLevel level, TBitmap& bitmap, const TonePlan& plan)
{
    const ToneRowLoops& loops = toneLoopsAt(level);
    for (int y = 0; y < bitmap.Height(); ++y)
        (pixelBytes(bitmap) == 4 ? loops.bgra : loops.bgr)(bitmap.ScanLine(y), bitmap.Width(), plan);
}

void fillRandom(TBitmap& bitmap, std::mt19937& random)
{
    for (int y = 0; y < bitmap.Height(); ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int n = 0; n < pixelBytes(bitmap) * bitmap.Width(); ++n)
            row[n] = static_cast<std::uint8_t>(random());
    }
}

// Row padding is filled with a marker that must survive toning.
constexpr std::uint8_t padMarker = 0xA5;

void markPadding(TBitmap& bitmap)
{
    const std::size_t used = static_cast<std::size_t>(pixelBytes(bitmap)) * static_cast<std::size_t>(bitmap.Width());
    for (int y = 0; y < bitmap.Height(); ++y)
        std::memset(bitmap.ScanLine(y) + used, padMarker, bitmap.StrideBytes() - used);
}

TBitmap randomPicture(int width, int height, int bytes, bool bottomUp, std::mt19937& random)
{
    TBitmap bitmap;
    bitmap.ResetRaster(width, height, bytes == 4 ? pf32bit : pf24bit, 8 * bytes, bottomUp);
    fillRandom(bitmap, random);
    markPadding(bitmap);
    return bitmap;
}

// The first differing byte of two bitmaps of equal size, padding included, or "" when equal.
std::string firstDifference(const TBitmap& got, const TBitmap& expected)
{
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

void expectSameAsReference(KernelLevel level, const TBitmap& source, const TonePlan& plan, const std::string& what)
{
    TBitmap expected(source);
    toneAt(KernelLevel::Reference, expected, plan);
    TBitmap got(source);
    toneAt(level, got, plan);
    EXPECT_EQ(firstDifference(got, expected), "")
        << kernelLevelName(level) << ", " << source.Width() << " x " << source.Height() << " x "
        << pixelBytes(source) << " bytes, " << what << ", weight " << plan.weight;
}

ToneTable randomTable(std::mt19937& random)
{
    ToneTable table;
    for (TBGR& entry : table)
        entry = TBGR{static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                     static_cast<std::uint8_t>(random())};
    return table;
}

Tint randomTint(std::mt19937& random)
{
    return Tint{static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random())};
}

// The four paths of every level: offsets or a full lookup, each with and without a blend.
struct PlanCase {
    std::string what;
    TonePlan plan;
};

std::vector<PlanCase> planCases(std::mt19937& random)
{
    const int weight = 1 + static_cast<int>(random() % 255);
    const Tint tint = randomTint(random);
    const ToneTable table = randomTable(random);
    const SplitTone split{randomTint(random), randomTint(random), static_cast<std::uint8_t>(random())};
    std::vector<PlanCase> cases = {
        {"tint", tonePlan(toneTable(tint))},
        {"tint blended", tonePlan(toneTable(tint), weight)},
        {"random table", tonePlan(table)},
        {"random table blended", tonePlan(table, weight)},
        {"split", PreparedToning(Toning{{}, split, 100}).plan()},
    };
    EXPECT_TRUE(cases[0].plan.hasOffsets);
    EXPECT_FALSE(cases[2].plan.hasOffsets);
    return cases;
}

TEST_P(ToneLevelTest, LumaOfEveryColour)
{
    // Every 24-bit colour once, in 3- and 4-byte pixels, through the offsets and the table lookups. With
    // (128, 128) blue is clamp(Y + 1) and green clamp(Y - 1), which together give Y back; the table gives
    // Y as blue, beside a green no offset makes.
    const TonePlan offsets = tonePlan(toneTable(Tint{128, 128}));
    ASSERT_EQ(offsets.offsets, (ToneOffsets{1, -1, 1}));
    ToneTable table;
    for (int i = 0; i < 256; ++i)
        table[static_cast<std::size_t>(i)] = TBGR{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                                  static_cast<std::uint8_t>(i ^ 0x5A)};
    const TonePlan lookups = tonePlan(table);
    ASSERT_FALSE(lookups.hasOffsets);
    // The colour 0xRRGGBB at x = its low 12 bits, y = its high ones, stored as B, G, R (and a zero fourth byte).
    static const std::vector<std::uint8_t> lumas = [] {
        std::vector<std::uint8_t> y(std::size_t{1} << 24);
        for (std::uint32_t c = 0; c < y.size(); ++c)
            y[c] = RGBToY(TBGR{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                               static_cast<std::uint8_t>(c >> 16)});
        return y;
    }();
    for (const int bytes : {3, 4})
        for (const TonePlan* plan : {&offsets, &lookups}) {
            TBitmap bitmap;
            bitmap.ResetRaster(4096, 4096, bytes == 4 ? pf32bit : pf24bit, 8 * bytes, true);
            for (int y = 0; y < 4096; ++y) {
                std::uint8_t* row = bitmap.ScanLine(y);
                for (int x = 0; x < 4096; ++x) {
                    const auto colour = static_cast<std::uint32_t>(y) << 12 | static_cast<std::uint32_t>(x);
                    std::memcpy(row + bytes * x, &colour, static_cast<std::size_t>(bytes));
                }
            }
            toneAt(GetParam(), bitmap, *plan);
            int wrong = 0;
            for (int y = 0; y < 4096 && wrong < 10; ++y) {
                const std::uint8_t* row = bitmap.ScanLine(y);
                for (int x = 0; x < 4096 && wrong < 10; ++x) {
                    const std::uint8_t* out = row + bytes * x;
                    const int luma = plan == &lookups ? out[0] : out[0] < 255 ? out[0] - 1 : out[1] + 1;
                    const std::uint8_t expected =
                        lumas[static_cast<std::size_t>(y) << 12 | static_cast<std::size_t>(x)];
                    if (luma != expected) {
                        ++wrong;
                        ADD_FAILURE() << bytes << "-byte pixels, " << (plan == &lookups ? "lookups" : "offsets")
                                      << ", colour 0x" << std::hex << (y << 12 | x) << std::dec << ": luma " << luma
                                      << " instead of " << int(expected);
                    }
                }
            }
        }
}

TEST_P(ToneLevelTest, RandomPicturesOfAllNarrowWidths)
{
    // Widths 1 to 17 leave every possible remainder after 16-pixel blocks; the wider ones add the
    // 32-pixel blocks and their remainders.
    std::mt19937 random(20260417);
    std::vector<int> widths;
    for (int w = 1; w <= 17; ++w)
        widths.push_back(w);
    for (int w : {31, 32, 33, 47, 48, 49, 63, 64, 65, 95, 96, 97, 250, 6000})
        widths.push_back(w);
    for (int n = 0; n < 20; ++n)
        widths.push_back(1 + static_cast<int>(random() % 700));
    for (const int width : widths) {
        const int height = 1 + static_cast<int>(random() % 4);
        for (const int bytes : {3, 4})
            for (const bool bottomUp : {true, false}) {
                const TBitmap source = randomPicture(width, height, bytes, bottomUp, random);
                for (const PlanCase& c : planCases(random))
                    expectSameAsReference(GetParam(), source, c.plan, c.what);
            }
    }
}

TEST_P(ToneLevelTest, ChromaCorners)
{
    // Extremes saturate one channel at both ends; 127/128 sit either side of the neutral 127.5.
    constexpr std::uint8_t values[] = {0, 1, 117, 127, 128, 137, 254, 255};
    std::mt19937 random(7);
    for (const int bytes : {3, 4}) {
        TBitmap source = randomPicture(53, 3, bytes, true, random);
        // Black and white pixels reach the clamps of every channel.
        std::memset(source.ScanLine(1), 0, static_cast<std::size_t>(bytes) * 20);
        std::memset(source.ScanLine(1) + bytes * 20, 255, static_cast<std::size_t>(bytes) * 20);
        for (const std::uint8_t U : values)
            for (const std::uint8_t V : values)
                expectSameAsReference(GetParam(), source, tonePlan(toneTable(Tint{U, V})),
                                      "U,V = " + std::to_string(U) + "," + std::to_string(V));
    }
}

TEST_P(ToneLevelTest, EveryWeight)
{
    // The blend at every weight the plan allows, on both paths, with black and white in the picture.
    std::mt19937 random(256);
    TBitmap source = randomPicture(40, 2, 3, true, random);
    std::memset(source.ScanLine(1), 0, 30);
    std::memset(source.ScanLine(1) + 30, 255, 30);
    const ToneTable table = randomTable(random);
    const ToneTable tint = toneTable(Tint{117, 137});
    for (int weight = 0; weight <= 256; ++weight) {
        expectSameAsReference(GetParam(), source, tonePlan(tint, weight), "117,137");
        expectSameAsReference(GetParam(), source, tonePlan(table, weight), "random table");
    }
}

TEST_P(ToneLevelTest, SplitsAtTheEdgeBalancesAndStrengthsOfBothParities)
{
    // Balances 0 and 255 hold half the lumas at the highlight or the shadow tint and ramp the others; the
    // strengths give weights 0, 3, 64, 128, 253 and 256. Widths 93 and 61 run 32- and 16-pixel blocks
    // and a tail of 13.
    std::mt19937 random(1255);
    const SplitTone fixed{{140, 116}, {108, 142}, 128};
    for (const int bytes : {3, 4}) {
        const TBitmap source = randomPicture(bytes == 3 ? 93 : 61, 3, bytes, true, random);
        for (const int balance : {0, 1, 127, 128, 129, 254, 255})
            for (const SplitTone& tones : {fixed, SplitTone{randomTint(random), randomTint(random), 0}}) {
                SplitTone split = tones;
                split.balance = static_cast<std::uint8_t>(balance);
                for (const int strength : {0, 1, 25, 50, 99, 100})
                    expectSameAsReference(GetParam(), source, PreparedToning(Toning{{}, split, strength}).plan(),
                                          "split at balance " + std::to_string(balance));
            }
    }
}

TEST_P(ToneLevelTest, RowLoopsStayInsideTheRow)
{
    // A row in a buffer of exactly its pixels' bytes: the sanitizers catch any byte read or written past it.
    std::mt19937 random(99);
    const std::vector<PlanCase> cases = planCases(random);
    for (const int bytes : {3, 4})
        for (int width = 0; width <= 100; ++width) {
            const TBitmap source = randomPicture(width, 1, bytes, true, random);
            for (const PlanCase& c : cases) {
                TBitmap expected(source);
                toneAt(KernelLevel::Reference, expected, c.plan);
                const std::uint8_t* in = source.ScanLine(0);
                std::vector<std::uint8_t> row(in, in + bytes * width);
                const ToneRowLoops& loops = toneLoopsAt(GetParam());
                (bytes == 4 ? loops.bgra : loops.bgr)(row.data(), width, c.plan);
                EXPECT_TRUE(std::equal(row.begin(), row.end(), expected.ScanLine(0)))
                    << "width " << width << " x " << bytes << " bytes, " << c.what;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Levels, ToneLevelTest, testing::ValuesIn(vectorLevels),
                         [](const testing::TestParamInfo<KernelLevel>& level) {
                             return std::string(kernelLevelName(level.param));
                         });

TEST(ActiveLevel, ApplySepiaAndApplyToningMatchTheReference)
{
    std::mt19937 random(3);
    const TBitmap source = randomPicture(301, 7, 3, true, random);
    TBitmap expected(source);
    toneAt(KernelLevel::Reference, expected, tonePlan(toneTable(Tint{117, 137})));
    TBitmap got(source);
    ApplySepia(got, 117, 137);
    EXPECT_EQ(firstDifference(got, expected), "") << kernelLevelName(activeToneLevel());

    const Toning split{{}, SplitTone{{140, 110}, {100, 150}, 100}, 60};
    for (const int bytes : {3, 4}) {
        const TBitmap picture = randomPicture(301, 7, bytes, false, random);
        TBitmap reference(picture);
        toneAt(KernelLevel::Reference, reference, PreparedToning(split).plan());
        TBitmap toned(picture);
        ApplyToning(toned, split);
        EXPECT_EQ(firstDifference(toned, reference), "") << kernelLevelName(activeToneLevel()) << ", " << bytes;
    }
}

} // namespace
