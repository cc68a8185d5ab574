// _tomarel: the cores and the workflow for Python. tomarel/__init__.py is the public face; this module
// checks arrays, releases the interpreter around every kernel and turns our failures into tomarel.Error.
#include "arrays.h"
#include "batch.h"
#include "codec.h"
#include "errors.h"
#include "kernel_level.h"
#include "messages.h"
#include "naming.h"
#include "tonerows.h"
#include "toners.h"
#include "toning.h"
#include "workflow.h"

#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

using namespace pybind11::literals;

// An array's pixels, with the buffer export that keeps numpy from resizing it while we use them.
struct ArrayPixels {
    // Owns the export, and view points into its memory, so an ArrayPixels must outlive each use of
    // its view. Letting the export go touches Python, so it must happen with the interpreter held,
    // outside the blocks that release it.
    py::buffer_info buffer;
    PixelView view;
};

std::string typeName(const py::handle& object) { return py::str(py::type::of(object).attr("__name__")); }

std::string shapeText(const py::array& array)
{
    // Goes through a Python tuple so that the text looks as numpy users know it, such as (9, 13,
    // 3).
    return py::str(py::tuple(py::cast(std::vector<py::ssize_t>(array.shape(), array.shape() + array.ndim()))));
}

// The pixels of an RGB array, or also of an RGBA one when alphaAllowed; role names it in errors.
ArrayPixels pixelsOf(const py::handle& object, const char* role, bool writable, bool alphaAllowed)
{
    // The checks run from type to dtype, shape, size and writability, each relying on those before
    // it, and the first that fails decides the message.
    if (!py::isinstance<py::array>(object))
        throw py::type_error(std::string(role) + " must be a numpy.ndarray of uint8, not " + typeName(object));
    auto array = py::reinterpret_borrow<py::array>(object);
    const py::dtype dtype = array.dtype();
    // Kind 'u' with one byte an item is uint8 alone: bool has kind 'b' and int8 kind 'i', so both
    // are refused although their items are as large.
    if (dtype.kind() != 'u' || dtype.itemsize() != 1)
        throw py::type_error(std::string(role) + " must have dtype uint8, not " +
                             std::string(py::str(static_cast<const py::handle&>(dtype))));
    const char* shapes = alphaAllowed ? "(height, width, 3) or (height, width, 4)" : "(height, width, 3)";
    // The number of dimensions is tested first, because shape(2) throws an error of its own on an
    // array with fewer than three.
    if (array.ndim() != 3 || !(array.shape(2) == 3 || (alphaAllowed && array.shape(2) == 4)))
        throw py::value_error(std::string(role) + " must have shape " + shapes + ", not " + shapeText(array));
    // Bitmaps and the row kernels count rows and pixels in int, and toneView and bitmapFromView
    // narrow to it without a check.
    if (array.shape(0) > INT_MAX || array.shape(1) > INT_MAX)
        throw py::value_error(std::string(role) + " is too large: " + shapeText(array));
    if (writable && !array.writeable())
        throw py::value_error(std::string(role) + " is read-only");
    ArrayPixels pixels{array.request(writable), {}};
    // The strides are in bytes and come from the export, so slices and flipped arrays work without
    // a copy. A packed RGB array 5 pixels wide has strides 15, 3 and 1; flipped top to bottom, the
    // first is -15 and ptr is at the last row in memory.
    pixels.view = PixelView{static_cast<std::uint8_t*>(pixels.buffer.ptr),
                            array.shape(0),
                            array.shape(1),
                            array.shape(2),
                            pixels.buffer.strides[0],
                            pixels.buffer.strides[1],
                            pixels.buffer.strides[2]};
    return pixels;
}

// The lowest and one past the highest byte a view touches.
std::pair<const std::uint8_t*, const std::uint8_t*> extent(const PixelView& view)
{
    const std::uint8_t* low = view.data;
    const std::uint8_t* high = view.data;
    // The distance from the first to the last index on each axis. Height, width and channels must
    // be at least 1: a zero would give a step in the wrong direction, which is why overlap turns
    // empty views away first.
    const std::ptrdiff_t steps[] = {view.rowStride * (view.height - 1), view.pixelStride * (view.width - 1),
                                    view.channelStride * (view.channels - 1)};
    // Negative steps lower the low end and the others raise the high end. With data at 100, 2 rows
    // at stride -30, 10 pixels at 3 and 3 channels at 1, low is 70 and high is 100 + 27 + 2 = 129,
    // so the range returned is 70 to 130.
    for (const std::ptrdiff_t step : steps)
        (step < 0 ? low : high) += step;
    return {low, high + 1};
}

bool sameView(const PixelView& a, const PixelView& b)
{
    // Sizes are not compared; tone has made sure that they agree before it asks. Equal start and
    // strides then mean that each pixel is written back exactly where it was read.
    return a.data == b.data && a.rowStride == b.rowStride && a.pixelStride == b.pixelStride &&
           a.channelStride == b.channelStride;
}

bool overlap(const PixelView& a, const PixelView& b)
{
    // Only a is tested for emptiness, which is enough because the caller passes views of one
    // shape.
    if (a.height == 0 || a.width == 0)
        return false;
    const auto [aLow, aHigh] = extent(a);
    const auto [bLow, bHigh] = extent(b);
    // Compares whole address ranges, so it may say yes where no byte is shared: a[::2] and a[1::2]
    // interleave and count as overlapping. That costs a needless copy but never a wrong result.
    // Ranges that merely touch do not overlap, as the upper ends are exclusive.
    return aLow < bHigh && bLow < aHigh;
}

// A contiguous copy of a view, for a source that an overlapping destination would overwrite.
PixelView copyOf(const PixelView& view, std::vector<std::uint8_t>& bytes)
{
    const std::ptrdiff_t channels = view.channels;
    // The returned view points into bytes, so the caller must keep the vector alive and unresized
    // for as long as it uses the view. No Python object is touched, so this can run with the
    // interpreter released.
    bytes.resize(static_cast<std::size_t>(view.height * view.width * channels));
    PixelView copy{bytes.data(), view.height, view.width, channels, view.width * channels, channels, 1};
    for (std::ptrdiff_t row = 0; row < view.height; ++row)
        for (std::ptrdiff_t x = 0; x < view.width; ++x)
            for (std::ptrdiff_t c = 0; c < channels; ++c)
                copy.data[row * copy.rowStride + x * channels + c] =
                    view.data[row * view.rowStride + x * view.pixelStride + c * view.channelStride];
    return copy;
}

// Takes a wide integer so that 256 or -1 gets this message, with the argument's name, instead of a
// failed conversion in pybind11.
std::uint8_t byteArgument(long long value, const char* name)
{
    if (value < 0 || value > 255)
        throw py::value_error(std::string(name) + " must be from 0 to 255, not " + std::to_string(value));
    return static_cast<std::uint8_t>(value);
}

workflow::Tint tintArgument(const py::handle& pair, const char* name)
{
    // A str is a sequence too, and one of two characters would pass the length test, so it is
    // ruled out by type. The length is asked only of sequences, since len throws on other objects.
    if (!py::isinstance<py::sequence>(pair) || py::isinstance<py::str>(pair) || py::len(pair) != 2)
        throw py::type_error(std::string(name) + " must be a pair (u, v), not " + typeName(pair));
    const auto sequence = py::reinterpret_borrow<py::sequence>(pair);
    const auto component = [&](py::size_t index) {
        const py::object value = sequence[index];
        // Floats are refused, not rounded: 128.0 is an error just as 128.5 is.
        if (!py::isinstance<py::int_>(value))
            throw py::type_error(std::string(name) + " must hold integers, not " + typeName(value));
        return byteArgument(value.cast<long long>(), name);
    };
    return {component(0), component(1)};
}

int strengthArgument(long long strength)
{
    if (strength < 0 || strength > 100)
        throw py::value_error("strength must be from 0 to 100, not " + std::to_string(strength));
    return static_cast<int>(strength);
}

// ((us, vs), (uh, vh)) as the workflow's split, at the middle balance.
workflow::Split splitArgument(const py::handle& split)
{
    // The same test as in tintArgument, for the outer pair; the two inner ones are checked there
    // under their own names.
    if (!py::isinstance<py::sequence>(split) || py::isinstance<py::str>(split) || py::len(split) != 2)
        throw py::type_error("split must be ((us, vs), (uh, vh)), not " + typeName(split));
    const auto tints = py::reinterpret_borrow<py::sequence>(split);
    workflow::Split result;
    result.shadows = tintArgument(tints[0], "split's shadow tint");
    result.highlights = tintArgument(tints[1], "split's highlight tint");
    return result;
}

py::object tone(const py::object& array, long long u, long long v, long long strength, const py::object& split,
                long long balance, const py::object& out)
{
    // The colour arguments are checked before the arrays, so a wrong one fails before a result is
    // allocated or out is touched.
    workflow::Toning toning;
    toning.tint = {byteArgument(u, "u"), byteArgument(v, "v")};
    toning.strength = strengthArgument(strength);
    // Checked even without a split, so a balance of 300 is reported as out of range and not as
    // lacking a split.
    const std::uint8_t balanceByte = byteArgument(balance, "balance");
    if (!split.is_none()) {
        // Only a difference from the factory tint shows that the caller gave one; passing the
        // factory values beside a split is taken as leaving them out.
        if (u != workflow::factoryU || v != workflow::factoryV)
            throw py::value_error("split replaces the one tint (u, v): give one or the other");
        toning.split = splitArgument(split);
        toning.split->balance = balanceByte;
    } else if (balance != 128) {
        // 128 is the default and so stands for a balance not given.
        throw py::value_error("balance needs split");
    }
    const PreparedToning prepared(workflow::colourToning(toning));

    ArrayPixels source = pixelsOf(array, "array", false, true);
    py::object result = out;
    // The new array's memory is not initialised; toneView writes each of its bytes, alpha
    // included.
    if (out.is_none())
        result = py::array_t<std::uint8_t>({source.view.height, source.view.width, source.view.channels});
    ArrayPixels destination = pixelsOf(result, "out", true, true);
    // toneView takes its sizes from the source for both views, so a smaller out would be written
    // past its end.
    if (destination.view.height != source.view.height || destination.view.width != source.view.width ||
        destination.view.channels != source.view.channels)
        throw py::value_error("out must have the shape of array, " +
                              shapeText(py::reinterpret_borrow<py::array>(array)) + ", not " +
                              shapeText(py::reinterpret_borrow<py::array>(result)));
    {
        // Until this block ends no Python object may be touched. The exports in source and
        // destination were taken before it and are let go after it, with the interpreter held
        // again.
        py::gil_scoped_release release;
        std::vector<std::uint8_t> copy;
        PixelView from = source.view;
        // The same view is toned in place. Any other overlap needs a copy: with out = a[::-1], the
        // first band written would land on the last rows of the source, which are still to be
        // read. The vector is declared outside the condition because it must live through
        // toneView.
        if (!sameView(from, destination.view) && overlap(from, destination.view))
            from = copyOf(from, copy);
        toneView(from, destination.view, prepared);
    }
    return result;
}

// The observer of a run with a Python progress function: called once per new percentage with the
// interpreter held; an exception it raises (KeyboardInterrupt included) stops the run and is raised again.
class PythonProgress {
public:
    explicit PythonProgress(py::object function) : m_function(std::move(function)) {}

    // The functions capture this, so the object must neither move nor go away before the run ends.
    // It may be called with the interpreter released, as testing for None only compares pointers.
    workflow::Observer observer()
    {
        workflow::Observer observer;
        if (m_function.is_none())
            return observer;
        observer.progress = [this](std::int32_t percent) { report(percent); };
        // Polled by the run without taking the interpreter; it turns true once report has kept an
        // exception.
        observer.cancelled = [this] { return m_failure.has_value(); };
        return observer;
    }

    // Called with the interpreter held, after the run ended.
    void raiseFailure()
    {
        if (m_failure) {
            // Taken out of the member before the throw, so the destructor finds nothing left to
            // release.
            py::error_already_set failure = std::move(*m_failure);
            m_failure.reset();
            throw failure;
        }
    }

    ~PythonProgress()
    {
        // Holds something only if another exception left the run before raiseFailure was reached.
        // The kept exception refers to Python objects, so dropping it needs the interpreter;
        // taking it again is fine where the thread already holds it.
        if (m_failure) {
            py::gil_scoped_acquire hold;
            m_failure.reset();
        }
    }

private:
    void report(std::int32_t percent)
    {
        // Repeats are dropped before the interpreter is taken, which keeps frequent reports cheap.
        // After a failure the function is not called again, even if the run reports further before
        // it stops.
        if (percent == m_last || m_failure)
            return;
        m_last = percent;
        py::gil_scoped_acquire hold;
        try {
            m_function(percent);
            // Lets Python handle signals that arrived while the kernels ran: on the main thread a
            // Ctrl-C becomes a KeyboardInterrupt here. The throw picks up the exception that
            // Python has set and joins the path of one raised by the function itself.
            if (PyErr_CheckSignals() != 0)
                throw py::error_already_set();
        } catch (py::error_already_set& failure) {
            // Kept instead of thrown, so that no Python exception passes through the workflow's
            // code while the interpreter is released; raiseFailure throws it on the caller's side.
            m_failure.emplace(std::move(failure));
        }
    }

    py::object m_function;
    // Starts below any percentage, so that a first report of 0 is passed on.
    std::int32_t m_last = -1;
    std::optional<py::error_already_set> m_failure;
};

py::object checkedProgress(const py::object& progress)
{
    // Refused before the run starts; otherwise the mistake would show only at the first report.
    if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
        throw py::type_error("progress must be callable or None, not " + typeName(progress));
    return progress;
}

std::int32_t sizeArgument(long long value, const char* name)
{
    // From 1 to 2147483647; zero is refused along with negative numbers, so the narrowing below
    // cannot change the value.
    if (value <= 0 || value > INT32_MAX)
        throw py::value_error(std::string(name) + " must be a positive number of pixels, not " + std::to_string(value));
    return static_cast<std::int32_t>(value);
}

py::object resize(const py::object& array, long long width, long long height, const py::object& progress)
{
    const workflow::Size size{sizeArgument(width, "width"), sizeArgument(height, "height")};
    PythonProgress reporter(checkedProgress(progress));
    // Three channels only: the bitmap made from the view has 24 bits a pixel and no room for
    // alpha.
    ArrayPixels source = pixelsOf(array, "array", false, false);
    TBitmap bitmap;
    {
        py::gil_scoped_release release;
        // Copies the pixels out, so the resize works on the bitmap and leaves the caller's array
        // as it was.
        bitmap = bitmapFromView(source.view);
        workflow::requirePixels(bitmap);
        // Cancelling comes from a kept Python exception, so Cancelled itself says nothing more and
        // is dropped; other failures go on to the translator.
        try {
            workflow::resize(bitmap, size, reporter.observer());
        } catch (const workflow::Cancelled&) {
        }
    }
    // Must come before the bitmap is used: after a cancelled run this throws, so a half-finished
    // picture is never returned.
    reporter.raiseFailure();
    py::array_t<std::uint8_t> result(
        {static_cast<py::ssize_t>(bitmap.Height()), static_cast<py::ssize_t>(bitmap.Width()), py::ssize_t{3}});
    // The new array goes through the same function as the callers' arrays, for its view and its
    // export.
    ArrayPixels destination = pixelsOf(result, "result", true, false);
    {
        py::gil_scoped_release release;
        bitmapToView(bitmap, destination.view);
    }
    return result;
}

// What tomarel._options makes of the keyword arguments of tone_file and tone_files.
struct JobOptions {
    workflow::Toning toning;
    std::optional<workflow::Size> resize;
    std::string prefix{workflow::defaultPrefix};
    std::optional<std::string> folder;
    bool keepExisting = false;
    workflow::Encoding encoding;
};

workflow::Job makeJob(std::string input, std::optional<std::string> output, const JobOptions& options)
{
    // run, planned_path and run_batch all build their jobs here, so the same options mean the same
    // job in each. The options are copied: once the job is made, changes to the Python object no
    // longer reach it.
    workflow::Job job;
    job.input = std::move(input);
    job.toning = options.toning;
    job.resize = options.resize;
    job.output.path = std::move(output);
    job.output.prefix = options.prefix;
    job.output.folder = options.folder;
    job.output.keepExisting = options.keepExisting;
    job.encoding = options.encoding;
    return job;
}

// The path written and the notes of what the result left out of its source.
std::pair<py::bytes, std::vector<std::string>> run(std::string input, std::optional<std::string> output,
                                                   const JobOptions& options, const py::object& progress)
{
    const workflow::Job job = makeJob(std::move(input), std::move(output), options);
    // Lives outside the released block, as raiseFailure below needs it with the interpreter held.
    PythonProgress reporter(checkedProgress(progress));
    std::string written;
    std::vector<std::string> notes;
    {
        py::gil_scoped_release release;
        workflow::Observer observer = reporter.observer();
        // Added to whatever observer returned, since notes are wanted without a progress function
        // too. They gather in a C++ vector because the interpreter is released here; the
        // conversion to a Python list comes with the return.
        observer.note = [&notes](const std::string& text) { notes.push_back(text); };
        try {
            written = workflow::run(job, observer);
        } catch (const workflow::Cancelled&) {
        }
    }
    // As in resize: a run stopped by the progress function ends here with its exception, and the
    // empty path is not returned.
    reporter.raiseFailure();
    // The path goes back as bytes, because a file name need not be valid UTF-8 and a str would
    // have to be decoded.
    return {py::bytes(written), std::move(notes)};
}

// (output, None, None, notes) for a result written, (None, message, None, notes) for a failure and
// (None, None, note, notes) for an input skipped, one per input in the inputs' order; notes say what
// a result left out of its source.
using BatchResult = std::tuple<std::optional<py::bytes>, std::optional<std::string>, std::optional<std::string>,
                               std::vector<std::string>>;

std::vector<BatchResult> runBatch(std::vector<std::string> inputs, const JobOptions& options, unsigned jobs,
                                  std::uint64_t memoryBudget)
{
    // All jobs are complete before the interpreter is released. Each has no output path of its
    // own, since one path could not serve several inputs.
    std::vector<workflow::Job> batch;
    batch.reserve(inputs.size());
    for (std::string& input : inputs)
        batch.push_back(makeJob(std::move(input), std::nullopt, options));
    // Sized up front, one slot per input, so outcomes may arrive in any order and are stored by
    // index without moving the others.
    std::vector<workflow::Outcome> outcomes(batch.size());
    {
        py::gil_scoped_release release;
        workflow::runBatch(
            batch, jobs, [&](std::size_t index, const workflow::Outcome& outcome) { outcomes[index] = outcome; }, {},
            memoryBudget);
    }
    std::vector<BatchResult> results;
    results.reserve(outcomes.size());
    // Back with the interpreter held, the outcomes become Python values. A failure is returned as
    // its message and not raised, so one bad input does not cost the caller the results of the
    // others.
    for (const workflow::Outcome& outcome : outcomes) {
        if (outcome.failed)
            results.emplace_back(std::nullopt, outcome.message, std::nullopt, outcome.notes);
        else if (outcome.skipped)
            results.emplace_back(std::nullopt, std::nullopt, outcome.message, outcome.notes);
        else
            results.emplace_back(py::bytes(outcome.output), std::nullopt, std::nullopt, outcome.notes);
    }
    return results;
}

std::string formatNames()
{
    std::string names;
    // The comma goes before each name but the first, which leaves none at the end.
    for (const Codec& codec : codecs())
        names += (names.empty() ? "" : ", ") + std::string(codec.name);
    return names;
}

// The most particular class of tomarel._errors for a failure.
const char* errorClassName(const TomarelError& error)
{
    // The names returned must exist in tomarel._errors, where raiseTomarelError looks them up. A
    // class not tested here is reported as plain Error, so a new kind of failure needs a test here
    // and a Python class of the same name.
    if (dynamic_cast<const ImageTooLarge*>(&error) != nullptr)
        return "ImageTooLarge";
    if (dynamic_cast<const InvalidBitmap*>(&error) != nullptr)
        return "InvalidBitmap";
    if (dynamic_cast<const FileOpenError*>(&error) != nullptr)
        return "FileOpenError";
    if (dynamic_cast<const FileCreateError*>(&error) != nullptr)
        return "FileCreateError";
    if (dynamic_cast<const EmptyPicture*>(&error) != nullptr)
        return "EmptyPicture";
    if (dynamic_cast<const InvalidSize*>(&error) != nullptr)
        return "InvalidSize";
    if (dynamic_cast<const workflow::ResizeTooLarge*>(&error) != nullptr)
        return "ResizeTooLarge";
    if (dynamic_cast<const OutputExists*>(&error) != nullptr)
        return "OutputExists";
    if (dynamic_cast<const workflow::OutputCollision*>(&error) != nullptr)
        return "OutputCollision";
    return "Error";
}

py::object optionalBytes(const std::string& text)
{
    // An empty text means that the failure has no such detail, which Python sees as None.
    if (text.empty())
        return py::none();
    return py::bytes(text);
}

void raiseTomarelError(const TomarelError& error)
{
    // Looked up when a failure occurs, not when this module loads, so the import of
    // tomarel._errors need not come first. Python keeps loaded modules, so later calls only find
    // it again.
    const py::object type = py::module_::import("tomarel._errors").attr(errorClassName(error));
    // The Python classes are called with three arguments in this order: message, path and reason.
    const py::object instance = type(error.what(), optionalBytes(error.path()), optionalBytes(error.reason()));
    PyErr_SetObject(type.ptr(), instance.ptr());
}

} // namespace

PYBIND11_MODULE(_tomarel, m)
{
    m.doc() = "Tomarel's cores and workflow; use the tomarel package, which wraps them.";
    m.attr("__version__") = TOMAREL_VERSION;
    m.attr("FACTORY_U") = workflow::factoryU;
    m.attr("FACTORY_V") = workflow::factoryV;
    m.attr("DEFAULT_PREFIX") = std::string(workflow::defaultPrefix);

    // An unusable TOMAREL_KERNEL fails the import, as it fails tomarel-cli's start; the texts come in
    // the locale's language, as tomarel-cli's do.
    checkKernelLevel();
    setLanguage(languageFromEnvironment());

    // Handles only the two kinds caught below; any other exception leaves this function again and
    // pybind11 hands it to the next translator, which is how value_error and type_error keep their
    // usual meaning.
    py::register_exception_translator([](std::exception_ptr failure) {
        try {
            if (failure)
                std::rethrow_exception(failure);
        } catch (const TomarelError& error) {
            raiseTomarelError(error);
        } catch (const std::bad_alloc& error) {
            // Memory running out keeps Python's own exception type but carries our text.
            PyErr_SetString(PyExc_MemoryError, failureText(error).c_str());
        }
    });

    m.def("kernel_level", [] { return kernelLevelName(activeKernelLevel()); },
          "The instruction-set level the kernels run at in this process (TOMAREL_KERNEL chooses another).");
    m.def("presets", [] {
        std::vector<std::pair<std::string, std::pair<int, int>>> toners;
        // One (name, (U, V)) pair for each built-in toner, in their order.
        for (const Toner& toner : builtinToners())
            toners.emplace_back(std::string(toner.name), std::make_pair(toner.tint.U, toner.tint.V));
        return toners;
    });

    // Arguments after kw_only must be given by name, so a call cannot mistake strength or balance
    // for part of the tint.
    m.def("tone", &tone, "array"_a, "u"_a = workflow::factoryU, "v"_a = workflow::factoryV, py::kw_only(),
          "strength"_a = 100, "split"_a = py::none(), "balance"_a = 128, "out"_a = py::none());
    m.def("resize", &resize, "array"_a, "width"_a, "height"_a, "progress"_a = py::none());

    // The setters check their values, so a bad option raises at its assignment, before any job is
    // made from it.
    py::class_<JobOptions>(m, "JobOptions")
        .def(py::init<>())
        .def_property(
            "tone", [](const JobOptions& o) { return o.toning.tone; },
            [](JobOptions& o, bool tone) { o.toning.tone = tone; })
        .def_property(
            "tint", [](const JobOptions& o) { return std::make_pair(o.toning.tint.u, o.toning.tint.v); },
            [](JobOptions& o, const py::object& pair) { o.toning.tint = tintArgument(pair, "tint"); })
        .def_property(
            "strength", [](const JobOptions& o) { return o.toning.strength; },
            [](JobOptions& o, long long strength) { o.toning.strength = strengthArgument(strength); })
        // The split at the middle balance; balance moves it once it is there.
        .def_property(
            "split", [](const JobOptions& o) { return o.toning.split.has_value(); },
            [](JobOptions& o, const py::object& split) {
                // Assigning a split replaces the old one with its balance, so balance has to be
                // set after split, and again after each new split.
                if (split.is_none())
                    o.toning.split.reset();
                else
                    o.toning.split = splitArgument(split);
            })
        .def_property(
            "balance", [](const JobOptions& o) { return o.toning.split ? o.toning.split->balance : 128; },
            [](JobOptions& o, long long balance) {
                // The balance is stored inside the split, so without one there is nowhere to keep
                // it; the getter then answers 128.
                if (!o.toning.split)
                    throw py::value_error("balance needs split");
                o.toning.split->balance = byteArgument(balance, "balance");
            })
        .def_property(
            "resize",
            [](const JobOptions& o) -> std::optional<std::pair<int, int>> {
                if (!o.resize)
                    return std::nullopt;
                return std::make_pair(o.resize->width, o.resize->height);
            },
            [](JobOptions& o, const std::optional<std::pair<long long, long long>>& size) {
                // Both sides are checked before the option changes, so a bad height leaves the
                // earlier size in place.
                if (!size)
                    o.resize.reset();
                else
                    o.resize = workflow::Size{sizeArgument(size->first, "resize's width"),
                                              sizeArgument(size->second, "resize's height")};
            })
        .def_property(
            "prefix", [](const JobOptions& o) { return py::bytes(o.prefix); },
            [](JobOptions& o, std::string prefix) { o.prefix = std::move(prefix); })
        .def_property(
            "folder",
            [](const JobOptions& o) -> std::optional<py::bytes> {
                if (!o.folder)
                    return std::nullopt;
                // Bytes for the same reason as the written path; the setter takes str or bytes.
                return py::bytes(*o.folder);
            },
            [](JobOptions& o, std::optional<std::string> folder) { o.folder = std::move(folder); })
        .def_readwrite("keep_existing", &JobOptions::keepExisting)
        .def_property(
            "format",
            [](const JobOptions& o) -> std::optional<std::string> {
                if (!o.encoding.format)
                    return std::nullopt;
                return std::string(codecFor(*o.encoding.format).name);
            },
            [](JobOptions& o, const std::optional<std::string>& name) {
                // None clears the choice, so the getter answers None again.
                if (!name) {
                    o.encoding.format.reset();
                    return;
                }
                const Codec* codec = codecNamed(*name);
                // The names in the message come from the codec table, so they match what this
                // build can write.
                if (codec == nullptr)
                    throw py::value_error("format wants " + formatNames() + " (as this build has them), not '" +
                                          *name + "'");
                o.encoding.format = codec->format;
            })
        .def_property(
            "quality", [](const JobOptions& o) { return o.encoding.quality; },
            [](JobOptions& o, long long quality) {
                if (quality < 0 || quality > 100)
                    throw py::value_error("quality must be from 1 to 100, not " + std::to_string(quality));
                o.encoding.quality = static_cast<int>(quality);
            })
        .def_property(
            "png_level", [](const JobOptions& o) { return o.encoding.pngLevel; },
            [](JobOptions& o, long long level) {
                if (level < 0 || level > 9)
                    throw py::value_error("png_level must be from 0 to 9, not " + std::to_string(level));
                o.encoding.pngLevel = static_cast<int>(level);
            })
        .def_property(
            "jpeg_keep_luma", [](const JobOptions& o) { return o.encoding.keepLuma; },
            [](JobOptions& o, bool keep) { o.encoding.keepLuma = keep; })
        .def_property(
            "strip", [](const JobOptions& o) { return o.encoding.strip; },
            [](JobOptions& o, bool strip) { o.encoding.strip = strip; })
        .def_property(
            "all_pages", [](const JobOptions& o) { return o.encoding.allPages; },
            [](JobOptions& o, bool allPages) { o.encoding.allPages = allPages; });

    // run_batch has no default of its own for the budget, so callers take it from here.
    m.attr("DEFAULT_MEMORY_BUDGET") = workflow::defaultMemoryBudget;
    m.def(
        "planned_path",
        [](std::string input, std::optional<std::string> output, const JobOptions& options) {
            // Built as run builds it, so the path is worked out from the same job.
            const workflow::Job job = makeJob(std::move(input), std::move(output), options);
            std::string path;
            {
                py::gil_scoped_release release;
                path = workflow::plannedPath(job);
            }
            return py::bytes(path);
        },
        "input"_a, "output"_a, "options"_a);
    m.def("run", &run, "input"_a, "output"_a, "options"_a, "progress"_a = py::none());
    // jobs and memory_budget are unsigned, so pybind11 refuses negative numbers with a TypeError
    // before runBatch is entered.
    m.def("run_batch", &runBatch, "inputs"_a, "options"_a, "jobs"_a, "memory_budget"_a);
}
