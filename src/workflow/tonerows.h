// Toning rows of 24-bit pixels in place, byte for byte as the colour unit's ApplyToning, for the
// bands of a streamed file and for the row ranges of a raster split over threads.
#pragma once

#include "job.h"

#include <cstddef>
#include <cstdint>
#include <memory>

#include "toning.h"

namespace workflow {

// The colour unit's form of a job's toning (its tint, or its split, at its strength).
::Toning colourToning(const Toning& toning);

class RowToner {
public:
    // plain: the filter's reference loop whatever this processor has (for tests of both).
    explicit RowToner(const Toning& toning, bool plain = false);
    ~RowToner();
    RowToner(const RowToner&) = delete;
    RowToner& operator=(const RowToner&) = delete;

    // Tones rows of width pixels; the first starts at first, each next one step bytes further on
    // (negative to walk a bottom-up raster from the top). Bytes after each row's pixels stay.
    void tone(std::uint8_t* first, std::ptrdiff_t step, int rows, int width) const;

private:
    // The prepared table and the row loop of the level chosen.
    struct Kernel;
    std::unique_ptr<const Kernel> m_kernel;
};

} // namespace workflow
