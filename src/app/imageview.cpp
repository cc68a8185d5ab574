#include "imageview.h"

#include "qtbitmap.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>

namespace {

// The arms run from 3 to 7 pixels off the centre, so the chosen colour itself stays in view; each
// arm is black with a white rim, visible on every colour of the plane.
void drawCrossHair(QPainter& painter, QPoint at)
{
    constexpr int gap = 3;
    constexpr int length = 5;
    const int x = at.x();
    const int y = at.y();
    const QRect arms[] = {
        QRect(x - gap - length + 1, y, length, 1),
        QRect(x + gap, y, length, 1),
        QRect(x, y - gap - length + 1, 1, length),
        QRect(x, y + gap, 1, length),
    };
    for (const QRect& arm : arms)
        painter.fillRect(arm.adjusted(-1, -1, 1, 1), Qt::white);
    for (const QRect& arm : arms)
        painter.fillRect(arm, Qt::black);
}

} // namespace

QPoint PixelAt(const QMouseEvent& mouse)
{
    return QPoint(static_cast<int>(std::floor(mouse.position().x())), static_cast<int>(std::floor(mouse.position().y())));
}

ImageView::ImageView(QWidget* parent) : QWidget(parent) {}

void ImageView::SetMarker(std::optional<QPoint> at)
{
    if (at == m_marker)
        return;
    m_marker = at;
    update();
}

void ImageView::paintEvent(QPaintEvent* /*event*/)
{
    QImage image = toQImage(m_bitmap);
    if (image.isNull())
        return;
    QPainter painter(this);
    // Scaled here by repeating pixels, so the painter has nothing to smooth: a pixel of the bitmap is
    // a block of device pixels (of equal size when the ratio is a whole number).
    const qreal ratio = devicePixelRatioF();
    if (ratio != 1.0) {
        const QSize device(static_cast<int>(std::lround(image.width() * ratio)),
                           static_cast<int>(std::lround(image.height() * ratio)));
        image = image.scaled(device, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        image.setDevicePixelRatio(ratio);
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QPoint(0, 0), image);
    if (m_marker)
        drawCrossHair(painter, *m_marker);
}
