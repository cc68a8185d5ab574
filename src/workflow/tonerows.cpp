/*
 * Binds one prepared toning and one row loop when a RowToner is built, then runs that loop over a
 * caller's rows in place, so the choice of processor level is made once and not per row.
 */
#include "tonerows.h"

#include "tone_dispatch.h"
#include "toning.h"

namespace workflow {

::Toning colourToning(const Toning& toning)
{
    ::Toning colour;
    colour.tint = ::Tint{toning.tint.u, toning.tint.v};
    if (toning.split)
        colour.split = SplitTone{::Tint{toning.split->shadows.u, toning.split->shadows.v},
                                 ::Tint{toning.split->highlights.u, toning.split->highlights.v}, toning.split->balance};
    colour.strength = toning.strength;
    return colour;
}

// The table is built once per toner; tone only reads it.
struct RowToner::Kernel {
    explicit Kernel(const Toning& toning, bool plain)
        : prepared(colourToning(toning)), loops(toneLoopsAt(plain ? KernelLevel::Reference : activeToneLevel()))
    {
    }
    PreparedToning prepared;
    const ToneRowLoops& loops;
};

RowToner::RowToner(const Toning& toning, bool plain) : m_kernel(std::make_unique<Kernel>(toning, plain)) {}

// Defined here, where Kernel is complete, because unique_ptr must delete it.
RowToner::~RowToner() = default;

void RowToner::tone(std::uint8_t* first, std::ptrdiff_t step, int rows, int width) const
{
    if (width <= 0)
        return;
    for (int r = 0; r < rows; ++r)
        m_kernel->loops.bgr(first + r * step, width, m_kernel->prepared.plan());
}

} // namespace workflow
