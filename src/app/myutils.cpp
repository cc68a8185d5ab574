#include "myutils.h"

#include "kernel_level.h"
#include "libraries.h"

#include "version.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

namespace {

constexpr qsizetype headLimit = 255;

} // namespace

AboutValues ProgramAboutValues()
{
    return {QString::fromUtf8(version::FileDescription), QString::fromUtf8(version::ProductVersion),
            QString::fromUtf8(version::LegalCopyright),  QString::fromUtf8(version::ProductName),
            QString::fromUtf8(version::MailAddress),     QString::fromUtf8(version::WebUrl)};
}

QString AboutText(const AboutValues& values)
{
    QString head = values.FileDescription + QStringLiteral(" ") + values.ProductVersion + QStringLiteral("\r\n")
                   + values.LegalCopyright + QStringLiteral("\r\n\r\nmail: ");
    if (head.size() > headLimit) {
        head.truncate(headLimit);
        if (head.back().isHighSurrogate())
            head.chop(1);   // never leave half a character behind
    }
    return head + values.MailAddress + QStringLiteral("\r\nwebpage: ") + values.WebUrl + QStringLiteral("    ");
}

QString BuildText()
{
    return QStringLiteral("kernels: ") + QString::fromStdString(kernelLevelsLine()) + QStringLiteral("\nformats: ")
           + QString::fromStdString(pictureLibraries());
}

void ShowAbout(QWidget* parent)
{
    const AboutValues values = ProgramAboutValues();
    // Qt breaks lines at "\n"; a bare "\r" would show as a stray glyph.
    QMessageBox box(QMessageBox::NoIcon, values.ProductName, AboutText(values).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
                    QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    // What this build runs on, below the text: the kernel level of this processor and the libraries
    // behind each picture format.
    box.setInformativeText(BuildText());
    box.exec();
}

void OpenWebPage() { QDesktopServices::openUrl(QUrl(ProgramAboutValues().WebUrl)); }

void SendMail() { QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + ProgramAboutValues().MailAddress)); }
