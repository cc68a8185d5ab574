/*
 * Holds each window text in two languages in one constant table and hands it out by enum value.
 * That value is the table index, so the table and the enum in the header have to change together.
 * The language is looked up at every call and nothing is cached here: a text fetched before a
 * language change stays as it was until its holder asks again. Places such as %1 come back
 * unfilled, and the caller fills them with arg(), as the batch summary does with its counts.
 */
#include "captions.h"

#include "messages.h"

#include <iterator>

namespace {

// Both texts of a pair have to carry the same %1, %2 places, because callers chain arg() without
// regard to the language. Each arg() fills the lowest number left, so "Saved %1 of %2 pictures"
// with 3 and then 5 gives "Saved 3 of 5 pictures". A percent sign with no digit after it stays:
// "Strength %1%" with 50 reads "Strength 50%".
struct Entry {
    const char* japanese;
    const char* english;
};

// In the order of Caption.
constexpr Entry captions[] = {
    {"文書(&F)", "&File"},
    {"画像を開く(&O)...", "&Open Picture..."},
    {"画像を開きます", "Opens a picture"},
    {"全ての画像を調色(&T)...", "&Tone All Pictures..."},
    {"最後に開いた全ての画像を今の色で調色し、保存します", "Tones every picture opened last with the current tint and saves them"},
    {"終了(&X)", "E&xit"},
    {"終了します", "Quits Tomarel"},
    {"設定(&C)", "&Settings"},
    {"初期値に戻す(&R)", "&Reset to Defaults"},
    {"全ての設定を初期状態に戻します", "Puts every setting back to its initial value"},
    {"情報(&H)", "&Help"},
    {"Tomarelについて(&A)...", "&About Tomarel..."},
    {"バージョン情報等を表示します", "Shows the version and other information"},
    {"作者のページを開く(&W)", "Open the Author's &Web Page"},
    {"作者のウェブページを開きます", "Opens the author's web page"},
    {"作者へメールを出す(&M)", "Send &Mail to the Author"},
    {"作者にメールを出します", "Writes a mail to the author"},
    {"実行", "Apply"},
    {"今の色で画像を調色して見本を表示し、保存するかを尋ねます",
     "Tones the picture with the current tint, shows a preview and asks whether to save it"},
    {"画像を開く", "Open Picture"},
    {"画像 (*.bmp *.png *.jpg *.jpeg *.webp *.tif *.tiff);;BMP (*.bmp);;PNG (*.png);;JPEG (*.jpg *.jpeg);;"
     "WebP (*.webp);;TIFF (*.tif *.tiff)",
     "All pictures (*.bmp *.png *.jpg *.jpeg *.webp *.tif *.tiff);;BMP (*.bmp);;PNG (*.png);;JPEG (*.jpg *.jpeg);;"
     "WebP (*.webp);;TIFF (*.tif *.tiff)"},
    {"色度平面", "Chroma plane"},
    {"クリックかドラッグで色を選びます（横が U、縦が V）", "Click or drag to choose the tint (U across, V down)"},
    {"輝度バー", "Luma bar"},
    {"選んだ色の全ての明るさ（上ほど明るい）", "Every luma level in the chosen tint, the brightest at the top"},
    {"U（青の色差）", "U (blue difference)"},
    {"U は 0～255。$80 や 0x80 は 16 進。↑↓ で ±1、PageUp/PageDown で ±16",
     "U from 0 to 255; $80 and 0x80 are hexadecimal. Up and Down change it by 1, Page Up and Page Down by 16"},
    {"V（赤の色差）", "V (red difference)"},
    {"V は 0～255。$80 や 0x80 は 16 進。↑↓ で ±1、PageUp/PageDown で ±16",
     "V from 0 to 255; $80 and 0x80 are hexadecimal. Up and Down change it by 1, Page Up and Page Down by 16"},
    {"%1 枚の画像を U = %2、V = %3 で調色し、それぞれ元の画像の横に保存しますか？",
     "Tone %1 pictures with U = %2, V = %3 and save each beside its source?"},
    {"全ての画像を調色", "Tone All Pictures"},
    {"%1 / %2 枚完了\n%3", "%1 of %2 done\n%3"},
    {"%1 / %2 枚の画像を保存しました", "Saved %1 of %2 pictures"},
    {"%1 / %2 枚の画像を保存しました。%3 枚は保存できませんでした:", "Saved %1 of %2 pictures; %3 could not be saved:"},
    {"中止しました。%1 枚は調色していません。", "Cancelled; %1 pictures were not toned."},
    {"%1: ローカルのファイルしか開けません", "%1: only local files can be opened"},
    {"不明なオプション '%1'", "unknown option '%1'"},
    {"使い方: tomarel [ファイル | URI]...\n", "Usage: tomarel [FILE | URI]...\n"},
    {"Tomarel のウィンドウを開きます。画像を単色に調色します（既定はセピア）。\n"
     "\n"
     "  ファイル...    開く画像。最初の一枚をすぐに読み込みます。全ての画像は\n"
     "                 「文書」の「全ての画像を調色」で調色できます\n"
     "  URI...         file:// の URI（ファイルマネージャが渡す形）\n"
     "  -h, --help     この説明を表示して終了します\n"
     "      --version  バージョンを表示して終了します\n"
     "\n"
     "Qt 自身のオプション（-platform、-display など）も使えます。\n",
     "Opens the Tomarel window, which gives pictures a monochrome tint (sepia by default).\n"
     "\n"
     "  FILE...        pictures to open: the first is loaded at once, and File > Tone All\n"
     "                 Pictures tones all of them\n"
     "  URI...         file:// URIs, as a file manager passes them\n"
     "  -h, --help     show this help and exit\n"
     "      --version  show the version and exit\n"
     "\n"
     "Qt's own options (-platform, -display, ...) are taken as well.\n"},
    {"調色剤(&N)", "To&ners"},
    {"%1: U = %2、V = %3 にします", "%1: sets U = %2, V = %3"},
    {"今の色を調色剤として保存(&V)...", "Sa&ve Current Tint as Toner..."},
    {"今の U と V に名前を付けて調色剤に加えます", "Adds the current U and V to the toners under a name"},
    {"調色剤の保存", "Save Toner"},
    {"名前（英小文字、数字、'-'）:", "Name (lower-case letters, digits and '-'):"},
    {"「%1」は調色剤の名前に使えません（英小文字、数字、'-' のみ）", "\"%1\" cannot name a toner (lower-case letters, digits and '-' only)"},
    {"「%1」は組み込みの調色剤の名前です", "\"%1\" is the name of a built-in toner"},
    {"調色剤 %1 を保存しました（U = %2、V = %3）", "Saved toner %1 (U = %2, V = %3)"},
    {"調色の詳細(&G)...", "Tonin&g..."},
    {"調色剤、強さ、分割調色を設定し、見本で確かめます", "Sets the toner, the strength and split toning, with a preview"},
    {"調色", "Toning"},
    {"調色剤(&L)", "Toner &list"},
    {"強さ(&E)", "Str&ength"},
    {"分割調色(&P)", "S&plit toning"},
    {"シャドウ(&D)", "Sha&dows"},
    {"ハイライト(&I)", "H&ighlights"},
    {"バランス(&B)", "&Balance"},
    {"調色の初期値(&U)", "Defa&ults"},
    {"見本", "Preview"},
    {"押している間は調色前の画像を表示します", "Hold a mouse button down on it to see the picture untoned"},
    {"分割調色", "Split toning"},
    {"強さ %1%", "Strength %1%"},
    {"分割調色・強さ %1%", "Split, strength %1%"},
    {"%1 枚の画像を今の調色（%2）で調色し、それぞれ元の画像の横に保存しますか？",
     "Tone %1 pictures with the current toning (%2) and save each beside its source?"},
};
// Stops the build when an entry is added on one side only. It compares counts, not order, so two
// swapped entries still compile and show each other's text. captionCount is derived from the last
// enumerator by name; a caption added after that one needs captionCount changed to name it.
static_assert(std::size(captions) == static_cast<std::size_t>(captionCount));

} // namespace

QString caption(Caption id)
{
    // The enumerators count up from 0 without gaps, so FileMenu picks the first entry and OpenMenu
    // the second. id has to lie below captionCount, since its value is used directly as the index.
    const Entry& entry = captions[static_cast<std::size_t>(id)];
    // Any language other than Japanese gets the English text. The literals are decoded as UTF-8,
    // so the compiler has to store them in that encoding or the Japanese texts come out garbled.
    return QString::fromUtf8(currentLanguage() == Language::Japanese ? entry.japanese : entry.english);
}
