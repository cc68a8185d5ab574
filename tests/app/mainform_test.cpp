/*
 * Drives the real main window through its widgets, menus, drops and dialogs and checks the tint,
 * the pictures, the written files and the error texts that result. TestForm stands in for the user
 * at the two save questions and records what the window showed at that moment. Each test runs in a
 * temporary folder of its own, with errors collected in a list instead of shown. A modal dialog
 * blocks the call that opens it, so its answer is queued on a timer before the action is
 * triggered. Expected pictures are recomputed from the same synthetic gradient and compared byte
 * for byte.
 */
#include "application.h"
#include "color.h"
#include "imageio.h"
#include "imageview.h"
#include "mainform.h"
#include "qtbitmap.h"
#include "stretchf.h"
#include "stretchf_testing.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <cstring>
#include <functional>
#include <memory>
#include <tuple>
#include <sys/stat.h>
#include <unistd.h>

#include "qtfiles.h"

// Lets Language travel through QVariant, which is how QTest::addColumn and QFETCH carry the values
// of a row. It has to stand at global scope, ahead of the first addColumn<Language>().
Q_DECLARE_METATYPE(Language)

namespace {

// Answers the save question itself and keeps what the plane showed while it was open.
class TestForm : public TMainForm {
public:
    using TMainForm::TMainForm;
    using TMainForm::FDragging;
    using TMainForm::FFileName;
    using TMainForm::FSourceBitmap;

    // What askSave() returns while realQuestion is false. It starts as false, so a test that
    // expects a saved file has to set it before pressing the execute button.
    bool answer = false;
    bool realQuestion = false;   // ask through the window's own message box
    int questions = 0;
    // Both are taken inside askSave(), the moment the preview is up: one is the bitmap the plane
    // holds, the other what the widget paints from it. Reading the plane after the execute button
    // returns would be too late, since the colour plane is back by then.
    TBitmap previewBitmap;
    QImage previewPainted;

    // Unlike answer this starts as true, so a tone-all run goes ahead unless a test switches to
    // the real question.
    bool toneAllAnswer = true;
    bool realToneAllQuestion = false;
    // Stays -1 while the question has not been asked, which tells "not asked" from any real count.
    qsizetype toneAllAsked = -1;        // the count the question named
    // Compared with done in toneAllProgress(). The count starts at 0, so the default -1 matches no
    // step and the run goes to its end.
    qsizetype cancelAfter = -1;         // cancel the tone-all run once this many are done
    QList<QPair<qsizetype, qsizetype>> progressSeen;   // done, all
    QStringList labelsSeen;

protected:
    // Notes the count before choosing how to answer, so toneAllAsked is filled in for the real box
    // as well as for the preset answer.
    bool askToneAll(qsizetype count) override
    {
        toneAllAsked = count;
        return realToneAllQuestion ? TMainForm::askToneAll(count) : toneAllAnswer;
    }
    // The base runs first because it sets the dialog's label; reading labelText() before it would
    // record the text of the previous step. The cancel comes last, so the step that triggers it is
    // still in progressSeen.
    void toneAllProgress(QProgressDialog& progress, qsizetype done, qsizetype all, const QString& next) override
    {
        TMainForm::toneAllProgress(progress, done, all, next);
        progressSeen.append({done, all});
        labelsSeen.append(progress.labelText());
        if (done == cancelAfter)
            progress.cancel();
    }

    // Runs while the preview is on the plane and before any answer is given. Copying the bitmap
    // and grabbing the widget ahead of the real message box keeps the evidence independent of what
    // happens to the plane once the question is closed.
    bool askSave() override
    {
        ++questions;
        previewBitmap = uvImage()->Bitmap();
        previewPainted = uvImage()->grab().toImage();
        return realQuestion ? TMainForm::askSave() : answer;
    }
};

// Converts a Qt path to the byte encoding the file system uses, the form in which LoadFromFile()
// and SaveToFile() are given paths here. Names such as the Japanese folder depend on it.
std::string native(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Pixels are three bytes each, so column x starts 3 * x bytes into its row. The bytes are copied
// out rather than read through a cast pointer. Neither coordinate is checked: callers must stay
// inside the bitmap.
TBGR pixel(const TBitmap& bitmap, int x, int y)
{
    TBGR colour;
    std::memcpy(&colour, bitmap.ScanLine(y) + 3 * x, sizeof colour);
    return colour;
}

// Compares row by row over 3 * width bytes. Anything a row may hold after its last pixel is left
// out, and the rows need not follow one another in memory. Two bitmaps of size zero count as
// equal.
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
    // The first byte grows with x, the second with y, and the third with their sum, wrapping at
    // 256. At width 40, column 39 gives 39 * 255 / 40 = 248. The values depend on the size, so a
    // smaller picture is not a crop of a larger one, and a swapped or flipped axis changes the
    // result.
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

// Tells whether the plane shows its colour field again rather than a preview: column is U, row is
// V, at a fixed Y of 127. Sampling each 15th column and row keeps it quick, and because 17 * 15 =
// 255 the far edges are among the samples.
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

// The bar shows the chosen tint at falling brightness: row 0 is Y = 255, row 128 is Y = 127 and
// row 255 is Y = 0. Two columns are read so that a bar painted only along its left edge does not
// pass.
bool barShows(const TBitmap& bar, std::uint8_t U, std::uint8_t V)
{
    for (const int row : {0, 128, 255})
        for (const int x : {0, 32})
            if (!(pixel(bar, x, row) == YUVToRGB({static_cast<std::uint8_t>(255 - row), U, V})))
                return false;
    return true;
}

// The event is delivered synchronously, so the form has already reacted when this returns. In Qt's
// terms button is the one that changed and held is the set still down: a move passes NoButton with
// the held set, a release names its button and leaves it out of held. Positions may lie outside
// the widget, which is how the tests drag past the edges.
void sendMouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, QPointF(at), QPointF(widget->mapToGlobal(at)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// Delivers a drop of these files as the window system would; true when the window took the drag.
bool dropFiles(QWidget* window, const QStringList& paths)
{
    // The enter and drop events keep only a pointer to this object. It may live on the stack
    // because sendEvent() returns after each event has been handled.
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(QUrl::fromLocalFile(path));
    data.setUrls(urls);
    const QPoint at(100, 100);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    // A window that refuses the enter event gets no drop, as in a real drag. The result says only
    // that the drag was taken; whether a picture was loaded has to be read from the form.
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
            // Stopped before act runs, because act can start an event loop of its own and the
            // timer would fire again in it. The timer is freed with deleteLater() since this code
            // runs inside its own signal, and the lambda that holds act lives as long as the
            // connection.
            timer->stop();
            timer->deleteLater();
            act(modal);
        }
    });
    timer->start();
}

// Types file's full path into a file dialog's name box, as a user would, and accepts it through the
// dialog's own accept(), again until the dialog closes: while the dialog is still reading its folder,
// the folder's listing can replace the name, and accept() then opens the folder instead.
void chooseWhenReady(QFileDialog* dialog, const QString& file)
{
    // The name box is found by the object name it has in Qt's own dialog. Where there is no such
    // child, selectFile() is the way left to set the name.
    if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->setText(file);
    else
        dialog->selectFile(file);
    static_cast<QDialog*>(dialog)->accept(); // public there, and it still runs the dialog's own checks
    // A successful accept() hides the dialog, so one that is still visible has not taken the name
    // yet. Passing dialog as the timer's context drops the pending retry if the dialog is
    // destroyed in the meantime.
    if (dialog->isVisible())
        QTimer::singleShot(20, dialog, [dialog, file] { chooseWhenReady(dialog, file); });
}

// A copy of what a message box showed, since the box itself is gone by the time the test compares.
// The icon starts as NoIcon and the texts as empty, so a box that was not read fails the
// comparisons.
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
        // Another kind of modal window is closed unanswered, so the test does not hang in it; seen
        // then stays as it was and the caller's comparisons fail.
        if (box == nullptr) {
            modal->close();
            return;
        }
        seen = {box->windowTitle(), box->text(), box->icon(), box->standardButtons()};
        box->button(button)->click();
    });
}

// Hands the next message box to act, leaving other modal windows (a progress dialog) alone.
void onNextMessageBox(std::function<void(QMessageBox*)> act)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(box);
        }
    });
    timer->start();
}

} // namespace

// Qt Test runs the private slots in turn and pairs each with the slot of the same name ending in
// _data, once per row of its table. init() and cleanup() surround each of those runs, so rows
// share no folder, form or error list. The class is declared in a .cpp with Q_OBJECT, so the moc
// output has to be included after it.
class MainFormTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void firstStartWritesBothSections();
    void settingsFileValuesAndOtherContent_data();
    void settingsFileValuesAndOtherContent();
    void settingsWriteFailureStillCloses();
    void positionOffEveryScreenComesOnScreen();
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
    void openMenuAsksForABitmap();
    void openDialogStartsInTheLastPicturesFolder_data();
    void openDialogStartsInTheLastPicturesFolder();
    void saveQuestionAndErrorBox();
    void failedSaveRestoresThePlane_data();
    void failedSaveRestoresThePlane();
    void outOfMemoryIsSaidInWords();
    void unreadableSettingsFile_data();
    void unreadableSettingsFile();
    void droppedFifoIsRefused();
    void saveByTheWritersRules_data();
    void saveByTheWritersRules();
    void previewWithoutMemorySavesNothing();
    void speaksTheChosenLanguage_data();
    void speaksTheChosenLanguage();
    void toneAllSavesEachAndSummarisesFailures();
    void toneAllCancelsBetweenPictures();
    void toneAllAsksOnce_data();
    void toneAllAsksOnce();
    void arrowAndPageKeysStepTheTint_data();
    void arrowAndPageKeysStepTheTint();
    void namesAndTipsForEveryControl_data();
    void namesAndTipsForEveryControl();

private:
    // Builds the form from m_settings as it stands at the time of the call. A test that needs a
    // settings file or another path must write it or set it first.
    TestForm& makeForm();
    QString writePicture(const QString& name, int width = 64, int height = 48);

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<TestForm> m_form;
    // Only a path: init() creates no file there, so a form starts without settings unless the test
    // writes them.
    QString m_settings;
    // Filled by the sink that init() installs. Tests compare the whole list where one error is
    // expected, which also catches a second message.
    QStringList m_errors;
};

// Creates the folder before anything that names a path in it. The error sink is set last and keeps
// failures away from message boxes, which would block a run that has nobody to answer them.
void MainFormTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    m_settings = m_folder->filePath(QStringLiteral("tomarel.ini"));
    m_errors.clear();
    Application::setErrorSink([this](const QString& message) { m_errors.append(message); });
}

// The order matters. Closing the form writes the settings and can report an error, so both the
// folder and the sink must still be there. The sink captures this object and is taken out once the
// form is gone, and the folder is deleted last.
void MainFormTest::cleanup()
{
    if (m_form)
        m_form->close();
    m_form.reset();
    Application::setErrorSink({});
    m_folder.reset();
}

// The new form is built before the old one is destroyed, and a reference from an earlier call
// dangles afterwards. A test that wants the second form to read what the first one saved must
// close the first before calling this again.
TestForm& MainFormTest::makeForm()
{
    m_form = std::make_unique<TestForm>(m_settings);
    return *m_form;
}

// Saves a gradient of the given size, so a test can rebuild the expected pixels from width and
// height alone. Folders within name are not created here; the caller makes them first.
QString MainFormTest::writePicture(const QString& name, int width, int height)
{
    const QString path = m_folder->filePath(name);
    SaveToFile(gradient(width, height), native(path));
    return path;
}

// With no settings file the form must come up at its built-in position and tint. The file it then
// writes on exit is compared byte for byte, which also pins the order of sections and keys and
// shows that no [Files] section is written while no picture has been opened.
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

// Three ways of reading a number: 0x20 is 32, text that is no number falls back to the default
// 117, and 300 keeps its low 8 bits, 300 - 256 = 44. An edit box, by contrast, refuses 300.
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
    // The lower-case section and key names must be found all the same, and must keep their
    // spelling when the file is rewritten. The comment, the foreign section and the unknown key
    // stay where they were.
    spit(m_settings, "; my settings\n[Extra]\nkey=value\n\n[window]\nleft=10\ntop=20\n[Color]\nU=" + u
                         + "\nV=140\nOther=1\n");
    TestForm& form = makeForm();
    QCOMPARE(form.pos(), QPoint(10, 20));
    QCOMPARE(form.uEdit()->text(), shown);
    QCOMPARE(form.vEdit()->text(), QStringLiteral("140"));
    form.vEdit()->setText(QStringLiteral("7"));
    form.close();
    // Values are replaced in place and in decimal: a file that said U=0x20 comes back with U=32,
    // although U was not touched in this run.
    QCOMPARE(slurp(m_settings), "; my settings\n[Extra]\nkey=value\n\n[window]\nleft=10\ntop=20\n[Color]\nU="
                                    + shown.toUtf8() + "\nV=7\nOther=1\n");
}

void MainFormTest::settingsWriteFailureStillCloses()
{
    // A plain file where the folder should be refuses the write, for root as well.
    spit(m_folder->filePath(QStringLiteral("blocker")), "x");
    // The path must be changed before makeForm(), which hands it to the form's constructor.
    // Reading from it at the start reports nothing, as the single error expected below is the one
    // from writing.
    m_settings = m_folder->filePath(QStringLiteral("blocker/tomarel.ini"));
    TestForm& form = makeForm();
    form.show();
    QVERIFY(form.close());
    QVERIFY(!form.isVisible());
    QCOMPARE(m_errors, QStringList{m_settings + QStringLiteral(" に書き込めません: Not a directory")});
}

void MainFormTest::positionOffEveryScreenComesOnScreen()
{
    // The position lies off to the left and below. The form must be moved to the nearest place
    // where it fits whole: the left edge of the available area, with its lower edge on the lower
    // border.
    spit(m_settings, "[Window]\nLeft=-5000\nTop=5000\n");
    TestForm& form = makeForm();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. With an area 1000 high
    // from row 0, bottom() is 999 and a frame 360 high goes to 1000 - 360 = 640.
    QCOMPARE(form.pos(), QPoint(screen.left(), screen.bottom() + 1 - form.frameGeometry().height()));
    form.show();
    form.close();
    QCOMPARE(slurp(m_settings), "[Window]\nLeft=" + QByteArray::number(form.pos().x()) + "\nTop="
                                    + QByteArray::number(form.pos().y()) + "\n[Color]\nU=117\nV=137\n");
}

void MainFormTest::windowIsFixedAndOnTop()
{
    TestForm& form = makeForm();
    form.show();
    QCOMPARE(form.windowTitle(), QStringLiteral("Tomarel"));
    QCOMPARE(form.centralWidget()->size(), QSize(321, 321));
    // Equal minimum and maximum sizes are what makes the window fixed; the missing maximise button
    // checked below goes with that.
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
    // The family names can be checked only on a machine that has the free fonts and lacks the
    // Windows ones. The pixel sizes above hold either way.
    if (QFontDatabase::hasFamily(QStringLiteral("IPAGothic")) && !QFontDatabase::hasFamily(QStringLiteral("MS Gothic"))) {
        QCOMPARE(formFont.family(), QStringLiteral("IPAPGothic"));
        QCOMPARE(editFont.family(), QStringLiteral("IPAGothic"));
    }

    // Follows the order the Tab key would take. The focus chain also holds widgets that take no
    // focus, such as labels, and these are skipped. The chain is a ring, so the loop ends at the
    // latest at the widget it started from, provided that one takes focus.
    const auto nextFocus = [](QWidget* widget) {
        do
            widget = widget->nextInFocusChain();
        while (widget->focusPolicy() == Qt::NoFocus);
        return widget;
    };
    QCOMPARE(nextFocus(form.uEdit()), static_cast<QWidget*>(form.vEdit()));
    QCOMPARE(nextFocus(form.vEdit()), static_cast<QWidget*>(form.executeButton()));
}

// Rows that expect 117 and 137 are the refused ones: the tint stays at the defaults with which the
// form started. A blank is accepted in front of a number but not behind it, and hexadecimal may be
// written as $FF, x10 or 0x1f, giving 255, 16 and 31.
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
    // The bar is compared with the tint held by the form, so it must follow an accepted value and
    // stay unchanged after a refused one.
    QVERIFY(barShows(form.yImage()->Bitmap(), form.config().U, form.config().V));
}

void MainFormTest::pressAndDragOnThePlane()
{
    TestForm& form = makeForm();
    form.show();
    QWidget* plane = form.uvImage();
    // Packs U and V into a point, matching the plane's axes, so that one comparison checks both
    // and a failure prints both.
    const auto tint = [&] { return QPoint(form.config().U, form.config().V); };

    sendMouse(plane, QEvent::MouseButtonPress, {0, 255}, Qt::LeftButton, Qt::LeftButton);
    QVERIFY(form.FDragging);
    QCOMPARE(tint(), QPoint(0, 255));
    QCOMPARE(form.uEdit()->text(), QStringLiteral("0"));
    QCOMPARE(form.vEdit()->text(), QStringLiteral("255"));
    QVERIFY(barShows(form.yImage()->Bitmap(), 0, 255));

    // Each axis is judged separately from here on. A coordinate within 0 to 255 is taken, and one
    // outside leaves that component as it was, so the tint does not snap to the edge.
    sendMouse(plane, QEvent::MouseMove, {40, 30}, Qt::NoButton, Qt::LeftButton);
    QCOMPARE(tint(), QPoint(40, 30));
    // Leaving to the left: U keeps its last value inside the plane, V follows.
    sendMouse(plane, QEvent::MouseMove, {-12, 60}, Qt::NoButton, Qt::LeftButton);
    QCOMPARE(tint(), QPoint(40, 60));
    // Here both are outside, as 256 is the first row below the plane, so the tint stays at (40,
    // 60). In the next move 255 is the last column inside and is taken, while -1 leaves V at 60.
    sendMouse(plane, QEvent::MouseMove, {-30, 256}, Qt::NoButton, Qt::LeftButton);
    QCOMPARE(tint(), QPoint(40, 60));
    sendMouse(plane, QEvent::MouseMove, {255, -1}, Qt::NoButton, Qt::LeftButton);
    QCOMPARE(tint(), QPoint(255, 60));
    QVERIFY(barShows(form.yImage()->Bitmap(), 255, 60));

    sendMouse(plane, QEvent::MouseButtonRelease, {-12, 60}, Qt::LeftButton, Qt::NoButton);
    QVERIFY(!form.FDragging);
    // With the drag over, a move no longer changes anything. The point lies well inside the plane,
    // so it is the ended drag and not the range check that holds the tint.
    sendMouse(plane, QEvent::MouseMove, {10, 10}, Qt::NoButton, Qt::NoButton);
    QCOMPARE(tint(), QPoint(255, 60));
}

void MainFormTest::anyButtonReleaseEndsTheDrag()
{
    TestForm& form = makeForm();
    form.show();
    QWidget* plane = form.uvImage();
    // The right button starts a drag just as the left one does and sets the tint at once. The
    // release outside must end it without changing the tint.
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
    // Row 128 of the bar is Y = 127, where the factory tint gives 108, 124 and 140. Fixed numbers
    // are used here, so the result does not depend on YUVToRGB() agreeing with itself, as it does
    // in barShows().
    QCOMPARE(pixel(form.yImage()->Bitmap(), 16, 128), (TBGR{108, 124, 140}));
}

void MainFormTest::hintsGoToTheStatusBar()
{
    TestForm& form = makeForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Puts a message in the status bar first, so the test can see that a menu hint replaces it and
    // that closing the menu leaves the bar empty rather than bringing the message back.
    form.executeButton()->click();
    QCOMPARE(form.statusText(), QStringLiteral("画像が読み込まれていません"));

    form.menuBar()->setActiveAction(form.fileMenu()->menuAction());
    QVERIFY(QTest::qWaitForWindowExposed(form.fileMenu()));
    form.fileMenu()->setActiveAction(form.openMenu());
    QCOMPARE(form.statusText(), QStringLiteral("画像を開きます"));
    form.fileMenu()->setActiveAction(form.exitMenu());
    QCOMPARE(form.statusText(), QStringLiteral("終了します"));
    form.fileMenu()->close();
    // Runs the event loop until the text matches or the wait times out, so the clearing may arrive
    // after close() has returned.
    QTRY_COMPARE(form.statusText(), QString());
}

// The button must answer with a hint in the status bar. It asks nothing, leaves the plane alone
// and reports no error, since a picture that has not been opened is not treated as a failure.
void MainFormTest::executeBeforeAnyLoad()
{
    TestForm& form = makeForm();
    form.executeButton()->click();
    QCOMPARE(form.statusText(), QStringLiteral("画像が読み込まれていません"));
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
    // The tint is set away from the defaults before the picture is opened, so a save made with 117
    // and 137 would show up as different pixels.
    form.uEdit()->setText(QStringLiteral("90"));
    form.vEdit()->setText(QStringLiteral("160"));
    form.OpenImage(source);
    QCOMPARE(form.statusText(), QStringLiteral("読み込み完了 ") + source);

    // The expected results are built by the same steps in the same order: tone at full size, then
    // shrink the toned copy to 256 by 256. The proportions are not kept, so 640 by 480 fills the
    // whole plane. The full-size copy is kept apart, because that is what must end up in the file.
    TBitmap toned = gradient(640, 480);
    ApplySepia(toned, 90, 160);
    TBitmap preview = toned;
    StretchBitmap(&preview, 256, 256, nullptr);

    form.answer = yes;
    form.executeButton()->click();
    QCOMPARE(form.questions, 1);
    QVERIFY(samePixels(form.previewBitmap, preview));
    // grab() may deliver another pixel format, so it is converted to the byte order of toImage()
    // before comparing. Equality over the whole image also means nothing is drawn on top of the
    // preview.
    QCOMPARE(form.previewPainted.convertToFormat(QImage::Format_BGR888), toQImage(preview));
    QVERIFY(planeIsPainted(form.uvImage()->Bitmap()));
    QVERIFY(samePixels(form.FSourceBitmap, gradient(640, 480)));   // the source is never toned
    QVERIFY(m_errors.isEmpty());

    if (yes) {
        QCOMPARE(form.statusText(), QStringLiteral("保存完了 ") + saved);
        TBitmap back;
        LoadFromFile(back, native(saved));
        QCOMPARE(back.Width(), 640);
        QCOMPARE(back.Height(), 480);
        QVERIFY(samePixels(back, toned));
    } else {
        // After a No the earlier message is still there: the status bar says nothing about a
        // picture that was not saved.
        QCOMPARE(form.statusText(), QStringLiteral("読み込み完了 ") + source);
        QVERIFY(!QFile::exists(saved));
    }
}

// loads tells whether the first file is opened at once, and batch which of the dropped files the
// tone-all command will take. The two are separate: with a.gif and b.bmp nothing is opened, yet
// b.bmp is in the batch.
void MainFormTest::drops_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("loads");
    QTest::addColumn<QStringList>("batch");   // what the tone-all command then works on
    QTest::newRow("upper-case extension") << QStringList{"photo.BMP"} << true << QStringList{"photo.BMP"};
    QTest::newRow("mixed-case extension") << QStringList{"Photo.bMp"} << true << QStringList{"Photo.bMp"};
    QTest::newRow("gif") << QStringList{"photo.gif"} << false << QStringList{};
    QTest::newRow("picture extension, the content decides") << QStringList{"photo.TIFF"} << true << QStringList{"photo.TIFF"};
    QTest::newRow("no extension") << QStringList{"bmp"} << false << QStringList{};
    QTest::newRow("dot in the folder only") << QStringList{"pics.bmp/photo"} << false << QStringList{};
    QTest::newRow("three files") << QStringList{"a.bmp", "b.bmp", "c.bmp"} << true
                                 << QStringList{"a.bmp", "b.bmp", "c.bmp"};
    QTest::newRow("only the first is loaded") << QStringList{"a.gif", "b.bmp"} << false << QStringList{"b.bmp"};
    // The relative part alone has 200 + 1 + 100 + 4 = 305 characters, before the temporary folder
    // is put in front. Each component stays short enough for common file systems, which limit a
    // single name to 255 bytes.
    QTest::newRow("path beyond 260 characters")
        << QStringList{QString(200, QLatin1Char('d')) + QLatin1Char('/') + QString(100, QLatin1Char('n')) + ".bmp"} << true
        << QStringList{QString(200, QLatin1Char('d')) + QLatin1Char('/') + QString(100, QLatin1Char('n')) + ".bmp"};
}

void MainFormTest::drops()
{
    QFETCH(QStringList, names);
    QFETCH(bool, loads);
    QFETCH(QStringList, batch);
    QStringList paths;
    for (const QString& name : names) {
        // For a plain name path() is "." and nothing is created; for pics.bmp/photo or the long
        // name it makes the folder in which writePicture() then saves.
        QDir(m_folder->path()).mkpath(QFileInfo(name).path());
        // The widths are 30, 40, 50 in the order of the names, so the width of the loaded picture
        // tells which of several files was opened.
        paths.append(writePicture(name, 30 + 10 * int(paths.size()), 20));   // real bitmaps, whatever the name
    }
    TestForm& form = makeForm();
    form.show();
    form.answer = true;
    // The drag is taken in all rows, even when no name has a picture extension. Such files are
    // then passed over silently: no error, no status text and no file name.
    QVERIFY(dropFiles(&form, paths));
    QVERIFY(m_errors.isEmpty());
    QStringList batchPaths;
    for (const QString& name : batch)
        batchPaths.append(m_folder->filePath(name));
    QCOMPARE(form.BatchFiles(), batchPaths);
    if (!loads) {
        QVERIFY(form.FFileName.isEmpty());
        QVERIFY(form.statusText().isEmpty());
        return;
    }
    QCOMPARE(form.FFileName, paths.first());
    QCOMPARE(form.FSourceBitmap.Width(), 30);
    QCOMPARE(form.statusText(), QStringLiteral("読み込み完了 ") + paths.first());

    form.executeButton()->click();
    const QFileInfo first(paths.first());
    // The saved name is the source's own with "$" in front, in the same folder and with the letter
    // case of the extension kept: photo.BMP becomes $photo.BMP.
    const QString saved = first.path() + QStringLiteral("/$") + first.fileName();
    QVERIFY(QFile::exists(saved));
    QCOMPARE(form.statusText(), QStringLiteral("保存完了 ") + saved);
}

void MainFormTest::failedLoadKeepsThePreviousPicture_data()
{
    QTest::addColumn<QByteArray>("content");   // empty: no file at all
    QTest::addColumn<QString>("message");      // %s stands for the path
    QTest::newRow("not a bitmap") << QByteArray("BMnonsense, not a bitmap at all") << "ビットマップイメージが不正です";
    QTest::newRow("missing") << QByteArray() << "ファイル %s は開けません: No such file or directory";
}

// Opens a good picture first and then drops one that cannot be loaded. File name, status text and
// pixels must all still be those of the first, so a loader that overwrites the form's bitmap
// before it knows the file is valid fails here.
void MainFormTest::failedLoadKeepsThePreviousPicture()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    const QString good = writePicture(QStringLiteral("good.bmp"), 40, 30);
    const QString bad = m_folder->filePath(QStringLiteral("bad.bmp"));
    // The missing row has empty content and writes nothing, so the drop names a path that does not
    // exist.
    if (!content.isEmpty())
        spit(bad, content);
    TestForm& form = makeForm();
    form.show();
    QVERIFY(dropFiles(&form, {good}));
    QVERIFY(dropFiles(&form, {bad}));
    QCOMPARE(m_errors, QStringList{QString(message).replace(QStringLiteral("%s"), bad)});
    QCOMPARE(form.FFileName, good);
    QCOMPARE(form.statusText(), QStringLiteral("読み込み完了 ") + good);
    QVERIFY(samePixels(form.FSourceBitmap, gradient(40, 30)));
}

// A file of zero bytes loads without an error, as a picture without pixels, and the status bar
// says so like for any other. It is the execute button that stops at it, with a hint and before
// the question, so nothing is toned, shown or saved.
void MainFormTest::emptyPictureIsNotToned()
{
    const QString empty = m_folder->filePath(QStringLiteral("empty.bmp"));
    spit(empty, QByteArray());
    TestForm& form = makeForm();
    form.show();
    QVERIFY(dropFiles(&form, {empty}));
    QCOMPARE(form.statusText(), QStringLiteral("読み込み完了 ") + empty);
    form.executeButton()->click();
    QCOMPARE(form.questions, 0);
    QCOMPARE(form.statusText(), QStringLiteral("画像が空です"));
    QVERIFY(planeIsPainted(form.uvImage()->Bitmap()));
    QVERIFY(m_errors.isEmpty());
}

void MainFormTest::openMenuAsksForABitmap()
{
    const QString source = writePicture(QStringLiteral("photo.bmp"));
    TestForm& form = makeForm();
    form.show();
    QString title;
    QStringList filters;
    // Must be queued before trigger(), which does not return until the dialog is closed. A modal
    // of another type is closed at once, and the empty title then fails the comparison.
    onNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (dialog == nullptr) {
            modal->close();
            return;
        }
        title = dialog->windowTitle();
        filters = dialog->nameFilters();
        chooseWhenReady(dialog, source);
    });
    form.openMenu()->trigger();
    QCOMPARE(title, QStringLiteral("画像を開く"));
    // The first filter joins all the picture types, so it is the one the dialog starts with; the
    // rest offer the formats one by one.
    QCOMPARE(filters.value(0), QStringLiteral("画像 (*.bmp *.png *.jpg *.jpeg *.webp *.tif *.tiff)"));
    QCOMPARE(filters.mid(1), (QStringList{QStringLiteral("BMP (*.bmp)"), QStringLiteral("PNG (*.png)"), QStringLiteral("JPEG (*.jpg *.jpeg)"),
                                          QStringLiteral("WebP (*.webp)"), QStringLiteral("TIFF (*.tif *.tiff)")}));
    QCOMPARE(form.FFileName, source);
    QCOMPARE(form.statusText(), QStringLiteral("読み込み完了 ") + source);
}

// The value is written bare where that is enough. A folder name ending in a blank is put in
// quotes, as the blank would otherwise be lost on reading. The Japanese row checks that the name
// survives the way through the file's bytes.
void MainFormTest::openDialogStartsInTheLastPicturesFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QByteArray>("written");   // the value in the settings file, %s the temporary folder
    QTest::newRow("plain") << "pics" << QByteArray("%s/pics");
    QTest::newRow("blanks at the end are kept by quotes") << "pics " << QByteArray("\"%s/pics \"");
    QTest::newRow("Japanese") << "写真" << QByteArray("%s/写真");
}

void MainFormTest::openDialogStartsInTheLastPicturesFolder()
{
    QFETCH(QString, folder);
    QFETCH(QByteArray, written);
    QDir(m_folder->path()).mkpath(folder);
    const QString source = writePicture(folder + QStringLiteral("/photo.bmp"));
    TestForm& first = makeForm();
    first.show();
    QVERIFY(dropFiles(&first, {source}));
    // Closing is what writes LastFolder, so it has to come before the second form is built, which
    // reads the folder from the same file.
    first.close();
    QCOMPARE(slurp(m_settings), "[Window]\nLeft=392\nTop=223\n[Color]\nU=117\nV=137\n[Files]\nLastFolder="
                                    + written.replace("%s", QFile::encodeName(m_folder->path())) + "\n");

    // Replaces and destroys the first form, so first must not be used from here on. The second
    // form knows the folder from the settings file alone.
    TestForm& second = makeForm();
    second.show();
    QString directory;
    onNextModal([&](QWidget* modal) {
        if (auto* dialog = qobject_cast<QFileDialog*>(modal))
            directory = dialog->directory().absolutePath();
        modal->close();
    });
    second.openMenu()->trigger();
    QCOMPARE(directory, m_folder->filePath(folder));
}

void MainFormTest::saveQuestionAndErrorBox()
{
    const QString source = writePicture(QStringLiteral("photo.bmp"));
    TestForm& form = makeForm();
    form.show();
    form.OpenImage(source);
    // Lets askSave() go through to the window's own box, so its title, text, icon and buttons can
    // be read. The box is then answered with Yes, and the saved file shows that the answer was
    // passed back.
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

// Two ways to make the save fail. A folder already standing at the output name works for any user,
// while a read-only folder does not hold back root and is skipped for it.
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
    // Done after the source is written, since a folder with read and enter rights alone takes no
    // new file. In the other row a folder is created at the very name the save will want.
    if (readOnlyFolder)
        QFile::setPermissions(pics, QFile::ReadOwner | QFile::ExeOwner);
    else
        QDir().mkpath(saved);
    // Gives the write right back on any way out, including an early return from a failed check.
    // Without it the temporary folder could not delete its contents in cleanup().
    const auto unlock = qScopeGuard([&] { QFile::setPermissions(pics, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });

    TestForm& form = makeForm();
    form.show();
    form.OpenImage(source);
    form.answer = true;
    form.executeButton()->click();
    QCOMPARE(form.questions, 1);
    QCOMPARE(m_errors.size(), 1);
    // Only the start of the message is compared, because the reason at its end differs between the
    // two rows.
    QVERIFY2(m_errors.constFirst().startsWith(QStringLiteral("ファイル ") + saved + QStringLiteral(" を作成できません: ")),
             qPrintable(m_errors.constFirst()));
    QVERIFY(planeIsPainted(form.uvImage()->Bitmap()));
    QCOMPARE(form.statusText(), QStringLiteral("読み込み完了 ") + source);
    QCOMPARE(QDir(pics).entryList(QDir::Files), QStringList{QStringLiteral("photo.bmp")});   // nothing half-written
}

void MainFormTest::outOfMemoryIsSaidInWords()
{
    // A picture whose preview needs more memory than there is fails with a sentence, not a type name.
    Application::showError(std::bad_alloc());
    QCOMPARE(m_errors, QStringList{QStringLiteral("メモリが足りません")});
}

void MainFormTest::unreadableSettingsFile_data()
{
    QTest::addColumn<bool>("fifo");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a folder") << false << QStringLiteral("Is a directory");
    QTest::newRow("a FIFO without a writer") << true << QStringLiteral("通常のファイルではありません");
}

void MainFormTest::unreadableSettingsFile()
{
    QFETCH(bool, fifo);
    QFETCH(QString, reason);
    // The obstacle is created at the settings path before the form exists. Opening a FIFO for
    // reading waits for a writer, so a form that did so would hang in its constructor.
    if (fifo)
        QCOMPARE(::mkfifo(QFile::encodeName(m_settings).constData(), 0600), 0);
    else
        QVERIFY(QDir().mkpath(m_settings));
    // Starts without blocking or crashing, with the defaults, and says which file and why.
    TestForm& form = makeForm();
    // Only the first message is checked, as closing the form later may add another about writing.
    // value(0) gives an empty string for an empty list, so a silent start fails the comparison
    // instead of stopping the program.
    QCOMPARE(m_errors.value(0), QStringLiteral("ファイル ") + m_settings + QStringLiteral(" は開けません: ") + reason);
    QCOMPARE(form.uEdit()->text(), QStringLiteral("117"));
    QCOMPARE(form.vEdit()->text(), QStringLiteral("137"));
    form.show();
    // The window must be fully usable after the failed read, so a picture is opened, toned and
    // saved before the form is closed.
    form.OpenImage(writePicture(QStringLiteral("photo.bmp"), 20, 10));
    form.answer = true;
    form.executeButton()->click();
    QVERIFY(QFile::exists(m_folder->filePath(QStringLiteral("$photo.bmp"))));
    QVERIFY(form.close());
    // Neither is replaced by the settings written at the end.
    struct stat status {};
    // lstat() looks at the entry itself without opening it or following a link, so the check
    // cannot block on the FIFO.
    QCOMPARE(::lstat(QFile::encodeName(m_settings).constData(), &status), 0);
    QVERIFY(fifo ? S_ISFIFO(status.st_mode) : S_ISDIR(status.st_mode));
}

void MainFormTest::droppedFifoIsRefused()
{
    const QString good = writePicture(QStringLiteral("good.bmp"), 20, 10);
    const QString fifo = m_folder->filePath(QStringLiteral("pipe.bmp"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    TestForm& form = makeForm();
    form.show();
    // Opens a proper picture first, so the refusal can be seen to leave it in place.
    QVERIFY(dropFiles(&form, {good}));
    QVERIFY(dropFiles(&form, {fifo}));   // would wait for a writer forever if it were opened for reading
    QCOMPARE(m_errors, QStringList{QStringLiteral("ファイル ") + fifo + QStringLiteral(" は開けません: 通常のファイルではありません")});
    QCOMPARE(form.FFileName, good);
}

// An output that is a link to another file is written through. One that leads back to the source
// is refused, whether by a symbolic or a hard link, because saving would destroy the original. A
// FIFO is refused as well, as the form chose the name and the user did not.
void MainFormTest::saveByTheWritersRules_data()
{
    QTest::addColumn<QString>("kind");    // what stands at "$photo.bmp"
    QTest::addColumn<QString>("reason");  // empty: saved
    QTest::newRow("own link elsewhere") << "link" << QString();
    QTest::newRow("link to the source") << "source link" << QStringLiteral("入力と同じファイルです");
    QTest::newRow("hard link of the source") << "hard link" << QStringLiteral("入力と同じファイルです");
    QTest::newRow("FIFO") << "fifo" << QStringLiteral("装置・パイプ・ソケットには、出力先として名指しされたときだけ書き込みます");
}

void MainFormTest::saveByTheWritersRules()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString source = writePicture(QStringLiteral("photo.bmp"), 40, 30);
    const QByteArray original = slurp(source);
    const QString saved = m_folder->filePath(QStringLiteral("$photo.bmp"));
    const QString elsewhere = m_folder->filePath(QStringLiteral("elsewhere.bmp"));
    if (kind == QLatin1String("link")) {
        spit(elsewhere, "old");
        // The link's target is relative and is resolved from the folder the link is in, so it
        // reaches elsewhere.bmp whatever the working directory is.
        QVERIFY(QFile::link(QStringLiteral("elsewhere.bmp"), saved));
    } else if (kind == QLatin1String("source link")) {
        QVERIFY(QFile::link(QStringLiteral("photo.bmp"), saved));
    } else if (kind == QLatin1String("hard link")) {
        // A hard link is a second name for the same file and there is no link to follow, so
        // comparing the two paths would not show that they are one.
        QCOMPARE(::link(QFile::encodeName(source).constData(), QFile::encodeName(saved).constData()), 0);
    } else {
        QCOMPARE(::mkfifo(QFile::encodeName(saved).constData(), 0600), 0);
    }
    TestForm& form = makeForm();
    form.show();
    form.OpenImage(source);
    form.answer = true;
    form.executeButton()->click();
    QCOMPARE(form.questions, 1);
    QVERIFY(planeIsPainted(form.uvImage()->Bitmap()));
    // Holds for all rows, including the one that saves: the source file's bytes are the same as
    // before.
    QCOMPARE(slurp(source), original);
    if (reason.isEmpty()) {
        QVERIFY(m_errors.isEmpty());
        // The link must survive and its target must hold the picture, shown by the "BM" at the
        // start of a BMP file. A save that put a new file in the place of the link would fail both
        // checks.
        QVERIFY(QFileInfo(saved).isSymLink());
        QCOMPARE(slurp(elsewhere).left(2), QByteArray("BM"));
        QCOMPARE(form.statusText(), QStringLiteral("保存完了 ") + saved);
        return;
    }
    QCOMPARE(m_errors, QStringList{QStringLiteral("ファイル ") + saved + QStringLiteral(" を作成できません: ") + reason});
    QCOMPARE(form.statusText(), QStringLiteral("読み込み完了 ") + source);
    if (kind == QLatin1String("fifo")) {
        struct stat status {};
        QCOMPARE(::lstat(QFile::encodeName(saved).constData(), &status), 0);
        QVERIFY(S_ISFIFO(status.st_mode));
    }
    // A refused save must leave no working file behind. Hidden is needed because the prefix starts
    // with a dot, and System because entries such as FIFOs are not listed without it.
    QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files | QDir::Hidden | QDir::System).filter(QStringLiteral(".tomarel-")),
             QStringList());
}

void MainFormTest::previewWithoutMemorySavesNothing()
{
    const QString source = writePicture(QStringLiteral("photo.bmp"), 40, 30);
    TestForm& form = makeForm();
    form.show();
    form.OpenImage(source);
    form.answer = true;
    // Set after the picture is open, so it is the toning that meets the failure and not the
    // loading. The guard puts -1 back on any way out; the setting lives outside the form and would
    // otherwise reach the tests that follow.
    stretchf::testing::FailAllocations(0);
    const auto restore = qScopeGuard([] { stretchf::testing::FailAllocations(-1); });
    form.executeButton()->click();
    QCOMPARE(m_errors, QStringList{QStringLiteral("メモリが足りません")});
    // The failure comes while the preview is being made, ahead of the question. The user is not
    // asked about a picture that cannot be shown, and nothing is saved although answer is true.
    QCOMPARE(form.questions, 0);
    QVERIFY(planeIsPainted(form.uvImage()->Bitmap()));
    QVERIFY(!QFile::exists(m_folder->filePath(QStringLiteral("$photo.bmp"))));
}

// Covers the program's own texts and those that Qt supplies: the Yes and No buttons and the file
// dialog's label. The menu texts include the & that marks the access key. The reason at the end of
// the error is the system's and is expected in English in both rows.
void MainFormTest::speaksTheChosenLanguage_data()
{
    QTest::addColumn<Language>("language");
    QTest::addColumn<QStringList>("menus");     // File, Settings, Help; then the execute button
    QTest::addColumn<QStringList>("question");  // title, text, Yes, No
    QTest::addColumn<QString>("missing");       // the error for a missing file, %s the path
    QTest::addColumn<QString>("openTitle");
    QTest::addColumn<QString>("fileNameLabel"); // Qt's own text in the file dialog
    QTest::newRow("Japanese") << Language::Japanese
                              << QStringList{"文書(&F)", "設定(&C)", "情報(&H)", "実行"}
                              << QStringList{"確認", "これを保存しますか？", "はい(&Y)", "いいえ(&N)"}
                              << "ファイル %s は開けません: No such file or directory" << "画像を開く"
                              << "ファイル名(&N):";
    QTest::newRow("English") << Language::English << QStringList{"&File", "&Settings", "&Help", "Apply"}
                             << QStringList{"Confirm", "Save this?", "&Yes", "&No"}
                             << "Cannot open file %s: No such file or directory" << "Open Picture"
                             << "File &name:";
}

void MainFormTest::speaksTheChosenLanguage()
{
    QFETCH(Language, language);
    QFETCH(QStringList, menus);
    QFETCH(QStringList, question);
    QFETCH(QString, missing);
    QFETCH(QString, openTitle);
    QFETCH(QString, fileNameLabel);
    Application::useLanguage(language);
    // The other tests compare Japanese texts, so the language goes back even when a check returns
    // early.
    const auto restore = qScopeGuard([] { Application::useLanguage(Language::Japanese); });
    const QString source = writePicture(QStringLiteral("photo.bmp"));
    TestForm& form = makeForm();
    form.show();

    QStringList shown;
    for (QAction* menu : form.menuBar()->actions())
        shown.append(menu->text());
    shown.append(form.executeButton()->text());
    QCOMPARE(shown, menus);

    form.OpenImage(source);
    form.realQuestion = true;
    QStringList seen;
    onNextModal([&seen](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box == nullptr) {
            modal->close();
            return;
        }
        seen = QStringList{box->windowTitle(), box->text(), box->button(QMessageBox::Yes)->text(),
                           box->button(QMessageBox::No)->text()};
        // Answering No closes the box without saving, which is enough here as only the texts are
        // compared.
        box->button(QMessageBox::No)->click();
    });
    form.executeButton()->click();
    QCOMPARE(seen, question);

    const QString gone = m_folder->filePath(QStringLiteral("missing.bmp"));
    QVERIFY(dropFiles(&form, {gone}));
    QCOMPARE(m_errors, QStringList{QString(missing).replace(QStringLiteral("%s"), gone)});

    QString title, label;
    onNextModal([&](QWidget* modal) {
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            // The label is looked up by its object name in Qt's own dialog. If it is not there,
            // label stays empty and the comparison below fails.
            title = dialog->windowTitle();
            if (const auto* name = dialog->findChild<QLabel*>(QStringLiteral("fileNameLabel")))
                label = name->text();
        }
        modal->close();
    });
    form.openMenu()->trigger();
    QCOMPARE(title, openTitle);
    QCOMPARE(label, fileNameLabel);
}

// Five files in a fixed order: a good picture, junk, another good one, a path without a file and
// an empty one. The run must go on after each failure, save the two good ones and list the three
// others in the order of the drop, each with its path and reason.
void MainFormTest::toneAllSavesEachAndSummarisesFailures()
{
    const QString first = writePicture(QStringLiteral("first.bmp"), 40, 30);
    const QString junk = m_folder->filePath(QStringLiteral("junk.bmp"));
    spit(junk, "BMnonsense, not a bitmap");
    const QString second = writePicture(QStringLiteral("Second.BMP"), 17, 5);
    const QString missing = m_folder->filePath(QStringLiteral("missing.bmp"));
    const QString empty = m_folder->filePath(QStringLiteral("empty.bmp"));
    spit(empty, QByteArray());
    TestForm& form = makeForm();
    form.show();
    form.uEdit()->setText(QStringLiteral("90"));
    form.vEdit()->setText(QStringLiteral("160"));
    // Only the first is read by the drop; the others' failures wait for the run.
    QVERIFY(dropFiles(&form, {first, junk, second, missing, empty}));
    QCOMPARE(form.FFileName, first);
    QVERIFY(m_errors.isEmpty());

    QString summary;
    QWidget* owner = nullptr;
    // Waits for the summary box alone, as the progress dialog may be the active window before it.
    // The parent is noted too, so the box can be shown to belong to the form.
    onNextMessageBox([&](QMessageBox* box) {
        summary = box->text();
        owner = box->parentWidget();
        box->accept();
    });
    form.toneAllMenu()->trigger();
    QCOMPARE(form.toneAllAsked, 5);
    // Six calls for five pictures: one ahead of each with the number already done, and a last one
    // with all five done. Failed pictures count as done, so the number goes up even where nothing
    // was saved.
    QCOMPARE(form.progressSeen, (QList<QPair<qsizetype, qsizetype>>{{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}));
    QCOMPARE(form.labelsSeen.constFirst(), QStringLiteral("0 / 5 枚完了\nfirst.bmp"));
    QCOMPARE(form.statusText(), QStringLiteral("2 / 5 枚の画像を保存しました"));
    QCOMPARE(summary, QStringLiteral("2 / 5 枚の画像を保存しました。3 枚は保存できませんでした:\n") + junk
                          + QStringLiteral(": ビットマップイメージが不正です\n") + missing + QStringLiteral(": ファイル ")
                          + missing + QStringLiteral(" は開けません: No such file or directory\n") + empty
                          + QStringLiteral(": 画像が空です"));
    QCOMPARE(owner, static_cast<QWidget*>(&form));

    // The second picture has an odd width: 17 * 3 = 51 bytes to a row, which BMP pads to 52. A
    // reader or writer that forgets the padding would shift its rows.
    for (const auto& [source, width, height] : {std::tuple{first, 40, 30}, std::tuple{second, 17, 5}}) {
        TBitmap toned = gradient(width, height);
        ApplySepia(toned, 90, 160);
        TBitmap back;
        const QFileInfo info(source);
        LoadFromFile(back, native(info.path() + QStringLiteral("/$") + info.fileName()));
        QVERIFY2(samePixels(back, toned), qPrintable(source));
    }
    // Only the two good pictures have an output. The directory listing sorts without regard to
    // case, which is why $first.bmp comes ahead of $Second.BMP.
    QCOMPARE(QDir(m_folder->path()).entryList({QStringLiteral("$*")}, QDir::Files),
             (QStringList{QStringLiteral("$first.bmp"), QStringLiteral("$Second.BMP")}));
    // The failures are gathered in the summary and do not pass through the error sink, so a long
    // run does not stop at a box for each file.
    QVERIFY(m_errors.isEmpty());
}

void MainFormTest::toneAllCancelsBetweenPictures()
{
    QStringList files;
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp", "d.bmp"})
        files.append(writePicture(QString::fromLatin1(name), 20, 20));
    TestForm& form = makeForm();
    form.show();
    QVERIFY(dropFiles(&form, files));
    // The cancel comes in the progress call made after a.bmp is done and before b.bmp is started.
    // So the first output stays, the other 4 - 1 = 3 pictures are left untoned, and the summary
    // gives both numbers.
    form.cancelAfter = 1;
    QString summary;
    onNextMessageBox([&](QMessageBox* box) {
        summary = box->text();
        box->accept();
    });
    form.toneAllMenu()->trigger();
    QCOMPARE(QDir(m_folder->path()).entryList({QStringLiteral("$*")}, QDir::Files), QStringList{QStringLiteral("$a.bmp")});
    QCOMPARE(form.statusText(), QStringLiteral("1 / 4 枚の画像を保存しました"));
    QCOMPARE(summary, QStringLiteral("1 / 4 枚の画像を保存しました\n中止しました。3 枚は調色していません。"));
}

void MainFormTest::toneAllAsksOnce_data()
{
    QTest::addColumn<Language>("language");
    QTest::addColumn<QString>("question");
    QTest::newRow("Japanese") << Language::Japanese
                              << "2 枚の画像を U = 117、V = 137 で調色し、それぞれ元の画像の横に保存しますか？";
    QTest::newRow("English") << Language::English << "Tone 2 pictures with U = 117, V = 137 and save each beside its source?";
}

void MainFormTest::toneAllAsksOnce()
{
    QFETCH(Language, language);
    QFETCH(QString, question);
    Application::useLanguage(language);
    const auto restore = qScopeGuard([] { Application::useLanguage(Language::Japanese); });
    TestForm& form = makeForm();
    form.show();
    // Without any picture the command only puts a hint in the status bar. toneAllAsked still at -1
    // shows that the question was not reached.
    form.toneAllMenu()->trigger();
    QCOMPARE(form.statusText(), QString::fromUtf8(text(MessageId::NoPicture)));
    QCOMPARE(form.toneAllAsked, -1);

    QVERIFY(dropFiles(&form, {writePicture(QStringLiteral("a.bmp")), writePicture(QStringLiteral("b.bmp"))}));
    // Routes the question to the window's own box, whose text must name the count and the tint in
    // use. Answering No has to end the command before the first progress step, so neither a
    // progress entry nor an output file may exist afterwards.
    form.realToneAllQuestion = true;
    SeenBox seen;
    QWidget* owner = nullptr;
    onNextMessageBox([&](QMessageBox* box) {
        seen = {box->windowTitle(), box->text(), box->icon(), box->standardButtons()};
        owner = box->parentWidget();
        box->button(QMessageBox::No)->click();
    });
    form.toneAllMenu()->trigger();
    QCOMPARE(seen.text, question);
    QCOMPARE(seen.title, QString::fromUtf8(text(MessageId::SaveCaption)));
    QCOMPARE(seen.buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(owner, static_cast<QWidget*>(&form));
    QVERIFY(form.progressSeen.isEmpty());
    QCOMPARE(QDir(m_folder->path()).entryList({QStringLiteral("$*")}, QDir::Files), QStringList{});
}

// An arrow moves by 1 and a page key by 16, held within 0 to 255: 250 + 16 = 266 becomes 255, and
// 5 - 16 becomes 0. A hexadecimal text is read first, so $80 is 128 and goes to 129, then shown in
// decimal. For text that is no value the step starts from the tint, which gives 117 + 1 for U and
// 137 + 1 for V. Shift leaves the value alone, while the keypad modifier does not stop the step.
void MainFormTest::arrowAndPageKeysStepTheTint_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("u");   // what the boxes then show and the tint holds
    QTest::addColumn<int>("v");
    QTest::newRow("up") << "117" << int(Qt::Key_Up) << 0 << 118 << 118;
    QTest::newRow("down") << "117" << int(Qt::Key_Down) << 0 << 116 << 116;
    QTest::newRow("page up") << "117" << int(Qt::Key_PageUp) << 0 << 133 << 133;
    QTest::newRow("page down") << "117" << int(Qt::Key_PageDown) << 0 << 101 << 101;
    QTest::newRow("page up stops at 255") << "250" << int(Qt::Key_PageUp) << 0 << 255 << 255;
    QTest::newRow("up at 255 stays") << "255" << int(Qt::Key_Up) << 0 << 255 << 255;
    QTest::newRow("page down stops at 0") << "5" << int(Qt::Key_PageDown) << 0 << 0 << 0;
    QTest::newRow("from hexadecimal") << "$80" << int(Qt::Key_Up) << 0 << 129 << 129;
    QTest::newRow("0x and keypad") << "0x10" << int(Qt::Key_PageDown) << int(Qt::KeypadModifier) << 0 << 0;
    QTest::newRow("from the tint when the text is no value") << "abc" << int(Qt::Key_Up) << 0 << 118 << 138;
    QTest::newRow("with shift the box selects") << "100" << int(Qt::Key_Up) << int(Qt::ShiftModifier) << 100 << 100;
}

void MainFormTest::arrowAndPageKeysStepTheTint()
{
    QFETCH(QString, typed);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, u);
    QFETCH(int, v);
    TestForm& form = makeForm();
    form.show();
    // setText() already moves the tint when the text is a valid value, so the key then steps from
    // there. Each box is handled completely before the other, which shows that a key changes only
    // its own component.
    form.uEdit()->setText(typed);
    QTest::keyClick(form.uEdit(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    form.vEdit()->setText(typed);
    QTest::keyClick(form.vEdit(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(form.uEdit()->text(), QString::number(u));
    QCOMPARE(form.vEdit()->text(), QString::number(v));
    QCOMPARE(QPoint(form.config().U, form.config().V), QPoint(u, v));
    QVERIFY(barShows(form.yImage()->Bitmap(), form.config().U, form.config().V));
    // The plane's marker must sit at column U and row V, so keys move it just as a drag would.
    QCOMPARE(form.uvImage()->Marker(), std::optional<QPoint>(QPoint(u, v)));
}

void MainFormTest::namesAndTipsForEveryControl_data()
{
    QTest::addColumn<Language>("language");
    QTest::addColumn<QString>("uName");
    QTest::newRow("Japanese") << Language::Japanese << "U（青の色差）";
    QTest::newRow("English") << Language::English << "U (blue difference)";
}

void MainFormTest::namesAndTipsForEveryControl()
{
    QFETCH(Language, language);
    QFETCH(QString, uName);
    Application::useLanguage(language);
    const auto restore = qScopeGuard([] { Application::useLanguage(Language::Japanese); });
    TestForm& form = makeForm();
    form.show();
    QCOMPARE(form.uEdit()->accessibleName(), uName);
    const QList<QWidget*> controls{form.uvImage(), form.yImage(), form.uEdit(), form.vEdit(), form.executeButton()};
    QSet<QString> names;
    for (QWidget* control : controls) {
        // Asks through Qt's accessibility layer, the way a screen reader does, so a name counts
        // whether it was set explicitly or comes from the widget's own text.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        QVERIFY(accessible != nullptr);
        const QString name = accessible->text(QAccessible::Name);
        QVERIFY2(!name.isEmpty(), qPrintable(control->objectName()));
        QVERIFY2(!control->toolTip().isEmpty(), qPrintable(control->objectName()));
        names.insert(name);
    }
    // A set drops duplicates, so equal sizes mean that no two of the controls share a name.
    QCOMPARE(names.size(), controls.size());

    // The status bar's message is readable as the text of the label in it; the bar has no name that hides it.
    const QString source = writePicture(QStringLiteral("photo.bmp"));
    form.OpenImage(source);
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(form.statusPanel());
    QVERIFY(bar != nullptr);
    QVERIFY(bar->text(QAccessible::Name).isEmpty());
    // Reads the children afresh on each call, so it can be used once for the loaded message and
    // again for the menu hint.
    const auto barTexts = [bar] {
        QStringList texts;
        // A hidden label (the toning label at the one tint) is not read out.
        for (int i = 0; i < bar->childCount(); ++i)
            if (!bar->child(i)->state().invisible)
                texts.append(bar->child(i)->text(QAccessible::Name));
        return texts;
    };
    // The message, then the open picture's format and size beside it.
    const QString info = form.pictureInfo()->text();
    QVERIFY(info.startsWith(QStringLiteral("BMP ")));
    QCOMPARE(barTexts(), (QStringList{QString::fromUtf8(text(MessageId::Loaded)) + source, info}));
    form.executeButton()->setFocus();
    form.menuBar()->setActiveAction(form.fileMenu()->menuAction());
    QVERIFY(QTest::qWaitForWindowExposed(form.fileMenu()));
    form.fileMenu()->setActiveAction(form.openMenu());
    // The hint takes the place of the message while the menu entry is active, and the picture's
    // format and size stay beside it.
    QCOMPARE(barTexts(), (QStringList{form.openMenu()->statusTip(), info}));
    form.fileMenu()->close();
}

// The application object must exist before any widget and outlive the tests. qExec() gives 0 when
// all tests pass and a nonzero value otherwise, which becomes the exit status.
int main(int argc, char** argv)
{
    Application app(argc, argv);
    // The expected texts are the program's own (Japanese) unless a case chooses a language itself.
    Application::useLanguage(Language::Japanese);
    MainFormTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "mainform_test.moc"
