// tomarel-cli: tones (and optionally resizes) many pictures through the same workflow as the window.
#include "atomicfile.h"
#include "batch.h"
#include "codec.h"
#include "errors.h"
#include "job.h"
#include "kernel_level.h"
#include "libraries.h"
#include "toners.h"
#include "naming.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view programName = "tomarel-cli";
constexpr int exitOk = 0;
constexpr int exitFailed = 1;
// Also returned when checkKernelLevel() throws, not just for a bad command line.
constexpr int exitUsage = 2;

constexpr std::string_view usageText = "Usage: tomarel-cli [OPTION]... INPUT...\n";

constexpr std::string_view helpText =
    "Tones pictures (BMP, PNG, JPEG, WebP, TIFF; the content decides, not the name) with one chroma\n"
    "pair (U, V), keeping each pixel's luma, and saves them in the source's format (a BMP as a\n"
    "24-bit BMP). The result of dir/photo.jpg goes to dir/$photo.jpg unless told otherwise. An\n"
    "INPUT of - is read from standard input; its result goes to standard output unless -o names\n"
    "a file.\n"
    "\n"
    "Toning and size:\n"
    "  --tint U,V          chroma pair, each 0..255 (default 117,137: the factory sepia)\n"
    "      --preset NAME   the chroma pair of a built-in toner (--list-presets shows them)\n"
    "      --list-presets  print the built-in toners, one 'NAME U,V' a line, and exit\n"
    "      --strength S    keep S percent of the tone and the rest of the untoned pixel, 0..100\n"
    "                      (default 100; 0 leaves the picture's colours as they are)\n"
    "      --split US,VS:UH,VH\n"
    "                      split toning: the shadows get (US, VS) and the highlights (UH, VH),\n"
    "                      blended in between; in place of --tint or --preset\n"
    "      --balance B     with --split, the luma 0..255 where the blend is halfway (default 128)\n"
    "  --no-tone           do not tone; only bring the picture to 24 bits (and resize it)\n"
    "  --resize WxH        after toning, resize to W x H pixels (width first, then height;\n"
    "                      cubic when enlarging, area average when reducing; in the stored\n"
    "                      picture's axes, whatever its EXIF orientation)\n"
    "\n"
    "Formats:\n"
    "      --format FORMAT write bmp, png, jpeg, webp or tiff (default: the picture extension of\n"
    "                      -o FILE, else the source's format); a result in another format than\n"
    "                      its source gets that format's extension (.bmp .png .jpg .webp .tif)\n"
    "      --quality Q     JPEG and WebP quality 1..100 (default: a JPEG source's estimated\n"
    "                      quality, else 90); without it a lossless source gives a lossless WebP\n"
    "      --png-level L   PNG deflate level 0..9: 0 stores, 1 is fastest, 9 smallest (default 6)\n"
    "      --jpeg-keep-luma\n"
    "                      JPEG to JPEG by the DCT blocks: luma's kept as they are (no second\n"
    "                      loss), chroma set to the tint; a plain tint only (no --split,\n"
    "                      --strength, --no-tone, --resize, --quality); an input that is not a\n"
    "                      YCbCr or grey JPEG fails\n"
    "      --strip         leave ICC profile, EXIF, XMP, resolution and text out of the result\n"
    "      --all-pages     tone every page of a multi-page TIFF (default: the first page only)\n"
    "  Results are 8-bit RGB: grey, palette and CMYK sources (CMYK by the plain formula, without\n"
    "  colour management) become RGB, and 16-bit samples are toned and written at 8 bits. Alpha is\n"
    "  kept where the result's format has it; what a result cannot hold (alpha in JPEG or BMP,\n"
    "  metadata in BMP, pages after the first outside TIFF) is left out with one note on stderr\n"
    "  for each kind.\n"
    "\n"
    "Where results go:\n"
    "  -o, --output FILE   write the result to FILE (exactly one INPUT); - is standard output.\n"
    "                      A device, FIFO or socket named here is written into straight\n"
    "      --out-dir DIR   put every result into DIR (which must exist) under its \"$\" name\n"
    "      --prefix TEXT   put TEXT in place of the \"$\" of result names; an empty TEXT needs\n"
    "                      an --out-dir that holds no INPUT\n"
    "  -n, --no-clobber    keep existing results: their inputs are skipped, with a note\n"
    "\n"
    "Running:\n"
    "  -j, --jobs N        work on N inputs at once (default: the number of processors)\n"
    "      --max-memory SIZE\n"
    "                      keep the pictures in flight under SIZE bytes together (suffix K, M,\n"
    "                      G or T; default 2G); a picture waits until it fits, and one larger\n"
    "                      than SIZE runs alone\n"
    "      --progress      show the run's progress on stderr: one line redrawn on a terminal,\n"
    "                      else a line per finished file; then a summary\n"
    "  -q, --quiet         print nothing but errors (no notes, no progress)\n"
    "  -h, --help          show this help and exit\n"
    "      --version       show the version and exit\n"
    "\n"
    "Safe output: a result is written beside its target and renamed into place, so a file there\n"
    "is either kept whole or replaced whole, with its permission bits. A symbolic link is\n"
    "followed (never replaced) when it belongs to you, to root or to the owner of its folder;\n"
    "any other link is refused. A file you may not write, a folder, and the input itself are\n"
    "refused. A device, FIFO or socket is never replaced, and written into only when -o names\n"
    "it. Two inputs with one result are a usage error; an input that is the result of another\n"
    "input of the run ($a.bmp beside a.bmp) is skipped. A picture is never written to a\n"
    "terminal.\n"
    "\n"
    "Signals: SIGINT, SIGTERM and SIGHUP stop the run: no new input starts, the ones under way\n"
    "are abandoned, and no temporary or half-written file is left (only a device or FIFO that\n"
    "-o named may hold part of a picture). The exit status is then 130, 143 or 129. A second\n"
    "signal ends the program at once.\n"
    "\n"
    "Exit status: 0 when every input was written or skipped, 1 when any input failed (each\n"
    "failure is reported on stderr as 'tomarel-cli: INPUT: message'; the other inputs are still\n"
    "processed and a failed input leaves no output file), 2 for a usage error (nothing written).\n"
    "\n"
    "Examples:\n"
    "  tomarel-cli photo.bmp                        writes $photo.bmp beside photo.bmp\n"
    "  tomarel-cli --preset selenium --strength 60 photo.jpg\n"
    "  tomarel-cli --split 150,112:104,138 --balance 100 photo.png\n"
    "  tomarel-cli -n *.bmp                         tones what has no result yet\n"
    "  find . -name '*.bmp' -print0 | xargs -0 tomarel-cli --out-dir toned\n"
    "  cat a.bmp | tomarel-cli - -o - | ...         a filter from stdin to stdout\n"
    "  tomarel-cli --out-dir toned --prefix '' --progress -j 4 *.bmp\n"
    "\n"
    "Pictures larger than 1 GiB as 24-bit rasters are refused before they are read or resized;\n"
    "set TOMAREL_MAX_IMAGE_BYTES to a number of bytes to change that limit.\n";

// Filled by parseArguments(), tested by checkUsage() and copied into every job by run(). The
// optionals keep "not given" apart from a given value: an empty prefix is a real request, while a
// missing one leaves the job's own prefix alone.
struct Options {
    workflow::Toning toning;
    std::optional<workflow::Size> resize;
    bool progress = false;
    bool quiet = false;
    // 0 stands for no -j, since parseJobs() refuses it as a value.
    unsigned jobs = 0;
    std::optional<std::string> output;
    std::optional<std::string> outDir;
    std::optional<std::string> prefix;
    bool noClobber = false;
    std::uint64_t maxMemory = workflow::defaultMemoryBudget;
    workflow::Encoding encoding;
    std::vector<std::string> inputs;
};

// Thrown by the option parsers and by checkUsage(), and caught in main(), which prints the message
// with the usage line and returns exitUsage. It does not derive from std::exception, so a handler
// for that type would miss it.
struct UsageError {
    std::string message;
};

// Accepts text only when all of it is one number. std::from_chars skips no blanks and takes no
// plus sign; for "12x" it stops at the x, so end falls short and the result is false. Numbers too
// large for Int fail as well, and a minus sign is taken only for signed types.
template <typename Int>
bool parseInt(std::string_view text, Int& value)
{
    if (text.empty())
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// Cuts at the first separator. A text without one and a text ending in one both give an empty
// second part, so callers that insist on the separator look for it themselves.
std::pair<std::string_view, std::string_view> splitAt(std::string_view text, char separator)
{
    const auto at = text.find(separator);
    if (at == std::string_view::npos)
        return {text, {}};
    return {text.substr(0, at), text.substr(at + 1)};
}

// Two integers "U,V", each 0..255, into pair; false when text is not that.
bool parsePair(std::string_view text, workflow::Tint& pair)
{
    const auto [uText, vText] = splitAt(text, ',');
    // int can hold 256 or -1, so the range test sees such numbers before the casts to a byte would
    // fold them into range.
    int u = -1;
    int v = -1;
    if (text.find(',') == std::string_view::npos || !parseInt(uText, u) || !parseInt(vText, v) || u < 0 || u > 255 ||
        v < 0 || v > 255)
        return false;
    // Written only after both numbers passed, so a refused text leaves pair as it was.
    pair = {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(v)};
    return true;
}

void parseTint(std::string_view text, Options& options)
{
    if (!parsePair(text, options.toning.tint))
        throw UsageError{"--tint wants U,V with two integers from 0 to 255, not '" + std::string(text) + "'"};
}

void parsePreset(std::string_view name, Options& options)
{
    const Toner* toner = findToner(name);
    if (toner == nullptr)
        throw UsageError{"--preset: no toner called '" + std::string(name) + "' (--list-presets shows them)"};
    // Goes into the same field as --tint, which is why parseArguments() does not let the two
    // appear together.
    options.toning.tint = {toner->tint.U, toner->tint.V};
}

// "150,112:104,138" is cut at the colon into shadows 150,112 and highlights 104,138. The parts go
// into a local Split first, so options change only when both are good. A balance is not known
// here; parseArguments() adds it after its loop.
void parseSplit(std::string_view text, Options& options)
{
    const auto [shadows, highlights] = splitAt(text, ':');
    workflow::Split split;
    if (text.find(':') == std::string_view::npos || !parsePair(shadows, split.shadows) ||
        !parsePair(highlights, split.highlights))
        throw UsageError{"--split wants US,VS:UH,VH with four integers from 0 to 255, not '" + std::string(text) + "'"};
    options.toning.split = split;
}

int parseBounded(std::string_view option, std::string_view text, int low, int high)
{
    int value = 0;
    if (!parseInt(text, value) || value < low || value > high)
        throw UsageError{std::string(option) + " wants an integer from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not '" + std::string(text) + "'"};
    return value;
}

void parseResize(std::string_view text, Options& options)
{
    // "800x600" and "800X600" both work. In "800x600x2" the cut is at the first x, and the rest,
    // "600x2", is refused by parseInt().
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
    // With an unsigned type, std::from_chars refuses a minus sign by itself.
    unsigned jobs = 0;
    if (!parseInt(text, jobs) || jobs == 0 || jobs > 1024)
        throw UsageError{"-j wants a number of jobs from 1 to 1024, not '" + std::string(text) + "'"};
    options.jobs = jobs;
}

void parseFormat(std::string_view text, Options& options)
{
    const Codec* codec = codecNamed(text);
    if (codec == nullptr)
        throw UsageError{"--format wants bmp, png, jpeg, webp or tiff (as this build has them), not '" +
                         std::string(text) + "'"};
    options.encoding.format = codec->format;
}

void parseQuality(std::string_view text, Options& options)
{
    int quality = 0;
    // 0 must stay refused, because parseArguments() reads an encoding.quality of 0 as "no
    // --quality given".
    if (!parseInt(text, quality) || quality < 1 || quality > 100)
        throw UsageError{"--quality wants an integer from 1 to 100, not '" + std::string(text) + "'"};
    options.encoding.quality = quality;
}

void parsePngLevel(std::string_view text, Options& options)
{
    int level = 0;
    if (!parseInt(text, level) || level < 0 || level > 9)
        throw UsageError{"--png-level wants an integer from 0 to 9, not '" + std::string(text) + "'"};
    options.encoding.pngLevel = level;
}

// "512M", "4G", "1000000": bytes, the suffixes binary (K = 1024), optionally followed by "iB" or "B".
void parseMemory(std::string_view text, Options& options)
{
    // Always throws, so the code after a call to it can rely on the condition just tested.
    const auto refuse = [&] {
        throw UsageError{"--max-memory wants a positive size such as 512M or 4G, not '" + std::string(text) + "'"};
    };
    // With digits only, the search gives npos, and the minimum turns that into the whole length. A
    // text that starts with a letter gives 0 digits, which parseInt() refuses as empty.
    const auto digits = std::min(text.find_first_not_of("0123456789"), text.size());
    std::uint64_t value = 0;
    if (!parseInt(text.substr(0, digits), value) || value == 0)
        refuse();
    std::string_view unit = text.substr(digits);
    int shift = 0;
    if (!unit.empty() && unit != "B" && unit != "b") {
        constexpr std::string_view letters = "KMGT";
        // Clearing bit 0x20 turns a lower-case letter into its capital. The place in the list then
        // gives the shift: M is at 1, so 10 * 2 = 20 bits, and 512M becomes 512 * 1048576 bytes.
        const auto at = letters.find(static_cast<char>(unit[0] & ~0x20));
        if (at == std::string_view::npos)
            refuse();
        shift = 10 * static_cast<int>(at + 1);
        unit.remove_prefix(1);
        if (!unit.empty() && unit != "B" && unit != "iB")
            refuse();
    }
    // A shift would silently drop high bits. For T the shift is 40, so the largest value accepted
    // is 2^24 - 1 = 16777215.
    if (value > (UINT64_MAX >> shift))
        refuse();
    options.maxMemory = value << shift;
}

// What main() does after parsing. The three actions other than Run are returned as soon as their
// option is met, so arguments after it are not read and the checks of combinations do not take
// place.
enum class Action { Run, Help, Version, ListPresets };

// Reads the arguments in one pass and tests combinations only afterwards, since the options may
// come in any order. When an option with a value is repeated, the last value counts. A problem is
// thrown as UsageError, which can leave options partly filled.
Action parseArguments(int argc, char** argv, Options& options)
{
    // Set by --no-tone, despite the name. These flags exist because the stored values alone cannot
    // show whether an option was given.
    bool toneGiven = false;
    bool tintGiven = false;
    bool presetGiven = false;
    bool strengthGiven = false;
    // Kept aside because --balance may come before --split, and the Split it belongs to does not
    // exist until then.
    std::optional<std::uint8_t> balance;
    bool onlyInputs = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A lone "-" is an input, not an option. An empty argument also counts as an input, and
        // has to be caught before arg[0] is read.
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
        // Stays without a value unless one is attached to the option; an attached empty one, as in
        // "--prefix=", still counts as given.
        std::optional<std::string_view> inlineValue;
        if (arg.starts_with("--")) {
            const auto [before, after] = splitAt(arg, '=');
            // Only the first "=" divides, so "--output=a=b" means the file a=b.
            if (arg.find('=') != std::string_view::npos) {
                name = before;
                inlineValue = after;
            }
        } else if (arg.size() > 2 && (arg[1] == 'o' || arg[1] == 'j')) {
            // "-j4" and "-ofile" are the only attached short forms. Flags cannot be joined: "-qn"
            // keeps its whole text as the name and ends as an unknown option.
            name = arg.substr(0, 2);
            inlineValue = arg.substr(2);
        }
        // Moves i forward when it takes the next argument, so an option may call it only once.
        // That argument is taken even when it begins with a dash, as "-o -" requires.
        const auto value = [&]() -> std::string_view {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= argc)
                throw UsageError{"option " + std::string(name) + " needs a value"};
            return argv[++i];
        };
        // Makes "--quiet=no" an error; otherwise the value would be dropped and the option
        // switched on.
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
        if (name == "--list-presets") {
            noValue();
            return Action::ListPresets;
        }
        if (name == "--tint") {
            parseTint(value(), options);
            tintGiven = true;
        } else if (name == "--preset") {
            parsePreset(value(), options);
            presetGiven = true;
        } else if (name == "--strength") {
            options.toning.strength = parseBounded("--strength", value(), 0, 100);
            strengthGiven = true;
        } else if (name == "--split") {
            parseSplit(value(), options);
        } else if (name == "--balance") {
            balance = static_cast<std::uint8_t>(parseBounded("--balance", value(), 0, 255));
        } else if (name == "--no-tone") {
            noValue();
            options.toning.tone = false;
            toneGiven = true;
        } else if (name == "--resize") {
            parseResize(value(), options);
        } else if (name == "--progress") {
            noValue();
            options.progress = true;
        } else if (name == "-q" || name == "--quiet") {
            noValue();
            options.quiet = true;
        } else if (name == "-n" || name == "--no-clobber") {
            noValue();
            options.noClobber = true;
        } else if (name == "-j" || name == "--jobs") {
            parseJobs(value(), options);
        } else if (name == "--max-memory") {
            parseMemory(value(), options);
        } else if (name == "--format") {
            parseFormat(value(), options);
        } else if (name == "--quality") {
            parseQuality(value(), options);
        } else if (name == "--png-level") {
            parsePngLevel(value(), options);
        } else if (name == "--jpeg-keep-luma") {
            noValue();
            options.encoding.keepLuma = true;
        } else if (name == "--strip") {
            noValue();
            options.encoding.strip = true;
        } else if (name == "--all-pages") {
            noValue();
            options.encoding.allPages = true;
        } else if (name == "-o" || name == "--output") {
            const std::string_view output = value();
            if (output.empty())
                throw UsageError{"-o needs a file name"};
            options.output = std::string(output);
        } else if (name == "--out-dir") {
            const std::string_view folder = value();
            if (folder.empty())
                throw UsageError{"--out-dir needs a folder"};
            options.outDir = std::string(folder);
        } else if (name == "--prefix") {
            // May be empty here; checkUsage() decides whether that is allowed, because it depends
            // on the folders.
            options.prefix = std::string(value());
        } else {
            throw UsageError{"unknown option '" + std::string(arg) + "'"};
        }
    }
    // From here on the arguments have all been read, and only their combinations are tested.
    if (toneGiven && tintGiven)
        throw UsageError{"--tint and --no-tone exclude each other"};
    if (toneGiven && presetGiven)
        throw UsageError{"--preset and --no-tone exclude each other"};
    if (tintGiven && presetGiven)
        throw UsageError{"--tint and --preset exclude each other"};
    if (options.toning.split && (tintGiven || presetGiven))
        throw UsageError{"--split replaces the tint: it goes with neither --tint nor --preset"};
    if (options.toning.split && toneGiven)
        throw UsageError{"--split and --no-tone exclude each other"};
    if (balance && !options.toning.split)
        throw UsageError{"--balance needs --split"};
    // split surely holds a value here, since the test before has thrown otherwise.
    if (balance)
        options.toning.split->balance = *balance;
    if (strengthGiven && toneGiven)
        throw UsageError{"--strength and --no-tone exclude each other"};
    if (options.encoding.keepLuma) {
        // The route copies luma's blocks and writes one chroma level: nothing else can change.
        const auto refuse = [](std::string_view other) {
            throw UsageError{"--jpeg-keep-luma and " + std::string(other) + " exclude each other"};
        };
        if (toneGiven)
            refuse("--no-tone");
        if (options.toning.split)
            refuse("--split");
        // Tests the value and not strengthGiven, so a "--strength 100", which asks for the full
        // tone, is let through.
        if (options.toning.strength != 100)
            refuse("--strength below 100");
        if (options.resize)
            refuse("--resize");
        if (options.encoding.quality != 0)
            refuse("--quality (luma keeps its source's quantisation)");
        if (options.encoding.format && *options.encoding.format != ImageFormat::Jpeg)
            refuse("--format " + std::string(codecFor(*options.encoding.format).name));
        // Only a name whose extension stands for another format is refused. A name for which
        // formatOfExtension() finds no format passes.
        if (options.output)
            if (const auto named = workflow::formatOfExtension(*options.output); named && *named != ImageFormat::Jpeg)
                refuse("-o " + displayPath(*options.output) + " (a " + std::string(codecFor(*named).title) +
                       " name; the result is a JPEG)");
    }
    if (options.inputs.empty())
        throw UsageError{"no input file given"};
    // No input at all was refused just before, so this reports two or more.
    if (options.output && options.inputs.size() != 1)
        throw UsageError{"-o needs exactly one input, " + std::to_string(options.inputs.size()) + " given"};
    if (options.output && (options.outDir || options.prefix))
        throw UsageError{"-o names the result itself; --out-dir and --prefix do not go with it"};
    return Action::Run;
}

// Device and inode number together identify a folder, so "a", "./a" and a symbolic link to it
// compare equal where their texts would not. If either path cannot be examined, the answer is
// false.
bool sameFolder(const std::string& a, const std::string& b)
{
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Keeps the slash: "dir/a.bmp" gives "dir/", and "/a.bmp" gives "/" instead of an empty path. A
// bare name lies in the current folder.
std::string folderOf(const std::string& input)
{
    const auto slash = input.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : input.substr(0, slash + 1);
}

// The rules that need the file system and the terminals, once the arguments are read.
void checkUsage(const Options& options)
{
    const std::string stream(workflow::standardStream);
    const auto standardInputs = std::count(options.inputs.begin(), options.inputs.end(), stream);
    if (standardInputs > 1)
        throw UsageError{"standard input (-) can be read only once"};
    if (standardInputs == 1 && options.outDir)
        throw UsageError{"the picture from standard input (-) has no name to put into --out-dir"};
    if (standardInputs == 1 && ::isatty(STDIN_FILENO) == 1)
        throw UsageError{"will not read a picture from a terminal; give - a file or a pipe"};
    // Without -o, a result goes to standard output only when its input came from standard input.
    // run() applies the same rule to each job, so the two must change together.
    const bool toStandardOutput = options.output ? *options.output == stream : standardInputs == 1;
    if (toStandardOutput && ::isatty(STDOUT_FILENO) == 1)
        throw UsageError{"will not write a picture to a terminal; redirect standard output or use -o FILE"};
    if (options.outDir) {
        struct stat status {};
        if (::stat(options.outDir->c_str(), &status) != 0)
            throw UsageError{"--out-dir " + displayPath(*options.outDir) + ": " + std::strerror(errno)};
        // stat() succeeded here and set no error, so the message for ENOTDIR is asked for by name.
        if (!S_ISDIR(status.st_mode))
            throw UsageError{"--out-dir " + displayPath(*options.outDir) + ": " + std::strerror(ENOTDIR)};
    }
    // With an empty prefix a result bears its input's name, so only a different folder keeps the
    // two apart.
    if (options.prefix && options.prefix->empty()) {
        if (!options.outDir)
            throw UsageError{"an empty --prefix would write every result onto its input; give --out-dir too"};
        for (const std::string& input : options.inputs)
            if (input != stream && sameFolder(folderOf(input), *options.outDir))
                throw UsageError{"an empty --prefix would write " + displayPath(input) + " onto itself in --out-dir"};
    }
    // A bad limit would switch itself off silently otherwise.
    try {
        (void)maxImageBytes();
    } catch (const TomarelError& error) {
        // Rethrown as a usage error, so main() reports it and returns exitUsage before any job is
        // made.
        throw UsageError{error.what()};
    }
}

// 0 until a signal arrives, then the number of the first one. onSignal() writes it; the observers
// in run() poll it to cancel jobs, and run() turns it into the exit status.
std::atomic<int> caughtSignal{0};
// A handler may interrupt a thread at any point, so an atomic built on a lock could wait for ever
// on the thread it interrupted.
static_assert(std::atomic<int>::is_always_lock_free);

// The first signal asks the run to stop; a second one ends the program at once, taking the
// temporaries in flight with it.
extern "C" void onSignal(int number)
{
    int none = 0;
    // Stores the number only while the value is still 0, in one step. The first signal therefore
    // keeps its place and decides the exit status, and a later one, of whichever kind, gets into
    // the branch.
    if (!caughtSignal.compare_exchange_strong(none, number)) {
        removeTemporariesInFlight();
        ::_exit(128 + number);
    }
}

void installSignalHandlers()
{
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Lets an interrupted read or write carry on instead of failing with EINTR; the jobs learn of
    // the signal through their cancelled() check.
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(number, &action, nullptr);
    // A closed pipe on standard output is a failed write, reported like any other.
    std::signal(SIGPIPE, SIG_IGN);
}

// Cuts to whole seconds: 65 seconds give "1:05" and 3725 give "1:02:05". The hours appear only
// from 3600 seconds on.
std::string duration(std::chrono::steady_clock::duration span)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span).count();
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    return text;
}

// Everything the run says on stderr: failures, notes and the progress, one writer at a time.
class Reporter {
public:
    // Keeps a reference to options.inputs, so the Options must outlive the reporter. Quiet
    // overrides progress, and the terminal is asked only when progress is wanted.
    Reporter(const Options& options, std::size_t total)
        : m_total(total), m_quiet(options.quiet), m_progress(options.progress && !options.quiet),
          m_terminal(m_progress && ::isatty(STDERR_FILENO) == 1), m_inputs(options.inputs), m_percent(total, -1),
          m_start(std::chrono::steady_clock::now())
    {
        // Started in the body, when the mutex and the other members that tick() uses have been
        // constructed.
        if (m_terminal)
            m_ticker = std::thread([this] { tick(); });
    }
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;
    ~Reporter()
    {
        if (m_ticker.joinable()) {
            {
                // Set under the mutex, so the change cannot fall between tick()'s test of the flag
                // and its wait; the wake-up would then be missed and the join held up until the
                // timeout.
                std::lock_guard lock(m_mutex);
                m_stopping = true;
            }
            m_wake.notify_all();
            // The thread uses the members, so it must have ended before they are destroyed.
            m_ticker.join();
        }
    }

    // From the worker that starts the job.
    void started(std::size_t index)
    {
        std::lock_guard lock(m_mutex);
        m_percent[index] = 0;
        // With several jobs under way, the progress line names the one started last.
        m_current = index;
        redraw();
    }

    void percent(std::size_t index, std::int32_t value)
    {
        std::lock_guard lock(m_mutex);
        m_percent[index] = std::clamp(value, 0, 100);
        const auto now = std::chrono::steady_clock::now();
        // Limits drawing to about ten times a second however often jobs report. A value that is
        // not drawn is still stored and counts in the next redraw.
        if (now - m_drawn >= std::chrono::milliseconds(100))
            redraw();
    }

    void finished(std::size_t index, const workflow::Outcome& outcome)
    {
        std::lock_guard lock(m_mutex);
        // Takes out the job's partial share, because m_done now counts it as a whole one.
        m_percent[index] = -1;
        ++m_done;
        // An abandoned job counts as done but is neither written, skipped nor failed, and nothing
        // is printed for it.
        if (outcome.cancelled)
            return;
        if (outcome.skipped) {
            ++m_skipped;
            if (!m_quiet)
                say(prefixed(index, outcome.message));
        } else if (outcome.failed) {
            // Failures are printed even when quiet; notes and skipped inputs are not.
            ++m_failed;
            say(prefixed(index, outcome.message));
        } else {
            ++m_written;
            if (!m_quiet)
                for (const std::string& note : outcome.notes)
                    say(prefixed(index, note));
        }
        // The line per file is for a log or pipe; a terminal has the redrawn line instead.
        if (m_progress && !m_terminal) {
            std::string status;
            if (outcome.skipped)
                status = text(MessageId::ProgressSkipped);
            else if (outcome.failed)
                status = text(MessageId::ProgressFailed);
            else
                status = std::string(text(MessageId::Saved)).append(displayPath(outcome.output));
            std::string line("[");
            line.append(std::to_string(m_done)).append("/").append(std::to_string(m_total)).append("] ");
            line.append(displayPath(m_inputs[index])).append(": ").append(status);
            say(line);
        }
        redraw();
    }

    void summary()
    {
        std::lock_guard lock(m_mutex);
        if (!m_progress)
            return;
        // The ticker thread runs until the destructor, so without this flag it could draw a
        // progress line again under the summary.
        m_finished = true;
        say(withValues(text(MessageId::ProgressSummary),
                       {std::to_string(m_total), std::to_string(m_written), std::to_string(m_skipped),
                        std::to_string(m_failed), duration(std::chrono::steady_clock::now() - m_start)}));
    }

private:
    std::string prefixed(std::size_t index, const std::string& message) const
    {
        return std::string(programName) + ": " + displayPath(m_inputs[index]) + ": " + message;
    }

    // A line of its own; on a terminal the progress line is cleared first and drawn again after.
    void say(const std::string& line)
    {
        // "\r" goes to the start of the row and "\033[K" erases to its end, so nothing of a longer
        // progress line stays behind the message.
        if (m_terminal && m_shown)
            std::fputs("\r\033[K", stderr);
        // The cursor is now on a fresh row, so the next message has nothing to clear until
        // redraw() has drawn again.
        m_shown = false;
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }

    // Needs m_mutex held by the caller, as say() does. The time left assumes a steady pace: with 2
    // of 4 jobs done and a third at 50 percent the fraction is 2.5 / 4 = 0.625, so after 50
    // seconds 50 * 0.375 / 0.625 = 30 are left.
    void redraw()
    {
        if (!m_terminal || m_finished)
            return;
        const auto now = std::chrono::steady_clock::now();
        m_drawn = now;
        double fraction = static_cast<double>(m_done);
        for (const int value : m_percent)
            if (value > 0)
                fraction += value / 100.0;
        fraction /= static_cast<double>(std::max<std::size_t>(m_total, 1));
        const auto elapsed = now - m_start;
        // Stands while nothing has advanced, when the estimate would divide by zero.
        std::string left = "?";
        if (fraction > 0.0)
            left = duration(std::chrono::duration_cast<std::chrono::steady_clock::duration>(elapsed * ((1.0 - fraction) / fraction)));
        std::string current = m_current ? displayPath(m_inputs[*m_current]) : std::string();
        const auto build = [&](const std::string& name) {
            return withValues(text(MessageId::ProgressRun),
                              {std::to_string(m_done), std::to_string(m_total), name, duration(elapsed), left});
        };
        // Redrawing in place works only within one terminal row: the file name gives way.
        winsize size{};
        // A terminal may report 0 columns when it does not know its width; 80 is assumed then, as
        // after a failed call.
        const std::size_t columns = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
        // The length of the line with no name in it. Sizes count bytes, so a name beyond ASCII is
        // cut somewhat earlier than its width on screen needs.
        const std::size_t others = build(std::string()).size();
        // With 80 columns and 30 bytes of other text, the name gets 49, one column staying free so
        // that the cursor does not wrap. The lower limit of 11 keeps room - 3 in the next step at
        // 8 or more.
        const std::size_t room = columns > others + 12 ? columns - others - 1 : 11;
        if (current.size() > room) {
            // Keeps the end of the name, which tells files of one folder apart; three bytes go to
            // the dots.
            std::size_t from = current.size() - (room - 3);
            // Bytes of the form 10xxxxxx continue a UTF-8 character. Stepping over them makes the
            // rest start at a whole character.
            while (from < current.size() && (static_cast<unsigned char>(current[from]) & 0xC0u) == 0x80u)
                ++from;
            current = "..." + current.substr(from);
        }
        std::fprintf(stderr, "\r%s\033[K", build(current).c_str());
        std::fflush(stderr);
        m_shown = true;
    }

    // Redraws about once a second, so the elapsed time runs on while no job reports. The wait
    // releases the mutex, which lets the workers in; waking early only means one more redraw.
    void tick()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            m_wake.wait_for(lock, std::chrono::seconds(1));
            if (!m_stopping)
                redraw();
        }
        // Leaves a clean row for the shell when a run ends without a summary, as after a signal.
        if (m_shown)
            std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }

    const std::size_t m_total;
    const bool m_quiet;
    const bool m_progress;
    const bool m_terminal;
    const std::vector<std::string>& m_inputs;
    // Together with m_done this makes up the fraction in redraw(): -1 and 0 add nothing there.
    std::vector<int> m_percent; // of the jobs under way, -1 for the others
    std::optional<std::size_t> m_current;
    std::size_t m_done = 0, m_written = 0, m_skipped = 0, m_failed = 0;
    // True while the cursor's row holds a progress line that say() or tick() has to erase.
    bool m_shown = false;
    bool m_finished = false;
    bool m_stopping = false;
    const std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_drawn{};
    // Guards the counters, m_percent and the writing to stderr. started(), percent(), finished()
    // and summary() lock it themselves, while say() and redraw() rely on it being held; it is not
    // recursive, so they must not lock it again.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_ticker;
};

void printUsageError(const std::string& message)
{
    // The views are printed by length, since a string_view does not promise a terminating zero.
    std::fprintf(stderr, "%.*s: %s\n%.*s", static_cast<int>(programName.size()), programName.data(), message.c_str(),
                 static_cast<int>(usageText.size()), usageText.data());
    std::fputs("Try 'tomarel-cli --help' for more information.\n", stderr);
}

// Makes one job per input, runs them as a batch and turns the outcomes into the exit status. It
// expects options that have passed checkUsage().
int run(const Options& options)
{
    const std::string stream(workflow::standardStream);
    std::vector<workflow::Job> jobs;
    jobs.reserve(options.inputs.size());
    // The jobs keep the order of the inputs, because Reporter looks up an input's name by the
    // index of its job.
    for (const std::string& input : options.inputs) {
        workflow::Job job;
        job.input = input;
        job.standardInput = input == stream;
        job.toning = options.toning;
        job.resize = options.resize;
        // "-o -" is no path; it shows up as standardOutput instead.
        if (options.output && *options.output != stream)
            job.output.path = options.output;
        job.output.standardOutput = options.output ? *options.output == stream : job.standardInput;
        job.output.folder = options.outDir;
        if (options.prefix)
            job.output.prefix = *options.prefix;
        job.output.keepExisting = options.noClobber;
        job.encoding = options.encoding;
        jobs.push_back(std::move(job));
    }

    // Installed before runBatch(), so a signal during the first job already finds the handler.
    installSignalHandlers();
    Reporter reporter(options, jobs.size());
    const auto observerFor = [&](std::size_t index) {
        workflow::Observer observer;
        // Relaxed order is enough, as the flag announces no other data.
        observer.cancelled = [] { return caughtSignal.load(std::memory_order_relaxed) != 0; };
        reporter.started(index);
        // index is captured by value because the observer outlives this call; the reporter lives
        // until run() returns.
        observer.progress = [&reporter, index](std::int32_t percent) { reporter.percent(index, percent); };
        return observer;
    };

    bool anyFailed = false;
    try {
        workflow::runBatch(
            jobs, options.jobs,
            [&](std::size_t index, const workflow::Outcome& outcome) {
                // A job abandoned after a signal is no failure, as the signal sets the status
                // itself.
                anyFailed = anyFailed || (outcome.failed && !outcome.cancelled);
                reporter.finished(index, outcome);
            },
            observerFor, options.maxMemory);
    } catch (const workflow::OutputCollision& collision) {
        // Counts as a usage error, since the command line gave two inputs the same result.
        printUsageError(collision.what());
        return exitUsage;
    }
    // Comes before the summary and the failure status, so an interrupted run prints no summary and
    // returns 128 plus the signal's number, such as 143 for SIGTERM, even when an input had
    // failed.
    if (const int number = caughtSignal.load(); number != 0)
        return 128 + number;
    reporter.summary();
    return anyFailed ? exitFailed : exitOk;
}

} // namespace

int main(int argc, char** argv)
{
    // Set before the arguments are read, so it already applies when the first error is reported.
    setLanguage(languageFromEnvironment());
    Options options;
    Action action = Action::Run;
    try {
        action = parseArguments(argc, argv, options);
        // Help, the version and the list of presets touch no files, so the rules about terminals
        // and folders do not hold them up.
        if (action == Action::Run)
            checkUsage(options);
    } catch (const UsageError& error) {
        printUsageError(error.message);
        return exitUsage;
    }
    // Help and the presets are answered before checkKernelLevel(), so they work even when that
    // check throws.
    if (action == Action::Help) {
        std::fwrite(usageText.data(), 1, usageText.size(), stdout);
        std::fwrite(helpText.data(), 1, helpText.size(), stdout);
        return exitOk;
    }
    if (action == Action::ListPresets) {
        for (const Toner& toner : builtinToners())
            std::printf("%.*s %d,%d\n", static_cast<int>(toner.name.size()), toner.name.data(), toner.tint.U,
                        toner.tint.V);
        return exitOk;
    }
    try {
        checkKernelLevel();
    } catch (const std::exception& problem) {
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(programName.size()), programName.data(), problem.what());
        return exitUsage;
    }
    // Comes after the check, so a kernel level that stops a run stops this output in the same way.
    if (action == Action::Version) {
        std::printf("tomarel-cli (Tomarel) %s\n", TOMAREL_VERSION);
        std::printf("kernels: %s\n", kernelLevelsLine().c_str());
        std::printf("formats: %s\n", pictureLibraries().c_str());
        return exitOk;
    }
    return run(options);
}
