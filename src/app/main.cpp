// The program's entry: the window, and a picture named on the command line opened as if dropped.
#include "application.h"
#include "mainform.h"
#include "version.h"

#include <QFile>
#include <QTimer>

int main(int argc, char** argv)
{
    setLanguage(languageFromEnvironment());
    Application app(argc, argv);
    Application::useLanguage(currentLanguage());
    QCoreApplication::setApplicationName(QStringLiteral("Tomarel"));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(version::FileVersion));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.tomarel.Tomarel"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/tomarel.png")));

    TMainForm form;
    form.show();
    // Qt has taken its own options out of argv by now.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QFile::decodeName(argv[i]));
    // Opened once the loop runs, exactly as a drop of the file would be.
    if (const QString path = CommandLineFile(arguments); !path.isEmpty())
        QTimer::singleShot(0, &form, guarded([&form, path] { form.OpenImage(path); }));
    return app.exec();
}
