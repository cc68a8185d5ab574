/*
 * Composes the user-visible text of each failure when the exception is constructed, so its
 * language is the one current at that moment. Message patterns come from text, withPath puts a
 * path, format name or size into them, and a reason follows after a colon when there is one.
 * failureText is the way back, from a caught exception to the text to show.
 */
#include "errors.h"

#include <new>

namespace {

// "pattern with path: reason", the path shown escaped.
std::string withReason(MessageId id, std::string_view path, const std::string& reason)
{
    std::string message = withPath(text(id), displayPath(path));
    if (!reason.empty())
        message += ": " + reason;
    return message;
}

// An error code of zero gives an empty string, which makes withReason leave out the colon as well.
std::string reasonOf(std::error_code why) { return why ? why.message() : std::string(); }

// Rounds to the nearest whole MiB: 1572864 bytes are 1.5 and become "2 MiB", while 400000 bytes
// are about 0.38 and become "0 MiB".
std::string mebibytes(std::uint64_t bytes)
{
    constexpr double mib = 1024.0 * 1024.0;
    return std::to_string(static_cast<std::uint64_t>(static_cast<double>(bytes) / mib + 0.5)) + " MiB";
}

// Joins two messages, the general one for an invalid bitmap and the one on size. The numbers go in
// as one piece, such as "300 MiB, limit 256 MiB", and only the words between them are chosen by
// language here.
std::string tooLargeText(std::uint64_t needBytes, std::uint64_t limitBytes)
{
    const bool japanese = currentLanguage() == Language::Japanese;
    const std::string sizes = mebibytes(needBytes) + (japanese ? "、上限 " : ", limit ") + mebibytes(limitBytes);
    return std::string(text(MessageId::InvalidBitmap)) + withPath(text(MessageId::ImageTooLarge), sizes);
}

} // namespace

FileOpenError::FileOpenError(std::string_view path, std::error_code why) : FileOpenError(path, reasonOf(why)) {}

// The message holds the escaped path, while path() returns it as given, so it can still be used to
// reach the file.
FileOpenError::FileOpenError(std::string_view path, std::string reason)
    : TomarelError(MessageId::FileOpen, withReason(MessageId::FileOpen, path, reason), std::string(path), reason)
{
}

InvalidBitmap::InvalidBitmap() : TomarelError(MessageId::InvalidBitmap, std::string(text(MessageId::InvalidBitmap))) {}

// Passes its own id through the protected constructor, so handlers for InvalidBitmap catch it and
// id() still tells the cases apart.
ImageTooLarge::ImageTooLarge(std::uint64_t needBytes, std::uint64_t limitBytes)
    : InvalidBitmap(MessageId::ImageTooLarge, tooLargeText(needBytes, limitBytes))
{
}

NotAPicture::NotAPicture() : InvalidBitmap(MessageId::NotAPicture, std::string(text(MessageId::NotAPicture))) {}

// The format name takes the place in the pattern that a path has in other messages; an empty
// reason adds nothing.
DamagedPicture::DamagedPicture(std::string_view format, const std::string& reason)
    : InvalidBitmap(MessageId::DamagedPicture,
                    withPath(text(MessageId::DamagedPicture), format) + (reason.empty() ? "" : ": " + reason))
{
}

UnsupportedPicture::UnsupportedPicture(std::string_view format, const std::string& kind)
    : InvalidBitmap(MessageId::UnsupportedKind,
                    withPath(text(MessageId::UnsupportedKind), format) + (kind.empty() ? "" : ": " + kind))
{
}

MetadataTooLarge::MetadataTooLarge(std::uint64_t limitBytes)
    : InvalidBitmap(MessageId::MetadataTooLarge, withPath(text(MessageId::MetadataTooLarge), mebibytes(limitBytes)))
{
}

FileCreateError::FileCreateError(std::string_view path, std::error_code why) : FileCreateError(path, reasonOf(why)) {}

FileCreateError::FileCreateError(std::string_view path, std::string reason)
    : TomarelError(MessageId::FileCreate, withReason(MessageId::FileCreate, path, reason), std::string(path), reason)
{
}

ScanLineRangeError::ScanLineRangeError()
    : TomarelError(MessageId::ScanLineRange, std::string(text(MessageId::ScanLineRange)))
{
}

InvalidSize::InvalidSize(std::string_view what)
    : TomarelError(MessageId::InvalidSize, withPath(text(MessageId::InvalidSize), what))
{
}

IniWriteError::IniWriteError(std::string_view path, std::string reason)
    : TomarelError(MessageId::IniWrite, withReason(MessageId::IniWrite, path, reason), std::string(path), reason)
{
}

EmptyPicture::EmptyPicture() : TomarelError(MessageId::EmptyPicture, std::string(text(MessageId::EmptyPicture))) {}

std::string failureText(const std::exception& failure)
{
    // The cast also matches types derived from bad_alloc, such as bad_array_new_length. It comes
    // first because their what() is the standard library's own wording and not in the user's
    // language.
    if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr)
        return std::string(text(MessageId::OutOfMemory));
    return failure.what();
}
