// The picture formats Tomarel reads and writes, each a codec chosen by content for reading and by
// name for writing.
#pragma once

#include "bitmap.h"
#include "bytesink.h"
#include "bytesource.h"
#include "metadata.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class ImageFormat { Bmp, Png, Jpeg, Webp, Tiff };

// What the source was, for choosing how its result is written.
struct SourceInfo {
    int quality = 0;              // a JPEG's quality estimated from its tables, 1..100; 0: none
    std::uint8_t hSampling = 0;   // a JPEG's luma sampling factors (2, 2 is 4:2:0); 0: none
    std::uint8_t vSampling = 0;
    bool lossless = true;         // false for JPEG and lossy WebP
    std::uint16_t compression = 0; // a TIFF's compression scheme
    bool associatedAlpha = false; // a TIFF's alpha was premultiplied
    std::uint32_t pages = 1;      // a TIFF's pages, all of them, read or not
};

// One page of a multi-page picture: pixels and alpha as in Picture.
struct Page {
    TBitmap bitmap;
    std::vector<std::uint8_t> alpha;
};

// What a reader gives: the raster (the file's own pixel format for BMP, 24 bits for every other
// format), alpha apart from it, the metadata, and what the source was like.
struct Picture {
    TBitmap bitmap;
    ImageFormat format = ImageFormat::Bmp;
    // One byte per pixel, rows top-down; empty when the picture has no alpha. Toning never sees it.
    std::vector<std::uint8_t> alpha;
    Metadata metadata;
    SourceInfo source;
    std::vector<Page> morePages; // the pages after the first, when read with allPages
};

struct ReadOptions {
    bool allPages = false; // every page of a multi-page file, not just the first
    // Runs a reader's tasks (a TIFF's compressed strips) on other threads, up to threads at a time;
    // empty: on the calling thread. The pixels and failures are the same either way.
    std::function<void(std::size_t count, const std::function<void(std::size_t index)>& task)> runTasks = {};
    unsigned threads = 1;
};

struct WriteOptions {
    // 1..100: a lossy JPEG or WebP at this quality. 0: JPEG at the source's estimate (else 90), WebP
    // lossless when the source was lossless (else at 90).
    int quality = 0;
    // PNG: zlib's level 0..9; below 0 the default (pngdeflate.h).
    int pngLevel = -1;
    // Runs a writer's tasks (PNG's row groups) on other threads, up to threads at a time; empty: on
    // the calling thread. The bytes written are the same either way.
    std::function<void(std::size_t count, const std::function<void(std::size_t index)>& task)> runTasks;
    unsigned threads = 1;
    // Told of what this writer had to leave out (one text per item, in the current language).
    std::function<void(const std::string&)> note;
};

// What a format's files can hold besides 24-bit colour.
enum Holds : unsigned {
    HoldsAlpha = 1,
    HoldsIcc = 2,
    HoldsExif = 4,
    HoldsXmp = 8,
    HoldsText = 16,
    HoldsPages = 32,
    HoldsResolution = 64,
};

struct Codec {
    ImageFormat format;
    std::string_view name;      // "bmp": the spelling options take
    std::string_view extension; // ".bmp": the extension a result of this format gets
    std::string_view title;     // "PNG": the name messages use
    unsigned holds;
    // Whether the first bytes of a file (as many as there are, up to headBytes) are this format's.
    bool (*sniff)(std::span<const std::uint8_t> head);
    Picture (*read)(ByteSource& source, const ReadOptions& options);
    void (*write)(const Picture& picture, const WriteOptions& options, ByteSink& sink);
};

// How many leading bytes sniffing looks at.
inline constexpr std::size_t headBytes = 64;

// Every codec of this build.
std::span<const Codec> codecs();
const Codec& codecFor(ImageFormat format);
// The codec named name ("png"; "jpg" and "tif" too), nullptr when this build has none.
const Codec* codecNamed(std::string_view name);
// The codec whose format the content shows; nullptr when none reads it.
const Codec* sniffCodec(std::span<const std::uint8_t> head);
