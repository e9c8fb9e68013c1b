/*
 * Works out which edges a drag would resize, from a pointer position and a border width that
 * follows the device pixel ratio.
 */
#include "desktop/capture/resize_edges.h"

#include <algorithm>
#include <cmath>

namespace norvalet::desktop {

int resizeBorderFor(qreal devicePixelRatio) {
  return std::max(4, int(std::lround(8 * devicePixelRatio)));
}

Qt::Edges resizeEdgesAt(const QRect& window, const QPoint& point, int border) {
  Qt::Edges edges;
  // One past the last column; QRect::right() would be one less.
  const int right = window.x() + window.width();
  const int bottom = window.y() + window.height();
  if (point.x() < window.x() + border) edges |= Qt::LeftEdge;
  if (point.x() >= right - border) edges |= Qt::RightEdge;
  if (point.y() < window.y() + border) edges |= Qt::TopEdge;
  if (point.y() >= bottom - border) edges |= Qt::BottomEdge;
  return edges;
}

}  // namespace norvalet::desktop
