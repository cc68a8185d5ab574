#include "libraries.h"

#include <string>

#if defined(TOMAREL_WITH_CODECS)
#include <cstdio>
#include <exception>

#include <jpeglib.h>
#include <spng.h>
#include <tiffvers.h>
#include <webp/encode.h>
#endif

namespace {

#if defined(TOMAREL_WITH_CODECS)
#define TOMAREL_TEXT(x) #x
#define TOMAREL_VALUE(x) TOMAREL_TEXT(x)

// libwebp gives its version as 0xMMmmpp. Asking opens the library, the one that --version loads;
// when it cannot be opened, the line says so instead of failing.
std::string webpVersion()
{
    int packed = 0;
    try {
        packed = WebPGetEncoderVersion();
    } catch (const std::exception&) {
        return "missing";
    }
    return std::to_string(packed >> 16 & 0xFF) + "." + std::to_string(packed >> 8 & 0xFF) + "." +
           std::to_string(packed & 0xFF);
}
#endif

} // namespace

std::string pictureLibraries()
{
    std::string line = "bmp (built in)";
#if defined(TOMAREL_WITH_CODECS)
    line += ", png (libspng " + std::to_string(SPNG_VERSION_MAJOR) + "." + std::to_string(SPNG_VERSION_MINOR) + "." +
            std::to_string(SPNG_VERSION_PATCH) + ")";
#if defined(LIBJPEG_TURBO_VERSION)
    line += ", jpeg (libjpeg-turbo " TOMAREL_VALUE(LIBJPEG_TURBO_VERSION) ")";
#else
    line += ", jpeg (libjpeg " + std::to_string(JPEG_LIB_VERSION) + ")";
#endif
    line += ", webp (libwebp " + webpVersion() + ")";
    // Loaded when the first TIFF comes; the version is that of the headers it was built against.
    line += ", tiff (libtiff " + std::to_string(TIFFLIB_MAJOR_VERSION) + "." + std::to_string(TIFFLIB_MINOR_VERSION) +
            "." + std::to_string(TIFFLIB_MICRO_VERSION) + ")";
#endif
    return line;
}
