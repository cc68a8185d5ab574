// JPEG to JPEG by the DCT blocks: luma's blocks untouched, chroma one level, the picture near the
// pixel route's.
#include "bytesink.h"
#include "bytesource.h"
#include "codec.h"
#include "color.h"
#include "errors.h"
#include "imageio.h"
#include "rowio.h"
#include "testpictures.h"

#include <cstdio>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace testpictures;

// One colour component as libjpeg holds it: sampling factors, size in blocks, the quantisation
// table and the still quantised coefficients. Table and blocks are both in natural order (row
// after row, not zigzag), so index 0 is the DC step or value.
struct Component {
    int h = 0, v = 0;
    JDIMENSION columns = 0, rows = 0;
    std::array<UINT16, 64> table{};
    std::vector<JCOEF> blocks; // columns × rows blocks of 64, row after row
};

struct Coefficients {
    J_COLOR_SPACE space = JCS_UNKNOWN;
    bool progressive = false;
    std::vector<Component> components;
};

// Reads the quantised blocks without an inverse DCT, so two files can be compared with no rounding
// between them. jpeg_std_error's handler ends the process on a fatal error, so hand this whole
// JPEGs only, never the cut one further down.
Coefficients coefficientsOf(const Bytes& jpeg)
{
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
    Coefficients result;
    result.space = cinfo.jpeg_color_space;
    result.progressive = cinfo.progressive_mode != FALSE;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& info = cinfo.comp_info[c];
        Component component;
        component.h = info.h_samp_factor;
        component.v = info.v_samp_factor;
        // These sizes count the blocks that cover the component, without the padding that fills up
        // the last MCU. At 61 by 37 in 4:2:0 luma has 8 by 5 blocks and chroma 4 by 3.
        component.columns = info.width_in_blocks;
        component.rows = info.height_in_blocks;
        // libjpeg keeps in the component's quant_table a copy of the table in force when its first
        // scan began. The decoder's quant_tbl_ptrs would instead show a later redefinition, which
        // the last test relies on being told apart.
        std::copy(info.quant_table->quantval, info.quant_table->quantval + 64, component.table.begin());
        for (JDIMENSION y = 0; y < component.rows; ++y) {
            // One block row at a time, read only. The pointer is good just until the next access
            // to the array, hence the copy into the vector.
            JBLOCKARRAY row = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), arrays[c], y, 1, FALSE);
            for (JDIMENSION x = 0; x < component.columns; ++x)
                component.blocks.insert(component.blocks.end(), row[0][x], row[0][x] + 64);
        }
        result.components.push_back(std::move(component));
    }
    // Finishing frees the image pool with the coefficient arrays in it, so this has to come after
    // the copying.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return result;
}

// threads 1: every block read first; 2: read on a second thread while the rows are written.
Bytes keptLuma(const Bytes& jpeg, std::uint8_t u, std::uint8_t v, unsigned threads = 1)
{
    // Declared before the tinter, so it outlives it: reading goes on after opening, inside read()
    // or write().
    MemorySource source(jpeg);
    const std::unique_ptr<CoefficientTinter> tinter = openCoefficientTinter(source);
    // EXPECT and not ASSERT, as gtest's ASSERT macros return nothing and so don't compile in a
    // function with a result. The explicit return below takes their place.
    EXPECT_NE(tinter, nullptr);
    if (!tinter)
        return {};
    EXPECT_EQ(tinter->refusal(), "");
    if (threads == 1)
        tinter->read();
    Bytes out;
    VectorSink sink(out);
    WriteOptions options;
    options.threads = threads;
    tinter->write(u, v, options, sink);
    return out;
}

// The pixel route: decode, tone, encode at the estimated quality and the source's sampling.
Bytes exactRoute(const Bytes& jpeg, std::uint8_t u, std::uint8_t v)
{
    Picture picture = readPicture(std::span<const std::uint8_t>(jpeg));
    ApplySepia(picture.bitmap, u, v);
    return writePicture(picture, ImageFormat::Jpeg);
}

Bytes pixelsOf(const Bytes& jpeg) { return bgrOf(readPicture(std::span<const std::uint8_t>(jpeg)).bitmap); }

// A flat 8×8 block has only a DC coefficient, eight times the level's distance from 128, divided
// by the table's step. Level 117 gives -88: with step 10 that is -8.8, stored as -9; with step 16
// it is -5.5 and becomes -6, since lround takes halves away from zero. The 8.0 keeps the division
// out of integers, which would cut towards zero.
JCOEF expectedDc(std::uint8_t level, UINT16 step)
{
    return static_cast<JCOEF>(std::lround(8.0 * (level - 128) / step));
}

struct Case {
    const char* name;
    JpegRecipe recipe;
};

// One byte per pixel from three, weighted 1:2:1. The largest sum is 4 × 255 = 1020, so the
// quotient always fits a byte.
Bytes greyPhoto(std::uint32_t width, std::uint32_t height)
{
    const Bytes rgb = photo(width, height, 3, 5);
    Bytes grey(std::size_t{width} * height);
    for (std::size_t i = 0; i < grey.size(); ++i)
        grey[i] = static_cast<std::uint8_t>((rgb[3 * i] + 2 * rgb[3 * i + 1] + rgb[3 * i + 2]) / 4);
    return grey;
}

TEST(KeptLuma, LumaBlocksAsTheyWereChromaOneLevelPicturesNearThePixelRoute)
{
    // Odd sizes leave blocks partly outside the picture: 61 columns put only 5 real ones in the
    // last luma block. The grey case has no chroma at all, so the result's has to be made from
    // nothing.
    const std::vector<Case> cases = {
        {"4:2:0 odd size", {.width = 61, .height = 37, .pixels = photo(61, 37, 3), .quality = 90}},
        {"4:2:2 quality 60", {.width = 64, .height = 40, .pixels = photo(64, 40, 3, 2), .quality = 60, .hSampling = 2,
                              .vSampling = 1}},
        {"4:4:4", {.width = 33, .height = 50, .pixels = photo(33, 50, 3, 3), .quality = 95, .hSampling = 1,
                   .vSampling = 1}},
        {"progressive", {.width = 45, .height = 30, .pixels = photo(45, 30, 3, 4), .progressive = true}},
        {"arithmetic, restarts", {.width = 70, .height = 52, .pixels = photo(70, 52, 3, 6), .arithmetic = true,
                                  .restartRows = 1}},
        {"grey", {.width = 41, .height = 27, .colour = JpegColour::Grey, .pixels = greyPhoto(41, 27), .quality = 80}},
    };
    // The routes part where the pixel route clips toned pixels to RGB's cube and rounds them: more
    // for a tint far from grey. The least PSNR (dB) of the decoded result against the pixel route's.
    struct Tint {
        std::uint8_t u, v;
        double least;
    };
    const std::array<Tint, 2> tints = {{{117, 137, 55.0}, {150, 112, 44.0}}};
    for (const Case& c : cases) {
        const Bytes source = makeJpeg(c.recipe);
        const Coefficients before = coefficientsOf(source);
        for (const auto& [u, v, least] : tints) {
            SCOPED_TRACE(std::string(c.name) + ", tint " + std::to_string(u) + "," + std::to_string(v));
            const Bytes result = keptLuma(source, u, v);
            // The number of threads must not change a single byte. Comparing inside EXPECT_TRUE
            // keeps a failure from printing the files' contents.
            EXPECT_TRUE(keptLuma(source, u, v, 2) == result);
            const Coefficients after = coefficientsOf(result);
            EXPECT_EQ(after.space, JCS_YCbCr);
            // Holds for the progressive source too: the blocks are carried over, the scan layout
            // isn't.
            EXPECT_FALSE(after.progressive);
            ASSERT_EQ(after.components.size(), 3u);
            const Component& luma = after.components[0];
            EXPECT_EQ(luma.table, before.components[0].table);
            EXPECT_EQ(luma.columns, before.components[0].columns);
            EXPECT_EQ(luma.rows, before.components[0].rows);
            EXPECT_TRUE(luma.blocks == before.components[0].blocks);
            for (std::size_t k = 1; k < 3; ++k) {
                const Component& chroma = after.components[k];
                // A grey source has no chroma table or sampling to keep. Its result is checked
                // only for having the right level under whatever table it brings.
                if (before.components.size() == 3) {
                    EXPECT_EQ(chroma.table, before.components[k].table);
                    EXPECT_EQ(chroma.h, before.components[k].h);
                    EXPECT_EQ(chroma.v, before.components[k].v);
                }
                // Component 1 is Cb and takes u, component 2 is Cr and takes v. The step comes
                // from the result's own table, as that is what a decoder multiplies by.
                const JCOEF dc = expectedDc(k == 1 ? u : v, chroma.table[0]);
                // Counts the wrong coefficients and reports once per component, rather than up to
                // 64 failures for a block.
                std::size_t wrong = 0;
                for (std::size_t b = 0; b < chroma.blocks.size(); b += 64) {
                    wrong += chroma.blocks[b] != dc;
                    for (std::size_t i = 1; i < 64; ++i)
                        wrong += chroma.blocks[b + i] != 0;
                }
                EXPECT_EQ(wrong, 0u) << "component " << k;
            }
            EXPECT_GE(psnr(pixelsOf(result), pixelsOf(exactRoute(source, u, v))), least);
        }
    }
}

TEST(KeptLuma, MetadataAsThePixelRouteWritesIt)
{
    // The two densities differ so that a swap of x and y would show. Orientation 6 is a quarter
    // turn: it has to survive as a tag.
    const JpegRecipe recipe{.width = 20, .height = 12, .pixels = photo(20, 12, 3), .icc = iccProfile("RGB "),
                            .exif = exifWithOrientation(6), .xmp = {'<', 'x', '/', '>'}, .densityUnit = 1,
                            .xDensity = 300, .yDensity = 150};
    const Bytes source = makeJpeg(recipe);
    const Picture kept = readPicture(std::span<const std::uint8_t>(keptLuma(source, 117, 137)));
    const Picture exact = readPicture(std::span<const std::uint8_t>(exactRoute(source, 117, 137)));
    EXPECT_EQ(kept.metadata.icc, exact.metadata.icc);
    EXPECT_EQ(kept.metadata.exif, exact.metadata.exif);
    EXPECT_EQ(kept.metadata.xmp, exact.metadata.xmp);
    EXPECT_EQ(kept.metadata.orientation, 6);
    ASSERT_TRUE(kept.metadata.resolution.has_value());
    EXPECT_EQ(kept.metadata.resolution->x, 300);
    EXPECT_EQ(kept.metadata.resolution->y, 150);
    EXPECT_EQ(kept.metadata.resolution->unit, exact.metadata.resolution->unit);
    // The tables kept from the source must lead the reader to the same quality estimate as those
    // the pixel route writes.
    EXPECT_EQ(kept.source.quality, exact.source.quality);
}

TEST(KeptLuma, OtherColourModelsAreRefusedDamageThrowsOnReading)
{
    // A JPEG of an unsupported colour model still opens, with the reason in refusal(). Null is
    // left for data that is no JPEG, as with the PNG below.
    for (const JpegColour colour : {JpegColour::Cmyk, JpegColour::AdobeCmyk}) {
        const Bytes source = makeJpeg({.width = 8, .height = 8, .colour = colour, .pixels = Bytes(8 * 8 * 4, 90)});
        MemorySource memory(source);
        const std::unique_ptr<CoefficientTinter> tinter = openCoefficientTinter(memory);
        ASSERT_NE(tinter, nullptr);
        EXPECT_EQ(tinter->refusal(), "CMYK");
    }
    const Bytes png = makePng({.width = 2, .height = 2, .colorType = 2, .bitDepth = 8, .rows = photo(2, 2, 3)});
    MemorySource notJpeg(png);
    EXPECT_EQ(openCoefficientTinter(notJpeg), nullptr);

    // Found before the first byte is written, or while the rows are written on another thread.
    Bytes cut = makeJpeg({.width = 64, .height = 64, .pixels = photo(64, 64, 3)});
    // Half the file still holds a whole header, so opening succeeds and the damage shows only when
    // the blocks are read.
    cut.resize(cut.size() / 2);
    MemorySource damaged(cut);
    std::unique_ptr<CoefficientTinter> tinter = openCoefficientTinter(damaged);
    ASSERT_NE(tinter, nullptr);
    EXPECT_THROW(tinter->read(), DamagedPicture);
    // Opened anew on the same source, which the first tinter has already read from. This time
    // read() is left out, so the error arises during write() and has to reach the calling thread.
    tinter = openCoefficientTinter(damaged);
    Bytes out;
    VectorSink sink(out);
    WriteOptions options;
    options.threads = 2;
    EXPECT_THROW(tinter->write(117, 137, options, sink), DamagedPicture);
}

// Two luma blocks beyond any 8-bit picture's range, arithmetic-coded (which holds them), 4:4:4.
Bytes outOfRange()
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = 16;
    cinfo.image_height = 8;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&cinfo);
    // At quality 100 every step of the tables is 1, so the values set below are the dequantised
    // ones as well.
    jpeg_set_quality(&cinfo, 100, FALSE);
    cinfo.arith_code = TRUE;
    jvirt_barray_ptr arrays[3];
    for (int c = 0; c < 3; ++c) {
        // jpeg_set_defaults gives luma 2×2 sampling. With 1×1 throughout, 16 by 8 pixels are 2
        // blocks by 1 in each component. The arrays are requested zeroed, so chroma and the
        // coefficients not set below are 0.
        cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
        arrays[c] = (*cinfo.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, TRUE, 2, 1, 1);
    }
    (*cinfo.mem->realize_virt_arrays)(reinterpret_cast<j_common_ptr>(&cinfo));
    // The order is fixed: request all arrays, realise them, and only then access one.
    JBLOCKROW luma = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), arrays[0], 0, 1, TRUE)[0];
    luma[0][0] = 3000;
    luma[0][1] = -5000;
    luma[1][0] = -1900;
    luma[1][63] = 1024;
    // Writes the headers and keeps the arrays; their blocks are encoded in jpeg_finish_compress,
    // so they must live until then.
    jpeg_write_coefficients(&cinfo, arrays);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // jpeg_mem_dest allocates the buffer with malloc and sets pointer and size on finishing.
    // Destroying the compressor doesn't release it, so it is copied and freed here.
    Bytes bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

TEST(KeptLuma, CoefficientsNoPictureHasAreBroughtIntoTheTablesRange)
{
    const Bytes source = outOfRange();
    for (const unsigned threads : {1u, 2u}) {
        const Bytes result = keptLuma(source, 117, 137, threads);
        EXPECT_NO_THROW(readPicture(std::span<const std::uint8_t>(result)));
        const std::vector<JCOEF> luma = coefficientsOf(result).components.at(0).blocks;
        ASSERT_EQ(luma.size(), 128u);
        // Baseline Huffman coding holds AC values up to 10 bits (±1023) and DC differences up to
        // 11 bits (±2047). DC is therefore held to -1024..1023: from this block's 1023 to the next
        // one's -1024 is -2047, just within reach.
        EXPECT_EQ(luma[0], 1023);
        EXPECT_EQ(luma[1], -1023);
        EXPECT_EQ(luma[64], -1024);
        // Index 127 is the second block's last coefficient, 64 + 63. It was 1024, one past the AC
        // limit.
        EXPECT_EQ(luma[127], 1023);
    }
}

// A table defined again after the scan (before the end of the file) is not the one the blocks were
// quantised with: the result keeps the blocks' own tables, read first or on a second thread.
TEST(KeptLuma, TablesDefinedAgainAfterTheScanAreNotTheBlocks)
{
    Bytes source = makeJpeg({.width = 64, .height = 48, .pixels = photo(64, 48, 3), .quality = 80});
    // The file must end in the EOI marker, because the new segment is put in right before these
    // two bytes.
    ASSERT_EQ(source[source.size() - 2], 0xFF);
    ASSERT_EQ(source[source.size() - 1], 0xD9);
    // The length counts its own two bytes and two tables of 65 (an id byte and 64 steps): 132.
    // Table 0 becomes all ones and table 1 all twos.
    Bytes dqt = {0xFF, 0xDB, 0x00, 2 + 2 * 65};
    for (const std::uint8_t table : {std::uint8_t{0}, std::uint8_t{1}}) {
        dqt.push_back(table);
        dqt.insert(dqt.end(), 64, static_cast<std::uint8_t>(table + 1));
    }
    source.insert(source.end() - 2, dqt.begin(), dqt.end());
    const Coefficients before = coefficientsOf(source);
    const Bytes first = keptLuma(source, 117, 137, 1);
    EXPECT_EQ(keptLuma(source, 117, 137, 2), first);
    const Coefficients after = coefficientsOf(first);
    ASSERT_EQ(after.components.size(), 3u);
    EXPECT_EQ(after.components[0].table, before.components[0].table);
    EXPECT_EQ(after.components[0].blocks, before.components[0].blocks);
    EXPECT_EQ(after.components[1].table, before.components[1].table);
    // With the late table's step of 2 the level 117 would be stored as -44; the blocks' own step
    // decides instead.
    EXPECT_EQ(after.components[1].blocks.at(0), expectedDc(117, before.components[1].table[0]));
}

} // namespace
