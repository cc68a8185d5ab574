#include "mainform.h"

#include "application.h"
#include "color.h"
#include "errors.h"
#include "imageview.h"
#include "inifile.h"
#include "myutils.h"
#include "naming.h"
#include "workflow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QUrl>

#include <cmath>
#include <cstring>

namespace {

constexpr int planeSize = 256;
constexpr int barWidth = 33;
constexpr int defaultLeft = 392;
constexpr int defaultTop = 223;

std::string nativePath(const QString& path) { return QFile::encodeName(path).toStdString(); }

QString catalogueText(MessageId id)
{
    const std::string_view message = text(id);
    return QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
}

// The Windows faces when they are installed (fontconfig may know them by their Japanese or their
// English name), otherwise their metric-compatible free twins.
QFont pixelFont(const QStringList& families, int pixels)
{
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixels);
    return font;
}

auto busyCursor()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    return qScopeGuard([] { QApplication::restoreOverrideCursor(); });
}

void fillRow(std::uint8_t* row, int width, TBGR colour)
{
    for (int x = 0; x < width; ++x)
        std::memcpy(row + 3 * x, &colour, sizeof colour);
}

// The edit box's value by the settings' integer conversion, -1 when the text does not convert.
std::int32_t editValue(const QLineEdit* edit)
{
    std::int32_t value = -1;
    if (!ini::ParseInteger(edit->text().toStdString(), value, ini::HexPrefixes::DollarAnd0xAndX))
        return -1;
    return value;
}

QString firstLocalFile(const QMimeData* data)
{
    if (data == nullptr || !data->hasUrls())
        return {};
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            return url.toLocalFile();
    return {};
}

} // namespace

bool LoadBitmapFile(TBitmap& bitmap, const QString& path)
{
    const std::string file = nativePath(path);
    if (!workflow::hasPictureExtension(file))
        return false;
    // Loaded aside, so a file that fails half-way leaves the previous picture in place.
    bitmap = workflow::loadPicture(file).bitmap;
    return true;
}

QString CommandLineFile(const QStringList& arguments)
{
    if (arguments.size() < 2 || arguments.at(1).isEmpty())
        return {};
    return QFileInfo(arguments.at(1)).absoluteFilePath();
}

TMainForm::TMainForm(const QString& settingsPath, QWidget* parent)
    : QMainWindow(parent),
      FSettingsPath(settingsPath.isEmpty() ? SettingsPath(QCoreApplication::applicationFilePath()) : settingsPath)
{
    setWindowTitle(QStringLiteral("Tomarel"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setFont(pixelFont({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"), QStringLiteral("IPAPGothic")}, 12));
    buildMenu();
    buildControls();
    // The menu bar sits above the 321 x 321 client area; the window keeps exactly that size.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    move(defaultLeft, defaultTop);
    guarded([this] { FormCreate(); })();
    // A session that ends the program without closing the window still saves the settings.
    connect(qApp, &QCoreApplication::aboutToQuit, this, guarded([this] { FormDestroy(); }));
}

TMainForm::~TMainForm() = default;

void TMainForm::buildControls()
{
    auto* client = new QWidget(this);
    client->setFixedSize(321, 321);
    setCentralWidget(client);

    const QFont fixedFont = pixelFont({QStringLiteral("ＭＳ ゴシック"), QStringLiteral("MS Gothic"), QStringLiteral("IPAGothic")}, 16);

    UVImage = new ImageView(client);
    UVImage->setGeometry(8, 0, planeSize, planeSize);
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

    ExecuteButton = new QPushButton(QStringLiteral("実行"), client);
    ExecuteButton->setGeometry(240, 264, 75, 27);

    StatusBar = new QStatusBar(client);
    StatusBar->setGeometry(0, 300, 321, 21);
    StatusBar->setSizeGripEnabled(false);

    // Object names, for assistive tools and for tests that look the controls up.
    UVImage->setObjectName(QStringLiteral("UVImage"));
    YImage->setObjectName(QStringLiteral("YImage"));
    ULabel->setObjectName(QStringLiteral("ULabel"));
    VLabel->setObjectName(QStringLiteral("VLabel"));
    UEdit->setObjectName(QStringLiteral("UEdit"));
    VEdit->setObjectName(QStringLiteral("VEdit"));
    ExecuteButton->setObjectName(QStringLiteral("ExecuteButton"));
    StatusBar->setObjectName(QStringLiteral("StatusBar"));

    setTabOrder(UEdit, VEdit);
    setTabOrder(VEdit, ExecuteButton);

    connect(UEdit, &QLineEdit::textChanged, this, guarded([this](const QString&) { UEditChange(); }));
    connect(VEdit, &QLineEdit::textChanged, this, guarded([this](const QString&) { VEditChange(); }));
    connect(ExecuteButton, &QPushButton::clicked, this, guarded([this] { ExecuteButtonClick(); }));
}

void TMainForm::buildMenu()
{
    QMenuBar* bar = menuBar();
    FileMenu = bar->addMenu(QStringLiteral("文書(&F)"));
    OpenMenu = FileMenu->addAction(QStringLiteral("画像を開く(&O)..."));
    OpenMenu->setStatusTip(QStringLiteral("画像を開きます"));
    OpenMenu->setShortcut(QKeySequence::Open);
    FileMenu->addSeparator();
    ExitMenu = FileMenu->addAction(QStringLiteral("終了(&X)"));
    ExitMenu->setStatusTip(QStringLiteral("終了します"));
    ExitMenu->setShortcut(QKeySequence::Quit);

    ConfigMenu = bar->addMenu(QStringLiteral("設定(&C)"));
    ResetMenu = ConfigMenu->addAction(QStringLiteral("初期値に戻す(&R)"));
    ResetMenu->setStatusTip(QStringLiteral("全ての設定を初期状態に戻します"));

    HelpMenu = bar->addMenu(QStringLiteral("情報(&H)"));
    AboutMenu = HelpMenu->addAction(QStringLiteral("Tomarelについて(&A)..."));
    AboutMenu->setStatusTip(QStringLiteral("バージョン情報等を表示します"));
    HelpMenu->addSeparator();
    WebMenu = HelpMenu->addAction(QStringLiteral("作者のページを開く(&W)"));
    WebMenu->setStatusTip(QStringLiteral("作者のウェブページを開きます"));
    MailMenu = HelpMenu->addAction(QStringLiteral("作者へメールを出す(&M)"));
    MailMenu->setStatusTip(QStringLiteral("作者にメールを出します"));

    connect(OpenMenu, &QAction::triggered, this, guarded([this] { OpenMenuClick(); }));
    connect(ExitMenu, &QAction::triggered, this, guarded([this] { ExitMenuClick(); }));
    connect(ResetMenu, &QAction::triggered, this, guarded([this] { ResetMenuClick(); }));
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
    DrawUVPlane();
    YImage->Bitmap().SetSize(barWidth, planeSize);
    UEdit->setText(QString::number(Config->U));
    VEdit->setText(QString::number(Config->V));
    FDragging = false;
    FSourceBitmap = TBitmap();
}

void TMainForm::FormDestroy()
{
    if (FDestroyed)
        return;
    FDestroyed = true;
    FSourceBitmap = TBitmap();
    if (Config)
        Config->save();
}

void TMainForm::AppHint(const QString& hint) { setStatusText(hint); }

void TMainForm::setStatusText(const QString& text)
{
    if (text.isEmpty())
        StatusBar->clearMessage();
    else
        StatusBar->showMessage(text);
}

bool TMainForm::event(QEvent* event)
{
    if (event->type() == QEvent::StatusTip) {
        AppHint(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return QMainWindow::event(event);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != UVImage)
        return QMainWindow::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const int X = static_cast<int>(std::floor(mouse->position().x()));
        const int Y = static_cast<int>(std::floor(mouse->position().y()));
        if (event->type() == QEvent::MouseMove)
            UVImageMouseMove(X, Y);
        else if (event->type() == QEvent::MouseButtonRelease)
            UVImageMouseUp();
        else
            UVImageMouseDown(X, Y);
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
    if (!firstLocalFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event)
{
    const QString path = firstLocalFile(event->mimeData());
    if (path.isEmpty())
        return;
    event->acceptProposedAction();
    OpenImage(path);
}

void TMainForm::OpenImage(const QString& path)
{
    const auto restoreCursor = busyCursor();
    if (!LoadBitmapFile(FSourceBitmap, path))
        return;
    FFileName = path;
    setStatusText(catalogueText(MessageId::Loaded) + path);
}

void TMainForm::OpenMenuClick()
{
    QFileDialog dialog(this, QStringLiteral("画像を開く"), QString(), QStringLiteral("画像 (*.bmp)"));
    dialog.setSizeGripEnabled(true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    OpenImage(dialog.selectedFiles().constFirst());
}

void TMainForm::ExitMenuClick() { close(); }

bool TMainForm::askSave()
{
    return QMessageBox::question(this, catalogueText(MessageId::SaveCaption), catalogueText(MessageId::SaveQuestion),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
           == QMessageBox::Yes;
}

void TMainForm::ExecuteButtonClick()
{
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
    const auto restorePlane = qScopeGuard([this] { DrawUVPlane(); });
    TBitmap T;
    {
        const auto restoreCursor = busyCursor();
        T.Assign(FSourceBitmap);
        workflow::tone(T, currentToning());
        UVImage->Bitmap() = workflow::preview(T);
        UVImage->Invalidate();
    }
    // Only painting is wanted here; user input waits until the question is open.
    UVImage->repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (!askSave())
        return;
    const std::string savePath = workflow::outputPath(nativePath(FFileName));
    {
        const auto restoreCursor = busyCursor();
        workflow::save(Picture{std::move(T), ImageFormat::Bmp}, savePath);
    }
    setStatusText(catalogueText(MessageId::Saved) + QFile::decodeName(QByteArray::fromStdString(savePath)));
}

workflow::Toning TMainForm::currentToning() const
{
    workflow::Toning toning;
    toning.tint = {Config->U, Config->V};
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
    for (int r = 0; r < planeSize; ++r)
        fillRow(bar.ScanLine(r), W, YUVToRGB({static_cast<std::uint8_t>(255 - r), U, V}));
    YImage->Invalidate();
}

void TMainForm::UEditChange()
{
    if (const auto value = editValue(UEdit); value >= 0 && value <= 255)
        Config->U = static_cast<std::uint8_t>(value);
    DrawYBar();
}

void TMainForm::VEditChange()
{
    if (const auto value = editValue(VEdit); value >= 0 && value <= 255)
        Config->V = static_cast<std::uint8_t>(value);
    DrawYBar();
}

void TMainForm::UVImageMouseDown(int X, int Y)
{
    FDragging = true;
    UEdit->setText(QString::number(X));
    VEdit->setText(QString::number(Y));
    DrawYBar();
}

void TMainForm::UVImageMouseMove(int X, int Y)
{
    if (!FDragging)
        return;
    if (X >= 0 && X <= 255)
        UEdit->setText(QString::number(X));
    if (Y >= 0 && Y <= 255)
        VEdit->setText(QString::number(Y));
    DrawYBar();
}

void TMainForm::UVImageMouseUp() { FDragging = false; }

void TMainForm::ResetMenuClick()
{
    UEdit->setText(QString::number(TConfig::DefaultU));
    VEdit->setText(QString::number(TConfig::DefaultV));
    DrawYBar();
}

void TMainForm::AboutMenuClick() { ShowAbout(this); }

void TMainForm::WebMenuClick() { OpenWebPage(); }

void TMainForm::MailMenuClick() { SendMail(); }
