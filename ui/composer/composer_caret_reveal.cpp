/*
 * Compares the caret's edges with the viewport's, bottom first, so a caret crossing both edges is
 * aligned by its bottom.
 */
#include "ui/composer/composer_caret_reveal.h"

namespace norvalet::ui {

std::optional<double> caretRevealDelta(const QRectF& caret, double viewportHeight) {
  if (caret.bottom() > viewportHeight) return caret.bottom() - viewportHeight;
  if (caret.top() >= 0) return std::nullopt;
  return caret.height() <= viewportHeight ? caret.top() : caret.bottom() - viewportHeight;
}

}  // namespace norvalet::ui
