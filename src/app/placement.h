// Where the window's frame stands at start: the saved top-left corner, unless the window would then
// not lie wholly on the screens' available areas.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>

// The top-left corner for frame: its own when the available areas together cover it; otherwise the
// nearest position wholly on one area (the one that holds most of it, else the closest), its top-left
// corner first when the window is larger than that area. With no areas at all, its own.
QPoint placeOnScreen(const QRect& frame, const QList<QRect>& areas);

// The available geometry (without panels and taskbars) of every connected screen, the primary first.
QList<QRect> availableAreas();
