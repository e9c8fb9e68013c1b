// Enter and Return press the focused button, as Space does: Qt's buttons take only Space (and
// Enter only for a dialog's default button), while the window's controls are pressed with either.
// Installed once on the application; keys inside text fields and lists keep their own meaning.
#pragma once

#include <QObject>

namespace norvalet::ui {

class KeyboardActivation : public QObject {
 public:
  // Installs one filter on the application, and the focus ring; later calls do nothing.
  static void install();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  using QObject::QObject;
};

}  // namespace norvalet::ui
