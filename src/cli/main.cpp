// tomarel-cli: tones (and optionally resizes) many pictures through the same workflow as the window.
#include "batch.h"
#include "errors.h"
#include "job.h"
#include "kernel_level.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

constexpr std::string_view programName = "tomarel-cli";
constexpr int exitOk = 0;
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;

constexpr std::string_view usageText =
    "Usage: tomarel-cli [--tint U,V | --no-tone] [--resize WxH] [--progress] [-j N] [-o OUTPUT] INPUT.bmp...\n";

constexpr std::string_view helpText =
    "Tones Windows BMP pictures with one chroma pair (U, V), keeping each pixel's luma, and saves\n"
    "them as 24-bit BMP files. By default the result of INPUT goes beside it as \"$\" + its file name.\n"
    "\n"
    "Options:\n"
    "  --tint U,V      chroma pair, each 0..255 (default 117,137: the factory sepia)\n"
    "  --no-tone       do not tone; only bring the picture to 24 bits (and resize it)\n"
    "  --resize WxH    after toning, resize to W x H pixels (width first, then height;\n"
    "                  cubic when enlarging, area average when reducing)\n"
    "  --progress      show the progress of resizing on stderr\n"
    "  -j, --jobs N    work on N inputs at once (default: the number of processors)\n"
    "  -o, --output OUTPUT\n"
    "                  write the result to OUTPUT (needs exactly one INPUT)\n"
    "  -h, --help      show this help and exit\n"
    "      --version   show the version and exit\n"
    "\n"
    "Exit status: 0 when every input was written, 1 when any input failed (each failure is\n"
    "reported on stderr as 'tomarel-cli: INPUT: message'; the other inputs are still\n"
    "processed and a failed input leaves no output file), 2 for a usage error.\n"
    "\n"
    "Pictures larger than 1 GiB as 24-bit rasters are refused; set TOMAREL_MAX_IMAGE_BYTES to\n"
    "a number of bytes to change that limit.\n";

struct Options {
    workflow::Toning toning;
    std::optional<workflow::Size> resize;
    bool progress = false;
    unsigned jobs = 0;
    std::optional<std::string> output;
    std::vector<std::string> inputs;
};

struct UsageError {
    std::string message;
};

template <typename Int>
bool parseInt(std::string_view text, Int& value)
{
    if (text.empty())
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

std::pair<std::string_view, std::string_view> splitAt(std::string_view text, char separator)
{
    const auto at = text.find(separator);
    if (at == std::string_view::npos)
        return {text, {}};
    return {text.substr(0, at), text.substr(at + 1)};
}

void parseTint(std::string_view text, Options& options)
{
    const auto [uText, vText] = splitAt(text, ',');
    int u = -1;
    int v = -1;
    if (text.find(',') == std::string_view::npos || !parseInt(uText, u) || !parseInt(vText, v) || u < 0 || u > 255 ||
        v < 0 || v > 255)
        throw UsageError{"--tint wants U,V with two integers from 0 to 255, not '" + std::string(text) + "'"};
    options.toning.tint = {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(v)};
}

void parseResize(std::string_view text, Options& options)
{
    auto separator = text.find('x');
    if (separator == std::string_view::npos)
        separator = text.find('X');
    std::int32_t width = 0;
    std::int32_t height = 0;
    if (separator == std::string_view::npos || !parseInt(text.substr(0, separator), width) ||
        !parseInt(text.substr(separator + 1), height) || width <= 0 || height <= 0)
        throw UsageError{"--resize wants WxH with two positive integers, not '" + std::string(text) + "'"};
    options.resize = workflow::Size{width, height};
}

void parseJobs(std::string_view text, Options& options)
{
    unsigned jobs = 0;
    if (!parseInt(text, jobs) || jobs == 0 || jobs > 1024)
        throw UsageError{"-j wants a number of jobs from 1 to 1024, not '" + std::string(text) + "'"};
    options.jobs = jobs;
}

enum class Action { Run, Help, Version };

Action parseArguments(int argc, char** argv, Options& options)
{
    bool toneGiven = false;
    bool tintGiven = false;
    bool onlyInputs = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (onlyInputs || arg == "-" || arg.empty() || arg[0] != '-') {
            options.inputs.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyInputs = true;
            continue;
        }
        // Long options take their value as "--name=value" or as the next argument.
        std::string_view name = arg;
        std::optional<std::string_view> inlineValue;
        if (arg.starts_with("--")) {
            const auto [before, after] = splitAt(arg, '=');
            if (arg.find('=') != std::string_view::npos) {
                name = before;
                inlineValue = after;
            }
        } else if (arg.size() > 2 && (arg[1] == 'o' || arg[1] == 'j')) {
            name = arg.substr(0, 2);
            inlineValue = arg.substr(2);
        }
        const auto value = [&]() -> std::string_view {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= argc)
                throw UsageError{"option " + std::string(name) + " needs a value"};
            return argv[++i];
        };
        const auto noValue = [&] {
            if (inlineValue)
                throw UsageError{"option " + std::string(name) + " takes no value"};
        };

        if (name == "-h" || name == "--help") {
            noValue();
            return Action::Help;
        }
        if (name == "--version") {
            noValue();
            return Action::Version;
        }
        if (name == "--tint") {
            parseTint(value(), options);
            tintGiven = true;
        } else if (name == "--no-tone") {
            noValue();
            options.toning.tone = false;
            toneGiven = true;
        } else if (name == "--resize") {
            parseResize(value(), options);
        } else if (name == "--progress") {
            noValue();
            options.progress = true;
        } else if (name == "-j" || name == "--jobs") {
            parseJobs(value(), options);
        } else if (name == "-o" || name == "--output") {
            const std::string_view output = value();
            if (output.empty())
                throw UsageError{"-o needs a file name"};
            options.output = std::string(output);
        } else {
            throw UsageError{"unknown option '" + std::string(arg) + "'"};
        }
    }
    if (toneGiven && tintGiven)
        throw UsageError{"--tint and --no-tone exclude each other"};
    if (options.inputs.empty())
        throw UsageError{"no input file given"};
    if (options.output && options.inputs.size() != 1)
        throw UsageError{"-o needs exactly one input, " + std::to_string(options.inputs.size()) + " given"};
    return Action::Run;
}

// One input's resize progress on stderr: a bar redrawn in place on a terminal, lines otherwise.
class ProgressLine {
public:
    ProgressLine(const std::string& input, bool terminal) : m_input(input), m_terminal(terminal) {}
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    ~ProgressLine()
    {
        if (m_terminal && m_last >= 0) {
            std::lock_guard lock(stderrMutex());
            std::fputc('\n', stderr);
            std::fflush(stderr);
        }
    }

    void draw(std::int32_t percent)
    {
        if (percent == m_last)
            return;
        m_last = percent;
        const int clamped = std::clamp(percent, 0, 100);
        std::lock_guard lock(stderrMutex());
        if (m_terminal) {
            constexpr int barWidth = 30;
            const int filled = clamped * barWidth / 100;
            std::string bar(static_cast<std::size_t>(filled), '#');
            bar.append(static_cast<std::size_t>(barWidth - filled), '-');
            std::fprintf(stderr, "\r%s [%s] %3d%%", m_input.c_str(), bar.c_str(), clamped);
        } else {
            std::fprintf(stderr, "%s: %d%%\n", m_input.c_str(), clamped);
        }
        std::fflush(stderr);
    }

    static std::mutex& stderrMutex()
    {
        static std::mutex mutex;
        return mutex;
    }

private:
    const std::string& m_input;
    bool m_terminal;
    std::int32_t m_last = -1;
};

int run(const Options& options)
{
    std::vector<workflow::Job> jobs;
    jobs.reserve(options.inputs.size());
    for (const std::string& input : options.inputs) {
        workflow::Job job;
        job.input = input;
        job.toning = options.toning;
        job.resize = options.resize;
        job.output.path = options.output;
        jobs.push_back(std::move(job));
    }
    const unsigned workers = options.jobs;
    const std::size_t running =
        std::min<std::size_t>(workers != 0 ? workers : std::max(1u, std::thread::hardware_concurrency()), jobs.size());
    // A bar redrawn in place only makes sense for one picture at a time.
    const bool terminalProgress = options.progress && running == 1 && ::isatty(STDERR_FILENO) == 1;

    // Each job's progress line lives while its job runs on its worker.
    std::vector<std::unique_ptr<ProgressLine>> lines(jobs.size());
    const auto observerFor = [&](std::size_t index) {
        workflow::Observer observer;
        if (options.progress && options.resize) {
            lines[index] = std::make_unique<ProgressLine>(options.inputs[index], terminalProgress);
            observer.progress = [line = lines[index].get()](std::int32_t percent) { line->draw(percent); };
        }
        return observer;
    };

    bool anyFailed = false;
    workflow::runBatch(jobs, workers, [&](std::size_t index, const workflow::Outcome& outcome) {
        lines[index].reset();
        if (!outcome.failed)
            return;
        anyFailed = true;
        std::lock_guard lock(ProgressLine::stderrMutex());
        std::fprintf(stderr, "%.*s: %s: %s\n", static_cast<int>(programName.size()), programName.data(),
                     options.inputs[index].c_str(), outcome.message.c_str());
    }, observerFor);
    return anyFailed ? exitFailed : exitOk;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    Action action = Action::Run;
    try {
        action = parseArguments(argc, argv, options);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "%.*s: %s\n%.*s", static_cast<int>(programName.size()), programName.data(),
                     error.message.c_str(), static_cast<int>(usageText.size()), usageText.data());
        std::fputs("Try 'tomarel-cli --help' for more information.\n", stderr);
        return exitUsage;
    }
    if (action == Action::Help) {
        std::fwrite(usageText.data(), 1, usageText.size(), stdout);
        std::fwrite(helpText.data(), 1, helpText.size(), stdout);
        return exitOk;
    }
    try {
        checkKernelLevel();
    } catch (const std::exception& problem) {
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(programName.size()), programName.data(), problem.what());
        return exitUsage;
    }
    if (action == Action::Version) {
        std::printf("tomarel-cli (Tomarel) %s\n", TOMAREL_VERSION);
        return exitOk;
    }
    return run(options);
}
