// The workflow: output names, the window's extension filter, one run end to end, batches.
#include "batch.h"
#include "color.h"
#include "errors.h"
#include "imageio.h"
#include "naming.h"
#include "parallel.h"
#include "stretchf_testing.h"
#include "workflow.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace workflow;

// Each case fills Output by position: an explicit path first, then the prefix, then a folder.
// Together they pin the precedence: a given path is returned whole with no prefix added, a folder
// replaces the input's own, and an empty Output means the prefix "$". The input's extension keeps
// its case.
TEST(Naming, ResultGoesBesideTheInputWithThePrefix)
{
    struct Case {
        std::string input;
        Output output;
        std::string expected;
    };
    // The folder cases cover the separator: "toned" gains a slash before the name, while "/out/"
    // and "/" must not gain a second one. An input of "-" comes back as "-", without the prefix.
    const Case cases[] = {
        {"/pics/photo.bmp", {}, "/pics/$photo.bmp"},
        {"photo.BMP", {}, "$photo.BMP"},
        {"./a/b/c.bmp", {}, "./a/b/$c.bmp"},
        {"/pics/photo.bmp", {std::nullopt, "toned-", std::nullopt, false, false}, "/pics/toned-photo.bmp"},
        {"/pics/photo.bmp", {std::string("/out/x.bmp"), "$", std::nullopt, false, false}, "/out/x.bmp"},
        {"/pics/photo.bmp", {std::nullopt, "$", std::string("toned"), false, false}, "toned/$photo.bmp"},
        {"a/photo.bmp", {std::nullopt, "", std::string("/out/"), false, false}, "/out/photo.bmp"},
        {"photo.bmp", {std::nullopt, "t-", std::string("/"), false, false}, "/t-photo.bmp"},
        {"-", {std::nullopt, "$", std::nullopt, true, false}, "-"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outputPath(c.input, c.output), c.expected) << c.input;
}

TEST(Naming, TheWindowOpensPictureNamesInAnyCase)
{
    for (const char* name : {"/pics/photo.bmp", "/pics/photo.BmP", "a.png", "a.JPG", "a.jpeg", "a.WebP", "a.tif", "a.TIFF"})
        EXPECT_TRUE(hasPictureExtension(name)) << name;
    // Near misses: the dot belongs to a folder, there is no dot at all, the extension is one
    // letter short, a known extension is not the last one, or a trailing space is part of the
    // extension.
    for (const char* name : {"/pics/photo.gif", "/pics.bmp/photo", "bmp", "a.jpe", "a.tiff.txt", "a.png "})
        EXPECT_FALSE(hasPictureExtension(name)) << name;
}

// A small picture with every luma somewhere, bottom-up as a BMP file has it.
TBitmap ramp(int width, int height)
{
    TBitmap bitmap;
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Steps three bytes per pixel, so the bitmap has to be in a 24-bit format after
            // SetSize. The casts wrap modulo 256: at x = 7, y = 0 the first byte is 259 - 256 = 3.
            // The first two bytes depend on both x and y, so exchanged rows or columns change the
            // picture.
            std::uint8_t* p = bitmap.ScanLine(y) + 3 * x;
            p[0] = static_cast<std::uint8_t>(x * 37 + y);
            p[1] = static_cast<std::uint8_t>(x * 11 + y * 5);
            p[2] = static_cast<std::uint8_t>(255 - x * 3);
        }
    return bitmap;
}

// Reads in binary so that results can be compared byte for byte. A file that cannot be opened
// gives an empty string, not an error.
std::string contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Sets an environment variable for one test and puts it back after.
class EnvironmentScope {
public:
    // Keeps only the pointer to the name, which must therefore outlive the scope; the callers pass
    // literals. The old value is copied, because setenv may invalidate what getenv returned. A
    // null value removes the variable for the duration of the scope.
    EnvironmentScope(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // An empty m_old means that the variable was not set before, which differs from one set to an
    // empty string: the first is unset again, the second is restored as empty.
    ~EnvironmentScope() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }
    // A copy would restore the variable a second time, possibly in the middle of another scope.
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

class WorkflowTest : public TempFolderTest {
protected:
    void TearDown() override
    {
        // The allocation setting lives outside the fixture and would carry over into the next
        // test. It is reset before the base class cleans up, so that the cleanup does not meet a
        // forced failure.
        stretchf::testing::FailAllocations(-1);
        TempFolderTest::TearDown();
    }
    Job jobFor(const std::string& name) const
    {
        Job job;
        job.input = (dir / name).string();
        return job;
    }
    // The names directly inside the folder, without descending. They are sorted because directory
    // iteration has no defined order; "$" sorts before letters, so results come ahead of their
    // inputs in the expected lists.
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
};

TEST_F(WorkflowTest, RunTonesAndSavesUnderTheDollarName)
{
    const TBitmap source = ramp(7, 5);
    SaveToFile(source, (dir / "a.bmp").string());
    Job job;
    job.input = (dir / "a.bmp").string();
    job.toning.tint = {90, 160};
    EXPECT_EQ(run(job), (dir / "$a.bmp").string());

    // The expected file is built from the same source by calling the toning and the encoder
    // directly, with the tint given to the job. Comparing whole files covers the headers and row
    // order as well as the pixels.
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
    // Loading a file of zero bytes succeeds with an empty bitmap; it is run that turns this into
    // EmptyPicture. Both halves are checked, so moving the error into loadPicture would fail here.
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
    // Cancellation depends on the number of progress reports, not on time, so the stop is
    // repeatable. Exactly three reports are expected: the resize has to ask again after the third
    // and before making a fourth.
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
    // With one worker the order comes naturally. With three, a later job can finish before an
    // earlier one, and its outcome must be held back until its turn. The callback appends to plain
    // vectors without a lock, so it also relies on calls that do not overlap.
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
        // The failed job's message has to name its file, since one batch covers many inputs.
        EXPECT_NE(outcomes[1].message.find("missing.bmp"), std::string::npos);
        EXPECT_FALSE(outcomes[3].failed);
        EXPECT_TRUE(fs::exists(dir / "$d.bmp"));
    }
}

TEST_F(WorkflowTest, TheInputIsNeverItsOwnResult)
{
    SaveToFile(ramp(5, 4), (dir / "a.bmp").string());
    const std::string original = contents(dir / "a.bmp");
    // A hard link is a second name for the same file, so comparing paths cannot reveal it; the
    // files' identity has to be compared. The symbolic link sits at the default output name, and
    // its relative target is resolved from the link's own folder.
    fs::create_hard_link(dir / "a.bmp", dir / "hard.bmp");
    fs::create_symlink("a.bmp", dir / "$a.bmp");
    Job job = jobFor("a.bmp");
    // As the default name (a link to the input) and as a name given (a hard link).
    for (const std::optional<std::string>& output : {std::optional<std::string>(), std::optional((dir / "hard.bmp").string())}) {
        job.output.path = output;
        try {
            run(job);
            ADD_FAILURE() << "the input was overwritten";
        } catch (const FileCreateError& failure) {
            EXPECT_EQ(failure.reason(), text(MessageId::SameAsInput));
        }
    }
    EXPECT_EQ(contents(dir / "a.bmp"), original);
    // The list also shows that neither refusal left a temporary file behind or removed one of the
    // links.
    EXPECT_EQ(names(), (std::vector<std::string>{"$a.bmp", "a.bmp", "hard.bmp"}));
}

TEST_F(WorkflowTest, APassWithoutMemoryFailsTheRunAndWritesNothing)
{
    SaveToFile(ramp(6, 4), (dir / "a.bmp").string());
    Job job = jobFor("a.bmp");
    // From 6 x 4 to 12 x 2 both dimensions change, so the width pass and the height pass both have
    // work to do.
    job.resize = Size{12, 2};
    // The number is how many allocations succeed before one fails, so it depends on the order in
    // which the resampler allocates. An added or removed allocation changes what 2 hits.
    for (const int failing : {0, 2}) { // a table of the width pass, then the height pass's
        stretchf::testing::FailAllocations(failing);
        EXPECT_THROW(run(job), std::bad_alloc) << failing;
        EXPECT_FALSE(fs::exists(dir / "$a.bmp"));
    }
    // The window's preview goes through the same resampler.
    stretchf::testing::FailAllocations(0);
    EXPECT_THROW(preview(ramp(6, 4)), std::bad_alloc);
}

TEST_F(WorkflowTest, AResizeBeyondTheRasterLimitIsRefusedBeforeAnythingIsAllocated)
{
    // The target alone: refused before the input is even read.
    std::ofstream(dir / "junk.bmp") << "not a picture";
    Job job = jobFor("junk.bmp");
    // At 3 bytes a pixel this is 40000 * 40000 * 3 = 4.8 billion bytes, above the default limit of
    // 2^30. The input holds no picture, so a run that read it first would report a different
    // error.
    job.resize = Size{40000, 40000};
    EXPECT_THROW(run(job), ResizeTooLarge);
    // A small target whose width pass would make 40000 x 40000.
    SaveToFile(ramp(1, 40000), (dir / "tall.bmp").string());
    job = jobFor("tall.bmp");
    // The result would take only about 120 KB, but width is resized first, which turns 1 x 40000
    // into 40000 x 40000 before the height shrinks. The limit must be applied to that intermediate
    // raster, not just to the input and the target.
    job.resize = Size{40000, 1};
    try {
        run(job);
        FAIL() << "the width pass's raster was not checked";
    } catch (const ResizeTooLarge& failure) {
        EXPECT_NE(std::string(failure.what()).find("40000 x 40000"), std::string::npos) << failure.what();
        EXPECT_NE(std::string(failure.what()).find("TOMAREL_MAX_IMAGE_BYTES"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(dir / "$tall.bmp"));
    // The same tall input passes with a width of 2: the intermediate raster is 2 x 40000, a few
    // hundred kilobytes. This shows that the refusal came from the size and not from the input's
    // shape.
    job.resize = Size{2, 1};
    EXPECT_EQ(run(job), (dir / "$tall.bmp").string());
}

TEST(ImageLimit, OnlyAPositiveNumberOfBytesSetsIt)
{
    // Strict parsing is required: the whole string must be digits. The strtoull family would
    // accept "-1" by wrapping it, skip the space in " 5" and stop early in "12abc" or "1e9".
    // 18446744073709551616 is 2^64, one more than 64 bits can hold.
    for (const char* bad : {"-1", "0", "abc", "12abc", " 5", "1e9", "18446744073709551616", "99999999999999999999999"}) {
        EnvironmentScope scope("TOMAREL_MAX_IMAGE_BYTES", bad);
        try {
            (void)maxImageBytes();
            ADD_FAILURE() << bad << " was taken";
        } catch (const TomarelError& failure) {
            EXPECT_EQ(failure.id(), MessageId::BadImageLimit) << bad;
            EXPECT_NE(std::string(failure.what()).find(bad), std::string::npos) << failure.what();
        }
    }
    {
        // 2^64 - 1 is the largest value that fits and is accepted, so the overflow check must not
        // reject the boundary itself.
        EnvironmentScope scope("TOMAREL_MAX_IMAGE_BYTES", "18446744073709551615");
        EXPECT_EQ(maxImageBytes(), 18446744073709551615u);
    }
    // Removes the variable even if the surrounding environment sets it, so that the built-in
    // default of 1 GiB is what gets measured.
    EnvironmentScope unset("TOMAREL_MAX_IMAGE_BYTES", nullptr);
    EXPECT_EQ(maxImageBytes(), std::uint64_t{1} << 30);
}

TEST_F(WorkflowTest, ASaveCancelledHalfWayKeepsTheOldResult)
{
    // 2000 x 1500 at 24 bits is 9 MB: written in pieces, the observer asked between them.
    SaveToFile(ramp(2000, 1500), (dir / "a.bmp").string());
    std::ofstream(dir / "$a.bmp") << "old result";
    int asked = 0;
    bool saving = false;
    Observer observer;
    observer.cancelled = [&] {
        // A file whose name starts with ".tomarel-" marks the start of saving, since the result is
        // first written under such a temporary name. Once seen, saving stays true and the folder
        // is not searched again.
        saving = saving || std::find_if(fs::directory_iterator(dir), fs::directory_iterator(), [](const auto& entry) {
                               return entry.path().filename().string().starts_with(".tomarel-");
                           }) != fs::directory_iterator();
        // Asks before saving do not count. The first ask during saving returns false and the
        // second returns true, so the cancellation falls after writing has begun.
        return saving && ++asked == 2;
    };
    EXPECT_THROW(run(jobFor("a.bmp"), observer), Cancelled);
    EXPECT_TRUE(saving);
    EXPECT_EQ(contents(dir / "$a.bmp"), "old result");
    // The temporary file has to be gone after the cancellation; only the input and the old result
    // may remain.
    EXPECT_EQ(names(), (std::vector<std::string>{"$a.bmp", "a.bmp"}));
}

// The processors a job of a batch may split its work over: its share among all the batch's
// workers from the first job on, not all of them for the jobs that start before the others.
TEST(Batch, TheFirstJobsShareTheProcessorsWithTheWorkersStillStarting)
{
    constexpr unsigned workers = 4;
    // The largest possible amount of work, so that the answer is bounded by the processors
    // available and not by the work. Taken outside the batch, it is the undivided number.
    const unsigned all = threadsFor(~std::uint64_t{0});
    std::vector<Job> jobs(workers);
    for (unsigned i = 0; i < workers; ++i)
        jobs[i].input = "/nonexistent/tomarel-share-" + std::to_string(i) + ".bmp";
    std::mutex mutex;
    std::condition_variable arrived;
    unsigned waiting = 0;
    std::vector<unsigned> granted;
    runBatch(
        jobs, workers, [](std::size_t, const Outcome&) {},
        [&](std::size_t) {
            Observer observer;
            // The flag is stored in each job's own callback, so a job records its share and waits
            // only on its first ask; later asks return at once.
            observer.cancelled = [&, asked = false]() mutable {
                if (asked)
                    return false;
                asked = true;
                std::unique_lock lock(mutex);
                granted.push_back(threadsFor(~std::uint64_t{0}));
                // Every job holds on until all have asked, so that none has ended yet.
                ++waiting;
                arrived.notify_all();
                // The wait ends only when all four jobs have asked. This needs as many workers as
                // jobs, each job running at once; with fewer workers the test would hang. The wait
                // releases the mutex, which lets the other jobs in.
                arrived.wait(lock, [&] { return waiting == workers; });
                return false;
            };
            return observer;
        });
    // Every job must get the same share, rounded down but at least 1: with 16 processors each gets
    // 4, with 2 the division gives 0 and each gets 1.
    EXPECT_EQ(granted, std::vector<unsigned>(workers, std::max(1u, all / workers)));
}

TEST_F(WorkflowTest, ABatchSkipsInputsThatAreResultsOfTheSameRun)
{
    for (const char* name : {"a.bmp", "$a.bmp", "b.bmp"})
        SaveToFile(ramp(3, 2), (dir / name).string());
    fs::create_hard_link(dir / "$a.bmp", dir / "copy.bmp");
    // $a.bmp by name, copy.bmp by being the same file, and $b.bmp before b.bmp writes it.
    std::vector<Job> jobs;
    // Two of the skipped inputs stand before the job that produces them, so the whole list has to
    // be examined before any job starts. "$b.bmp" does not exist at that point and can be matched
    // only by its name.
    for (const char* name : {"$a.bmp", "a.bmp", "copy.bmp", "$b.bmp", "b.bmp"})
        jobs.push_back(jobFor(name));
    std::vector<Outcome> outcomes;
    runBatch(jobs, 3, [&](std::size_t, const Outcome& outcome) { outcomes.push_back(outcome); });
    ASSERT_EQ(outcomes.size(), 5u);
    for (const std::size_t skipped : {0u, 2u, 3u}) {
        EXPECT_TRUE(outcomes[skipped].skipped) << skipped;
        EXPECT_FALSE(outcomes[skipped].failed) << skipped;
    }
    // The message names the input whose result this file is, not the skipped file.
    EXPECT_EQ(outcomes[0].message, withPath(text(MessageId::OutputOfInput), (dir / "a.bmp").string()));
    EXPECT_EQ(outcomes[3].message, withPath(text(MessageId::OutputOfInput), (dir / "b.bmp").string()));
    EXPECT_FALSE(outcomes[1].failed || outcomes[1].skipped);
    // These are the files that would appear if a result had been toned again as an input.
    EXPECT_FALSE(fs::exists(dir / "$$a.bmp"));
    EXPECT_FALSE(fs::exists(dir / "$copy.bmp"));
    EXPECT_TRUE(fs::exists(dir / "$b.bmp"));
}

TEST_F(WorkflowTest, TwoInputsWithOneOutputRunNothing)
{
    fs::create_directories(dir / "x");
    fs::create_directories(dir / "y");
    fs::create_directories(dir / "out");
    for (const char* name : {"x/p.bmp", "y/p.bmp", "q.bmp"})
        SaveToFile(ramp(3, 2), (dir / name).string());
    std::vector<Job> jobs;
    for (const char* name : {"q.bmp", "x/p.bmp", "y/p.bmp"}) {
        Job job = jobFor(name);
        // One folder is spelled "out" and the other "out//", so the two outputs differ as text but
        // are the same file. The comparison has to normalize paths to find the collision.
        job.output.folder = (dir / "out").string() + (name[0] == 'y' ? "//" : "");
        jobs.push_back(job);
    }
    try {
        // The collision must be thrown before any outcome is reported. Even q.bmp, which collides
        // with nothing and comes first, must not run.
        runBatch(jobs, 2, [](std::size_t, const Outcome&) { ADD_FAILURE() << "a job ran"; });
        FAIL() << "no collision found";
    } catch (const OutputCollision& collision) {
        EXPECT_NE(std::string(collision.what()).find((dir / "x/p.bmp").string()), std::string::npos) << collision.what();
        EXPECT_NE(std::string(collision.what()).find((dir / "y/p.bmp").string()), std::string::npos);
    }
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST_F(WorkflowTest, KeptResultsAreSkippedNotFailed)
{
    SaveToFile(ramp(3, 2), (dir / "a.bmp").string());
    SaveToFile(ramp(3, 2), (dir / "b.bmp").string());
    // The existing result is deliberately not a picture, so any rewrite would change its contents.
    std::ofstream(dir / "$a.bmp") << "mine";
    std::vector<Job> jobs{jobFor("a.bmp"), jobFor("b.bmp")};
    for (Job& job : jobs)
        job.output.keepExisting = true;
    std::vector<Outcome> outcomes;
    runBatch(jobs, 1, [&](std::size_t, const Outcome& outcome) { outcomes.push_back(outcome); });
    EXPECT_TRUE(outcomes[0].skipped);
    EXPECT_FALSE(outcomes[0].failed);
    EXPECT_EQ(outcomes[0].message, withPath(text(MessageId::KeptExisting), (dir / "$a.bmp").string()));
    EXPECT_EQ(contents(dir / "$a.bmp"), "mine");
    EXPECT_FALSE(outcomes[1].skipped || outcomes[1].failed);
}

TEST_F(WorkflowTest, PicturesInFlightStayUnderTheMemoryBudget)
{
    // Each job's picture is about 60 KB and its resize needs more: under a budget of 100 KB they run
    // one at a time however many workers there are; a budget smaller than any picture still runs all.
    std::vector<Job> jobs;
    for (int i = 0; i < 6; ++i) {
        const std::string name = std::string("p").append(std::to_string(i)).append(".bmp");
        SaveToFile(ramp(100, 200), (dir / name).string());
        jobs.push_back(jobFor(name));
        jobs.back().resize = Size{100, 50};
    }
    for (const std::uint64_t budget : {std::uint64_t{100000}, std::uint64_t{1}}) {
        std::atomic<int> resizing{0};
        std::atomic<int> most{0};
        // -1 means that the job has not reported yet. A job counts as resizing from its first
        // report until its report of 100. Each job writes only its own element, so the vector
        // needs no lock.
        std::vector<int> percents(jobs.size(), -1);
        const auto observerFor = [&](std::size_t index) {
            Observer observer;
            // The index is captured by value because the parameter ends when observerFor returns,
            // while the callback runs later. The other captures refer to variables that last until
            // the batch is over.
            observer.progress = [&, index](std::int32_t percent) {
                if (percents[index] < 0) {
                    const int now = ++resizing;
                    most = std::max(most.load(), now);
                }
                percents[index] = percent;
                // The pause stretches each resize so that two running at once would overlap and
                // raise the maximum above 1.
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                if (percent == 100)
                    --resizing;
            };
            return observer;
        };
        int written = 0;
        runBatch(
            jobs, 6, [&](std::size_t, const Outcome& outcome) { written += outcome.failed ? 0 : 1; }, observerFor, budget);
        EXPECT_EQ(written, 6) << budget;
        EXPECT_EQ(most.load(), 1) << budget;
    }
}

TEST_F(WorkflowTest, ABatchWorkerKeepsNoBytesOfAPreviousPicture)
{
    // A bright picture, then pictures of its size whose files end half way (the rest is black):
    // each worker makes the later rasters in the memory the first one left. One on the heap, one
    // in a mapping of its own.
    for (const int width : {500, 1500}) {
        SCOPED_TRACE(width);
        TBitmap bright;
        std::uint8_t* bytes = bright.ResetRaster(width, 1000, pf24bit, 24, true);
        // Fills every byte of the raster, row padding included, with a non-zero value, so that
        // leftover memory would be visible in a later picture.
        std::memset(bytes, 0xF0, bright.StrideBytes() * 1000);
        const std::vector<std::uint8_t> file = SaveToMemory(ramp(width, 1000));
        std::vector<Job> jobs;
        for (int i = 0; i < 6; ++i) {
            const std::string name = std::string("p").append(std::to_string(i)).append(".bmp");
            if (i < 2) {
                SaveToFile(bright, (dir / name).string());
            } else {
                std::ofstream out(dir / name, std::ios::binary);
                // Half of the file holds the headers and roughly half of the rows. The file
                // supplies no bytes for the rest of the raster, which would show the previous
                // picture if it were not cleared.
                out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size() / 2));
            }
            jobs.push_back(jobFor(name));
            jobs.back().resize = Size{width / 10, 100};
        }
        runBatch(jobs, 2, [](std::size_t, const Outcome& outcome) { EXPECT_FALSE(outcome.failed) << outcome.message; });
        const std::string alone = contents(dir / "$p2.bmp");
        fs::remove(dir / "$p2.bmp");
        // Runs the same job as the only one of a new batch, so no picture comes before it there.
        // Its result is the reference for the one made after a bright picture.
        runBatch({jobs[2]}, 1, [](std::size_t, const Outcome& outcome) { EXPECT_FALSE(outcome.failed); });
        ASSERT_EQ(contents(dir / "$p2.bmp"), alone);
        // Jobs 2 to 5 have identical input bytes, so their results must be identical whichever
        // worker took them.
        for (int i = 3; i < 6; ++i)
            EXPECT_EQ(contents(dir / std::string("$p").append(std::to_string(i)).append(".bmp")), alone) << i;
        // The next width uses the same file names, so the folder is emptied first.
        for (const auto& entry : fs::directory_iterator(dir))
            fs::remove(entry.path());
    }
}

TEST_F(WorkflowTest, KeptRasterMemoryCountsInTheBudgetAndGoesBackWhileWaiting)
{
    // More jobs than workers, so that each worker keeps a picture's memory for its next job; under
    // a budget that one job fills they still run one at a time and all of them run.
    std::vector<Job> jobs;
    for (int i = 0; i < 12; ++i) {
        const std::string name = std::string("p").append(std::to_string(i)).append(".bmp");
        SaveToFile(ramp(100, 200), (dir / name).string());
        jobs.push_back(jobFor(name));
        jobs.back().resize = Size{100, 50};
    }
    std::atomic<int> resizing{0};
    std::atomic<int> most{0};
    const auto observerFor = [&](std::size_t) {
        Observer observer;
        // The flag is held by a shared pointer so that copies of the observer share it. A flag
        // stored in the callback itself would let each copy count the same job again.
        observer.progress = [&, started = std::make_shared<bool>(false)](std::int32_t percent) {
            if (!*started) {
                *started = true;
                const int now = ++resizing;
                most = std::max(most.load(), now);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            if (percent == 100)
                --resizing;
        };
        return observer;
    };
    int written = 0;
    runBatch(
        jobs, 3, [&](std::size_t, const Outcome& outcome) { written += outcome.failed ? 0 : 1; }, observerFor, 100000);
    // All twelve must finish: a waiting worker that held on to its kept memory could leave too
    // little room for the others to go on.
    EXPECT_EQ(written, 12);
    EXPECT_EQ(most.load(), 1);
}

TEST(MemoryBudget, TryAcquireNeitherWaitsNorPassesAWaitingRequest)
{
    MemoryBudget budget(100);
    ASSERT_TRUE(budget.acquire(60));
    // 60 + 50 exceeds 100 and is refused at once; 60 + 40 is exactly 100 and fits, so the limit
    // itself may be reached.
    EXPECT_FALSE(budget.tryAcquire(50));
    EXPECT_TRUE(budget.tryAcquire(40));
    budget.release(40);
    std::thread large([&] { EXPECT_TRUE(budget.acquire(70)); });
    // Waits until the thread is really queued. Without this the next check could run before the
    // request for 70 exists, and taking 1 would rightly succeed.
    while (budget.waiting() == 0)
        std::this_thread::yield();
    EXPECT_FALSE(budget.tryAcquire(1)) << "passed a waiting request";
    EXPECT_EQ(budget.taken(), 60u);
    budget.release(60);
    large.join();
    // Releases on this thread what the other one acquired: the budget counts bytes and does not
    // tie them to a thread.
    budget.release(70);
    EXPECT_TRUE(budget.tryAcquire(1000)); // larger than the whole budget, with nothing taken
    EXPECT_EQ(budget.taken(), 1000u);
}

TEST(MemoryBudget, RequestsWaitInTheirOrderUntilTheyFit)
{
    MemoryBudget budget(100);
    ASSERT_TRUE(budget.acquire(60));
    std::thread large([&] { EXPECT_TRUE(budget.acquire(70)); }); // does not fit beside 60
    while (budget.waiting() == 0)
        std::this_thread::yield();
    std::thread small([&] { EXPECT_TRUE(budget.acquire(10)); }); // would fit, but asks after the large one
    while (budget.waiting() < 2)
        std::this_thread::yield();
    // Gives the small request time to slip through if the order were not kept. 60 + 10 would fit,
    // so only its place behind the large one holds it back.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(budget.waiting(), 2u) << "the small request passed the large one";
    EXPECT_EQ(budget.taken(), 60u);
    budget.release(60);
    large.join();
    small.join();
    // Once the 60 are returned both requests fit together: 70 + 10 = 80.
    EXPECT_EQ(budget.taken(), 80u);
    budget.release(80);

    // Larger than the whole budget: runs once nothing else is taken, and those behind it wait.
    EXPECT_TRUE(budget.acquire(1000));
    std::atomic<bool> stop{false};
    std::thread waiting([&] { EXPECT_FALSE(budget.acquire(1, [&] { return stop.load(); })); });
    while (budget.waiting() == 0)
        std::this_thread::yield();
    // Nothing is released and nobody is notified here, so the waiting acquire has to check its
    // stop condition by itself. It then returns false, leaves the queue and takes nothing, which
    // the last two checks confirm.
    stop = true;
    waiting.join();
    EXPECT_EQ(budget.waiting(), 0u);
    budget.release(1000);
    EXPECT_EQ(budget.taken(), 0u);
}

} // namespace
