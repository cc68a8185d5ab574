/*
 * Keeps the Japanese and English wording of each message in one table, together with the small
 * text functions that finish a message before it is shown. The message number picks the row and
 * the language picks the column; a caller names the language or lets the process-wide choice
 * decide. The pattern that comes back is filled by withPath or withValues. Both insert values
 * exactly as given, so a path that needs escaping goes through displayPath first.
 */
#include "messages.h"

#include <atomic>
#include <cstdlib>

namespace {

// The views point at string literals, so a text handed out stays valid for the whole run.
struct Entry {
    std::string_view japanese;
    std::string_view english;
};

// Position is the key: entry n belongs to the MessageId with value n, so a new text goes in at the
// same place as its enumerator. Both columns need their %s markers in the same number and order,
// because values are filled in by position.
constexpr Entry catalogue[] = {
    {"ファイル %s は開けません", "Cannot open file %s"},
    {"ファイル %s を作成できません", "Cannot create file %s"},
    {"ビットマップイメージが不正です", "The bitmap image is not valid"},
    {"（画像が大きすぎます: %s。上限は環境変数 TOMAREL_MAX_IMAGE_BYTES で変えられます）",
     " (the picture is too large: %s; the environment variable TOMAREL_MAX_IMAGE_BYTES changes the limit)"},
    {"スキャンライン のインデックスが範囲を越えました", "Scan line index out of range"},
    {"サイズが不正です: %s", "Invalid size: %s"},
    {"%s に書き込めません", "Cannot write to %s"},
    {"画像が空です", "The picture is empty"},
    {"メモリが足りません", "Out of memory"},
    {"画像が読み込まれていません", "No picture is loaded"},
    {"読み込み完了 ", "Loaded "},
    {"保存完了 ", "Saved "},
    {"これを保存しますか？", "Save this?"},
    {"確認", "Confirm"},
    {"通常のファイルではありません", "Not a regular file"},
    {"他のユーザーのシンボリックリンクなので辿りません", "a symbolic link of another user, not followed"},
    {"装置・パイプ・ソケットには、出力先として名指しされたときだけ書き込みます",
     "a device, pipe or socket, written into only when named as the output"},
    {"入力と同じファイルです", "the same file as the input"},
    {"%s は既にあるので、そのままにします", "%s exists and is left as it is"},
    {"入力 %s の出力なので、入力としては読みません", "the output of input %s, not read as an input"},
    {"入力 %s と %s の出力が同じ %s になります", "inputs %s and %s would both write %s"},
    {"リサイズ後の画像が大きすぎます: %s。上限は環境変数 TOMAREL_MAX_IMAGE_BYTES で変えられます",
     "The resized picture would be too large: %s; the environment variable TOMAREL_MAX_IMAGE_BYTES changes the limit"},
    {"環境変数 TOMAREL_MAX_IMAGE_BYTES の値が正の整数ではありません: %s",
     "TOMAREL_MAX_IMAGE_BYTES is not a positive number of bytes: %s"},
    {"標準入力", "standard input"},
    {"標準出力", "standard output"},
    {"%s/%s 完了  %s  経過 %s、残り約 %s", "%s/%s done  %s  %s elapsed, about %s left"},
    {"スキップ", "skipped"},
    {"失敗", "failed"},
    {"%s 件: 保存 %s、スキップ %s、失敗 %s（%s）", "%s files: %s written, %s skipped, %s failed, in %s"},
    {"Tomarel が読める画像ではありません", "Not a picture Tomarel reads"},
    {"%s のデータが壊れています", "The %s data is damaged"},
    {"この種類の %s は読めません", "Tomarel does not read this kind of %s"},
    {"画像のメタデータが大きすぎます（上限 %s）", "The picture's metadata is too large (limit %s)"},
    {"結果の形式に入らないため %s を省きました", "%s left out: the result's format cannot hold it"},
    {"ページ %s は調色していません（--all-pages で全ページ）", "pages %s left out (--all-pages tones every page)"},
    {"ICC プロファイル", "ICC profile"},
    {"RGB 以外の色空間の ICC プロファイル", "ICC profile of a colour space other than RGB"},
    {"EXIF", "EXIF"},
    {"XMP", "XMP"},
    {"アルファチャンネル", "alpha channel"},
    {"テキスト", "text chunks"},
    {"2 ページ目以降", "pages after the first"},
    {"--jpeg-keep-luma は %s には使えません（YCbCr かグレーの JPEG を、調色だけして JPEG にするときに使えます）",
     "--jpeg-keep-luma does not take %s (only a YCbCr or grey JPEG, tinted and written as JPEG)"},
};
// Catches a missing or surplus entry as long as KeepLumaRefused stays the last enumerator. Two
// swapped entries still compile, so the order has to be kept by hand.
static_assert(std::size(catalogue) == static_cast<std::size_t>(MessageId::KeepLumaRefused) + 1);

// Atomic so that one thread may read the choice while another sets it. Relaxed order is enough
// because no other data is published through it.
std::atomic<Language> chosen{Language::Japanese};

// Length of the UTF-8 sequence that starts at text[at], 0 when it is not a valid one.
std::size_t utf8Length(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned minimum = 0;
    unsigned value = 0;
    // Bytes 80 to BF only continue a sequence, C0 and C1 could only spell values below 0x80, and
    // F5 upwards would pass 0x10FFFF, so none of them may lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1Fu, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0Fu, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07u, minimum = 0x10000;
    } else {
        return 0;
    }
    // The caller passes an index inside the text, so the subtraction cannot wrap. A sequence cut
    // off by the end of the text counts as invalid.
    if (text.size() - at < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0u) != 0x80u)
            return 0;
        // Each continuation byte adds six bits: E3 81 82 gives 3, then 0xC1, then 0x3042.
        value = value << 6 | (byte(at + i) & 0x3Fu);
    }
    // The minimum rejects overlong spellings: E0 80 80 decodes to 0, below 0x800. F4 90 80 80
    // decodes to 0x110000 and fails the upper limit.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

Language currentLanguage() { return chosen.load(std::memory_order_relaxed); }

void setLanguage(Language language) { chosen.store(language, std::memory_order_relaxed); }

Language languageFromEnvironment()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // An empty variable counts as unset, but the first one with a value decides alone:
        // LC_ALL=C gives English even when LANG is ja_JP.UTF-8.
        if (value == nullptr || *value == '\0')
            continue;
        return std::string_view(value).starts_with("ja") ? Language::Japanese : Language::English;
    }
    return Language::English;
}

std::string_view text(MessageId id, Language language)
{
    // The index is not checked, so id must be one of the enumerators.
    const Entry& entry = catalogue[static_cast<std::size_t>(id)];
    return language == Language::Japanese ? entry.japanese : entry.english;
}

std::string_view text(MessageId id) { return text(id, currentLanguage()); }

std::string withPath(std::string_view pattern, std::string_view value)
{
    std::string result(pattern);
    // Only the first marker is replaced, and a pattern without one comes back unchanged.
    if (const auto at = result.find("%s"); at != std::string::npos)
        result.replace(at, 2, value);
    return result;
}

std::string withValues(std::string_view pattern, std::initializer_list<std::string_view> values)
{
    std::string result;
    std::size_t from = 0;
    for (const std::string_view value : values) {
        // The search runs over the pattern and never over the result, which is why a %s inside a
        // value is not taken for a marker.
        const auto at = pattern.find("%s", from);
        // Surplus values are dropped. With too few values, the remaining markers stay in the text
        // through the final append.
        if (at == std::string_view::npos)
            break;
        result.append(pattern.substr(from, at - from)).append(value);
        from = at + 2;
    }
    result.append(pattern.substr(from));
    return result;
}

std::string displayPath(std::string_view path)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(path.size());
    for (std::size_t at = 0; at < path.size();) {
        const auto c = static_cast<unsigned char>(path[at]);
        if (c >= 0x80) {
            // A valid sequence is copied whole, so Japanese names stay readable.
            if (const std::size_t length = utf8Length(path, at); length != 0) {
                shown.append(path.substr(at, length));
                at += length;
                continue;
            }
        }
        // A byte that starts no valid sequence is consumed alone, so decoding can pick up again at
        // the very next byte.
        ++at;
        // Doubling the backslash keeps a name that really contains \n apart from one with a line
        // break.
        if (c == '\\') {
            shown += "\\\\";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\r') {
            // Bytes from 0x80 up get here only when decoding failed; 0xFF is shown as \xFF.
            shown += "\\r";
        } else if (c < 0x20 || c == 0x7F || c >= 0x80) {
            shown += "\\x";
            shown += hex[c >> 4];
            shown += hex[c & 0xF];
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}
