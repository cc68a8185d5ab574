// ImageView: shows a TBitmap at its natural size from the top-left corner, like an image control,
// each pixel as a whole block of device pixels at any scale; optionally with a cross-hair over it.
#pragma once

#include "bitmap.h"

#include <QPoint>
#include <QWidget>

#include <optional>

class QMouseEvent;

// The bitmap pixel under the mouse: its position rounded down, so that a point anywhere inside a
// pixel's block names that pixel (and a point left of or above the view a negative one).
QPoint PixelAt(const QMouseEvent& mouse);

class ImageView : public QWidget {
public:
    explicit ImageView(QWidget* parent = nullptr);

    TBitmap& Bitmap() { return m_bitmap; }
    const TBitmap& Bitmap() const { return m_bitmap; }
    // Call after writing pixels: the widget repaints from the bitmap.
    void Invalidate() { update(); }

    // A cross-hair drawn over the pixel at (and not into the bitmap); none when empty.
    void SetMarker(std::optional<QPoint> at);
    std::optional<QPoint> Marker() const { return m_marker; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TBitmap m_bitmap;
    std::optional<QPoint> m_marker;
};
