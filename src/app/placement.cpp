/*
 * Picks a top-left corner for a window frame from a list of screen areas. A frame that the areas
 * jointly cover keeps its corner; otherwise one area is chosen, by shared pixels first and by
 * distance when nothing is shared, and each axis is clamped into it. On a tie the earlier area
 * stays, so the order given by availableAreas() matters.
 */
#include "placement.h"

#include <QGuiApplication>
#include <QRegion>
#include <QScreen>

#include <algorithm>
#include <limits>

namespace {

qint64 overlap(const QRect& a, const QRect& b)
{
    const QRect common = a.intersected(b);
    // Widened before multiplying, so a large area cannot overflow int.
    return common.isEmpty() ? 0 : qint64(common.width()) * common.height();
}

// Squared distance between two rectangles, 0 when they touch or overlap.
qint64 distance(const QRect& a, const QRect& b)
{
    const qint64 dx = std::max({qint64(0), qint64(b.left()) - a.right(), qint64(a.left()) - b.right()});
    const qint64 dy = std::max({qint64(0), qint64(b.top()) - a.bottom(), qint64(a.top()) - b.bottom()});
    return dx * dx + dy * dy;
}

// A start of 1800 with length 400 in an area of 1920 from 0 is pulled back to 1520.
int clampInto(int start, int length, int areaStart, int areaLength)
{
    // std::clamp needs a low bound not above its high one, which this return ensures.
    if (length >= areaLength)
        return areaStart;
    return std::clamp(start, areaStart, areaStart + areaLength - length);
}

} // namespace

QPoint placeOnScreen(const QRect& frame, const QList<QRect>& areas)
{
    if (areas.isEmpty() || frame.isEmpty())
        return frame.topLeft();
    QRegion covered;
    for (const QRect& area : areas)
        covered += area;
    // A window the user put across two screens stays there.
    if ((QRegion(frame) - covered).isEmpty())
        return frame.topLeft();

    const QRect* best = &areas.constFirst();
    // Below any real overlap, so the first area is always taken and gives bestDistance a real
    // value.
    qint64 bestOverlap = -1;
    qint64 bestDistance = std::numeric_limits<qint64>::max();
    for (const QRect& area : areas) {
        const qint64 shared = overlap(frame, area);
        const qint64 apart = distance(frame, area);
        if (shared > bestOverlap || (shared == 0 && bestOverlap == 0 && apart < bestDistance)) {
            best = &area;
            bestOverlap = shared;
            bestDistance = apart;
        }
    }
    return {clampInto(frame.left(), frame.width(), best->left(), best->width()),
            clampInto(frame.top(), frame.height(), best->top(), best->height())};
}

QList<QRect> availableAreas()
{
    QList<QRect> areas;
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary != nullptr)
        areas.append(primary->availableGeometry());
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen != primary)
            areas.append(screen->availableGeometry());
    return areas;
}
