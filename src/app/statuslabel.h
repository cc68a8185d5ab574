// StatusLabel: the status bar's message. Its text is the whole message, for assistive tools; what
// it paints is made to fit, a long path losing letters from its folders before its file name.
#pragma once

#include <QLabel>

class QFontMetrics;

class StatusLabel : public QLabel {
public:
    explicit StatusLabel(QWidget* parent = nullptr);

    // A long message never widens the window.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// text as it fits into width: whole when it fits; else, when it holds a path, the part before the
// file name elided in its middle and the file name kept; else the whole elided in its middle.
QString ElidedStatusText(const QString& text, const QFontMetrics& metrics, int width);
