// The settings as one view: a sidebar of three tabs ("账号与存储", "通用", "关于 Norvalet") and a
// scrolling body. The same view fills the in-window dialog and the separate settings window;
// the separate window hands in its mirrors (account settings, update state) and its preference
// callback, the in-window dialog nothing but the main window's own parts.
//
// Design note. The view keeps no copy of any preference: every control shows the current value.
// A change of the preferences, the update port, the account port or the application state
// refreshes the controls in place; only a change of what the tab is made of (the tab, the text
// size, an identity coming or going, the ports behind it) builds the tab again, so a field being
// typed into keeps its caret. The account tab's flows: idle -> signing out (the flag stays set
// after a success, the frame closes) -> idle with the error text, or the deregistration
// question on the account's last device; clearing: idle -> clearing -> idle with the answer.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "ui/app/account_settings_port.h"
#include "ui/app/models.h"
#include "ui/app/update_port.h"
#include "ui/settings/account_settings_section.h"
#include "ui/settings/settings_confirmations.h"

class QAbstractButton;
class QScrollArea;
class QVBoxLayout;

namespace norvalet::ui {

class AppPreferences;
class AppState;

enum class SettingsTab { account, general, about };

using SignOutHandler = std::function<QCoro::Task<SignOutOutcome>(bool preserveHistory,
                                                                bool confirmDeregister)>;
using ClearHistoryHandler = std::function<QCoro::Task<std::optional<QString>>()>;

struct SettingsViewOptions {
  AppPreferences* preferences = nullptr;  // required
  UpdatePort* update = nullptr;           // required
  // The state whose identity, devices and clearing the account tab shows; may be absent.
  AppState* state = nullptr;
  SignOutHandler onSignOut;
  // Overrides of the state's account settings and clearing (the separate window's mirrors).
  AccountSettingsPort* accountSettings = nullptr;
  ClearHistoryHandler onClearHistory;
  PreferenceChanged onPreferenceChanged;
  SettingsConfirmations confirmations;
  // Closes the frame: after a successful sign-out, and on Escape.
  std::function<void()> onClose;
};

// The first 8 characters and "…" for a longer id.
QString shortSettingsId(const QString& id);
// "字体预览：你好，Norvalet。当前缩放 1.00 倍。"
QString fontPreviewText(double scale);
// The update row's detail for the port's state.
QString updateRowDetail(const UpdatePort& update);

class SettingsView : public QWidget {
 public:
  explicit SettingsView(SettingsViewOptions options, QWidget* parent = nullptr);

  SettingsTab tab() const { return m_tab; }
  void selectTab(SettingsTab tab);
  bool signingOut() const { return m_signingOut; }
  bool clearing() const { return m_clearing; }
  const std::optional<QString>& error() const { return m_error; }

  // The keyboard's start in a fresh window: the shown tab of the sidebar.
  void focusCurrentTab(Qt::FocusReason reason = Qt::OtherFocusReason);

  QCoro::Task<> confirmSignOut();
  QCoro::Task<> runSignOut(bool confirmDeregister, bool preserveHistory, QString username);
  QCoro::Task<> confirmClearAllHistory();

 protected:
  // Escape closes the frame, once no control inside has taken it.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString structure() const;
  void changed();
  void rebuild();
  void refresh();
  QWidget* accountTab(double scale);
  QWidget* generalTab(double scale);
  QWidget* aboutTab(double scale);
  std::optional<Identity> identity() const;
  AccountSettingsPort* accountPort() const;
  ClearHistoryHandler clearAction() const;
  void setPreference(const char* key, const QJsonValue& value);

  SettingsViewOptions m_options;
  QPointer<AppState> m_state;
  SettingsTab m_tab = SettingsTab::account;
  std::optional<SettingsTab> m_builtTab;
  bool m_signingOut = false;
  bool m_clearing = false;
  std::optional<QString> m_error;
  QString m_built;
  std::vector<std::function<void()>> m_refreshers;
  std::vector<QAbstractButton*> m_tabs;
  QScrollArea* m_scroll;
};

}  // namespace norvalet::ui
