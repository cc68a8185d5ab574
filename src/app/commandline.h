// The window's command line: --help and --version before Qt starts, then the pictures to open.
#pragma once

#include <QString>
#include <QStringList>

enum class CommandLineAction { Run, Help, Version };

// Looks for --help, -h and --version before the first "--". Needs neither Qt nor a display, so the
// answer comes also where no window can open.
CommandLineAction EarlyCommandLineAction(int argc, const char* const* argv);

struct CommandLineFiles {
    QStringList files;       // full paths, in the order given
    QStringList refused;     // one message per argument that names no local file
    QString unknownOption;   // the first option the window does not know, empty when none
};

// The arguments after the program (Qt's own options already taken out): paths made absolute, and
// file:// URIs (what a file manager passes) percent-decoded. "--" ends the options.
CommandLineFiles ParseCommandLine(const QStringList& arguments);

// The local path of a file:// URI (host empty or "localhost"), percent-decoded; empty for anything else.
QString LocalPathOfUri(const QString& uri);

// Whether an argument is written as a URI ("scheme:..."), rather than as a path.
bool LooksLikeUri(const QString& argument);
