// The program's failures: exceptions that carry the user-visible text (UTF-8) in the current language,
// the path they concern and, where the system gave one, its reason.
#pragma once

#include "messages.h"

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

// Base of every failure the window and the command-line tool show as they are.
class TomarelError : public std::runtime_error {
public:
    TomarelError(MessageId id, const std::string& message, std::string path = {}, std::string reason = {})
        : std::runtime_error(message), m_id(id), m_path(std::move(path)), m_reason(std::move(reason))
    {
    }
    MessageId id() const { return m_id; }
    // The file the failure concerns, as given (not escaped); empty when none.
    const std::string& path() const { return m_path; }
    // The system's reason ("Permission denied"), or empty.
    const std::string& reason() const { return m_reason; }

private:
    MessageId m_id;
    std::string m_path;
    std::string m_reason;
};

// The file exists (or not) but cannot be opened or read.
struct FileOpenError : TomarelError {
    explicit FileOpenError(std::string_view path, std::error_code why = {});
    FileOpenError(std::string_view path, std::string reason);
};

// The bytes are not a picture this reader accepts.
struct InvalidBitmap : TomarelError {
    InvalidBitmap();

protected:
    InvalidBitmap(MessageId id, const std::string& message) : TomarelError(id, message) {}
};

// A header whose picture would need more memory than the configured limit; still an invalid bitmap,
// with the numbers and the way to raise the limit in its text.
struct ImageTooLarge : InvalidBitmap {
    ImageTooLarge(std::uint64_t needBytes, std::uint64_t limitBytes);
};

// Content that no reader of this build takes.
struct NotAPicture : InvalidBitmap {
    NotAPicture();
};

// A file of a format Tomarel reads whose data its reader refuses; reason is the reader's (or the
// library's) words for where and why.
struct DamagedPicture : InvalidBitmap {
    DamagedPicture(std::string_view format, const std::string& reason);
};

// A picture of a known format in a kind its reader does not take (an animation, a colour model).
struct UnsupportedPicture : InvalidBitmap {
    UnsupportedPicture(std::string_view format, const std::string& kind);
};

// ICC, EXIF, XMP and text together beyond what a reader keeps.
struct MetadataTooLarge : InvalidBitmap {
    explicit MetadataTooLarge(std::uint64_t limitBytes);
};

// The output file cannot be created or written completely.
struct FileCreateError : TomarelError {
    explicit FileCreateError(std::string_view path, std::error_code why = {});
    FileCreateError(std::string_view path, std::string reason);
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
    explicit IniWriteError(std::string_view path, std::string reason = {});
};

// A picture of no pixels where one with pixels is needed (a zero-byte file loads as one).
struct EmptyPicture : TomarelError {
    EmptyPicture();
};

// The text a front end shows for any failure: ours as it is, the out-of-memory text for a failed
// allocation, the library's text otherwise.
std::string failureText(const std::exception& failure);
