// The questions the settings ask before a destructive step. Each is a window-modal dialog whose
// only "yes" is the button named after the step; every other way of closing it is no. They are
// awaited, never run in a loop of their own, so the rest of the program goes on while one is
// shown. Tests hand in their own answers.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>

class QWidget;

namespace norvalet::ui {

struct SettingsConfirmations {
  std::function<QCoro::Task<bool>(QWidget*, bool preserveHistory)> signOut;
  // Yes only once the exact user name was typed.
  std::function<QCoro::Task<bool>(QWidget*, const QString& username)> deregister;
  std::function<QCoro::Task<bool>(QWidget*)> clearHistory;
  std::function<QCoro::Task<bool>(QWidget*)> cleanAttachments;

  // The dialogs for every question not answered here.
  SettingsConfirmations withDialogs() const;
};

}  // namespace norvalet::ui
