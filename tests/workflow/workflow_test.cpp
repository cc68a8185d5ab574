// The workflow: output names, the window's extension filter, one run end to end, batches.
#include "batch.h"
#include "color.h"
#include "errors.h"
#include "imageio.h"
#include "naming.h"
#include "workflow.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace workflow;

TEST(Naming, ResultGoesBesideTheInputWithThePrefix)
{
    struct Case {
        std::string input;
        Output output;
        std::string expected;
    };
    const Case cases[] = {
        {"/pics/photo.bmp", {}, "/pics/$photo.bmp"},
        {"photo.BMP", {}, "$photo.BMP"},
        {"./a/b/c.bmp", {}, "./a/b/$c.bmp"},
        {"/pics/photo.bmp", {std::nullopt, "toned-"}, "/pics/toned-photo.bmp"},
        {"/pics/photo.bmp", {std::string("/out/x.bmp"), "$"}, "/out/x.bmp"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outputPath(c.input, c.output), c.expected) << c.input;
}

TEST(Naming, TheWindowOpensBmpNamesInAnyCase)
{
    EXPECT_TRUE(hasPictureExtension("/pics/photo.bmp"));
    EXPECT_TRUE(hasPictureExtension("/pics/photo.BmP"));
    EXPECT_FALSE(hasPictureExtension("/pics/photo.png"));
    EXPECT_FALSE(hasPictureExtension("/pics.bmp/photo"));
    EXPECT_FALSE(hasPictureExtension("bmp"));
}

// A small picture with every luma somewhere, bottom-up as a BMP file has it.
TBitmap ramp(int width, int height)
{
    TBitmap bitmap;
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = bitmap.ScanLine(y) + 3 * x;
            p[0] = static_cast<std::uint8_t>(x * 37 + y);
            p[1] = static_cast<std::uint8_t>(x * 11 + y * 5);
            p[2] = static_cast<std::uint8_t>(255 - x * 3);
        }
    return bitmap;
}

using WorkflowTest = TempFolderTest;

TEST_F(WorkflowTest, RunTonesAndSavesUnderTheDollarName)
{
    const TBitmap source = ramp(7, 5);
    SaveToFile(source, (dir / "a.bmp").string());
    Job job;
    job.input = (dir / "a.bmp").string();
    job.toning.tint = {90, 160};
    EXPECT_EQ(run(job), (dir / "$a.bmp").string());

    TBitmap expected(source);
    ApplySepia(expected, 90, 160);
    std::ifstream in(dir / "$a.bmp", std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(bytes, SaveToMemory(expected));
}

TEST_F(WorkflowTest, AnEmptyPictureIsAnErrorAndWritesNothing)
{
    std::ofstream(dir / "empty.bmp").close();
    Job job;
    job.input = (dir / "empty.bmp").string();
    EXPECT_THROW(run(job), EmptyPicture);
    EXPECT_FALSE(fs::exists(dir / "$empty.bmp"));
    EXPECT_TRUE(loadPicture(job.input).bitmap.Empty());
}

TEST_F(WorkflowTest, ACancelledResizeWritesNothing)
{
    SaveToFile(ramp(40, 30), (dir / "a.bmp").string());
    Job job;
    job.input = (dir / "a.bmp").string();
    job.resize = Size{80, 60};
    int reports = 0;
    Observer observer;
    observer.progress = [&](std::int32_t) { ++reports; };
    observer.cancelled = [&] { return reports >= 3; };
    EXPECT_THROW(run(job, observer), Cancelled);
    EXPECT_EQ(reports, 3);
    EXPECT_FALSE(fs::exists(dir / "$a.bmp"));
}

TEST_F(WorkflowTest, ABatchReportsInInputOrderAndGoesOnAfterAFailure)
{
    std::vector<Job> jobs;
    for (const char* name : {"a.bmp", "missing.bmp", "c.bmp", "d.bmp"}) {
        if (std::string(name) != "missing.bmp")
            SaveToFile(ramp(9, 4), (dir / name).string());
        Job job;
        job.input = (dir / name).string();
        jobs.push_back(job);
    }
    for (unsigned workers : {1u, 3u}) {
        std::vector<std::size_t> order;
        std::vector<Outcome> outcomes;
        runBatch(jobs, workers, [&](std::size_t index, const Outcome& outcome) {
            order.push_back(index);
            outcomes.push_back(outcome);
        });
        EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3}));
        EXPECT_FALSE(outcomes[0].failed);
        EXPECT_EQ(outcomes[0].output, (dir / "$a.bmp").string());
        EXPECT_TRUE(outcomes[1].failed);
        EXPECT_NE(outcomes[1].message.find("missing.bmp"), std::string::npos);
        EXPECT_FALSE(outcomes[3].failed);
        EXPECT_TRUE(fs::exists(dir / "$d.bmp"));
    }
}

} // namespace
