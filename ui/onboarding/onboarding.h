// The screen of a computer without an account: the registration form, or, when history of an
// earlier sign-out is kept here, the view that offers to clear it.
//
// States: preserved (hasPreservedData holds; the preserved view shows), form idle, form busy (a
// registration runs). Idle goes to busy on submit and back when the answer arrives; the answer of
// a view that is gone changes nothing. Device linking is not offered while its action is absent.
#pragma once

#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;
class QStackedLayout;
class QProgressBar;

namespace norvalet::ui {

class AppState;
class LinkDeviceView;

// What the user-name field keeps of an input: the allowed characters, at most 32 of them.
QString filterUsername(const QString& text);
bool usernameLooksValid(const QString& trimmedUsername);

class PreservedLoginView : public QWidget {
 public:
  explicit PreservedLoginView(QWidget* parent = nullptr);

  // Asks before clearing; a modal dialog unless a test installs its own answer.
  void setConfirmClear(std::function<bool(QWidget*)> confirm) { m_confirm = std::move(confirm); }
  void rebuild();
  QPushButton* clearLink() const { return m_clearLink; }
  QLabel* errorLabel() const { return m_error; }
  bool clearing() const { return m_clearing; }

 private:
  void confirmClear();
  QCoro::Task<> runClear();

  std::function<bool(QWidget*)> m_confirm;
  QLabel* m_error;
  QPushButton* m_clearLink;
  bool m_clearing = false;
  std::optional<QString> m_errorText;
};

class OnboardingView : public QWidget {
 public:
  explicit OnboardingView(QWidget* parent = nullptr);

  QLineEdit* usernameField() const { return m_username; }
  QLineEdit* inviteField() const { return m_invite; }
  QPushButton* submitButton() const { return m_submit; }
  // "已有账号？用已登录的设备扫码登录", shown while the state offers device linking.
  QPushButton* linkEntry() const { return m_linkEntry; }
  // The device-link page while it stands in place of the form.
  LinkDeviceView* linkView() const { return m_link; }
  QLabel* usernameHint() const { return m_usernameHint; }
  QLabel* errorLabel() const { return m_error; }
  QLabel* note() const { return m_note; }
  PreservedLoginView* preservedView() const { return m_preserved; }
  bool busy() const { return m_busy; }
  bool showsForm() const;

  QString trimmedUsername() const { return m_username->text().trimmed(); }
  QString trimmedInvite() const { return m_invite->text().trimmed(); }
  bool canSubmit() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  AppState* state();
  void rebuild();
  void onUsernameEdited(const QString& text);
  void submit();
  void openLink();
  void closeLink();
  QCoro::Task<> runRegister(QString invite, QString username);

  QStackedLayout* m_pages;
  QWidget* m_form;
  PreservedLoginView* m_preserved;
  QLineEdit* m_username;
  QLineEdit* m_invite;
  QLabel* m_usernameHint;
  QLabel* m_error;
  QPushButton* m_submit;
  QProgressBar* m_spinner;
  QLabel* m_note;
  QPushButton* m_linkEntry;
  QWidget* m_linkPage = nullptr;
  LinkDeviceView* m_link = nullptr;
  bool m_busy = false;
  std::optional<QString> m_errorText;
};

}  // namespace norvalet::ui
