// Which window edges a point of a frameless window lies on, for resizing it from its border.
#pragma once

#include <QPoint>
#include <QRect>

namespace norvalet::desktop {

// The border width for a device pixel ratio: 8 pixels at 1, never below 4.
int resizeBorderFor(qreal devicePixelRatio);

// The edges within `border` of the window's outline; none inside.
Qt::Edges resizeEdgesAt(const QRect& window, const QPoint& point, int border);

}  // namespace norvalet::desktop
