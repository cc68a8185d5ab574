// What a lossy WebP job cannot avoid: libwebp's decode (alone and with its filter thread), the
// import of RGB into the encoder's planes, and the encode (alone and at thread level 1), each timed
// in process on the same file, three rounds. None of them depends on the tone.
// Usage: webp_phases IN.webp [QUALITY]
// Build: g++ -std=c++20 -O2 -o webp_phases webp_phases.cpp $(pkg-config --cflags --libs libwebp)
#include <webp/decode.h>
#include <webp/encode.h>

#include "floor_io.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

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
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: webp_phases IN.webp [QUALITY]\n");
        return 2;
    }
    const float quality = argc == 3 ? static_cast<float>(std::atof(argv[2])) : 90.0f;
    const std::vector<unsigned char> in = slurp(argv[1]);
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
        double importMs = 0, unusedMs = 0;
        const double encodeMs = encode(rgb, width, height, quality, 0, importMs);
        const double encodeThreadedMs = encode(rgb, width, height, quality, 1, unusedMs);
        WebPFree(rgb);
        if (!decoded || encodeMs < 0 || encodeThreadedMs < 0)
            return 1;
        std::printf("decode %.0f ms (filter thread %.0f), import %.0f ms, encode %.0f ms (thread level 1 %.0f)\n",
                    decodeMs, threadedMs, importMs, encodeMs, encodeThreadedMs);
    }
    return 0;
}
