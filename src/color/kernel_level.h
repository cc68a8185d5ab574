// Instruction-set levels of the vector kernels: one processor detection and one override for every family.
#pragma once

#include <string>
#include <string_view>

// Lowest first. A family that has no kernel of a level runs its best kernel below it.
enum class KernelLevel { Reference, Ssse3, Sse41, Avx2, Neon };
inline constexpr KernelLevel allKernelLevels[] = {KernelLevel::Reference, KernelLevel::Ssse3, KernelLevel::Sse41,
                                                  KernelLevel::Avx2, KernelLevel::Neon};

// "reference", "ssse3", "sse41", "avx2", "neon": the spellings TOMAREL_KERNEL takes.
const char* kernelLevelName(KernelLevel level);

// Whether this build and this processor can run a level; Reference always can.
bool kernelLevelSupported(KernelLevel level);

// The level of this process: the one TOMAREL_KERNEL names, else the best supported one. Read once;
// an unusable TOMAREL_KERNEL falls back to Reference here, so that checkKernelLevel() is the one
// place that reports it.
KernelLevel activeKernelLevel();

// Throws std::invalid_argument, with a text that names the variable and the levels this processor
// has, when TOMAREL_KERNEL names an unknown level or one this processor lacks. Programs call it at start.
void checkKernelLevel();

// The level named by text, false when there is none of that name.
[[nodiscard]] bool parseKernelLevel(std::string_view text, KernelLevel& level);

// "avx2 (this processor has reference, ssse3, sse41, avx2)": the level in use and the supported ones,
// for --version and the About box.
std::string kernelLevelsLine();
