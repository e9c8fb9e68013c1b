// The command grammar shared by the path builder and the bounds reader. A reader keeps the
// current point, the subpath start and the last cubic control; a sink receives what the
// commands produce (moves, lines, cubic curves and closes, in absolute coordinates), so drawing
// and measuring read the data exactly alike.
//
// The loop stops at the first thing it cannot read; what came before stands. It never throws.
#pragma once

#include <QPointF>
#include <QString>
#include <cmath>
#include <numbers>
#include <optional>

#include "ui/icons/svg_token_scanner.h"

namespace norvalet::ui::detail {

// Sink: moveTo(p), lineTo(p), cubicTo(from, c1, c2, to), close(start).
template <typename Sink>
void arcToCubics(Sink& sink, QPointF from, double rx, double ry, double rotation_degrees,
                 bool large_arc, bool sweep, QPointF to) {
  // A zero radius makes the arc a straight line, and returning here keeps zero out of the
  // divisions below.
  if (rx == 0 || ry == 0) {
    sink.lineTo(to);
    return;
  }
  // QPointF compares approximately, so nearly equal end points also draw nothing.
  if (from == to) return;
  rx = std::abs(rx);
  ry = std::abs(ry);
  const double phi = rotation_degrees * std::numbers::pi / 180;
  const double c = std::cos(phi);
  const double s = std::sin(phi);
  const double dx = (from.x() - to.x()) / 2;
  const double dy = (from.y() - to.y()) / 2;
  // Half the chord, turned into the ellipse's own axes with the chord's midpoint as origin.
  const double xp = c * dx + s * dy;
  const double yp = -s * dx + c * dy;
  const double lambda = xp * xp / (rx * rx) + yp * yp / (ry * ry);
  // The radii are too short to span the chord, so both grow by the same factor until they just
  // reach. From (0, 0) to (4, 0) with radius 1, lambda is 4, the radii become 2 and the centre
  // falls on the midpoint.
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  const double rx2 = rx * rx;
  const double ry2 = ry * ry;
  double num = rx2 * ry2 - rx2 * yp * yp - ry2 * xp * xp;
  // Rounding can push a zero slightly negative, and its square root would be NaN.
  if (num < 0) num = 0;
  const double den = rx2 * yp * yp + ry2 * xp * xp;
  double k = den == 0 ? 0 : std::sqrt(num / den);
  // Two ellipses of this size pass through both points; the sign picks the centre that suits the
  // two flags.
  if (den != 0 && large_arc == sweep) k = -k;
  const double cxp = k * rx * yp / ry;
  const double cyp = -k * ry * xp / rx;

  // Signed angle from u to v, between -pi and pi. The clamp keeps rounding from leaving the domain
  // of acos.
  auto angle = [](double ux, double uy, double vx, double vy) {
    const double lengths = std::hypot(ux, uy) * std::hypot(vx, vy);
    if (!(lengths > 0)) return 0.0;
    double a = std::acos(std::clamp((ux * vx + uy * vy) / lengths, -1.0, 1.0));
    if (ux * vy - uy * vx < 0) a = -a;
    return a;
  };
  const double ux = (xp - cxp) / rx;
  const double uy = (yp - cyp) / ry;
  const double theta1 = angle(1, 0, ux, uy);
  double delta = angle(ux, uy, (-xp - cxp) / rx, (-yp - cyp) / ry);
  const double cx = c * cxp - s * cyp + (from.x() + to.x()) / 2;
  const double cy = s * cxp + c * cyp + (from.y() + to.y()) / 2;
  // Adding or removing a full turn makes the direction follow the sweep flag: with sweep set, -90
  // degrees becomes 270.
  if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
  if (sweep && delta < 0) delta += 2 * std::numbers::pi;

  // One cubic covers at most a quarter turn, so 200 degrees takes three.
  const int segments =
      std::max(1, static_cast<int>(std::ceil(std::abs(delta) / (std::numbers::pi / 2))));
  const double step = delta / segments;
  // Length of the control handles on the unit circle, about 0.5523 for a quarter turn.
  const double h = 4.0 / 3.0 * std::tan(step / 4);
  // Takes a unit-circle point to the ellipse: scaled by the radii, rotated, then moved to the
  // centre.
  auto map = [&](double x, double y) {
    return QPointF(c * rx * x - s * ry * y + cx, s * rx * x + c * ry * y + cy);
  };
  double a = theta1;
  QPointF current = from;
  for (int i = 0; i < segments; ++i) {
    const double b = a + step;
    const QPointF c1 = map(std::cos(a) - h * std::sin(a), std::sin(a) + h * std::cos(a));
    const QPointF c2 = map(std::cos(b) + h * std::sin(b), std::sin(b) - h * std::cos(b));
    const QPointF end = map(std::cos(b), std::sin(b));
    sink.cubicTo(current, c1, c2, end);
    current = end;
    a = b;
  }
}

template <typename Sink>
void readSvgPath(const QString& data, Sink& sink) {
  SvgTokenScanner scanner(data);
  QPointF current(0, 0);
  QPointF start(0, 0);
  // The last cubic control point, when the previous command left one.
  QPointF control;
  bool has_control = false;
  QChar previous;

  auto isCommand = [](QChar c) { return QStringLiteral("MmLlHhVvCcSsAaZz").contains(c); };

  while (true) {
    scanner.skipSeparators();
    if (scanner.atEnd()) return;
    QChar command;
    if (isCommand(scanner.peek())) {
      command = scanner.peek();
      scanner.advance();
    } else {
      // Numbers without a letter repeat the previous command, so they cannot come first or follow
      // a closepath.
      if (previous.isNull() || previous == u'Z' || previous == u'z') return;
      // Further pairs after a moveto are lines: "M0 0 5 5" moves to (0, 0) and draws to (5, 5).
      // Lower case stays relative.
      command = previous == u'M' ? QChar(u'L') : previous == u'm' ? QChar(u'l') : previous;
    }
    const bool relative = command.isLower();
    const QPointF origin = relative ? current : QPointF(0, 0);

    switch (command.toUpper().unicode()) {
      case u'M': {
        auto v = scanner.numbers<2>();
        // Here and in the other cases the sink is called only after all arguments were read, so a
        // truncated command adds nothing.
        if (!v) return;
        current = origin + QPointF((*v)[0], (*v)[1]);
        start = current;
        has_control = false;
        sink.moveTo(current);
        break;
      }
      case u'L': {
        auto v = scanner.numbers<2>();
        if (!v) return;
        current = origin + QPointF((*v)[0], (*v)[1]);
        has_control = false;
        sink.lineTo(current);
        break;
      }
      case u'H': {
        auto x = scanner.number();
        if (!x) return;
        current.setX(origin.x() + *x);
        has_control = false;
        sink.lineTo(current);
        break;
      }
      case u'V': {
        auto y = scanner.number();
        if (!y) return;
        current.setY(origin.y() + *y);
        has_control = false;
        sink.lineTo(current);
        break;
      }
      case u'C': {
        auto v = scanner.numbers<6>();
        if (!v) return;
        const QPointF c1 = origin + QPointF((*v)[0], (*v)[1]);
        const QPointF c2 = origin + QPointF((*v)[2], (*v)[3]);
        const QPointF end = origin + QPointF((*v)[4], (*v)[5]);
        sink.cubicTo(current, c1, c2, end);
        current = end;
        control = c2;
        has_control = true;
        break;
      }
      case u'S': {
        auto v = scanner.numbers<4>();
        if (!v) return;
        // Mirrors the last control point through the current point: (8, 6) seen from (10, 10)
        // gives (12, 14). After anything but a C or S command the current point itself is used.
        const QPointF c1 = has_control ? 2 * current - control : current;
        const QPointF c2 = origin + QPointF((*v)[0], (*v)[1]);
        const QPointF end = origin + QPointF((*v)[2], (*v)[3]);
        sink.cubicTo(current, c1, c2, end);
        current = end;
        control = c2;
        has_control = true;
        break;
      }
      case u'A': {
        auto radii = scanner.numbers<3>();
        if (!radii) return;
        // SVG allows the two flags to be written together, as in "01", so they are not read as
        // ordinary numbers.
        auto large_arc = scanner.flag();
        if (!large_arc) return;
        auto sweep = scanner.flag();
        if (!sweep) return;
        auto v = scanner.numbers<2>();
        if (!v) return;
        const QPointF end = origin + QPointF((*v)[0], (*v)[1]);
        arcToCubics(sink, current, (*radii)[0], (*radii)[1], (*radii)[2], *large_arc, *sweep, end);
        // Takes the end point as written, not the computed end of the last cubic, so rounding does
        // not carry into later relative commands.
        current = end;
        has_control = false;
        break;
      }
      case u'Z': {
        sink.close(start);
        // A relative command after a closepath is measured from the subpath's start.
        current = start;
        has_control = false;
        break;
      }
    }
    // Stores the command as carried out, so the pairs after an implicit lineto go on as linetos.
    previous = command;
  }
}

}  // namespace norvalet::ui::detail
