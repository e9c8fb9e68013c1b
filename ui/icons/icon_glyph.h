// One icon's drawing as read from the glyph table: its paths, circles and rectangles on a 24-unit
// grid.
#pragma once

#include <QJsonObject>
#include <QPainterPath>
#include <QString>
#include <expected>
#include <optional>
#include <variant>
#include <vector>

#include "ui/icons/svg_path_bounds.h"

namespace norvalet::ui {

struct IconPath {
  QString d;
  bool evenOdd = false;
};
struct IconCircle {
  double cx = 0;
  double cy = 0;
  double r = 0;
};
struct IconRectangle {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double rx = 0;
};

// One shape of a glyph on the 24 x 24 grid, stroked unless `filled`.
struct IconElement {
  std::variant<IconPath, IconCircle, IconRectangle> shape;
  bool filled = false;

  static std::expected<IconElement, QString> fromJson(const QJsonObject& map);
  std::optional<IconRect> bounds() const;
  QPainterPath path() const;
  QString description() const;
};

struct IconGlyph {
  double strokeWidth = 1.4;
  std::vector<IconElement> elements;

  static std::expected<IconGlyph, QString> fromJson(const QJsonObject& map);
  // The box the ink covers, strokes included; none when no element has bounds.
  std::optional<IconRect> inkBounds() const;
  // Identifies the drawing (not the object) for the metrics cache.
  QString cacheKey() const;
};

// Shortest exact decimal form of a real, always with a fractional part (12 as "12.0").
QString shortestReal(double value);

}  // namespace norvalet::ui
