/*
 * Composes the text of each exception when it is constructed, either from a fixed message or by
 * putting a path into a pattern, and hands it to the base class, so what() needs no further
 * formatting.
 */
#include "errors.h"

namespace {

constexpr std::string_view openFailed = "ファイル %s は開けません";
constexpr std::string_view invalidBitmap = "ビットマップイメージが不正です";
constexpr std::string_view createFailed = "ファイル %s を作成できません";
constexpr std::string_view scanLineRange = "スキャンライン のインデックスが範囲を越えました";
constexpr std::string_view iniWriteFailed = "%s に書き込めません";

std::string tooLargeText(std::uint64_t needBytes, std::uint64_t limitBytes)
{
    constexpr double mib = 1024.0 * 1024.0;
    std::string text(invalidBitmap);
    text += "（画像が大きすぎます: ";
    // Adding 0.5 before the cast truncates rounds to the nearest MiB: 1,572,864 bytes are 1.5 MiB
    // and show as 2.
    text += std::to_string(static_cast<std::uint64_t>(static_cast<double>(needBytes) / mib + 0.5));
    text += " MiB、上限 ";
    text += std::to_string(static_cast<std::uint64_t>(static_cast<double>(limitBytes) / mib + 0.5));
    text += " MiB。上限は環境変数 TOMAREL_MAX_IMAGE_BYTES で変えられます）";
    return text;
}

} // namespace

std::string withPath(std::string_view pattern, std::string_view path)
{
    std::string text(pattern);
    // Replaces the first "%s" alone and does not scan the inserted path, so a path containing "%s"
    // stays intact. A pattern without one comes back unchanged.
    if (const auto at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, path);
    return text;
}

FileOpenError::FileOpenError(std::string_view path) : TomarelError(withPath(openFailed, path)) {}

InvalidBitmap::InvalidBitmap() : TomarelError(std::string(invalidBitmap)) {}

// Goes through the protected constructor, so handlers of InvalidBitmap catch this too and show the
// longer text.
ImageTooLarge::ImageTooLarge(std::uint64_t needBytes, std::uint64_t limitBytes)
    : InvalidBitmap(tooLargeText(needBytes, limitBytes))
{
}

FileCreateError::FileCreateError(std::string_view path) : TomarelError(withPath(createFailed, path)) {}

ScanLineRangeError::ScanLineRangeError() : TomarelError(std::string(scanLineRange)) {}

InvalidSize::InvalidSize(std::string_view what) : TomarelError("サイズが不正です: " + std::string(what)) {}

IniWriteError::IniWriteError(std::string_view path) : TomarelError(withPath(iniWriteFailed, path)) {}
