// ToningDialog: the toner list, strength, split toning and a live preview of the open picture. It
// edits the settings' toning directly; U and V it changes only through the window's edit boxes.
#pragma once

#include "bitmap.h"
#include "config.h"
#include "job.h"

#include <QDialog>

#include <functional>

class ImageView;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSlider;
class QSpinBox;
class QTimer;

// A small chroma plane (128 x 128, U across and V down over the whole 0..255) with U and V boxes.
class TintPicker : public QWidget {
public:
    TintPicker(const QString& name, QWidget* parent = nullptr);

    // Shows tint without reporting it.
    void setTint(workflow::Tint tint);
    workflow::Tint tint() const { return m_tint; }
    // Called with every tint taken from the plane or the boxes.
    std::function<void(workflow::Tint)> onChange;

    ImageView* plane() const { return m_plane; }
    QLineEdit* uEdit() const { return m_u; }
    QLineEdit* vEdit() const { return m_v; }

    static constexpr int planeSize = 128;
    // The chroma of a plane pixel and the pixel that shows a chroma.
    static std::uint8_t chromaAt(int pixel);
    static int pixelOf(std::uint8_t chroma);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void edited();
    void pick(int x, int y);

    ImageView* m_plane;
    QLineEdit* m_u;
    QLineEdit* m_v;
    workflow::Tint m_tint;
    bool m_dragging = false;
    bool m_showing = false;
};

class ToningDialog : public QDialog {
public:
    struct Hooks {
        std::function<void(workflow::Tint)> chooseTint; // a toner picked: the window's boxes take it
        std::function<void()> changed;                  // strength, split or balance changed
        std::function<workflow::Toning()> toning;       // the whole current toning
        std::function<const TBitmap&()> source;         // the open picture, empty when none
        std::function<std::uint16_t()> orientation;     // its orientation tag
    };
    ToningDialog(TConfig& config, Hooks hooks, QWidget* parent = nullptr);

    // The list again after a toner was saved.
    void refreshToners();
    // The controls again from the settings (after their reset).
    void refreshControls();
    // Another picture was opened.
    void sourceChanged();
    // The preview follows soon; several changes in a row make one.
    void schedulePreview();
    // The preview at once, for tests that do not wait.
    void updatePreview();

    QListWidget* tonerList() const { return m_toners; }
    QSlider* strengthSlider() const { return m_strengthSlider; }
    QSpinBox* strengthBox() const { return m_strengthBox; }
    QGroupBox* splitBox() const { return m_split; }
    TintPicker* shadows() const { return m_shadows; }
    TintPicker* highlights() const { return m_highlights; }
    QSlider* balanceSlider() const { return m_balanceSlider; }
    QSpinBox* balanceBox() const { return m_balanceBox; }
    ImageView* preview() const { return m_preview; }
    QPushButton* defaultsButton() const { return m_defaults; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void changed();
    void showPreview();

    TConfig& m_config;
    Hooks m_hooks;
    QListWidget* m_toners;
    QSlider* m_strengthSlider;
    QSpinBox* m_strengthBox;
    QGroupBox* m_split;
    TintPicker* m_shadows;
    TintPicker* m_highlights;
    QSlider* m_balanceSlider;
    QSpinBox* m_balanceBox;
    ImageView* m_preview;
    QPushButton* m_defaults;
    QTimer* m_previewTimer;

    TBitmap m_toned;       // the toned copy's preview
    TBitmap m_untoned;     // the open picture's preview, made once per picture
    bool m_haveUntoned = false;
    bool m_pressed = false;
    bool m_loading = false; // controls being set from the settings report nothing
};
