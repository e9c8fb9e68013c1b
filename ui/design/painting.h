// Small painting helpers that panels, buttons and badges share: rounded boxes and dimmed colours.
#pragma once

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QWidget>

namespace norvalet::ui {

// An anti-aliased rounded box in one colour, as panels, buttons and badges draw it.
inline void fillRoundedBox(QPainter& painter, const QRectF& box, qreal radius,
                           const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(box, radius, radius);
  painter.fillPath(path, color);
  painter.restore();
}

// A colour with its opacity scaled, as secondary texts and glyphs take the text colour.
inline QColor withOpacity(QColor color, qreal opacity) {
  color.setAlphaF(color.alphaF() * opacity);
  return color;
}

// The widget's text colour at this opacity.
inline QColor textInk(const QWidget* widget, qreal opacity) {
  return withOpacity(widget->palette().color(QPalette::WindowText), opacity);
}

}  // namespace norvalet::ui
