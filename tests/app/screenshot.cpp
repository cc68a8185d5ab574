// Takes the picture of the window for the documentation: a file is toned and the window, with the
// preview in the plane, is saved as PNG while the save question would be open.
//   screenshot INPUT.bmp OUTPUT.png [U V]
// The window speaks the language of the locale (LANG=en_US.UTF-8 for the English picture).
#include "application.h"
#include "mainform.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

class ShotForm : public TMainForm {
public:
    using TMainForm::TMainForm;
    QString output;
    bool saved = false;

protected:
    bool askSave() override
    {
        saved = grab().save(output);
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    setLanguage(languageFromEnvironment());
    Application app(argc, argv);
    Application::useLanguage(currentLanguage());
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: %s INPUT.bmp OUTPUT.png [U V]\n", argv[0]);
        return 2;
    }
    QTemporaryDir settings;
    ShotForm form(settings.filePath(QStringLiteral("tomarel.ini")));
    form.output = QString::fromLocal8Bit(argv[2]);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    if (argc == 5) {
        form.uEdit()->setText(QString::fromLocal8Bit(argv[3]));
        form.vEdit()->setText(QString::fromLocal8Bit(argv[4]));
    }
    form.OpenImage(QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath());
    form.executeButton()->click();
    form.close();
    return form.saved ? 0 : 1;
}
