// The program's entry: the window, and a picture named on the command line opened as if dropped.
#include "application.h"
#include "mainform.h"
#include "version.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

int main(int argc, char** argv)
{
    Application app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tomarel"));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(version::FileVersion));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.tomarel.Tomarel"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/tomarel.png")));

    TMainForm form;
    form.show();
    if (argc > 1) {
        const QString path = QFileInfo(QFile::decodeName(argv[1])).absoluteFilePath();
        QTimer::singleShot(0, &form, guarded([&form, path] { form.OpenImage(path); }));
    }
    return app.exec();
}
