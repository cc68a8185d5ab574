/*
 * Paints a label's text shortened to the room it has, while text() keeps the whole message.
 * Eliding anew on each paint means a resize needs no stored state, and zero-width size hints leave
 * the width to the layout.
 */
#include "statuslabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPaintEvent>

QString ElidedStatusText(const QString& text, const QFontMetrics& metrics, int width)
{
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    // A slash in first place leaves no folder part to elide, so such a text is shortened as a
    // whole.
    if (const auto slash = text.lastIndexOf(QLatin1Char('/')); slash > 0) {
        const QString name = text.mid(slash);
        const int left = width - metrics.horizontalAdvance(name);
        // Room for a few letters besides the ellipsis, or the name alone would not say where it is.
        if (left >= metrics.horizontalAdvance(QStringLiteral("…ab")))
            return metrics.elidedText(text.left(slash), Qt::ElideMiddle, left) + name;
    }
    return metrics.elidedText(text, Qt::ElideMiddle, width);
}

StatusLabel::StatusLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize StatusLabel::sizeHint() const { return {0, QLabel::sizeHint().height()}; }

// Without this override the full text's width would still be the window's lower limit.
QSize StatusLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void StatusLabel::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(area, static_cast<int>(alignment()), ElidedStatusText(text(), fontMetrics(), area.width()));
}
