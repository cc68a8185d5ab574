// The JPEG floor: TurboJPEG decodes to RGB and encodes at the given quality with the source's
// subsampling, no tone. Usage: floor_jpeg IN OUT QUALITY
#include <turbojpeg.h>

#include "floor_io.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

// Carries the image through memory in one pass, from file bytes to packed RGB to a compressed
// buffer, with the width, height and subsampling read from the header handed on to the encoder;
// the exit code is 0 only after the output has been written and closed.
int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: floor_jpeg IN OUT QUALITY\n");
        return 2;
    }
    const std::vector<unsigned char> in = slurp(argv[1]);
    tjhandle decoder = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (in.empty() || tjDecompressHeader3(decoder, in.data(), in.size(), &width, &height, &subsampling, &colourspace) != 0) {
        std::fprintf(stderr, "floor_jpeg: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
    // Pitch 0 means rows without padding, width * 3 bytes each, which matches the size of rgb.
    if (tjDecompress2(decoder, in.data(), in.size(), rgb.data(), width, 0, height, TJPF_RGB, 0) != 0) {
        std::fprintf(stderr, "floor_jpeg: %s\n", tjGetErrorStr2(decoder));
        return 1;
    }
    tjhandle encoder = tjInitCompress();
    // A null pointer lets TurboJPEG allocate the output itself, hence tjFree below.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(encoder, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, subsampling, std::atoi(argv[3]), 0) != 0) {
        std::fprintf(stderr, "floor_jpeg: %s\n", tjGetErrorStr2(encoder));
        return 1;
    }
    FILE* f = std::fopen(argv[2], "wb");
    // fclose is checked too, since buffered data may fail to reach the file only then.
    if (!f || std::fwrite(out, 1, size, f) != size || std::fclose(f) != 0)
        return 1;
    tjFree(out);
    tjDestroy(encoder);
    tjDestroy(decoder);
    return 0;
}
