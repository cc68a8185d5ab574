// TConfig: the tint and the main window's position, kept in the settings file beside the program.
#pragma once

#include "job.h"

#include <QString>

#include <cstdint>

class QWidget;

class TConfig {
public:
    static constexpr std::uint8_t DefaultU = workflow::factoryU;
    static constexpr std::uint8_t DefaultV = workflow::factoryV;

    // Reads the file: the window moves to the stored Left and Top (its own position when none is
    // stored), and U and V get the stored tint. A missing file or key gives the defaults; so does a
    // file that cannot be read, whose failure ReadError() then tells.
    TConfig(QWidget& window, QString path);

    // Writes Left, Top, U and V in that order. Throws IniWriteError at the first refused key, which
    // leaves the later keys unwritten.
    void save() const;

    const QString& Path() const { return FPath; }
    // The text of the failure to read the file, empty when it was read or absent.
    const QString& ReadError() const { return FReadError; }

    std::uint8_t U = DefaultU;
    std::uint8_t V = DefaultV;

private:
    QWidget& FWindow;
    QString FPath;
    QString FReadError;
};

// The settings file of a program file: its path with the extension ".ini" and the file name in lower
// case. When the program's folder cannot be written and holds no such file (a system install), the
// same file name in the user's configuration folder ($XDG_CONFIG_HOME or ~/.config, then "tomarel").
QString SettingsPath(const QString& programPath);
