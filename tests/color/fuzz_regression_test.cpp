// Inputs the fuzzers once stumbled on, each taken down the window's whole path again.
#include "bitmap.h"
#include "color.h"
#include "errors.h"
#include "stretchf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> regressionFiles()
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(fs::path(TOMAREL_TEST_DATA) / "fuzz"))
        files.push_back(entry.path());
    return files;
}

TEST(FuzzRegressions, EachFileIsReadOrRefusedAndPreviewed)
{
    const auto files = regressionFiles();
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        TBitmap bitmap;
        try {
            bitmap.LoadFromMemory(bytes);
        } catch (const InvalidBitmap&) {
            continue;
        }
        if (bitmap.PixelFormat() != pf24bit) {
            bitmap.SetPixelFormat(pf24bit);
            bitmap.ReleasePalette();
        }
        ApplySepia(bitmap, 117, 137);
        StretchBitmap(&bitmap, 256, 256, nullptr);
        if (!bitmap.Empty()) {
            EXPECT_EQ(bitmap.Width(), 256);
            EXPECT_EQ(bitmap.Height(), 256);
        }
    }
}

// Zero columns but 755 million rows: accepted as an empty picture, read and toned at once.
TEST(FuzzRegressions, ZeroWidthWithMillionsOfRowsIsEmpty)
{
    std::ifstream in(fs::path(TOMAREL_TEST_DATA) / "fuzz" / "zero-width-755m-rows.bmp", std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    TBitmap bitmap;
    bitmap.LoadFromMemory(bytes);
    EXPECT_TRUE(bitmap.Empty());
    EXPECT_EQ(bitmap.Width(), 0);
    EXPECT_EQ(bitmap.Height(), 754974720);
    ApplySepia(bitmap, 117, 137); // would walk every row without its early return
}

} // namespace
