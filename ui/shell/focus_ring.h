// The visible mark of keyboard focus: the window's controls are custom-painted and most draw no
// focus of their own, so one ring, drawn over the window around whatever widget has the focus,
// shows every control where it is, as long as the person is working from the keyboard.
//
// Design note. The watcher keeps the way of the last input: the keyboard (also before any input,
// so a fresh window's first focus is marked) or the pointer (from a button press until the next
// key). States of a ring: hidden, or shown around one target. It shows on a focus-in by Tab,
// Backtab or a shortcut whatever the last input, on any other focus-in (a dialog giving the focus
// back, a window's first focus, a control moving the focus on a key) while the keyboard was last
// used, and on a key pressed in a widget that has the focus; a focus-in that follows a click
// hides it. It follows the target's moves, resizes and focus part (focus_part.h), and hides when
// the target loses the focus, is hidden or goes. The ring is a child of the target's window,
// raised, and lets the pointer through.
#pragma once

#include <QPointer>
#include <QWidget>

namespace norvalet::ui {

class FocusRing : public QWidget {
 public:
  // Installs the ring's watcher on the application; later calls do nothing.
  static void install();
  // The widget the ring is shown around, none while it is hidden; for tests.
  static QWidget* shownAround();
  // The ring's box in its window's coordinates, empty while hidden; for tests.
  static QRect shownBox();

  explicit FocusRing(QWidget* window);
  QWidget* target() const { return m_target; }
  // Shows the ring around target (a widget of this ring's window), or hides it for none.
  void showAround(QWidget* target);
  void place();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointer<QWidget> m_target;
};

}  // namespace norvalet::ui
