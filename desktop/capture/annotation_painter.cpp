/*
 * Renders one mark straight into the caller's image, so marks drawn earlier are part of what a
 * later mosaic samples, and drawing order matters. Mosaic and black box are finished first,
 * without antialiasing; the other kinds share one painter set up with the mark's colour and width.
 * Line widths are used as they are, while the render scale and the mark's size factor only raise
 * the minimum sizes of arrow heads, highlighter strokes, note text and mosaic blocks.
 */
#include "desktop/capture/annotation_painter.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace norvalet::desktop {

// The casts truncate: scale 1 and width 2 give max(8, 6) = 8, while scale 0.01 and width 0.1 give
// 0 and 0, hence the final 1.
int mosaicBlockSize(qreal effectiveScale, float width) {
  return std::max({int(effectiveScale * 8), int(width * 3), 1});
}

namespace {

void drawMosaic(QImage& image, const QRectF& b, int t) {
  // The area is widened to whole pixels and clipped to the image: x from 4 to 22.5 covers columns
  // 4 to 22. An area wholly off the image ends with x0 >= x1 or y0 >= y1.
  const int x0 = b.x() < 1 ? 0 : int(b.x());
  const int y0 = b.y() < 1 ? 0 : int(b.y());
  const int x1 = std::min(int(std::ceil(b.x() + b.width())), image.width());
  const int y1 = std::min(int(std::ceil(b.y() + b.height())), image.height());
  if (y0 >= y1 || x0 >= x1) return;
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, false);
  // Source replaces pixels, alpha included, instead of blending a translucent sample over what was
  // there.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  for (int y = y0; y < y1; y += t) {
    for (int x = x0; x < x1; x += t) {
      // The sample lies inside its own block, so it is read before that block is filled and no
      // earlier block has changed it. With x1 = 23 and t = 8, the block at 20 samples column 22,
      // not 24.
      const int sx = std::min(x + t / 2, x1 - 1);
      const int sy = std::min(y + t / 2, y1 - 1);
      const QColor color = image.valid(sx, sy) ? image.pixelColor(sx, sy) : QColor(Qt::black);
      painter.fillRect(QRect(x, y, std::min(t, x1 - x), std::min(t, y1 - y)), color);
    }
  }
}

QFont editorFont(qreal pixels, bool bold) {
  QFont font(QString::fromLatin1(kEditorFontFamily));
  font.setStyleHint(QFont::SansSerif);
  // Qt needs a pixel size above zero, which a very flat disc would otherwise miss.
  font.setPixelSize(std::max(1, int(std::lround(pixels))));
  font.setBold(bold);
  return font;
}

}  // namespace

void drawAnnotation(QImage& image, const Annotation& a, qreal renderScale) {
  const QRectF b = a.bounds();
  const qreal scale = renderScale * a.sizeFactor;
  // This branch comes before the painter below because drawMosaic opens its own, and an image
  // takes only one active painter at a time.
  if (a.kind == AnnotationKind::Mosaic) {
    drawMosaic(image, b, mosaicBlockSize(scale, a.width));
    return;
  }
  QPainter painter(&image);
  if (a.kind == AnnotationKind::BlackBox) {
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(b, QColor(0, 0, 0));
    return;
  }
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  const QColor color = QColor::fromRgba(a.color);
  QPen pen(color, a.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  switch (a.kind) {
    case AnnotationKind::Rectangle:
      painter.drawRect(b);
      break;
    case AnnotationKind::Ellipse:
      painter.drawEllipse(b);
      break;
    case AnnotationKind::Line:
      painter.drawLine(a.start, a.end);
      break;
    case AnnotationKind::Arrow: {
      painter.drawLine(a.start, a.end);
      const qreal angle = std::atan2(a.end.y() - a.start.y(), a.end.x() - a.start.x());
      const qreal length = std::hypot(a.end.x() - a.start.x(), a.end.y() - a.start.y());
      // Half the shaft caps the head, so short arrows stay arrows: width 4 at scale 1 asks for 16,
      // but a shaft of 20 gets 10. A zero-length arrow gets a head of 0.
      const qreal head = std::min(std::max(a.width * 4.0, scale * 12), length / 2);
      for (const int k : {-1, 1}) {
        // Each barb runs back from the tip at 30 degrees to the shaft.
        const qreal theta = angle + k * std::numbers::pi / 6;
        painter.drawLine(a.end, a.end - head * QPointF(std::cos(theta), std::sin(theta)));
      }
      break;
    }
    case AnnotationKind::Pen:
      // A polyline needs two points, so a click becomes a filled dot one line width across. It is
      // placed at start, not at the stored point, so the two must move together.
      if (a.points.size() < 2) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(a.start, a.width / 2.0, a.width / 2.0);
      } else {
        painter.drawPolyline(a.points.data(), int(a.points.size()));
      }
      break;
    case AnnotationKind::Highlighter: {
      QColor translucent = color;
      // This replaces the colour's own alpha with 90 of 255, letting the content show through.
      translucent.setAlpha(0x5A);
      painter.setPen(
          QPen(translucent, std::max(a.width * 6.0, scale * 12), Qt::SolidLine, Qt::FlatCap));
      painter.drawLine(a.start, a.end);
      break;
    }
    case AnnotationKind::NumberDisc:
      painter.setPen(Qt::NoPen);
      painter.setBrush(color);
      painter.drawEllipse(b);
      painter.setPen(QColor(255, 255, 255));
      // The digits take half the disc's height, so a 40-pixel disc gets 20-pixel text.
      painter.setFont(editorFont(b.height() * 0.5, true));
      painter.drawText(b, Qt::AlignCenter, a.text);
      break;
    case AnnotationKind::Note:
      // The pen set above still applies, so the text has the mark's colour. Width 4 at scale 1
      // gives max(24, 20) = 24 pixels.
      painter.setFont(editorFont(std::max(a.width * 6.0, scale * 20), false));
      painter.drawText(b, Qt::AlignLeft | Qt::AlignTop, a.text);
      break;
    default:
      break;
  }
}

}  // namespace norvalet::desktop
