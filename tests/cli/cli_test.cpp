// Runs the built tomarel-cli as a whole process: exit codes, output names, messages and pixels.
#include "color.h"
#include "kernel_level.h"
#include "toners.h"
#include "toning.h"
#include "messages.h"
#include "scratch_mount.h"
#include "imageio.h"
#include "workflow.h"
#ifdef TOMAREL_WITH_CODECS
#include "testpictures.h"
#endif

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <csignal>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Spawns the built program as a child process for each test case and compares its exit code,
// captured streams and result files with expected values. A test writes its inputs into the
// fixture's folder, describes the call by a Launch or a plain argument list, and sends it through
// start and finish, which spawn, wait and collect a RunResult. Inputs come from reproducible
// pixels packed by bmp24; results are unpacked by decode24 and compared with colours computed in
// the test process. Captured streams go to fixed file names in one folder per fixture, so one run
// has to be finished before the next is started.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The exit code stays -1 when no process could be spawned, and is 128 plus the signal number when
// a signal ended the process. A stream that was sent to a descriptor of the caller is not
// captured, so its string stays empty.
struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Gives an empty string for a file that cannot be opened. finish relies on this when a stream went
// to a descriptor and no capture file exists. On a FIFO it reads until the last writer closes.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces whatever the file held. The stream is a temporary, so it is flushed and closed by the
// end of the statement, before a tool started next can read the file.
void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// How one run of the tool is started.
struct Launch {
    // Arguments after the program name; start puts the program itself in front of them.
    std::vector<std::string> args;
    // A program (looked up on PATH) that runs the tool with its arguments: setpriv, unshare, sh -c.
    std::vector<std::string> wrapper;
    // The path is set at build time by the macro. A test may point this at a copy, as the one for
    // the ordinary user does.
    std::string program = TOMAREL_CLI;
    // With the default, a run that reads standard input meets the end of file at once instead of
    // waiting on the terminal the suite was started from.
    std::string input = "/dev/null"; // the file given as standard input
    // Descriptors given instead of files (the slave side of a terminal), -1 for none.
    int stdinFd = -1;
    // A descriptor set here stays the caller's: start only duplicates it into the child, so the
    // caller closes it, and RunResult::out is then empty.
    int stdoutFd = -1;
    int stderrFd = -1;
    // An entry replaces a variable of the same name. Each entry needs its '=', because start cuts
    // the name there and removes by that prefix.
    std::vector<std::string> environment; // NAME=VALUE, added to the test's own
};

// Fixture for every test here: the base class provides the folder `dir` for pictures, and this
// class adds starting the tool and collecting what it printed. Keeping the two folders apart lets
// names() list exactly what a run left beside its inputs.
class CliTest : public TempFolderTest {
protected:
    // The tool's standard output and error go to a folder of their own, apart from the test's files.
    void SetUp() override
    {
        TempFolderTest::SetUp();
        // A writable array is needed, since mkdtemp overwrites the six X characters in place with
        // the name it made.
        char io[] = "/tmp/tomarel-cli-io-XXXXXX";
        ASSERT_NE(::mkdtemp(io), nullptr);
        m_io = io;
    }
    void TearDown() override
    {
        fs::remove_all(m_io);
        TempFolderTest::TearDown();
    }

    // Starts the command and returns at once with its process id, or -1 if it could not be
    // spawned. The id must go to finish, which reaps the child. The command line is wrapper,
    // program, arguments in that order, so behind a wrapper of `sh -c script` the program becomes
    // "$0" and the arguments "$@".
    pid_t start(const Launch& launch) const
    {
        std::vector<std::string> all = launch.wrapper;
        all.push_back(launch.program);
        all.insert(all.end(), launch.args.begin(), launch.args.end());
        // argv holds pointers into the strings of `all`, so `all` must not grow or change from
        // here until the spawn. The closing null pointer marks the end of the list for exec.
        std::vector<char*> argv;
        for (auto& arg : all)
            argv.push_back(arg.data());
        argv.push_back(nullptr);

        // The environment is copied at each start, so variables a test changes with setenv just
        // before reach the child.
        std::vector<std::string> variables;
        for (char** variable = environ; *variable != nullptr; ++variable)
            variables.emplace_back(*variable);
        for (const std::string& added : launch.environment) {
            // The name is taken with its '=', so "LD_DEBUG=files" removes only entries that start
            // with "LD_DEBUG=" and leaves a longer name such as LD_DEBUG_OUTPUT alone. The old
            // entry must go, as with two entries of one name it would be up to the child which one
            // counts.
            const std::string name = added.substr(0, added.find('=') + 1);
            std::erase_if(variables, [&](const std::string& v) { return v.starts_with(name); });
            variables.push_back(added);
        }
        std::vector<char*> envp;
        for (auto& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);

        const std::string outPath = (m_io / "stdout").string();
        const std::string errPath = (m_io / "stderr").string();
        // These actions are carried out in the child before the program is executed, in the order
        // they are added; the test's own descriptors stay as they are.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (launch.stdinFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, launch.stdinFd, 0);
        else
            posix_spawn_file_actions_addopen(&actions, 0, launch.input.c_str(), O_RDONLY, 0);
        // The duplicate made by dup2 has no close-on-exec flag, so a descriptor the test opened
        // with O_CLOEXEC still arrives as the child's standard output.
        if (launch.stdoutFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, launch.stdoutFd, 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (launch.stderrFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, launch.stderrFd, 2);
        else
            posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        // The variant with p searches PATH when the name has no slash, which wrappers such as
        // "timeout" or "sh" need. A failure becomes -1, which tells finish that there is no child
        // to wait for.
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // Blocks until the child has ended, then reads its captured streams; reading earlier could
    // miss the last output. For an id of -1 it skips the wait and leaves the exit code at -1, so a
    // check of the code fails.
    RunResult finish(pid_t pid) const
    {
        RunResult result;
        if (pid > 0) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            // Follows the shell's convention: a process killed by SIGTERM (15) gives 128 + 15 =
            // 143. A tool that handles the signal and exits with 143 itself looks the same here.
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        result.out = readFile(m_io / "stdout");
        result.err = readFile(m_io / "stderr");
        // Without the removal, a later run whose stream goes to a descriptor would create no new
        // file and pick up this run's text.
        fs::remove(m_io / "stdout");
        fs::remove(m_io / "stderr");
        return result;
    }

    // The usual way for a test to run the tool. start and finish are called apart only where
    // something has to happen while the tool is running.
    RunResult run(const Launch& launch) const { return finish(start(launch)); }

    RunResult run(const std::vector<std::string>& args) const
    {
        Launch launch;
        launch.args = args;
        return run(launch);
    }

    // An empty name gives the folder itself with a trailing slash, which tests use as an --out-dir
    // value.
    std::string path(const std::string& name) const { return (dir / name).string(); }

    // The names in the test's folder, sorted: a leftover temporary shows up here.
    std::vector<std::string> names(const fs::path& folder = {}) const
    {
        std::vector<std::string> found;
        // The order in which a directory is listed is not specified, so the names are sorted
        // before they are compared with a fixed list. An empty argument stands for the test's own
        // folder.
        for (const auto& entry : fs::directory_iterator(folder.empty() ? dir : folder))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

private:
    fs::path m_io;
};

// A 24-bit bottom-up BMP with 54 bytes of headers, written by hand so the test does not lean on the writer.
std::string bmp24(int width, int height, const std::vector<TBGR>& topDownPixels)
{
    // Rows of a BMP are padded to a multiple of four bytes. Width 5 has 15 bytes of pixels and a
    // stride of (15 + 3) / 4 * 4 = 16; width 4 has 12 and needs no padding.
    const int stride = (width * 3 + 3) / 4 * 4;
    // Appends the lowest byte first, as the format asks, whatever the byte order of the machine.
    const auto u32 = [](std::string& s, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const auto u16 = [](std::string& s, std::uint16_t v) {
        s.push_back(static_cast<char>(v & 0xFF));
        s.push_back(static_cast<char>(v >> 8));
    };
    std::string s = "BM";
    // The size of the whole file, padding included: a 5 x 3 picture has 54 + 16 * 3 = 102 bytes.
    u32(s, static_cast<std::uint32_t>(54 + stride * height));
    u32(s, 0);
    // The offset of the pixels: 14 bytes of file header and 40 of information header, with no
    // colour table between them and the pixels.
    u32(s, 54);
    u32(s, 40);
    u32(s, static_cast<std::uint32_t>(width));
    // A positive height means that the bottom row is stored first, which is why the loop below
    // runs from the last row up.
    u32(s, static_cast<std::uint32_t>(height));
    u16(s, 1);
    u16(s, 24);
    // The six remaining header fields are zero: compression (none), image size (may be zero when
    // uncompressed), two resolutions and two colour counts.
    for (int i = 0; i < 6; ++i)
        u32(s, 0);
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            // The vector has to hold width * height pixels; a shorter one would be read beyond its
            // end.
            const TBGR& p = topDownPixels[static_cast<std::size_t>(y * width + x)];
            s.push_back(static_cast<char>(p.B));
            s.push_back(static_cast<char>(p.G));
            s.push_back(static_cast<char>(p.R));
        }
        // Pads the row up to the stride; for width 5 this adds 16 - 15 = 1 zero byte.
        s.append(static_cast<std::size_t>(stride - width * 3), '\0');
    }
    return s;
}

// What decode24 could read. If the data does not have the size its header implies, pixels stays
// empty, so a comparison with the expected pixels fails as well.
struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<TBGR> pixels; // top row first
};

// Assembles four bytes, lowest first, starting at the highest: 36 00 00 00 in hex gives 54. The
// caller makes sure that four bytes exist at that position. The cast to an unsigned byte keeps a
// signed char of 0x80 or more from filling the upper bits with ones.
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
    // EXPECT only records a failure and goes on, so this return is what keeps the header reads
    // below inside the data.
    if (s.size() < 54)
        return d;
    EXPECT_EQ(s.substr(0, 2), "BM");
    EXPECT_EQ(le32(s, 10), 54u);
    EXPECT_EQ(le32(s, 14), 40u);
    // The bit count is a 16-bit field, and the 32-bit read also takes in the lower half of the
    // compression field behind it. The mask drops that half.
    EXPECT_EQ(le32(s, 28) & 0xFFFF, 24u);
    d.width = static_cast<int>(le32(s, 18));
    d.height = static_cast<int>(le32(s, 22));
    const auto stride = static_cast<std::size_t>((d.width * 3 + 3) / 4 * 4);
    // The size must match exactly, so a stray byte after the picture is noticed too, for example a
    // message mixed into standard output.
    EXPECT_EQ(s.size(), 54 + stride * static_cast<std::size_t>(d.height));
    EXPECT_EQ(le32(s, 2), s.size());
    // Leaves before the pixel loop, which trusts the width and height of the header for its
    // positions.
    if (s.size() != 54 + stride * static_cast<std::size_t>(d.height))
        return d;
    for (int y = 0; y < d.height; ++y) {
        // Turns the stored bottom-up order around. With height 3 and stride 16 the top row, y = 0,
        // lies at 54 + 16 * 2 = 86 and the bottom row at 54.
        const std::size_t row = 54 + stride * static_cast<std::size_t>(d.height - 1 - y);
        for (int x = 0; x < d.width; ++x) {
            const std::size_t at = row + 3 * static_cast<std::size_t>(x);
            d.pixels.push_back(TBGR{static_cast<std::uint8_t>(s[at]), static_cast<std::uint8_t>(s[at + 1]),
                                    static_cast<std::uint8_t>(s[at + 2])});
        }
    }
    return d;
}

// Pseudo-random colours that depend on count and seed alone. Tests need not keep the source
// pixels: calling this again with the same values gives them once more to compute the expected
// result.
std::vector<TBGR> somePixels(int count, int seed)
{
    std::vector<TBGR> pixels;
    // Unsigned arithmetic wraps around modulo 2^32, so the sequence is the same on each platform.
    // The added 1 makes seed 0 start from state 1.
    std::uint32_t state = static_cast<std::uint32_t>(seed) * 2654435761u + 1u;
    for (int i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        // The lowest eight bits of the state are left out, since in a generator modulo a power of
        // two they repeat after a short cycle.
        pixels.push_back(TBGR{static_cast<std::uint8_t>(state >> 8), static_cast<std::uint8_t>(state >> 16),
                              static_cast<std::uint8_t>(state >> 24)});
    }
    return pixels;
}

// The expected result of a plain tint: each pixel keeps its luma and gets the given U and V in
// place of its own. It uses the project's colour functions, so these comparisons check that the
// tool passes the right values through, not the colour formulas themselves.
std::vector<TBGR> toned(std::vector<TBGR> pixels, std::uint8_t u, std::uint8_t v)
{
    for (auto& p : pixels)
        p = YUVToRGB(TYUV{RGBToY(p), u, v});
    return pixels;
}

// Asking for help or the version is a success: the text goes to standard output, the exit code is
// 0, and the help leaves standard error empty.
TEST_F(CliTest, HelpAndVersionGoToStdout)
{
    for (const char* option : {"--help", "-h"}) {
        const RunResult r = run({option});
        EXPECT_EQ(r.exitCode, 0) << option;
        EXPECT_NE(r.out.find("Usage: tomarel-cli"), std::string::npos);
        for (const char* shown : {"--resize WxH", "--out-dir", "--prefix", "--no-clobber", "--quiet", "--max-memory",
                                  "-o -", "130", "xargs -0 tomarel-cli --out-dir", "tomarel-cli - -o -"})
            EXPECT_NE(r.out.find(shown), std::string::npos) << shown;
        EXPECT_EQ(r.err, "");
    }
    const RunResult r = run({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    // The version is a literal here, so it has to be changed together with the tool's.
    EXPECT_NE(r.out.find("2.2.0"), std::string::npos);
    // The kernel level in use and the picture libraries of the build.
    EXPECT_NE(r.out.find("\nkernels: " + std::string(kernelLevelName(activeKernelLevel()))), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nformats: bmp"), std::string::npos) << r.out;
}

// Covers mistakes found in the command line as a whole: exit code 2, a message with the tool's
// name in front, and no result. The folder is examined once after all cases, so a result from any
// of them would show.
TEST_F(CliTest, UsageErrorsExitWithTwoAndWriteNothing)
{
    // A valid input, so that cases naming it fail because of their options and not because of the
    // picture.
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
        {"-", "-"},                                    // standard input twice
        {"--out-dir", path(""), "-"},                  // standard input has no name for a folder
        {"--prefix", "", path("a.bmp")},               // the result would be the input
        {"--prefix=", "--out-dir", path(""), path("a.bmp")}, // the same through the input's own folder
        {"--out-dir", path("missing"), path("a.bmp")}, // no such folder
        {"--out-dir", path("a.bmp"), path("a.bmp")},   // not a folder
        {"-o", path("o.bmp"), "--out-dir", path(""), path("a.bmp")}, // -o names the result itself
        {"--max-memory", "0", path("a.bmp")},          // no memory
        {"--max-memory", "12X", path("a.bmp")},        // unknown unit
        {"--max-memory", "99999999999T", path("a.bmp")}, // beyond 64 bits
        {"-n=yes", path("a.bmp")},                     // -n takes no value
        {"--preset", "umber", path("a.bmp")},          // no such toner
        {"--preset", "gold", "--tint", "1,2", path("a.bmp")}, // two tints
        {"--preset", "gold", "--no-tone", path("a.bmp")},     // a toner and no tone
        {"--strength", "101", path("a.bmp")},          // beyond 100
        {"--strength", "-1", path("a.bmp")},           // below 0
        {"--strength", "50", "--no-tone", path("a.bmp")},    // strength of nothing
        {"--split", "1,2:3", path("a.bmp")},           // three values
        {"--split", "1,2,3,4", path("a.bmp")},         // no colon
        {"--split", "1,2:3,256", path("a.bmp")},       // out of range
        {"--split", "1,2:3,4", "--tint", "5,6", path("a.bmp")},      // split with a tint
        {"--split", "1,2:3,4", "--preset", "gold", path("a.bmp")},   // split with a toner
        {"--balance", "64", path("a.bmp")},            // balance without a split
        {"--split", "1,2:3,4", "--balance", "256", path("a.bmp")},   // balance out of range
        {"--list-presets=x"},                          // takes no value
    };
    for (const auto& args : cases) {
        const RunResult r = run(args);
        // The arguments joined for the failure message, since the cases share one loop.
        std::string shown;
        for (const auto& a : args)
            shown += a + " ";
        EXPECT_EQ(r.exitCode, 2) << shown;
        // rfind with start position 0 can match only at the beginning, so this tests a prefix: the
        // result is 0 if the text starts with it and npos otherwise.
        EXPECT_EQ(r.err.rfind("tomarel-cli: ", 0), 0u) << shown << r.err;
        EXPECT_EQ(r.out, "") << shown;
    }
    EXPECT_FALSE(fs::exists(path("$a.bmp")));
    EXPECT_FALSE(fs::exists(path("o.bmp")));
}

// The list must have one line per built-in toner, in table order, and a toner chosen by name must
// give the same pixels as its U,V pair would.
TEST_F(CliTest, PresetsAreListedAndTonedAsTheirPairs)
{
    RunResult r = run({"--list-presets"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string expected;
    for (const Toner& toner : builtinToners())
        expected += std::string(toner.name) + " " + std::to_string(toner.tint.U) + "," + std::to_string(toner.tint.V) + "\n";
    EXPECT_EQ(r.out, expected);
    // Fixes the first line as a literal besides the table comparison. 117,137 is the pair other
    // tests expect when no tint is given, so a change of the table's first entry shows here.
    EXPECT_EQ(r.out.rfind("sepia 117,137\n", 0), 0u);

    const auto pixels = somePixels(6 * 3, 7);
    writeFile(path("in.bmp"), bmp24(6, 3, pixels));
    r = run({"--preset", "cyanotype", "-o", path("preset.bmp"), path("in.bmp")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Toner* cyanotype = findToner("cyanotype");
    ASSERT_NE(cyanotype, nullptr);
    EXPECT_EQ(decode24(readFile(path("preset.bmp"))).pixels, toned(pixels, cyanotype->tint.U, cyanotype->tint.V));
}

// The expected pixels come from ApplyToning in the test process on the same input, so what is
// tested is how options become a Toning: the defaults, both ways of writing a value, and
// independence from option order.
TEST_F(CliTest, StrengthAndSplitToneAsTheColourUnitDoes)
{
    const auto pixels = somePixels(9 * 4, 3);
    writeFile(path("in.bmp"), bmp24(9, 4, pixels));
    struct Case {
        std::vector<std::string> options;
        ::Toning toning;
    };
    // Each Toning lists tint, split and strength. Where an option is absent its default must
    // appear: tint 117,137, balance 128 and strength 100. The last case puts --balance before the
    // --split it belongs to, which has to be accepted.
    const Case cases[] = {
        {{"--strength", "50"}, ::Toning{{117, 137}, std::nullopt, 50}},
        {{"--strength=0", "--tint", "0,255"}, ::Toning{{0, 255}, std::nullopt, 0}},
        {{"--split", "150,112:104,138"}, ::Toning{{117, 137}, SplitTone{{150, 112}, {104, 138}, 128}, 100}},
        {{"--balance", "64", "--split", "150,112:104,138", "--strength", "25"},
         ::Toning{{117, 137}, SplitTone{{150, 112}, {104, 138}, 64}, 25}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-o", path("out.bmp"), path("in.bmp")});
        const RunResult r = run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The picture is read again for each case, because ApplyToning changes the bitmap in
        // place.
        TBitmap expected = readPicture(path("in.bmp")).bitmap;
        ApplyToning(expected, c.toning);
        std::vector<TBGR> want;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 9; ++x) {
                TBGR p;
                // A scan line is a run of bytes with three per pixel, so pixel x starts at 3 * x.
                // Collecting from y = 0 gives the top-first order that decode24 returns.
                std::memcpy(&p, expected.ScanLine(y) + 3 * x, 3);
                want.push_back(p);
            }
        EXPECT_EQ(decode24(readFile(path("out.bmp"))).pixels, want) << c.options.front();
    }
}

// Without options the result stands beside the input with "$" in front and the extension's upper
// case kept, toned with 117,137. A width of 5 leaves one padding byte per row, so wrong handling
// of the stride would show.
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

    // 0 and 255 are the ends of the permitted range, so both limits must be accepted.
    RunResult r = run({"--tint", "0,255", "-o", path("out.bmp"), path("in.bmp")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(decode24(readFile(path("out.bmp"))).pixels, toned(pixels, 0, 255));
    // A result named with -o takes the place of the default one; it is not written in addition.
    EXPECT_FALSE(fs::exists(path("$in.bmp")));

    // Uses the long form with '='. With no toning the pixels must come back unchanged, without a
    // trip through YUV that could round them.
    r = run({"--no-tone", "--output=" + path("same.bmp"), path("in.bmp")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(decode24(readFile(path("same.bmp"))).pixels, pixels);
}

// Failing inputs stand before and after the good one, so the run must neither stop at the first
// failure nor drop earlier results. One failure is enough for exit code 1.
TEST_F(CliTest, FailedInputsAreReportedAndTheOthersStillWritten)
{
    const auto pixels = somePixels(3 * 3, 3);
    writeFile(path("good.bmp"), bmp24(3, 3, pixels));
    // Starts with the BMP signature, so it fails in the bitmap check; the empty file below has a
    // message of its own.
    writeFile(path("junk.bmp"), "BMthis is not a bitmap at all, only text");
    writeFile(path("empty.bmp"), "");
    const RunResult r = run({path("missing.bmp"), path("junk.bmp"), path("good.bmp"), path("empty.bmp")});
    EXPECT_EQ(r.exitCode, 1);
    const std::string expected = "tomarel-cli: " + path("missing.bmp") + ": ファイル " + path("missing.bmp") +
                                 " は開けません: No such file or directory\n" + "tomarel-cli: " + path("junk.bmp") +
                                 ": ビットマップイメージが不正です\n" + "tomarel-cli: " + path("empty.bmp") +
                                 ": 画像が空です\n";
    // Exact equality also checks that messages come in argument order and that the good picture
    // has none.
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(decode24(readFile(path("$good.bmp"))).pixels, toned(pixels, 117, 137));
    for (const char* name : {"$missing.bmp", "$junk.bmp", "$empty.bmp"})
        EXPECT_FALSE(fs::exists(path(name))) << name;
}

// Twelve inputs on four jobs can finish in any order, yet the messages must follow the order of
// the arguments.
TEST_F(CliTest, ParallelJobsKeepEveryResultAndTheMessageOrder)
{
    std::vector<std::string> args{"-j", "4"};
    std::string expectedErr;
    // GCC 12 warns falsely about "literal" + std::to_string(); build the names piecewise.
    const auto nameOf = [](int i) { return std::string("p").append(std::to_string(i)).append(".bmp"); };
    for (int i = 0; i < 12; ++i) {
        const std::string name = nameOf(i);
        // True for 2 and 7, so two of the twelve inputs are broken, with good ones around them.
        if (i % 5 == 2) {
            writeFile(path(name), "BM?");
            expectedErr += "tomarel-cli: " + path(name) + ": ビットマップイメージが不正です\n";
        } else {
            // Width and seed differ for every picture, so a result written under another input's
            // name would not match.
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
        // The dollar name is taken relative to the test's folder; the pixels are generated anew
        // from the same size and seed.
        const Decoded d = decode24(readFile(dir / std::string("$").append(nameOf(i))));
        EXPECT_EQ(d.pixels, toned(somePixels((7 + i) * 2, i), 117, 137)) << i;
    }
}

TEST_F(CliTest, ResizeAfterToningWithProgressLines)
{
    // A uniform picture stays uniform through any resize, so the expected bytes are known.
    const std::vector<TBGR> pixels(6 * 4, TBGR{40, 90, 200});
    writeFile(path("u.bmp"), bmp24(6, 4, pixels));
    // The argument is width by height: the 6 x 4 source becomes wider and flatter, which scales up
    // in one direction and down in the other.
    const RunResult r = run({"--resize", "9x2", "--progress", path("u.bmp")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Decoded d = decode24(readFile(path("$u.bmp")));
    EXPECT_EQ(d.width, 9);
    EXPECT_EQ(d.height, 2);
    // Toning a single pixel gives the colour of all 18.
    EXPECT_EQ(d.pixels, std::vector<TBGR>(9 * 2, toned({pixels[0]}, 117, 137)[0]));
    // Not a terminal: a line for the finished file and the summary, no percentages.
    const std::string expected = "[1/1] " + path("u.bmp") + ": 保存完了 " + path("$u.bmp") + "\n1 件: 保存 1、スキップ 0、失敗 0（0:00）\n";
    EXPECT_EQ(r.err, expected);
}

// A terminal of the test's own: the tool gets the slave side, the test reads the master side.
class Terminal {
public:
    // On any failure the slave descriptor stays -1 and ok() returns false, so a test can skip
    // itself. O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
    // process.
    Terminal()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        m_slave = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY);
        ::fcntl(m_master, F_SETFL, O_NONBLOCK);
    }
    ~Terminal()
    {
        // Closes whichever ends are open; closeSlave does nothing if a test has already called it.
        closeSlave();
        if (m_master >= 0)
            ::close(m_master);
    }
    // The object owns two descriptors, and a copy would close them a second time.
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    bool ok() const { return m_slave >= 0; }
    int slave() const { return m_slave; }
    // Lets a test give up its own copy of the slave side once the child has one. The -1 marks it
    // as closed.
    void closeSlave()
    {
        if (m_slave >= 0)
            ::close(m_slave);
        m_slave = -1;
    }
    // What the tool wrote so far.
    std::string drain()
    {
        // The master side is non-blocking, so the loop ends when read returns an error, either
        // because nothing is waiting or because all slave ends are closed. Output written before
        // the child ended can still be read.
        std::string text;
        char buffer[4096];
        for (::ssize_t got; (got = ::read(m_master, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(got));
        return text;
    }

private:
    int m_master = -1;
    int m_slave = -1;
};

// Its pixels can be had again as somePixels(width * height, seed): picture(3, 2, 1) matches
// somePixels(6, 1).
std::string picture(int width, int height, int seed) { return bmp24(width, height, somePixels(width * height, seed)); }

// GCC defines this macro when AddressSanitizer is on. The memory test needs to know, as it runs
// the tool under a small address-space limit.
bool sanitized()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

// A single dash stands for standard input, and for standard output after -o. An input of "-" with
// no output named goes to standard output too, since there is no file name to derive one from.
TEST_F(CliTest, StandardInputAndOutput)
{
    const auto pixels = somePixels(4 * 3, 5);
    writeFile(path("a.bmp"), bmp24(4, 3, pixels));
    Launch filter;
    filter.args = {"-", "-o", "-"};
    filter.input = path("a.bmp");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-", "-o", "-"}, {"-"}}) {
        filter.args = args;
        const RunResult r = run(filter);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // decode24 demands the exact file size, so one extra byte on standard output would be a
        // failure here.
        EXPECT_EQ(decode24(r.out).pixels, toned(pixels, 117, 137)) << "nothing but the picture on stdout";
    }
    filter.args = {"-", "-o", path("out.bmp")};
    RunResult r = run(filter);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(decode24(readFile(path("out.bmp"))).pixels, toned(pixels, 117, 137));

    // A file to stdout, beside other inputs that go to their own names; junk on stdin is reported.
    r = run({"-o", "-", path("a.bmp")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(decode24(r.out).pixels, toned(pixels, 117, 137));
    // Standard output appending to the input itself is the input as its own result.
    const std::string original = readFile(path("a.bmp"));
    Launch ontoItself;
    ontoItself.args = {"-o", "-", path("a.bmp")};
    // O_APPEND without truncation leaves the file's content as it is, so the test can tell whether
    // the tool wrote to it. The tool gets only a descriptor here, no path, and must still notice
    // that output and input are the same file.
    ontoItself.stdoutFd = ::open(path("a.bmp").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    r = run(ontoItself);
    ::close(ontoItself.stdoutFd);
    // Refused as the failure of one picture, hence 1 and not the usage code 2.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "tomarel-cli: " + path("a.bmp") + ": ファイル 標準出力 を作成できません: 入力と同じファイルです\n");
    EXPECT_EQ(readFile(path("a.bmp")), original);
    // The bad data comes through standard input, which messages call "-". The file beside it must
    // still be toned.
    writeFile(path("junk"), "BM not a picture");
    filter.input = path("junk");
    filter.args = {"-", path("a.bmp")};
    r = run(filter);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "tomarel-cli: -: ビットマップイメージが不正です\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fs::exists(path("$a.bmp")));
}

// Binary data on a terminal is of no use to the person there, and reading from one would wait for
// typing. Both count as usage errors with code 2, found before any output file is made.
TEST_F(CliTest, APictureIsNeitherReadFromNorWrittenToATerminal)
{
    Terminal terminal;
    if (!terminal.ok())
        GTEST_SKIP() << "no pseudo-terminal here";
    writeFile(path("a.bmp"), picture(2, 2, 1));
    Launch toTerminal;
    toTerminal.stdoutFd = terminal.slave();
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-o", "-", path("a.bmp")}, {"-"}}) {
        toTerminal.args = args;
        // The second case reads its picture from standard input; the first names its file, so the
        // redirection makes no difference to it.
        toTerminal.input = path("a.bmp");
        const RunResult r = run(toTerminal);
        EXPECT_EQ(r.exitCode, 2) << args.front();
        EXPECT_NE(r.err.find("terminal"), std::string::npos) << r.err;
    }
    Launch fromTerminal;
    fromTerminal.stdinFd = terminal.slave();
    fromTerminal.args = {"-", "-o", path("out.bmp")};
    const RunResult r = run(fromTerminal);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("terminal"), std::string::npos) << r.err;
    // out.bmp must not exist: the refusal has to come before the output is created.
    EXPECT_EQ(names(), std::vector<std::string>{"a.bmp"});
}

// Without --out-dir a result goes beside its input, with it into the given folder; the prefix is
// put before the file name in either case.
TEST_F(CliTest, ResultsIntoAFolderUnderAPrefix)
{
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "toned");
    writeFile(path("in/a.bmp"), picture(3, 2, 1));
    writeFile(path("in/b.bmp"), picture(2, 3, 2));
    RunResult r = run({"--out-dir", path("toned"), path("in/a.bmp"), path("in/b.bmp")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(names(dir / "toned"), (std::vector<std::string>{"$a.bmp", "$b.bmp"}));
    // An empty prefix is accepted here because the folder differs from the input's, so in/a.bmp
    // becomes toned/a.bmp. Into the input's own folder the same option is a usage error, as the
    // list of those cases shows.
    r = run({"--out-dir=" + path("toned"), "--prefix=", path("in/a.bmp")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = run({"--prefix", "sepia-", path("in/b.bmp")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(names(dir / "toned"), (std::vector<std::string>{"$a.bmp", "$b.bmp", "a.bmp"}));
    EXPECT_EQ(names(dir / "in"), (std::vector<std::string>{"a.bmp", "b.bmp", "sepia-b.bmp"}));

    // Two inputs of one name into one folder: nothing is written at all.
    fs::create_directories(dir / "other");
    writeFile(path("other/a.bmp"), picture(1, 1, 3));
    fs::create_directories(dir / "fresh");
    // Both inputs would become fresh/$a.bmp. This has to be found before the first picture is
    // written, or one result would already be there when the run is refused.
    r = run({"--out-dir", path("fresh"), path("in/a.bmp"), path("other/a.bmp")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(path("fresh/$a.bmp")), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(dir / "fresh"));
}

// Covers the two ways a batch run again treats results that are already there: kept with -n, and
// recognised as results when they are named as inputs.
TEST_F(CliTest, KeepingExistingResultsAndRunningAgain)
{
    writeFile(path("a.bmp"), picture(3, 2, 1));
    writeFile(path("b.bmp"), picture(3, 2, 2));
    // Text that is no picture, so any rewriting of this file would be seen.
    writeFile(path("$a.bmp"), "mine");
    RunResult r = run({"-n", path("a.bmp"), path("b.bmp")});
    // A result that was kept is not a failure: the code stays 0 and a note says why nothing was
    // written.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "tomarel-cli: " + path("a.bmp") + ": " + path("$a.bmp") + " は既にあるので、そのままにします\n");
    EXPECT_EQ(readFile(path("$a.bmp")), "mine");
    EXPECT_TRUE(fs::exists(path("$b.bmp")));
    r = run({"--no-clobber", "-q", path("a.bmp")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "") << "-q says nothing but errors";

    // `tomarel-cli *.bmp` a second time: the results are not taken for inputs, also with -j.
    std::vector<std::string> everything{"-j", "4"};
    // Names are sorted and '$' comes before letters, so the results stand in front of the inputs
    // they belong to. The tool must know the whole list before it can tell them apart.
    for (const std::string& name : names())
        everything.push_back(path(name));
    r = run(everything);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "tomarel-cli: " + path("$a.bmp") + ": 入力 " + path("a.bmp") + " の出力なので、入力としては読みません\n" +
                         "tomarel-cli: " + path("$b.bmp") + ": 入力 " + path("b.bmp") + " の出力なので、入力としては読みません\n");
    // No name with two dollar signs may appear, which is what toning a result again would leave.
    EXPECT_EQ(names(), (std::vector<std::string>{"$a.bmp", "$b.bmp", "a.bmp", "b.bmp"}));
}

TEST_F(CliTest, WhatIsNotAPlainFileIsNeverBlockedOnNorReplaced)
{
    // A FIFO as input is refused before a read could wait for a writer (a run that waits is ended).
    Launch bounded;
    // Kills the tool after 30 seconds, so a tool that blocks on the FIFO makes the test fail
    // instead of hanging the suite.
    bounded.wrapper = {"timeout", "-s", "KILL", "30"};
    ASSERT_EQ(::mkfifo(path("fifo.bmp").c_str(), 0600), 0);
    bounded.args = {path("fifo.bmp")};
    RunResult r = run(bounded);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "tomarel-cli: " + path("fifo.bmp") + ": ファイル " + path("fifo.bmp") + " は開けません: 通常のファイルではありません\n");
    // At the default name it is refused without a reader; named with -o it receives the picture.
    writeFile(path("a.bmp"), picture(3, 2, 1));
    // A FIFO now sits where the default result would go. Replacing it or waiting for a reader
    // would both be wrong, as nobody named it.
    ASSERT_EQ(::mkfifo(path("$a.bmp").c_str(), 0600), 0);
    bounded.args = {path("a.bmp")};
    r = run(bounded);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(std::string(text(MessageId::SpecialOutput, Language::Japanese))), std::string::npos) << r.err;
    std::string received;
    // Opening a FIFO for reading waits for a writer and the other way round, so the reader has to
    // run beside the tool. The join comes before `received` is used, which makes the string
    // complete and free of a data race.
    std::thread reader([&] { received = readFile(path("$a.bmp")); });
    r = run({"-o", path("$a.bmp"), path("a.bmp")});
    reader.join();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(decode24(received).pixels, toned(somePixels(6, 1), 117, 137));
    // The picture went through the FIFO; had the tool renamed a temporary over it, a regular file
    // would be here.
    EXPECT_TRUE(fs::is_fifo(path("$a.bmp")));
    // A folder at the output name.
    fs::create_directory(path("dir.bmp"));
    // Even when named explicitly a folder cannot take the picture, and the reason comes from the
    // system.
    r = run({"-o", path("dir.bmp"), path("a.bmp")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("を作成できません: Is a directory"), std::string::npos) << r.err;
    EXPECT_EQ(names(), (std::vector<std::string>{"$a.bmp", "a.bmp", "dir.bmp", "fifo.bmp"}));
}

// A link at the output name is written through: the link stays and its target gets the picture. If
// the path leads back to the input by whatever route, the tool refuses.
TEST_F(CliTest, LinksAndTheInputItself)
{
    writeFile(path("a.bmp"), picture(3, 2, 1));
    const std::string original = readFile(path("a.bmp"));
    writeFile(path("target.bmp"), "old");
    // The link's target is relative to the folder the link lies in, so it leads to target.bmp
    // beside it whatever the working directory.
    fs::create_symlink("target.bmp", path("$a.bmp"));
    RunResult r = run({path("a.bmp")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(path("$a.bmp")));
    EXPECT_EQ(decode24(readFile(path("target.bmp"))).width, 3);

    // Onto the input through a symlink, a hard link, or by its own name.
    fs::remove(path("$a.bmp"));
    fs::create_symlink("a.bmp", path("$a.bmp"));
    fs::create_hard_link(path("a.bmp"), path("hard.bmp"));
    // Three routes to the same file. Comparing path strings would find only the last; the symlink
    // and the hard link have names of their own.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{path("a.bmp")}, {"-o", path("hard.bmp"), path("a.bmp")}, {"-o", path("a.bmp"), path("a.bmp")}}) {
        r = run(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("入力と同じファイルです"), std::string::npos) << r.err;
    }
    // Read after all three attempts: a tool that truncated the output before comparing would have
    // destroyed the picture.
    EXPECT_EQ(readFile(path("a.bmp")), original);

    // A link planted by another user is not followed (CI runs as root, which may give links away).
    if (::geteuid() == 0) {
        writeFile(path("b.bmp"), picture(2, 2, 2));
        fs::create_symlink("target.bmp", path("$b.bmp"));
        // lchown changes the owner of the link itself, where chown would follow it to target.bmp.
        // 65534 is the customary number of the user nobody.
        ASSERT_EQ(::lchown(path("$b.bmp").c_str(), 65534, 65534), 0);
        r = run({path("b.bmp")});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("他のユーザーのシンボリックリンクなので辿りません"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_symlink(path("$b.bmp")));
    }
    EXPECT_EQ(readFile(path("target.bmp")).substr(0, 2), "BM");
}

// Runs the tool as nobody; false when setpriv is missing or this process is not root.
bool canBecomeNobody()
{
    return ::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0;
}

// Root ignores permission bits, so the refusals can be seen only when the tool runs as another
// user. One folder forbids new files; in the other the existing result is read-only.
TEST_F(CliTest, AnOrdinaryUserMeetsReadOnlyFoldersAndFiles)
{
    if (!canBecomeNobody())
        GTEST_SKIP() << "needs root and setpriv to run the tool as an ordinary user";
    // The tool and the pictures where nobody may reach them.
    fs::copy_file(TOMAREL_CLI, path("tomarel-cli"));
    fs::create_directories(dir / "ro");
    fs::create_directories(dir / "rw");
    writeFile(path("ro/a.bmp"), picture(3, 2, 1));
    writeFile(path("rw/a.bmp"), picture(3, 2, 1));
    writeFile(path("rw/$a.bmp"), "old");
    // The other user must be able to enter the test's folder before the permissions of the inner
    // ones matter.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(path("ro").c_str(), 0555), 0);
    // nobody owns this folder and so could replace the file by renaming another over it. With the
    // folder writable, the refusal has to come from the file's own mode of 0444.
    ASSERT_EQ(::chown(path("rw").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(path("rw/$a.bmp").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(path("rw/$a.bmp").c_str(), 0444), 0);
    Launch asNobody;
    // Also drops root's supplementary groups, which could otherwise still grant access.
    asNobody.wrapper = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    // The copy inside the test's folder is started, because the build folder may be closed to that
    // user.
    asNobody.program = path("tomarel-cli");
    asNobody.args = {path("ro/a.bmp"), path("rw/a.bmp")};
    RunResult r = run(asNobody);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "tomarel-cli: " + path("ro/a.bmp") + ": ファイル " + path("ro/$a.bmp") +
                         " を作成できません: Permission denied\n" + "tomarel-cli: " + path("rw/a.bmp") + ": ファイル " +
                         path("rw/$a.bmp") + " を作成できません: Permission denied\n");
    EXPECT_EQ(names(dir / "ro"), std::vector<std::string>{"a.bmp"});
    // No temporary may remain either, although this folder would have allowed one.
    EXPECT_EQ(names(dir / "rw"), (std::vector<std::string>{"$a.bmp", "a.bmp"}));
    EXPECT_EQ(readFile(path("rw/$a.bmp")), "old");
    // Root, whom access(2) lets write, replaces it and keeps its bits.
    r = run({path("rw/a.bmp")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(decode24(readFile(path("rw/$a.bmp"))).width, 3);
    // Still mode 0444: the new content takes over the permissions of the file it replaced.
    EXPECT_EQ(fs::status(path("rw/$a.bmp")).permissions(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// Runs a shell script in a mount namespace of its own (the tool as "$0", its arguments after);
// false when such a namespace cannot be had.
bool privateNamespaces()
{
    // A static local is initialised once, so the probe runs a single time per process however many
    // tests ask.
    static const bool possible = std::system("unshare -m true >/dev/null 2>&1") == 0;
    return possible;
}

// A device given with -o receives the picture and stays a device. A device that merely sits at the
// default name is refused.
TEST_F(CliTest, DeviceNodesOnlyWhenNamed)
{
    if (!privateNamespaces())
        GTEST_SKIP() << "no private mount namespace here";
    writeFile(path("a.bmp"), picture(3, 2, 1));
    fs::create_directory(dir / "dev");
    // The path is inserted into the script as text. Inside, "\\$a.bmp" reaches the shell as
    // \$a.bmp, so the shell does not take $a for a variable.
    const std::string devices = path("dev");
    // A tmpfs of the run's own holds the nodes; the machine's /dev is never touched.
    const std::string script = "D=" + devices + "; mount -t tmpfs tomarel-test \"$D\" && cp " + path("a.bmp") +
                               " \"$D/a.bmp\" && mknod \"$D/null\" c 1 3 && mknod \"$D/\\$a.bmp\" c 1 3 && "
                               "ln -s null \"$D/link\" || exit 99; \"$0\" \"$@\"; rc=$?; "
                               "[ -c \"$D/null\" ] && [ -c \"$D/\\$a.bmp\" ] || echo replaced >&2; "
                               "[ $(ls -A \"$D\" | wc -l) = 4 ] || ls -A \"$D\" >&2; exit $rc";
    Launch launch;
    // start appends the tool and its arguments after the script, where sh sees them as "$0" and
    // "$@". The script ends with the tool's own exit code; 99 means that its preparation failed.
    // It prints to standard error if a node was replaced or the folder does not hold exactly four
    // entries, so the check for an empty stream covers both.
    launch.wrapper = {"unshare", "-m", "sh", "-c", script};
    for (const std::string& named : {std::string("null"), std::string("link")}) {
        launch.args = {"-o", devices + "/" + named, devices + "/a.bmp"};
        const RunResult r = run(launch);
        EXPECT_EQ(r.exitCode, 0) << named << ": " << r.err;
        EXPECT_EQ(r.err, "") << named;
    }
    // Without -o the result's name is $a.bmp, which the script has made a device node.
    launch.args = {devices + "/a.bmp"};
    const RunResult r = run(launch);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "tomarel-cli: " + devices + "/a.bmp: ファイル " + devices + "/$a.bmp を作成できません: " +
                         std::string(text(MessageId::SpecialOutput, Language::Japanese)) + "\n");
}

// /dev/stdout is a symbolic link, and replacing it by a file would break it for other programs.
// The picture must pass through the link into the stream the tool was given.
TEST_F(CliTest, TheStandardOutputLinkIsWrittenThroughNotReplaced)
{
    if (!privateNamespaces())
        GTEST_SKIP() << "no private mount namespace here";
    // /dev of the run's own, laid out as the machine's: stdout a link of root's to /proc/self/fd/1.
    writeFile(path("a.bmp"), picture(3, 2, 1));
    // The tmpfs hides /dev only inside the namespace of this run. The script reports on standard
    // error if the link is gone afterwards, which the check for an empty stream catches.
    const std::string script = "mount -t tmpfs tomarel-test /dev && ln -s /proc/self/fd/1 /dev/stdout && "
                               "mknod /dev/null c 1 3 && mknod /dev/urandom c 1 9 || exit 99; \"$0\" \"$@\"; rc=$?; "
                               "[ -L /dev/stdout ] || echo replaced >&2; exit $rc";
    Launch launch;
    launch.wrapper = {"unshare", "-m", "sh", "-c", script};
    launch.args = {"-o", "/dev/stdout", path("a.bmp")};
    const RunResult r = run(launch);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The link leads to descriptor 1, which start connected to the capture file, so the picture
    // arrives in r.out.
    EXPECT_EQ(decode24(r.out).pixels, toned(somePixels(6, 1), 117, 137));
}

TEST_F(CliTest, ErrorsNameTheFileAndTheReasonEscaped)
{
    // Results of 248 to 255 bytes fit beside their temporary; 256 bytes are too long, nothing written.
    std::vector<std::string> args;
    // The "$" makes each result one byte longer than its input: 247 to 254 become 248 to 255, and
    // 255 bytes is the usual limit for one file name. A temporary named by adding to the result's
    // name would break that limit.
    for (std::size_t length = 247; length <= 254; ++length) {
        const std::string name = std::string(length - 4, 'n') + ".bmp";
        writeFile(path(name), picture(2, 1, static_cast<int>(length)));
        args.push_back(path(name));
    }
    RunResult r = run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (std::size_t length = 247; length <= 254; ++length)
        EXPECT_TRUE(fs::exists(path(std::string("$").append(length - 4, 'n').append(".bmp")))) << length;
    // 251 + 4 = 255 bytes is still a valid input name, but its result would need 256.
    const std::string longest = std::string(251, 'l') + ".bmp";
    writeFile(path(longest), picture(2, 1, 1));
    r = run({path(longest)});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "tomarel-cli: " + path(longest) + ": ファイル " + path("$" + longest) + " を作成できません: File name too long\n");
    // Eight inputs, their eight results and the one input whose result failed: 8 + 8 + 1 = 17.
    EXPECT_EQ(names().size(), 17u) << "the inputs and their results only";

    // A newline and a byte that is not UTF-8 never reach the terminal raw.
    r = run({path("new\nline.bmp"), path("bad\xff.bmp")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "tomarel-cli: " + path("new\\nline.bmp") + ": ファイル " + path("new\\nline.bmp") +
                         " は開けません: No such file or directory\n" + "tomarel-cli: " + path("bad\\xFF.bmp") + ": ファイル " +
                         path("bad\\xFF.bmp") + " は開けません: No such file or directory\n");
}

// A result is not overwritten in place: when the new data does not fit, the old file must still be
// whole and the temporary gone.
TEST_F(CliTest, AFullFileSystemKeepsTheOldResult)
{
    // 256 KiB hold the input of 54 + 600 * 200 = 120054 bytes with some space left over, which is
    // filled up below.
    const auto disk = ScratchMount::make(256 * 1024);
    if (!disk)
        GTEST_SKIP() << "may not mount a tmpfs here";
    writeFile(disk->path() / "a.bmp", picture(200, 200, 1));
    writeFile(disk->path() / "$a.bmp", "old");
    // Has to come after the two files are written, or there would be no space for them. The file
    // it leaves is the "filler" in the list below.
    ASSERT_TRUE(disk->fill());
    const RunResult r = run({(disk->path() / "a.bmp").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("を作成できません: No space left on device"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(disk->path() / "$a.bmp"), "old");
    EXPECT_EQ(names(disk->path()), (std::vector<std::string>{"$a.bmp", "a.bmp", "filler"}));
}

TEST_F(CliTest, MemoryAndTheRasterLimit)
{
    writeFile(path("one.bmp"), picture(1, 1, 1));
    // A resize beyond the raster limit fails at once, before anything large is allocated.
    RunResult r = run({"--resize", "40000x40000", path("one.bmp")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("リサイズ後の画像が大きすぎます: 40000 x 40000"), std::string::npos) << r.err;
    // A limit that is not a positive number is a usage error, not a limit switched off.
    for (const char* bad : {"-1", "18446744073709551616", "lots"}) {
        // The values are a negative number, 2^64, which is one more than 64 bits can hold, and a
        // word.
        Launch launch;
        launch.args = {path("one.bmp")};
        launch.environment = {std::string("TOMAREL_MAX_IMAGE_BYTES=") + bad};
        r = run(launch);
        EXPECT_EQ(r.exitCode, 2) << bad;
        EXPECT_NE(r.err.find("TOMAREL_MAX_IMAGE_BYTES"), std::string::npos) << r.err;
    }
    // A limit with a unit and more jobs than pictures: neither may keep a small picture from being
    // written.
    r = run({"--max-memory", "64M", "-j", "3", path("one.bmp")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(names(), (std::vector<std::string>{"$one.bmp", "one.bmp"}));

    // A pass that cannot allocate its tables fails the run instead of writing a black picture.
    if (sanitized())
        return; // the sanitizers' shadow memory does not live under a small address-space limit
    // Removed so that the list of names at the end shows whether the failing run wrote anything.
    fs::remove(path("$one.bmp"));
    writeFile(path("two.bmp"), picture(2, 2, 2));
    Launch limited;
    // ulimit counts in KiB, so the limit is 800000 * 1024 = 819,200,000 bytes of address space.
    // exec puts the tool in the shell's place, with the limit still in force.
    limited.wrapper = {"sh", "-c", "ulimit -v 800000 && exec \"$0\" \"$@\""};
    // 50,000,000 x 2 pixels of three bytes are 300,000,000 bytes. That lies below the limit, so
    // the failure has to come from the further memory the resize needs.
    limited.args = {"--no-tone", "--resize", "50000000x2", path("two.bmp")};
    r = run(limited);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "tomarel-cli: " + path("two.bmp") + ": メモリが足りません\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"one.bmp", "two.bmp"}));
}

// On a terminal the progress line is redrawn in place, and messages have to appear between redraws
// without breaking it into many lines.
TEST_F(CliTest, ProgressOnATerminalIsOneLine)
{
    Terminal terminal;
    if (!terminal.ok())
        GTEST_SKIP() << "no pseudo-terminal here";
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"})
        writeFile(path(name), picture(40, 30, 1));
    writeFile(path("junk.bmp"), "BM?");
    Launch launch;
    launch.stderrFd = terminal.slave();
    launch.args = {"--progress", "--resize", "80x60", "-j", "2", path("a.bmp"), path("junk.bmp"), path("b.bmp"), path("c.bmp")};
    // start and finish are called apart so that the test can close its slave side while the child
    // holds one. The output is read only after the child has ended, so it must be short enough for
    // the terminal's buffer; otherwise the tool would block while writing.
    const pid_t pid = start(launch);
    terminal.closeSlave();
    const RunResult r = finish(pid);
    EXPECT_EQ(r.exitCode, 1);
    const std::string shown = terminal.drain();
    EXPECT_NE(shown.find("\r"), std::string::npos) << shown;
    EXPECT_EQ(shown.find(path("a.bmp") + ": 0%"), std::string::npos) << "no per-file percentages";
    EXPECT_NE(shown.find("/4 完了"), std::string::npos) << shown;
    EXPECT_NE(shown.find("tomarel-cli: " + path("junk.bmp") + ": ビットマップイメージが不正です"), std::string::npos) << shown;
    EXPECT_NE(shown.find("4 件: 保存 3、スキップ 0、失敗 1"), std::string::npos) << shown;
    // Every line break on the terminal comes from a message or the summary: one line of progress.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 2) << shown;
}

// -q outweighs --progress and silences the note about the result kept by -n, but the error about
// the missing file is still printed.
TEST_F(CliTest, QuietSaysNothingButErrors)
{
    writeFile(path("a.bmp"), picture(3, 2, 1));
    writeFile(path("$b.bmp"), "kept");
    writeFile(path("b.bmp"), picture(3, 2, 1));
    const RunResult r = run({"-q", "--progress", "-n", path("a.bmp"), path("b.bmp"), path("missing.bmp")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "tomarel-cli: " + path("missing.bmp") + ": ファイル " + path("missing.bmp") + " は開けません: No such file or directory\n");
}

// Starts a 24-megapixel run that replaces an old result and sends the signals the moment its
// temporary file appears, that is while the picture is being written.
class InterruptedSave : public CliTest {
protected:
    void SetUp() override
    {
        CliTest::SetUp();
        // Rows of 6000 * 3 = 18000 bytes need no padding, so the file has 54 + 18000 * 4000 =
        // 72,000,054 bytes. Writing that much takes long enough for a signal to arrive in the
        // middle.
        writeFile(path("big.bmp"), bmp24(6000, 4000, std::vector<TBGR>(6000 * 4000, TBGR{10, 80, 200})));
        writeFile(path("$big.bmp"), "old result");
    }

    // Starts the tool, waits until its temporary file is created, sends the signals one after the
    // other and returns how the run ended. Whether they came in time is for the caller to judge
    // from the result file.
    RunResult interrupt(const std::vector<int>& signals)
    {
        // The watch is set up before the tool starts. Set up afterwards, it could miss the
        // creation of the temporary, and the read below would wait for an event that has already
        // passed.
        const int watch = ::inotify_init1(IN_CLOEXEC);
        EXPECT_GE(watch, 0);
        EXPECT_GE(::inotify_add_watch(watch, dir.c_str(), IN_CREATE), 0);
        Launch launch;
        // Without toning there is less work before the save begins.
        launch.args = {"--no-tone", path("big.bmp")};
        const pid_t pid = start(launch);
        // Events are read from this buffer through a pointer to their structure, so it needs that
        // structure's alignment.
        alignas(inotify_event) char buffer[4096];
        bool seen = false;
        while (!seen) {
            // Blocks until something is created in the folder. An error ends the loop with `seen`
            // still false, which is reported after the signals are sent.
            const ::ssize_t got = ::read(watch, buffer, sizeof buffer);
            if (got <= 0)
                break;
            // One read may bring several events of different lengths. Each has a fixed header
            // followed by `len` bytes of name with padding, so the next starts at header size plus
            // len.
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                // An event without a name has len 0, and its name must not be read. The prefix is
                // that of the tool's temporary files.
                if (event->len > 0 && std::string_view(event->name).starts_with(".tomarel-"))
                    seen = true;
                at += sizeof(inotify_event) + event->len;
            }
        }
        ::close(watch);
        for (const int number : signals)
            ::kill(pid, number);
        EXPECT_TRUE(seen);
        return finish(pid);
    }
};

// An interrupted save must leave the old result untouched, no temporary and no message, and the
// exit code must tell which signal came.
TEST_F(InterruptedSave, LeavesTheOldResultAndNoTemporary)
{
    struct Case {
        std::vector<int> signals;
        int exitCode;
    };
    // The codes are 128 plus the signal number: SIGINT is 2, SIGTERM 15 and SIGHUP 1.
    const Case cases[] = {
        {{SIGINT}, 130},
        {{SIGTERM}, 143},
        {{SIGHUP}, 129},
        {{SIGINT, SIGINT}, 130}, // the second one ends at once
    };
    for (const Case& c : cases) {
        // On a busy machine the save can end before the signal is handled: the run may then finish
        // that picture (exit 0, or the signal's code if it came after the last check), but never
        // leave part of one. Tried again until a signal lands in the middle of the save.
        const std::string whole = readFile(path("big.bmp"));
        RunResult r;
        bool interrupted = false;
        for (int attempt = 0; attempt < 10 && !interrupted; ++attempt) {
            r = interrupt(c.signals);
            const std::string result = readFile(path("$big.bmp"));
            // The old text is still there only if the save did not complete; then the loop ends
            // with this attempt's exit code in r.
            interrupted = result == "old result";
            EXPECT_TRUE(interrupted || result.size() == whole.size()) << "a part of a result: " << result.size();
            EXPECT_EQ(names(), (std::vector<std::string>{"$big.bmp", "big.bmp"}));
            // The finished picture has replaced the old text, which is put back so that the next
            // attempt can be judged in the same way.
            if (!interrupted)
                writeFile(path("$big.bmp"), "old result");
        }
        EXPECT_TRUE(interrupted) << "no signal reached the save in ten tries";
        EXPECT_EQ(r.exitCode, c.exitCode) << c.signals.front() << " x" << c.signals.size() << ": " << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(names(), (std::vector<std::string>{"$big.bmp", "big.bmp"}));
    }
}

// LC_ALL decides before LANG, only the language part of the value counts, as ja_JP.eucJP shows,
// and with neither set the messages are English. The system's reason stays English in all rows.
TEST_F(CliTest, MessagesFollowTheLocale)
{
    // The suite runs under LC_ALL=ja_JP.UTF-8; each row sets the locale variables the tool sees.
    struct Row {
        // A null pointer means that the variable is unset for this row, which differs from an
        // empty value.
        const char* all;
        const char* lang;
        std::string message;
    };
    const std::string missing = path("missing.bmp");
    const Row rows[] = {
        {"ja_JP.UTF-8", nullptr, "ファイル " + missing + " は開けません: No such file or directory"},
        {"en_US.UTF-8", "ja_JP.UTF-8", "Cannot open file " + missing + ": No such file or directory"},
        {"C", nullptr, "Cannot open file " + missing + ": No such file or directory"},
        {nullptr, "ja_JP.eucJP", "ファイル " + missing + " は開けません: No such file or directory"},
        {nullptr, nullptr, "Cannot open file " + missing + ": No such file or directory"},
    };
    // Copies the value, because the pointer from getenv may no longer be valid after the variable
    // is changed.
    const auto saved = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto put = [](const char* name, const char* value) {
        value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name);
    };
    const auto all = saved("LC_ALL"), messages = saved("LC_MESSAGES"), lang = saved("LANG");
    for (const Row& row : rows) {
        // This changes the environment of the test process itself, which start copies for each
        // child.
        put("LC_ALL", row.all);
        // LC_MESSAGES ranks between the other two and would hide LANG if the suite were started
        // with it set.
        put("LC_MESSAGES", nullptr);
        put("LANG", row.lang);
        const RunResult r = run({missing});
        // An EXPECT and not an ASSERT: leaving the test here would skip the restoring below, and
        // later tests would get messages in the wrong language.
        EXPECT_EQ(r.err, "tomarel-cli: " + missing + ": " + row.message + "\n")
            << (row.all ? row.all : "-") << " " << (row.lang ? row.lang : "-");
    }
    // Puts back the suite's own locale, on which the Japanese texts in the other tests depend. A
    // variable that was unset before is unset again.
    put("LC_ALL", all ? all->c_str() : nullptr);
    put("LC_MESSAGES", messages ? messages->c_str() : nullptr);
    put("LANG", lang ? lang->c_str() : nullptr);
}

#ifdef TOMAREL_WITH_CODECS
// --- other formats: the libraries make the sources, our readers check the results ---

std::string bytesOf(const testpictures::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// Without an option the source's format is kept. --format changes the format and the extension of
// the default name, and the extension of an -o name selects the format unless --format is given as
// well.
TEST_F(CliTest, ResultsComeInTheSourcesFormatOrTheOneAskedFor)
{
    using namespace testpictures;
    const Bytes rgb = photo(64, 48, 3);
    writeFile(path("photo.jpg"), bytesOf(makeJpeg({.width = 64, .height = 48, .pixels = rgb, .quality = 90})));
    RunResult r = run({"--tint", "90,160", path("photo.jpg")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The JPEG result against the toning of the decoded source, at the source's quality.
    Picture expected = workflow::loadPicture(path("photo.jpg"));
    workflow::tone(expected.bitmap, workflow::Toning{true, {90, 160}});
    const Picture result = readPicture(path("$photo.jpg"));
    ASSERT_EQ(result.format, ImageFormat::Jpeg);
    EXPECT_EQ(result.source.quality, 90);
    // JPEG loses detail when it is encoded again, so the pictures are compared by peak
    // signal-to-noise ratio. The sum of squared differences is divided by the 64 * 48 * 3 = 9216
    // samples; 38 dB corresponds to a mean squared error of about 10.3, and identical pictures
    // give infinity.
    double sum = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64 * 3; ++x) {
            const int d = result.bitmap.ScanLine(y)[x] - expected.bitmap.ScanLine(y)[x];
            sum += d * d;
        }
    EXPECT_GE(10 * std::log10(255.0 * 255.0 / (sum / (64 * 48 * 3))), 38.0);

    r = run({"--format", "png", path("photo.jpg")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readPicture(path("$photo.png")).format, ImageFormat::Png);
    r = run({"-o", path("out.webp"), path("photo.jpg")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readPicture(path("out.webp")).format, ImageFormat::Webp);
    // The option outweighs the extension: the file is called out2.webp and holds a TIFF.
    r = run({"--format=tiff", "-o", path("out2.webp"), path("photo.jpg")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readPicture(path("out2.webp")).format, ImageFormat::Tiff);
    r = run({"--quality", "40", "--format", "jpeg", "-o", path("low.jpg"), path("photo.jpg")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readPicture(path("low.jpg")).source.quality, 40);
}

// Lossless sources of every format through the whole process: the result is the toning of the
// decoded source byte for byte, alpha and metadata included.
TEST_F(CliTest, LosslessSourcesComeBackAsTheirToning)
{
    using namespace testpictures;
    // Colour type 6 is RGB with alpha, four bytes per pixel at eight bits, so the rows need
    // photo(9, 7, 4).
    PngRecipe png{.width = 9, .height = 7, .colorType = 6, .bitDepth = 8, .rows = photo(9, 7, 4)};
    png.icc = iccProfile("RGB ");
    png.exif = exifWithOrientation(3);
    png.text = {{"Title", "t"}};
    // Two bytes for each eight-bit sample. The first is a constant, so the reader really has to
    // bring 16 bits down to 8.
    Bytes rgb16;
    for (std::uint8_t v : photo(9, 7, 3))
        rgb16.insert(rgb16.end(), {0x11, v});
    // The WebP helper takes blue first, so the first and third byte of each pixel are exchanged
    // and alpha stays in its place.
    Bytes bgra = photo(9, 7, 4);
    for (std::size_t i = 0; i < bgra.size(); i += 4)
        std::swap(bgra[i], bgra[i + 2]);
    const std::pair<const char*, Bytes> sources[] = {
        {"rgba.png", makePng(png)},
        {"palette.png", makePng({.width = 4, .height = 1, .colorType = 3, .bitDepth = 8, .rows = {0, 1, 2, 1}, .palette = {9, 8, 7, 200, 100, 50, 1, 2, 3}, .trnsPalette = {0, 99}})},
        {"rgb16.tif", makeTiff({.pages = {{.width = 9, .height = 7, .bits = 16, .compression = 8, .rows = rgb16}}, .icc = iccProfile("RGB "), .xResolution = 300, .yResolution = 300})},
        {"alpha.webp", makeWebp({.width = 9, .height = 7, .bgra = bgra, .alpha = true, .lossless = true, .exif = exifWithOrientation(6)})},
    };
    for (const auto& [name, bytes] : sources) {
        writeFile(path(name), bytesOf(bytes));
        const RunResult r = run({"--tint", "100,150", path(name)});
        ASSERT_EQ(r.exitCode, 0) << name << ": " << r.err;
        EXPECT_EQ(r.err, "") << name;
        Picture expected = workflow::loadPicture(path(name));
        // Here the whole Picture is toned and not only its bitmap, so alpha and metadata can be
        // compared as well.
        workflow::tone(expected, workflow::Toning{true, {100, 150}});
        const Picture result = readPicture(path(std::string("$") + name));
        EXPECT_EQ(result.format, expected.format) << name;
        // An ASSERT, because the row comparison below reads as many bytes from both pictures.
        ASSERT_EQ(result.bitmap.Width(), expected.bitmap.Width()) << name;
        // Compares row by row and only the three bytes per pixel, which leaves out whatever
        // padding a scan line may have.
        for (int y = 0; y < result.bitmap.Height(); ++y)
            EXPECT_EQ(std::memcmp(result.bitmap.ScanLine(y), expected.bitmap.ScanLine(y), 3 * static_cast<std::size_t>(result.bitmap.Width())), 0)
                << name << " row " << y;
        EXPECT_EQ(result.alpha, expected.alpha) << name;
        EXPECT_EQ(result.metadata, expected.metadata) << name;
    }
}

// BMP as written here takes neither the alpha channel nor the EXIF data, and each loss gets one
// line. The notes alone do not make the run fail: the 1 below comes from the missing file.
TEST_F(CliTest, WhatAResultLeavesOutIsOneNoteLineEach)
{
    using namespace testpictures;
    PngRecipe recipe{.width = 4, .height = 4, .colorType = 6, .bitDepth = 8, .rows = photo(4, 4, 4)};
    recipe.exif = exifWithOrientation(1);
    writeFile(path("a.png"), bytesOf(makePng(recipe)));
    const RunResult r = run({"--format", "bmp", path("a.png"), path("missing.png")});
    EXPECT_EQ(r.exitCode, 1);
    const std::string prefix = "tomarel-cli: " + path("a.png") + ": 結果の形式に入らないため ";
    EXPECT_EQ(r.err, prefix + "アルファチャンネル を省きました\n" + prefix + "EXIF を省きました\n" + "tomarel-cli: " +
                         path("missing.png") + ": ファイル " + path("missing.png") + " は開けません: No such file or directory\n");
    EXPECT_TRUE(fs::exists(path("$a.bmp")));
    // With --strip the metadata is left out on request, so only the loss of the alpha channel is
    // still reported, and the exit code is 0.
    const RunResult stripped = run({"--strip", "--format", "jpeg", path("a.png")});
    EXPECT_EQ(stripped.exitCode, 0);
    EXPECT_EQ(stripped.err, prefix + "アルファチャンネル を省きました\n");
}

// The numbers lie just outside what is allowed, 0 and 101 for the quality, -1 and 10 for the PNG
// level. Format names must be in lower case, and --strip takes no value.
TEST_F(CliTest, FormatAndQualityOptionsAreChecked)
{
    writeFile(path("a.bmp"), bmp24(2, 2, somePixels(4, 1)));
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--format", "gif"}, {"--format", "PNG"}, {"--quality", "0"},
                                                 {"--quality", "101"}, {"--quality", "9x"}, {"--strip=yes"},
                                                 {"--png-level", "10"}, {"--png-level", "-1"}, {"--png-level", "x"}}) {
        std::vector<std::string> all = args;
        all.push_back(path("a.bmp"));
        const RunResult r = run(all);
        EXPECT_EQ(r.exitCode, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        EXPECT_FALSE(fs::exists(path("$a.bmp")));
    }
    const RunResult help = run({"--help"});
    EXPECT_NE(help.out.find("CMYK"), std::string::npos);
    EXPECT_NE(help.out.find("16-bit"), std::string::npos);
}

// Keeping the luma is possible only if nothing but the chroma changes, so each option that would
// alter the luma, the size, the format or the quality conflicts with it.
TEST_F(CliTest, KeepingJpegLumaTakesAPlainTintOfAJpegIntoAJpegOnly)
{
    using namespace testpictures;
    writeFile(path("a.jpg"), bytesOf(makeJpeg({.width = 30, .height = 20, .pixels = photo(30, 20, 3), .quality = 85})));
    writeFile(path("b.png"), bytesOf(makePng({.width = 2, .height = 2, .colorType = 2, .bitDepth = 8, .rows = photo(2, 2, 3)})));
    // Tried against a valid JPEG, so the conflict alone can be the cause of the refusal. The last
    // one conflicts through the extension of the output name.
    const std::vector<std::vector<std::string>> conflicts = {
        {"--split", "1,2:3,4"}, {"--strength", "50"}, {"--no-tone"}, {"--resize", "10x10"},
        {"--format", "png"},    {"--quality", "80"},  {"-o", path("o.png")},
    };
    for (const auto& conflict : conflicts) {
        std::vector<std::string> args = {"--jpeg-keep-luma"};
        args.insert(args.end(), conflict.begin(), conflict.end());
        args.push_back(path("a.jpg"));
        const RunResult r = run(args);
        EXPECT_EQ(r.exitCode, 2) << conflict[0];
        // The message must name both options, and conflict[0] is the option as it was typed.
        EXPECT_EQ(r.err.rfind("tomarel-cli: --jpeg-keep-luma and " + conflict[0], 0), 0u) << r.err;
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"a.jpg", "b.png"}));

    // A named toner at full strength goes; the PNG of the same batch fails and leaves nothing.
    RunResult r = run({"--jpeg-keep-luma", "--preset", "selenium", "--strength", "100", path("a.jpg"), path("b.png")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("tomarel-cli: " + path("b.png") + ": --jpeg-keep-luma ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("PNG"), std::string::npos) << r.err;
    EXPECT_EQ(names(), (std::vector<std::string>{"$a.jpg", "a.jpg", "b.png"}));
    r = run({"--preset", "selenium", "-o", path("exact.jpg"), path("a.jpg")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Compares with the ordinary way of toning the same file. 50 dB corresponds to a mean squared
    // error of about 0.65, so the two may differ by little more than rounding.
    EXPECT_GE(psnr(bgrOf(readPicture(path("$a.jpg")).bitmap), bgrOf(readPicture(path("exact.jpg")).bitmap)), 50.0);

    // From standard input to standard output: the same bytes as from the file.
    Launch piped;
    piped.args = {"--jpeg-keep-luma", "--preset", "selenium", "-", "-o", "-"};
    piped.input = path("a.jpg");
    r = run(piped);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, readFile(path("$a.jpg")));
}

// The level affects only how hard the data is compressed. All results must decode to the same
// pixels, and the default level is checked along with both ends of the range.
TEST_F(CliTest, PngLevelTradesSizeForTheSamePixels)
{
    using namespace testpictures;
    writeFile(path("a.png"), bytesOf(makePng({.width = 64, .height = 48, .colorType = 2, .bitDepth = 8, .rows = photo(64, 48, 3)})));
    ASSERT_EQ(run({"--png-level", "0", "-o", path("stored.png"), path("a.png")}).exitCode, 0);
    ASSERT_EQ(run({"--png-level", "9", "-o", path("small.png"), path("a.png")}).exitCode, 0);
    ASSERT_EQ(run({"-o", path("default.png"), path("a.png")}).exitCode, 0);
    // Level 0 stores without compressing, so the file is larger than its 64 * 48 * 3 = 9216 bytes
    // of pixels.
    EXPECT_GT(fs::file_size(path("stored.png")), 64u * 48u * 3u);
    EXPECT_LT(fs::file_size(path("small.png")), fs::file_size(path("stored.png")));
    const Picture stored = readPicture(path("stored.png"));
    for (const char* name : {"small.png", "default.png"})
        EXPECT_EQ(bgrOf(readPicture(path(name)).bitmap), bgrOf(stored.bitmap)) << name;
}

// The result's extension follows --format, so two sources of one stem would meet in one result.
TEST_F(CliTest, TwoSourcesWhoseResultsMeetUnderTheFormatsExtension)
{
    using namespace testpictures;
    writeFile(path("a.jpg"), bytesOf(makeJpeg({.width = 4, .height = 4, .pixels = photo(4, 4, 3)})));
    writeFile(path("a.png"), bytesOf(makePng({.width = 4, .height = 4, .rows = photo(4, 4, 3)})));
    // $a.jpg and $a.png would not collide, but with --format png both results are called $a.png.
    // The run must be refused before either is written.
    const RunResult r = run({"--format", "png", path("a.jpg"), path("a.png")});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(path("$a.png")), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("$a.png")));
    // The same conversion works with one source, so it was the collision that was refused above.
    EXPECT_EQ(run({"--format", "png", path("a.jpg")}).exitCode, 0);
    EXPECT_EQ(readPicture(path("$a.png")).format, ImageFormat::Png);
}

// The reader goes by the bytes in the file. A TIFF with a .bmp name is read as a TIFF, and its
// result keeps both that format and that name.
TEST_F(CliTest, ContentDecidesNotTheName)
{
    using namespace testpictures;
    writeFile(path("really-a-tiff.bmp"), bytesOf(makeTiff({.pages = {{.width = 3, .height = 2, .rows = photo(3, 2, 3)}}})));
    writeFile(path("text.png"), "not a picture at all");
    const RunResult r = run({path("really-a-tiff.bmp"), path("text.png")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(readPicture(path("$really-a-tiff.bmp")).format, ImageFormat::Tiff);
    EXPECT_EQ(r.err, "tomarel-cli: " + path("text.png") + ": Tomarel が読める画像ではありません\n");
}
#endif

} // namespace

#ifdef TOMAREL_WITH_CODECS
// A BMP job opens none of the picture libraries (their loading would cost each start more than the
// job), a PNG job opens libspng alone, and a library that cannot be opened fails its pictures only.
TEST_F(CliTest, PictureLibrariesAreOpenedForTheirPicturesOnly)
{
    using namespace testpictures;
    writeFile(path("in.bmp"), bmp24(4, 2, somePixels(4 * 2, 5)));
    writeFile(path("in.png"), bytesOf(makePng({.width = 3, .height = 2, .colorType = 2, .bitDepth = 8, .rows = photo(3, 2, 3)})));
    const std::vector<std::string> libraries = {"libspng", "libjpeg", "libwebp", "libtiff"};
    // Searches the loader's log on standard error for opened files and returns the libraries found
    // in the order of the list above, so the result can be compared with a fixed list.
    const auto opened = [&](const std::string& err) {
        std::vector<std::string> found;
        for (const std::string& library : libraries)
            if (err.find("file=" + library) != std::string::npos)
                found.push_back(library);
        return found;
    };

    Launch launch;
    // Makes the glibc loader report each file it opens on standard error. For these runs r.err is
    // therefore full of loader text and is not compared as a whole.
    launch.environment = {"LD_DEBUG=files"};
    launch.args = {"--tint", "0,255", "-o", path("out.bmp"), path("in.bmp")};
    RunResult r = run(launch);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The picture libraries must not be linked in the usual way: the loader would then open them
    // at each start, even for a BMP.
    EXPECT_EQ(opened(r.err), std::vector<std::string>{});
    launch.args = {"-o", path("out.png"), path("in.png")};
    r = run(launch);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(opened(r.err), std::vector<std::string>{"libspng"});

    // The loader looks in LD_LIBRARY_PATH first and finds a file that is no library there.
    fs::create_directory(path("lib"));
    // The name must be the one the tool asks the loader for; under another name the system's own
    // library would be found.
    writeFile(path("lib/libspng.so.0"), "not a library");
    launch.environment = {"LD_LIBRARY_PATH=" + path("lib")};
    // The PNG comes first, so the BMP behind it shows that the run goes on after the library could
    // not be opened.
    launch.args = {path("in.png"), path("in.bmp")};
    r = run(launch);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("tomarel-cli: " + path("in.png") + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("PNG"), std::string::npos) << r.err;
    // The message has to carry the loader's reason with the file name, so a user can see which
    // library is at fault.
    EXPECT_NE(r.err.find("libspng.so.0"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("$in.png")));
    EXPECT_TRUE(fs::exists(path("$in.bmp")));
}
#endif
