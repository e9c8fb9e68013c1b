/*
 * Paints one centred glyph in a fixed square, plus a ring while the button has focus; clicks and
 * keys are left to QAbstractButton.
 */
#include "ui/kit/glyph_button.h"

#include <QPainter>

#include "ui/design/painting.h"

namespace norvalet::ui {

GlyphButton::GlyphButton(AppIcon icon, AppIconVariant variant, int side, int glyphSide,
                         qreal opacity, const QString& accessibleName, QWidget* parent)
    : QAbstractButton(parent),
      m_icon(icon),
      m_variant(variant),
      m_side(side),
      m_glyphSide(glyphSide),
      m_opacity(opacity) {
  setFixedSize(side, side);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(accessibleName);
  setToolTip(accessibleName);
  setFocusPolicy(Qt::StrongFocus);
}

void GlyphButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor ink = withOpacity(palette().color(QPalette::WindowText), m_opacity);
  // Dividing by 2.0 keeps the half pixel: side 25 with a 12 px glyph gives 6.5 on each edge.
  const qreal inset = (m_side - m_glyphSide) / 2.0;
  if (const IconGlyph* glyph = AppIconGlyphs::glyph(m_icon, m_variant)) {
    paintAppIcon(painter, QRectF(inset, inset, m_glyphSide, m_glyphSide), *glyph, ink);
  }
  if (hasFocus()) {
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
    // Half of the 1.5 px pen lies outside the rectangle; the 1 px inset keeps it inside the
    // widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
  }
}

}  // namespace norvalet::ui
