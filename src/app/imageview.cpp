#include "imageview.h"

#include "qtbitmap.h"

#include <QPaintEvent>
#include <QPainter>

ImageView::ImageView(QWidget* parent) : QWidget(parent) {}

void ImageView::paintEvent(QPaintEvent* /*event*/)
{
    const QImage image = toQImage(m_bitmap);
    if (image.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), image);
}
