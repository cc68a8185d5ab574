// The program's failures: exceptions that carry the user-visible Japanese text as UTF-8.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// Texts the window and the command-line tool show for conditions that are not exceptions of ours.
inline constexpr std::string_view emptyPictureText = "画像が空です";   // a zero-byte .bmp
inline constexpr std::string_view outOfMemoryText = "メモリが足りません"; // std::bad_alloc

// Fills the one "%s" of pattern with path (there is no std::format in GCC 12).
std::string withPath(std::string_view pattern, std::string_view path);

// Base of every failure the window and the command-line tool show as they are.
struct TomarelError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The file exists (or not) but cannot be opened for reading.
struct FileOpenError : TomarelError {
    explicit FileOpenError(std::string_view path);
};

// The bytes are not a bitmap this reader accepts.
struct InvalidBitmap : TomarelError {
    InvalidBitmap();

protected:
    explicit InvalidBitmap(const std::string& message) : TomarelError(message) {}
};

// A header whose picture would need more memory than the configured limit; still an invalid bitmap,
// with the numbers and the way to raise the limit in its text.
struct ImageTooLarge : InvalidBitmap {
    ImageTooLarge(std::uint64_t needBytes, std::uint64_t limitBytes);
};

// The output file cannot be created or written completely.
struct FileCreateError : TomarelError {
    explicit FileCreateError(std::string_view path);
};

// ScanLine asked for a row outside 0..Height-1.
struct ScanLineRangeError : TomarelError {
    ScanLineRangeError();
};

// A size that the bitmap or the resampler cannot take (negative, zero target, beyond the limits).
struct InvalidSize : TomarelError {
    explicit InvalidSize(std::string_view what);
};

// The settings file refused a write.
struct IniWriteError : TomarelError {
    explicit IniWriteError(std::string_view path);
};
