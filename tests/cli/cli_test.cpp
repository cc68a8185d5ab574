// Runs the built tomarel-cli as a whole process: exit codes, output names, messages and pixels.
#include "color.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class CliTest : public TempFolderTest {
protected:
    RunResult run(const std::vector<std::string>& args) const
    {
        std::vector<std::string> all{TOMAREL_CLI};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& arg : all)
            argv.push_back(arg.data());
        argv.push_back(nullptr);

        const std::string outPath = (dir / ".stdout").string();
        const std::string errPath = (dir / ".stderr").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        RunResult result;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        posix_spawn_file_actions_destroy(&actions);
        result.out = readFile(outPath);
        result.err = readFile(errPath);
        fs::remove(outPath);
        fs::remove(errPath);
        return result;
    }

    std::string path(const std::string& name) const { return (dir / name).string(); }

};

// A 24-bit bottom-up BMP with 54 bytes of headers, written by hand so the test does not lean on the writer.
std::string bmp24(int width, int height, const std::vector<TBGR>& topDownPixels)
{
    const int stride = (width * 3 + 3) / 4 * 4;
    const auto u32 = [](std::string& s, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const auto u16 = [](std::string& s, std::uint16_t v) {
        s.push_back(static_cast<char>(v & 0xFF));
        s.push_back(static_cast<char>(v >> 8));
    };
    std::string s = "BM";
    u32(s, static_cast<std::uint32_t>(54 + stride * height));
    u32(s, 0);
    u32(s, 54);
    u32(s, 40);
    u32(s, static_cast<std::uint32_t>(width));
    u32(s, static_cast<std::uint32_t>(height));
    u16(s, 1);
    u16(s, 24);
    for (int i = 0; i < 6; ++i)
        u32(s, 0);
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const TBGR& p = topDownPixels[static_cast<std::size_t>(y * width + x)];
            s.push_back(static_cast<char>(p.B));
            s.push_back(static_cast<char>(p.G));
            s.push_back(static_cast<char>(p.R));
        }
        s.append(static_cast<std::size_t>(stride - width * 3), '\0');
    }
    return s;
}

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<TBGR> pixels; // top row first
};

std::uint32_t le32(const std::string& s, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<std::uint8_t>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

// Reads back what the tool wrote: it must be the plain 24-bit form with pixels at offset 54.
Decoded decode24(const std::string& s)
{
    Decoded d;
    EXPECT_GE(s.size(), 54u);
    if (s.size() < 54)
        return d;
    EXPECT_EQ(s.substr(0, 2), "BM");
    EXPECT_EQ(le32(s, 10), 54u);
    EXPECT_EQ(le32(s, 14), 40u);
    EXPECT_EQ(le32(s, 28) & 0xFFFF, 24u);
    d.width = static_cast<int>(le32(s, 18));
    d.height = static_cast<int>(le32(s, 22));
    const auto stride = static_cast<std::size_t>((d.width * 3 + 3) / 4 * 4);
    EXPECT_EQ(s.size(), 54 + stride * static_cast<std::size_t>(d.height));
    EXPECT_EQ(le32(s, 2), s.size());
    if (s.size() != 54 + stride * static_cast<std::size_t>(d.height))
        return d;
    for (int y = 0; y < d.height; ++y) {
        const std::size_t row = 54 + stride * static_cast<std::size_t>(d.height - 1 - y);
        for (int x = 0; x < d.width; ++x) {
            const std::size_t at = row + 3 * static_cast<std::size_t>(x);
            d.pixels.push_back(TBGR{static_cast<std::uint8_t>(s[at]), static_cast<std::uint8_t>(s[at + 1]),
                                    static_cast<std::uint8_t>(s[at + 2])});
        }
    }
    return d;
}

std::vector<TBGR> somePixels(int count, int seed)
{
    std::vector<TBGR> pixels;
    std::uint32_t state = static_cast<std::uint32_t>(seed) * 2654435761u + 1u;
    for (int i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        pixels.push_back(TBGR{static_cast<std::uint8_t>(state >> 8), static_cast<std::uint8_t>(state >> 16),
                              static_cast<std::uint8_t>(state >> 24)});
    }
    return pixels;
}

std::vector<TBGR> toned(std::vector<TBGR> pixels, std::uint8_t u, std::uint8_t v)
{
    for (auto& p : pixels)
        p = YUVToRGB(TYUV{RGBToY(p), u, v});
    return pixels;
}

TEST_F(CliTest, HelpAndVersionGoToStdout)
{
    for (const char* option : {"--help", "-h"}) {
        const RunResult r = run({option});
        EXPECT_EQ(r.exitCode, 0) << option;
        EXPECT_NE(r.out.find("Usage: tomarel-cli"), std::string::npos);
        EXPECT_NE(r.out.find("--resize WxH"), std::string::npos);
        EXPECT_EQ(r.err, "");
    }
    const RunResult r = run({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("2.2.0"), std::string::npos);
}

TEST_F(CliTest, UsageErrorsExitWithTwoAndWriteNothing)
{
    writeFile(path("a.bmp"), bmp24(1, 1, {{1, 2, 3}}));
    const std::vector<std::vector<std::string>> cases = {
        {},                                            // no input
        {"--tint", "300,1", path("a.bmp")},            // U out of range
        {"--tint", "-1,1", path("a.bmp")},             // negative
        {"--tint", "12", path("a.bmp")},               // one value
        {"--tint", "1,2,3", path("a.bmp")},            // three values
        {"--tint=abc", path("a.bmp")},                 // not a number
        {"--tint", "1,2", "--no-tone", path("a.bmp")}, // contradictory
        {"--resize", "0x10", path("a.bmp")},           // zero width
        {"--resize", "10x-1", path("a.bmp")},          // negative height
        {"--resize", "10", path("a.bmp")},             // no x
        {"-o", path("o.bmp"), path("a.bmp"), path("a.bmp")}, // -o with two inputs
        {"-j", "0", path("a.bmp")},                    // no jobs
        {"--frobnicate", path("a.bmp")},               // unknown option
        {path("a.bmp"), "--tint"},                     // value missing
    };
    for (const auto& args : cases) {
        const RunResult r = run(args);
        std::string shown;
        for (const auto& a : args)
            shown += a + " ";
        EXPECT_EQ(r.exitCode, 2) << shown;
        EXPECT_EQ(r.err.rfind("tomarel-cli: ", 0), 0u) << shown << r.err;
        EXPECT_EQ(r.out, "") << shown;
    }
    EXPECT_FALSE(fs::exists(path("$a.bmp")));
    EXPECT_FALSE(fs::exists(path("o.bmp")));
}

TEST_F(CliTest, TonesBesideTheInputUnderTheDollarName)
{
    const auto pixels = somePixels(5 * 3, 1);
    writeFile(path("photo.BMP"), bmp24(5, 3, pixels));
    const RunResult r = run({path("photo.BMP")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    const Decoded d = decode24(readFile(path("$photo.BMP")));
    EXPECT_EQ(d.width, 5);
    EXPECT_EQ(d.height, 3);
    EXPECT_EQ(d.pixels, toned(pixels, 117, 137));
}

TEST_F(CliTest, TintOutputAndNoTone)
{
    const auto pixels = somePixels(4 * 2, 2);
    writeFile(path("in.bmp"), bmp24(4, 2, pixels));

    RunResult r = run({"--tint", "0,255", "-o", path("out.bmp"), path("in.bmp")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(decode24(readFile(path("out.bmp"))).pixels, toned(pixels, 0, 255));
    EXPECT_FALSE(fs::exists(path("$in.bmp")));

    r = run({"--no-tone", "--output=" + path("same.bmp"), path("in.bmp")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(decode24(readFile(path("same.bmp"))).pixels, pixels);
}

TEST_F(CliTest, FailedInputsAreReportedAndTheOthersStillWritten)
{
    const auto pixels = somePixels(3 * 3, 3);
    writeFile(path("good.bmp"), bmp24(3, 3, pixels));
    writeFile(path("junk.bmp"), "BMthis is not a bitmap at all, only text");
    writeFile(path("empty.bmp"), "");
    const RunResult r = run({path("missing.bmp"), path("junk.bmp"), path("good.bmp"), path("empty.bmp")});
    EXPECT_EQ(r.exitCode, 1);
    const std::string expected = "tomarel-cli: " + path("missing.bmp") + ": ファイル " + path("missing.bmp") +
                                 " は開けません: No such file or directory\n" + "tomarel-cli: " + path("junk.bmp") +
                                 ": ビットマップイメージが不正です\n" + "tomarel-cli: " + path("empty.bmp") +
                                 ": 画像が空です\n";
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(decode24(readFile(path("$good.bmp"))).pixels, toned(pixels, 117, 137));
    for (const char* name : {"$missing.bmp", "$junk.bmp", "$empty.bmp"})
        EXPECT_FALSE(fs::exists(path(name))) << name;
}

TEST_F(CliTest, ParallelJobsKeepEveryResultAndTheMessageOrder)
{
    std::vector<std::string> args{"-j", "4"};
    std::string expectedErr;
    // GCC 12 warns falsely about "literal" + std::to_string(); build the names piecewise.
    const auto nameOf = [](int i) { return std::string("p").append(std::to_string(i)).append(".bmp"); };
    for (int i = 0; i < 12; ++i) {
        const std::string name = nameOf(i);
        if (i % 5 == 2) {
            writeFile(path(name), "BM?");
            expectedErr += "tomarel-cli: " + path(name) + ": ビットマップイメージが不正です\n";
        } else {
            writeFile(path(name), bmp24(7 + i, 2, somePixels((7 + i) * 2, i)));
        }
        args.push_back(path(name));
    }
    const RunResult r = run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, expectedErr);
    for (int i = 0; i < 12; ++i) {
        if (i % 5 == 2)
            continue;
        const Decoded d = decode24(readFile(dir / std::string("$").append(nameOf(i))));
        EXPECT_EQ(d.pixels, toned(somePixels((7 + i) * 2, i), 117, 137)) << i;
    }
}

TEST_F(CliTest, ResizeAfterToningWithProgressLines)
{
    // A uniform picture stays uniform through any resize, so the expected bytes are known.
    const std::vector<TBGR> pixels(6 * 4, TBGR{40, 90, 200});
    writeFile(path("u.bmp"), bmp24(6, 4, pixels));
    const RunResult r = run({"--resize", "9x2", "--progress", path("u.bmp")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Decoded d = decode24(readFile(path("$u.bmp")));
    EXPECT_EQ(d.width, 9);
    EXPECT_EQ(d.height, 2);
    EXPECT_EQ(d.pixels, std::vector<TBGR>(9 * 2, toned({pixels[0]}, 117, 137)[0]));
    // Not a terminal: plain lines, starting at 0 and ending at 100.
    EXPECT_EQ(r.err.rfind(path("u.bmp") + ": 0%\n", 0), 0u) << r.err;
    const std::string last = path("u.bmp") + ": 100%\n";
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), last.size())), last) << r.err;
}

} // namespace
