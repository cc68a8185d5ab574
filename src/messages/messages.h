// The one catalogue of texts that the window and the command-line tool share, in Japanese and English.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Japanese texts are the program's own; English is the translation. "%s" marks where a path or a
// value goes (withPath).
enum class MessageId {
    FileOpen,        // ファイル %s は開けません
    FileCreate,      // ファイル %s を作成できません
    InvalidBitmap,   // ビットマップイメージが不正です
    ImageTooLarge,   // appended to InvalidBitmap: sizes and the variable that raises the limit
    ScanLineRange,   // スキャンライン のインデックスが範囲を越えました
    InvalidSize,     // サイズが不正です: %s
    IniWrite,        // %s に書き込めません
    EmptyPicture,    // 画像が空です
    OutOfMemory,     // メモリが足りません
    NoPicture,       // 画像が読み込まれていません
    Loaded,          // "読み込み完了 " before the path
    Saved,           // "保存完了 " before the path
    SaveQuestion,    // これを保存しますか？
    SaveCaption,     // 確認
    NotRegularFile,  // the reason given for a FIFO, device or folder where a picture file was expected
    LinkNotTrusted,  // reason: a symbolic link of another user, which a write does not follow
    SpecialOutput,   // reason: a device, pipe or socket at an output name the user did not give
    SameAsInput,     // reason: the output is the input file itself
    KeptExisting,    // note: %s exists and a run that keeps existing results leaves it
    OutputOfInput,   // note: an input that another input of the same run writes (%s: that input)
    SameOutput,      // inputs %s and %s would both write %s
    ResizeTooLarge,  // the resize's raster beyond the limit (%s: sizes)
    BadImageLimit,   // TOMAREL_MAX_IMAGE_BYTES is not a positive number (%s: its value)
    StandardInput,   // how standard input is named in messages
    StandardOutput,  // how standard output is named in messages
    ProgressRun,     // one line for a whole run: %s of %s done, %s current file, %s elapsed, %s left
    ProgressSkipped, // a finished file's line: skipped
    ProgressFailed,  // a finished file's line: failed
    ProgressSummary, // %s files: %s written, %s skipped, %s failed, in %s
    NotAPicture,     // content that no reader takes
    DamagedPicture,  // "%s" is the format; the reader's reason follows
    UnsupportedKind, // "%s" is the format; what kind of picture follows
    MetadataTooLarge, // "%s" is the limit
    NoteLeftOut,     // "%s" names what a result's format cannot hold
    NotePages,       // "%s" lists the pages not toned
    ItemIcc,         // the names NoteLeftOut fills in
    ItemIccOtherSpace,
    ItemExif,
    ItemXmp,
    ItemAlpha,
    ItemText,
    ItemPages,
    KeepLumaRefused, // "%s": the source's kind or the setting that the JPEG coefficient route cannot take
};

enum class Language { Japanese, English };

// The language texts come out in. Japanese until a front end chooses otherwise.
Language currentLanguage();
void setLanguage(Language language);

// The language the locale asks for: LC_ALL, then LC_MESSAGES, then LANG; Japanese when the first of
// them that is set (and not empty) starts with "ja", English otherwise.
Language languageFromEnvironment();

std::string_view text(MessageId id);
std::string_view text(MessageId id, Language language);

// Fills the one "%s" of pattern with value (there is no std::format in GCC 12).
std::string withPath(std::string_view pattern, std::string_view value);
// Fills the "%s" of pattern in order with values; a value that holds "%s" itself stays as it is.
std::string withValues(std::string_view pattern, std::initializer_list<std::string_view> values);

// A path as it may be shown in a message: control characters, backslashes and bytes that are not
// UTF-8 become escapes (\n, \t, \\, \xNN), so a name can neither break a line nor smuggle bytes.
std::string displayPath(std::string_view path);
