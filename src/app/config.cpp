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
}

QString SettingsPath(const QString& programPath)
{
    const QFileInfo program(programPath);
    QString name = program.fileName();
    if (const auto dot = name.lastIndexOf(QLatin1Char('.')); dot >= 0)
        name.truncate(dot);
    name = (name + QStringLiteral(".ini")).toLower();

    const QString folder = program.absolutePath();
    const QString beside = folder + QLatin1Char('/') + name;
    if (QFileInfo::exists(beside) || QFileInfo(folder).isWritable())
        return beside;
    return userConfigFolder() + QStringLiteral("/tomarel/") + name;
}
