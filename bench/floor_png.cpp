// The PNG floor: libspng decodes to 8-bit RGB and encodes it at deflate level 6 with the library's
// default filter choice (the settings tomarel-cli writes with), no tone. Usage: floor_png IN OUT
#include <spng.h>

#include <cstdio>
#include <vector>

// Decodes the whole image into one RGB buffer, closes the input, then encodes that buffer under a
// new header that takes only the width and height from the source.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: floor_png IN OUT\n");
        return 2;
    }
    FILE* in = std::fopen(argv[1], "rb");
    if (!in)
        return 1;
    spng_ctx* decoder = spng_ctx_new(0);
    // Chunks are used without checking their CRC, which keeps that work out of the decode.
    spng_set_crc_action(decoder, SPNG_CRC_USE, SPNG_CRC_USE);
    spng_set_png_file(decoder, in);
    spng_ihdr ihdr{};
    std::size_t bytes = 0;
    if (spng_get_ihdr(decoder, &ihdr) != 0 || spng_decoded_image_size(decoder, SPNG_FMT_RGB8, &bytes) != 0) {
        std::fprintf(stderr, "floor_png: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<unsigned char> rgb(bytes);
    // RGB8 output has no alpha and 8 bits per sample, whatever the source holds.
    if (const int error = spng_decode_image(decoder, rgb.data(), rgb.size(), SPNG_FMT_RGB8, 0); error != 0) {
        std::fprintf(stderr, "floor_png: %s\n", spng_strerror(error));
        return 1;
    }
    spng_ctx_free(decoder);
    std::fclose(in);

    FILE* out = std::fopen(argv[2], "wb");
    if (!out)
        return 1;
    spng_ctx* encoder = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_png_file(encoder, out);
    spng_set_option(encoder, SPNG_IMG_COMPRESSION_LEVEL, 6);
    // Fields left at zero include the interlace method, so the output is not interlaced even if
    // the input was.
    spng_ihdr header{};
    header.width = ihdr.width;
    header.height = ihdr.height;
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(encoder, &header);
    // SPNG_FMT_PNG takes the pixels in the header's own layout, here the 8-bit RGB decoded above;
    // finalizing writes the closing chunk.
    if (const int error = spng_encode_image(encoder, rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE); error != 0) {
        std::fprintf(stderr, "floor_png: %s\n", spng_strerror(error));
        return 1;
    }
    spng_ctx_free(encoder);
    return std::fclose(out) == 0 ? 0 : 1;
}
