// The ink bounds of SVG path data, measured with the same reader that draws it.
#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace norvalet::ui {

struct IconRect {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;

  bool operator==(const IconRect&) const = default;
  QString toString() const;
};

class BoundsAccumulator {
 public:
  void addPoint(double x, double y);
  std::optional<IconRect> rect() const;

 private:
  bool m_empty = true;
  double m_minX = 0;
  double m_minY = 0;
  double m_maxX = 0;
  double m_maxY = 0;
};

// The end values of a cubic coordinate followed by its values at interior turning points.
std::vector<double> cubicExtrema(double p0, double p1, double p2, double p3);

// The exact bounding box of the outline of SVG path data, without building a path; none when
// no point at all could be read.
std::optional<IconRect> svgPathBounds(const QString& data);

}  // namespace norvalet::ui
