#include "codecsupport.h"

#include "errors.h"
#include "kernel_level.h"

#include <cstring>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

void checkRaster(std::uint64_t width, std::uint64_t height, unsigned bytesPerPixel)
{
    constexpr std::uint64_t maxSide = std::numeric_limits<std::int32_t>::max();
    const std::uint64_t limit = maxImageBytes();
    if (width > maxSide || height > maxSide)
        throw ImageTooLarge(std::numeric_limits<std::uint64_t>::max(), limit);
    // Both sides are below 2^31: the products cannot wrap.
    const std::uint64_t need = (width * 3 + 3) / 4 * 4 * height + (bytesPerPixel > 3 ? width * height : 0);
    if (need > limit)
        throw ImageTooLarge(need, limit);
}

std::uint8_t* newRaster(Picture& picture, std::uint32_t width, std::uint32_t height, bool alpha)
{
    checkRaster(width, height, alpha ? 4 : 3);
    std::uint8_t* raster =
        picture.bitmap.ResetRasterForWriting(static_cast<int>(width), static_cast<int>(height), pf24bit, 24, false);
    // The readers write every pixel of every row or fail; the padding after the pixels is ours.
    const std::size_t stride = picture.bitmap.StrideBytes();
    const std::size_t used = std::size_t{3} * width;
    if (used != stride)
        for (std::size_t y = 0; y < height; ++y)
            std::memset(raster + y * stride + used, 0, stride - used);
    if (alpha)
        picture.alpha.assign(static_cast<std::size_t>(width) * height, 0);
    else
        picture.alpha.clear();
    return raster;
}

std::vector<std::uint8_t> readAll(ByteSource& source)
{
    const std::uint64_t size = source.size();
    if (size > std::numeric_limits<std::size_t>::max() / 2)
        throw ImageTooLarge(size, maxImageBytes());
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    bytes.resize(source.readAt(0, bytes.data(), bytes.size()));
    return bytes;
}

namespace {

// As plain as this, the compiler's code is faster than word tricks (measured: 16 against 41 ms for
// 18 M pixels in the cache).
void swapRedBlueBytes(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels)
{
    for (std::size_t x = 0; x < pixels; ++x, in += 3, out += 3) {
        const std::uint8_t first = in[0];
        out[0] = in[2];
        out[1] = in[1];
        out[2] = first;
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Five pixels per shuffle of 16 bytes: the 16th byte is stored as it was loaded and rewritten by
// the next step, which starts on it, so the loop stops while 16 bytes remain and in may be out.
__attribute__((target("ssse3"))) void swapRedBlueSsse3(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    std::size_t x = 0;
    for (; 3 * x + 16 <= 3 * pixels; x += 5) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), _mm_shuffle_epi8(bytes, order));
    }
    swapRedBlueBytes(in + 3 * x, out + 3 * x, pixels - x);
}
#endif

} // namespace

void swapRedBlue(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels)
{
#if defined(__x86_64__) || defined(__i386__)
    // The toning kernels' level decides, so that TOMAREL_KERNEL=reference runs the byte loop too.
    static const bool shuffles = activeKernelLevel() >= KernelLevel::Ssse3;
    if (shuffles)
        return swapRedBlueSsse3(in, out, pixels);
#endif
    swapRedBlueBytes(in, out, pixels);
}

void rgbToBgr(std::uint8_t* row, std::size_t width) { swapRedBlue(row, row, width); }

void rgbaToBgr(const std::uint8_t* rgba, std::uint8_t* bgr, std::uint8_t* alpha, std::size_t width)
{
    for (std::size_t x = 0; x < width; ++x, rgba += 4, bgr += 3) {
        bgr[0] = rgba[2];
        bgr[1] = rgba[1];
        bgr[2] = rgba[0];
        alpha[x] = rgba[3];
    }
}

void cmykToBgr(const std::uint8_t* cmyk, std::uint8_t* bgr, std::size_t width, bool inverted, std::size_t step)
{
    // (255 - C) · (255 - K) / 255 rounded: (p + 127) / 255 is exact rounding for p below 2^16.
    const auto channel = [](unsigned ink, unsigned black) {
        return static_cast<std::uint8_t>(((255 - ink) * (255 - black) + 127) / 255);
    };
    for (std::size_t x = 0; x < width; ++x, cmyk += step, bgr += 3) {
        // Adobe's files store the inks inverted (255 - C), which the formula undoes.
        const unsigned c = inverted ? 255u - cmyk[0] : cmyk[0];
        const unsigned m = inverted ? 255u - cmyk[1] : cmyk[1];
        const unsigned y = inverted ? 255u - cmyk[2] : cmyk[2];
        const unsigned k = inverted ? 255u - cmyk[3] : cmyk[3];
        bgr[0] = channel(y, k);
        bgr[1] = channel(m, k);
        bgr[2] = channel(c, k);
    }
}
