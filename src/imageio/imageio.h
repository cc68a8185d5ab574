// Reading and writing pictures: files and memory, every format through its codec.
#pragma once

#include "bitmap.h"
#include "codec.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// A picture file, its format found from its content. A file of zero bytes is an empty BMP picture;
// content no codec reads is InvalidBitmap; a file that cannot be opened or read is FileOpenError.
Picture readPicture(const std::string& path);
Picture readPicture(std::span<const std::uint8_t> bytes);
Picture readPicture(ByteSource& source);

// Writes picture in format to path through the atomic writer (FileCreateError on failure).
void writePicture(const Picture& picture, ImageFormat format, const std::string& path);
std::vector<std::uint8_t> writePicture(const Picture& picture, ImageFormat format);

// The bitmap's own calls: BMP in, BMP out, the pixel format afterwards the file's.
void LoadFromFile(TBitmap& bitmap, const std::string& path);
void LoadFromMemory(TBitmap& bitmap, std::span<const std::uint8_t> bytes);
void SaveToFile(const TBitmap& bitmap, const std::string& path);
std::vector<std::uint8_t> SaveToMemory(const TBitmap& bitmap);
