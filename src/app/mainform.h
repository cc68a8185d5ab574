// TMainForm: the program's window, its tint picker and the load, tone, preview and save workflow.
#pragma once

#include "bitmap.h"
#include "codec.h"
#include "config.h"
#include "job.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <memory>

class ImageView;
class QAction;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressDialog;
class QPushButton;
class QStatusBar;
class StatusLabel;
class ToningDialog;

// Loads a picture file (.bmp .png .jpg .jpeg .webp .tif .tiff in any case; the content decides the
// format) into bitmap in 24-bit form; false for any other file name, without a message. Failures
// to read throw, and leave bitmap as it was. carried, when given, gets the rest of the picture
// (format, alpha, metadata; its bitmap empty).
[[nodiscard]] bool LoadBitmapFile(TBitmap& bitmap, const QString& path, Picture* carried = nullptr);

class TMainForm : public QMainWindow {
public:
    // settingsPath: the settings file; empty means the program's own (SettingsPath).
    explicit TMainForm(const QString& settingsPath = QString(), QWidget* parent = nullptr);
    ~TMainForm() override;

    void OpenImage(const QString& path);
    // Several pictures at once (a drop, the open dialog, the command line): the first is opened as
    // OpenImage does, and those the window opens become the pictures the tone-all command works on.
    void OpenImages(const QStringList& paths);
    // The pictures the tone-all command works on.
    const QStringList& BatchFiles() const { return FBatchFiles; }

    // The controls, for tests and tools that drive the window; the window owns them.
    ImageView* uvImage() const { return UVImage; }
    ImageView* yImage() const { return YImage; }
    QLineEdit* uEdit() const { return UEdit; }
    QLineEdit* vEdit() const { return VEdit; }
    QPushButton* executeButton() const { return ExecuteButton; }
    QStatusBar* statusPanel() const { return StatusBar; }
    // The status bar's message, whole (the bar paints it elided when it is long).
    QString statusText() const;
    QLabel* pictureInfo() const { return PictureInfo; }
    QMenu* fileMenu() const { return FileMenu; }
    QAction* openMenu() const { return OpenMenu; }
    QAction* toneAllMenu() const { return ToneAllMenu; }
    QAction* exitMenu() const { return ExitMenu; }
    QAction* resetMenu() const { return ResetMenu; }
    QMenu* tonersMenu() const { return TonersMenu; }
    QAction* saveTonerMenu() const { return SaveTonerMenu; }
    QAction* toningMenu() const { return ToningMenu; }
    // At the status bar's right while split toning or a strength below 100 is on.
    QLabel* toningInfo() const { return ToningInfo; }
    // The toning dialog once it was opened, else nullptr.
    ToningDialog* toningDialog() const { return FToningDialog; }
    TConfig& config() const { return *Config; }

    // What the execute and tone-all commands tone with: U and V, or the split in their place, at the
    // strength.
    workflow::Toning currentToning() const;

protected:
    // The save question; tests answer it themselves.
    virtual bool askSave();
    // The tone-all command's one question before it starts, and its progress as each picture starts;
    // tests answer and cancel there.
    virtual bool askToneAll(qsizetype count);
    virtual void toneAllProgress(QProgressDialog& progress, qsizetype done, qsizetype all, const QString& next);
    // The name for the current tint as a toner; false when the user gives none.
    virtual bool askTonerName(QString& name);

    void FormCreate();
    void FormDestroy();
    void AppHint(const QString& hint);

    void OpenMenuClick();
    void ToneAllMenuClick();
    void ExitMenuClick();
    void ExecuteButtonClick();
    void ResetMenuClick();
    void AboutMenuClick();
    void WebMenuClick();
    void MailMenuClick();
    // A toner from the menu or the toning dialog: U and V as if typed into their boxes.
    void TonerMenuClick(workflow::Tint tint);
    void SaveTonerMenuClick();
    void ToningMenuClick();

    void DrawUVPlane();
    void DrawYBar();
    void UEditChange();
    void VEditChange();
    void UVImageMouseDown(int X, int Y);
    void UVImageMouseMove(int X, int Y);
    void UVImageMouseUp();
    // Up and Down step U or V by 1, Page Up and Page Down by 16, within 0..255; true when taken.
    bool EditKeyPress(QLineEdit* edit, const QKeyEvent* key);

    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    bool FDragging = false;
    TBitmap FSourceBitmap;
    Picture FSourcePicture; // the rest of the open picture: format, alpha, metadata
    QString FFileName;
    QStringList FBatchFiles;

private:
    ImageView* UVImage = nullptr;
    ImageView* YImage = nullptr;
    QLabel* ULabel = nullptr;
    QLabel* VLabel = nullptr;
    QLineEdit* UEdit = nullptr;
    QLineEdit* VEdit = nullptr;
    QPushButton* ExecuteButton = nullptr;
    QStatusBar* StatusBar = nullptr;
    StatusLabel* StatusText = nullptr;
    QLabel* PictureInfo = nullptr; // format and size of the open picture, at the status bar's right
    QLabel* ToningInfo = nullptr;
    ToningDialog* FToningDialog = nullptr;

    QMenu* FileMenu = nullptr;
    QAction* OpenMenu = nullptr;
    QAction* ToneAllMenu = nullptr;
    QAction* ExitMenu = nullptr;
    QMenu* ConfigMenu = nullptr;
    QAction* ResetMenu = nullptr;
    QMenu* TonersMenu = nullptr;
    QAction* SaveTonerMenu = nullptr;
    QAction* ToningMenu = nullptr;
    QMenu* HelpMenu = nullptr;
    QAction* AboutMenu = nullptr;
    QAction* WebMenu = nullptr;
    QAction* MailMenu = nullptr;

    std::unique_ptr<TConfig> Config;

    void buildControls();
    void buildMenu();
    void setStatusText(const QString& text);
    // The cross-hair on the plane at the current tint.
    void showMarker();
    // The toners' menu: the built-in ones, the user's, then the save command.
    void fillTonersMenu();
    // After strength, split or balance changed: the status bar's label and the dialog's preview.
    void toningChanged();
    // What the status bar's toning label says; empty for the one tint at full strength.
    QString toningText() const;

    QString FSettingsPath;
    bool FDestroyed = false;

    // Moves the frame so that the whole window lies on a screen; a window on screen stays put.
    void placeFrame();
    // The frame's size is known only once the window manager has framed the window.
    bool FFrameChecked = false;
};
