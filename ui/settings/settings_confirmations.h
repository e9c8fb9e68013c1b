// The questions the settings ask before a destructive step. Each is a modal dialog whose only
// "yes" is the button named after the step; tests hand in their own answers.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace norvalet::ui {

struct SettingsConfirmations {
  std::function<bool(QWidget*, bool preserveHistory)> signOut;
  // Yes only once the exact user name was typed.
  std::function<bool(QWidget*, const QString& username)> deregister;
  std::function<bool(QWidget*)> clearHistory;
  std::function<bool(QWidget*)> cleanAttachments;

  // The modal dialogs for every question not answered here.
  SettingsConfirmations withDialogs() const;
};

}  // namespace norvalet::ui
