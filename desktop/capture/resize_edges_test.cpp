/*
 * Checks the border width at three ratios, then walks points across each boundary of one window
 * with an 8 pixel border.
 */
#include "desktop/capture/resize_edges.h"

#include <gtest/gtest.h>

namespace norvalet::desktop {
namespace {

TEST(ResizeEdges, BorderScalesButNeverBelowFour) {
  EXPECT_EQ(resizeBorderFor(1.0), 8);
  EXPECT_EQ(resizeBorderFor(1.5), 12);
  EXPECT_EQ(resizeBorderFor(0.25), 4);
}

TEST(ResizeEdges, CornersSidesAndInside) {
  const QRect window(100, 50, 400, 300);  // right 500, bottom 350
  struct Case {
    QPoint point;
    Qt::Edges edges;
  };
  // The pairs sit on both sides of a limit: the left border covers x 100 to 107, so 108 is inside,
  // and the right one starts at 500 - 8 = 492, so 491 is still inside.
  for (const Case& c : std::initializer_list<Case>{
           {{100, 50}, Qt::TopEdge | Qt::LeftEdge},
           {{499, 50}, Qt::TopEdge | Qt::RightEdge},
           {{107, 349}, Qt::BottomEdge | Qt::LeftEdge},
           {{492, 342}, Qt::BottomEdge | Qt::RightEdge},
           {{107, 200}, Qt::LeftEdge},
           {{108, 200}, {}},
           {{491, 200}, {}},
           {{492, 200}, Qt::RightEdge},
           {{300, 57}, Qt::TopEdge},
           {{300, 58}, {}},
           {{300, 342}, Qt::BottomEdge},
           {{300, 200}, {}},
       }) {
    EXPECT_EQ(resizeEdgesAt(window, c.point, 8), c.edges) << c.point.x() << "," << c.point.y();
  }
}

}  // namespace
}  // namespace norvalet::desktop
