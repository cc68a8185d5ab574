#include "application.h"
#include "color.h"
#include "imageio.h"
#include "imageview.h"
#include "mainform.h"
#include "qtbitmap.h"
#include "stretchf.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QMessageBox>
#include <QTimer>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <cstring>
#include <functional>
#include <memory>
#include <unistd.h>

#include "qtfiles.h"

namespace {

// Answers the save question itself and keeps what the plane showed while it was open.
class TestForm : public TMainForm {
public:
    using TMainForm::TMainForm;
    using TMainForm::FDragging;
    using TMainForm::FFileName;
    using TMainForm::FSourceBitmap;

    bool answer = false;
    bool realQuestion = false;   // ask through the window's own message box
    int questions = 0;
    TBitmap previewBitmap;
    QImage previewPainted;

protected:
    bool askSave() override
    {
        ++questions;
        previewBitmap = uvImage()->Bitmap();
        previewPainted = uvImage()->grab().toImage();
        return realQuestion ? TMainForm::askSave() : answer;
    }
};

std::string native(const QString& path) { return QFile::encodeName(path).toStdString(); }

TBGR pixel(const TBitmap& bitmap, int x, int y)
{
    TBGR colour;
    std::memcpy(&colour, bitmap.ScanLine(y) + 3 * x, sizeof colour);
    return colour;
}

bool samePixels(const TBitmap& a, const TBitmap& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    for (int row = 0; row < a.Height(); ++row)
        if (std::memcmp(a.ScanLine(row), b.ScanLine(row), 3 * static_cast<std::size_t>(a.Width())) != 0)
            return false;
    return true;
}

// A picture whose every region differs, so a preview or a save of the wrong thing shows.
TBitmap gradient(int width, int height)
{
    TBitmap bitmap;
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const TBGR colour{static_cast<std::uint8_t>(x * 255 / width), static_cast<std::uint8_t>(y * 255 / height),
                              static_cast<std::uint8_t>((x + y) % 256)};
            std::memcpy(bitmap.ScanLine(y) + 3 * x, &colour, sizeof colour);
        }
    return bitmap;
}

bool planeIsPainted(const TBitmap& plane)
{
    if (plane.Width() != 256 || plane.Height() != 256)
        return false;
    for (int y = 0; y < 256; y += 15)
        for (int x = 0; x < 256; x += 15)
            if (!(pixel(plane, x, y) == YUVToRGB({127, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)})))
                return false;
    return pixel(plane, 255, 255) == YUVToRGB({127, 255, 255});
}

bool barShows(const TBitmap& bar, std::uint8_t U, std::uint8_t V)
{
    for (const int row : {0, 128, 255})
        for (const int x : {0, 32})
            if (!(pixel(bar, x, row) == YUVToRGB({static_cast<std::uint8_t>(255 - row), U, V})))
                return false;
    return true;
}

void sendMouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, QPointF(at), QPointF(widget->mapToGlobal(at)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// Delivers a drop of these files as the window system would; true when the window took the drag.
bool dropFiles(QWidget* window, const QStringList& paths)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(QUrl::fromLocalFile(path));
    data.setUrls(urls);
    const QPoint at(100, 100);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
    return true;
}

// Hands the next modal window to act once it is open (act must close it).
void onNextModal(std::function<void(QWidget*)> act)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            act(modal);
        }
    });
    timer->start();
}

struct SeenBox {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// Reads the next message box and answers it with button.
void answerNextBox(SeenBox& seen, QMessageBox::StandardButton button)
{
    onNextModal([&seen, button](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box == nullptr) {
            modal->close();
            return;
        }
        seen = {box->windowTitle(), box->text(), box->icon(), box->standardButtons()};
        box->button(button)->click();
    });
}


} // namespace

class MainFormTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void firstStartWritesBothSections();
    void settingsFileValuesAndOtherContent_data();
    void settingsFileValuesAndOtherContent();
    void settingsWriteFailureStillCloses();
    void windowIsFixedAndOnTop();
    void typingIntoTheEdits_data();
    void typingIntoTheEdits();
    void pressAndDragOnThePlane();
    void anyButtonReleaseEndsTheDrag();
    void resetRestoresTheFactoryTint();
    void hintsGoToTheStatusBar();
    void executeBeforeAnyLoad();
    void executeAndAnswer_data();
    void executeAndAnswer();
    void drops_data();
    void drops();
    void failedLoadKeepsThePreviousPicture_data();
    void failedLoadKeepsThePreviousPicture();
    void emptyPictureIsNotToned();
    void commandLineFile();
    void openMenuAsksForABitmap();
    void saveQuestionAndErrorBox();
    void failedSaveRestoresThePlane_data();
    void failedSaveRestoresThePlane();
    void outOfMemoryIsSaidInWords();

private:
    TestForm& makeForm();
    QString writePicture(const QString& name, int width = 64, int height = 48);

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<TestForm> m_form;
    QString m_settings;
    QStringList m_errors;
};

void MainFormTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    m_settings = m_folder->filePath(QStringLiteral("tomarel.ini"));
    m_errors.clear();
    Application::setErrorSink([this](const QString& message) { m_errors.append(message); });
}

void MainFormTest::cleanup()
{
    if (m_form)
        m_form->close();
    m_form.reset();
    Application::setErrorSink({});
    m_folder.reset();
}

TestForm& MainFormTest::makeForm()
{
    m_form = std::make_unique<TestForm>(m_settings);
    return *m_form;
}

QString MainFormTest::writePicture(const QString& name, int width, int height)
{
    const QString path = m_folder->filePath(name);
    SaveToFile(gradient(width, height), native(path));
    return path;
}

void MainFormTest::firstStartWritesBothSections()
{
    TestForm& form = makeForm();
    QCOMPARE(form.pos(), QPoint(392, 223));
    QCOMPARE(form.uEdit()->text(), QStringLiteral("117"));
    QCOMPARE(form.vEdit()->text(), QStringLiteral("137"));
    QCOMPARE(int(form.config().U), 117);
    QCOMPARE(int(form.config().V), 137);
    QVERIFY(planeIsPainted(form.uvImage()->Bitmap()));
    QVERIFY(barShows(form.yImage()->Bitmap(), 117, 137));
    QVERIFY(!QFile::exists(m_settings));   // nothing is saved before the end

    form.show();
    form.exitMenu()->trigger();
    QVERIFY(!form.isVisible());
    QCOMPARE(slurp(m_settings), QByteArray("[Window]\nLeft=392\nTop=223\n[Color]\nU=117\nV=137\n"));
    QVERIFY(m_errors.isEmpty());
}

void MainFormTest::settingsFileValuesAndOtherContent_data()
{
    QTest::addColumn<QByteArray>("u");
    QTest::addColumn<QString>("shown");
    QTest::newRow("hexadecimal") << QByteArray("0x20") << QStringLiteral("32");
    QTest::newRow("junk") << QByteArray("abc") << QStringLiteral("117");
    QTest::newRow("low 8 bits") << QByteArray("300") << QStringLiteral("44");
}

void MainFormTest::settingsFileValuesAndOtherContent()
{
    QFETCH(QByteArray, u);
    QFETCH(QString, shown);
    spit(m_settings, "; my settings\n[Extra]\nkey=value\n\n[window]\nleft=10\ntop=20\n[Color]\nU=" + u
                         + "\nV=140\nOther=1\n");
    TestForm& form = makeForm();
    QCOMPARE(form.pos(), QPoint(10, 20));
    QCOMPARE(form.uEdit()->text(), shown);
    QCOMPARE(form.vEdit()->text(), QStringLiteral("140"));
    form.vEdit()->setText(QStringLiteral("7"));
    form.close();
    QCOMPARE(slurp(m_settings), "; my settings\n[Extra]\nkey=value\n\n[window]\nleft=10\ntop=20\n[Color]\nU="
                                    + shown.toUtf8() + "\nV=7\nOther=1\n");
}

void MainFormTest::settingsWriteFailureStillCloses()
{
    // A plain file where the folder should be refuses the write, for root as well.
    spit(m_folder->filePath(QStringLiteral("blocker")), "x");
    m_settings = m_folder->filePath(QStringLiteral("blocker/tomarel.ini"));
    TestForm& form = makeForm();
    form.show();
    QVERIFY(form.close());
    QVERIFY(!form.isVisible());
    QCOMPARE(m_errors, QStringList{m_settings + QStringLiteral(" に書き込めません: Not a directory")});
}

void MainFormTest::windowIsFixedAndOnTop()
{
    TestForm& form = makeForm();
    form.show();
    QCOMPARE(form.windowTitle(), QStringLiteral("Tomarel"));
    QCOMPARE(form.centralWidget()->size(), QSize(321, 321));
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QVERIFY(form.height() > 321);   // the menu bar sits above the client area
    QVERIFY(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(form.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    // Without the Windows faces the free twins stand in, at the same pixel sizes.
    const QFontInfo formFont(form.executeButton()->font());
    const QFontInfo editFont(form.uEdit()->font());
    QCOMPARE(formFont.pixelSize(), 12);
    QCOMPARE(editFont.pixelSize(), 16);
    if (QFontDatabase::hasFamily(QStringLiteral("IPAGothic")) && !QFontDatabase::hasFamily(QStringLiteral("MS Gothic"))) {
        QCOMPARE(formFont.family(), QStringLiteral("IPAPGothic"));
        QCOMPARE(editFont.family(), QStringLiteral("IPAGothic"));
    }

    const auto nextFocus = [](QWidget* widget) {
        do
            widget = widget->nextInFocusChain();
        while (widget->focusPolicy() == Qt::NoFocus);
        return widget;
    };
    QCOMPARE(nextFocus(form.uEdit()), static_cast<QWidget*>(form.vEdit()));
    QCOMPARE(nextFocus(form.vEdit()), static_cast<QWidget*>(form.executeButton()));
}

void MainFormTest::typingIntoTheEdits_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("u");
    QTest::addColumn<int>("v");
    QTest::newRow("too large") << "300" << 117 << 137;
    QTest::newRow("negative") << "-5" << 117 << 137;
    QTest::newRow("letters") << "abc" << 117 << 137;
    QTest::newRow("empty") << "" << 117 << 137;
    QTest::newRow("dollar hex") << "$FF" << 255 << 255;
    QTest::newRow("bare x hex") << "x10" << 16 << 16;
    QTest::newRow("0x and blanks") << " 0x1f" << 31 << 31;
    QTest::newRow("zero") << "0" << 0 << 0;
    QTest::newRow("trailing blank") << "12 " << 117 << 137;
}

void MainFormTest::typingIntoTheEdits()
{
    QFETCH(QString, typed);
    QFETCH(int, u);
    QFETCH(int, v);
    TestForm& form = makeForm();
    form.show();
    // The whole text at once, as a paste does: typed key by key, "300" passes through a valid "30".
    form.uEdit()->setText(typed);
    form.vEdit()->setText(typed);
    QCOMPARE(form.uEdit()->text(), typed);   // the text stays as typed
    QCOMPARE(int(form.config().U), u);
    QCOMPARE(int(form.config().V), v);
    QVERIFY(barShows(form.yImage()->Bitmap(), form.config().U, form.config().V));
}

void MainFormTest::pressAndDragOnThePlane()
{
    TestForm& form = makeForm();
    form.show();
    QWidget* plane = form.uvImage();
    const auto tint = [&] { return QPoint(form.config().U, form.config().V); };

    sendMouse(plane, QEvent::MouseButtonPress, {0, 255}, Qt::LeftButton, Qt::LeftButton);
    QVERIFY(form.FDragging);
    QCOMPARE(tint(), QPoint(0, 255));
    QCOMPARE(form.uEdit()->text(), QStringLiteral("0"));
    QCOMPARE(form.vEdit()->text(), QStringLiteral("255"));
    QVERIFY(barShows(form.yImage()->Bitmap(), 0, 255));

    sendMouse(plane, QEvent::MouseMove, {40, 30}, Qt::NoButton, Qt::LeftButton);
    QCOMPARE(tint(), QPoint(40, 30));
    // Leaving to the left: U keeps its last value inside the plane, V follows.
    sendMouse(plane, QEvent::MouseMove, {-12, 60}, Qt::NoButton, Qt::LeftButton);
    QCOMPARE(tint(), QPoint(40, 60));
    sendMouse(plane, QEvent::MouseMove, {-30, 256}, Qt::NoButton, Qt::LeftButton);
    QCOMPARE(tint(), QPoint(40, 60));
    sendMouse(plane, QEvent::MouseMove, {255, -1}, Qt::NoButton, Qt::LeftButton);
    QCOMPARE(tint(), QPoint(255, 60));
    QVERIFY(barShows(form.yImage()->Bitmap(), 255, 60));

    sendMouse(plane, QEvent::MouseButtonRelease, {-12, 60}, Qt::LeftButton, Qt::NoButton);
    QVERIFY(!form.FDragging);
    sendMouse(plane, QEvent::MouseMove, {10, 10}, Qt::NoButton, Qt::NoButton);
    QCOMPARE(tint(), QPoint(255, 60));
}

void MainFormTest::anyButtonReleaseEndsTheDrag()
{
    TestForm& form = makeForm();
    form.show();
    QWidget* plane = form.uvImage();
    sendMouse(plane, QEvent::MouseButtonPress, {10, 20}, Qt::RightButton, Qt::RightButton);
    QVERIFY(form.FDragging);
    QCOMPARE(QPoint(form.config().U, form.config().V), QPoint(10, 20));
    // The plane holds the mouse for every button, so the release outside still reaches it.
    sendMouse(plane, QEvent::MouseButtonRelease, {-5, -5}, Qt::RightButton, Qt::NoButton);
    QVERIFY(!form.FDragging);
    sendMouse(plane, QEvent::MouseMove, {50, 60}, Qt::NoButton, Qt::NoButton);
    QCOMPARE(QPoint(form.config().U, form.config().V), QPoint(10, 20));
}

void MainFormTest::resetRestoresTheFactoryTint()
{
    TestForm& form = makeForm();
    form.uEdit()->setText(QStringLiteral("1"));
    form.vEdit()->setText(QStringLiteral("2"));
    form.resetMenu()->trigger();
    QCOMPARE(form.uEdit()->text(), QStringLiteral("117"));
    QCOMPARE(form.vEdit()->text(), QStringLiteral("137"));
    QCOMPARE(int(form.config().U), 117);
    QCOMPARE(int(form.config().V), 137);
    QCOMPARE(pixel(form.yImage()->Bitmap(), 16, 128), (TBGR{108, 124, 140}));
}

void MainFormTest::hintsGoToTheStatusBar()
{
    TestForm& form = makeForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.executeButton()->click();
    QCOMPARE(form.statusPanel()->currentMessage(), QStringLiteral("画像が読み込まれていません"));

    form.menuBar()->setActiveAction(form.fileMenu()->menuAction());
    QVERIFY(QTest::qWaitForWindowExposed(form.fileMenu()));
    form.fileMenu()->setActiveAction(form.openMenu());
    QCOMPARE(form.statusPanel()->currentMessage(), QStringLiteral("画像を開きます"));
    form.fileMenu()->setActiveAction(form.exitMenu());
    QCOMPARE(form.statusPanel()->currentMessage(), QStringLiteral("終了します"));
    form.fileMenu()->close();
    QTRY_COMPARE(form.statusPanel()->currentMessage(), QString());
}

void MainFormTest::executeBeforeAnyLoad()
{
    TestForm& form = makeForm();
    form.executeButton()->click();
    QCOMPARE(form.statusPanel()->currentMessage(), QStringLiteral("画像が読み込まれていません"));
    QCOMPARE(form.questions, 0);
    QVERIFY(planeIsPainted(form.uvImage()->Bitmap()));
    QVERIFY(m_errors.isEmpty());
}

void MainFormTest::executeAndAnswer_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("yes") << true;
    QTest::newRow("no") << false;
}

void MainFormTest::executeAndAnswer()
{
    QFETCH(bool, yes);
    const QString source = writePicture(QStringLiteral("photo.bmp"), 640, 480);
    const QString saved = m_folder->filePath(QStringLiteral("$photo.bmp"));
    TestForm& form = makeForm();
    form.show();
    form.uEdit()->setText(QStringLiteral("90"));
    form.vEdit()->setText(QStringLiteral("160"));
    form.OpenImage(source);
    QCOMPARE(form.statusPanel()->currentMessage(), QStringLiteral("読み込み完了 ") + source);

    TBitmap toned = gradient(640, 480);
    ApplySepia(toned, 90, 160);
    TBitmap preview = toned;
    StretchBitmap(&preview, 256, 256, nullptr);

    form.answer = yes;
    form.executeButton()->click();
    QCOMPARE(form.questions, 1);
    QVERIFY(samePixels(form.previewBitmap, preview));
    QCOMPARE(form.previewPainted.convertToFormat(QImage::Format_BGR888), toQImage(preview));
    QVERIFY(planeIsPainted(form.uvImage()->Bitmap()));
    QVERIFY(samePixels(form.FSourceBitmap, gradient(640, 480)));   // the source is never toned
    QVERIFY(m_errors.isEmpty());

    if (yes) {
        QCOMPARE(form.statusPanel()->currentMessage(), QStringLiteral("保存完了 ") + saved);
        TBitmap back;
        LoadFromFile(back, native(saved));
        QCOMPARE(back.Width(), 640);
        QCOMPARE(back.Height(), 480);
        QVERIFY(samePixels(back, toned));
    } else {
        QCOMPARE(form.statusPanel()->currentMessage(), QStringLiteral("読み込み完了 ") + source);
        QVERIFY(!QFile::exists(saved));
    }
}

void MainFormTest::drops_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("loads");
    QTest::newRow("upper-case extension") << QStringList{"photo.BMP"} << true;
    QTest::newRow("mixed-case extension") << QStringList{"Photo.bMp"} << true;
    QTest::newRow("png") << QStringList{"photo.png"} << false;
    QTest::newRow("no extension") << QStringList{"bmp"} << false;
    QTest::newRow("dot in the folder only") << QStringList{"pics.bmp/photo"} << false;
    QTest::newRow("three files") << QStringList{"a.bmp", "b.bmp", "c.bmp"} << true;
    QTest::newRow("only the first counts") << QStringList{"a.png", "b.bmp"} << false;
    QTest::newRow("path beyond 260 characters")
        << QStringList{QString(200, QLatin1Char('d')) + QLatin1Char('/') + QString(100, QLatin1Char('n')) + ".bmp"} << true;
}

void MainFormTest::drops()
{
    QFETCH(QStringList, names);
    QFETCH(bool, loads);
    QStringList paths;
    for (const QString& name : names) {
        QDir(m_folder->path()).mkpath(QFileInfo(name).path());
        paths.append(writePicture(name, 30 + 10 * int(paths.size()), 20));   // real bitmaps, whatever the name
    }
    TestForm& form = makeForm();
    form.show();
    form.answer = true;
    QVERIFY(dropFiles(&form, paths));
    QVERIFY(m_errors.isEmpty());
    if (!loads) {
        QVERIFY(form.FFileName.isEmpty());
        QVERIFY(form.statusPanel()->currentMessage().isEmpty());
        return;
    }
    QCOMPARE(form.FFileName, paths.first());
    QCOMPARE(form.FSourceBitmap.Width(), 30);
    QCOMPARE(form.statusPanel()->currentMessage(), QStringLiteral("読み込み完了 ") + paths.first());

    form.executeButton()->click();
    const QFileInfo first(paths.first());
    const QString saved = first.path() + QStringLiteral("/$") + first.fileName();
    QVERIFY(QFile::exists(saved));
    QCOMPARE(form.statusPanel()->currentMessage(), QStringLiteral("保存完了 ") + saved);
}

void MainFormTest::failedLoadKeepsThePreviousPicture_data()
{
    QTest::addColumn<QByteArray>("content");   // empty: no file at all
    QTest::addColumn<QString>("message");      // %s stands for the path
    QTest::newRow("not a bitmap") << QByteArray("BMnonsense, not a bitmap at all") << "ビットマップイメージが不正です";
    QTest::newRow("missing") << QByteArray() << "ファイル %s は開けません: No such file or directory";
}

void MainFormTest::failedLoadKeepsThePreviousPicture()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    const QString good = writePicture(QStringLiteral("good.bmp"), 40, 30);
    const QString bad = m_folder->filePath(QStringLiteral("bad.bmp"));
    if (!content.isEmpty())
        spit(bad, content);
    TestForm& form = makeForm();
    form.show();
    QVERIFY(dropFiles(&form, {good}));
    QVERIFY(dropFiles(&form, {bad}));
    QCOMPARE(m_errors, QStringList{QString(message).replace(QStringLiteral("%s"), bad)});
    QCOMPARE(form.FFileName, good);
    QCOMPARE(form.statusPanel()->currentMessage(), QStringLiteral("読み込み完了 ") + good);
    QVERIFY(samePixels(form.FSourceBitmap, gradient(40, 30)));
}

void MainFormTest::emptyPictureIsNotToned()
{
    const QString empty = m_folder->filePath(QStringLiteral("empty.bmp"));
    spit(empty, QByteArray());
    TestForm& form = makeForm();
    form.show();
    QVERIFY(dropFiles(&form, {empty}));
    QCOMPARE(form.statusPanel()->currentMessage(), QStringLiteral("読み込み完了 ") + empty);
    form.executeButton()->click();
    QCOMPARE(form.questions, 0);
    QCOMPARE(form.statusPanel()->currentMessage(), QStringLiteral("画像が空です"));
    QVERIFY(planeIsPainted(form.uvImage()->Bitmap()));
    QVERIFY(m_errors.isEmpty());
}

void MainFormTest::commandLineFile()
{
    QCOMPARE(CommandLineFile({QStringLiteral("tomarel")}), QString());
    QCOMPARE(CommandLineFile({QStringLiteral("tomarel"), QStringLiteral("/pics/a.BMP"), QStringLiteral("b.bmp")}),
             QStringLiteral("/pics/a.BMP"));
    QCOMPARE(CommandLineFile({QStringLiteral("tomarel"), QStringLiteral("pics/a.bmp")}),
             QDir::current().absoluteFilePath(QStringLiteral("pics/a.bmp")));
}

void MainFormTest::openMenuAsksForABitmap()
{
    const QString source = writePicture(QStringLiteral("photo.bmp"));
    TestForm& form = makeForm();
    form.show();
    QString title;
    QStringList filters;
    onNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (dialog == nullptr) {
            modal->close();
            return;
        }
        title = dialog->windowTitle();
        filters = dialog->nameFilters();
        dialog->selectFile(source);
        static_cast<QDialog*>(dialog)->accept();   // public there, and it still runs the dialog's own accept
    });
    form.openMenu()->trigger();
    QCOMPARE(title, QStringLiteral("画像を開く"));
    QCOMPARE(filters, QStringList{QStringLiteral("画像 (*.bmp)")});
    QCOMPARE(form.FFileName, source);
    QCOMPARE(form.statusPanel()->currentMessage(), QStringLiteral("読み込み完了 ") + source);
}

void MainFormTest::saveQuestionAndErrorBox()
{
    const QString source = writePicture(QStringLiteral("photo.bmp"));
    TestForm& form = makeForm();
    form.show();
    form.OpenImage(source);
    form.realQuestion = true;
    SeenBox question;
    answerNextBox(question, QMessageBox::Yes);
    form.executeButton()->click();
    QCOMPARE(question.title, QStringLiteral("確認"));
    QCOMPARE(question.text, QStringLiteral("これを保存しますか？"));
    QCOMPARE(question.icon, QMessageBox::Question);
    QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No);
    QVERIFY(QFile::exists(m_folder->filePath(QStringLiteral("$photo.bmp"))));

    // Without a sink a failure is shown in a box of its own and the program goes on.
    Application::setErrorSink({});
    SeenBox error;
    answerNextBox(error, QMessageBox::Ok);
    QVERIFY(dropFiles(&form, {m_folder->filePath(QStringLiteral("missing.bmp"))}));
    QCOMPARE(error.title, QStringLiteral("Tomarel"));
    QCOMPARE(error.text, QStringLiteral("ファイル ") + m_folder->filePath(QStringLiteral("missing.bmp"))
                             + QStringLiteral(" は開けません: No such file or directory"));
    QCOMPARE(form.FFileName, source);
}

void MainFormTest::failedSaveRestoresThePlane_data()
{
    QTest::addColumn<bool>("readOnlyFolder");
    QTest::newRow("name taken by a folder") << false;
    QTest::newRow("read-only folder") << true;
}

void MainFormTest::failedSaveRestoresThePlane()
{
    QFETCH(bool, readOnlyFolder);
    if (readOnlyFolder && ::geteuid() == 0)
        QSKIP("running as root: a read-only folder does not stop root; the other row covers the failure");
    const QString pics = m_folder->filePath(QStringLiteral("pics"));
    QDir().mkpath(pics);
    const QString source = writePicture(QStringLiteral("pics/photo.bmp"));
    const QString saved = pics + QStringLiteral("/$photo.bmp");
    if (readOnlyFolder)
        QFile::setPermissions(pics, QFile::ReadOwner | QFile::ExeOwner);
    else
        QDir().mkpath(saved);
    const auto unlock = qScopeGuard([&] { QFile::setPermissions(pics, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });

    TestForm& form = makeForm();
    form.show();
    form.OpenImage(source);
    form.answer = true;
    form.executeButton()->click();
    QCOMPARE(form.questions, 1);
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors.constFirst().startsWith(QStringLiteral("ファイル ") + saved + QStringLiteral(" を作成できません: ")),
             qPrintable(m_errors.constFirst()));
    QVERIFY(planeIsPainted(form.uvImage()->Bitmap()));
    QCOMPARE(form.statusPanel()->currentMessage(), QStringLiteral("読み込み完了 ") + source);
    QCOMPARE(QDir(pics).entryList(QDir::Files), QStringList{QStringLiteral("photo.bmp")});   // nothing half-written
}

void MainFormTest::outOfMemoryIsSaidInWords()
{
    // A picture whose preview needs more memory than there is fails with a sentence, not a type name.
    Application::showError(std::bad_alloc());
    QCOMPARE(m_errors, QStringList{QStringLiteral("メモリが足りません")});
}

int main(int argc, char** argv)
{
    Application app(argc, argv);
    MainFormTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "mainform_test.moc"
