// The main window's host: it creates and owns the application state, the session controller,
// the update controller and the message alerts for the life of the window, starts them in a
// fixed order, answers the settings window, starts the performance log, and ends in order.
//
// Design note. States: running, closing (a close request is being processed; further requests
// are dropped), closed (the window was destroyed; nothing more happens). A close first waits for
// pending preference saves, then flushes the drafts (whether they could be saved or not: a draft
// never holds the window), then the host is disposed (which ends the core within its bounds)
// and the window destroyed. The exit from the tray (exiting) runs once: it disposes the alerts, the
// update controller and the session controller, waits for the preferences, then asks the desktop
// program to quit. Disposal runs once: it stops listening, stops the performance log, disposes
// whatever the tray exit has not, and then the state. The alerts, the update controller and the
// session controller are therefore disposed exactly once, by one of the two.
#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <memory>

#include "ui/app/app_state.h"
#include "ui/app/message_alerts.h"
#include "ui/app/preferences.h"
#include "ui/app/update_controller.h"
#include "ui/session/session_controller.h"

namespace norvalet::ui {

class ChannelHub;
class SettingsBridge;
class WindowController;

inline constexpr char kMessageAlertsChannel[] = "com.ostrand.norvalet/message_alerts";

class AppHost : public QObject {
 public:
  // `link` replaces the real core process (tests); none starts the real one. Without a hub the
  // settings window and the tray have nobody to talk to.
  AppHost(AppPreferences& preferences, WindowController* window, Scheduler& scheduler,
          std::unique_ptr<CoreLink> link = nullptr, QObject* parent = nullptr,
          ChannelHub* hub = nullptr);
  ~AppHost() override;

  AppState& state() { return *m_state; }
  SessionController& controller() { return *m_controller; }
  UpdateController& updateController() { return *m_update; }
  MessageAlerts* messageAlerts() const { return m_alerts.get(); }
  SettingsBridge* settingsBridge() const { return m_settings.get(); }

  // `root` is the window's content, whose frames the performance log samples.
  void start(QWidget* root = nullptr);
  QCoro::Task<> onWindowClose();
  // The tray menu's exit item; runs once.
  QCoro::Task<> exitFromTray();
  QCoro::Task<> dispose();
  bool closing() const { return m_closing; }
  bool started() const { return m_started; }
  // Counts the session controller's completed starts (tests wait on it).
  int startsCompleted() const { return m_startsCompleted; }

  // "Diagnostics/ui-performance.jsonl" beside the preferences file.
  // "Norvalet", then " — " and the user name once an account is signed in, else the instance
  // (NORVALET_INSTANCE) when one is named: two windows of one person are told apart.
  static QString windowTitle(const AppState& state, const QString& instance = {});
  static QString performanceLogFile(const QString& preferencesFile);

 private:
  void settingsChanged();
  void syncAccountSettingsListener();
  QCoro::Task<> runController();

  AppPreferences& m_preferences;
  QPointer<WindowController> m_window;
  QPointer<ChannelHub> m_hub;
  std::unique_ptr<AppState> m_state;
  std::unique_ptr<SessionController> m_controller;
  std::unique_ptr<UpdateController> m_update;
  std::unique_ptr<MessageAlerts> m_alerts;
  std::unique_ptr<SettingsBridge> m_settings;
  QPointer<AccountSettingsController> m_listenedAccount;
  QMetaObject::Connection m_accountConnection;
  std::vector<QMetaObject::Connection> m_listeners;
  bool m_closing = false;
  bool m_closed = false;
  bool m_exiting = false;
  bool m_started = false;
  bool m_disposed = false;
  int m_startsCompleted = 0;
};

}  // namespace norvalet::ui
