// main() of the core test programs: GoogleTest's, after a look at TOMAREL_KERNEL. A run at a level
// this processor lacks is skipped whole (exit 77, which CTest counts as a skip); an unknown level fails.
#include "kernel_level.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const char* requested = std::getenv("TOMAREL_KERNEL");
    if (requested != nullptr && *requested != '\0') {
        KernelLevel level{};
        if (!parseKernelLevel(requested, level)) {
            std::fprintf(stderr, "TOMAREL_KERNEL=%s: no such kernel level\n", requested);
            return 1;
        }
        if (!kernelLevelSupported(level)) {
            std::printf("TOMAREL_KERNEL=%s: this processor or build lacks that level; skipped\n", requested);
            return 77;
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
