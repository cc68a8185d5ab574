/*
 * Settings are loaded once, when a TConfig is built, and written back by save(); the free
 * functions at the end choose where the settings file lives. The constructor takes the whole file
 * into one string and runs each lookup on it, so a missing key and an unreadable file end in the
 * same fallbacks. Toners from the file pass through the same saveToner() that adds new ones, so
 * both obey one set of rules. What the constructor learns about the toning section is remembered
 * and decides later whether save() writes it.
 */
#include "config.h"

#include "errors.h"
#include "inifile.h"
#include "toners.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>

#include <string>

namespace {

std::string nativePath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Wraps instead of clamping: a stored 300 becomes 44 and -1 becomes 255.
std::uint8_t lowByte(std::int32_t value) { return static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xFFu); }

QString userConfigFolder()
{
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    // Relative values are invalid by the base-directory rules and are ignored.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    return QDir::homePath() + QStringLiteral("/.config");
}

constexpr std::string_view folderSection = "Files";
constexpr std::string_view folderKey = "LastFolder";
constexpr std::string_view toningSection = "Toning";
constexpr std::string_view tonersSection = "Toners";

// "U,V" with each part as the settings' integers read them, 0..255.
std::optional<workflow::Tint> parseTint(std::string_view text)
{
    // The first comma splits the text. "136, 122" is accepted because ParseInteger skips leading
    // spaces; "136 ,122" and "1,2,3" are refused because nothing may follow the digits.
    const auto comma = text.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    std::int32_t u = -1, v = -1;
    if (!ini::ParseInteger(text.substr(0, comma), u) || !ini::ParseInteger(text.substr(comma + 1), v) || u < 0
        || u > 255 || v < 0 || v > 255)
        return std::nullopt;
    return workflow::Tint{static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(v)};
}

// The form parseTint reads back: a tint of 136 and 122 becomes "136,122".
std::string tintText(workflow::Tint tint) { return std::to_string(tint.u) + ',' + std::to_string(tint.v); }

// Reading takes blanks and one pair of quotes off a value; quotes keep a value that needs them whole.
std::string iniValue(const std::string& value)
{
    // The value must not be empty, since front() and back() need a character; save() tests the
    // folder before calling.
    const bool blankAtAnEnd = value.front() == ' ' || value.front() == '\t' || value.back() == ' ' || value.back() == '\t';
    // A value that already has matching quotes at both ends gets a second pair, because ReadString
    // strips exactly one. A quote at one end only is left bare, as reading would not touch it.
    const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front();
    return blankAtAnEnd || quoted ? '"' + value + '"' : value;
}

} // namespace

TConfig::TConfig(QWidget& window, QString path) : FWindow(window), FPath(std::move(path))
{
    // Stays empty when the read throws, so all the lookups below give their fallbacks.
    std::string content;
    try {
        content = ini::ReadFileContent(nativePath(FPath));
    } catch (const std::exception& failure) {
        FReadError = QString::fromStdString(failureText(failure));
    }
    // Each move passes the window's current coordinate as fallback, so a file with only Left or
    // only Top changes just that one.
    FWindow.move(ini::ReadInteger(content, "Window", "Left", FWindow.x()), FWindow.y());
    FWindow.move(FWindow.x(), ini::ReadInteger(content, "Window", "Top", FWindow.y()));
    U = lowByte(ini::ReadInteger(content, "Color", "U", DefaultU));
    V = lowByte(ini::ReadInteger(content, "Color", "V", DefaultV));
    if (const auto folder = ini::ReadString(content, folderSection, folderKey))
        LastFolder = QFile::decodeName(QByteArray::fromStdString(*folder));

    // True also for a section header with no keys under it.
    FHadToningSection = ini::ReadKeys(content, toningSection).has_value();
    const auto byte = [&](std::string_view key, std::uint8_t fallback) {
        return lowByte(ini::ReadInteger(content, toningSection, key, fallback));
    };
    // Out of range means the default, not the nearest limit: a stored -5 gives 100. The byte
    // values around it wrap instead.
    const std::int32_t strength = ini::ReadInteger(content, toningSection, "Strength", DefaultStrength);
    Strength = strength >= 0 && strength <= 100 ? strength : DefaultStrength;
    // Nonzero integers switch it on; text that is no integer, such as "yes", counts as 0 and
    // leaves it off.
    Split = ini::ReadInteger(content, toningSection, "Split", 0) != 0;
    Shadows = {byte("ShadowU", DefaultShadows.u), byte("ShadowV", DefaultShadows.v)};
    Highlights = {byte("HighlightU", DefaultHighlights.u), byte("HighlightV", DefaultHighlights.v)};
    Balance = byte("Balance", DefaultBalance);

    // Keys that are no toner's name, or that a built-in toner has, or without a pair, are left out.
    for (const std::string& name : ini::ReadKeys(content, tonersSection).value_or(std::vector<std::string>{}))
        if (const auto value = ini::ReadString(content, tonersSection, name))
            if (const auto tint = parseTint(*value))
                saveToner(QString::fromStdString(name), *tint);
}

bool TConfig::toningIsDefault() const
{
    // U and V take no part, just as resetToning() leaves them alone.
    return Strength == DefaultStrength && !Split && Shadows == DefaultShadows && Highlights == DefaultHighlights
           && Balance == DefaultBalance;
}

void TConfig::resetToning()
{
    Strength = DefaultStrength;
    Split = false;
    Shadows = DefaultShadows;
    Highlights = DefaultHighlights;
    Balance = DefaultBalance;
}

bool TConfig::saveToner(const QString& name, workflow::Tint tint)
{
    const std::string text = name.toStdString();
    if (!validTonerName(text) || findToner(text) != nullptr)
        return false;
    for (SavedToner& toner : Toners)
        if (toner.name == name) {
            // Replaced in place, so the toner keeps its position in the list.
            toner.tint = tint;
            return true;
        }
    Toners.push_back({name, tint});
    return true;
}

void TConfig::save() const
{
    const std::string file = nativePath(FPath);
    // The user's configuration folder may not exist yet; a failure shows up as the refused write.
    QDir().mkpath(QFileInfo(FPath).absolutePath());
    // Each call reads the file again and replaces it whole, so the keys written before a failure
    // are already stored.
    ini::WriteStringToFile(file, "Window", "Left", std::to_string(FWindow.x()));
    ini::WriteStringToFile(file, "Window", "Top", std::to_string(FWindow.y()));
    ini::WriteStringToFile(file, "Color", "U", std::to_string(U));
    ini::WriteStringToFile(file, "Color", "V", std::to_string(V));
    // A folder whose name holds a line break cannot be kept in a line; the dialog then starts elsewhere.
    const std::string folder = nativePath(LastFolder);
    // The count of 3 makes the search include the literal's terminating NUL, so it covers CR, LF
    // and NUL, the characters WriteString refuses with an exception. An empty or refused folder
    // leaves a stored LastFolder line as it was.
    if (!folder.empty() && folder.find_first_of("\r\n", 0, 3) == std::string::npos)
        ini::WriteStringToFile(file, folderSection, folderKey, iniValue(folder));
    // A file of the one-tint program gets no toning keys until there is toning to keep.
    if (FHadToningSection || !toningIsDefault()) {
        // Defaults are written too when the file had the section; otherwise its old values would
        // return at the next start.
        ini::WriteStringToFile(file, toningSection, "Strength", std::to_string(Strength));
        ini::WriteStringToFile(file, toningSection, "Split", Split ? "1" : "0");
        ini::WriteStringToFile(file, toningSection, "ShadowU", std::to_string(Shadows.u));
        ini::WriteStringToFile(file, toningSection, "ShadowV", std::to_string(Shadows.v));
        ini::WriteStringToFile(file, toningSection, "HighlightU", std::to_string(Highlights.u));
        ini::WriteStringToFile(file, toningSection, "HighlightV", std::to_string(Highlights.v));
        ini::WriteStringToFile(file, toningSection, "Balance", std::to_string(Balance));
    }
    // Only the keys of listed toners are set, so other lines of the section stay in the file.
    for (const SavedToner& toner : Toners)
        ini::WriteStringToFile(file, tonersSection, toner.name.toStdString(), tintText(toner.tint));
}

QString SettingsPath(const QString& programPath) { return SettingsPath(programPath, QStringLiteral(TOMAREL_INSTALL_BINDIR)); }

QString SettingsPath(const QString& programPath, const QString& installBindir)
{
    // Only the last dot counts: "Tomarel.exe" gives "tomarel.ini", "a.b.c" gives "a.b.ini", and a
    // name without a dot just gains the extension.
    const QFileInfo program(programPath);
    QString name = program.fileName();
    if (const auto dot = name.lastIndexOf(QLatin1Char('.')); dot >= 0)
        name.truncate(dot);
    name = (name + QStringLiteral(".ini")).toLower();

    const QString folder = program.absolutePath();
    const QString beside = folder + QLatin1Char('/') + name;
    // Must come before the installed test, or a portable setup inside an installed folder would
    // lose its settings.
    if (QFileInfo::exists(beside))
        return beside;
    if (!IsInstalledFolder(folder, installBindir) && QFileInfo(folder).isWritable())
        return beside;
    // Nothing is created here; save() makes the folder when it first writes.
    return userConfigFolder() + QStringLiteral("/tomarel/") + name;
}

bool IsInstalledFolder(const QString& folder, const QString& installBindir)
{
    const QString home = QDir::homePath();
    const QStringList roots{QStringLiteral("/usr"), QStringLiteral("/opt"), home + QStringLiteral("/.local"),
                            QFileInfo(home).canonicalFilePath() + QStringLiteral("/.local")};
    // Both as written and with links resolved, so a linked home or bin folder is recognised.
    for (const QString& path : {QDir::cleanPath(folder), QFileInfo(folder).canonicalFilePath()}) {
        // canonicalFilePath() is empty for a folder that does not exist; the path as written has
        // been tested by then.
        if (path.isEmpty())
            continue;
        if (!installBindir.isEmpty() && path == QDir::cleanPath(installBindir))
            return true;
        // The added slash keeps the match to whole folder names: "/usr/bin" lies under "/usr",
        // "/usrlocal/bin" does not.
        for (const QString& root : roots)
            if (path == root || path.startsWith(root + QLatin1Char('/')))
                return true;
    }
    return false;
}
