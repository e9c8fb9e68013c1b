// The visible mark of keyboard focus: the window's controls are custom-painted and most draw no
// focus of their own, so one ring, drawn over the window around whatever widget the keyboard
// moved the focus to, shows every control where it is. Focus that follows a click shows no ring,
// as a person at the mouse does not need it.
//
// Design note. States: hidden, or shown around one target. It shows on a focus-in by Tab,
// Backtab or shortcut, follows the target's moves and resizes, and hides when the target loses
// the focus, is hidden or goes. The ring is a child of the target's window, raised, and lets
// the pointer through.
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
