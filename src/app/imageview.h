// ImageView: shows a TBitmap at its natural size from the top-left corner, like an image control.
#pragma once

#include "bitmap.h"

#include <QWidget>

class ImageView : public QWidget {
public:
    explicit ImageView(QWidget* parent = nullptr);

    TBitmap& Bitmap() { return m_bitmap; }
    const TBitmap& Bitmap() const { return m_bitmap; }
    // Call after writing pixels: the widget repaints from the bitmap.
    void Invalidate() { update(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TBitmap m_bitmap;
};
