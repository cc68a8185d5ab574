/*
 * Drives the main window and its toning dialog as a user would, through menus, edits, sliders and
 * mouse events, and compares the current toning, the bitmaps shown, the files written and the
 * status texts with values the tests work out apart from the window. Around each test row init
 * gives a fresh folder, settings path and error list, and cleanup closes the form and fails if an
 * error was reported. Forms come from makeForm on that one settings path, so closing one and
 * making another plays a restart. TestForm answers the questions that would otherwise wait for a
 * user.
 */
#include "application.h"
#include "captions.h"
#include "color.h"
#include "imageio.h"
#include "imageview.h"
#include "mainform.h"
#include "toners.h"
#include "toningdialog.h"
#include "workflow.h"

#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <functional>
#include <memory>

#include "qtfiles.h"

// The data tables have a column of this type, and addColumn and QFETCH work through Qt's
// metatypes.
Q_DECLARE_METATYPE(Language)

namespace {

// Replaces the questions of the main window with ready answers, since a modal box would stop the
// test until somebody clicked. The real flags let a single test bring back the original question
// and read its text.
class TestForm : public TMainForm {
public:
    using TMainForm::TMainForm;

    QString tonerName;          // what the name question answers
    bool realNameQuestion = false;
    bool answer = true;         // to the save question
    bool realToneAllQuestion = false;
    QString toneAllQuestion;
    TBitmap previewBitmap;

protected:
    bool askTonerName(QString& name) override
    {
        if (realNameQuestion)
            return TMainForm::askTonerName(name);
        name = tonerName;
        return true;
    }
    bool askSave() override
    {
        // The preview is in the plane while this question is asked, so it is copied here for the
        // test to compare after the click has returned.
        previewBitmap = uvImage()->Bitmap();
        return answer;
    }
    bool askToneAll(qsizetype count) override
    {
        if (!realToneAllQuestion)
            return true;
        // Read and answer Yes on the real box.
        auto* timer = new QTimer(this);
        // The base call does not return until the box is answered, so the timer has to be started
        // before it. It looks for the box every 10 ms from inside the box's event loop, and stops
        // at the first hit so that the text is read and Yes is clicked once.
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, [this, timer] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                timer->stop();
                toneAllQuestion = box->text();
                box->button(QMessageBox::Yes)->click();
            }
        });
        timer->start();
        return TMainForm::askToneAll(count);
    }
    void toneAllProgress(QProgressDialog&, qsizetype, qsizetype, const QString&) override {}
};

// The image and workflow functions take paths as byte strings, so the name is put into the
// encoding Qt uses for file names.
std::string native(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Compares the sizes first, because memcmp would otherwise read past the shorter rows. Each row is
// compared for 3 bytes per pixel only, so bytes that may follow the last pixel of a row do not
// count.
bool samePixels(const TBitmap& a, const TBitmap& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    for (int row = 0; row < a.Height(); ++row)
        if (std::memcmp(a.ScanLine(row), b.ScanLine(row), 3 * static_cast<std::size_t>(a.Width())) != 0)
            return false;
    return true;
}

// Makes a picture whose three channels depend on x, on y and on their sum, so that a swapped axis,
// a flip or a mixed-up channel shows in a comparison. Equal sizes give equal pixels, which lets a
// test build its expected picture again instead of keeping the source.
TBitmap gradient(int width, int height)
{
    TBitmap bitmap;
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The division is by the width, not the width less one, so the top value is not
            // reached: at x = 299 of 300 it gives 299 * 255 / 300 = 254. The sum wraps at 256.
            const TBGR colour{static_cast<std::uint8_t>(x * 255 / width), static_cast<std::uint8_t>(y * 255 / height),
                              static_cast<std::uint8_t>((x + y) % 256)};
            std::memcpy(bitmap.ScanLine(y) + 3 * x, &colour, sizeof colour);
        }
    return bitmap;
}

// Takes the bitmap by value and hands it back, since workflow::tone changes its argument in place;
// so an expected picture can be written as one expression.
TBitmap toned(TBitmap bitmap, const workflow::Toning& toning)
{
    workflow::tone(bitmap, toning);
    return bitmap;
}

// The toning the tests set through the dialog, built here on its own.
workflow::Toning splitAt40()
{
    // The tint must equal the U and V a new form starts with, because setSplitAt40 sets only the
    // split and the strength.
    workflow::Toning toning;
    toning.tint = {117, 137};
    toning.split = workflow::Split{{30, 200}, {220, 40}, 64};
    toning.strength = 40;
    return toning;
}

// Delivers the event at once, before returning, and to the widget itself even when the point lies
// outside it, as in a drag that leaves the plane. The button is the one that changed and held
// lists those down afterwards: a drag has no button but the left one held, a release the reverse.
void sendMouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, QPointF(at), QPointF(widget->mapToGlobal(at)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

void clickItem(QListWidget* list, int row)
{
    // The item's rectangle is in the coordinates of the viewport, so the click has to go there and
    // not to the list.
    const QRect rect = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

// Finds a toner's action by the name kept in its data, not by the text shown, and gives null when
// the menu has no such toner.
QAction* actionNamed(QMenu* menu, const QString& name)
{
    for (QAction* action : menu->actions())
        if (action->data().toString() == name)
            return action;
    return nullptr;
}

// Gives the letter after the first ampersand in upper case, so that letters compare whatever their
// case: "To&ners" and "調色剤(&N)" both give N. A text without an ampersand, or with one as its last
// character, gives a null QChar.
QChar mnemonic(const QString& text)
{
    const auto at = text.indexOf(QLatin1Char('&'));
    return at >= 0 && at + 1 < text.size() ? text.at(at + 1).toUpper() : QChar();
}

} // namespace

class ToningWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void tonerMenuSetsTheTintAsTyping();
    void savedTonerRoundTripsBesideThePartsSections();
    void refusedTonerNames_data();
    void refusedTonerNames();
    void toningSectionRoundTrips();
    void dialogControlsChangeTheToning();
    void tintPickerPlaneAndBoxes();
    void statusLabelFollowsTheToning_data();
    void statusLabelFollowsTheToning();
    void executeSavesTheWorkflowsBytes();
    void toneAllUsesTheWholeToning();
    void previewShowsUntonedWhilePressed();
    void newTextsInBothLanguages_data();
    void newTextsInBothLanguages();

private:
    TestForm& makeForm();
    QString writePicture(const QString& name, int width = 64, int height = 48);
    // Opens the dialog and sets the split and strength of splitAt40 through its controls.
    ToningDialog* setSplitAt40(TestForm& form);

    // Members are destroyed in reverse order, so the form goes before the folder that holds its
    // settings file.
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<TestForm> m_form;
    QString m_settings;
    QStringList m_errors;
};

void ToningWindowTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    m_settings = m_folder->filePath(QStringLiteral("tomarel.ini"));
    m_errors.clear();
    // Collects error messages in the list so that cleanup can fail the test that caused them. The
    // sink holds a pointer to this object and is replaced again in cleanup.
    Application::setErrorSink([this](const QString& message) { m_errors.append(message); });
}

void ToningWindowTest::cleanup()
{
    // The form is closed and destroyed while the sink and the folder still exist, because closing
    // writes the settings and may report an error. A test that failed early may have left it open.
    if (m_form)
        m_form->close();
    m_form.reset();
    Application::setErrorSink({});
    m_folder.reset();
    // This check comes last because a failing QVERIFY returns at once, which would skip the steps
    // above and leave them to the next test.
    QVERIFY(m_errors.isEmpty());
}

TestForm& ToningWindowTest::makeForm()
{
    // The new form is constructed before the assignment destroys the old one. A test that plays a
    // restart therefore closes the first form beforehand, so that its settings are in the file
    // when the second reads them. References to the earlier form are dead after this call.
    m_form = std::make_unique<TestForm>(m_settings);
    return *m_form;
}

QString ToningWindowTest::writePicture(const QString& name, int width, int height)
{
    const QString path = m_folder->filePath(name);
    SaveToFile(gradient(width, height), native(path));
    return path;
}

ToningDialog* ToningWindowTest::setSplitAt40(TestForm& form)
{
    form.toningMenu()->trigger();
    ToningDialog* dialog = form.toningDialog();
    // QVERIFY cannot be used in a function that returns a value, so a missing dialog is passed
    // back as null for the caller to check.
    if (dialog == nullptr)
        return nullptr;
    dialog->strengthSlider()->setValue(40);
    dialog->splitBox()->setChecked(true);
    dialog->shadows()->uEdit()->setText(QStringLiteral("30"));
    dialog->shadows()->vEdit()->setText(QStringLiteral("200"));
    dialog->highlights()->uEdit()->setText(QStringLiteral("220"));
    dialog->highlights()->vEdit()->setText(QStringLiteral("40"));
    dialog->balanceBox()->setValue(64);
    return dialog;
}

void ToningWindowTest::tonerMenuSetsTheTintAsTyping()
{
    // One number in each hexadecimal form: $10 is 16 and 0x20 is 32.
    spit(m_settings, "[Toners]\nmine=$10,0x20\n");
    TestForm& form = makeForm();
    form.show();
    // Each built-in toner, then the user's, from the menu and from the dialog's list, in that order.
    std::vector<std::pair<QString, workflow::Tint>> expected;
    // The name is passed with its length, so it does not have to end in a zero byte.
    for (const Toner& toner : builtinToners())
        expected.emplace_back(QString::fromUtf8(toner.name.data(), qsizetype(toner.name.size())),
                              workflow::Tint{toner.tint.U, toner.tint.V});
    expected.emplace_back(QStringLiteral("mine"), workflow::Tint{16, 32});
    QCOMPARE(expected.front().first, QStringLiteral("sepia"));

    form.toningMenu()->trigger();
    QListWidget* list = form.toningDialog()->tonerList();
    QCOMPARE(list->count(), int(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [name, tint] = expected[i];
        for (const bool fromList : {false, true}) {
            form.uEdit()->setText(QStringLiteral("x"));   // no value: a toner must not depend on the text
            form.vEdit()->setText(QStringLiteral("0"));
            if (fromList) {
                clickItem(list, int(i));
            } else {
                QAction* item = actionNamed(form.tonersMenu(), name);
                QVERIFY2(item != nullptr, qPrintable(name));
                item->trigger();
            }
            QCOMPARE(form.uEdit()->text(), QString::number(tint.u));
            QCOMPARE(form.vEdit()->text(), QString::number(tint.v));
            QCOMPARE(form.currentToning().tint, tint);
            QCOMPARE(form.uvImage()->Marker(), std::optional<QPoint>(QPoint(tint.u, tint.v)));
            TBGR middle;
            // Row 128 is expected to hold luma 127, which is 255 - 128, and 3 * 16 is the offset
            // of pixel 16 at three bytes a pixel. The strip must have taken the new tint by now,
            // without a wait.
            std::memcpy(&middle, form.yImage()->Bitmap().ScanLine(128) + 3 * 16, sizeof middle);
            QCOMPARE(middle, YUVToRGB({127, tint.u, tint.v}));
        }
    }
}

void ToningWindowTest::savedTonerRoundTripsBesideThePartsSections()
{
    // The comment, the unknown key and the unknown section must come through the saving of toners
    // byte for byte.
    const QByteArray before = "; mine\n[Window]\nLeft=10\nTop=20\n[Color]\nU=117\nV=137\nOther=1\n[Extra]\nk=v\n";
    spit(m_settings, before);
    {
        TestForm& form = makeForm();
        form.show();
        form.uEdit()->setText(QStringLiteral("90"));
        form.vEdit()->setText(QStringLiteral("160"));
        form.tonerName = QStringLiteral("warm-2");
        form.saveTonerMenu()->trigger();
        QCOMPARE(form.statusText(), QStringLiteral("調色剤 warm-2 を保存しました（U = 90、V = 160）"));
        QVERIFY(actionNamed(form.tonersMenu(), QStringLiteral("warm-2")) != nullptr);
        // The same name again takes the new tint, in its place.
        form.uEdit()->setText(QStringLiteral("91"));
        // V is still 160 from before, so warm-2 becomes 91,160; cool below takes the same V.
        form.saveTonerMenu()->trigger();
        form.tonerName = QStringLiteral("cool");
        form.uEdit()->setText(QStringLiteral("140"));
        form.saveTonerMenu()->trigger();
        form.toningMenu()->trigger();
        // Three saves but two names, so the list grows by two.
        QCOMPARE(form.toningDialog()->tonerList()->count(), int(builtinToners().size()) + 2);
        // Puts back the values the file began with, so that closing leaves its [Color] section the
        // same and only [Toners] is new.
        form.uEdit()->setText(QStringLiteral("117"));
        form.vEdit()->setText(QStringLiteral("137"));
        form.close();
    }
    // The form is gone before the file is read. The block above ends the life of the reference, so
    // nothing can use it after this.
    m_form.reset();
    QCOMPARE(slurp(m_settings), before + "[Toners]\nwarm-2=91,160\ncool=140,160\n");

    TestForm& again = makeForm();
    QAction* cool = actionNamed(again.tonersMenu(), QStringLiteral("cool"));
    QVERIFY(cool != nullptr);
    cool->trigger();
    QCOMPARE(again.uEdit()->text(), QStringLiteral("140"));
    QCOMPARE(again.vEdit()->text(), QStringLiteral("160"));
}

void ToningWindowTest::refusedTonerNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("status");
    QTest::newRow("upper case") << "Warm" << "「Warm」は調色剤の名前に使えません（英小文字、数字、'-' のみ）";
    QTest::newRow("blank inside") << "a b" << "「a b」は調色剤の名前に使えません（英小文字、数字、'-' のみ）";
    QTest::newRow("empty") << "" << "「」は調色剤の名前に使えません（英小文字、数字、'-' のみ）";
    QTest::newRow("not ASCII") << "セピア" << "「セピア」は調色剤の名前に使えません（英小文字、数字、'-' のみ）";
    // This name has only allowed characters, so it is refused for being taken and not for its
    // spelling.
    QTest::newRow("built-in") << "gold" << "「gold」は組み込みの調色剤の名前です";
}

void ToningWindowTest::refusedTonerNames()
{
    QFETCH(QString, name);
    QFETCH(QString, status);
    TestForm& form = makeForm();
    // A refused name must leave no trace: the menu keeps its number of items and the settings file
    // gets no [Toners] section.
    const int items = int(form.tonersMenu()->actions().size());
    form.tonerName = name;
    form.saveTonerMenu()->trigger();
    QCOMPARE(form.statusText(), status);
    QCOMPARE(int(form.tonersMenu()->actions().size()), items);
    form.close();
    QVERIFY(!slurp(m_settings).contains("[Toners]"));
}

void ToningWindowTest::toningSectionRoundTrips()
{
    // Keys a hand may have written: other cases, hexadecimal, a strength out of range (the default),
    // chroma beyond a byte (its low 8 bits, as U and V).
    spit(m_settings, "[Color]\nU=1\nV=2\n[toning]\nstrength=250\nSPLIT=1\nShadowU=$20\nShadowV=300\nHighlightU=7\n"
                     "HighlightV=8\nBalance=64\n");
    {
        TestForm& form = makeForm();
        form.show();
        workflow::Toning expected;
        expected.tint = {1, 2};
        // $20 is 32, and 300 keeps its low 8 bits: 300 - 256 = 44.
        expected.split = workflow::Split{{32, 44}, {7, 8}, 64};
        const workflow::Toning read = form.currentToning();
        QCOMPARE(read.tint, expected.tint);
        QCOMPARE(read.split, expected.split);
        QCOMPARE(read.strength, 100);
        form.toningMenu()->trigger();
        ToningDialog* dialog = form.toningDialog();
        QVERIFY(dialog->splitBox()->isChecked());
        QCOMPARE(dialog->shadows()->uEdit()->text(), QStringLiteral("32"));
        QCOMPARE(dialog->balanceSlider()->value(), 64);
        QCOMPARE(dialog->strengthBox()->value(), 100);
        // The Part's reset is about U and V only.
        form.resetMenu()->trigger();
        QCOMPARE(form.currentToning().split, expected.split);
        dialog->strengthBox()->setValue(55);
        form.close();
    }
    m_form.reset();
    // Keys stay in their order and spelling and only the values are rewritten, now in decimal and
    // in range. U and V are the defaults after the reset, and the missing [Window] section is
    // added at the end.
    QCOMPARE(slurp(m_settings), QByteArray("[Color]\nU=117\nV=137\n[toning]\nstrength=55\nSPLIT=1\nShadowU=32\nShadowV=44\n"
                                           "HighlightU=7\nHighlightV=8\nBalance=64\n[Window]\nLeft=392\nTop=223\n"));

    // Back at the defaults, a file that has the section keeps it with the default values.
    TestForm& form = makeForm();
    QCOMPARE(form.currentToning().strength, 55);
    form.toningMenu()->trigger();
    form.toningDialog()->defaultsButton()->click();
    form.close();
    QVERIFY(slurp(m_settings).contains("[toning]\nstrength=100\nSPLIT=0\nShadowU=136\nShadowV=122\nHighlightU=112\n"
                                       "HighlightV=142\nBalance=128\n"));
}

void ToningWindowTest::dialogControlsChangeTheToning()
{
    TestForm& form = makeForm();
    form.show();
    QCOMPARE(form.currentToning().split, std::nullopt);
    QCOMPARE(form.currentToning().strength, 100);
    ToningDialog* dialog = setSplitAt40(form);
    QVERIFY(dialog != nullptr);
    QVERIFY(dialog->isVisible());
    const workflow::Toning toning = form.currentToning();
    QCOMPARE(toning.tint, splitAt40().tint);
    QCOMPARE(toning.split, splitAt40().split);
    QCOMPARE(toning.strength, 40);
    // The slider and its box are one value, each way.
    QCOMPARE(dialog->strengthBox()->value(), 40);
    dialog->strengthBox()->setValue(0);
    QCOMPARE(dialog->strengthSlider()->value(), 0);
    QCOMPARE(form.currentToning().strength, 0);
    dialog->balanceSlider()->setValue(255);
    QCOMPARE(dialog->balanceBox()->value(), 255);
    // The arrow needs a split to be present; setSplitAt40 has switched it on.
    QCOMPARE(form.currentToning().split->balance, 255);
    QCOMPARE(dialog->strengthBox()->maximum(), 100);
    QCOMPARE(dialog->balanceBox()->maximum(), 255);
    QCOMPARE(dialog->shadows()->plane()->accessibleName(), QStringLiteral("シャドウ"));
    QCOMPARE(dialog->strengthSlider()->accessibleName(), QStringLiteral("強さ"));

    // Split off keeps its tints for later; the main U and V are the one tint again.
    dialog->splitBox()->setChecked(false);
    QCOMPARE(form.currentToning().split, std::nullopt);
    dialog->splitBox()->setChecked(true);
    QCOMPARE(form.currentToning().split->shadows, (workflow::Tint{30, 200}));

    dialog->defaultsButton()->click();
    QCOMPARE(form.currentToning().split, std::nullopt);
    QCOMPARE(form.currentToning().strength, 100);
    QVERIFY(!dialog->splitBox()->isChecked());
    QCOMPARE(dialog->strengthSlider()->value(), 100);
    QCOMPARE(dialog->shadows()->uEdit()->text(), QString::number(TConfig::DefaultShadows.u));
    QCOMPARE(form.currentToning().tint, splitAt40().tint);   // U and V are not the dialog's
}

void ToningWindowTest::tintPickerPlaneAndBoxes()
{
    TestForm& form = makeForm();
    form.show();
    form.toningMenu()->trigger();
    TintPicker* shadows = form.toningDialog()->shadows();
    form.toningDialog()->splitBox()->setChecked(true);
    // Reads the shadow tint straight out of the optional split, so the split box has to be checked
    // before the first call.
    const auto current = [&form] { return form.currentToning().split->shadows; };

    // The plane's corners are the ends of both ranges; a drag outside keeps that coordinate.
    ImageView* plane = shadows->plane();
    QCOMPARE(plane->size(), QSize(128, 128));
    // U runs to the right and V downwards, so the bottom left pixel is U = 0, V = 255.
    sendMouse(plane, QEvent::MouseButtonPress, {0, 127}, Qt::LeftButton, Qt::LeftButton);
    QCOMPARE(current(), (workflow::Tint{0, 255}));
    sendMouse(plane, QEvent::MouseMove, {127, 300}, Qt::NoButton, Qt::LeftButton);
    QCOMPARE(current(), (workflow::Tint{255, 255}));
    QCOMPARE(shadows->uEdit()->text(), QStringLiteral("255"));
    sendMouse(plane, QEvent::MouseButtonRelease, {127, 300}, Qt::LeftButton, Qt::NoButton);
    // After the release a move with no button held is mere hovering and must not pick the middle
    // of the plane.
    sendMouse(plane, QEvent::MouseMove, {64, 64}, Qt::NoButton, Qt::NoButton);
    QCOMPARE(current(), (workflow::Tint{255, 255}));
    // Each plane pixel shows the chroma it picks.
    TBGR colour;
    // Row 127 is V = 255 and column 64 gives U; the plane is drawn at luma 127.
    std::memcpy(&colour, plane->Bitmap().ScanLine(127) + 3 * 64, sizeof colour);
    QCOMPARE(colour, YUVToRGB({127, TintPicker::chromaAt(64), 255}));
    // The marker is in pixels of the plane, so a chroma of 255 stands at 127.
    QCOMPARE(plane->Marker(), std::optional<QPoint>(QPoint(127, 127)));

    // Typed values as in the window's boxes: hexadecimal taken, out of range and junk left alone.
    shadows->uEdit()->setText(QStringLiteral("$10"));
    QCOMPARE(current().u, 16);
    // Here 300 is refused and the last good value stays, unlike in the settings file, where its
    // low 8 bits are taken.
    for (const char* junk : {"300", "-1", "abc", ""}) {
        shadows->uEdit()->setText(QString::fromLatin1(junk));
        QCOMPARE(current().u, 16);
    }
    QCOMPARE(current().v, 255);
    // 256 values share 128 pixels, so going to a pixel and back may miss the value by one, but by
    // no more.
    for (int chroma = 0; chroma < 256; ++chroma)
        QVERIFY(std::abs(TintPicker::chromaAt(TintPicker::pixelOf(std::uint8_t(chroma))) - chroma) <= 1);
}

void ToningWindowTest::statusLabelFollowsTheToning_data()
{
    QTest::addColumn<Language>("language");
    QTest::addColumn<QStringList>("texts"); // strength 50; split at 50; split at 100
    QTest::newRow("Japanese") << Language::Japanese << QStringList{"強さ 50%", "分割調色・強さ 50%", "分割調色"};
    QTest::newRow("English") << Language::English << QStringList{"Strength 50%", "Split, strength 50%", "Split toning"};
}

void ToningWindowTest::statusLabelFollowsTheToning()
{
    QFETCH(Language, language);
    QFETCH(QStringList, texts);
    Application::useLanguage(language);
    // A failing check returns early, so the guard puts Japanese back on each way out; the other
    // tests compare Japanese texts.
    const auto restore = qScopeGuard([] { Application::useLanguage(Language::Japanese); });
    TestForm& form = makeForm();
    form.show();
    QLabel* label = form.toningInfo();
    // With the default toning, no split and strength 100, the label has nothing to tell and stays
    // hidden.
    QVERIFY(!label->isVisible());
    form.toningMenu()->trigger();
    ToningDialog* dialog = form.toningDialog();
    dialog->strengthBox()->setValue(50);
    QVERIFY(label->isVisible());
    QCOMPARE(label->text(), texts.at(0));
    dialog->splitBox()->setChecked(true);
    QCOMPARE(label->text(), texts.at(1));
    dialog->strengthSlider()->setValue(100);
    QCOMPARE(label->text(), texts.at(2));
    // At the right of the status bar, beside the picture's label.
    QVERIFY(label->geometry().left() >= form.pictureInfo()->geometry().right());
    QVERIFY(label->geometry().right() <= form.statusPanel()->width());
    // The label appearing must not push the picture area to another size.
    QCOMPARE(form.centralWidget()->size(), QSize(321, 321));
    dialog->splitBox()->setChecked(false);
    QVERIFY(!label->isVisible());

    // A start with stored toning shows it at once.
    dialog->strengthBox()->setValue(99);
    form.close();
    TestForm& again = makeForm();
    again.show();
    QVERIFY(again.toningInfo()->isVisible());
}

void ToningWindowTest::executeSavesTheWorkflowsBytes()
{
    const QString source = writePicture(QStringLiteral("photo.bmp"), 300, 200);
    TestForm& form = makeForm();
    form.show();
    form.OpenImage(source);
    QVERIFY(setSplitAt40(form) != nullptr);
    const TBitmap expected = toned(gradient(300, 200), splitAt40());
    // Makes sure the split and strength change this picture at all; otherwise the comparisons
    // below would also pass with the plain tint.
    QVERIFY(!samePixels(expected, toned(gradient(300, 200), workflow::Toning(true, {117, 137}))));

    form.executeButton()->click();
    QVERIFY(samePixels(form.previewBitmap, workflow::preview(expected)));
    const QString saved = m_folder->filePath(QStringLiteral("$photo.bmp"));
    QCOMPARE(form.statusText(), QStringLiteral("保存完了 ") + saved);
    TBitmap back;
    LoadFromFile(back, native(saved));
    QVERIFY(samePixels(back, expected));
    // The whole file as the workflow writes that toning.
    Picture picture = readPicture(native(source));
    workflow::tone(picture, splitAt40());
    workflow::Output output;
    // Another prefix than the window's "$" puts the second result beside the first, so the two
    // files can be compared byte for byte.
    output.prefix = "#";
    workflow::saveResult(std::move(picture), native(source), output);
    QCOMPARE(slurp(saved), slurp(m_folder->filePath(QStringLiteral("#photo.bmp"))));
}

void ToningWindowTest::toneAllUsesTheWholeToning()
{
    // The two sizes are each other's turned round, so results written under the wrong name would
    // fail on their size.
    const QStringList sources{writePicture(QStringLiteral("a.bmp"), 40, 30), writePicture(QStringLiteral("b.bmp"), 30, 40)};
    TestForm& form = makeForm();
    form.show();
    form.OpenImages(sources);
    QVERIFY(setSplitAt40(form) != nullptr);
    form.realToneAllQuestion = true;
    form.toneAllMenu()->trigger();
    // The text names the count and the toning that will be used, which must be the split and
    // strength from the dialog and not just U and V.
    QCOMPARE(form.toneAllQuestion, QStringLiteral("2 枚の画像を今の調色（分割調色・強さ 40%）で調色し、それぞれ元の画像の横に保存しますか？"));
    for (const auto& [name, width, height] : {std::tuple{"$a.bmp", 40, 30}, std::tuple{"$b.bmp", 30, 40}}) {
        TBitmap back;
        LoadFromFile(back, native(m_folder->filePath(QString::fromLatin1(name))));
        QVERIFY2(samePixels(back, toned(gradient(width, height), splitAt40())), name);
    }
}

void ToningWindowTest::previewShowsUntonedWhilePressed()
{
    TestForm& form = makeForm();
    form.show();
    form.toningMenu()->trigger();
    ToningDialog* dialog = form.toningDialog();
    ImageView* preview = dialog->preview();
    QCOMPARE(preview->size(), QSize(256, 256));
    // Before any picture, a grey ramp in the toning.
    TBGR colour;
    // The last column of the ramp is luma 255, here in the default tint of 117 and 137.
    std::memcpy(&colour, preview->Bitmap().ScanLine(10) + 3 * 255, sizeof colour);
    QCOMPARE(colour, YUVToRGB({255, 117, 137}));

    const QString source = writePicture(QStringLiteral("photo.bmp"), 320, 100);
    form.OpenImage(source);
    QVERIFY(setSplitAt40(form) != nullptr);
    // Changes in a row make one preview, soon after.
    QTRY_VERIFY(samePixels(preview->Bitmap(), workflow::preview(toned(gradient(320, 100), splitAt40()))));
    const TBitmap untoned = workflow::preview(gradient(320, 100));
    // The press must bring the untoned picture at once, so the comparison does not wait.
    sendMouse(preview, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::LeftButton);
    QVERIFY(samePixels(preview->Bitmap(), untoned));
    // A change while held is seen once the button is let go.
    form.uEdit()->setText(QStringLiteral("30"));
    dialog->splitBox()->setChecked(false);
    // Asks for the preview directly instead of waiting for the delayed one; even so it must not
    // replace the untoned picture while the button is held.
    dialog->updatePreview();
    QVERIFY(samePixels(preview->Bitmap(), untoned));
    sendMouse(preview, QEvent::MouseButtonRelease, {5, 5}, Qt::LeftButton, Qt::NoButton);
    // The toning after the changes: split off, U = 30 as typed, V = 137 untouched and the strength
    // still 40. The comparison follows the release without waiting, so letting go must itself show
    // it.
    workflow::Toning tint = splitAt40();
    tint.split.reset();
    tint.tint = {30, 137};
    QVERIFY(samePixels(preview->Bitmap(), workflow::preview(toned(gradient(320, 100), tint))));
}

void ToningWindowTest::newTextsInBothLanguages_data()
{
    QTest::addColumn<Language>("language");
    QTest::addColumn<QStringList>("texts"); // the settings menu's items, the dialog's title, its split box, name question
    QTest::newRow("Japanese") << Language::Japanese
                              << QStringList{"初期値に戻す(&R)", "調色剤(&N)", "調色の詳細(&G)...", "今の色を調色剤として保存(&V)...",
                                             "調色", "分割調色(&P)", "調色剤の保存", "名前（英小文字、数字、'-'）:"};
    QTest::newRow("English") << Language::English
                             << QStringList{"&Reset to Defaults", "To&ners", "Tonin&g...", "Sa&ve Current Tint as Toner...",
                                            "Toning", "S&plit toning", "Save Toner", "Name (lower-case letters, digits and '-'):"};
}

void ToningWindowTest::newTextsInBothLanguages()
{
    QFETCH(Language, language);
    QFETCH(QStringList, texts);
    Application::useLanguage(language);
    const auto restore = qScopeGuard([] { Application::useLanguage(Language::Japanese); });
    TestForm& form = makeForm();
    form.show();
    QStringList shown;
    // The settings menu is the second in the bar. The texts are gathered in the order of the
    // table: its items, the save action, the dialog's title and split box, then the name question.
    QMenu* settings = form.menuBar()->actions().at(1)->menu();
    QVERIFY(settings != nullptr);
    for (QAction* item : settings->actions())
        if (!item->isSeparator())
            shown.append(item->text());
    shown.append(form.saveTonerMenu()->text());
    form.toningMenu()->trigger();
    shown.append(form.toningDialog()->windowTitle());
    shown.append(form.toningDialog()->splitBox()->title());

    // The name question is the real input dialog; cancelling it saves nothing.
    form.realNameQuestion = true;
    // The trigger below does not return while the question is open, so this timer has to run
    // first; it reads the open dialog and rejects it.
    auto* timer = new QTimer(&form);
    timer->setInterval(10);
    connect(timer, &QTimer::timeout, [timer, &shown] {
        if (auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            shown.append(dialog->windowTitle());
            shown.append(dialog->labelText());
            dialog->reject();
        }
    });
    timer->start();
    // Kept to show that a cancelled question leaves the status text as it was.
    const QString status = form.statusText();
    form.saveTonerMenu()->trigger();
    QCOMPARE(shown, texts);
    QCOMPARE(form.statusText(), status);

    // The window's menus keep one mnemonic per item, and the new ones use no letter of the others.
    const QString taken = QStringLiteral("FOXCRHAWMTS");
    for (QMenu* menu : {settings, form.tonersMenu()}) {
        // A new set for each menu, since a letter has to be unique only among the items that are
        // open together. Items without a mnemonic are skipped.
        QSet<QChar> letters;
        for (QAction* item : menu->actions())
            if (const QChar letter = mnemonic(item->text()); !letter.isNull()) {
                QVERIFY2(!letters.contains(letter), qPrintable(item->text()));
                letters.insert(letter);
            }
    }
    for (QAction* item : {form.tonersMenu()->menuAction(), form.toningMenu(), form.saveTonerMenu()})
        QVERIFY2(!taken.contains(mnemonic(item->text())), qPrintable(item->text()));
    // Every new caption has both languages.
    for (int id = int(Caption::TonersMenu); id < captionCount; ++id)
        QVERIFY(!caption(Caption(id)).isEmpty());
}

int main(int argc, char** argv)
{
    Application app(argc, argv);
    // Fixes the language whatever the locale is, because the expected texts are Japanese unless a
    // test switches for itself.
    Application::useLanguage(Language::Japanese);
    ToningWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "toningwindow_test.moc"
