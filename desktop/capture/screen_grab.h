// The frozen picture a capture works on: every screen grabbed and stitched into one canvas over
// the virtual desktop, and the windows a click may take, as the X server stacks them.
#pragma once

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <expected>
#include <vector>

class QScreen;

namespace norvalet::desktop {

inline constexpr qint64 kCanvasPixelLimit = 100'000'000;

struct ScreenGrab {
  QImage canvas;      // device pixels, devicePixelRatio 1
  QRect virtualRect;  // the screens' union in logical coordinates
  qreal ratio = 1;    // device pixels per logical pixel
};

// The screens' union, in logical coordinates.
QRect virtualGeometry(const QList<QScreen*>& screens);

// Every screen grabbed into one canvas; the user's reason in Chinese when there is none.
std::expected<ScreenGrab, QString> grabScreens();

// The top-level windows a click may take, top of the stack first, in the X server's (device)
// pixels with their frames: mapped, not hidden, not tool windows, with a title. Empty where no X
// server is reached.
std::vector<QRect> snappableWindows();

}  // namespace norvalet::desktop
