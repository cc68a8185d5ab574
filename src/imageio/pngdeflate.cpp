/*
 * Turns picture rows into the IDAT chunks of a PNG. The caller fills rows through nextRow and ends
 * with finish; full buffers go to compressHeld, which cuts them into groups that are filtered and
 * deflated independently, each primed with the filtered bytes before it. writeCompressed then
 * emits the groups in order, and their pieces join into one zlib stream. With tasks and several
 * threads, a background thread compresses one buffer while the caller fills the other. It shares
 * the groups, the dictionary and the failure with the caller, who must join it before touching
 * them.
 */
#include "pngdeflate.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// Deflate can refer back at most this far, so a longer dictionary would gain nothing.
constexpr std::size_t windowBytes = 32768;

// What the heuristic weighs: a filtered byte as a signed value, by its size.
std::uint32_t weight(const std::uint8_t* bytes, std::size_t count)
{
    std::uint32_t sum = 0;
    // A byte of 3 counts 3 and a byte of 254 (that is, -2) counts 2; small sums suggest a row that
    // compresses well.
    for (std::size_t i = 0; i < count; ++i)
        sum += bytes[i] < 128 ? bytes[i] : 256u - bytes[i];
    return sum;
}

void putBigEndian(std::uint8_t* to, std::uint32_t value)
{
    to[0] = static_cast<std::uint8_t>(value >> 24);
    to[1] = static_cast<std::uint8_t>(value >> 16);
    to[2] = static_cast<std::uint8_t>(value >> 8);
    to[3] = static_cast<std::uint8_t>(value);
}

[[noreturn]] void zlibFailed(int error)
{
    if (error == Z_MEM_ERROR)
        throw std::bad_alloc();
    throw std::runtime_error("PNG: deflate failed (" + std::to_string(error) + ")");
}

} // namespace

// One group's rows, filtered and compressed by one task; the slot is kept for the next groups.
struct PngIdatWriter::Group {
    std::vector<std::uint8_t> filtered;
    std::vector<std::uint8_t> tail;     // the previous group's last rows, filtered again for the dictionary
    std::vector<std::uint8_t> scratch;  // the filter candidates of one row
    std::vector<std::uint8_t> chunk;    // length and type, [zlib header], deflated bytes, room for the CRC
    // Covers this group's filtered bytes alone, starting from 1, the Adler-32 of no data;
    // writeCompressed combines the groups' values.
    std::uint32_t adler = 1;
    std::uint32_t crc = 0;
    z_stream stream{};
    // True once deflateInit2 has succeeded: later groups in this slot only reset the stream, and
    // the destructor knows there is something to release.
    bool open = false;

    ~Group()
    {
        if (open)
            deflateEnd(&stream);
    }
};

namespace {

struct GroupPlan {
    std::uint32_t rows; // rows per group
    std::uint32_t held; // groups held at a time
};

// The extra byte per row is the filter type. Rows per group stay between 1 and the height, and the
// group count rounds up: 10 rows in groups of 4 make 3. Without overlap one group is held,
// otherwise one per thread, but no more than the picture has.
GroupPlan groupPlan(std::size_t rowBytes, std::uint32_t height, bool overlap, unsigned threads)
{
    const auto rows = static_cast<std::uint32_t>(
        std::clamp<std::size_t>(pngGroupBytes / (rowBytes + 1), 1, std::max<std::uint32_t>(height, 1)));
    const std::uint32_t groups = (height + rows - 1) / rows;
    return {rows, std::clamp<std::uint32_t>(overlap ? threads : 1, 1, std::max<std::uint32_t>(groups, 1))};
}

} // namespace

// Follows the constructor's own plan, so a change to the buffers there has to be made here too.
std::size_t PngIdatWriter::heldBytes(std::size_t rowBytes, std::uint32_t height, bool tasks, unsigned threads)
{
    const bool overlap = tasks && threads > 1;
    const GroupPlan plan = groupPlan(rowBytes, height, overlap, threads);
    const std::size_t groupBytes = std::size_t{plan.rows} * (rowBytes + 1);
    // Each raw buffer has one row more than it holds, for the row before the first.
    const std::size_t raw = (overlap ? 2 : 1) * (std::size_t{plan.rows} * plan.held + 1) * rowBytes;
    // A group: its filtered rows, the dictionary's rows, five filter candidates of a row, the
    // deflated bytes (at most a little more than the filtered ones) and zlib's state (about 270 KiB
    // at the default window and memory level).
    const std::size_t group = 2 * groupBytes + (32 << 10) + 5 * (rowBytes + 1) + groupBytes / 1000 + (320 << 10);
    return raw + plan.held * group + (32 << 10);
}

// m_overlap tests the member m_runTasks, as the parameter has been moved from by then.
PngIdatWriter::PngIdatWriter(ByteSink& sink, std::size_t rowBytes, unsigned bytesPerPixel, std::uint32_t height,
                             int level, RunTasks runTasks, unsigned threads)
    : m_sink(sink), m_rowBytes(rowBytes), m_bpp(bytesPerPixel), m_height(height), m_level(std::clamp(level, 0, 9)),
      m_runTasks(std::move(runTasks)), m_overlap(m_runTasks && threads > 1)
{
    const GroupPlan plan = groupPlan(rowBytes, height, m_overlap, threads);
    m_groupRows = plan.rows;
    m_groupsHeld = plan.held;
    // The zeros matter: PNG filters the first row as if a row of zeros stood above it.
    for (int i = 0; i < (m_overlap ? 2 : 1); ++i)
        m_raw[i].assign((std::size_t{m_groupRows} * m_groupsHeld + 1) * rowBytes, 0);
    for (std::uint32_t i = 0; i < m_groupsHeld; ++i)
        m_groups.push_back(std::make_unique<Group>());
}

PngIdatWriter::~PngIdatWriter()
{
    // A std::thread destroyed while joinable ends the program, and this one still uses the
    // members.
    if (m_compressing.joinable())
        m_compressing.join();
}

// Gives the place for the next row, which the caller must fill before calling nextRow or finish
// again, since either may compress it. A full buffer is compressed first, which can switch
// m_filling, so the address is worked out afterwards. The added 1 skips the prior row kept in
// front.
std::uint8_t* PngIdatWriter::nextRow()
{
    if (m_rowsTaken >= m_height)
        throw std::logic_error("PNG: more rows than the picture has");
    if (m_rowsHeld == m_groupRows * m_groupsHeld)
        compressHeld(false);
    ++m_rowsTaken;
    return m_raw[m_filling].data() + (std::size_t{m_rowsHeld++} + 1) * m_rowBytes;
}

void PngIdatWriter::finish()
{
    if (m_finished)
        return;
    if (m_rowsTaken != m_height)
        throw std::logic_error("PNG: fewer rows than the picture has");
    compressHeld(true);
    m_finished = true;
}

// The order counts: wait for the batch in progress, pass on its failure, write its groups, and
// only then reuse the slots for the rows now held.
void PngIdatWriter::compressHeld(bool finishing)
{
    if (m_compressing.joinable())
        m_compressing.join();
    // The exchange clears the failure, so it is thrown once.
    if (m_failure)
        std::rethrow_exception(std::exchange(m_failure, nullptr));
    writeCompressed();

    // With 100 rows taken and 40 held, this batch starts at row 60.
    const std::uint32_t rows = m_rowsHeld;
    const std::uint32_t firstRow = m_rowsTaken - rows;
    const bool last = m_rowsTaken == m_height;
    // An empty stream still needs its one final block.
    const std::uint32_t groups = std::max<std::uint32_t>((rows + m_groupRows - 1) / m_groupRows, last && firstRow == 0);
    if (groups == 0)
        return;
    std::vector<std::uint8_t>& held = m_raw[m_filling];
    const std::uint8_t* raw = held.data() + m_rowBytes;
    m_compressedGroups = groups;
    m_compressedLast = last;
    m_rowsHeld = 0;
    if (m_overlap && !finishing) {
        // The next rows are filtered against the last one held here.
        std::vector<std::uint8_t>& next = m_raw[1 - m_filling];
        // Done before the thread starts and before the caller gets a row from the other buffer.
        std::memcpy(next.data(), raw + std::size_t{rows - 1} * m_rowBytes, m_rowBytes);
        m_filling = 1 - m_filling;
        // The thread reads the buffer just filled; nothing writes there until the next
        // compressHeld has joined it.
        m_compressing = std::thread([this, raw, rows, firstRow, last, groups] {
            try {
                compress(raw, rows, firstRow, last, groups);
            } catch (...) {
                // An exception leaving a thread would end the program, so it waits here for the
                // next compressHeld.
                m_failure = std::current_exception();
            }
        });
        return;
    }
    // Only after compressing may the last row move to the front, since the row there is still
    // needed to filter this batch's first one.
    compress(raw, rows, firstRow, last, groups);
    if (rows != 0)
        std::memcpy(held.data(), raw + std::size_t{rows - 1} * m_rowBytes, m_rowBytes);
    if (finishing)
        writeCompressed();
}

// Builds PNG's filtered forms of a row and keeps the one with the least weight. scratch must hold
// four rows, and prior must be a full row even for the first. Level 0 stores the row unfiltered,
// as nothing will be compressed.
void PngIdatWriter::filterRow(const std::uint8_t* row, const std::uint8_t* prior, std::size_t rowBytes,
                              unsigned bytesPerPixel, int level, std::uint8_t* out, std::uint8_t* scratch)
{
    if (level == 0) {
        out[0] = 0;
        std::memcpy(out + 1, row, rowBytes);
        return;
    }
    const std::size_t n = rowBytes;
    const std::size_t bpp = std::min<std::size_t>(bytesPerPixel, n);
    std::uint8_t* sub = scratch;
    std::uint8_t* up = scratch + n;
    std::uint8_t* average = scratch + 2 * n;
    std::uint8_t* paeth = scratch + 3 * n;
    // The first pixel has nothing to its left, which counts as zero: Sub leaves it unchanged,
    // Average halves the byte above, and Paeth comes down to Up.
    for (std::size_t i = 0; i < bpp; ++i) {
        sub[i] = row[i];
        up[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
        average[i] = static_cast<std::uint8_t>(row[i] - (prior[i] >> 1));
        paeth[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
    }
    for (std::size_t i = bpp; i < n; ++i) {
        sub[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
        up[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
        average[i] = static_cast<std::uint8_t>(row[i] - ((row[i - bpp] + prior[i]) >> 1));
    }
    for (std::size_t i = bpp; i < n; ++i) {
        const int a = row[i - bpp];
        const int b = prior[i];
        const int c = prior[i - bpp];
        const int pa = std::abs(b - c);
        const int pb = std::abs(a - c);
        const int pc = std::abs(a + b - 2 * c);
        // Ties go to left, then above, then upper left, as a decoder resolves them. With a = 10, b
        // = 20, c = 12 the distances are 8, 2 and 6, so 20 is predicted.
        const int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        paeth[i] = static_cast<std::uint8_t>(row[i] - predicted);
    }
    // The index in this array is the filter type written ahead of the row, so the order is fixed
    // by PNG. On equal weights the lower type stays.
    const std::array<const std::uint8_t*, 5> candidates = {row, sub, up, average, paeth};
    std::size_t best = 0;
    std::uint32_t least = weight(row, n);
    for (std::size_t type = 1; type < candidates.size(); ++type)
        if (const std::uint32_t sum = weight(candidates[type], n); sum < least) {
            least = sum;
            best = type;
        }
    out[0] = static_cast<std::uint8_t>(best);
    std::memcpy(out + 1, candidates[best], n);
}

void PngIdatWriter::compress(const std::uint8_t* raw, std::uint32_t rows, std::uint32_t firstRow, bool last,
                             std::uint32_t groups)
{
    // raw: row 0 of those held, with the row before it in front.
    const std::size_t filteredRow = m_rowBytes + 1;

    const auto filterRows = [&](std::uint32_t first, std::uint32_t count, std::vector<std::uint8_t>& into, Group& group) {
        into.resize(std::size_t{count} * filteredRow);
        group.scratch.resize(4 * m_rowBytes);
        for (std::uint32_t r = 0; r < count; ++r) {
            const std::uint8_t* row = raw + std::size_t{first + r} * m_rowBytes;
            filterRow(row, row - m_rowBytes, m_rowBytes, m_bpp, m_level, into.data() + std::size_t{r} * filteredRow,
                      group.scratch.data());
        }
    };

    // May run for several indices at once: each call writes only to its own group and just reads
    // the raw rows and m_dictionary.
    const auto compressGroup = [&](std::size_t index) {
        Group& group = *m_groups[index];
        const auto g = static_cast<std::uint32_t>(index);
        const std::uint32_t first = g * m_groupRows;
        // With 10 rows in groups of 4 the counts are 4, 4 and 2; the inner min keeps the
        // subtraction from wrapping.
        const std::uint32_t count = std::min(m_groupRows, rows - std::min(rows, first));
        filterRows(first, count, group.filtered, group);
        group.adler = static_cast<std::uint32_t>(adler32(1, group.filtered.data(), static_cast<uInt>(group.filtered.size())));

        // The window before this group: the held bytes' or, for the first group held, those kept.
        const std::uint8_t* dictionary = m_dictionary.data();
        std::size_t dictionaryBytes = m_dictionary.size();
        if (g > 0) {
            // Enough rows to cover the window, rounded up: at 301 bytes a row, 109 rows give 32809
            // bytes, of which the last 32768 are used.
            const auto tailRows = static_cast<std::uint32_t>(
                std::min<std::size_t>(m_groupRows, (windowBytes + filteredRow - 1) / filteredRow));
            // The previous group may still be in another task's hands, so its rows are filtered
            // again; the same input gives the same bytes, as the dictionary must match what a
            // decoder has seen.
            filterRows(first - tailRows, tailRows, group.tail, group);
            dictionaryBytes = std::min(windowBytes, group.tail.size());
            dictionary = group.tail.data() + group.tail.size() - dictionaryBytes;
        }

        z_stream& z = group.stream;
        if (!group.open) {
            // Z_FILTERED as libpng and libspng use for filtered rows; a raw stream, the zlib wrapping is ours.
            const int error = deflateInit2(&z, m_level, Z_DEFLATED, -15, 8, m_level == 0 ? Z_DEFAULT_STRATEGY : Z_FILTERED);
            if (error != Z_OK)
                zlibFailed(error);
            group.open = true;
        } else if (const int error = deflateReset(&z); error != Z_OK) {
            zlibFailed(error);
        }
        if (dictionaryBytes != 0)
            if (const int error = deflateSetDictionary(&z, dictionary, static_cast<uInt>(dictionaryBytes)); error != Z_OK)
                zlibFailed(error);

        const bool streamStart = firstRow == 0 && g == 0;
        const bool streamEnd = last && g == groups - 1;
        std::vector<std::uint8_t>& chunk = group.chunk;
        // The first 8 bytes are left for length and type, which writeCompressed fills in once the
        // size is known.
        std::size_t used = 8;
        chunk.resize(8 + 2 + deflateBound(&z, static_cast<uLong>(group.filtered.size())) + 16);
        if (streamStart) {
            // Deflate with a 32 KiB window; the level's hint as zlib itself gives it.
            const std::uint8_t levelHint = m_level < 2 ? 0 : m_level < 6 ? 1 : m_level == 6 ? 2 : 3;
            unsigned header = 0x7800u | unsigned{levelHint} << 6;
            // Makes the two bytes a multiple of 31, as zlib requires: level 6 gives 0x7880,
            // remainder 3, so 28 is added and the result is 0x789C.
            header += (31 - header % 31) % 31;
            chunk[used++] = 0x78;
            chunk[used++] = static_cast<std::uint8_t>(header & 0xFF);
        }
        z.next_in = group.filtered.data();
        z.avail_in = static_cast<uInt>(group.filtered.size());
        // A sync flush ends a group on a byte boundary without a final block, so the next group's
        // bytes can simply follow; only the last group closes the stream.
        const int flush = streamEnd ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            if (chunk.size() - used < 64)
                chunk.resize(chunk.size() * 2);
            z.next_out = chunk.data() + used;
            z.avail_out = static_cast<uInt>(chunk.size() - used);
            const int error = deflate(&z, flush);
            used = chunk.size() - z.avail_out;
            if (error == Z_STREAM_END)
                break;
            if (error != Z_OK && error != Z_BUF_ERROR)
                zlibFailed(error);
            // Output space left over with all input taken means the flush is complete; a full
            // buffer may still hide pending bytes.
            if (flush == Z_SYNC_FLUSH && z.avail_in == 0 && z.avail_out != 0)
                break;
        }
        chunk.resize(used);
        group.crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>("IDAT"), 4));
        group.crc = static_cast<std::uint32_t>(crc32(group.crc, chunk.data() + 8, static_cast<uInt>(used - 8)));
    };

    if (m_runTasks && groups > 1)
        m_runTasks(groups, compressGroup);
    else
        for (std::size_t g = 0; g < groups; ++g)
            compressGroup(g);

    // The window for what comes next.
    const std::vector<std::uint8_t>& end = m_groups[groups - 1]->filtered;
    // The tail of a last group at least as long as the window replaces the dictionary outright.
    if (end.size() >= windowBytes) {
        m_dictionary.assign(end.end() - static_cast<std::ptrdiff_t>(windowBytes), end.end());
    } else {
        m_dictionary.insert(m_dictionary.end(), end.begin(), end.end());
        if (m_dictionary.size() > windowBytes)
            m_dictionary.erase(m_dictionary.begin(), m_dictionary.end() - static_cast<std::ptrdiff_t>(windowBytes));
    }
}

void PngIdatWriter::writeCompressed()
{
    // Taking the count and leaving zero keeps a batch from being written twice.
    const std::uint32_t groups = std::exchange(m_compressedGroups, 0);
    const bool last = m_compressedLast;
    for (std::uint32_t g = 0; g < groups; ++g) {
        Group& group = *m_groups[g];
        std::vector<std::uint8_t>& chunk = group.chunk;
        // Combining needs the groups in picture order and the length of the one being added.
        m_adler = static_cast<std::uint32_t>(
            adler32_combine(m_adler, group.adler, static_cast<z_off_t>(group.filtered.size())));
        // The zlib stream ends with the checksum of all filtered bytes, so it goes into the last
        // chunk, and that chunk's CRC is carried on over it.
        if (last && g == groups - 1) {
            std::uint8_t trailer[4];
            putBigEndian(trailer, m_adler);
            chunk.insert(chunk.end(), trailer, trailer + 4);
            group.crc = static_cast<std::uint32_t>(crc32(group.crc, trailer, 4));
        }
        // Must come before the CRC is appended: the length counts neither the 8 bytes in front nor
        // the CRC.
        putBigEndian(chunk.data(), static_cast<std::uint32_t>(chunk.size() - 8));
        std::memcpy(chunk.data() + 4, "IDAT", 4);
        std::uint8_t crc[4];
        putBigEndian(crc, group.crc);
        chunk.insert(chunk.end(), crc, crc + 4);
        m_sink.write(chunk.data(), chunk.size());
    }
}
