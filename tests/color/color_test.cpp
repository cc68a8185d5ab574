/*
 * Pins the colour conversion, the sepia toning and the bitmap class to exact bytes. The toning
 * tests build small pictures, write pixels straight into scan lines, tone them in place and read
 * them back. Some take their expected tones from YUVToRGB, so the worked table has to hold before
 * those results mean anything. The remaining tests fix value copying, row range checks, resizing
 * and the error texts.
 */
#include "color.h"
#include "errors.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Brace order matters in the rows below: Y, U, V going in, but B, G, R coming out.
struct YuvCase {
    TYUV in;
    TBGR out;
};

// The three sepia rows show one offset per channel, -19, -3 and +13 in B, G, R order: luma 127
// gives 108, 124, 140, while luma 255 gives 236, 252 and 268, which clamps to 255.
constexpr YuvCase yuvCases[] = {
    {{0, 0, 0}, {0, 135, 0}},
    {{255, 255, 255}, {255, 120, 255}},
    {{127, 128, 128}, {128, 126, 128}},   // (128, 128) is not quite neutral: the centre is 127.5
    {{128, 128, 128}, {129, 127, 129}},
    {{0, 128, 128}, {1, 0, 1}},
    {{127, 117, 137}, {108, 124, 140}},   // the factory sepia at mid grey
    {{0, 117, 137}, {0, 0, 13}},          // negative sums truncate toward zero, then clamp
    {{255, 117, 137}, {236, 252, 255}},
    {{127, 0, 255}, {0, 80, 255}},
    {{127, 255, 0}, {255, 174, 0}},
};

TEST(YUVToRGB, MatchesTheWorkedTable)
{
    for (const auto& c : yuvCases) {
        const TBGR got = YUVToRGB(c.in);
        // The int casts make the channels print as numbers; a std::uint8_t would be streamed as a
        // character.
        EXPECT_EQ(got, c.out) << "Y,U,V = " << int(c.in.Y) << "," << int(c.in.U) << "," << int(c.in.V)
                              << " gave " << int(got.B) << "," << int(got.G) << "," << int(got.R);
    }
}

TEST(RGBToY, PrimariesAndEveryGrey)
{
    // Green tells rounding from truncation: with the usual 0.587 weight it comes to 149.685,
    // expected as 150. The three results add up to 255, in keeping with white staying 255.
    EXPECT_EQ(RGBToY(TBGR{0, 0, 255}), 76);
    EXPECT_EQ(RGBToY(TBGR{0, 255, 0}), 150);
    EXPECT_EQ(RGBToY(TBGR{255, 0, 0}), 29);
    // The counter is an int because a std::uint8_t could never reach 256 and the loop would not
    // end.
    for (int v = 0; v < 256; ++v) {
        const auto b = static_cast<std::uint8_t>(v);
        EXPECT_EQ(RGBToY(TBGR{b, b, b}), v);
    }
}

TBitmap makeBitmap(int width, int height)
{
    TBitmap bitmap;
    bitmap.SetSize(width, height);
    return bitmap;
}

// Copies three bytes in B, G, R order. Only the row goes through ScanLine's range check, so x must
// be below the width.
void setPixel(TBitmap& bitmap, int x, int y, TBGR bgr) { std::memcpy(bitmap.ScanLine(y) + 3 * x, &bgr, 3); }

TBGR pixelAt(const TBitmap& bitmap, int x, int y)
{
    TBGR bgr;
    std::memcpy(&bgr, bitmap.ScanLine(y) + 3 * x, 3);
    return bgr;
}

TEST(ApplySepia, DefaultTintOnBlackGreyWhite)
{
    TBitmap bitmap = makeBitmap(3, 1);
    setPixel(bitmap, 0, 0, {0, 0, 0});
    setPixel(bitmap, 1, 0, {127, 127, 127});
    setPixel(bitmap, 2, 0, {255, 255, 255});
    ApplySepia(bitmap, 117, 137);
    EXPECT_EQ(pixelAt(bitmap, 0, 0), (TBGR{0, 0, 13}));
    EXPECT_EQ(pixelAt(bitmap, 1, 0), (TBGR{108, 124, 140}));
    EXPECT_EQ(pixelAt(bitmap, 2, 0), (TBGR{236, 252, 255}));

    // Toning overwrote the picture, so black and white are set again before the second tint. The
    // middle pixel keeps its old tone and is not checked.
    setPixel(bitmap, 0, 0, {0, 0, 0});
    setPixel(bitmap, 2, 0, {255, 255, 255});
    ApplySepia(bitmap, 128, 128);
    EXPECT_EQ(pixelAt(bitmap, 0, 0), (TBGR{1, 0, 1}));
    EXPECT_EQ(pixelAt(bitmap, 2, 0), (TBGR{255, 254, 255}));
}

TEST(ApplySepia, DependsOnlyOnLumaAndTouchesEveryRow)
{
    // Pure red (luma 76) and grey 76 must come out identical, on the top and on the bottom row.
    TBitmap bitmap = makeBitmap(2, 2);
    setPixel(bitmap, 0, 0, {0, 0, 255});
    setPixel(bitmap, 1, 0, {76, 76, 76});
    setPixel(bitmap, 0, 1, {76, 76, 76});
    setPixel(bitmap, 1, 1, {0, 0, 255});
    ApplySepia(bitmap, 117, 137);
    // Luma 76 with the default tint gives B, G, R = 57, 73, 89.
    const TBGR expected = YUVToRGB(TYUV{76, 117, 137});
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(pixelAt(bitmap, x, y), expected) << x << "," << y;
}

TEST(ApplySepia, SecondPassShiftsOnlyTheExtremeLevels)
{
    // Away from the ends the three offsets nearly cancel in the luma sum. Near them a clamped
    // channel breaks the balance: level 0 becomes 0, 0, 13 with luma 4, and level 255 becomes 236,
    // 252, 255 with luma 251.
    int moved = 0;
    for (int i = 0; i < 256; ++i) {
        const TBGR tone = YUVToRGB(TYUV{static_cast<std::uint8_t>(i), 117, 137});
        const int luma = RGBToY(tone);
        if (luma != i) {
            ++moved;
            EXPECT_TRUE(i <= 14 || i >= 244) << i;
            EXPECT_LE(std::abs(luma - i), 4) << i;
        }
    }
    // Levels 0 to 14 and 244 to 255 are 15 + 12 = 27, so this count means that every level in both
    // ranges moves.
    EXPECT_EQ(moved, 27);
}

TEST(ApplySepia, EmptyBitmapsAreLeftAlone)
{
    TBitmap noRows = makeBitmap(5, 0);
    TBitmap noColumns = makeBitmap(0, 5);
    ApplySepia(noRows, 117, 137);
    ApplySepia(noColumns, 117, 137);
    EXPECT_TRUE(noRows.Empty());
    EXPECT_TRUE(noColumns.Empty());
}

TEST(TBitmap, AssignIsAValueCopy)
{
    TBitmap source = makeBitmap(2, 2);
    setPixel(source, 1, 1, {10, 20, 30});
    TBitmap copy;
    copy.Assign(source);
    ApplySepia(copy, 117, 137);
    EXPECT_EQ(pixelAt(source, 1, 1), (TBGR{10, 20, 30}));
    // The copy's pixel has luma 22 and is toned to 3, 19, 35, so this would fail if toning had
    // done nothing.
    EXPECT_NE(pixelAt(copy, 1, 1), (TBGR{10, 20, 30}));

    // And the other way round: writing the source afterwards leaves the copy alone.
    TBitmap second(source);
    setPixel(source, 0, 0, {1, 2, 3});
    EXPECT_EQ(pixelAt(second, 0, 0), (TBGR{0, 0, 0}));
}

TEST(TBitmap, ScanLineRangeError)
{
    TBitmap bitmap = makeBitmap(4, 3);
    EXPECT_NO_THROW(bitmap.ScanLine(0));
    EXPECT_NO_THROW(bitmap.ScanLine(2));
    for (int row : {-1, 3, INT32_MIN, INT32_MAX}) {
        // Caught by hand instead of with EXPECT_THROW, so that the message can be compared too.
        try {
            bitmap.ScanLine(row);
            ADD_FAILURE() << "row " << row << " was accepted";
        } catch (const ScanLineRangeError& error) {
            EXPECT_STREQ(error.what(), "スキャンライン のインデックスが範囲を越えました");
        }
    }
    // A default-constructed bitmap has no rows, so even row 0 is out of range.
    EXPECT_THROW(TBitmap().ScanLine(0), ScanLineRangeError);
}

TEST(TBitmap, ResizeKeepsFormatAndZeroesPixels)
{
    TBitmap bitmap = makeBitmap(2, 2);
    setPixel(bitmap, 0, 0, {9, 9, 9});
    bitmap.SetWidth(3);
    EXPECT_EQ(bitmap.Width(), 3);
    EXPECT_EQ(bitmap.Height(), 2);
    EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
    // Column 0 still exists at the new width, yet its pixel is cleared: a resize does not carry
    // the picture over.
    EXPECT_EQ(pixelAt(bitmap, 0, 0), (TBGR{0, 0, 0}));
    EXPECT_THROW(bitmap.SetWidth(-1), InvalidSize);
}

TEST(Errors, TextsCarryThePath)
{
    EXPECT_STREQ(FileOpenError("/tmp/a.bmp").what(), "ファイル /tmp/a.bmp は開けません");
    EXPECT_STREQ(FileCreateError("/tmp/$a.bmp").what(), "ファイル /tmp/$a.bmp を作成できません");
    EXPECT_STREQ(InvalidBitmap().what(), "ビットマップイメージが不正です");
    EXPECT_STREQ(IniWriteError("/opt/t/tomarel.ini").what(), "/opt/t/tomarel.ini に書き込めません");
}

} // namespace
