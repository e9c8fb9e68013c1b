// SVG path data to a QPainterPath.
#pragma once

#include <QPainterPath>
#include <QString>

namespace norvalet::ui {

// Builds the drawable outline of SVG path data (moveto, lineto, H, V, C, S, arcs and
// closepath, absolute and relative). Unreadable data ends the path where reading stopped.
QPainterPath buildSvgPath(const QString& data, bool evenOdd = false);

}  // namespace norvalet::ui
