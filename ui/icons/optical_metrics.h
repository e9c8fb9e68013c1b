// Optical centring and scaling of glyphs whose ink extents differ.
#pragma once

#include <QString>

#include "ui/icons/icon_glyph.h"

namespace norvalet::ui {

struct IconTransform {
  double scale = 1;
  double dx = 0;
  double dy = 0;
  QString toString() const;
};

// Glyphs from different hands have different ink extents: each is centred in its box and
// scaled so that its larger side fills 18 of the 24 units, within limits.
struct OpticalMetrics {
  double scale = 1;
  double centerX = 12;
  double centerY = 12;

  // Cached for the life of the process, keyed by the drawing.
  static OpticalMetrics of(const IconGlyph& glyph);
  static OpticalMetrics compute(const IconGlyph& glyph);
  IconTransform transformFor(double size) const;
  QString toString() const;
};

}  // namespace norvalet::ui
