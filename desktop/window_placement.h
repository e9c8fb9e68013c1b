// Where the program's other windows open: on the main window's screen (the screen the person is
// looking at, not the primary one), in the middle of its work area. Kept apart from the windows so
// the rules are tested with made-up screens.
#pragma once

#include <QGuiApplication>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace norvalet::desktop {

// The main window, which the program's other windows open beside; set by the main window.
inline QPointer<QWidget>& placementOwner() {
  static QPointer<QWidget> owner;
  return owner;
}

// The screen of `owner` (the main window when none is given), else the primary one.
inline QScreen* placementScreen(const QWidget* owner = nullptr) {
  if (!owner) owner = placementOwner();
  if (owner) {
    if (QScreen* on = QGuiApplication::screenAt(owner->frameGeometry().center())) return on;
    if (owner->screen()) return owner->screen();
  }
  return QGuiApplication::primaryScreen();
}

// A box of `size`, cut to the area, centred on `over` and then moved the least that puts it
// inside the area (an owner half off its screen still gets a whole window on it).
inline QRect centredOver(const QRect& over, QSize size, const QRect& area) {
  size = size.boundedTo(area.size());
  QRect box(QPoint(0, 0), size);
  box.moveTopLeft(over.topLeft() +
                  QPoint((over.width() - size.width()) / 2, (over.height() - size.height()) / 2));
  box.moveLeft(std::clamp(box.left(), area.left(), area.right() + 1 - box.width()));
  box.moveTop(std::clamp(box.top(), area.top(), area.bottom() + 1 - box.height()));
  return box;
}

}  // namespace norvalet::desktop
