// Text sizes: the user's text scale, and scaling a font in the unit it was given in.
//
// Every size of text that a screen names is a design size, in logical pixels at the text scale
// 1; what is drawn is that size times the text scale in force, as the window's body text is 13
// times it. The theme sets the scale before it hands the application its new font, so a widget
// that lays out its text again on the font change that follows reads the new scale.
#pragma once

#include <QFont>
#include <optional>

namespace norvalet::ui {

// The text scale in force (1 until a theme is applied).
double textScale();
void setTextScale(double scale);

// A design size in pixels at the text scale in force, at least 1.
int textPixels(qreal designPixels);

// A height that holds a line of text of a design size: the design height, grown by as much as
// the line grows with the text scale (never shrunk below the design height).
int heightForText(int designHeight, qreal designPixels);

// `base` at a design size, and at a weight when one is given.
QFont textFont(const QFont& base, qreal designPixels,
               std::optional<QFont::Weight> weight = std::nullopt);

// The font `factor` times the size of `base`, in the unit `base` is given in: a base set in
// pixels answers -1 for its point size, and scaling that would ask for a negative size.
inline QFont scaledFont(const QFont& base, qreal factor) {
  QFont font = base;
  if (base.pixelSize() > 0) {
    font.setPixelSize(std::max(1, qRound(base.pixelSize() * factor)));
  } else if (base.pointSizeF() > 0) {
    font.setPointSizeF(base.pointSizeF() * factor);
  }
  return font;
}

}  // namespace norvalet::ui
