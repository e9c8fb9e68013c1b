/*
 * Turns a glyph's ink box into a scale and centre, caches them by drawing, and converts them into
 * a transform for a given box size.
 */
#include "ui/icons/optical_metrics.h"

#include <QHash>
#include <algorithm>

namespace norvalet::ui {
namespace {

constexpr double kGrid = 24;
constexpr double kTargetInk = 18;
constexpr double kSmallInk = 12;
constexpr double kMaxEnlargement = 1.3;

}  // namespace

OpticalMetrics OpticalMetrics::compute(const IconGlyph& glyph) {
  const std::optional<IconRect> ink = glyph.inkBounds();
  if (!ink) return {};
  const double larger = std::max(ink->width, ink->height);
  // Ink of 20 units gives 0.9; from 12 up to about 13.8 units the cap of 1.3 holds. The threshold
  // also keeps zero-sized ink out of the division.
  const double scale = larger < kSmallInk ? 1.0 : std::min(kTargetInk / larger, kMaxEnlargement);
  return {scale, ink->left + ink->width / 2, ink->top + ink->height / 2};
}

OpticalMetrics OpticalMetrics::of(const IconGlyph& glyph) {
  // Touched only on the event loop.
  static QHash<QString, OpticalMetrics> cache;
  const QString key = glyph.cacheKey();
  auto found = cache.constFind(key);
  if (found != cache.constEnd()) return *found;
  // Returned by value, so later insertions cannot disturb the caller's copy.
  return *cache.insert(key, compute(glyph));
}

IconTransform OpticalMetrics::transformFor(double size) const {
  // For size 48, scale 1.3 and centre 10, s is 2.6 and the offset -2.
  const double s = size / kGrid * scale;
  return {s, size / 2 - centerX * s, size / 2 - centerY * s};
}

QString OpticalMetrics::toString() const {
  return QStringLiteral("OpticalMetrics(scale: %1, center: (%2, %3))")
      .arg(shortestReal(scale), shortestReal(centerX), shortestReal(centerY));
}

QString IconTransform::toString() const {
  return QStringLiteral("IconTransform(scale: %1, d: (%2, %3))")
      .arg(shortestReal(scale), shortestReal(dx), shortestReal(dy));
}

}  // namespace norvalet::ui
