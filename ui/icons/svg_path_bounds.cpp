/*
 * Measures SVG path data by feeding the points of its outline into a running minimum and maximum.
 * Curves contribute their ends and turning points, not their control points, which may lie outside
 * the ink.
 */
#include "ui/icons/svg_path_bounds.h"

#include <cmath>

#include "ui/icons/svg_path_reader.h"

namespace norvalet::ui {
namespace {

double cubicAt(double t, double p0, double p1, double p2, double p3) {
  const double u = 1 - t;
  return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
}

struct BoundsSink {
  BoundsAccumulator& bounds;
  // A move counts even when nothing is drawn from it, so "M0 0" alone gives a zero-sized box.
  void moveTo(QPointF p) { bounds.addPoint(p.x(), p.y()); }
  void lineTo(QPointF p) { bounds.addPoint(p.x(), p.y()); }
  void close(QPointF start) { bounds.addPoint(start.x(), start.y()); }
  void cubicTo(QPointF from, QPointF c1, QPointF c2, QPointF to) {
    // Each axis's extremes are paired with the start's other coordinate: only the extent along
    // that axis matters, and the start lies inside the box anyway.
    for (double x : cubicExtrema(from.x(), c1.x(), c2.x(), to.x())) bounds.addPoint(x, from.y());
    for (double y : cubicExtrema(from.y(), c1.y(), c2.y(), to.y())) bounds.addPoint(from.x(), y);
    bounds.addPoint(to.x(), to.y());
  }
};

QString number(double value) { return QString::number(value, 'g', 17); }

}  // namespace

QString IconRect::toString() const {
  return QStringLiteral("IconRect(%1, %2, %3, %4)")
      .arg(number(left), number(top), number(width), number(height));
}

void BoundsAccumulator::addPoint(double x, double y) {
  // The first point sets all four limits; otherwise the initial zeros would pull the origin into
  // the box.
  if (m_empty) {
    m_empty = false;
    m_minX = m_maxX = x;
    m_minY = m_maxY = y;
    return;
  }
  m_minX = std::min(m_minX, x);
  m_minY = std::min(m_minY, y);
  m_maxX = std::max(m_maxX, x);
  m_maxY = std::max(m_maxY, y);
}

std::optional<IconRect> BoundsAccumulator::rect() const {
  if (m_empty) return std::nullopt;
  return IconRect{m_minX, m_minY, m_maxX - m_minX, m_maxY - m_minY};
}

// Solves a*t^2 + b*t + d = 0, the derivative divided by 3. For 0, 4, 4, 0, a is 0, b is -8 and d
// is 4, so t = 0.5 and the curve peaks at 3, not at 4.
std::vector<double> cubicExtrema(double p0, double p1, double p2, double p3) {
  std::vector<double> values = {p0, p3};
  const double a = -p0 + 3 * p1 - 3 * p2 + p3;
  const double b = 2 * (p0 - 2 * p1 + p2);
  const double d = p1 - p0;
  auto addAt = [&](double t) {
    if (t > 0 && t < 1) values.push_back(cubicAt(t, p0, p1, p2, p3));
  };
  // The derivative is linear here, and dividing by 2 * a would blow up. If b vanishes too, there
  // is no single turning point to add.
  if (std::abs(a) < 1e-12) {
    if (std::abs(b) > 1e-12) addAt(-d / b);
    return values;
  }
  const double disc = b * b - 4 * a * d;
  // Without real roots the coordinate runs one way only, so its end values are the extremes.
  if (disc < 0) return values;
  addAt((-b + std::sqrt(disc)) / (2 * a));
  addAt((-b - std::sqrt(disc)) / (2 * a));
  return values;
}

std::optional<IconRect> svgPathBounds(const QString& data) {
  BoundsAccumulator bounds;
  BoundsSink sink{bounds};
  detail::readSvgPath(data, sink);
  return bounds.rect();
}

}  // namespace norvalet::ui
