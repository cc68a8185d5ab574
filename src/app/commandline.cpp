/*
 * Reads the command line in two passes. The first scans the raw arguments for the options that
 * print something and exit; the second sorts the rest into files, refused URIs and an unknown
 * option. It reports problems in its result rather than stopping, so the caller decides what to
 * show. The URI helpers serve the second pass: one recognises the form, the other turns it into a
 * local path or an empty string.
 */
#include "commandline.h"

#include "captions.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

CommandLineAction EarlyCommandLineAction(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        // The first match wins: "--version --help" gives Version.
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return CommandLineAction::Help;
        if (std::strcmp(argv[i], "--version") == 0)
            return CommandLineAction::Version;
    }
    return CommandLineAction::Run;
}

bool LooksLikeUri(const QString& argument)
{
    // Two letters at least, so that a one-letter drive or folder name is never taken for a scheme.
    const auto colon = argument.indexOf(QLatin1Char(':'));
    // A missing colon gives -1 and ends here too, and passing this test means that at(0) exists.
    // "C:/a.bmp" has its colon at 1 and counts as a path.
    if (colon < 2 || !argument.at(0).isLetter() || argument.at(0).unicode() > 0x7F)
        return false;
    for (qsizetype i = 1; i < colon; ++i) {
        const QChar c = argument.at(i);
        const bool schemeChar = c.unicode() <= 0x7F && (c.isLetterOrNumber() || c == u'+' || c == u'-' || c == u'.');
        if (!schemeChar)
            return false;
    }
    return true;
}

QString LocalPathOfUri(const QString& uri)
{
    if (!uri.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive))
        return {};
    QString rest = uri.mid(5);
    if (rest.startsWith(QStringLiteral("//"))) {
        rest = rest.mid(2);
        const auto slash = rest.indexOf(QLatin1Char('/'));
        if (slash < 0)
            return {};
        const QString host = rest.left(slash);
        if (!host.isEmpty() && host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) != 0)
            return {};
        rest = rest.mid(slash);
    }
    if (!rest.startsWith(QLatin1Char('/')))
        return {};
    // A file manager escapes "?" and "#" in names, so these start a query or a fragment.
    for (qsizetype i = 0; i < rest.size(); ++i)
        if (rest.at(i) == u'?' || rest.at(i) == u'#') {
            // Cut before decoding, so that an escaped "%3F" still becomes a "?" in the name.
            rest.truncate(i);
            break;
        }
    return QFile::decodeName(QByteArray::fromPercentEncoding(rest.toUtf8()));
}

CommandLineFiles ParseCommandLine(const QStringList& arguments)
{
    CommandLineFiles result;
    bool onlyFiles = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument.isEmpty())
            continue;
        if (!onlyFiles && argument == QStringLiteral("--")) {
            onlyFiles = true;
            continue;
        }
        if (!onlyFiles && argument.startsWith(QLatin1Char('-'))) {
            // Later unknown options are dropped, but the files after them are still collected.
            if (result.unknownOption.isEmpty())
                result.unknownOption = argument;
            continue;
        }
        // A file whose name looks like a URI ("notes:1.bmp") is still that file.
        if (LooksLikeUri(argument) && !QFileInfo::exists(argument)) {
            const QString path = LocalPathOfUri(argument);
            if (path.isEmpty())
                result.refused.append(caption(Caption::OnlyLocalFiles).arg(argument));
            else
                result.files.append(path);
            continue;
        }
        // Relative names are resolved against the current directory at this moment, so a later
        // change of it does not matter.
        result.files.append(QFileInfo(argument).absoluteFilePath());
    }
    return result;
}
