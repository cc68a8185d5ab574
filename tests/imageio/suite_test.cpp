// The reader against the public BMP suite: every file's verdict and, where fixed, its decoded picture.
#include "bitmap.h"
#include "imageio.h"
#include "errors.h"
#include "md5.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::filesystem::path suiteDir{TOMAREL_SUITE_DIR};

// One line of the table. The verdict is accept, reject or either; rgbMd5 is empty where the
// decoded picture is not fixed.
struct SuiteRow {
    std::string file;
    std::string verdict;
    std::string rgbMd5;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const SuiteRow& row, std::ostream* out) { *out << row.file << " (" << row.verdict << ")"; }

std::vector<SuiteRow> suiteRows()
{
    std::vector<SuiteRow> rows;
    // If the table is missing, the first getline fails and the list is empty, without an
    // exception. This matters because the function also runs while tests are registered.
    std::ifstream table(suiteDir / "EXPECTED.tsv");
    std::string line;
    while (std::getline(table, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        SuiteRow row;
        // Fields are separated by tabs; a line that ends early leaves the remaining members empty.
        std::getline(fields, row.file, '\t');
        std::getline(fields, row.verdict, '\t');
        std::getline(fields, row.rgbMd5, '\t');
        rows.push_back(row);
    }
    return rows;
}

// The picture as R, G, B bytes, top row first, without padding.
std::string rgbMd5(const TBitmap& bitmap)
{
    Md5 digest;
    std::vector<std::uint8_t> row(3 * static_cast<std::size_t>(bitmap.Width()));
    for (int y = 0; y < bitmap.Height(); ++y) {
        // The bitmap must be 24-bit already, as three bytes are read for each pixel. ScanLine
        // takes picture rows, so the digest does not depend on how they are stored.
        const std::uint8_t* bgr = bitmap.ScanLine(y);
        for (std::size_t x = 0; x < row.size(); x += 3) {
            row[x] = bgr[x + 2];
            row[x + 1] = bgr[x + 1];
            row[x + 2] = bgr[x];
        }
        digest.update(row);
    }
    return digest.hex();
}

TEST(BmpSuite, FolderIsPresent)
{
    if (!std::filesystem::exists(suiteDir / "EXPECTED.tsv"))
        GTEST_SKIP() << "BMP suite not found at " << suiteDir << " (set TOMAREL_SUITE_DIR)";
    // A table without rows would create no file tests at all, so it is made to fail here.
    EXPECT_FALSE(suiteRows().empty());
}

class BmpSuiteFile : public testing::TestWithParam<SuiteRow> {};

TEST_P(BmpSuiteFile, MatchesItsVerdict)
{
    const SuiteRow& row = GetParam();
    const auto path = suiteDir / row.file;
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << row.file << " is listed but not in the suite folder";
    TBitmap bitmap;
    if (row.verdict == "accept") {
        ASSERT_NO_THROW(LoadFromFile(bitmap, path.string()));
        // Brings each bit depth to the B, G, R layout that rgbMd5 reads.
        bitmap.SetPixelFormat(pf24bit);
        ASSERT_EQ(bitmap.PixelFormat(), pf24bit);
        if (!row.rgbMd5.empty()) {
            EXPECT_EQ(rgbMd5(bitmap), row.rgbMd5);
        }
    } else if (row.verdict == "reject") {
        // Only InvalidBitmap counts as a rejection; another exception type fails the test.
        EXPECT_THROW(LoadFromFile(bitmap, path.string()), InvalidBitmap);
    } else {
        // A verdict that is none of the three words fails instead of being skipped.
        ASSERT_EQ(row.verdict, "either");
        // Loading and InvalidBitmap are both fine; any other exception leaves the test body and
        // fails it.
        try {
            LoadFromFile(bitmap, path.string());
            bitmap.SetPixelFormat(pf24bit);
        } catch (const InvalidBitmap&) {
        }
    }
}

std::string rowName(const testing::TestParamInfo<SuiteRow>& info)
{
    std::string name;
    // GoogleTest takes only letters, digits and underscores in these names, so "a/b-1.bmp" becomes
    // "a_b_1_bmp". Names must also be unique, so no two files may differ only in the replaced
    // characters.
    for (const char c : info.param.file)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Expected, BmpSuiteFile, testing::ValuesIn(suiteRows()), rowName);
// Without the suite the list is empty, which GoogleTest would otherwise report as a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(BmpSuiteFile);

} // namespace
