/*
 * Stands in for the functions of libspng, libjpeg, libwebp with its mux and demux libraries, and
 * zlib, by defining functions of the same names that load the real ones on demand. A codec's call
 * lands in such a forwarder, whose first run asks codecFunction for the address; that opens the
 * library if no earlier call did and looks the name up. Later runs go straight to the kept
 * address. What opening gave, a handle or a reason, sits in function-local statics shared by all
 * threads. Any forwarder can therefore throw UnsupportedPicture, even where the call looks like
 * plain C.
 */
#include "codeclibraries.h"

#include "errors.h"

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <jpeglib.h>
#include <spng.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#ifndef TOMAREL_LIBSPNG_SONAME
// A build can define any of these six names itself, and the guard keeps that choice. They have no
// slash, so dlopen searches where the system's loader looks for shared libraries. The number at
// the end stands for the library's binary interface, not its release, and has to fit the headers
// compiled against here, because the forwarders pass the headers' structs through unchanged.
#define TOMAREL_LIBSPNG_SONAME "libspng.so.0"
#endif
#ifndef TOMAREL_LIBJPEG_SONAME
// libjpeg's interfaces 6.2, 7 and 8 lay out their structs differently, so change this name only
// together with jpeglib.h. jpeg_CreateCompress and jpeg_CreateDecompress are given the header's
// version and struct size, and libjpeg reports a mismatch there as an error before it sets up the
// struct.
#define TOMAREL_LIBJPEG_SONAME "libjpeg.so.62"
#endif
#ifndef TOMAREL_LIBWEBP_SONAME
#define TOMAREL_LIBWEBP_SONAME "libwebp.so.7"
#endif
#ifndef TOMAREL_LIBWEBPMUX_SONAME
// libwebpmux is itself linked against libwebp, so the two have to belong together: WebPMuxAssemble
// allocates its result in the one, and WebPFree, taken from the other, releases it.
#define TOMAREL_LIBWEBPMUX_SONAME "libwebpmux.so.3"
#endif
#ifndef TOMAREL_LIBZ_SONAME
// deflateInit2_ is given the version and stream size of zlib.h, and zlib refuses the stream when
// the major version or the size differs.
#define TOMAREL_LIBZ_SONAME "libz.so.1"
#endif
#ifndef TOMAREL_LIBWEBPDEMUX_SONAME
#define TOMAREL_LIBWEBPDEMUX_SONAME "libwebpdemux.so.2"
#endif

namespace {

// The outcome of one attempt to load a library: either handle is set and failure is empty, or
// handle is null and failure says why. Nothing closes the handle when an Opened is destroyed, and
// nothing may: the forwarders keep raw addresses into the library, which dlclose could leave
// dangling.
struct Opened {
    void* handle = nullptr;
    std::string failure;
};

// Reports a failed load in the result rather than by throwing: a throw while opened initialises
// one of its statics would leave that static unset, and every later call would search for the
// library again.
Opened open(const char* soname)
{
    Opened opened;
    // RTLD_NOW resolves the library's function references at once, so a broken dependency shows up
    // here with a reason instead of ending the process at a later call in the middle of a picture.
    // RTLD_LOCAL keeps the library's names out of the global scope, so libraries loaded later do
    // not bind to them. A library that is already loaded, say libwebp as a dependency of
    // libwebpmux, is not loaded a second time.
    opened.handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (opened.handle == nullptr) {
        // dlerror describes the latest failure and clears it when read, so it has to follow the
        // failed dlopen directly and is read just once.
        const char* why = ::dlerror();
        // The text is copied into a std::string because the loader may overwrite its own at the
        // next dl call. Should dlerror have nothing to say, the name has to do, as in "libz.so.1
        // cannot be loaded".
        opened.failure = why != nullptr ? why : std::string(soname) + " cannot be loaded";
    }
    return opened;
}

// Each library is opened once, whichever thread comes first; a failure is kept and told again.
const Opened& opened(CodecLibrary library)
{
    // Each case has a static of its own, so only the library asked for is opened: a call for Jpeg
    // leaves the Webp and Zlib cases untouched, while one array of results would open all six at
    // once. A value added to CodecLibrary needs its case here; as there is no default label, a
    // compiler that warns about unhandled enumerators can point it out.
    switch (library) {
    case CodecLibrary::Png: {
        // The language runs this initialiser once even when several threads arrive together; the
        // others wait until it is done. A failed load counts as done too, so a library installed
        // while the program runs is not noticed before the next start. The result is const and
        // outlives the call, so the returned reference can be read from other threads without a
        // lock.
        static const Opened png = open(TOMAREL_LIBSPNG_SONAME);
        return png;
    }
    case CodecLibrary::Jpeg: {
        static const Opened jpeg = open(TOMAREL_LIBJPEG_SONAME);
        return jpeg;
    }
    case CodecLibrary::Webp: {
        static const Opened webp = open(TOMAREL_LIBWEBP_SONAME);
        return webp;
    }
    case CodecLibrary::WebpMux: {
        // Apart from the Webp case, so libwebpmux is searched for only when a function marked
        // WebpMux is called. Without it the functions marked Webp still work.
        static const Opened mux = open(TOMAREL_LIBWEBPMUX_SONAME);
        return mux;
    }
    case CodecLibrary::WebpDemux: {
        static const Opened demux = open(TOMAREL_LIBWEBPDEMUX_SONAME);
        return demux;
    }
    case CodecLibrary::Zlib: {
        static const Opened zlib = open(TOMAREL_LIBZ_SONAME);
        return zlib;
    }
    }
    // Reached only with a value that is none of the enumerators, such as one made by a cast. Its
    // null handle takes the same path as a failed load, so codecFunction throws for it.
    static const Opened none{nullptr, "no such library"};
    return none;
}

// Turns a library into the picture format its user knows, for the error text alone. When zlib
// cannot be loaded, the exception thus speaks of PNG, with the loader's reason beside it.
const char* formatOf(CodecLibrary library)
{
    switch (library) {
    case CodecLibrary::Png:
    case CodecLibrary::Zlib: // the PNG writer's deflate
        return "PNG";
    case CodecLibrary::Jpeg:
        return "JPEG";
    // Takes in Webp, WebpMux and WebpDemux. A new library for another format needs a case above,
    // or its failures are reported as WebP.
    default:
        return "WebP";
    }
}

} // namespace

// Both ways to fail throw, so the result is never null and the forwarders call it without a check.
// The name must be exactly the one the library exports, and the caller must cast the result to
// that function's own type, since nothing here can check parameters or result.
void* codecFunction(CodecLibrary library, const char* name)
{
    const Opened& lib = opened(library);
    // This test has to come before dlsym: with glibc a null handle means a search through the
    // whole program, which could find the forwarder of the same name, and that would then call
    // itself without end.
    if (lib.handle == nullptr)
        throw UnsupportedPicture(formatOf(library), lib.failure);
    // Searches this library and the ones it depends on, not the program, so a request for "crc32"
    // gives zlib's function and not the forwarder that is asking.
    void* function = ::dlsym(lib.handle, name);
    // A missing function makes only the calls to it fail; the library stays open and its other
    // functions go on working. An older libjpeg, for example, may lack jpeg_read_icc_profile and
    // still decode scanlines. Unlike a failed load this result is not kept, so a further call
    // looks the name up again.
    if (function == nullptr)
        throw UnsupportedPicture(formatOf(library), std::string("the library has no ") + name);
    return function;
}

// Every function of the libraries that the codecs call, or may call: the library it is in,
// its result, its name, its parameters and the arguments to pass on. A function called but missing
// here fails the link with its name; add it here. The declarations of the libraries' headers check
// each line.
#define TOMAREL_CODEC_FUNCTIONS(X) \
    X(Webp, void, WebPBlendAlpha, (WebPPicture* picture, uint32_t background_rgb), (picture, background_rgb)) \
    X(Webp, void, WebPCleanupTransparentArea, (WebPPicture* picture), (picture)) \
    X(Webp, int, WebPConfigInitInternal, (WebPConfig* a0, WebPPreset a1, float a2, int a3), (a0, a1, a2, a3)) \
    X(Webp, int, WebPConfigLosslessPreset, (WebPConfig* config, int level), (config, level)) \
    X(Webp, VP8StatusCode, WebPDecode, (const uint8_t* data, size_t data_size, WebPDecoderConfig* config), (data, data_size, config)) \
    X(Webp, uint8_t*, WebPDecodeBGR, (const uint8_t* data, size_t data_size, int* width, int* height), (data, data_size, width, height)) \
    X(Webp, uint8_t*, WebPDecodeBGRA, (const uint8_t* data, size_t data_size, int* width, int* height), (data, data_size, width, height)) \
    X(Webp, uint8_t*, WebPDecodeBGRAInto, (const uint8_t* data, size_t data_size, uint8_t* output_buffer, size_t output_buffer_size, int output_stride), (data, data_size, output_buffer, output_buffer_size, output_stride)) \
    X(Webp, uint8_t*, WebPDecodeBGRInto, (const uint8_t* data, size_t data_size, uint8_t* output_buffer, size_t output_buffer_size, int output_stride), (data, data_size, output_buffer, output_buffer_size, output_stride)) \
    X(Webp, uint8_t*, WebPDecodeRGB, (const uint8_t* data, size_t data_size, int* width, int* height), (data, data_size, width, height)) \
    X(Webp, uint8_t*, WebPDecodeRGBInto, (const uint8_t* data, size_t data_size, uint8_t* output_buffer, size_t output_buffer_size, int output_stride), (data, data_size, output_buffer, output_buffer_size, output_stride)) \
    X(WebpDemux, void, WebPDemuxDelete, (WebPDemuxer* dmux), (dmux)) \
    X(WebpDemux, int, WebPDemuxGetChunk, (const WebPDemuxer* dmux, const char fourcc[4], int chunk_number, WebPChunkIterator* iter), (dmux, fourcc, chunk_number, iter)) \
    X(WebpDemux, int, WebPDemuxGetFrame, (const WebPDemuxer* dmux, int frame_number, WebPIterator* iter), (dmux, frame_number, iter)) \
    X(WebpDemux, uint32_t, WebPDemuxGetI, (const WebPDemuxer* dmux, WebPFormatFeature feature), (dmux, feature)) \
    X(WebpDemux, WebPDemuxer*, WebPDemuxInternal, (const WebPData* a0, int a1, WebPDemuxState* a2, int a3), (a0, a1, a2, a3)) \
    X(WebpDemux, void, WebPDemuxReleaseChunkIterator, (WebPChunkIterator* iter), (iter)) \
    X(WebpDemux, void, WebPDemuxReleaseIterator, (WebPIterator* iter), (iter)) \
    X(Webp, int, WebPEncode, (const WebPConfig* config, WebPPicture* picture), (config, picture)) \
    X(Webp, size_t, WebPEncodeBGR, (const uint8_t* bgr, int width, int height, int stride, float quality_factor, uint8_t** output), (bgr, width, height, stride, quality_factor, output)) \
    X(Webp, size_t, WebPEncodeLosslessBGR, (const uint8_t* bgr, int width, int height, int stride, uint8_t** output), (bgr, width, height, stride, output)) \
    X(Webp, size_t, WebPEncodeLosslessRGB, (const uint8_t* rgb, int width, int height, int stride, uint8_t** output), (rgb, width, height, stride, output)) \
    X(Webp, size_t, WebPEncodeRGB, (const uint8_t* rgb, int width, int height, int stride, float quality_factor, uint8_t** output), (rgb, width, height, stride, quality_factor, output)) \
    X(Webp, void, WebPFree, (void* ptr), (ptr)) \
    X(Webp, void, WebPFreeDecBuffer, (WebPDecBuffer* buffer), (buffer)) \
    X(Webp, int, WebPGetDecoderVersion, (), ()) \
    X(Webp, int, WebPGetEncoderVersion, (), ()) \
    X(Webp, VP8StatusCode, WebPGetFeaturesInternal, (const uint8_t* a0, size_t a1, WebPBitstreamFeatures* a2, int a3), (a0, a1, a2, a3)) \
    X(Webp, int, WebPGetInfo, (const uint8_t* data, size_t data_size, int* width, int* height), (data, data_size, width, height)) \
    X(Webp, VP8StatusCode, WebPIAppend, (WebPIDecoder* idec, const uint8_t* data, size_t data_size), (idec, data, data_size)) \
    X(Webp, uint8_t*, WebPIDecGetRGB, (const WebPIDecoder* idec, int* last_y, int* width, int* height, int* stride), (idec, last_y, width, height, stride)) \
    X(Webp, WebPIDecoder*, WebPIDecode, (const uint8_t* data, size_t data_size, WebPDecoderConfig* config), (data, data_size, config)) \
    X(Webp, void, WebPIDelete, (WebPIDecoder* idec), (idec)) \
    X(Webp, WebPIDecoder*, WebPINewDecoder, (WebPDecBuffer* output_buffer), (output_buffer)) \
    X(Webp, int, WebPInitDecoderConfigInternal, (WebPDecoderConfig* a0, int a1), (a0, a1)) \
    X(Webp, void*, WebPMalloc, (size_t size), (size)) \
    X(Webp, int, WebPMemoryWrite, (const uint8_t* data, size_t data_size, const WebPPicture* picture), (data, data_size, picture)) \
    X(Webp, void, WebPMemoryWriterClear, (WebPMemoryWriter* writer), (writer)) \
    X(Webp, void, WebPMemoryWriterInit, (WebPMemoryWriter* writer), (writer)) \
    X(WebpMux, WebPMuxError, WebPMuxAssemble, (WebPMux* mux, WebPData* assembled_data), (mux, assembled_data)) \
    X(WebpMux, WebPMux*, WebPMuxCreateInternal, (const WebPData* a0, int a1, int a2), (a0, a1, a2)) \
    X(WebpMux, void, WebPMuxDelete, (WebPMux* mux), (mux)) \
    X(WebpMux, WebPMuxError, WebPMuxGetChunk, (const WebPMux* mux, const char fourcc[4], WebPData* chunk_data), (mux, fourcc, chunk_data)) \
    X(WebpMux, WebPMuxError, WebPMuxGetFeatures, (const WebPMux* mux, uint32_t* flags), (mux, flags)) \
    X(WebpMux, WebPMuxError, WebPMuxGetFrame, (const WebPMux* mux, uint32_t nth, WebPMuxFrameInfo* frame), (mux, nth, frame)) \
    X(WebpMux, WebPMuxError, WebPMuxNumChunks, (const WebPMux* mux, WebPChunkId id, int* num_elements), (mux, id, num_elements)) \
    X(WebpMux, WebPMuxError, WebPMuxSetChunk, (WebPMux* mux, const char fourcc[4], const WebPData* chunk_data, int copy_data), (mux, fourcc, chunk_data, copy_data)) \
    X(WebpMux, WebPMuxError, WebPMuxSetImage, (WebPMux* mux, const WebPData* bitstream, int copy_data), (mux, bitstream, copy_data)) \
    X(WebpMux, WebPMux*, WebPNewInternal, (int a0), (a0)) \
    X(Webp, int, WebPPictureAlloc, (WebPPicture* picture), (picture)) \
    X(Webp, int, WebPPictureCrop, (WebPPicture* picture, int left, int top, int width, int height), (picture, left, top, width, height)) \
    X(Webp, void, WebPPictureFree, (WebPPicture* picture), (picture)) \
    X(Webp, int, WebPPictureHasTransparency, (const WebPPicture* picture), (picture)) \
    X(Webp, int, WebPPictureImportBGR, (WebPPicture* picture, const uint8_t* bgr, int bgr_stride), (picture, bgr, bgr_stride)) \
    X(Webp, int, WebPPictureImportBGRA, (WebPPicture* picture, const uint8_t* bgra, int bgra_stride), (picture, bgra, bgra_stride)) \
    X(Webp, int, WebPPictureImportRGB, (WebPPicture* picture, const uint8_t* rgb, int rgb_stride), (picture, rgb, rgb_stride)) \
    X(Webp, int, WebPPictureImportRGBA, (WebPPicture* picture, const uint8_t* rgba, int rgba_stride), (picture, rgba, rgba_stride)) \
    X(Webp, int, WebPPictureInitInternal, (WebPPicture* a0, int a1), (a0, a1)) \
    X(Webp, int, WebPPictureView, (const WebPPicture* src, int left, int top, int width, int height, WebPPicture* dst), (src, left, top, width, height, dst)) \
    X(Webp, int, WebPValidateConfig, (const WebPConfig* config), (config)) \
    X(Jpeg, void, jpeg_CreateCompress, (j_compress_ptr cinfo, int version, size_t structsize), (cinfo, version, structsize)) \
    X(Jpeg, void, jpeg_CreateDecompress, (j_decompress_ptr cinfo, int version, size_t structsize), (cinfo, version, structsize)) \
    X(Jpeg, void, jpeg_abort_compress, (j_compress_ptr cinfo), (cinfo)) \
    X(Jpeg, void, jpeg_abort_decompress, (j_decompress_ptr cinfo), (cinfo)) \
    X(Jpeg, void, jpeg_calc_output_dimensions, (j_decompress_ptr cinfo), (cinfo)) \
    X(Jpeg, int, jpeg_consume_input, (j_decompress_ptr cinfo), (cinfo)) \
    X(Jpeg, void, jpeg_copy_critical_parameters, (j_decompress_ptr srcinfo, j_compress_ptr dstinfo), (srcinfo, dstinfo)) \
    X(Jpeg, void, jpeg_crop_scanline, (j_decompress_ptr cinfo, JDIMENSION *xoffset, JDIMENSION *width), (cinfo, xoffset, width)) \
    X(Jpeg, void, jpeg_destroy_compress, (j_compress_ptr cinfo), (cinfo)) \
    X(Jpeg, void, jpeg_destroy_decompress, (j_decompress_ptr cinfo), (cinfo)) \
    X(Jpeg, void, jpeg_finish_compress, (j_compress_ptr cinfo), (cinfo)) \
    X(Jpeg, boolean, jpeg_finish_decompress, (j_decompress_ptr cinfo), (cinfo)) \
    X(Jpeg, boolean, jpeg_has_multiple_scans, (j_decompress_ptr cinfo), (cinfo)) \
    X(Jpeg, boolean, jpeg_input_complete, (j_decompress_ptr cinfo), (cinfo)) \
    X(Jpeg, void, jpeg_mem_dest, (j_compress_ptr cinfo, unsigned char **outbuffer, unsigned long *outsize), (cinfo, outbuffer, outsize)) \
    X(Jpeg, void, jpeg_mem_src, (j_decompress_ptr cinfo, const unsigned char *inbuffer, unsigned long insize), (cinfo, inbuffer, insize)) \
    X(Jpeg, jvirt_barray_ptr *, jpeg_read_coefficients, (j_decompress_ptr cinfo), (cinfo)) \
    X(Jpeg, int, jpeg_read_header, (j_decompress_ptr cinfo, boolean require_image), (cinfo, require_image)) \
    X(Jpeg, boolean, jpeg_read_icc_profile, (j_decompress_ptr cinfo, JOCTET **icc_data_ptr, unsigned int *icc_data_len), (cinfo, icc_data_ptr, icc_data_len)) \
    X(Jpeg, JDIMENSION, jpeg_read_raw_data, (j_decompress_ptr cinfo, JSAMPIMAGE data, JDIMENSION max_lines), (cinfo, data, max_lines)) \
    X(Jpeg, JDIMENSION, jpeg_read_scanlines, (j_decompress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION max_lines), (cinfo, scanlines, max_lines)) \
    X(Jpeg, boolean, jpeg_resync_to_restart, (j_decompress_ptr cinfo, int desired), (cinfo, desired)) \
    X(Jpeg, void, jpeg_save_markers, (j_decompress_ptr cinfo, int marker_code, unsigned int length_limit), (cinfo, marker_code, length_limit)) \
    X(Jpeg, void, jpeg_set_colorspace, (j_compress_ptr cinfo, J_COLOR_SPACE colorspace), (cinfo, colorspace)) \
    X(Jpeg, void, jpeg_set_defaults, (j_compress_ptr cinfo), (cinfo)) \
    X(Jpeg, void, jpeg_set_quality, (j_compress_ptr cinfo, int quality, boolean force_baseline), (cinfo, quality, force_baseline)) \
    X(Jpeg, void, jpeg_simple_progression, (j_compress_ptr cinfo), (cinfo)) \
    X(Jpeg, JDIMENSION, jpeg_skip_scanlines, (j_decompress_ptr cinfo, JDIMENSION num_lines), (cinfo, num_lines)) \
    X(Jpeg, void, jpeg_start_compress, (j_compress_ptr cinfo, boolean write_all_tables), (cinfo, write_all_tables)) \
    X(Jpeg, boolean, jpeg_start_decompress, (j_decompress_ptr cinfo), (cinfo)) \
    X(Jpeg, struct jpeg_error_mgr *, jpeg_std_error, (struct jpeg_error_mgr *err), (err)) \
    X(Jpeg, void, jpeg_write_coefficients, (j_compress_ptr cinfo, jvirt_barray_ptr *coef_arrays), (cinfo, coef_arrays)) \
    X(Jpeg, void, jpeg_write_icc_profile, (j_compress_ptr cinfo, const JOCTET *icc_data_ptr, unsigned int icc_data_len), (cinfo, icc_data_ptr, icc_data_len)) \
    X(Jpeg, void, jpeg_write_m_byte, (j_compress_ptr cinfo, int val), (cinfo, val)) \
    X(Jpeg, void, jpeg_write_m_header, (j_compress_ptr cinfo, int marker, unsigned int datalen), (cinfo, marker, datalen)) \
    X(Jpeg, void, jpeg_write_marker, (j_compress_ptr cinfo, int marker, const JOCTET *dataptr, unsigned int datalen), (cinfo, marker, dataptr, datalen)) \
    X(Jpeg, JDIMENSION, jpeg_write_raw_data, (j_compress_ptr cinfo, JSAMPIMAGE data, JDIMENSION num_lines), (cinfo, data, num_lines)) \
    X(Jpeg, JDIMENSION, jpeg_write_scanlines, (j_compress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION num_lines), (cinfo, scanlines, num_lines)) \
    X(Png, void, spng_ctx_free, (spng_ctx *ctx), (ctx)) \
    X(Png, spng_ctx *, spng_ctx_new, (int flags), (flags)) \
    X(Png, int, spng_decode_chunks, (spng_ctx *ctx), (ctx)) \
    X(Png, int, spng_decode_image, (spng_ctx *ctx, void *out, size_t len, int fmt, int flags), (ctx, out, len, fmt, flags)) \
    X(Png, int, spng_decode_row, (spng_ctx *ctx, void *out, size_t len), (ctx, out, len)) \
    X(Png, int, spng_decode_scanline, (spng_ctx *ctx, void *out, size_t len), (ctx, out, len)) \
    X(Png, int, spng_decoded_image_size, (spng_ctx *ctx, int fmt, size_t *len), (ctx, fmt, len)) \
    X(Png, int, spng_encode_chunks, (spng_ctx *ctx), (ctx)) \
    X(Png, int, spng_encode_image, (spng_ctx *ctx, const void *img, size_t len, int fmt, int flags), (ctx, img, len, fmt, flags)) \
    X(Png, int, spng_encode_row, (spng_ctx *ctx, const void *row, size_t len), (ctx, row, len)) \
    X(Png, int, spng_get_bkgd, (spng_ctx *ctx, struct spng_bkgd *bkgd), (ctx, bkgd)) \
    X(Png, int, spng_get_chrm, (spng_ctx *ctx, struct spng_chrm *chrm), (ctx, chrm)) \
    X(Png, int, spng_get_exif, (spng_ctx *ctx, struct spng_exif *exif), (ctx, exif)) \
    X(Png, int, spng_get_gama, (spng_ctx *ctx, double *gamma), (ctx, gamma)) \
    X(Png, int, spng_get_iccp, (spng_ctx *ctx, struct spng_iccp *iccp), (ctx, iccp)) \
    X(Png, int, spng_get_ihdr, (spng_ctx *ctx, struct spng_ihdr *ihdr), (ctx, ihdr)) \
    X(Png, int, spng_get_option, (spng_ctx *ctx, enum spng_option option, int *value), (ctx, option, value)) \
    X(Png, int, spng_get_phys, (spng_ctx *ctx, struct spng_phys *phys), (ctx, phys)) \
    X(Png, int, spng_get_plte, (spng_ctx *ctx, struct spng_plte *plte), (ctx, plte)) \
    X(Png, void *, spng_get_png_buffer, (spng_ctx *ctx, size_t *len, int *error), (ctx, len, error)) \
    X(Png, int, spng_get_row_info, (spng_ctx *ctx, struct spng_row_info *row_info), (ctx, row_info)) \
    X(Png, int, spng_get_sbit, (spng_ctx *ctx, struct spng_sbit *sbit), (ctx, sbit)) \
    X(Png, int, spng_get_srgb, (spng_ctx *ctx, uint8_t *rendering_intent), (ctx, rendering_intent)) \
    X(Png, int, spng_get_text, (spng_ctx *ctx, struct spng_text *text, uint32_t *n_text), (ctx, text, n_text)) \
    X(Png, int, spng_get_trns, (spng_ctx *ctx, struct spng_trns *trns), (ctx, trns)) \
    X(Png, int, spng_set_chrm, (spng_ctx *ctx, struct spng_chrm *chrm), (ctx, chrm)) \
    X(Png, int, spng_set_chunk_limits, (spng_ctx *ctx, size_t chunk_size, size_t cache_size), (ctx, chunk_size, cache_size)) \
    X(Png, int, spng_set_crc_action, (spng_ctx *ctx, int critical, int ancillary), (ctx, critical, ancillary)) \
    X(Png, int, spng_set_exif, (spng_ctx *ctx, struct spng_exif *exif), (ctx, exif)) \
    X(Png, int, spng_set_gama, (spng_ctx *ctx, double gamma), (ctx, gamma)) \
    X(Png, int, spng_set_iccp, (spng_ctx *ctx, struct spng_iccp *iccp), (ctx, iccp)) \
    X(Png, int, spng_set_ihdr, (spng_ctx *ctx, struct spng_ihdr *ihdr), (ctx, ihdr)) \
    X(Png, int, spng_set_image_limits, (spng_ctx *ctx, uint32_t width, uint32_t height), (ctx, width, height)) \
    X(Png, int, spng_set_option, (spng_ctx *ctx, enum spng_option option, int value), (ctx, option, value)) \
    X(Png, int, spng_set_phys, (spng_ctx *ctx, struct spng_phys *phys), (ctx, phys)) \
    X(Png, int, spng_set_plte, (spng_ctx *ctx, struct spng_plte *plte), (ctx, plte)) \
    X(Png, int, spng_set_png_buffer, (spng_ctx *ctx, const void *buf, size_t size), (ctx, buf, size)) \
    X(Png, int, spng_set_png_stream, (spng_ctx *ctx, spng_rw_fn *rw_func, void *user), (ctx, rw_func, user)) \
    X(Png, int, spng_set_srgb, (spng_ctx *ctx, uint8_t rendering_intent), (ctx, rendering_intent)) \
    X(Png, int, spng_set_text, (spng_ctx *ctx, struct spng_text *text, uint32_t n_text), (ctx, text, n_text)) \
    X(Png, int, spng_set_trns, (spng_ctx *ctx, struct spng_trns *trns), (ctx, trns)) \
    X(Png, const char *, spng_strerror, (int err), (err)) \
    X(Zlib, uLong, adler32, (uLong adler, const Bytef *buf, uInt len), (adler, buf, len)) \
    X(Zlib, uLong, adler32_combine, (uLong adler1, uLong adler2, z_off_t len2), (adler1, adler2, len2)) \
    X(Zlib, int, compress, (Bytef *dest, uLongf *destLen, const Bytef *source, uLong sourceLen), (dest, destLen, source, sourceLen)) \
    X(Zlib, uLong, compressBound, (uLong sourceLen), (sourceLen)) \
    X(Zlib, uLong, crc32, (uLong crc, const Bytef *buf, uInt len), (crc, buf, len)) \
    X(Zlib, int, deflate, (z_streamp strm, int flush), (strm, flush)) \
    X(Zlib, uLong, deflateBound, (z_streamp strm, uLong sourceLen), (strm, sourceLen)) \
    X(Zlib, int, deflateEnd, (z_streamp strm), (strm)) \
    X(Zlib, int, deflateInit2_, (z_streamp strm, int level, int method, int windowBits, int memLevel, int strategy, const char *version, int stream_size), (strm, level, method, windowBits, memLevel, strategy, version, stream_size)) \
    X(Zlib, int, deflateReset, (z_streamp strm), (strm)) \
    X(Zlib, int, deflateSetDictionary, (z_streamp strm, const Bytef *dictionary, uInt dictLength), (strm, dictionary, dictLength))

// C linkage and the libraries' own names: the codecs, built against the headers, link to these.
#define TOMAREL_CODEC_FORWARD(library, result, name, parameters, arguments)                                           \
    extern "C" result name parameters                                                                                 \
    {                                                                                                                  \
        static const auto real = reinterpret_cast<decltype(&::name)>(codecFunction(CodecLibrary::library, #name));     \
        return real arguments;                                                                                         \
    }
// Writes one function for each line of the list. For crc32 that is a C function with zlib's
// parameters, whose static real holds the cast result of codecFunction(CodecLibrary::Zlib,
// "crc32") and which returns real(crc, buf, len). If the initialiser throws, real stays unset and
// the next call tries again. The return also suits void functions, as C++ allows returning a void
// expression. Helpers that the headers define as macros or inline code need no line of their own:
// jpeg_create_decompress ends in jpeg_CreateDecompress, WebPConfigInit in WebPConfigInitInternal.
TOMAREL_CODEC_FUNCTIONS(TOMAREL_CODEC_FORWARD)
#undef TOMAREL_CODEC_FORWARD
