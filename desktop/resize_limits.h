// The widths the user interface needs to widen the main window for a side pane.
#pragma once

#include <QRect>
#include <optional>

namespace norvalet::desktop {

struct ResizeLimits {
  double contentWidth = 0;  // the client width now
  double frameWidth = 0;    // outer width minus client width
  double maximumWidth = 0;  // the client width with the right edge at the work area's right edge
};

// Rectangles in device pixels (right and left as QRect::x() + width(), so exclusive); scale is
// device pixels per logical pixel. Nothing for a scale that is not positive.
std::optional<ResizeLimits> computeResizeLimits(const QRect& window, int clientWidth,
                                                const QRect& workArea, double scale);

}  // namespace norvalet::desktop
