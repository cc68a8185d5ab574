#include "config.h"

#include "errors.h"
#include "inifile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>

#include <string>

namespace {

std::string nativePath(const QString& path) { return QFile::encodeName(path).toStdString(); }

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

// Reading takes blanks and one pair of quotes off a value; quotes keep a value that needs them whole.
std::string iniValue(const std::string& value)
{
    const bool blankAtAnEnd = value.front() == ' ' || value.front() == '\t' || value.back() == ' ' || value.back() == '\t';
    const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front();
    return blankAtAnEnd || quoted ? '"' + value + '"' : value;
}

} // namespace

TConfig::TConfig(QWidget& window, QString path) : FWindow(window), FPath(std::move(path))
{
    std::string content;
    try {
        content = ini::ReadFileContent(nativePath(FPath));
    } catch (const std::exception& failure) {
        FReadError = QString::fromStdString(failureText(failure));
    }
    FWindow.move(ini::ReadInteger(content, "Window", "Left", FWindow.x()), FWindow.y());
    FWindow.move(FWindow.x(), ini::ReadInteger(content, "Window", "Top", FWindow.y()));
    U = lowByte(ini::ReadInteger(content, "Color", "U", DefaultU));
    V = lowByte(ini::ReadInteger(content, "Color", "V", DefaultV));
    if (const auto folder = ini::ReadString(content, folderSection, folderKey))
        LastFolder = QFile::decodeName(QByteArray::fromStdString(*folder));
}

void TConfig::save() const
{
    const std::string file = nativePath(FPath);
    // The user's configuration folder may not exist yet; a failure shows up as the refused write.
    QDir().mkpath(QFileInfo(FPath).absolutePath());
    ini::WriteStringToFile(file, "Window", "Left", std::to_string(FWindow.x()));
    ini::WriteStringToFile(file, "Window", "Top", std::to_string(FWindow.y()));
    ini::WriteStringToFile(file, "Color", "U", std::to_string(U));
    ini::WriteStringToFile(file, "Color", "V", std::to_string(V));
    // A folder whose name holds a line break cannot be kept in a line; the dialog then starts elsewhere.
    const std::string folder = nativePath(LastFolder);
    if (!folder.empty() && folder.find_first_of("\r\n", 0, 3) == std::string::npos)
        ini::WriteStringToFile(file, folderSection, folderKey, iniValue(folder));
}

QString SettingsPath(const QString& programPath) { return SettingsPath(programPath, QStringLiteral(TOMAREL_INSTALL_BINDIR)); }

QString SettingsPath(const QString& programPath, const QString& installBindir)
{
    const QFileInfo program(programPath);
    QString name = program.fileName();
    if (const auto dot = name.lastIndexOf(QLatin1Char('.')); dot >= 0)
        name.truncate(dot);
    name = (name + QStringLiteral(".ini")).toLower();

    const QString folder = program.absolutePath();
    const QString beside = folder + QLatin1Char('/') + name;
    if (QFileInfo::exists(beside))
        return beside;
    if (!IsInstalledFolder(folder, installBindir) && QFileInfo(folder).isWritable())
        return beside;
    return userConfigFolder() + QStringLiteral("/tomarel/") + name;
}

bool IsInstalledFolder(const QString& folder, const QString& installBindir)
{
    const QString home = QDir::homePath();
    const QStringList roots{QStringLiteral("/usr"), QStringLiteral("/opt"), home + QStringLiteral("/.local"),
                            QFileInfo(home).canonicalFilePath() + QStringLiteral("/.local")};
    // Both as written and with links resolved, so a linked home or bin folder is recognised.
    for (const QString& path : {QDir::cleanPath(folder), QFileInfo(folder).canonicalFilePath()}) {
        if (path.isEmpty())
            continue;
        if (!installBindir.isEmpty() && path == QDir::cleanPath(installBindir))
            return true;
        for (const QString& root : roots)
            if (path == root || path.startsWith(root + QLatin1Char('/')))
                return true;
    }
    return false;
}
