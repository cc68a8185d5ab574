/*
 * Resizes a 24-bit bitmap in up to two passes, width before height, each reading one bitmap and
 * writing another. A pass first builds its tables of positions, weights or sums, then walks its
 * range of destination rows and hands each to a row kernel, reporting progress after it. Enlarging
 * weighs the source pixels around a position; reducing sums the source between two boundaries and
 * divides by a common normaliser. StretchBitmap chooses the passes and carries the result of the
 * first into the second.
 */
#include "stretchf.h"

#include "errors.h"
#include "stretchf_kernels.h"
#include "stretchf_reference.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

using namespace stretchf;

namespace {

// The weight of a whole source row. Boundary fractions are parts of it, so the two shares of a cut
// row add up to exactly this value.
constexpr std::int32_t one = 65536;

// Per thread, so a hook set here does not reach setups made on other threads.
thread_local TableHook tableHookOfThread = nullptr;

// Every table of the passes comes from here, so that the setup's hook sees each one.
template <class T>
std::unique_ptr<T[]> allocateTable(const PassSetup& setup, std::size_t count)
{
    // The hook runs before the allocation, so when it throws there is nothing from this call to
    // free.
    if (setup.beforeTable != nullptr)
        setup.beforeTable(count * sizeof(T));
    // The elements are left uninitialised, so a pass has to write each one before reading it.
    return std::make_unique_for_overwrite<T[]>(count);
}

// After row `row` of `rows`: row * 100 / ((rows - 1) * 2) + base. A pass over one row has no
// divisor, so it reports the end of its half at once. The product is 64-bit so that heights beyond
// 21 million rows do not overflow.
void reportRow(TProgressProc progress, std::int32_t row, std::int32_t rows, std::int32_t base)
{
    if (progress == nullptr)
        return;
    if (rows <= 1) {
        progress(base + 50);
        return;
    }
    // The last row gives exactly 50: with 101 rows, row 50 gives 5000 / 200 = 25 and row 100 gives
    // 50, each plus base.
    const std::int64_t percent = std::int64_t{row} * 100 / ((std::int64_t{rows} - 1) * 2);
    progress(static_cast<std::int32_t>(percent) + base);
}

// The destination rows a pass writes, within its height.
struct PassRows {
    std::int32_t first = 0;
    std::int32_t count = 0;
    std::int32_t end() const { return first + count; }
};

PassRows passRows(const PassSetup& setup, std::int32_t height)
{
    // Clamping keeps the range inside the bitmap: for height 10, a range of 5 rows from row 8
    // becomes rows 8 and 9, and a start at or beyond the height gives an empty range. Comparing
    // the count with the rows left avoids computing first + count, which could overflow.
    const std::int32_t first = std::clamp(setup.rows.first, 0, height);
    const std::int32_t rest = height - first;
    return {first, setup.rows.count < 0 ? rest : std::min(setup.rows.count, rest)};
}

void report(TProgressProc progress, std::int32_t percent)
{
    if (progress != nullptr)
        progress(percent);
}

// The 32-bit rows go through the level's kernels; the 64-bit ones always take the reference loops.
struct PlainRows {
    // Takes the kernels only to be constructed the same way as KernelRows; the 64-bit pointer
    // types select the reference overloads below.
    explicit PlainRows(const RowKernels&) {}
    static void start(const std::uint8_t* row, std::int32_t width, std::int32_t weight, std::int64_t* blue,
                      std::int64_t* green, std::int64_t* red)
    {
        startRow(row, width, weight, blue, green, red);
    }
    static void accumulate(const std::uint8_t* row, std::int32_t width, std::int32_t weight, std::int64_t* blue,
                           std::int64_t* green, std::int64_t* red)
    {
        accumulateRow(row, width, weight, blue, green, red);
    }
    static void resolve(const std::int64_t* blue, const std::int64_t* green, const std::int64_t* red,
                        std::uint8_t* row, std::int32_t width, std::int64_t lo, std::int64_t half)
    {
        resolveRow(blue, green, red, row, width, lo, half);
    }
};

// Has the same three calls as PlainRows, so reduceVertical is written once for both accumulator
// widths.
struct KernelRows {
    const RowKernels& kernels;
    void start(const std::uint8_t* row, std::int32_t width, std::int32_t weight, std::int32_t* blue,
               std::int32_t* green, std::int32_t* red) const
    {
        kernels.startRow(row, width, weight, blue, green, red);
    }
    void accumulate(const std::uint8_t* row, std::int32_t width, std::int32_t weight, std::int32_t* blue,
                    std::int32_t* green, std::int32_t* red) const
    {
        kernels.accumulateRow(row, width, weight, blue, green, red);
    }
    void resolve(const std::int32_t* blue, const std::int32_t* green, const std::int32_t* red, std::uint8_t* row,
                 std::int32_t width, std::int32_t lo, std::int32_t half) const
    {
        kernels.resolveRow(blue, green, red, row, width, lo, half);
    }
};

// Sums whole source rows into one accumulator per column and colour, then resolves them into a
// destination row. Acc may be 32-bit only where reduceFits32 allows it for these heights, as
// ReduceVertical checks.
template <class Acc>
void reduceVertical(const TBitmap& source, TBitmap& destination, TProgressProc progress, const PassSetup& setup)
{
    using Rows = std::conditional_t<std::is_same_v<Acc, std::int32_t>, KernelRows, PlainRows>;
    const Rows rows{rowKernels(setup.level)};
    const std::int32_t sourceHeight = source.Height();
    const std::int32_t height = destination.Height();
    const std::int32_t width = destination.Width();
    const auto entries = static_cast<std::size_t>(width);

    // Out of memory for the accumulators throws before any pixel is written.
    const auto blue = allocateTable<Acc>(setup, entries);
    const auto green = allocateTable<Acc>(setup, entries);
    const auto red = allocateTable<Acc>(setup, entries);

    const auto lo = static_cast<Acc>(reduceNormaliser(sourceHeight, height));
    const Acc half = (lo + 1) / 2;
    const PassRows range = passRows(setup, height);
    // An empty range may start at the height itself, where there is no head row to fetch, so this
    // return has to come before the first ScanLine.
    if (range.count == 0)
        return;
    // Rows are taken in order; a row that a boundary cuts serves as this tail and the next head. A
    // range that starts later starts at its first row's boundary, as the row before it left it.
    const ReduceBoundary start = reduceBoundary(range.first, sourceHeight, height);
    std::int32_t headRow = start.index;
    const std::uint8_t* head = source.ScanLine(headRow);
    std::int32_t headWeight = one - start.fraction;
    for (std::int32_t k = range.first; k < range.end(); ++k) {
        // Sets the sums instead of adding to them: the accumulators are not cleared after
        // allocation and later still hold the previous row's sums.
        rows.start(head, width, headWeight, blue.get(), green.get(), red.get());
        const ReduceBoundary boundary = reduceBoundary(k + 1, sourceHeight, height);
        // Rows strictly between the two boundaries count in full. With boundaries at row 0 and at
        // index 2, fraction 32768, row 0 is the head, row 1 is added here, and row 2 gives half
        // its weight as the tail and the other half as the next head.
        for (std::int32_t j = headRow + 1; j < boundary.index; ++j)
            rows.accumulate(source.ScanLine(j), width, one, blue.get(), green.get(), red.get());
        // The last destination row has no tail and no successor, so nothing is fetched at the
        // final boundary, where the source ends.
        if (k != height - 1) {
            headRow = boundary.index;
            head = source.ScanLine(headRow);
            // A fraction of 0 means the boundary falls between two source rows. That row adds
            // nothing here, but it still becomes the next head, with full weight.
            if (boundary.fraction != 0)
                rows.accumulate(head, width, boundary.fraction, blue.get(), green.get(), red.get());
        }
        rows.resolve(blue.get(), green.get(), red.get(), destination.ScanLine(k), width, lo, half);
        headWeight = one - boundary.fraction;
        reportRow(progress, k - range.first, range.count, 50);
    }
}

} // namespace

// Affects only setups made afterwards on this thread; an existing PassSetup keeps the pointer it
// copied.
void stretchf::setThreadTableHook(TableHook hook) { tableHookOfThread = hook; }
TableHook stretchf::threadTableHook() { return tableHookOfThread; }

// The mapping of columns is the same for every row, so the source index and cubic weights of each
// column are computed once and reused for all rows.
void EnlargeHorizontal(const TBitmap& source, TBitmap& destination, TProgressProc progress, const PassSetup& setup)
{
    report(progress, 0);
    const std::int32_t sourceWidth = source.Width();
    const std::int32_t width = destination.Width();
    const std::int32_t height = destination.Height();
    const auto entries = static_cast<std::size_t>(width);

    // Out of memory for the tables throws before any pixel is written.
    const auto index = allocateTable<std::int32_t>(setup, entries);
    const auto weights = allocateTable<CubicWeights>(setup, entries);

    const RowKernels& kernels = rowKernels(setup.level);
    for (std::int32_t i = 0; i < width; ++i) {
        const Extended position = enlargePosition(i, sourceWidth, width);
        // The conversion truncates, giving the source pixel at or left of the position: 2.75
        // becomes index 2, and the remaining 0.75 selects the weights.
        const auto c = static_cast<std::int32_t>(position);
        index.get()[i] = c;
        weights.get()[i] = kernels.cubicWeights(position - Extended(c));
    }
    const PassRows range = passRows(setup, height);
    for (std::int32_t r = range.first; r < range.end(); ++r) {
        kernels.enlargeRow(source.ScanLine(r), destination.ScanLine(r), sourceWidth, width, index.get(),
                           weights.get());
        reportRow(progress, r - range.first, range.count, 0);
    }
}

void EnlargeVertical(const TBitmap& source, TBitmap& destination, TProgressProc progress, const PassSetup& setup)
{
    report(progress, 50);
    const std::int32_t sourceHeight = source.Height();
    const std::int32_t height = destination.Height();
    const auto bytes = 3 * static_cast<std::size_t>(destination.Width());
    // The range is needed before the allocation, because the table holds weights only for the rows
    // this call writes.
    const PassRows range = passRows(setup, height);

    // Out of memory for the table throws before any pixel is written.
    const auto weights = allocateTable<CubicWeights>(setup, static_cast<std::size_t>(range.count));

    const RowKernels& kernels = rowKernels(setup.level);
    // Fills the whole table before any row is written. Entry 0 belongs to range.first, so both
    // loops subtract it from the row number.
    for (std::int32_t i = range.first; i < range.end(); ++i) {
        const Extended position = enlargePosition(i, sourceHeight, height);
        weights.get()[i - range.first] =
            kernels.cubicWeights(position - Extended(static_cast<std::int32_t>(position)));
    }
    for (std::int32_t i = range.first; i < range.end(); ++i) {
        // Computed again because the table keeps only the weights, while the row index and the
        // blend need the position itself.
        const Extended position = enlargePosition(i, sourceHeight, height);
        const auto c = static_cast<std::int32_t>(position);
        const Extended f = position - Extended(c);
        std::uint8_t* row = destination.ScanLine(i);
        // Rows near the edges lack neighbours for the cubic. With 4 source rows, c = 3 copies row
        // 3, c = 0 and c = 2 blend two rows, and only c = 1 has all four. The copy is tested first
        // so that a source of a single row, where c is 0, never asks for row 1.
        if (c == sourceHeight - 1)
            std::memcpy(row, source.ScanLine(c), bytes);
        else if (c == 0 || c == sourceHeight - 2)
            kernels.blendRows(source.ScanLine(c), source.ScanLine(c + 1), row, bytes, f);
        else
            kernels.cubicRows(source.ScanLine(c - 1), source.ScanLine(c), source.ScanLine(c + 1),
                              source.ScanLine(c + 2), row, bytes, weights.get()[i - range.first]);
        reportRow(progress, i - range.first, range.count, 50);
    }
}

void ReduceHorizontal(const TBitmap& source, TBitmap& destination, TProgressProc progress, const PassSetup& setup)
{
    report(progress, 0);
    const std::int32_t sourceWidth = source.Width();
    const std::int32_t width = destination.Width();
    const std::int32_t height = destination.Height();
    // One more than the width, since pixel k lies between boundaries k and k + 1 and the last
    // pixel needs a closing one.
    const auto entries = static_cast<std::size_t>(width) + 1;

    // Out of memory for the tables throws before any pixel is written.
    const auto index = allocateTable<std::int32_t>(setup, entries);
    const auto fraction = allocateTable<std::int32_t>(setup, entries);

    for (std::int32_t k = 0; k <= width; ++k) {
        const ReduceBoundary boundary = reduceBoundary(k, sourceWidth, width);
        index.get()[k] = boundary.index;
        fraction.get()[k] = boundary.fraction;
    }
    const std::int64_t lo = reduceNormaliser(sourceWidth, width);
    const std::int64_t half = (lo + 1) / 2;
    // Depends on the two widths alone, so one decision holds for every row of the pass.
    const bool fits32 = reduceFits32(sourceWidth, width);
    const RowKernels& kernels = rowKernels(setup.level);
    const PassRows range = passRows(setup, height);
    for (std::int32_t r = range.first; r < range.end(); ++r) {
        const std::uint8_t* in = source.ScanLine(r);
        std::uint8_t* out = destination.ScanLine(r);
        // Narrowing lo and half is allowed only on this branch; the other one passes 64-bit values
        // and so selects the reference overload.
        if (fits32)
            kernels.reduceRow(in, out, width, index.get(), fraction.get(), static_cast<std::int32_t>(lo),
                              static_cast<std::int32_t>(half));
        else
            reduceRow(in, out, width, index.get(), fraction.get(), lo, half);
        // Counted from the start of the range, so a call that covers only some rows still climbs
        // to 50.
        reportRow(progress, r - range.first, range.count, 0);
    }
}

void ReduceVertical(const TBitmap& source, TBitmap& destination, TProgressProc progress, const PassSetup& setup)
{
    report(progress, 50);
    // The test uses the full heights and not the range, so calls that split the rows between them
    // all use the same accumulator type.
    if (reduceFits32(source.Height(), destination.Height()))
        reduceVertical<std::int32_t>(source, destination, progress, setup);
    else
        reduceVertical<std::int64_t>(source, destination, progress, setup);
}

void StretchBitmap(TBitmap* bitmap, std::int32_t width, std::int32_t height, TProgressProc progress,
                   const PassSetup& setup)
{
    if (bitmap == nullptr || bitmap->Empty())
        return;
    if (width <= 0 || height <= 0)
        throw InvalidSize(std::to_string(width) + " x " + std::to_string(height));
    // Converted up front because the passes work on three bytes per pixel.
    if (bitmap->PixelFormat() != pf24bit) {
        bitmap->SetPixelFormat(pf24bit);
        bitmap->ReleasePalette();
    }

    // Assign shares the raster, and resizing the temporary gives it a fresh one: the passes read
    // the bitmap itself and nothing is copied but the result.
    TBitmap temporary;
    // Refers to the caller's bitmap and is no snapshot: after the width pass has been assigned
    // back, the height pass reads that result through the same name. Resizing 400 x 300 to 200 x
    // 600 goes through 200 x 300.
    const TBitmap& source = *bitmap;
    // An axis whose size already matches is skipped along with its progress reports, so nothing is
    // reported when neither size changes.
    if (width != bitmap->Width()) {
        temporary.Assign(*bitmap);
        temporary.SetWidth(width);
        if (width > bitmap->Width())
            EnlargeHorizontal(source, temporary, progress, setup);
        else
            ReduceHorizontal(source, temporary, progress, setup);
        // The bitmap takes the result only once the pass is complete, so a width pass that throws
        // leaves its size and pixels as they were.
        bitmap->Assign(temporary);
    }
    if (height != bitmap->Height()) {
        // Assigned again even after a width pass, since temporary is still empty when only the
        // height changes and needs the bitmap's width and format. If the height pass throws, the
        // bitmap keeps the new width and its old height.
        temporary.Assign(*bitmap);
        temporary.SetHeight(height);
        if (height > bitmap->Height())
            EnlargeVertical(source, temporary, progress, setup);
        else
            ReduceVertical(source, temporary, progress, setup);
        bitmap->Assign(temporary);
    }
}
