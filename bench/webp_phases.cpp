// What a lossy WebP job cannot avoid: libwebp's decode (alone and with its filter thread), the
// import of RGB into the encoder's planes, and the encode (alone and at thread level 1), each timed
// in process, three rounds. The encoded picture is the decoded one, or the pixels of a 24-bit BMP
// of the same size (the toned result, written by tomarel-cli --format bmp).
// Usage: webp_phases IN.webp [QUALITY [PICTURE.bmp]]
// Build: g++ -std=c++20 -O2 -o webp_phases webp_phases.cpp $(pkg-config --cflags --libs libwebp)
#include <webp/decode.h>
#include <webp/encode.h>

#include "floor_io.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The pixels of an uncompressed 24-bit BMP as top-down RGB rows; empty if it is not one.
std::vector<unsigned char> bmpRgb(const char* path, int& width, int& height)
{
    const std::vector<unsigned char> file = slurp(path);
    const auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(file[at] | file[at + 1] << 8 | file[at + 2] << 16 | file[at + 3] << 24);
    };
    if (file.size() < 54 || file[0] != 'B' || file[1] != 'M' || file[28] != 24 || u32(30) != 0)
        return {};
    const std::uint32_t offset = u32(10);
    width = static_cast<int>(u32(18));
    const auto signedHeight = static_cast<std::int32_t>(u32(22));
    height = signedHeight < 0 ? -signedHeight : signedHeight;
    const std::size_t stride = (std::size_t(width) * 3 + 3) / 4 * 4;
    if (width <= 0 || offset + stride * std::size_t(height) > file.size())
        return {};
    std::vector<unsigned char> rgb(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = file.data() + offset + stride * std::size_t(signedHeight < 0 ? y : height - 1 - y);
        unsigned char* out = rgb.data() + std::size_t(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            out[3 * x] = row[3 * x + 2];
            out[3 * x + 1] = row[3 * x + 1];
            out[3 * x + 2] = row[3 * x];
        }
    }
    return rgb;
}

double milliseconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// The encode of an RGB picture into memory; its time, or a negative one on failure.
double encode(const unsigned char* rgb, int width, int height, float quality, int threadLevel, double& importMs)
{
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, quality) || !WebPPictureInit(&picture))
        return -1;
    config.thread_level = threadLevel;
    picture.width = width;
    picture.height = height;
    auto start = std::chrono::steady_clock::now();
    if (!WebPPictureImportRGB(&picture, rgb, width * 3))
        return -1;
    importMs = milliseconds(start);
    WebPMemoryWriter memory;
    WebPMemoryWriterInit(&memory);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &memory;
    start = std::chrono::steady_clock::now();
    const bool encoded = WebPEncode(&config, &picture) != 0;
    const double ms = milliseconds(start);
    WebPPictureFree(&picture);
    WebPMemoryWriterClear(&memory);
    return encoded ? ms : -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: webp_phases IN.webp [QUALITY [PICTURE.bmp]]\n");
        return 2;
    }
    const float quality = argc >= 3 ? static_cast<float>(std::atof(argv[2])) : 90.0f;
    const std::vector<unsigned char> in = slurp(argv[1]);
    int givenWidth = 0, givenHeight = 0;
    const std::vector<unsigned char> given = argc == 4 ? bmpRgb(argv[3], givenWidth, givenHeight) : std::vector<unsigned char>();
    if (argc == 4 && given.empty()) {
        std::fprintf(stderr, "webp_phases: %s is not an uncompressed 24-bit BMP\n", argv[3]);
        return 1;
    }
    for (int round = 0; round < 3; ++round) {
        int width = 0, height = 0;
        auto start = std::chrono::steady_clock::now();
        unsigned char* rgb = WebPDecodeRGB(in.data(), in.size(), &width, &height);
        const double decodeMs = milliseconds(start);
        if (rgb == nullptr) {
            std::fprintf(stderr, "webp_phases: cannot read %s\n", argv[1]);
            return 1;
        }
        WebPDecoderConfig threaded;
        WebPInitDecoderConfig(&threaded);
        threaded.options.use_threads = 1;
        threaded.output.colorspace = MODE_BGR;
        start = std::chrono::steady_clock::now();
        const bool decoded = WebPDecode(in.data(), in.size(), &threaded) == VP8_STATUS_OK;
        const double threadedMs = milliseconds(start);
        WebPFreeDecBuffer(&threaded.output);
        const unsigned char* pixels = given.empty() ? rgb : given.data();
        const int encodedWidth = given.empty() ? width : givenWidth;
        const int encodedHeight = given.empty() ? height : givenHeight;
        double importMs = 0, unusedMs = 0;
        const double encodeMs = encode(pixels, encodedWidth, encodedHeight, quality, 0, importMs);
        const double encodeThreadedMs = encode(pixels, encodedWidth, encodedHeight, quality, 1, unusedMs);
        WebPFree(rgb);
        if (!decoded || encodeMs < 0 || encodeThreadedMs < 0)
            return 1;
        std::printf("decode %.0f ms (filter thread %.0f), import %.0f ms, encode %.0f ms (thread level 1 %.0f)\n",
                    decodeMs, threadedMs, importMs, encodeMs, encodeThreadedMs);
    }
    return 0;
}
