// The libspng floor of a PNG job: decode a PNG to 8-bit RGB (RGBA when it has alpha) and encode it
// again with libspng alone, no tone, at a given deflate level (libspng's own filter choice).
//   png_floor IN.png OUT.png [LEVEL]
#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using Context = std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)>;

// Returns 1 so that main can report and leave in one statement; a usage mistake exits with 2
// instead.
int fail(const char* what, int error)
{
    std::fprintf(stderr, "png_floor: %s: %s\n", what, spng_strerror(error));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: png_floor IN.png OUT.png [LEVEL]\n");
        return 2;
    }
    const int level = argc > 3 ? std::atoi(argv[3]) : 6;
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr)
        return fail("open", SPNG_EIO);
    Context decoder(spng_ctx_new(0), spng_ctx_free);
    spng_set_png_file(decoder.get(), in);
    spng_ihdr ihdr{};
    if (const int e = spng_get_ihdr(decoder.get(), &ihdr))
        return fail("header", e);
    spng_trns trns{};
    // The colour type alone does not settle this: a palette, grey or RGB picture can carry its
    // transparency in a tRNS chunk, and spng_get_trns returns 0 only if there is one.
    const bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                       spng_get_trns(decoder.get(), &trns) == 0;
    const int format = alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
    std::size_t size = 0;
    spng_decoded_image_size(decoder.get(), format, &size);
    std::vector<unsigned char> pixels(size);
    // SPNG_DECODE_TRNS turns a tRNS chunk into alpha values; without it such a picture would come
    // out opaque.
    if (const int e = spng_decode_image(decoder.get(), pixels.data(), size, format, SPNG_DECODE_TRNS))
        return fail("decode", e);
    std::fclose(in);

    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr)
        return fail("create", SPNG_EIO);
    Context encoder(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
    spng_set_png_file(encoder.get(), out);
    spng_set_option(encoder.get(), SPNG_IMG_COMPRESSION_LEVEL, level);
    // The header must describe the layout chosen for decoding, since SPNG_FMT_PNG below means that
    // the pixels already match it: 100 x 50 is 15000 bytes as RGB, 20000 as RGBA. The last zero
    // writes it without interlacing, whatever the input had.
    spng_ihdr header{ihdr.width, ihdr.height, 8,
                     static_cast<std::uint8_t>(alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR), 0, 0, 0};
    spng_set_ihdr(encoder.get(), &header);
    if (const int e = spng_encode_image(encoder.get(), pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE))
        return fail("encode", e);
    encoder.reset();
    // Buffered bytes may reach the disk only here, so a failed close counts as a failed job.
    return std::fclose(out) == 0 ? 0 : 1;
}
