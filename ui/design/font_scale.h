#pragma once

#include <QFont>

namespace norvalet::ui {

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
