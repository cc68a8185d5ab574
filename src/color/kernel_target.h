// Compiles the functions between TOMAREL_TARGET_BEGIN("level") and TOMAREL_TARGET_END for one
// instruction-set level ("ssse3", "sse4.1", "avx2"), as every vector kernel file does; clang spells
// the same thing differently.
#pragma once

#define TOMAREL_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define TOMAREL_TARGET_BEGIN(level) \
    TOMAREL_PRAGMA(clang attribute push(__attribute__((target(level))), apply_to = function))
#define TOMAREL_TARGET_END TOMAREL_PRAGMA(clang attribute pop)
#else
#define TOMAREL_TARGET_BEGIN(level) TOMAREL_PRAGMA(GCC target(level))
#define TOMAREL_TARGET_END
#endif
