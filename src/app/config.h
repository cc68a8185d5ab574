// TConfig: the tint and the main window's position, kept in the settings file beside the program.
#pragma once

#include "job.h"

#include <QString>

#include <cstdint>
#include <vector>

class QWidget;

class TConfig {
public:
    static constexpr std::uint8_t DefaultU = workflow::factoryU;
    static constexpr std::uint8_t DefaultV = workflow::factoryV;

    // Reads the file: the window moves to the stored Left and Top (its own position when none is
    // stored), and U and V get the stored tint. A missing file or key gives the defaults; so does a
    // file that cannot be read, whose failure ReadError() then tells.
    TConfig(QWidget& window, QString path);

    // Split toning starts from cool shadows and warm highlights.
    static constexpr workflow::Tint DefaultShadows{136, 122};
    static constexpr workflow::Tint DefaultHighlights{112, 142};
    static constexpr int DefaultStrength = 100;
    static constexpr std::uint8_t DefaultBalance = 128;

    // Writes Left, Top, U and V in that order, then LastFolder when there is one, then the toning
    // section (only when it differs from the defaults or the file had one) and the user's toners. Throws
    // IniWriteError at the first refused key, which leaves the later keys unwritten.
    void save() const;

    const QString& Path() const { return FPath; }
    // The text of the failure to read the file, empty when it was read or absent.
    const QString& ReadError() const { return FReadError; }

    std::uint8_t U = DefaultU;
    std::uint8_t V = DefaultV;
    // The folder of the last picture opened, where the open dialog starts; empty until one was.
    QString LastFolder;

    // Toning beyond the one tint: strength in percent (0..100) and, when Split is on, a shadow and a
    // highlight tint around Balance in place of U and V.
    int Strength = DefaultStrength;
    bool Split = false;
    workflow::Tint Shadows = DefaultShadows;
    workflow::Tint Highlights = DefaultHighlights;
    std::uint8_t Balance = DefaultBalance;
    bool toningIsDefault() const;
    // Back to the defaults above; U and V stay.
    void resetToning();

    struct SavedToner {
        QString name; // as validTonerName allows, never a built-in toner's
        workflow::Tint tint;
    };
    // The user's toners in the order first saved.
    std::vector<SavedToner> Toners;
    // Adds a toner, or gives one of that name the new tint; false for a name validTonerName refuses or
    // a built-in toner's.
    bool saveToner(const QString& name, workflow::Tint tint);

private:
    QWidget& FWindow;
    QString FPath;
    QString FReadError;
    bool FHadToningSection = false;
};

// The settings file of a program file, named after it: its file name with the extension ".ini", in
// lower case. A program run from where it was built or unpacked keeps the file beside itself, or in
// the user's configuration folder ($XDG_CONFIG_HOME or ~/.config, then "tomarel") when its own folder
// cannot be written and holds no such file. An installed program (see IsInstalledFolder) uses the
// user's configuration folder, unless a settings file already stands beside it (a portable setup).
QString SettingsPath(const QString& programPath);
QString SettingsPath(const QString& programPath, const QString& installBindir);

// Whether a program in folder counts as installed: folder is the build's installation folder for
// programs (installBindir), or lies under /usr, /opt or the user's ~/.local.
bool IsInstalledFolder(const QString& folder, const QString& installBindir);
