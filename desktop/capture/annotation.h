// One mark of the image editor and the geometry the tools need of it: its bounds, moving it,
// whether a point touches it, the next number disc, and Shift's constraints while drawing.
// Coordinates are float pixels of the editor's canvas.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>
#include <vector>

namespace norvalet::desktop {

// The drawing tools' numbers are the kinds they draw (tools 0 and 1 draw nothing).
enum class AnnotationKind {
  Rectangle = 2,
  Ellipse = 3,
  Line = 4,
  Arrow = 5,
  Pen = 6,
  Highlighter = 7,
  NumberDisc = 8,
  Mosaic = 9,
  BlackBox = 10,
  Note = 11,
};

struct Annotation {
  AnnotationKind kind = AnnotationKind::Rectangle;
  QPointF start;
  QPointF end;
  std::vector<QPointF> points;
  quint32 color = 0xFFF04141;  // ARGB
  float width = 4;
  QString text;
  float sizeFactor = 1;

  // Normalised: a pen stroke's points' box, else the rectangle spanned by start and end.
  QRectF bounds() const;
  void offset(qreal dx, qreal dy);
  bool operator==(const Annotation&) const = default;
};

// Distance from p to the segment a-b; a segment of zero length is its point.
qreal distanceToSegment(QPointF p, QPointF a, QPointF b);

// Whether a press at p picks the annotation: outlines by their line, filled kinds by their box.
bool hitTest(const Annotation& annotation, QPointF p);

// One more than the largest disc number (text that is no number counts as 0), at least 1.
int nextDiscNumber(const std::vector<Annotation>& annotations);

// The pointer position while drawing with Shift held: boxes become squares, straight strokes
// snap to a multiple of 45 degrees; the pen and the rest are free.
QPointF shiftConstrained(AnnotationKind kind, QPointF start, QPointF p);

}  // namespace norvalet::desktop
