// Reading and writing pictures: files and memory, every format through its codec.
#pragma once

#include "bitmap.h"
#include "codec.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// A picture file, its format found from its content. A file of zero bytes is an empty BMP picture;
// content no codec reads is NotAPicture (an InvalidBitmap); a file that cannot be opened or read is
// FileOpenError.
Picture readPicture(const std::string& path, const ReadOptions& options = {});
Picture readPicture(std::span<const std::uint8_t> bytes, const ReadOptions& options = {});
Picture readPicture(ByteSource& source, const ReadOptions& options = {});

// The format a file's first bytes show, without reading the rest; BMP when they show none (the
// read that follows says what is wrong), or the file cannot be read.
ImageFormat sniffFile(const std::string& path);

// Writes picture in format to path through the atomic writer (FileCreateError on failure).
void writePicture(const Picture& picture, ImageFormat format, const std::string& path, const WriteOptions& options = {});
std::vector<std::uint8_t> writePicture(const Picture& picture, ImageFormat format, const WriteOptions& options = {});

// Takes out of picture what a file of format cannot hold (alpha, ICC, EXIF, XMP, text, the pages
// after the first; an ICC profile of another colour space than RGB) and returns one note for each
// kind left out (in the current language). strip takes all metadata out first, without notes.
std::vector<std::string> fitToFormat(Picture& picture, ImageFormat format, bool strip = false);

// The bitmap's own calls: BMP in, BMP out, the pixel format afterwards the file's.
void LoadFromFile(TBitmap& bitmap, const std::string& path);
void LoadFromMemory(TBitmap& bitmap, std::span<const std::uint8_t> bytes);
void SaveToFile(const TBitmap& bitmap, const std::string& path);
std::vector<std::uint8_t> SaveToMemory(const TBitmap& bitmap);
