/*
 * Turns the main window's state into channel values and answers the calls of the settings window.
 * A call enters through handle: a snapshot is answered on the spot, while an action goes to
 * answerAction, which awaits performAction and turns its result or exception into one answer. The
 * snapshot functions only read what they are given, so one shape serves getSnapshot, the
 * preference action and the pushes. The channel, state, preferences and update controller are held
 * as QPointers, and code that resumes after an await has to look at them again before using them.
 */
#include "ui/shell/settings_bridge.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <cmath>
#include <exception>

#include "ui/app/app_state.h"
#include "ui/async/microtask_queue.h"
#include "ui/app/preferences.h"
#include "ui/app/update_controller.h"
#include "ui/session/settings/account_settings_controller.h"

namespace norvalet::ui {
namespace {

Q_LOGGING_CATEGORY(lcSettings, "norvalet.settings")

const QString kUnavailable = QStringLiteral("当前账号不可用");

// An absent value becomes a null channel value, so the key it is stored under stays in the map
// instead of vanishing.
template <typename T>
ChannelValue optionalText(const std::optional<T>& value) {
  return value ? ChannelValue(*value) : ChannelValue();
}

// "SignOutFailureKind.lastDevice" names the member "lastDevice".
QString memberName(const QString& qualified) {
  // The last dot counts, and a text without one comes back whole.
  const qsizetype dot = qualified.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? qualified : qualified.mid(dot + 1);
}

// The keys are the channel's format and differ from the fields in places: deviceId goes out as
// deviceID, current as isCurrent. Renaming a field must not rename its key.
ChannelValue deviceEntry(const DeviceSummary& device) {
  return ChannelValue::Map{
      {QStringLiteral("deviceID"), device.deviceId},
      {QStringLiteral("platform"), device.platform},
      {QStringLiteral("createdAt"), ChannelValue(device.createdAt)},
      {QStringLiteral("lastSeenAt"), ChannelValue(device.lastSeenAt)},
      {QStringLiteral("online"), device.online},
      {QStringLiteral("isCurrent"), device.current},
      {QStringLiteral("name"), optionalText(device.name)},
  };
}

// Tells whether a text may be stored under an enumeration preference. The names are spelled out
// here, so a member added to either enumeration has to be added here too, or the settings window
// gets an error for choosing it.
bool isMember(const QString& key, const QString& name) {
  if (key == QLatin1String("appearance")) {
    return name == QLatin1String("system") || name == QLatin1String("light") ||
           name == QLatin1String("dark");
  }
  if (key == QLatin1String("sendKey")) {
    return name == QLatin1String("enterKey") || name == QLatin1String("modEnter");
  }
  // Other keys are not judged here; their text goes on to updateByKey.
  return true;
}

bool expectsInteger(const QString& key) {
  return key == QLatin1String("fontStep") || key == QLatin1String("downloadLimitMB");
}

}  // namespace

// Accepts null for "no account" and then answers the same keys with resting values, so the reader
// needs no second shape.
ChannelValue accountSnapshot(const AccountSettingsController* c) {
  // A missing controller and a controller without a value for the flag end in the same fallback:
  // reminders on, direct interactions only off.
  const auto flag = [](std::optional<bool> value, bool fallback) {
    return ChannelValue(value.value_or(fallback));
  };
  return ChannelValue::Map{
      {QStringLiteral("active"), c ? c->active() : false},
      {QStringLiteral("loaded"), c ? c->loaded() : false},
      {QStringLiteral("saving"), c ? c->saving() : false},
      {QStringLiteral("sessionGeneration"),
       ChannelValue(c ? static_cast<qint64>(c->sessionGeneration()) : qint64(0))},
      {QStringLiteral("failure"), c ? optionalText(c->failure()) : ChannelValue()},
      {QStringLiteral("downloadFailure"), c ? optionalText(c->downloadFailure()) : ChannelValue()},
      {QStringLiteral("momentsReminders"),
       flag(c ? c->momentsReminders() : std::nullopt, true)},
      {QStringLiteral("momentsOnlyDirectInteractions"),
       flag(c ? c->momentsOnlyDirectInteractions() : std::nullopt, false)},
  };
}

ChannelValue updateSnapshot(const UpdateController& update) {
  return ChannelValue::Map{
      {QStringLiteral("isDevBuild"), false},
      {QStringLiteral("checkStatus"), toString(update.checkStatus())},
      {QStringLiteral("checkErrorMessage"), optionalText(update.checkErrorMessage())},
      {QStringLiteral("latestInfo"),
       update.latestInfo() ? channelValueOf(update.latestInfo()->toJson()) : ChannelValue()},
  };
}

ChannelValue settingsSnapshot(const AppState& state, const AppPreferences& preferences,
                              const UpdateController& update) {
  QString phase;
  // There is no default case, so a compiler that warns about switches can point out a phase added
  // without its name here.
  switch (state.phase()) {
    case AppPhase::loading: phase = QStringLiteral("loading"); break;
    case AppPhase::onboarding: phase = QStringLiteral("onboarding"); break;
    case AppPhase::signedOut: phase = QStringLiteral("signedOut"); break;
    case AppPhase::revoked: phase = QStringLiteral("revoked"); break;
    case AppPhase::locked: phase = QStringLiteral("locked"); break;
    case AppPhase::ready: phase = QStringLiteral("ready"); break;
    case AppPhase::failed: phase = QStringLiteral("failed"); break;
  }
  // Stays null until the state holds an identity; the key is sent either way.
  ChannelValue identity;
  if (const auto& own = state.identity()) {
    identity = ChannelValue::Map{{QStringLiteral("userID"), own->userId},
                                 {QStringLiteral("username"), own->username}};
  }
  return ChannelValue::Map{
      {QStringLiteral("phase"), phase},
      {QStringLiteral("identity"), identity},
      {QStringLiteral("preferences"), channelValueOf(preferences.toJson())},
      {QStringLiteral("account"), accountSnapshot(state.accountSettings())},
      {QStringLiteral("update"), updateSnapshot(update)},
  };
}

void applySettingsPreference(AppPreferences& preferences, const ChannelValue& key,
                             const ChannelValue& value) {
  const std::optional<QString> name = key.asText();
  // Without a text key there is nothing to look up, so this returns before anything notifies,
  // unlike an unknown key, which reaches the empty update below.
  if (!name) return;
  // Checked before anything is changed, so a throw leaves the preferences as they were. For
  // example sendKey with "ctrlEnter" throws, while fontStep with "3" passes here and is left to
  // updateByKey.
  if (const auto text = value.asText(); text && !isMember(*name, *text)) {
    throw SettingsActionError(
        QStringLiteral("%1 没有名为“%2”的取值").arg(*name, *text).toStdString());
  }
  // The settings window sends integers for the integer preferences; a double is another type.
  const bool wrongNumber = expectsInteger(*name) && value.type() == ChannelValue::Type::Double;
  // The type has to be checked on the channel value: as JSON, 3 and 3.0 are both plain numbers.
  // For fontStep with 3.0 the left side is true and updateByKey is not called at all.
  if (wrongNumber || !preferences.updateByKey(*name, jsonValueOf(value))) {
    preferences.update([](PreferenceValues&) {});
  }
}

SettingsBridge::SettingsBridge(PlatformChannel* channel, AppState& state,
                               AppPreferences& preferences, UpdateController& update,
                               QObject* parent)
    : QObject(parent),
      m_channel(channel),
      m_state(&state),
      m_preferences(&preferences),
      m_update(&update) {
  if (m_channel) {
    // The handler holds a bare this, so it must not outlive the bridge; the destructor puts an
    // empty one in its place.
    m_channel->setHandler(ChannelSide::Interface,
                          [this](const ChannelCall& call, const ChannelResponder& responder) {
                            handle(call, responder);
                          });
  }
}

SettingsBridge::~SettingsBridge() {
  // The handler stays for the life of the main window, which is the life of this bridge.
  if (m_channel) m_channel->setHandler(ChannelSide::Interface, {});
}

void SettingsBridge::pushSnapshot() {
  // With any of the four gone there is no full snapshot to send, and the push is dropped silently.
  if (!m_channel || !m_state || !m_preferences || !m_update) return;
  m_channel->invoke(ChannelSide::Interface, QStringLiteral("stateChanged"),
                    settingsSnapshot(*m_state, *m_preferences, *m_update));
}

void SettingsBridge::schedulePush() {
  // Three calls in a row queue one push: the first sets the flag, the other two return here.
  if (m_pushQueued) return;
  m_pushQueued = true;
  // The bridge may be destroyed before the microtask runs, hence the guarded pointer instead of
  // this.
  queueMicrotask([self = QPointer<SettingsBridge>(this)] {
    if (!self) return;
    // Cleared before the push, so that a change made while the snapshot is being sent can queue
    // another one.
    self->m_pushQueued = false;
    self->pushSnapshot();
  });
}

void SettingsBridge::handle(const ChannelCall& call, const ChannelResponder& responder) {
  if (call.method == QLatin1String("getSnapshot")) {
    if (!m_state || !m_preferences || !m_update) {
      responder.error(QStringLiteral("unavailable"), kUnavailable);
      return;
    }
    responder.success(settingsSnapshot(*m_state, *m_preferences, *m_update));
    return;
  }
  if (call.method == QLatin1String("action")) {
    // Null when the arguments are not a map. The name then stays empty, matches no action and ends
    // as "not implemented".
    const ChannelValue::Map* request = call.arguments.asMap();
    QString name;
    ChannelValue arguments = ChannelValue::Map{};
    if (request) {
      name = call.arguments.value(QStringLiteral("name")).asText().value_or(QString());
      const ChannelValue given = call.arguments.value(QStringLiteral("arguments"));
      if (given.asMap()) arguments = given;
    }
    // The returned task is not kept: a QCoro task starts at the call and runs to its end by
    // itself, and the answer travels through the responder.
    answerAction(std::move(name), std::move(arguments), responder);
    return;
  }
  // Accepted and ignored; without this case it would be logged as an unknown method.
  if (call.method == QLatin1String("stateChanged")) {
    responder.success();
    return;
  }
  qCWarning(lcSettings, "未知设置窗口方法：%s", qPrintable(call.method));
  responder.notImplemented();
}

// Takes its parameters by value because the coroutine goes on after handle has returned and its
// references have ended.
QCoro::Task<> SettingsBridge::answerAction(QString name, ChannelValue arguments,
                                           ChannelResponder responder) {
  std::optional<ChannelValue> answer;
  QString failure;
  bool unknown = false;
  try {
    answer = co_await performAction(name, std::move(arguments));
  } catch (const UnknownSettingsAction&) {
    // This handler has to stand before the std::exception one, which would also match, since
    // UnknownSettingsAction derives from std::runtime_error.
    unknown = true;
  } catch (const std::exception& error) {
    failure = QString::fromUtf8(error.what());
  } catch (...) {
    failure = QStringLiteral("未知错误");
  }
  // Tests whether an answer exists, not what it holds: a null value, such as the one for a
  // successful signOutDevice, is still a success.
  if (answer) {
    responder.success(std::move(*answer));
  } else if (unknown) {
    qCWarning(lcSettings, "未知设置操作：%s", qPrintable(name));
    responder.notImplemented();
  } else {
    responder.error(QStringLiteral("settings_action_failed"), failure);
  }
}

QCoro::Task<ChannelValue> SettingsBridge::performAction(QString name, ChannelValue arguments) {
  QPointer<SettingsBridge> self(this);
  // Tests self first: once the bridge is gone, the members after it must not be read.
  const auto gone = [&] { return !self || !m_state || !m_preferences || !m_update; };
  if (gone()) throw SettingsActionError(kUnavailable.toStdString());
  AppState& state = *m_state;
  // Reads the coroutine's own copy of the arguments, which stays valid across awaits.
  const auto argument = [&](const char* key) { return arguments.value(QLatin1String(key)); };

  if (name == QLatin1String("preference")) {
    applySettingsPreference(*m_preferences, argument("key"), argument("value"));
    co_return settingsSnapshot(state, *m_preferences, *m_update);
  }
  if (name == QLatin1String("accountSetting")) {
    QPointer<AccountSettingsController> controller = state.accountSettings();
    const QString op = argument("op").asText().value_or(QString());
    // No controller or an unknown op runs nothing and still answers the snapshot below.
    if (controller) {
      if (op == QLatin1String("sync")) {
        co_await controller->sync();
      } else if (op == QLatin1String("updateReminder")) {
        co_await controller->updateReminder(argument("enabled").asBool(),
                                            argument("onlyDirect").asBool());
      } else if (op == QLatin1String("configureDownloads")) {
        co_await controller->configureDownloads();
      }
    }
    if (gone()) co_return accountSnapshot(nullptr);
    // Asks the state again instead of using the controller from before the await, since the
    // account may have changed meanwhile.
    co_return accountSnapshot(m_state->accountSettings());
  }
  if (name == QLatin1String("signOut")) {
    const auto& signOut = state.actions().signOut;
    if (!signOut) {
      co_return ChannelValue::Map{{QStringLiteral("kind"), "other"},
                                  {QStringLiteral("message"), "退出登录的核心出口尚未就绪"}};
    }
    // Missing or mistyped flags fall to the choice that loses least: keep the history, do not
    // deregister.
    const SignOutOutcome outcome =
        co_await signOut(argument("preserveHistory").asBool().value_or(true),
                         argument("confirmDeregister").asBool().value_or(false));
    // A null kind means that no failure was reported.
    co_return ChannelValue::Map{
        {QStringLiteral("kind"),
         outcome.failure ? ChannelValue(memberName(toString(*outcome.failure))) : ChannelValue()},
        {QStringLiteral("message"), outcome.message.value_or(QString())},
        {QStringLiteral("deregistered"), outcome.deregistered},
    };
  }
  if (name == QLatin1String("clearHistory")) {
    const auto& clear = state.actions().clearAllConversationHistory;
    if (!clear) co_return ChannelValue::Map{{QStringLiteral("failure"), kUnavailable}};
    const std::optional<QString> failure = co_await clear();
    // The failure key is present on success too, with null as its value.
    co_return ChannelValue::Map{{QStringLiteral("failure"), optionalText(failure)}};
  }
  if (name == QLatin1String("storageUsage") || name == QLatin1String("cleanAttachments")) {
    QPointer<AccountSettingsController> controller = state.accountSettings();
    if (!controller) co_return ChannelValue::Map{};
    // One await per statement: an await in each arm of a conditional frees the answer early
    // under this compiler.
    QJsonObject result;
    if (name == QLatin1String("storageUsage")) {
      result = co_await controller->storageUsage();
    } else {
      result = co_await controller->cleanAttachments();
    }
    co_return channelValueOf(result);
  }
  if (name == QLatin1String("updateCheck")) {
    // The check may outlast the controller, so it is watched and tested again before its state is
    // read.
    QPointer<UpdateController> update = m_update;
    co_await update->checkForUpdate(true);
    if (!update) throw SettingsActionError(kUnavailable.toStdString());
    co_return updateSnapshot(*update);
  }
  if (name == QLatin1String("loadDevices")) {
    const auto& load = state.actions().loadDevices;
    if (!load) co_return ChannelValue::List{};
    const std::vector<DeviceSummary> devices = co_await load();
    ChannelValue::List entries;
    for (const DeviceSummary& device : devices) entries.push_back(deviceEntry(device));
    co_return entries;
  }
  if (name == QLatin1String("signOutDevice")) {
    const auto& signOutDevice = state.actions().signOutDevice;
    if (!signOutDevice) co_return ChannelValue(kUnavailable);
    const QString deviceId = argument("deviceID").asText().value_or(QString());
    // Null means signed out; a text is the reason it was not. A missing deviceID reaches the slot
    // as an empty text.
    co_return optionalText(co_await signOutDevice(deviceId));
  }
  // Reached when no name above matched, the empty name included.
  throw UnknownSettingsAction(name);
}

}  // namespace norvalet::ui
