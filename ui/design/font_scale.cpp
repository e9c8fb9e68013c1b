/*
 * Keeps one process-wide text scale and derives pixel sizes, line heights and fonts from it at
 * each call.
 */
#include "ui/design/font_scale.h"

#include <algorithm>
#include <cmath>

#include "ui/design/theme_follow_detail.h"

namespace norvalet::ui {
namespace {

// Touched only on the event loop, as the theme sets it.
double g_textScale = 1;

}  // namespace

double textScale() { return g_textScale; }

void setTextScale(double scale) {
  // NaN fails every comparison, so it needs the isfinite test.
  if (!std::isfinite(scale) || scale <= 0 || scale == g_textScale) return;
  g_textScale = scale;
  // Runs after the store, because followed widgets recompute from the new scale.
  detail::refollowTextSizes();
}

int textPixels(qreal designPixels) {
  return std::max(1, static_cast<int>(std::lround(designPixels * g_textScale)));
}

int heightForText(int designHeight, qreal designPixels) {
  // For 36 and 14 at scale 1.55: 21.7 rounds to 22, giving 36 + 8 = 44.
  return designHeight +
         std::max(0, textPixels(designPixels) - static_cast<int>(std::lround(designPixels)));
}

QFont textFont(const QFont& base, qreal designPixels, std::optional<QFont::Weight> weight) {
  QFont font = base;
  font.setPixelSize(textPixels(designPixels));
  if (weight) font.setWeight(*weight);
  return font;
}

}  // namespace norvalet::ui
