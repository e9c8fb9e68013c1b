/*
 * Works out boxes, distances and drag constraints from a mark's start, end and points, keeping no
 * state of its own. Strokes are hit by their distance to a segment, the other kinds through
 * bounds(), with a tolerance that grows with the line width. A pen stroke lives in its points and
 * the other kinds in start and end, so moving a mark must shift them all.
 */
#include "desktop/capture/annotation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace norvalet::desktop {

// A pen without points falls through to the start-end rectangle. Line width is not included, so a
// single point gives a box of zero size.
QRectF Annotation::bounds() const {
  if (kind == AnnotationKind::Pen && !points.empty()) {
    qreal left = points.front().x(), right = left, top = points.front().y(), bottom = top;
    for (const QPointF& point : points) {
      left = std::min(left, point.x());
      right = std::max(right, point.x());
      top = std::min(top, point.y());
      bottom = std::max(bottom, point.y());
    }
    return QRectF(left, top, right - left, bottom - top);
  }
  return QRectF(std::min(start.x(), end.x()), std::min(start.y(), end.y()),
                std::abs(end.x() - start.x()), std::abs(end.y() - start.y()));
}

void Annotation::offset(qreal dx, qreal dy) {
  const QPointF delta(dx, dy);
  start += delta;
  end += delta;
  for (QPointF& point : points) point += delta;
}

qreal distanceToSegment(QPointF p, QPointF a, QPointF b) {
  const QPointF ab = b - a;
  const qreal lengthSquared = QPointF::dotProduct(ab, ab);
  // A zero-length segment would otherwise divide 0 by 0 below, and the resulting NaN would fail
  // every tolerance check.
  if (lengthSquared == 0) return std::hypot(p.x() - a.x(), p.y() - a.y());
  // For p (13, 4) on (0, 0)-(10, 0), 130 / 100 = 1.3 is clamped to 1, so the distance runs to the
  // end point: 5.
  const qreal t = std::clamp(QPointF::dotProduct(p - a, ab) / lengthSquared, 0.0, 1.0);
  const QPointF nearest = a + t * ab;
  return std::hypot(p.x() - nearest.x(), p.y() - nearest.y());
}

namespace {

// Left and top inclusive, right and bottom exclusive.
bool insideGrown(const QRectF& box, QPointF p, qreal by) {
  return p.x() >= box.left() - by && p.x() < box.right() + by && p.y() >= box.top() - by &&
         p.y() < box.bottom() + by;
}

}  // namespace

bool hitTest(const Annotation& a, QPointF p) {
  const qreal t = a.width * 0.5 + 6;
  switch (a.kind) {
    case AnnotationKind::Line:
    case AnnotationKind::Arrow:
      return distanceToSegment(p, a.start, a.end) < t;
    case AnnotationKind::Highlighter:
      // The painter strokes a highlighter at least 6 widths wide; 3 widths is half of that.
      return distanceToSegment(p, a.start, a.end) < t + 3 * a.width;
    case AnnotationKind::Pen: {
      if (a.points.empty()) return false;
      if (a.points.size() == 1) {
        return std::hypot(p.x() - a.points[0].x(), p.y() - a.points[0].y()) < t;
      }
      for (size_t i = 1; i < a.points.size(); ++i) {
        if (distanceToSegment(p, a.points[i - 1], a.points[i]) < t) return true;
      }
      return false;
    }
    case AnnotationKind::Ellipse: {
      const QRectF box = a.bounds();
      if (box.width() > 0 && box.height() > 0) {
        const QPointF c = box.center();
        // radial is 1 on the outline and 0 at the centre. The tolerance is scaled by the shorter
        // half-axis: a 200 x 100 box at width 4 allows 8 / 50 = 0.16 either way.
        const qreal radial =
            std::hypot((p.x() - c.x()) / (box.width() / 2), (p.y() - c.y()) / (box.height() / 2));
        return std::abs(radial - 1) < t / std::max(std::min(box.width(), box.height()) / 2, 1.0);
      }
      return insideGrown(box, p, t);
    }
    case AnnotationKind::Rectangle:
      // Growing by -t shrinks the box, which leaves a band around the outline. A box no wider than
      // 2 * t has no inside left, so its middle hits too.
      return insideGrown(a.bounds(), p, t) && !insideGrown(a.bounds(), p, -t);
    default:
      return insideGrown(a.bounds(), p, t);
  }
}

int nextDiscNumber(const std::vector<Annotation>& annotations) {
  int largest = 0;
  for (const Annotation& a : annotations) {
    if (a.kind != AnnotationKind::NumberDisc) continue;
    bool ok = false;
    const int number = a.text.toInt(&ok, 10);
    if (ok) largest = std::max(largest, number);
  }
  return std::max(1, largest + 1);
}

QPointF shiftConstrained(AnnotationKind kind, QPointF start, QPointF p) {
  const QPointF d = p - start;
  switch (kind) {
    case AnnotationKind::Rectangle:
    case AnnotationKind::Ellipse:
    case AnnotationKind::Mosaic:
    case AnnotationKind::BlackBox: {
      // The longer side wins and each axis keeps its direction: from (100, 100), a pointer at
      // (130, 80) becomes (130, 70).
      const qreal s = std::max(std::abs(d.x()), std::abs(d.y()));
      return start + QPointF(std::copysign(s, d.x()), std::copysign(s, d.y()));
    }
    case AnnotationKind::Line:
    case AnnotationKind::Arrow:
    case AnnotationKind::Highlighter: {
      constexpr qreal kStep = std::numbers::pi / 4;
      const qreal angle = std::round(std::atan2(d.y(), d.x()) / kStep) * kStep;
      const qreal length = std::hypot(d.x(), d.y());
      return start + QPointF(length * std::cos(angle), length * std::sin(angle));
    }
    default:
      return p;
  }
}

}  // namespace norvalet::desktop
