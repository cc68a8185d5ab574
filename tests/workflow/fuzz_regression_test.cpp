// Inputs the fuzzers once stumbled on, each taken down the window's whole path again.
#include "errors.h"
#include "workflow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytesOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(FuzzRegressions, EachFileIsReadOrRefusedAndPreviewed)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(fs::path(TOMAREL_TEST_DATA) / "fuzz"))
        files.push_back(entry.path());
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        Picture picture;
        try {
            picture = workflow::loadPicture(bytesOf(file));
        } catch (const InvalidBitmap&) {
            continue;
        }
        workflow::tone(picture.bitmap, workflow::Toning{});
        if (picture.bitmap.Empty())
            continue;
        const TBitmap preview = workflow::preview(picture.bitmap);
        EXPECT_EQ(preview.Width(), 256);
        EXPECT_EQ(preview.Height(), 256);
        // Whatever was read can be written in every format, its metadata too.
        for (const Codec& codec : codecs()) {
            workflow::Encoding encoding;
            encoding.format = codec.format;
            try {
                (void)workflow::encode(picture, encoding);
            } catch (const InvalidSize& failure) {
                // Sizes a format cannot hold (JPEG 65500, WebP 16383 pixels a side) are refused.
                EXPECT_TRUE(codec.format == ImageFormat::Jpeg || codec.format == ImageFormat::Webp) << codec.name;
            } catch (const std::exception& failure) {
                ADD_FAILURE() << codec.name << ": " << failure.what();
            }
        }
    }
}

// Zero columns but 755 million rows: accepted as an empty picture, read and toned at once.
TEST(FuzzRegressions, ZeroWidthWithMillionsOfRowsIsEmpty)
{
    Picture picture = workflow::loadPicture(bytesOf(fs::path(TOMAREL_TEST_DATA) / "fuzz" / "zero-width-755m-rows.bmp"));
    EXPECT_TRUE(picture.bitmap.Empty());
    EXPECT_EQ(picture.bitmap.Width(), 0);
    EXPECT_EQ(picture.bitmap.Height(), 754974720);
    workflow::tone(picture.bitmap, workflow::Toning{}); // would walk every row without its early return
    EXPECT_THROW(workflow::requirePixels(picture.bitmap), EmptyPicture);
}

} // namespace
