/*
 * Turns a Return or Enter press on a focused, enabled button into an animated click and consumes
 * the key; other events pass on untouched.
 */
#include "ui/shell/keyboard_activation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>

#include "ui/shell/focus_ring.h"

namespace norvalet::ui {

void KeyboardActivation::install() {
  static KeyboardActivation* installed = nullptr;
  if (installed || !qApp) return;
  installed = new KeyboardActivation(qApp);
  qApp->installEventFilter(installed);
  // Whoever works from the keyboard also needs to see where the focus is.
  FocusRing::install();
}

bool KeyboardActivation::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  auto* button = qobject_cast<QAbstractButton*>(watched);
  if (!button || !button->hasFocus() || !button->isEnabled()) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  // A held key clicks once, since its repeats are left out.
  if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || key->isAutoRepeat()) {
    return false;
  }
  // Keypad Enter carries KeypadModifier, so that one is allowed; Ctrl+Enter passes through.
  if (key->modifiers() & ~(Qt::KeypadModifier)) return false;
  button->animateClick();
  return true;
}

}  // namespace norvalet::ui
