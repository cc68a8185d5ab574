/*
 * Picks one instruction-set level for the whole process from the TOMAREL_KERNEL variable and the
 * processor's abilities. The choice is made on first use and cached together with a problem text.
 * Asking for the active level never reports a bad setting; checkKernelLevel turns the stored text
 * into an exception.
 */
#include "kernel_level.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

struct Resolved {
    KernelLevel level = KernelLevel::Reference;
    std::string problem; // empty when TOMAREL_KERNEL is unset or usable
};

KernelLevel bestLevel()
{
    KernelLevel best = KernelLevel::Reference;
    // The array runs from lowest to highest, so the last supported entry wins; reordering it would
    // change the default.
    for (const KernelLevel level : allKernelLevels)
        if (kernelLevelSupported(level))
            best = level;
    return best;
}

std::string supportedList()
{
    std::string list;
    for (const KernelLevel level : allKernelLevels)
        if (kernelLevelSupported(level)) {
            if (!list.empty())
                list += ", ";
            list += kernelLevelName(level);
        }
    return list;
}

Resolved resolve()
{
    const char* requested = std::getenv("TOMAREL_KERNEL");
    // A variable set to nothing counts as unset, so it selects the best level without a problem
    // text.
    if (requested == nullptr || *requested == '\0')
        return {bestLevel(), {}};
    KernelLevel level{};
    if (!parseKernelLevel(requested, level))
        return {KernelLevel::Reference, std::string("TOMAREL_KERNEL=") + requested
                                            + ": no such kernel level; this processor has " + supportedList()};
    // The name is known here but cannot run, so the text differs from the one for a misspelling;
    // both fall back to Reference.
    if (!kernelLevelSupported(level))
        return {KernelLevel::Reference, std::string("TOMAREL_KERNEL=") + requested
                                            + ": this processor or build lacks that level; it has " + supportedList()};
    return {level, {}};
}

const Resolved& resolved()
{
    // Initialised once, even when several threads arrive together. Later changes to the
    // environment have no effect, and the returned reference stays valid.
    static const Resolved once = resolve();
    return once;
}

} // namespace

const char* kernelLevelName(KernelLevel level)
{
    switch (level) {
    case KernelLevel::Reference: return "reference";
    case KernelLevel::Ssse3: return "ssse3";
    case KernelLevel::Sse41: return "sse41";
    case KernelLevel::Avx2: return "avx2";
    case KernelLevel::Neon: return "neon";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

bool parseKernelLevel(std::string_view text, KernelLevel& level)
{
    for (const KernelLevel candidate : allKernelLevels)
        if (text == kernelLevelName(candidate)) {
            // Written only on a match; on failure the caller's level keeps its old value.
            level = candidate;
            return true;
        }
    return false;
}

bool kernelLevelSupported(KernelLevel level)
{
    switch (level) {
    case KernelLevel::Reference: return true;
#if defined(__x86_64__)
    // The init call makes the query valid even when it runs before the program's constructors, as
    // from an early static initialiser.
    case KernelLevel::Ssse3: __builtin_cpu_init(); return __builtin_cpu_supports("ssse3");
    case KernelLevel::Sse41: __builtin_cpu_init(); return __builtin_cpu_supports("sse4.1");
    case KernelLevel::Avx2: __builtin_cpu_init(); return __builtin_cpu_supports("avx2");
#elif defined(__aarch64__)
    case KernelLevel::Neon: return true; // every ARMv8-A processor has Advanced SIMD
#endif
    // Levels of another architecture end here, since their cases are compiled out.
    default: return false;
    }
}

KernelLevel activeKernelLevel() { return resolved().level; }

void checkKernelLevel()
{
    if (!resolved().problem.empty())
        throw std::invalid_argument(resolved().problem);
}

std::string kernelLevelsLine()
{
    return std::string(kernelLevelName(activeKernelLevel())) + " (this processor has " + supportedList() + ")";
}
