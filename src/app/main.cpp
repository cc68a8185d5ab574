// The program's entry: the window, and the pictures named on the command line opened as if dropped.
#include "application.h"
#include "captions.h"
#include "commandline.h"
#include "mainform.h"
#include "version.h"

#include <QFile>
#include <QTimer>

#include <cstdio>

namespace {

void print(std::FILE* stream, const QString& text) { std::fputs(text.toUtf8().constData(), stream); }

} // namespace

int main(int argc, char** argv)
{
    setLanguage(languageFromEnvironment());
    // Answered before Qt starts, which needs a display.
    switch (EarlyCommandLineAction(argc, argv)) {
    case CommandLineAction::Help:
        print(stdout, caption(Caption::Usage) + caption(Caption::Help));
        return 0;
    case CommandLineAction::Version:
        std::printf("tomarel (Tomarel) %s\n", version::FileVersion);
        return 0;
    case CommandLineAction::Run:
        break;
    }

    Application app(argc, argv);
    Application::useLanguage(currentLanguage());
    QCoreApplication::setApplicationName(QStringLiteral("Tomarel"));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(version::FileVersion));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.tomarel.Tomarel"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/tomarel.png")));

    // Qt has taken its own options out of argv by now.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QFile::decodeName(argv[i]));
    const CommandLineFiles line = ParseCommandLine(arguments);
    if (!line.unknownOption.isEmpty()) {
        print(stderr, QStringLiteral("tomarel: ") + caption(Caption::UnknownOption).arg(line.unknownOption)
                          + QStringLiteral("\n") + caption(Caption::Usage));
        std::fputs("Try 'tomarel --help' for more information.\n", stderr);
        return 2;
    }

    TMainForm form;
    form.show();
    // Once the loop runs: what was refused is said in a box, and the pictures open as a drop of them would.
    QTimer::singleShot(0, &form, guarded([&form, line] {
        for (const QString& refused : line.refused)
            print(stderr, QStringLiteral("tomarel: ") + refused + QStringLiteral("\n"));
        if (!line.refused.isEmpty())
            Application::showError(line.refused.join(QLatin1Char('\n')));
        if (!line.files.isEmpty())
            form.OpenImages(line.files);
    }));
    return app.exec();
}
