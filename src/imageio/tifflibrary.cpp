/*
 * Binds libtiff at run time instead of at link time. The first call of tiffLibrary opens the
 * shared library, looks up each listed function by name and keeps the outcome in a function-local
 * static. Later calls return the same table or throw the same stored reason.
 */
#include "tifflibrary.h"

#include "errors.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#ifndef TOMAREL_LIBTIFF_SONAME
#define TOMAREL_LIBTIFF_SONAME "libtiff.so.6"
#endif

namespace {

struct Loaded {
    TiffLibrary functions;
    std::string failure; // empty when every function was found
};

Loaded load()
{
    Loaded loaded;
    // RTLD_NOW makes unresolved symbols fail here, where the reason can be reported, and not at a
    // later call; RTLD_LOCAL keeps the library's symbols out of the global lookup.
    void* handle = ::dlopen(TOMAREL_LIBTIFF_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        loaded.failure = why != nullptr ? why : TOMAREL_LIBTIFF_SONAME " cannot be loaded";
        return loaded;
    }
    // The library stays loaded for the rest of the process.
#define TOMAREL_TIFF_LOOKUP(name)                                                                                      \
    loaded.functions.name = reinterpret_cast<decltype(&::TIFF##name)>(::dlsym(handle, "TIFF" #name));               \
    if (loaded.functions.name == nullptr && loaded.failure.empty())                                                    \
        loaded.failure = TOMAREL_LIBTIFF_SONAME " has no TIFF" #name;
    // The first missing name stays in failure; the lookups after it still run but do not replace
    // it.
    TOMAREL_TIFF_FUNCTIONS(TOMAREL_TIFF_LOOKUP)
#undef TOMAREL_TIFF_LOOKUP
    return loaded;
}

} // namespace

const TiffLibrary& tiffLibrary()
{
    // Initialised once even when several threads arrive together. A failed load is kept as well,
    // so it is not tried again.
    static const Loaded loaded = load();
    if (!loaded.failure.empty())
        throw UnsupportedPicture("TIFF", loaded.failure);
    return loaded.functions;
}
