/*
 * Forwards the commands read from SVG path data to a QPainterPath, which is returned even if
 * reading stops early.
 */
#include "ui/icons/svg_path.h"

#include "ui/icons/svg_path_reader.h"

namespace norvalet::ui {
namespace {

struct PathSink {
  QPainterPath& path;
  void moveTo(QPointF p) { path.moveTo(p); }
  void lineTo(QPointF p) { path.lineTo(p); }
  // The start point is dropped because QPainterPath continues from its own current position.
  void cubicTo(QPointF, QPointF c1, QPointF c2, QPointF to) { path.cubicTo(c1, c2, to); }
  void close(QPointF) { path.closeSubpath(); }
};

}  // namespace

QPainterPath buildSvgPath(const QString& data, bool evenOdd) {
  QPainterPath path;
  path.setFillRule(evenOdd ? Qt::OddEvenFill : Qt::WindingFill);
  PathSink sink{path};
  detail::readSvgPath(data, sink);
  return path;
}

}  // namespace norvalet::ui
