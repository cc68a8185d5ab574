// TMainForm: the program's window, its tint picker and the load, tone, preview and save workflow.
#pragma once

#include "bitmap.h"
#include "config.h"
#include "job.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <memory>

class ImageView;
class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStatusBar;

// Loads a ".bmp" file (the extension in any case) into bitmap in 24-bit form; false for any other
// file name, without a message. Failures to read throw, and leave bitmap as it was.
[[nodiscard]] bool LoadBitmapFile(TBitmap& bitmap, const QString& path);

// The picture named on the command line (the first argument after the program), as a full path;
// empty when there is none.
QString CommandLineFile(const QStringList& arguments);

class TMainForm : public QMainWindow {
public:
    // settingsPath: the settings file; empty means the one beside the program.
    explicit TMainForm(const QString& settingsPath = QString(), QWidget* parent = nullptr);
    ~TMainForm() override;

    void OpenImage(const QString& path);

    // The controls, for tests and tools that drive the window; the window owns them.
    ImageView* uvImage() const { return UVImage; }
    ImageView* yImage() const { return YImage; }
    QLineEdit* uEdit() const { return UEdit; }
    QLineEdit* vEdit() const { return VEdit; }
    QPushButton* executeButton() const { return ExecuteButton; }
    QStatusBar* statusPanel() const { return StatusBar; }
    QMenu* fileMenu() const { return FileMenu; }
    QAction* openMenu() const { return OpenMenu; }
    QAction* exitMenu() const { return ExitMenu; }
    QAction* resetMenu() const { return ResetMenu; }
    TConfig& config() const { return *Config; }

protected:
    // The save question; tests answer it themselves.
    virtual bool askSave();

    void FormCreate();
    void FormDestroy();
    void AppHint(const QString& hint);

    void OpenMenuClick();
    void ExitMenuClick();
    void ExecuteButtonClick();
    void ResetMenuClick();
    void AboutMenuClick();
    void WebMenuClick();
    void MailMenuClick();

    void DrawUVPlane();
    void DrawYBar();
    void UEditChange();
    void VEditChange();
    void UVImageMouseDown(int X, int Y);
    void UVImageMouseMove(int X, int Y);
    void UVImageMouseUp();

    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    bool FDragging = false;
    TBitmap FSourceBitmap;
    QString FFileName;

private:
    ImageView* UVImage = nullptr;
    ImageView* YImage = nullptr;
    QLabel* ULabel = nullptr;
    QLabel* VLabel = nullptr;
    QLineEdit* UEdit = nullptr;
    QLineEdit* VEdit = nullptr;
    QPushButton* ExecuteButton = nullptr;
    QStatusBar* StatusBar = nullptr;

    QMenu* FileMenu = nullptr;
    QAction* OpenMenu = nullptr;
    QAction* ExitMenu = nullptr;
    QMenu* ConfigMenu = nullptr;
    QAction* ResetMenu = nullptr;
    QMenu* HelpMenu = nullptr;
    QAction* AboutMenu = nullptr;
    QAction* WebMenu = nullptr;
    QAction* MailMenu = nullptr;

    std::unique_ptr<TConfig> Config;

    void buildControls();
    void buildMenu();
    void setStatusText(const QString& text);
    // What the execute command tones with: the current tint.
    workflow::Toning currentToning() const;

    QString FSettingsPath;
    bool FDestroyed = false;
};
