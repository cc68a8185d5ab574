// The WebP floor: libwebp decodes to RGB and encodes it, no tone. Lossy: WebPEncodeRGB at the
// given quality. Lossless: the settings tomarel-cli writes a lossless file with (quality 75,
// method 4, exact). Usage: floor_webp IN OUT QUALITY|lossless
#include <webp/decode.h>
#include <webp/encode.h>

#include "floor_io.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: floor_webp IN OUT QUALITY|lossless\n");
        return 2;
    }
    const std::vector<unsigned char> in = slurp(argv[1]);
    int width = 0, height = 0;
    unsigned char* rgb = WebPDecodeRGB(in.data(), in.size(), &width, &height);
    if (!rgb) {
        std::fprintf(stderr, "floor_webp: cannot read %s\n", argv[1]);
        return 1;
    }
    std::size_t size = 0;
    unsigned char* out = nullptr;
    WebPMemoryWriter memory;
    if (std::strcmp(argv[3], "lossless") == 0) {
        WebPConfig config;
        WebPPicture picture;
        if (!WebPConfigInit(&config) || !WebPPictureInit(&picture))
            return 1;
        config.lossless = 1;
        config.quality = 75;
        config.exact = 1;
        picture.use_argb = 1;
        picture.width = width;
        picture.height = height;
        WebPMemoryWriterInit(&memory);
        picture.writer = WebPMemoryWrite;
        picture.custom_ptr = &memory;
        if (!WebPPictureImportRGB(&picture, rgb, width * 3) || !WebPEncode(&config, &picture))
            return 1;
        WebPPictureFree(&picture);
        out = memory.mem;
        size = memory.size;
    } else {
        size = WebPEncodeRGB(rgb, width, height, width * 3, static_cast<float>(std::atof(argv[3])), &out);
    }
    if (size == 0)
        return 1;
    FILE* f = std::fopen(argv[2], "wb");
    if (!f || std::fwrite(out, 1, size, f) != size || std::fclose(f) != 0)
        return 1;
    WebPFree(out);
    WebPFree(rgb);
    return 0;
}
