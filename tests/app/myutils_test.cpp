/*
 * Checks the about text, the box that shows it, and the calls that hand the web page and mail
 * address to the desktop. Expected strings are built from ProgramAboutValues(), so other build
 * options still pass. URL handlers catch the opened addresses in m_opened, and a timer reads and
 * closes the modal box while ShowAbout waits.
 */
#include "application.h"
#include "myutils.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QTimer>
#include <QTest>
#include <QUrl>

class MyUtilsTest : public QObject {
    Q_OBJECT

public Q_SLOTS:
    // QDesktopServices calls this by name, so it must stay a slot taking one QUrl. It is public
    // because QTest runs private slots as test cases.
    void handleUrl(const QUrl& url) { m_opened.append(url); }

private Q_SLOTS:
    void aboutTextOfTheProgram();
    void aboutHeadIsCutAt255();
    void handsTheAddressesToTheDesktop();
    void aboutBoxShowsTheText();

private:
    QList<QUrl> m_opened;
};

void MyUtilsTest::aboutTextOfTheProgram()
{
    // The address and the page are build options; their defaults are tomarel@example.org and
    // https://example.org/tomarel/.
    const AboutValues values = ProgramAboutValues();
    QCOMPARE(AboutText(), QStringLiteral("Tomarel v2.2.0 #20\r\n"
                                         "Copyright (C) 2026 Tomarel developers\r\n"
                                         "\r\n"
                                         "mail: ")
                              + values.MailAddress + QStringLiteral("\r\nwebpage: ") + values.WebUrl
                              + QStringLiteral("    "));
    QCOMPARE(values.ProductName, QStringLiteral("Tomarel"));
}

void MyUtilsTest::aboutHeadIsCutAt255()
{
    AboutValues values = ProgramAboutValues();
    values.LegalCopyright = QString(300, QLatin1Char('c'));
    const QString text = AboutText(values);
    // The first line takes 20 characters with its line break, so 235 of the 300 c's survive the
    // cut at 255. The "mail: " label is cut off with the rest, so the address follows the c's
    // directly.
    const QString head = QStringLiteral("Tomarel v2.2.0 #20\r\n") + QString(300, QLatin1Char('c'));
    // Only the head is limited; the address and the page always follow in full.
    QCOMPARE(text, head.left(255) + values.MailAddress + QStringLiteral("\r\nwebpage: ") + values.WebUrl
                       + QStringLiteral("    "));
}

void MyUtilsTest::handsTheAddressesToTheDesktop()
{
    const AboutValues values = ProgramAboutValues();
    const QString webScheme = QUrl(values.WebUrl).scheme();
    QDesktopServices::setUrlHandler(webScheme, this, "handleUrl");
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), this, "handleUrl");
    OpenWebPage();
    SendMail();
    // Taken back before the comparison, which leaves the function early when it fails.
    QDesktopServices::unsetUrlHandler(webScheme);
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
    QCOMPARE(m_opened, (QList<QUrl>{QUrl(values.WebUrl), QUrl(QStringLiteral("mailto:") + values.MailAddress)}));
}

void MyUtilsTest::aboutBoxShowsTheText()
{
    QString title, text, informative;
    // Starts as a value the box must not have, so the NoIcon check fails if the box was never
    // read.
    QMessageBox::Icon icon = QMessageBox::Warning;
    QMessageBox::StandardButtons buttons;
    QTimer poll;
    poll.setInterval(10);
    // ShowAbout blocks in the box's event loop, so only a timer firing inside that loop can read
    // the box. A tick that finds no box waits for the next one; accept() then lets ShowAbout
    // return.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        poll.stop();
        title = box->windowTitle();
        text = box->text();
        informative = box->informativeText();
        icon = box->icon();
        buttons = box->standardButtons();
        box->accept();
    });
    poll.start();
    ShowAbout();
    QCOMPARE(title, QStringLiteral("Tomarel"));
    QCOMPARE(text, QString(AboutText()).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // Below the text: the kernel level and the picture libraries, as tomarel-cli --version says them.
    QVERIFY2(informative.startsWith(QStringLiteral("kernels: ")) && informative.contains(QStringLiteral("\nformats: bmp")),
             qPrintable(informative));
    QCOMPARE(icon, QMessageBox::NoIcon);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

int main(int argc, char** argv)
{
    Application app(argc, argv);
    // The expected texts are the program's own (Japanese) unless a case chooses a language itself.
    Application::useLanguage(Language::Japanese);
    MyUtilsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "myutils_test.moc"
