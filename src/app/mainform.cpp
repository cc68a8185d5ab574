/*
 * Builds the window, lets the user pick a tint (U, V) and tones pictures with it, one at a time
 * with a preview or as a batch. Mouse, arrow keys, toner menu and reset write numbers into the two
 * edit boxes; the boxes' change handlers store them in Config and redraw the marker and the bar.
 * OpenImage splits the open picture in two, pixels in FSourceBitmap and the rest in
 * FSourcePicture, and the execute command joins copies of them for saving. Menu and controls must
 * exist before FormCreate, and Config before the boxes get their first text.
 */
#include "mainform.h"

#include "application.h"
#include "batchrun.h"
#include "captions.h"
#include "color.h"
#include "errors.h"
#include "imageview.h"
#include "inifile.h"
#include "myutils.h"
#include "naming.h"
#include "placement.h"
#include "statuslabel.h"
#include "toners.h"
#include "toningdialog.h"
#include "workflow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <cstring>

namespace {

// One pixel for each value 0..255 of U across and V down, so a pixel's position on the plane is
// the tint itself, without scaling.
constexpr int planeSize = 256;
constexpr int barWidth = 33;
constexpr int defaultLeft = 392;
constexpr int defaultTop = 223;

// The file name in the system's 8-bit encoding, as the workflow functions take it;
// QFile::decodeName is the way back when a path is shown.
std::string nativePath(const QString& path) { return QFile::encodeName(path).toStdString(); }

QString catalogueText(MessageId id)
{
    // A string_view need not end in a zero byte, so the length is passed along.
    const std::string_view message = text(id);
    return QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
}

// The Windows faces when they are installed (fontconfig may know them by their Japanese or their
// English name), otherwise their metric-compatible free twins.
QFont pixelFont(const QStringList& families, int pixels)
{
    QFont font;
    font.setFamilies(families);
    // Pixels, not points: the controls are placed at fixed pixel positions, and point sizes would
    // grow with the screen's resolution setting.
    font.setPixelSize(pixels);
    return font;
}

auto busyCursor()
{
    // Qt keeps override cursors on a stack, so each set needs its restore. The guard does that on
    // return and on a throw alike, but the caller must hold it in a named variable: a discarded
    // result would restore the cursor at once.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    return qScopeGuard([] { QApplication::restoreOverrideCursor(); });
}

void fillRow(std::uint8_t* row, int width, TBGR colour)
{
    // Three bytes a pixel, so row must have room for 3 * width bytes; with width 33 the last pixel
    // starts at byte 96.
    for (int x = 0; x < width; ++x)
        std::memcpy(row + 3 * x, &colour, sizeof colour);
}

// The edit box's value by the settings' integer conversion, -1 when the text does not convert.
std::int32_t editValue(const QLineEdit* edit)
{
    // A typed negative number also comes back below zero. Callers test for 0..255, which turns
    // away both that and text that is no number.
    std::int32_t value = -1;
    if (!ini::ParseInteger(edit->text().toStdString(), value, ini::HexPrefixes::DollarAnd0xAndX))
        return -1;
    return value;
}

QStringList localFiles(const QMimeData* data)
{
    // Links that are not local files are left out, so a mixed drop keeps its files and a drop of
    // web links alone gives an empty list.
    QStringList files;
    if (data == nullptr || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            files.append(url.toLocalFile());
    return files;
}

} // namespace

bool LoadBitmapFile(TBitmap& bitmap, const QString& path, Picture* carried)
{
    const std::string file = nativePath(path);
    if (!workflow::hasPictureExtension(file))
        return false;
    // Loaded aside, so a file that fails half-way leaves the previous picture in place.
    Picture picture = workflow::loadPicture(file);
    // Reached once loading has succeeded. From here the pixels belong to bitmap, and a null
    // carried simply drops the rest.
    bitmap = std::move(picture.bitmap);
    if (carried != nullptr) {
        // The bitmap was moved from, so it is set to a known empty state before the picture is
        // handed over.
        picture.bitmap = TBitmap();
        *carried = std::move(picture);
    }
    return true;
}

TMainForm::TMainForm(const QString& settingsPath, QWidget* parent)
    : QMainWindow(parent),
      FSettingsPath(settingsPath.isEmpty() ? SettingsPath(QCoreApplication::applicationFilePath()) : settingsPath)
{
    setWindowTitle(QStringLiteral("Tomarel"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setFont(pixelFont({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"), QStringLiteral("IPAPGothic")}, 12));
    // Both builders come before FormCreate, which fills the toners' menu and writes into the edit
    // boxes.
    buildMenu();
    buildControls();
    // The menu bar sits above the 321 x 321 client area; the window keeps exactly that size.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    // A starting corner for the first run of placeFrame below, which moves the window if this spot
    // does not suit the screens.
    move(defaultLeft, defaultTop);
    guarded([this] { FormCreate(); })();
    // The final size before the window exists: a window resized after that is placed by its client
    // area, not by its frame, and would stand lower at every start by the height of its title bar.
    adjustSize();
    placeFrame();
    // A session that ends the program without closing the window still saves the settings.
    connect(qApp, &QCoreApplication::aboutToQuit, this, guarded([this] { FormDestroy(); }));
}

// The dialog goes first: it works on the settings, which go with the members.
TMainForm::~TMainForm() { delete FToningDialog; }

void TMainForm::buildControls()
{
    auto* client = new QWidget(this);
    // The children are placed by hand to fill this square: the bar ends at 280 + 33 = 313, leaving
    // the same margin of 8 as left of the plane, and the status bar ends at 300 + 21 = 321.
    client->setFixedSize(321, 321);
    setCentralWidget(client);

    const QFont fixedFont = pixelFont({QStringLiteral("ＭＳ ゴシック"), QStringLiteral("MS Gothic"), QStringLiteral("IPAGothic")}, 16);

    UVImage = new ImageView(client);
    UVImage->setGeometry(8, 0, planeSize, planeSize);
    // The view's mouse events come to eventFilter, which turns them into tint picking.
    UVImage->installEventFilter(this);

    YImage = new ImageView(client);
    YImage->setGeometry(280, 0, barWidth, planeSize);

    ULabel = new QLabel(QStringLiteral("U"), client);
    ULabel->setGeometry(8, 269, 8, 16);
    ULabel->setFont(fixedFont);
    VLabel = new QLabel(QStringLiteral("V"), client);
    VLabel->setGeometry(80, 270, 8, 16);
    VLabel->setFont(fixedFont);

    UEdit = new QLineEdit(client);
    UEdit->setGeometry(24, 266, 33, 24);
    UEdit->setFont(fixedFont);
    VEdit = new QLineEdit(client);
    VEdit->setGeometry(96, 266, 33, 24);
    VEdit->setFont(fixedFont);
    // A file dropped on a box goes to the window, as anywhere else on it.
    UEdit->setAcceptDrops(false);
    VEdit->setAcceptDrops(false);

    ExecuteButton = new QPushButton(caption(Caption::ExecuteButton), client);
    ExecuteButton->setGeometry(240, 264, 75, 27);

    // A child of the client area, not the bar QMainWindow manages. The main window's own
    // status-tip handling would therefore not find it, and event() delivers the hints instead.
    StatusBar = new QStatusBar(client);
    StatusBar->setGeometry(0, 300, 321, 21);
    StatusBar->setSizeGripEnabled(false);
    // A label of its own without a name of its own: assistive tools read the message as its text.
    StatusText = new StatusLabel(StatusBar);
    // The stretch gives the message the room that the permanent labels at the right leave over.
    StatusBar->addWidget(StatusText, 1);

    // Object names, for assistive tools and for tests that look the controls up.
    UVImage->setObjectName(QStringLiteral("UVImage"));
    YImage->setObjectName(QStringLiteral("YImage"));
    ULabel->setObjectName(QStringLiteral("ULabel"));
    VLabel->setObjectName(QStringLiteral("VLabel"));
    UEdit->setObjectName(QStringLiteral("UEdit"));
    VEdit->setObjectName(QStringLiteral("VEdit"));
    ExecuteButton->setObjectName(QStringLiteral("ExecuteButton"));
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    PictureInfo = new QLabel(StatusBar);
    PictureInfo->setObjectName(QStringLiteral("PictureInfo"));
    StatusBar->addPermanentWidget(PictureInfo);
    ToningInfo = new QLabel(StatusBar);
    ToningInfo->setObjectName(QStringLiteral("ToningInfo"));
    StatusBar->addPermanentWidget(ToningInfo);
    // Hidden until toningChanged has something to say.
    ToningInfo->hide();
    StatusText->setObjectName(QStringLiteral("StatusText"));

    // Names and tips for assistive tools and the pointer, in the program's language.
    UVImage->setAccessibleName(caption(Caption::PlaneName));
    UVImage->setToolTip(caption(Caption::PlaneTip));
    YImage->setAccessibleName(caption(Caption::BarName));
    YImage->setToolTip(caption(Caption::BarTip));
    UEdit->setAccessibleName(caption(Caption::UName));
    UEdit->setToolTip(caption(Caption::UTip));
    VEdit->setAccessibleName(caption(Caption::VName));
    VEdit->setToolTip(caption(Caption::VTip));
    ULabel->setBuddy(UEdit);
    ULabel->setToolTip(UEdit->toolTip());
    VLabel->setBuddy(VEdit);
    VLabel->setToolTip(VEdit->toolTip());
    ExecuteButton->setAccessibleName(ExecuteButton->text());
    ExecuteButton->setToolTip(caption(Caption::ExecuteTip));
    // The arrow and page keys step the value; the boxes stay line edits for "$80" and "0x80".
    UEdit->installEventFilter(this);
    VEdit->installEventFilter(this);

    setTabOrder(UEdit, VEdit);
    setTabOrder(VEdit, ExecuteButton);

    // textChanged fires for setText as well as for typing, which is why the mouse, the arrow keys
    // and the toners need only set the text. It stays silent when the text is already the same.
    connect(UEdit, &QLineEdit::textChanged, this, guarded([this](const QString&) { UEditChange(); }));
    connect(VEdit, &QLineEdit::textChanged, this, guarded([this](const QString&) { VEditChange(); }));
    connect(ExecuteButton, &QPushButton::clicked, this, guarded([this] { ExecuteButtonClick(); }));
}

void TMainForm::buildMenu()
{
    QMenuBar* bar = menuBar();
    FileMenu = bar->addMenu(caption(Caption::FileMenu));
    OpenMenu = FileMenu->addAction(caption(Caption::OpenMenu));
    OpenMenu->setStatusTip(caption(Caption::OpenHint));
    // The standard key sequences follow the platform's own habits, unlike the fixed Ctrl+T below.
    OpenMenu->setShortcut(QKeySequence::Open);
    ToneAllMenu = FileMenu->addAction(caption(Caption::ToneAllMenu));
    ToneAllMenu->setStatusTip(caption(Caption::ToneAllHint));
    ToneAllMenu->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    FileMenu->addSeparator();
    ExitMenu = FileMenu->addAction(caption(Caption::ExitMenu));
    ExitMenu->setStatusTip(caption(Caption::ExitHint));
    ExitMenu->setShortcut(QKeySequence::Quit);

    ConfigMenu = bar->addMenu(caption(Caption::ConfigMenu));
    ResetMenu = ConfigMenu->addAction(caption(Caption::ResetMenu));
    ResetMenu->setStatusTip(caption(Caption::ResetHint));
    ConfigMenu->addSeparator();
    // The toners are listed once the settings (with the user's own) have been read.
    TonersMenu = ConfigMenu->addMenu(caption(Caption::TonersMenu));
    ToningMenu = ConfigMenu->addAction(caption(Caption::ToningMenu));
    ToningMenu->setStatusTip(caption(Caption::ToningHint));

    HelpMenu = bar->addMenu(caption(Caption::HelpMenu));
    AboutMenu = HelpMenu->addAction(caption(Caption::AboutMenu));
    AboutMenu->setStatusTip(caption(Caption::AboutHint));
    HelpMenu->addSeparator();
    WebMenu = HelpMenu->addAction(caption(Caption::WebMenu));
    WebMenu->setStatusTip(caption(Caption::WebHint));
    MailMenu = HelpMenu->addAction(caption(Caption::MailMenu));
    MailMenu->setStatusTip(caption(Caption::MailHint));

    connect(OpenMenu, &QAction::triggered, this, guarded([this] { OpenMenuClick(); }));
    connect(ToneAllMenu, &QAction::triggered, this, guarded([this] { ToneAllMenuClick(); }));
    connect(ExitMenu, &QAction::triggered, this, guarded([this] { ExitMenuClick(); }));
    connect(ResetMenu, &QAction::triggered, this, guarded([this] { ResetMenuClick(); }));
    connect(ToningMenu, &QAction::triggered, this, guarded([this] { ToningMenuClick(); }));
    connect(AboutMenu, &QAction::triggered, this, guarded([this] { AboutMenuClick(); }));
    connect(WebMenu, &QAction::triggered, this, guarded([this] { WebMenuClick(); }));
    connect(MailMenu, &QAction::triggered, this, guarded([this] { MailMenuClick(); }));
}

void TMainForm::FormCreate()
{
    // A settings file that cannot be read gives the defaults; the window works and says why.
    Config = std::make_unique<TConfig>(*this, FSettingsPath);
    if (!Config->ReadError().isEmpty())
        Application::showError(Config->ReadError());
    setAcceptDrops(true);
    // Hints reach AppHint through the status-tip events handled in event().
    UVImage->Bitmap().SetSize(planeSize, planeSize);
    // Before the boxes get their text: the change handlers set the marker on this plane.
    DrawUVPlane();
    // Sized before the setText calls below, because each of them can run DrawYBar, which takes the
    // width from this bitmap and writes 256 rows.
    YImage->Bitmap().SetSize(barWidth, planeSize);
    // The change handler runs at once and reads Config, so the settings must be loaded by now. It
    // stores the same value again and draws the marker and the bar.
    UEdit->setText(QString::number(Config->U));
    VEdit->setText(QString::number(Config->V));
    fillTonersMenu();
    toningChanged();
    FDragging = false;
    FSourceBitmap = TBitmap();
}

void TMainForm::FormDestroy()
{
    // Closing the window and quitting the application both lead here, so the second call has to do
    // nothing.
    if (FDestroyed)
        return;
    // Set before saving: a save that throws is not tried a second time when the application quits.
    FDestroyed = true;
    FSourceBitmap = TBitmap();
    if (Config)
        Config->save();
}

// Hints share one label with the program's messages, so a hint replaces the last message and an
// empty hint clears it.
void TMainForm::AppHint(const QString& hint) { setStatusText(hint); }

void TMainForm::setStatusText(const QString& text) { StatusText->setText(text); }

QString TMainForm::statusText() const { return StatusText->text(); }

bool TMainForm::event(QEvent* event)
{
    if (event->type() == QEvent::StatusTip) {
        AppHint(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    // Until the window manager has added the frame, frameGeometry equals geometry and the check
    // waits for a later event. The flag is set before placeFrame because moving the window sends
    // another Move event, which would come back here.
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && !FFrameChecked
        && frameGeometry() != geometry()) {
        // The first placement knew only the client's size; now the whole frame must fit.
        FFrameChecked = true;
        placeFrame();
    }
    return QMainWindow::event(event);
}

void TMainForm::placeFrame()
{
    // For a window, pos() is the corner with the frame included, so it can be compared with a
    // target worked out from frameGeometry.
    const QPoint target = placeOnScreen(frameGeometry(), availableAreas());
    if (target == pos())
        return;
    // Once the window exists, QWidget::move places its client area; the saved corner is the frame's.
    if (QWindow* window = windowHandle())
        window->setFramePosition(target);
    else
        move(target);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    // False from EditKeyPress passes the key on, so ordinary typing still reaches the box.
    if ((watched == UEdit || watched == VEdit) && event->type() == QEvent::KeyPress)
        return EditKeyPress(static_cast<QLineEdit*>(watched), static_cast<QKeyEvent*>(event));
    if (watched != UVImage)
        return QMainWindow::eventFilter(watched, event);
    // A quick second click arrives as a double click instead of a press. It is treated as a press,
    // or a drag begun with it would not pick anything.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        const QPoint at = PixelAt(*static_cast<QMouseEvent*>(event));
        if (event->type() == QEvent::MouseMove)
            UVImageMouseMove(at.x(), at.y());
        else if (event->type() == QEvent::MouseButtonRelease)
            UVImageMouseUp();
        else
            UVImageMouseDown(at.x(), at.y());
        return true;
    }
    default:
        return QMainWindow::eventFilter(watched, event);
    }
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // Shutting down goes on even when the settings cannot be written.
    guarded([this] { FormDestroy(); })();
    event->accept();
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event)
{
    // Only the presence of local files is tested here; whether the window can open them is decided
    // by extension after the drop.
    if (!localFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event)
{
    const QStringList paths = localFiles(event->mimeData());
    if (paths.isEmpty())
        return;
    event->acceptProposedAction();
    OpenImages(paths);
}

void TMainForm::OpenImage(const QString& path)
{
    const auto restoreCursor = busyCursor();
    Picture carried;
    // The members below are set only after a successful load. An unsupported extension returns
    // here and a failed read throws, and both leave the open picture, its name and the status text
    // as they were.
    if (!LoadBitmapFile(FSourceBitmap, path, &carried))
        return;
    // Arrives with an empty bitmap: the pixels are in FSourceBitmap, and the two must be changed
    // together.
    FSourcePicture = std::move(carried);
    FFileName = path;
    Config->LastFolder = QFileInfo(path).absolutePath();
    setStatusText(catalogueText(MessageId::Loaded) + path);
    // Told last among the picture's data, since the dialog's hooks read FSourceBitmap and
    // FSourcePicture.
    if (FToningDialog)
        FToningDialog->sourceChanged();
    PictureInfo->setText(QStringLiteral("%1 %2×%3")
                             .arg(QString::fromUtf8(codecFor(FSourcePicture.format).title))
                             .arg(FSourceBitmap.Width())
                             .arg(FSourceBitmap.Height()));
}

void TMainForm::OpenImages(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    // Judged by extension alone and kept in the order given. Nothing is read yet, so an unreadable
    // picture shows up only when the batch reaches it.
    QStringList pictures;
    for (const QString& path : paths)
        if (workflow::hasPictureExtension(nativePath(path)))
            pictures.append(path);
    // Files the window does not open change nothing, as for a single one.
    if (!pictures.isEmpty())
        FBatchFiles = pictures;
    // The batch list is already in place, so a first file that throws while loading does not undo
    // it.
    OpenImage(paths.constFirst());
}

void TMainForm::OpenMenuClick()
{
    QFileDialog dialog(this, caption(Caption::OpenTitle), Config->LastFolder, caption(Caption::OpenFilter));
    dialog.setSizeGripEnabled(true);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    OpenImages(dialog.selectedFiles());
}

// Goes through closeEvent, which saves the settings.
void TMainForm::ExitMenuClick() { close(); }

bool TMainForm::askSave()
{
    // Yes is the default button for Enter; an answer other than Yes counts as no.
    return QMessageBox::question(this, catalogueText(MessageId::SaveCaption), catalogueText(MessageId::SaveQuestion),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
           == QMessageBox::Yes;
}

void TMainForm::ExecuteButtonClick()
{
    // OpenImage sets the name only after a successful load, so an empty name means no picture has
    // been opened.
    if (FFileName.isEmpty()) {
        setStatusText(catalogueText(MessageId::NoPicture));
        return;
    }
    try {
        workflow::requirePixels(FSourceBitmap);
    } catch (const EmptyPicture&) {
        setStatusText(catalogueText(MessageId::EmptyPicture));
        return;
    }
    // From here on the plane is replaced by the preview. The guard brings back the plane and the
    // cross-hair however the method ends, be it a No, a finished save or an exception.
    const auto restorePlane = qScopeGuard([this] {
        DrawUVPlane();
        showMarker();
    });
    // Taken once, so the preview and the saved file are toned with the same values.
    const workflow::Toning toning = currentToning();
    {
        const auto restoreCursor = busyCursor();
        // The cross-hair belongs to the plane, not to the preview shown in its place.
        UVImage->SetMarker(std::nullopt);
        // Shown the right way up (the square preview turned, not the whole picture); the saved
        // pixels keep the source's orientation and its tag. The whole picture is toned only when
        // it is to be saved.
        UVImage->Bitmap() =
            workflow::upright(workflow::tonedPreview(FSourceBitmap, toning), FSourcePicture.metadata.orientation);
        UVImage->Invalidate();
    }
    // Only painting is wanted here; user input waits until the question is open.
    UVImage->repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (!askSave())
        return;
    // Declared outside the block below, which ends the busy cursor, because the final message
    // needs both the path and the notes.
    std::string savePath;
    QStringList notes;
    if (const std::string pages = workflow::pagesLeftOut(FSourcePicture); !pages.empty())
        notes.append(QString::fromStdString(pages));
    {
        const auto restoreCursor = busyCursor();
        // Joins the two halves of the open picture again. Toning works on result and not on
        // FSourceBitmap, from which the next preview starts, so a second run does not tone on top
        // of the first.
        Picture result = FSourcePicture;
        result.bitmap.Assign(FSourceBitmap);
        workflow::tone(result.bitmap, toning);
        workflow::Observer observer;
        // Captures notes by reference; the observer lives in the inner block and so ends before
        // the list does.
        observer.note = [&](const std::string& note) { notes.append(QString::fromStdString(note)); };
        savePath = workflow::saveResult(std::move(result), nativePath(FFileName), {}, observer);
    }
    QString saved = catalogueText(MessageId::Saved) + QFile::decodeName(QByteArray::fromStdString(savePath));
    // Two notes a and b follow the path as " (a; b)"; without notes the path stands alone.
    if (!notes.isEmpty())
        saved += QStringLiteral(" (") + notes.join(QStringLiteral("; ")) + QLatin1Char(')');
    setStatusText(saved);
}

bool TMainForm::askToneAll(qsizetype count)
{
    // Empty means a single tint at full strength, and the question then names U and V; otherwise
    // it quotes the split or strength text.
    const QString toning = toningText();
    const QString question = toning.isEmpty() ? caption(Caption::ToneAllQuestion).arg(count).arg(Config->U).arg(Config->V)
                                              : caption(Caption::ToneAllToningQuestion).arg(count).arg(toning);
    return QMessageBox::question(this, catalogueText(MessageId::SaveCaption), question, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes)
           == QMessageBox::Yes;
}

void TMainForm::toneAllProgress(QProgressDialog& progress, qsizetype done, qsizetype all, const QString& next)
{
    progress.setLabelText(caption(Caption::ToneAllProgress).arg(done).arg(all).arg(next));
    // For a modal dialog setValue also processes pending events. That lets a click on Cancel be
    // noticed, so callers should ask wasCanceled after this and not before.
    progress.setValue(static_cast<int>(done));
}

void TMainForm::ToneAllMenuClick()
{
    if (FBatchFiles.isEmpty()) {
        setStatusText(catalogueText(MessageId::NoPicture));
        return;
    }
    // A copy: the run turns an event loop, in which the list could be replaced.
    const QStringList files = FBatchFiles;
    // Asked once for the whole run; the single pictures are then saved without further questions.
    if (!askToneAll(files.size()))
        return;
    // Read once, after the question, so the whole batch gets the same toning.
    const workflow::Toning toning = currentToning();

    QProgressDialog progress(this);
    progress.setWindowTitle(caption(Caption::ToneAllTitle));
    // Keeps the main window and the toning dialog from being used while the batch runs.
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setRange(0, static_cast<int>(files.size()));
    // Without these two the dialog would reset and hide itself on reaching its maximum; it is
    // hidden explicitly after the loop.
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    // Shown at once, not after Qt's usual waiting time for short jobs.
    progress.setMinimumDuration(0);
    progress.show();
    BatchResult result;
    result.all = static_cast<std::size_t>(files.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
        toneAllProgress(progress, i, files.size(), QFileInfo(files.at(i)).fileName());
        // A cancel takes effect between pictures: the one in work is finished and saved.
        if (progress.wasCanceled()) {
            // Picture i has not begun, so it counts too: a cancel seen at i = 2 of 5 gives 3 not
            // started, and the other two are among the saved or the failed.
            result.notStarted = static_cast<std::size_t>(files.size() - i);
            break;
        }
        workflow::Job job;
        job.input = nativePath(files.at(i));
        job.toning = toning;
        // A failure comes back as a value and is noted with its file name, so one bad picture does
        // not stop those after it.
        const workflow::Outcome outcome = RunInBackground(job);
        if (outcome.failed)
            result.failures.append(files.at(i) + QStringLiteral(": ") + QString::fromStdString(outcome.message));
        else
            ++result.saved;
    }
    // The loop reports only pictures about to start, so a full run needs this last step from n - 1
    // to n. After a cancel the bar stays where it was.
    if (result.notStarted == 0)
        toneAllProgress(progress, files.size(), files.size(), QString());
    progress.hide();

    setStatusText(BatchStatusText(result));
    if (const QString summary = BatchSummaryText(result); !summary.isEmpty()) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Tomarel"), summary, QMessageBox::Ok, this);
        // File names may contain characters such as < and &, which must appear as they are and not
        // be read as markup.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
}

workflow::Toning TMainForm::currentToning() const
{
    workflow::Toning toning;
    // Filled in even when a split is on; the split, left unset otherwise, then takes its place.
    toning.tint = {Config->U, Config->V};
    if (Config->Split)
        toning.split = workflow::Split{Config->Shadows, Config->Highlights, Config->Balance};
    toning.strength = Config->Strength;
    return toning;
}

void TMainForm::DrawUVPlane()
{
    TBitmap& plane = UVImage->Bitmap();
    // After a preview that failed half-way the bitmap may hold another size.
    if (plane.Width() != planeSize || plane.Height() != planeSize || plane.PixelFormat() != pf24bit) {
        plane = TBitmap();
        plane.SetSize(planeSize, planeSize);
    }
    // Brightness is held at 127, with U running to the right and V downwards: pixel (200, 40)
    // shows the colour of U = 200, V = 40. Picking and the cross-hair rely on the same layout.
    for (int y = 0; y < planeSize; ++y) {
        std::uint8_t* row = plane.ScanLine(y);
        for (int x = 0; x < planeSize; ++x) {
            const TBGR colour =
                YUVToRGB({127, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)});
            std::memcpy(row + 3 * x, &colour, sizeof colour);
        }
    }
    UVImage->Invalidate();
}

void TMainForm::DrawYBar()
{
    const std::uint8_t U = Config->U;
    const std::uint8_t V = Config->V;
    TBitmap& bar = YImage->Bitmap();
    const int W = bar.Width();
    // Brightness runs downwards from 255 in row 0 to 0 in row 255, at the current U and V.
    for (int r = 0; r < planeSize; ++r)
        fillRow(bar.ScanLine(r), W, YUVToRGB({static_cast<std::uint8_t>(255 - r), U, V}));
    YImage->Invalidate();
}

void TMainForm::UEditChange()
{
    // Text that is empty, no number or out of range leaves the last good value in Config. With
    // "300" in the box after 30, the marker, the bar and the toning stay at 30 while the box keeps
    // what was typed.
    if (const auto value = editValue(UEdit); value >= 0 && value <= 255)
        Config->U = static_cast<std::uint8_t>(value);
    showMarker();
    DrawYBar();
    // The dialog is made on first use, so it may not exist yet.
    if (FToningDialog)
        FToningDialog->schedulePreview();
}

void TMainForm::VEditChange()
{
    // The same rule as for U: a bad text keeps the last good V.
    if (const auto value = editValue(VEdit); value >= 0 && value <= 255)
        Config->V = static_cast<std::uint8_t>(value);
    showMarker();
    DrawYBar();
    if (FToningDialog)
        FToningDialog->schedulePreview();
}

// Uses the stored tint and not the boxes' text, so the cross-hair stays within the plane while a
// box holds something unusable.
void TMainForm::showMarker() { UVImage->SetMarker(QPoint(Config->U, Config->V)); }

bool TMainForm::EditKeyPress(QLineEdit* edit, const QKeyEvent* key)
{
    // Arrows on the numeric keypad carry the keypad modifier and still count. Combinations such as
    // Shift+Up are left to the box.
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    int step = 0;
    switch (key->key()) {
    case Qt::Key_Up: step = 1; break;
    case Qt::Key_Down: step = -1; break;
    case Qt::Key_PageUp: step = 16; break;
    case Qt::Key_PageDown: step = -16; break;
    default: return false;
    }
    // From what the box shows when it holds a value, else from the tint it stands for.
    std::int32_t value = editValue(edit);
    if (value < 0 || value > 255)
        value = edit == UEdit ? Config->U : Config->V;
    // The result is written in decimal and stops at the ends: 250 with Page Up gives 255, not 266,
    // and "$80" with Up becomes 129. At an end the key is still taken, though the text does not
    // change.
    edit->setText(QString::number(std::clamp(value + step, 0, 255)));
    return true;
}

void TMainForm::UVImageMouseDown(int X, int Y)
{
    // Moves pick a tint only between a press and a release; without this flag, merely passing over
    // the plane would change it.
    FDragging = true;
    // Each setText runs its change handler, which stores the value and moves the cross-hair.
    UEdit->setText(QString::number(X));
    VEdit->setText(QString::number(Y));
    DrawYBar();
}

void TMainForm::UVImageMouseMove(int X, int Y)
{
    if (!FDragging)
        return;
    // A drag may leave the plane while the button is held. Each axis is tested alone, so at X =
    // 300, Y = 40 U keeps its last value while V still follows to 40.
    if (X >= 0 && X <= 255)
        UEdit->setText(QString::number(X));
    if (Y >= 0 && Y <= 255)
        VEdit->setText(QString::number(Y));
    DrawYBar();
}

void TMainForm::UVImageMouseUp() { FDragging = false; }

void TMainForm::ResetMenuClick()
{
    // Only the tint goes back to its default; split and strength are not touched.
    UEdit->setText(QString::number(TConfig::DefaultU));
    VEdit->setText(QString::number(TConfig::DefaultV));
    DrawYBar();
}

void TMainForm::AboutMenuClick() { ShowAbout(this); }

void TMainForm::WebMenuClick() { OpenWebPage(); }

void TMainForm::MailMenuClick() { SendMail(); }

// Toners and the toning dialog.

void TMainForm::fillTonersMenu()
{
    // Clearing deletes the actions the menu owns, the save command among them. SaveTonerMenu is
    // therefore made anew below, and a pointer to it must not be kept across a refill.
    TonersMenu->clear();
    const auto add = [this](const QString& name, workflow::Tint tint) {
        // A menu shows the text after the tab in its right-hand column, where shortcuts usually
        // stand, so the values line up.
        QAction* item = TonersMenu->addAction(name + QLatin1Char('\t') + QStringLiteral("%1,%2").arg(tint.u).arg(tint.v));
        item->setStatusTip(caption(Caption::TonerHint).arg(name).arg(tint.u).arg(tint.v));
        item->setData(name);
        // The tint is captured by value, since the loop's data is gone by the time the item is
        // chosen.
        connect(item, &QAction::triggered, this, guarded([this, tint] { TonerMenuClick(tint); }));
    };
    for (const Toner& toner : builtinToners())
        add(QString::fromUtf8(toner.name.data(), static_cast<qsizetype>(toner.name.size())), {toner.tint.U, toner.tint.V});
    // Without toners of the user's own there is no group to set apart, and two separators would
    // meet.
    if (!Config->Toners.empty())
        TonersMenu->addSeparator();
    for (const TConfig::SavedToner& toner : Config->Toners)
        add(toner.name, toner.tint);
    TonersMenu->addSeparator();
    SaveTonerMenu = TonersMenu->addAction(caption(Caption::SaveTonerMenu));
    SaveTonerMenu->setStatusTip(caption(Caption::SaveTonerHint));
    connect(SaveTonerMenu, &QAction::triggered, this, guarded([this] { SaveTonerMenuClick(); }));
}

void TMainForm::TonerMenuClick(workflow::Tint tint)
{
    // Goes through the boxes so that storing, marker and dialog preview follow from their change
    // handlers.
    UEdit->setText(QString::number(tint.u));
    VEdit->setText(QString::number(tint.v));
    DrawYBar();
}

bool TMainForm::askTonerName(QString& name)
{
    bool given = false;
    // name is both the text first offered and the answer; it is overwritten on a cancel too, so
    // the caller must look at the returned flag.
    name = QInputDialog::getText(this, caption(Caption::SaveTonerTitle), caption(Caption::SaveTonerLabel),
                                 QLineEdit::Normal, name, &given);
    return given;
}

void TMainForm::SaveTonerMenuClick()
{
    QString name;
    if (!askTonerName(name))
        return;
    // Trimmed before the checks, so blanks around a name can neither get it past them nor be saved
    // with it.
    name = name.trimmed();
    const std::string text = name.toStdString();
    if (!validTonerName(text)) {
        setStatusText(caption(Caption::TonerNameInvalid).arg(name));
        return;
    }
    // Built-in names are refused, so a name in the menu cannot stand for both a built-in toner and
    // one of the user's.
    if (findToner(text) != nullptr) {
        setStatusText(caption(Caption::TonerNameBuiltin).arg(name));
        return;
    }
    // The stored tint, which may differ from the boxes while one of them holds unusable text.
    const workflow::Tint tint{Config->U, Config->V};
    Config->saveToner(name, tint);
    // After saving, because the menu is rebuilt from Config's toners; an open dialog is told for
    // the same reason.
    fillTonersMenu();
    if (FToningDialog)
        FToningDialog->refreshToners();
    setStatusText(caption(Caption::TonerSaved).arg(name).arg(tint.u).arg(tint.v));
}

void TMainForm::ToningMenuClick()
{
    // Made once and then kept, so later calls just bring the same dialog back. Its hooks read this
    // window's state at the time they are called, so they follow a newly opened picture.
    if (FToningDialog == nullptr) {
        ToningDialog::Hooks hooks;
        hooks.chooseTint = [this](workflow::Tint tint) { TonerMenuClick(tint); };
        hooks.changed = [this] { toningChanged(); };
        hooks.toning = [this] { return currentToning(); };
        // The return type is spelled out because a lambda would otherwise return a copy, and the
        // hook's reference would point to a temporary.
        hooks.source = [this]() -> const TBitmap& { return FSourceBitmap; };
        hooks.orientation = [this] { return FSourcePicture.metadata.orientation; };
        FToningDialog = new ToningDialog(*Config, std::move(hooks), this);
    }
    // Show alone would not bring forward a dialog that is already open behind another window.
    FToningDialog->show();
    FToningDialog->raise();
    FToningDialog->activateWindow();
}

QString TMainForm::toningText() const
{
    // Full strength is 100. A split at strength 80 gives the combined text, a split at 100 the
    // split text, strength 80 alone the strength text, and neither gives an empty string, which
    // the callers take as plain tinting.
    const bool weaker = Config->Strength < 100;
    if (Config->Split)
        return weaker ? caption(Caption::SplitAndStrengthOn).arg(Config->Strength) : caption(Caption::SplitOn);
    return weaker ? caption(Caption::StrengthOn).arg(Config->Strength) : QString();
}

void TMainForm::toningChanged()
{
    const QString text = toningText();
    // An empty label is hidden as well, so it takes no room from the message.
    ToningInfo->setText(text);
    ToningInfo->setVisible(!text.isEmpty());
}
