#include "tiffcodec.h"

#include "codecsupport.h"
#include "errors.h"
#include "rowio.h"

#include "tifflibrary.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr std::string_view title = "TIFF";

const TiffLibrary& lib() { return tiffLibrary(); }

// libtiff's own messages go to the handle's context, never to stderr.
struct Messages {
    char error[512];
};

int keepError(TIFF*, void* user, const char* module, const char* format, va_list args)
{
    auto* messages = static_cast<Messages*>(user);
    if (messages != nullptr && messages->error[0] == '\0') {
        char text[400];
        std::vsnprintf(text, sizeof text, format, args);
        std::snprintf(messages->error, sizeof messages->error, "%s%s%s", module != nullptr ? module : "",
                      module != nullptr ? ": " : "", text);
    }
    return 1;
}

int dropWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

void silenceGlobalHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        lib().SetErrorHandler(nullptr);
        lib().SetWarningHandler(nullptr);
    });
}

// --- client I/O: a byte source for reading, a growing buffer for writing ---

struct Input {
    ByteSource* source;
    std::uint64_t offset;
};

tmsize_t readInput(thandle_t handle, void* into, tmsize_t count)
{
    auto* input = static_cast<Input*>(handle);
    if (count <= 0)
        return 0;
    try {
        const std::size_t got = input->source->readAt(input->offset, static_cast<std::uint8_t*>(into), static_cast<std::size_t>(count));
        input->offset += got;
        return static_cast<tmsize_t>(got);
    } catch (...) {
        return -1;
    }
}

tmsize_t refuseWrite(thandle_t, void*, tmsize_t) { return -1; }

toff_t seekInput(thandle_t handle, toff_t offset, int whence)
{
    auto* input = static_cast<Input*>(handle);
    switch (whence) {
    case SEEK_SET: input->offset = offset; break;
    case SEEK_CUR: input->offset += offset; break;
    case SEEK_END: input->offset = input->source->size() + offset; break;
    default: return static_cast<toff_t>(-1);
    }
    return input->offset;
}

int closeNothing(thandle_t) { return 0; }

toff_t inputSize(thandle_t handle) { return static_cast<Input*>(handle)->source->size(); }

int noMap(thandle_t, void**, toff_t*) { return 0; }

void noUnmap(thandle_t, void*, toff_t) {}

// What libtiff writes: held in memory, or, when the sink can go back, handed on between rows and
// patched where libtiff goes back (the header's offset of the first directory).
struct Output {
    ByteSink* sink = nullptr;
    bool passOn = false;
    std::uint64_t handedOn = 0;        // bytes [0, handedOn) are in the sink
    std::vector<std::uint8_t> pending; // bytes from handedOn on
    std::uint64_t offset = 0;
    std::exception_ptr failure; // of the sink, inside libtiff's call

    std::uint64_t size() const { return handedOn + pending.size(); }
    // Hands on what is pending; only between libtiff's calls, and only when the sink can go back.
    void handOn()
    {
        if (!passOn || pending.empty())
            return;
        sink->write(pending.data(), pending.size());
        handedOn += pending.size();
        pending.clear();
    }
};

tmsize_t readOutput(thandle_t handle, void* into, tmsize_t count)
{
    auto* output = static_cast<Output*>(handle);
    if (count <= 0 || output->offset >= output->size())
        return 0;
    if (output->offset < output->handedOn)
        return -1;
    const std::uint64_t at = output->offset - output->handedOn;
    const auto n = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), output->pending.size() - at);
    std::memcpy(into, output->pending.data() + at, static_cast<std::size_t>(n));
    output->offset += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t writeOutput(thandle_t handle, void* from, tmsize_t count)
{
    auto* output = static_cast<Output*>(handle);
    if (count <= 0)
        return 0;
    try {
        auto* bytes = static_cast<const std::uint8_t*>(from);
        auto n = static_cast<std::size_t>(count);
        if (output->offset < output->handedOn) {
            const auto back = static_cast<std::size_t>(std::min<std::uint64_t>(n, output->handedOn - output->offset));
            output->sink->writeAt(output->offset, bytes, back);
            output->offset += back;
            bytes += back;
            n -= back;
        }
        if (n > 0 && output->passOn && output->pending.empty() && output->offset == output->handedOn) {
            // Past the end with nothing pending: straight on, without a copy.
            output->sink->write(bytes, n);
            output->handedOn += n;
            output->offset += n;
        } else if (n > 0) {
            const auto at = static_cast<std::size_t>(output->offset - output->handedOn);
            if (at == output->pending.size()) {
                output->pending.insert(output->pending.end(), bytes, bytes + n);
            } else {
                if (at + n > output->pending.size())
                    output->pending.resize(at + n);
                std::memcpy(output->pending.data() + at, bytes, n);
            }
            output->offset += n;
        }
        return count;
    } catch (...) {
        output->failure = std::current_exception();
        return -1;
    }
}

toff_t seekOutput(thandle_t handle, toff_t offset, int whence)
{
    auto* output = static_cast<Output*>(handle);
    switch (whence) {
    case SEEK_SET: output->offset = offset; break;
    case SEEK_CUR: output->offset += offset; break;
    case SEEK_END: output->offset = output->size() + offset; break;
    default: return static_cast<toff_t>(-1);
    }
    return output->offset;
}

toff_t outputSize(thandle_t handle) { return static_cast<Output*>(handle)->size(); }

using Handle = std::unique_ptr<TIFF, decltype(&::TIFFClose)>;
using Options = std::unique_ptr<TIFFOpenOptions, decltype(&::TIFFOpenOptionsFree)>;

Options openOptions(Messages& messages, tmsize_t maxAlloc)
{
    silenceGlobalHandlers();
    Options options(lib().OpenOptionsAlloc(), lib().OpenOptionsFree);
    if (!options)
        throw std::bad_alloc();
    lib().OpenOptionsSetMaxSingleMemAlloc(options.get(), maxAlloc);
    lib().OpenOptionsSetErrorHandlerExtR(options.get(), keepError, &messages);
    lib().OpenOptionsSetWarningHandlerExtR(options.get(), dropWarning, nullptr);
    return options;
}

[[noreturn]] void damaged(const Messages& messages, const char* fallback)
{
    throw DamagedPicture(title, messages.error[0] != '\0' ? messages.error : fallback);
}

// --- reading one page ---

// An open TIFF source: the handle and what its callbacks need, which must not move.
struct OpenSource {
    Messages messages{};
    Options options{nullptr, nullptr};
    Input input{};
    Handle tif{nullptr, nullptr};

    explicit OpenSource(ByteSource& source)
    {
        // No single buffer larger than the biggest strip of a picture at the limit (16-bit RGBA samples).
        const auto maxAlloc = static_cast<tmsize_t>(std::min<std::uint64_t>(
            maxImageBytes() * 3 + (std::uint64_t{16} << 20), static_cast<std::uint64_t>(std::numeric_limits<tmsize_t>::max())));
        options = openOptions(messages, maxAlloc);
        input = Input{&source, 0};
        tif = Handle(lib().ClientOpenExt("picture", "rm", &input, readInput, refuseWrite, seekInput, closeNothing,
                                         inputSize, noMap, noUnmap, options.get()),
                     lib().Close);
        if (!tif)
            damaged(messages, "not readable");
    }
};

struct Layout {
    std::uint32_t width = 0, height = 0;
    std::uint16_t samples = 1, bits = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    std::uint16_t colourSamples = 1; // samples before the extra ones
    bool alpha = false, associated = false;
    const std::uint16_t* red = nullptr; // the colour map of a palette page
    const std::uint16_t* green = nullptr;
    const std::uint16_t* blue = nullptr;
    bool mapIs16 = true;
};

// Samples of one packed row, scaled to 8 bits: 16-bit samples keep their high byte.
class SampleReader {
public:
    SampleReader(const std::uint8_t* row, std::uint16_t bits) : m_row(row), m_bits(bits) {}
    unsigned raw(std::size_t index) const
    {
        switch (m_bits) {
        case 8: return m_row[index];
        case 16: {
            std::uint16_t value = 0;
            std::memcpy(&value, m_row + 2 * index, 2); // libtiff hands 16-bit samples in host order
            return value;
        }
        default: {
            const std::size_t bit = index * m_bits;
            const unsigned shift = 8 - m_bits - static_cast<unsigned>(bit % 8);
            return (m_row[bit / 8] >> shift) & ((1u << m_bits) - 1);
        }
        }
    }
    std::uint8_t scaled(std::size_t index) const
    {
        const unsigned value = raw(index);
        switch (m_bits) {
        case 8: return static_cast<std::uint8_t>(value);
        case 16: return static_cast<std::uint8_t>(value >> 8);
        default: return static_cast<std::uint8_t>(value * 255 / ((1u << m_bits) - 1));
        }
    }

private:
    const std::uint8_t* m_row;
    std::uint16_t m_bits;
};

// 8-bit RGB rows, the common case, without the general loop's per-sample dispatch: pixels step
// bytes apart, alpha (when wanted) at byte 3 of each.
template <std::size_t step>
void convertRgb8(std::size_t width, const std::uint8_t* packed, std::uint8_t* bgr, std::uint8_t* alpha)
{
    if constexpr (step == 3)
        return swapRedBlue(packed, bgr, width);
    for (std::size_t x = 0; x < width; ++x, packed += step, bgr += 3) {
        bgr[0] = packed[2];
        bgr[1] = packed[1];
        bgr[2] = packed[0];
    }
    if (alpha != nullptr) {
        packed -= step * width;
        for (std::size_t x = 0; x < width; ++x, packed += step)
            alpha[x] = packed[3];
    }
}

void convertRow(const Layout& layout, const std::uint8_t* packed, std::uint8_t* bgr, std::uint8_t* alpha)
{
    if (layout.photometric == PHOTOMETRIC_RGB && layout.bits == 8) {
        if (layout.samples == 3 && alpha == nullptr)
            return convertRgb8<3>(layout.width, packed, bgr, nullptr);
        if (layout.samples == 4 && layout.colourSamples == 3)
            return convertRgb8<4>(layout.width, packed, bgr, alpha);
    }
    const SampleReader samples(packed, layout.bits);
    const std::size_t step = layout.samples;
    for (std::size_t x = 0; x < layout.width; ++x, bgr += 3) {
        const std::size_t at = x * step;
        switch (layout.photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE: {
            std::uint8_t v = samples.scaled(at);
            if (layout.photometric == PHOTOMETRIC_MINISWHITE)
                v = static_cast<std::uint8_t>(255 - v);
            bgr[0] = bgr[1] = bgr[2] = v;
            break;
        }
        case PHOTOMETRIC_PALETTE: {
            const unsigned index = samples.raw(at);
            const auto entry = [&](const std::uint16_t* map) {
                return static_cast<std::uint8_t>(layout.mapIs16 ? map[index] >> 8 : map[index]);
            };
            bgr[0] = entry(layout.blue);
            bgr[1] = entry(layout.green);
            bgr[2] = entry(layout.red);
            break;
        }
        case PHOTOMETRIC_SEPARATED: {
            const std::uint8_t cmyk[4] = {samples.scaled(at), samples.scaled(at + 1), samples.scaled(at + 2),
                                          samples.scaled(at + 3)};
            cmykToBgr(cmyk, bgr, 1, false);
            break;
        }
        default: // RGB
            bgr[0] = samples.scaled(at + 2);
            bgr[1] = samples.scaled(at + 1);
            bgr[2] = samples.scaled(at);
            break;
        }
        if (alpha != nullptr)
            alpha[x] = samples.scaled(at + layout.colourSamples);
    }
}

// Whether the page is one the row reader below takes; everything else goes through libtiff's RGBA
// interface.
bool readsNatively(const Layout& layout, TIFF* tif)
{
    if (layout.planar != PLANARCONFIG_CONTIG || layout.format != SAMPLEFORMAT_UINT)
        return false;
    switch (layout.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
        return layout.colourSamples == 1 && (layout.bits == 1 || layout.bits == 2 || layout.bits == 4 ||
                                             layout.bits == 8 || layout.bits == 16);
    case PHOTOMETRIC_PALETTE:
        return layout.colourSamples == 1 && layout.red != nullptr && layout.bits <= 8 &&
               (layout.bits == 1 || layout.bits == 2 || layout.bits == 4 || layout.bits == 8);
    case PHOTOMETRIC_RGB: return layout.colourSamples == 3 && (layout.bits == 8 || layout.bits == 16);
    case PHOTOMETRIC_SEPARATED: {
        std::uint16_t inkSet = INKSET_CMYK;
        lib().GetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
        return inkSet == INKSET_CMYK && layout.colourSamples == 4 && (layout.bits == 8 || layout.bits == 16);
    }
    default: return false;
    }
}

// A page of YCbCr in JPEG is converted to RGB by the JPEG codec itself: every handle that decodes
// its strips is set so.
bool jpegGivesRgb(TIFF* tif, std::uint16_t photometric, std::uint16_t compression)
{
    if (photometric != PHOTOMETRIC_YCBCR || compression != COMPRESSION_JPEG)
        return false;
    lib().SetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    return true;
}

// Strips or tiles that point outside the file, or that are too short to hold their rows when
// uncompressed, are refused before the raster is allocated.
void checkStriles(TIFF* tif, std::uint64_t fileSize, std::uint16_t compression, std::uint64_t rawBytes)
{
    const std::uint32_t count = lib().IsTiled(tif) ? lib().NumberOfTiles(tif) : lib().NumberOfStrips(tif);
    for (std::uint32_t i = 0; i < count; ++i) {
        int error = 0;
        const std::uint64_t offset = lib().GetStrileOffsetWithErr(tif, i, &error);
        const std::uint64_t bytes = lib().GetStrileByteCountWithErr(tif, i, &error);
        if (error != 0 || offset > fileSize || bytes > fileSize - offset)
            throw DamagedPicture(title, (lib().IsTiled(tif) ? "tile " : "strip ") + std::to_string(i) +
                                            " lies outside the file");
        if (compression == COMPRESSION_NONE && bytes < rawBytes && i + 1 < count)
            throw DamagedPicture(title, "strip " + std::to_string(i) + " is shorter than its rows");
    }
}

// Strips in flight per thread of a compressed page: enough that one slow strip does not keep the
// other threads waiting at the end of a batch.
constexpr std::uint32_t stripsPerThread = 2;
// ... as long as a batch holds no more rows than this.
constexpr std::size_t batchBytesMost = std::size_t{16} << 20;
// The most a reader's batch of compressed strips and the handles decoding them hold.
constexpr std::size_t readBatchBytesMost = std::size_t{12} << 20;

// Where a page's compressed strips may be decoded on other threads: the source, to open handles
// of their own on, and the page's directory.
struct StripTasks {
    ByteSource* source = nullptr;
    tdir_t directory = 0;
    decltype(ReadOptions::runTasks) runTasks;
    unsigned threads = 1;
};

// The rows of a page that readsNatively takes, top row first: a strip, or a band of tiles the
// height of one, is read at a time; compressed strips, given tasks, a batch of them at once.
class NativeRows {
public:
    NativeRows(TIFF* tif, const Layout& layout, std::uint16_t compression, Messages& messages, StripTasks tasks = {});
    // The next count rows into 24-bit rows stride apart and, with alpha, width bytes each into alpha.
    void read(std::uint8_t* bgr, std::ptrdiff_t stride, std::uint8_t* alpha, std::uint32_t count);
    std::size_t heldBytes() const { return m_chunk.size() + m_tile.size() + m_handlesBytes; }

private:
    // A strip as a task decoded it: whether it was whole, and what libtiff said meanwhile.
    struct Decoded {
        bool whole = false;
        char error[sizeof Messages::error] = "";
        std::exception_ptr failure; // other than libtiff's, such as a handle that could not be opened
    };

    void load();
    void loadBatch();
    void decode(std::uint32_t strip, std::uint8_t* into, Decoded& decoded);
    std::unique_ptr<OpenSource> takeHandle();

    TIFF* m_tif;
    Layout m_layout;
    Messages& m_messages;
    StripTasks m_tasks;
    bool m_compressed = false;
    bool m_batched = false;
    std::uint32_t m_strips = 0;      // of the page
    std::uint32_t m_batchStrips = 1; // decoded at once
    std::size_t m_handlesBytes = 0;  // the task handles' strip buffers and decoders, at most
    std::vector<Decoded> m_decoded;
    std::optional<Decoded> m_failed; // the strip after the rows loaded, which could not be decoded
    std::mutex m_handlesMutex;
    std::vector<std::unique_ptr<OpenSource>> m_handles; // idle
    bool m_tiled = false;
    std::uint64_t m_scanline = 0;
    std::uint32_t m_chunkRows = 0; // rows of a strip, or of a band of tiles
    std::uint32_t m_tileWidth = 0;
    std::uint64_t m_tileRow = 0;
    std::uint64_t m_tileSize = 0;
    std::vector<std::uint8_t> m_chunk;
    std::vector<std::uint8_t> m_tile;
    std::uint32_t m_next = 0;  // the first row of the next chunk
    std::uint32_t m_strip = 0; // the next strip
    std::uint32_t m_rows = 0;  // rows in the chunk loaded
    std::uint32_t m_at = 0;    // the next of them to deliver
};

NativeRows::NativeRows(TIFF* tif, const Layout& layout, std::uint16_t compression, Messages& messages, StripTasks tasks)
    : m_tif(tif), m_layout(layout), m_messages(messages), m_tasks(std::move(tasks)), m_tiled(lib().IsTiled(tif) != 0),
      m_scanline(lib().ScanlineSize64(tif))
{
    m_compressed = compression != COMPRESSION_NONE;
    if (!m_tiled) {
        std::uint32_t rowsPerStrip = layout.height;
        lib().GetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        m_chunkRows = std::clamp<std::uint32_t>(rowsPerStrip, 1, layout.height);
        m_strips = (layout.height - 1) / m_chunkRows + 1;
        // A small picture of very many samples a pixel can have strips larger than any picture
        // allowed: refused before the buffer is allocated, as a tile is.
        if (m_scanline * m_chunkRows > 3 * maxImageBytes())
            throw ImageTooLarge(m_scanline * m_chunkRows, maxImageBytes());
        const auto stripBytes = static_cast<std::size_t>(m_scanline * m_chunkRows);
        // Uncompressed strips cost little more than their reading, and old-style JPEG decodes a
        // strip from the state the strips before it left: they stay on this thread.
        m_batched = m_tasks.runTasks && m_tasks.source != nullptr && m_compressed && compression != COMPRESSION_OJPEG &&
                    m_strips > 1;
        if (m_batched) {
            const std::size_t threads = std::max(1u, m_tasks.threads);
            // A batch of n strips holds their rows and, on up to n threads at once, a handle each
            // with a strip's compressed bytes (a little more than its rows, at worst) and its
            // decoder's state: as many strips as fit in readBatchBytesMost, so that what the reader
            // holds does not grow with the picture's width or its strips' height.
            const std::size_t handleBytes = stripBytes + stripBytes / 10 + (std::size_t{256} << 10);
            const auto held = [&](std::size_t n) { return n * stripBytes + std::min(threads, n) * handleBytes; };
            std::size_t n = std::min<std::size_t>(stripsPerThread * threads, m_strips);
            while (n > 1 && held(n) > readBatchBytesMost)
                --n;
            m_batched = n > 1;
            if (m_batched) {
                m_batchStrips = static_cast<std::uint32_t>(n);
                m_handlesBytes = std::min(threads, n) * handleBytes;
                m_decoded.resize(m_batchStrips);
            }
        }
        m_chunk.resize(stripBytes * m_batchStrips);
        return;
    }
    std::uint32_t tileHeight = 0;
    lib().GetField(tif, TIFFTAG_TILEWIDTH, &m_tileWidth);
    lib().GetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
    m_tileRow = lib().TileRowSize64(tif);
    m_tileSize = lib().TileSize64(tif);
    if (m_tileWidth == 0 || tileHeight == 0 || m_tileRow == 0 || m_tileSize < m_tileRow * tileHeight)
        damaged(messages, "bad tile size");
    // A tile (or a band of them) larger than a strip of the biggest picture allowed is refused
    // before its buffer is allocated; a tile may be taller than the picture, a band never is.
    m_chunkRows = std::min(tileHeight, layout.height);
    const std::uint64_t bandBytes = m_scanline * m_chunkRows;
    const std::uint64_t bound = 3 * maxImageBytes();
    if (m_tileSize > bound || bandBytes > bound)
        throw ImageTooLarge(std::max(m_tileSize, bandBytes), maxImageBytes());
    m_tile.resize(static_cast<std::size_t>(m_tileSize));
    m_chunk.resize(static_cast<std::size_t>(bandBytes));
    m_chunkRows = tileHeight;
}

std::unique_ptr<OpenSource> NativeRows::takeHandle()
{
    {
        const std::lock_guard lock(m_handlesMutex);
        if (!m_handles.empty()) {
            std::unique_ptr<OpenSource> handle = std::move(m_handles.back());
            m_handles.pop_back();
            return handle;
        }
    }
    auto handle = std::make_unique<OpenSource>(*m_tasks.source);
    TIFF* tif = handle->tif.get();
    if (m_tasks.directory != 0 && !lib().SetDirectory(tif, m_tasks.directory))
        damaged(handle->messages, "a page cannot be read");
    std::uint16_t photometric = 0;
    std::uint16_t compression = COMPRESSION_NONE;
    lib().GetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    lib().GetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    jpegGivesRgb(tif, photometric, compression);
    return handle;
}

void NativeRows::decode(std::uint32_t strip, std::uint8_t* into, Decoded& decoded)
{
    decoded = Decoded{};
    try {
        std::unique_ptr<OpenSource> handle = takeHandle();
        handle->messages.error[0] = '\0';
        const std::uint32_t rows = std::min(m_chunkRows, m_layout.height - strip * m_chunkRows);
        const auto need = static_cast<tmsize_t>(m_scanline * rows);
        std::memset(into, 0, static_cast<std::size_t>(need)); // see load()
        decoded.whole = lib().ReadEncodedStrip(handle->tif.get(), strip, into, need) >= need;
        std::memcpy(decoded.error, handle->messages.error, sizeof decoded.error);
        // A handle that failed is not trusted with another strip.
        if (decoded.whole) {
            const std::lock_guard lock(m_handlesMutex);
            m_handles.push_back(std::move(handle));
        }
    } catch (...) {
        decoded.failure = std::current_exception();
    }
}

// The strips decoded at once are taken in file order as this thread's handle would have met them:
// libtiff's first message is kept, and the first strip that failed ends the rows there, its failure
// given when the rows before it are used up.
void NativeRows::loadBatch()
{
    const auto fail = [this](const Decoded& decoded) {
        if (decoded.failure)
            std::rethrow_exception(decoded.failure);
        damaged(m_messages, "a strip is short");
    };
    if (m_failed)
        fail(*m_failed);
    const std::uint32_t first = m_strip;
    const std::uint32_t count = std::min(m_batchStrips, m_strips - first);
    const std::size_t stripBytes = static_cast<std::size_t>(m_scanline * m_chunkRows);
    m_tasks.runTasks(count, [&](std::size_t i) {
        decode(first + static_cast<std::uint32_t>(i), m_chunk.data() + stripBytes * i, m_decoded[i]);
    });
    std::uint32_t whole = 0;
    for (; whole < count; ++whole) {
        const Decoded& decoded = m_decoded[whole];
        if (m_messages.error[0] == '\0')
            std::memcpy(m_messages.error, decoded.error, sizeof m_messages.error);
        if (decoded.failure || !decoded.whole)
            break;
    }
    if (whole < count) {
        if (whole == 0)
            fail(m_decoded[0]);
        m_failed = std::move(m_decoded[whole]);
    }
    const std::uint32_t rows = std::min(m_chunkRows * whole, m_layout.height - m_next);
    m_strip += whole;
    m_next += rows;
    m_rows = rows;
    m_at = 0;
}

void NativeRows::load()
{
    if (m_batched)
        return loadBatch();
    const std::uint32_t y = m_next;
    const std::uint32_t rows = std::min(m_chunkRows, m_layout.height - y);
    if (!m_tiled) {
        const auto need = static_cast<tmsize_t>(m_scanline * rows);
        // A decoder may call a damaged strip whole and leave bytes of it unwritten (libdeflate stops
        // before a match that runs past the end): they are black, not the last strip's, on any
        // number of threads.
        if (m_compressed)
            std::memset(m_chunk.data(), 0, static_cast<std::size_t>(need));
        if (lib().ReadEncodedStrip(m_tif, m_strip, m_chunk.data(), need) < need)
            damaged(m_messages, "a strip is short");
        ++m_strip;
    } else {
        for (std::uint32_t x = 0, column = 0; x < m_layout.width; x += m_tileWidth, ++column) {
            // As for strips: what a damaged tile leaves unwritten is black, not the last tile's.
            if (m_compressed)
                std::fill(m_tile.begin(), m_tile.end(), std::uint8_t{0});
            if (lib().ReadEncodedTile(m_tif, lib().ComputeTile(m_tif, x, y, 0, 0), m_tile.data(),
                                      static_cast<tmsize_t>(m_tileSize)) < 0)
                damaged(m_messages, "a tile cannot be read");
            const std::uint64_t at = column * m_tileRow;
            const std::uint64_t copy = std::min(m_tileRow, m_scanline - at);
            for (std::uint32_t r = 0; r < rows; ++r)
                std::memcpy(m_chunk.data() + r * m_scanline + at, m_tile.data() + r * m_tileRow,
                            static_cast<std::size_t>(copy));
        }
    }
    m_next += rows;
    m_rows = rows;
    m_at = 0;
}

void NativeRows::read(std::uint8_t* bgr, std::ptrdiff_t stride, std::uint8_t* alpha, std::uint32_t count)
{
    while (count > 0) {
        if (m_at == m_rows)
            load();
        const std::uint32_t n = std::min(count, m_rows - m_at);
        for (std::uint32_t r = 0; r < n; ++r, bgr += stride) {
            convertRow(m_layout, m_chunk.data() + (m_at + r) * m_scanline, bgr, alpha);
            if (alpha != nullptr)
                alpha += m_layout.width;
        }
        m_at += n;
        count -= n;
    }
}

// libtiff's general path: every photometric it knows, 32-bit ABGR words, alpha premultiplied where
// the file's was not.
void readThroughRgba(TIFF* tif, const Layout& layout, Picture& page, std::uint8_t* raster, const Messages& messages)
{
    char why[1024] = "";
    if (!lib().RGBAImageOK(tif, why))
        throw UnsupportedPicture(title, why);
    std::vector<std::uint32_t> words(std::size_t{layout.width} * layout.height);
    if (!lib().ReadRGBAImageOriented(tif, layout.width, layout.height, words.data(), ORIENTATION_TOPLEFT, 0))
        damaged(messages, "the picture cannot be read");
    const std::size_t stride = page.bitmap.StrideBytes();
    for (std::size_t y = 0; y < layout.height; ++y) {
        std::uint8_t* row = raster + y * stride;
        for (std::size_t x = 0; x < layout.width; ++x, row += 3) {
            const std::uint32_t word = words[y * layout.width + x];
            row[0] = static_cast<std::uint8_t>(TIFFGetB(word));
            row[1] = static_cast<std::uint8_t>(TIFFGetG(word));
            row[2] = static_cast<std::uint8_t>(TIFFGetR(word));
            if (!page.alpha.empty())
                page.alpha[y * layout.width + x] = static_cast<std::uint8_t>(TIFFGetA(word));
        }
    }
}

struct PageSetup {
    Layout layout;
    std::uint16_t compression = COMPRESSION_NONE;
    bool native = false;
};

// A page's layout, checked and counted against the budget as far as it can be before its pixels.
PageSetup preparePage(TIFF* tif, std::uint64_t fileSize, std::uint64_t& budget, const Messages& messages)
{
    PageSetup setup;
    Layout& layout = setup.layout;
    lib().GetField(tif, TIFFTAG_IMAGEWIDTH, &layout.width);
    lib().GetField(tif, TIFFTAG_IMAGELENGTH, &layout.height);
    lib().GetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
    lib().GetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &layout.bits);
    lib().GetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &layout.planar);
    lib().GetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &layout.format);
    std::uint16_t& compression = setup.compression;
    lib().GetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (!lib().GetField(tif, TIFFTAG_PHOTOMETRIC, &layout.photometric))
        layout.photometric = layout.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    if (jpegGivesRgb(tif, layout.photometric, compression))
        layout.photometric = PHOTOMETRIC_RGB;
    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    lib().GetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    if (extraCount > layout.samples)
        damaged(messages, "more extra samples than samples");
    layout.colourSamples = static_cast<std::uint16_t>(layout.samples - extraCount);
    if (extraCount > 0 && extraTypes != nullptr &&
        (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA)) {
        layout.alpha = true;
        layout.associated = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    if (layout.photometric == PHOTOMETRIC_PALETTE &&
        lib().GetField(tif, TIFFTAG_COLORMAP, &layout.red, &layout.green, &layout.blue)) {
        // Some writers store 8-bit entries: no entry then uses the high byte.
        const std::size_t entries = std::size_t{1} << std::min<std::uint16_t>(layout.bits, 16);
        layout.mapIs16 = false;
        for (std::size_t i = 0; i < entries && !layout.mapIs16; ++i)
            layout.mapIs16 = layout.red[i] > 255 || layout.green[i] > 255 || layout.blue[i] > 255;
    }
    if (layout.width == 0 || layout.height == 0)
        damaged(messages, "a page without pixels");

    checkRaster(layout.width, layout.height, layout.alpha ? 4 : 3);
    const std::uint64_t need = (std::uint64_t{layout.width} * 3 + 3) / 4 * 4 * layout.height +
                               (layout.alpha ? std::uint64_t{layout.width} * layout.height : 0);
    if (need > budget)
        throw ImageTooLarge(maxImageBytes() - budget + need, maxImageBytes());
    budget -= need;
    setup.native = readsNatively(layout, tif);
    if (setup.native) {
        std::uint32_t rowsPerStrip = layout.height;
        lib().GetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        const std::uint64_t rawStrip = lib().IsTiled(tif) ? lib().TileSize64(tif) : lib().ScanlineSize64(tif) * std::min(rowsPerStrip, layout.height);
        checkStriles(tif, fileSize, compression, rawStrip);
    }

    return setup;
}

Page readPage(TIFF* tif, std::uint64_t fileSize, std::uint64_t& budget, SourceInfo& info, Messages& messages,
              const StripTasks& tasks)
{
    const PageSetup setup = preparePage(tif, fileSize, budget, messages);
    const Layout& layout = setup.layout;
    Picture page;
    std::uint8_t* raster = newRaster(page, layout.width, layout.height, layout.alpha);
    if (setup.native)
        NativeRows(tif, layout, setup.compression, messages, tasks)
            .read(raster, static_cast<std::ptrdiff_t>(page.bitmap.StrideBytes()),
                  page.alpha.empty() ? nullptr : page.alpha.data(), layout.height);
    else
        readThroughRgba(tif, layout, page, raster, messages);
    info.compression = setup.compression;
    info.associatedAlpha = layout.associated;
    return Page{std::move(page.bitmap), std::move(page.alpha)};
}

void readMetadata(TIFF* tif, Metadata& metadata)
{
    MetadataBudget budget;
    std::uint32_t count = 0;
    void* data = nullptr;
    if (lib().GetField(tif, TIFFTAG_ICCPROFILE, &count, &data) && data != nullptr) {
        budget.take(count);
        metadata.icc.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + count);
    }
    if (lib().GetField(tif, TIFFTAG_XMLPACKET, &count, &data) && data != nullptr) {
        budget.take(count);
        metadata.xmp.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + count);
    }
    float x = 0;
    float y = 0;
    std::uint16_t unit = RESUNIT_INCH;
    if (lib().GetField(tif, TIFFTAG_XRESOLUTION, &x) && lib().GetField(tif, TIFFTAG_YRESOLUTION, &y) && x > 0 && y > 0) {
        lib().GetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
        metadata.resolution = Resolution{x, y,
                                         unit == RESUNIT_INCH         ? ResolutionUnit::Inch
                                         : unit == RESUNIT_CENTIMETER ? ResolutionUnit::Centimetre
                                                                      : ResolutionUnit::None};
    }
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    if (lib().GetField(tif, TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8)
        metadata.orientation = orientation;
}

} // namespace

bool looksLikeTiff(std::span<const std::uint8_t> head)
{
    if (head.size() < 4)
        return false;
    const bool little = head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0;
    const bool big = head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43);
    return little || big;
}

namespace {

class TiffRows final : public RowReader {
public:
    // The first page's header, or nullptr when its rows cannot be read in order.
    static std::unique_ptr<TiffRows> open(ByteSource& source, const ReadOptions& options)
    {
        std::unique_ptr<TiffRows> rows(new TiffRows(source));
        Picture& picture = rows->m_info;
        TIFF* tif = rows->m_open.tif.get();
        picture.format = ImageFormat::Tiff;
        picture.source.pages = lib().NumberOfDirectories(tif);
        if (options.allPages && picture.source.pages > 1)
            return nullptr;
        readMetadata(tif, picture.metadata);
        std::uint64_t budget = maxImageBytes();
        const PageSetup setup = preparePage(tif, source.size(), budget, rows->m_open.messages);
        if (!setup.native)
            return nullptr;
        picture.source.compression = setup.compression;
        picture.source.associatedAlpha = setup.layout.associated;
        rows->m_width = setup.layout.width;
        rows->m_height = setup.layout.height;
        rows->m_alpha = setup.layout.alpha;
        rows->m_rows.emplace(tif, setup.layout, setup.compression, rows->m_open.messages,
                             StripTasks{&source, 0, options.runTasks, options.threads});
        return rows;
    }

    std::size_t heldBytes() const override { return m_rows->heldBytes() + (std::size_t{1} << 16); }
    void read(std::uint8_t* bgr, std::size_t stride, std::uint8_t* alpha, std::uint32_t count) override
    {
        m_rows->read(bgr, static_cast<std::ptrdiff_t>(stride), m_alpha ? alpha : nullptr, count);
    }
    void finish() override {}

private:
    explicit TiffRows(ByteSource& source) : m_open(source) {}

    OpenSource m_open;
    std::optional<NativeRows> m_rows;
};

} // namespace

std::unique_ptr<RowReader> openTiffRows(ByteSource& source, const ReadOptions& options)
{
    return TiffRows::open(source, options);
}

Picture decodeTiff(ByteSource& source, const ReadOptions& options)
{
    OpenSource open(source);
    TIFF* tif = open.tif.get();
    Messages& messages = open.messages;

    Picture picture;
    picture.format = ImageFormat::Tiff;
    picture.source.pages = lib().NumberOfDirectories(tif);
    std::uint64_t budget = maxImageBytes();
    readMetadata(tif, picture.metadata);
    StripTasks tasks{&source, 0, options.runTasks, options.threads};
    Page first = readPage(tif, source.size(), budget, picture.source, messages, tasks);
    picture.bitmap = std::move(first.bitmap);
    picture.alpha = std::move(first.alpha);
    if (options.allPages) {
        SourceInfo ignored;
        for (tdir_t page = 1; page < picture.source.pages; ++page) {
            if (!lib().SetDirectory(tif, page))
                damaged(messages, "a page cannot be read");
            tasks.directory = page;
            picture.morePages.push_back(readPage(tif, source.size(), budget, ignored, messages, tasks));
        }
    }
    return picture;
}

namespace {

using RunTasks = decltype(WriteOptions::runTasks);

bool predicts(std::uint16_t compression)
{
    return compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE;
}

// The tags that decide how a page's strips are encoded: the file and the strip encoders get them alike.
struct StripLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t rowsPerStrip = 1;
    std::uint16_t samples = 3;
    std::uint16_t compression = COMPRESSION_NONE;
    bool alpha = false;
    bool associated = false;
};

void setStripTags(TIFF* tif, const StripLayout& layout)
{
    lib().SetField(tif, TIFFTAG_IMAGEWIDTH, layout.width);
    lib().SetField(tif, TIFFTAG_IMAGELENGTH, layout.height);
    lib().SetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    lib().SetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
    lib().SetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    lib().SetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    lib().SetField(tif, TIFFTAG_COMPRESSION, layout.compression);
    if (predicts(layout.compression))
        lib().SetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (layout.alpha) {
        const std::uint16_t type = layout.associated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
        lib().SetField(tif, TIFFTAG_EXTRASAMPLES, 1, &type);
    }
    lib().SetField(tif, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
}

// A TIFF of one page's layout that is never finished: libtiff's codec encodes strips of that page
// into it one at a time, by their index in the page, as it would into the file itself (the same
// tags give the same buffer sizes and the same choice of compressor), and what it appends is taken
// for the file instead of kept. Each strip is encoded on its own, so any encoder gives its bytes.
class StripEncoder {
public:
    explicit StripEncoder(const StripLayout& layout)
    {
        m_options = openOptions(m_messages, 0);
        m_tif = Handle(lib().ClientOpenExt("strip", "w", this, refuseRead, take, seek, closeNothing, size, noMap, noUnmap,
                                           m_options.get()),
                       lib().Close);
        if (!m_tif)
            fail();
        setStripTags(m_tif.get(), layout);
    }

    // The bytes of strip index of rows into into; rows may be changed.
    void encode(std::uint32_t index, std::uint8_t* rows, std::size_t bytes, std::vector<std::uint8_t>& into)
    {
        into.clear();
        m_into = &into;
        const tmsize_t done = lib().WriteEncodedStrip(m_tif.get(), index, rows, static_cast<tmsize_t>(bytes));
        m_into = nullptr;
        if (done < 0 || m_failed)
            fail();
    }

private:
    // Every strip goes where the file ends, which stays just past the header: the offsets are
    // never written anywhere that counts.
    static constexpr toff_t headerEnd = 8;

    static tmsize_t refuseRead(thandle_t, void*, tmsize_t) { return -1; }
    static tmsize_t take(thandle_t handle, void* from, tmsize_t count)
    {
        auto* self = static_cast<StripEncoder*>(handle);
        if (count > 0 && self->m_into != nullptr) {
            try {
                const auto* bytes = static_cast<const std::uint8_t*>(from);
                self->m_into->insert(self->m_into->end(), bytes, bytes + count);
            } catch (...) {
                self->m_failed = true;
                return -1;
            }
        }
        self->m_position += static_cast<toff_t>(count);
        return count;
    }
    static toff_t seek(thandle_t handle, toff_t offset, int whence)
    {
        auto* self = static_cast<StripEncoder*>(handle);
        switch (whence) {
        case SEEK_SET: self->m_position = offset; break;
        case SEEK_CUR: self->m_position += offset; break;
        case SEEK_END: self->m_position = headerEnd + offset; break;
        default: return static_cast<toff_t>(-1);
        }
        return self->m_position;
    }
    static toff_t size(thandle_t) { return headerEnd; }

    [[noreturn]] void fail() const
    {
        if (m_failed)
            throw std::bad_alloc();
        throw std::runtime_error("TIFF: " + std::string(m_messages.error[0] != '\0' ? m_messages.error : "encoding failed"));
    }

    Messages m_messages{};
    Options m_options{nullptr, nullptr};
    Handle m_tif{nullptr, nullptr};
    std::vector<std::uint8_t>* m_into = nullptr;
    toff_t m_position = 0;
    bool m_failed = false;
};

// The scheme a page is written in: the source's when it is one of these lossless ones, else deflate.
std::uint16_t writtenCompression(std::uint16_t compression)
{
    if (compression != COMPRESSION_NONE && compression != COMPRESSION_LZW && compression != COMPRESSION_ADOBE_DEFLATE &&
        compression != COMPRESSION_DEFLATE && compression != COMPRESSION_PACKBITS)
        return COMPRESSION_ADOBE_DEFLATE;
    return compression;
}

// How a page's rows go into strips and batches, and the most the writer holds for them.
struct PagePlan {
    std::uint32_t rowsPerStrip = 1; // the tag's value
    std::uint32_t stripRows = 1;    // rows of a whole strip, at most the page's
    std::size_t rowBytes = 0;
    std::size_t stripBytes = 0;
    bool parallel = false; // compressed strips encoded by the tasks
    bool overlap = false;  // the next batch gathered while one is encoded
    std::uint32_t batchStrips = 1;
    std::size_t heldBytes = 0;
};

PagePlan pagePlan(std::uint32_t width, std::uint32_t height, std::uint16_t samples, std::uint16_t compression,
                  bool tasks, unsigned threads)
{
    PagePlan plan;
    plan.rowBytes = std::size_t{width} * samples;
    plan.rowsPerStrip = static_cast<std::uint32_t>(std::max<std::size_t>(1, (256 << 10) / std::max<std::size_t>(plan.rowBytes, 1)));
    plan.stripRows = std::min(plan.rowsPerStrip, std::max<std::uint32_t>(height, 1));
    plan.stripBytes = plan.rowBytes * plan.stripRows;
    // Compressed strips go to the tasks in batches, the next batch gathered while one is encoded;
    // uncompressed ones, and all when there are no tasks, are written one by one.
    const std::uint32_t strips = std::max<std::uint32_t>(1, (height + plan.stripRows - 1) / plan.stripRows);
    plan.parallel = compression != COMPRESSION_NONE && tasks;
    plan.overlap = plan.parallel && threads > 1;
    if (plan.parallel) {
        // Rows longer than a strip's bytes are a strip each: a batch of them holds one per thread.
        const std::size_t fit = batchBytesMost / std::max<std::size_t>(plan.stripBytes, 1);
        const auto wanted = static_cast<std::uint32_t>(std::min<std::size_t>(stripsPerThread * threads, fit));
        plan.batchStrips = std::clamp<std::uint32_t>(std::max(wanted, threads), 1, strips);
    }
    const std::size_t batchBytes = plan.stripBytes * plan.batchStrips;
    // Each encoder holds libtiff's buffer of a strip and a tenth, and its compressor's state.
    const std::size_t encoders = plan.parallel ? std::min<std::size_t>(threads, plan.batchStrips) : 0;
    plan.heldBytes = (plan.overlap ? 2 : 1) * batchBytes + (plan.parallel ? batchBytes : 0) +
                     encoders * (plan.stripBytes + plan.stripBytes / 10 + (std::size_t{1} << 20)) + (std::size_t{1} << 20);
    return plan;
}

// A TIFF written page by page, row by row, as 8-bit RGB(A) in the source's lossless scheme.
class TiffWriter {
public:
    // passOn: hand the file to sink as it grows when the sink can go back; else it goes at close.
    // options.runTasks: compressed strips are encoded there, a batch of them at once.
    TiffWriter(ByteSink& sink, bool passOn, const WriteOptions& options)
        : m_runTasks(options.runTasks), m_threads(std::max(1u, options.threads))
    {
        m_output.sink = &sink;
        m_output.passOn = passOn && sink.canWriteAt();
        m_options = openOptions(m_messages, 0);
        m_tif = Handle(lib().ClientOpenExt("result", "w", &m_output, readOutput, writeOutput, seekOutput, closeNothing,
                                           outputSize, noMap, noUnmap, m_options.get()),
                       lib().Close);
        if (!m_tif)
            fail();
    }
    ~TiffWriter()
    {
        if (m_encoding.joinable())
            m_encoding.join();
    }
    TiffWriter(const TiffWriter&) = delete;
    TiffWriter& operator=(const TiffWriter&) = delete;

    std::size_t heldBytes() const { return m_heldBytes; }

    void startPage(const Picture& picture, std::uint32_t width, std::uint32_t height, bool alpha, std::uint16_t index,
                   std::uint16_t pageCount)
    {
        TIFF* tif = m_tif.get();
        const std::uint16_t compression = writtenCompression(picture.source.compression);
        const Metadata& metadata = picture.metadata;
        const std::uint16_t samples = alpha ? 4 : 3;
        const PagePlan plan = pagePlan(width, height, samples, compression, static_cast<bool>(m_runTasks), m_threads);
        m_layout = StripLayout{width, height, plan.rowsPerStrip, samples, compression, alpha, picture.source.associatedAlpha};
        setStripTags(tif, m_layout);
        lib().SetField(tif, TIFFTAG_ORIENTATION, metadata.orientation);
        if (pageCount > 1) {
            lib().SetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            lib().SetField(tif, TIFFTAG_PAGENUMBER, index, pageCount);
        }
        if (metadata.resolution && metadata.resolution->x > 0 && metadata.resolution->y > 0) {
            const Resolution& r = *metadata.resolution;
            const double scale = r.unit == ResolutionUnit::Metre ? 0.01 : 1.0;
            lib().SetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(r.x * scale));
            lib().SetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(r.y * scale));
            lib().SetField(tif, TIFFTAG_RESOLUTIONUNIT,
                           r.unit == ResolutionUnit::Inch   ? RESUNIT_INCH
                           : r.unit == ResolutionUnit::None ? RESUNIT_NONE
                                                            : RESUNIT_CENTIMETER);
        }
        if (index == 0) {
            if (!metadata.icc.empty())
                lib().SetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(metadata.icc.size()), metadata.icc.data());
            if (!metadata.xmp.empty())
                lib().SetField(tif, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(metadata.xmp.size()), metadata.xmp.data());
        }
        m_stripRows = plan.stripRows;
        m_rowBytes = plan.rowBytes;
        m_stripBytes = plan.stripBytes;
        m_width = width;
        m_alpha = alpha;
        m_held = 0;
        m_filling = 0;
        m_stripIndex = 0;
        m_parallel = plan.parallel;
        m_overlap = plan.overlap;
        m_batchStrips = plan.batchStrips;
        const std::size_t batchBytes = m_stripBytes * m_batchStrips;
        m_rows[0].resize(batchBytes);
        m_rows[1].resize(m_overlap ? batchBytes : 0);
        m_encoded.resize(m_parallel ? m_batchStrips : 0);
        m_idle.clear(); // their tags are the last page's
        m_heldBytes = plan.heldBytes;
    }

    // Rows are gathered into whole strips and each strip encoded in one call: the codecs then see a
    // strip at once (libtiff's deflate goes through libdeflate only so), and the bytes do not depend
    // on how the caller's bands fall.
    void write(const std::uint8_t* bgr, std::ptrdiff_t stride, const std::uint8_t* alpha, std::uint32_t count)
    {
        const std::uint32_t batchRows = m_stripRows * m_batchStrips;
        for (std::uint32_t i = 0; i < count; ++i, bgr += stride) {
            const std::uint8_t* in = bgr;
            std::uint8_t* out = m_rows[m_filling].data() + m_rowBytes * m_held;
            if (m_alpha) {
                for (std::size_t x = 0; x < m_width; ++x, in += 3, out += 4) {
                    out[0] = in[2];
                    out[1] = in[1];
                    out[2] = in[0];
                    out[3] = alpha[x];
                }
                alpha += m_width;
            } else {
                swapRedBlue(in, out, m_width);
            }
            if (++m_held == batchRows)
                writeHeld(false);
        }
        m_output.handOn();
    }

    void endPage()
    {
        writeHeld(true);
        if (!lib().WriteDirectory(m_tif.get()))
            fail();
    }

    void close()
    {
        m_tif.reset();
        if (m_messages.error[0] != '\0')
            fail();
        if (m_output.passOn) {
            m_output.handOn();
            return;
        }
        m_output.sink->write(m_output.pending.data(), m_output.pending.size());
    }

private:
    [[noreturn]] void fail() const
    {
        if (m_output.failure)
            std::rethrow_exception(m_output.failure);
        throw std::runtime_error("TIFF: " + std::string(m_messages.error[0] != '\0' ? m_messages.error : "writing failed"));
    }

    // The rows held, as strips of the file. With several threads their batch is encoded while the
    // next one is gathered (and written at the next call); finishing: all is written on return.
    void writeHeld(bool finishing)
    {
        if (!m_parallel) {
            if (m_held > 0)
                writeStrip(m_rows[0].data(), m_rowBytes * m_held);
            m_held = 0;
            return;
        }
        writeEncoded();
        if (m_held == 0)
            return;
        const std::uint32_t rows = std::exchange(m_held, 0);
        const std::uint32_t first = m_stripIndex;
        m_encodedCount = (rows + m_stripRows - 1) / m_stripRows;
        m_stripIndex += m_encodedCount;
        std::uint8_t* batch = m_rows[m_filling].data();
        if (m_overlap && !finishing) {
            m_filling = 1 - m_filling;
            m_encoding = std::thread([this, batch, rows, first] {
                try {
                    encode(batch, rows, first);
                } catch (...) {
                    m_failure = std::current_exception();
                }
            });
            return;
        }
        encode(batch, rows, first);
        writeEncoded();
    }

    // The strips of the rows in batch, numbered from first on, one task each, into m_encoded.
    void encode(std::uint8_t* batch, std::uint32_t rows, std::uint32_t first)
    {
        const auto strips = static_cast<std::size_t>((rows + m_stripRows - 1) / m_stripRows);
        m_runTasks(strips, [&](std::size_t i) {
            const auto at = static_cast<std::uint32_t>(i) * m_stripRows;
            const std::uint32_t stripRows = std::min(m_stripRows, rows - at);
            std::unique_ptr<StripEncoder> encoder = takeEncoder();
            encoder->encode(first + static_cast<std::uint32_t>(i), batch + m_stripBytes * i, m_rowBytes * stripRows,
                            m_encoded[i]);
            std::lock_guard lock(m_idleMutex);
            m_idle.push_back(std::move(encoder));
        });
    }

    std::unique_ptr<StripEncoder> takeEncoder()
    {
        {
            std::lock_guard lock(m_idleMutex);
            if (!m_idle.empty()) {
                std::unique_ptr<StripEncoder> encoder = std::move(m_idle.back());
                m_idle.pop_back();
                return encoder;
            }
        }
        return std::make_unique<StripEncoder>(m_layout);
    }

    // The strips encoded by the last batch, in order, once it is done.
    void writeEncoded()
    {
        if (m_encoding.joinable())
            m_encoding.join();
        if (m_failure)
            std::rethrow_exception(std::exchange(m_failure, nullptr));
        const std::uint32_t count = std::exchange(m_encodedCount, 0);
        const std::uint32_t first = m_stripIndex - count;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::vector<std::uint8_t>& bytes = m_encoded[i];
            if (!bytes.empty() && lib().WriteRawStrip(m_tif.get(), first + i, const_cast<std::uint8_t*>(bytes.data()),
                                                      static_cast<tmsize_t>(bytes.size())) < 0)
                fail();
        }
        m_output.handOn();
    }

    void writeStrip(std::uint8_t* rows, std::size_t bytes)
    {
        // Uncompressed rows are the strip's bytes as they are: no copy into libtiff's buffer.
        const tmsize_t written =
            m_layout.compression == COMPRESSION_NONE
                ? lib().WriteRawStrip(m_tif.get(), m_stripIndex, rows, static_cast<tmsize_t>(bytes))
                : lib().WriteEncodedStrip(m_tif.get(), m_stripIndex, rows, static_cast<tmsize_t>(bytes));
        if (written < 0)
            fail();
        ++m_stripIndex;
    }

    Messages m_messages{};
    Output m_output;
    Options m_options{nullptr, nullptr};
    Handle m_tif{nullptr, nullptr};
    RunTasks m_runTasks;
    unsigned m_threads = 1;

    StripLayout m_layout;
    std::size_t m_rowBytes = 0;
    std::size_t m_stripBytes = 0;
    std::size_t m_width = 0;
    bool m_alpha = false;
    std::uint32_t m_stripRows = 1;
    std::uint32_t m_stripIndex = 0; // the next strip to hand to an encoder, or to write
    std::size_t m_heldBytes = std::size_t{1} << 20;

    bool m_parallel = false;
    bool m_overlap = false;
    std::uint32_t m_batchStrips = 1;
    // Rows gathered into strips, of a batch; with overlap one fills while the other is encoded.
    std::vector<std::uint8_t> m_rows[2];
    int m_filling = 0;
    std::uint32_t m_held = 0; // rows in m_rows[m_filling]
    std::vector<std::vector<std::uint8_t>> m_encoded;
    std::uint32_t m_encodedCount = 0; // strips of the batch encoded last, the ones before m_stripIndex
    std::mutex m_idleMutex;
    std::vector<std::unique_ptr<StripEncoder>> m_idle;
    std::thread m_encoding;
    std::exception_ptr m_failure;
};

class TiffRowWriter final : public RowWriter {
public:
    TiffRowWriter(const Picture& picture, std::uint32_t width, std::uint32_t height, bool alpha,
                  const WriteOptions& options, ByteSink& sink)
        : m_writer(sink, true, options), m_alpha(alpha)
    {
        m_writer.startPage(picture, width, height, alpha, 0, 1);
    }
    void write(const std::uint8_t* bgr, std::ptrdiff_t stride, const std::uint8_t* alpha, std::uint32_t count) override
    {
        m_writer.write(bgr, stride, m_alpha ? alpha : nullptr, count);
    }
    void finish() override
    {
        m_writer.endPage();
        m_writer.close();
    }
    std::size_t heldBytes() const override { return m_writer.heldBytes(); }

private:
    TiffWriter m_writer;
    bool m_alpha;
};

} // namespace

std::size_t tiffRowWriterHeldBytes(const Picture& picture, std::uint32_t width, std::uint32_t height, bool alpha,
                                   const WriteOptions& options)
{
    return pagePlan(width, height, alpha ? 4 : 3, writtenCompression(picture.source.compression),
                    static_cast<bool>(options.runTasks), std::max(1u, options.threads))
        .heldBytes;
}

std::unique_ptr<RowWriter> openTiffRowWriter(const Picture& picture, std::uint32_t width, std::uint32_t height,
                                             bool alpha, const WriteOptions& options, ByteSink& sink)
{
    return std::make_unique<TiffRowWriter>(picture, width, height, alpha, options, sink);
}

void encodeTiff(const Picture& picture, const WriteOptions& options, ByteSink& sink)
{
    // One page goes to a sink that can go back as it grows; more pages are held, since libtiff reads
    // the directory before each new one.
    TiffWriter writer(sink, picture.morePages.empty(), options);
    const auto pageCount = static_cast<std::uint16_t>(1 + picture.morePages.size());
    const auto writePage = [&](const TBitmap& bitmap, const std::vector<std::uint8_t>& alphaPlane, std::uint16_t index) {
        const bool alpha = !alphaPlane.empty();
        writer.startPage(picture, static_cast<std::uint32_t>(bitmap.Width()), static_cast<std::uint32_t>(bitmap.Height()),
                         alpha, index, pageCount);
        if (bitmap.Height() > 0) {
            const auto stride = static_cast<std::ptrdiff_t>(bitmap.StrideBytes());
            writer.write(bitmap.ScanLine(0), bitmap.BottomUp() ? -stride : stride, alpha ? alphaPlane.data() : nullptr,
                         static_cast<std::uint32_t>(bitmap.Height()));
        }
        writer.endPage();
    };
    writePage(picture.bitmap, picture.alpha, 0);
    for (std::size_t i = 0; i < picture.morePages.size(); ++i)
        writePage(picture.morePages[i].bitmap, picture.morePages[i].alpha, static_cast<std::uint16_t>(i + 1));
    writer.close();
}
