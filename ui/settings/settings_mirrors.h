// The settings window's side of its channel: it holds no core link and no session, so it reads a
// snapshot of the main window's state, is told of every change with a new one, and forwards
// every action to the main window, which performs it and answers.
//
// The readers never fail on an answer of the wrong shape: a missing or null key gives its
// default, a value of another kind is ignored. Channel failures ("window_closed" when the window
// closes while a call waits, "unavailable" when the main side is gone, or the main side's own
// error) become each action's ordinary failure, so no control of the window stays busy.
#pragma once

#include <qcoro/qcorotask.h>

#include <QJsonValue>
#include <QPointer>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "ui/app/account_settings_port.h"
#include "ui/app/app_state.h"
#include "ui/app/models.h"
#include "ui/app/update_port.h"
#include "ui/engine/platform_channel.h"

namespace norvalet::ui {

class AppPreferences;

// Channel values of preference and core JSON; an integral number becomes an integer.
ChannelValue channelValueOf(const QJsonValue& value);
QJsonValue jsonValueOf(const ChannelValue& value);

// A call of the settings channel that did not succeed.
class SettingsChannelError : public std::runtime_error {
 public:
  SettingsChannelError(QString code, const QString& message)
      : std::runtime_error(message.toStdString()), m_code(std::move(code)) {}
  const QString& code() const { return m_code; }
  QString text() const { return QString::fromUtf8(what()); }

 private:
  QString m_code;
};

// The text of a failure as a settings control shows it.
QString failureText(const std::exception_ptr& error);

// The settings window's end of "norvalet/settings_window".
class SettingsWindowChildBridge {
 public:
  explicit SettingsWindowChildBridge(PlatformChannel* channel) : m_channel(channel) {}

  // Throws SettingsChannelError; an answer that is not a map fails with "设置窗口状态不是对象".
  QCoro::Task<ChannelValue> getSnapshot() const;
  // The main window's answer; throws SettingsChannelError for anything but a success.
  QCoro::Task<ChannelValue> action(QString name, ChannelValue arguments = ChannelValue::Map{}) const;
  // The desktop program closes the window afterwards.
  void close() const;
  // "stateChanged" with a map runs the handler and answers null once it has run; anything else
  // is answered as not implemented with "未知设置窗口事件：" and the method.
  void installStateChangedHandler(std::function<void(const ChannelValue&)> handler) const;

 private:
  QPointer<PlatformChannel> m_channel;
};

void applySnapshotPreferences(AppPreferences& preferences, const ChannelValue& map);
// One key of the same table; a key outside it or a value of another kind sets nothing.
void applySnapshotPreference(AppPreferences& preferences, const QString& key,
                             const ChannelValue& value);
AppPhase phaseFromSnapshot(const ChannelValue& value);
std::optional<Identity> identityFromSnapshot(const ChannelValue& value);
SignOutOutcome signOutOutcomeOf(const ChannelValue& answer);
std::vector<DeviceSummary> devicesFromAnswer(const ChannelValue& answer);

using SettingsAction =
    std::function<QCoro::Task<ChannelValue>(QString name, ChannelValue arguments)>;

class BridgeAccountSettings : public AccountSettingsPort {
 public:
  explicit BridgeAccountSettings(SettingsAction action, QObject* parent = nullptr)
      : AccountSettingsPort(parent), m_action(std::move(action)) {}

  bool active() const override { return m_active; }
  bool loaded() const override { return m_loaded; }
  bool saving() const override { return m_saving; }
  quint64 sessionGeneration() const override { return m_generation; }
  std::optional<QString> failure() const override { return m_failure; }
  std::optional<QString> downloadFailure() const override { return m_downloadFailure; }
  std::optional<bool> momentsReminders() const override { return m_reminders; }
  std::optional<bool> momentsOnlyDirectInteractions() const override { return m_onlyDirect; }

  // Every field from the map; a missing or null key resets its field. Notifies.
  void apply(const ChannelValue& map);

  QCoro::Task<void> sync() override;
  QCoro::Task<void> configureDownloads() override;
  QCoro::Task<void> updateReminder(std::optional<bool> enabled,
                                   std::optional<bool> onlyDirect) override;
  QCoro::Task<QJsonObject> storageUsage() override;
  QCoro::Task<QJsonObject> cleanAttachments() override;

 private:
  QCoro::Task<void> accountSetting(ChannelValue::Map arguments);
  QCoro::Task<QJsonObject> figures(QString name);

  SettingsAction m_action;
  bool m_active = false;
  bool m_loaded = false;
  bool m_saving = false;
  quint64 m_generation = 0;
  std::optional<QString> m_failure;
  std::optional<QString> m_downloadFailure;
  bool m_reminders = true;
  bool m_onlyDirect = false;
};

class BridgeUpdateController : public UpdatePort {
 public:
  explicit BridgeUpdateController(SettingsAction action, QObject* parent = nullptr)
      : UpdatePort(parent), m_action(std::move(action)) {}

  bool isDevBuild() const override { return m_devBuild; }
  UpdateCheckStatus checkStatus() const override { return m_status; }
  std::optional<QString> checkErrorMessage() const override { return m_error; }
  const std::optional<RpcUpdateInfo>& latestInfo() const override { return m_latest; }

  void apply(const ChannelValue& map);
  // The main window always checks as a manual check; a channel failure is the check's error.
  QCoro::Task<void> checkForUpdate(bool manual) override;

 private:
  SettingsAction m_action;
  bool m_devBuild = true;
  UpdateCheckStatus m_status = UpdateCheckStatus::idle;
  std::optional<QString> m_error;
  std::optional<RpcUpdateInfo> m_latest;
};

}  // namespace norvalet::ui
