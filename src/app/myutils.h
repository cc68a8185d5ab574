// MyUtils: the About box and the hand-over of the maker's web page and mail address to the desktop.
#pragma once

#include <QString>

class QWidget;

struct AboutValues {
    QString FileDescription, ProductVersion, LegalCopyright, ProductName, MailAddress, WebUrl;
};

// The values the build put into the program.
AboutValues ProgramAboutValues();

// The About box's text: a head of at most 255 characters, then the mail address and the web page.
QString AboutText(const AboutValues& values);
inline QString AboutText() { return AboutText(ProgramAboutValues()); }

// Shown under the About box's text: the kernel level in use with this processor's levels, and the
// library behind each picture format with its version.
QString BuildText();

void ShowAbout(QWidget* parent = nullptr);
void OpenWebPage();
void SendMail();
