// The main window's side of the settings window's channel: the settings window asks for a
// snapshot of what it shows (phase, identity, preferences, account settings, update state) and
// runs its actions here, and it is told whenever anything in that snapshot may have changed.
//
// Every call is answered exactly once: an action that needs an action slot or controller that is
// not there answers its fixed text or empty value, an unknown method or action answers "not
// implemented", and any other failure inside an action is answered as an error carrying its text.
// Answers of actions that finish after the bridge is gone are dropped by the channel.
#pragma once

#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "ui/engine/platform_channel.h"
#include "ui/settings/settings_mirrors.h"

namespace norvalet::ui {

class AccountSettingsController;
class AppPreferences;
class AppState;
class UpdateController;

inline constexpr char kSettingsWindowChannel[] = "norvalet/settings_window";

ChannelValue accountSnapshot(const AccountSettingsController* controller);
ChannelValue updateSnapshot(const UpdateController& controller);
ChannelValue settingsSnapshot(const AppState& state, const AppPreferences& preferences,
                              const UpdateController& update);

// Raised by an action for a preference text that names no member of its enumeration.
class SettingsActionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One change of the settings window's preference action. A value of another type or an unknown
// key changes nothing but still notifies and saves; a text naming no member throws.
void applySettingsPreference(AppPreferences& preferences, const ChannelValue& key,
                             const ChannelValue& value);

// Raised for an action name the bridge does not know; the caller is answered "not implemented".
class UnknownSettingsAction : public std::runtime_error {
 public:
  explicit UnknownSettingsAction(const QString& name)
      : std::runtime_error(("未知设置操作：" + name).toStdString()) {}
};

class SettingsBridge : public QObject {
 public:
  SettingsBridge(PlatformChannel* channel, AppState& state, AppPreferences& preferences,
                 UpdateController& update, QObject* parent = nullptr);
  ~SettingsBridge() override;

  // Sends "stateChanged" with the full snapshot; not awaited, its answer ignored.
  void pushSnapshot();
  // Sends one snapshot once the current synchronous work is done, however many changes it made:
  // a burst of preference changes then costs the settings window one rebuild, and the snapshot
  // it gets is the state after the last of them.
  void schedulePush();

  QCoro::Task<ChannelValue> performAction(QString name, ChannelValue arguments);

 private:
  void handle(const ChannelCall& call, const ChannelResponder& responder);
  QCoro::Task<> answerAction(QString name, ChannelValue arguments, ChannelResponder responder);

  QPointer<PlatformChannel> m_channel;
  QPointer<AppState> m_state;
  QPointer<AppPreferences> m_preferences;
  QPointer<UpdateController> m_update;
  bool m_pushQueued = false;
};

}  // namespace norvalet::ui
