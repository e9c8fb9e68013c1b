/*
 * Translates between channel values and the types the settings window works with. A request leaves
 * through SettingsWindowChildBridge, which turns an unsuccessful reply into a
 * SettingsChannelError. The reply, or a state map pushed by the other side, then goes to the free
 * reader functions or to the apply methods of the two Bridge classes. Those classes keep the last
 * state they were given, emit changed() once it is replaced, and send their own requests through
 * the SettingsAction they were built with. Key names must match the sender's exactly, since a
 * misspelt key raises no error and just reads as its fallback.
 */
#include "ui/settings/settings_mirrors.h"

#include <QJsonArray>
#include <QJsonObject>
#include <cmath>

#include "ui/app/preferences.h"

namespace norvalet::ui {

// Recurses through arrays and objects, so a nested document converts in one call; JSON null and
// undefined both become a default-constructed ChannelValue.
ChannelValue channelValueOf(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::Bool:
      return value.toBool();
    case QJsonValue::Double: {
      const double number = value.toDouble();
      // JSON has one number type, but preferenceChange accepts only integer kinds for a numeric
      // preference, so 6.0 must become the integer 6 here, while 2.5 stays a double. The bound
      // lies just under 2^53, where a double still holds every integer exactly; it also keeps
      // infinity away from the cast, and NaN fails the first comparison.
      if (std::trunc(number) == number && std::abs(number) < 9.0e15) {
        return ChannelValue(static_cast<qint64>(number));
      }
      return number;
    }
    case QJsonValue::String:
      return value.toString();
    case QJsonValue::Array: {
      ChannelValue::List list;
      for (const QJsonValue& item : value.toArray()) list.push_back(channelValueOf(item));
      return list;
    }
    case QJsonValue::Object: {
      ChannelValue::Map map;
      const QJsonObject object = value.toObject();
      for (auto it = object.begin(); it != object.end(); ++it) {
        map.emplace(it.key(), channelValueOf(it.value()));
      }
      return map;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
      return {};
  }
  return {};
}

// The switch picks the accessor that fits the kind, which is what makes dereferencing its result
// valid. Bytes have no JSON form and turn into null, so a round trip through JSON loses them.
QJsonValue jsonValueOf(const ChannelValue& value) {
  switch (value.type()) {
    case ChannelValue::Type::Bool:
      return *value.asBool();
    case ChannelValue::Type::Int32:
    case ChannelValue::Type::Int64:
      return *value.asInt64();
    case ChannelValue::Type::Double:
      return *value.asDouble();
    case ChannelValue::Type::Text:
      return *value.asText();
    case ChannelValue::Type::List: {
      QJsonArray array;
      for (const ChannelValue& item : *value.asList()) array.append(jsonValueOf(item));
      return array;
    }
    case ChannelValue::Type::Map: {
      QJsonObject object;
      for (const auto& [key, item] : *value.asMap()) object.insert(key, jsonValueOf(item));
      return object;
    }
    case ChannelValue::Type::Bytes:
    case ChannelValue::Type::Null:
      return QJsonValue::Null;
  }
  return QJsonValue::Null;
}

namespace {

// Fetches the key and applies the accessor passed as a member pointer. A missing key, a null and a
// value of another kind all come back as nullopt, so callers need just one value_or for the three
// cases.
template <typename T>
std::optional<T> given(const ChannelValue& map, const char* key,
                       std::optional<T> (ChannelValue::*read)() const) {
  return (map.value(QLatin1String(key)).*read)();
}

std::optional<QString> text(const ChannelValue& map, const char* key) {
  return given(map, key, &ChannelValue::asText);
}
// With fallback false, the text "yes" reads as false: only a real boolean counts, and text is not
// interpreted.
bool flag(const ChannelValue& map, const char* key, bool fallback) {
  return given(map, key, &ChannelValue::asBool).value_or(fallback);
}

// The preferences a snapshot may set. A new key needs an entry here and a branch in
// preferenceChange; with only one of the two it changes nothing.
const char* const kPreferenceKeys[] = {
    "appearance",           "fontStep",           "serverURL",
    "notificationSound",    "notificationBadge",  "sendOriginalImages",
    "preserveHistoryOnLogout", "automaticFileDownloads", "downloadLimitMB",
    "downloadViewedElsewhere", "sendKey",
};

bool knownKey(const QString& key) {
  for (const char* known : kPreferenceKeys) {
    if (key == QLatin1String(known)) return true;
  }
  return false;
}

// The one change a key of the table asks for, or none when its value is of another kind.
std::optional<std::function<void(PreferenceValues&)>> preferenceChange(const QString& key,
                                                                       const ChannelValue& value) {
  // The value is read now but applied later, so the returned closure copies the field pointer and
  // the boolean. Holding references instead would leave it pointing at a finished call.
  const auto boolean = [&](bool PreferenceValues::*field)
      -> std::optional<std::function<void(PreferenceValues&)>> {
    if (value.type() != ChannelValue::Type::Bool) return std::nullopt;
    const bool on = *value.asBool();
    return [field, on](PreferenceValues& v) { v.*field = on; };
  };
  // Accepts integer kinds only: a downloadLimitMB of 2.5 arrives as a double and leaves the
  // preference as it was, rather than being rounded.
  const auto integer = [&](qint64 PreferenceValues::*field)
      -> std::optional<std::function<void(PreferenceValues&)>> {
    if (value.type() != ChannelValue::Type::Int32 && value.type() != ChannelValue::Type::Int64)
      return std::nullopt;
    const qint64 number = *value.asInt64();
    return [field, number](PreferenceValues& v) { v.*field = number; };
  };
  if (key == QLatin1String("appearance") || key == QLatin1String("sendKey")) {
    if (value.type() != ChannelValue::Type::Text) return std::nullopt;
    const QString name = *value.asText();
    if (key == QLatin1String("appearance")) {
      // Text that names no known appearance still yields a change, to system; "nonsense" therefore
      // overwrites an earlier dark. The send key below works the same way and falls back to
      // enterKey.
      const AppAppearance appearance = name == QLatin1String("light") ? AppAppearance::light
                                       : name == QLatin1String("dark") ? AppAppearance::dark
                                                                       : AppAppearance::system;
      return [appearance](PreferenceValues& v) { v.appearance = appearance; };
    }
    const MessageSendKey sendKey =
        name == QLatin1String("modEnter") ? MessageSendKey::modEnter : MessageSendKey::enterKey;
    return [sendKey](PreferenceValues& v) { v.sendKey = sendKey; };
  }
  if (key == QLatin1String("serverURL")) {
    if (value.type() != ChannelValue::Type::Text) return std::nullopt;
    const QString url = *value.asText();
    return [url](PreferenceValues& v) { v.serverURL = url; };
  }
  if (key == QLatin1String("fontStep")) return integer(&PreferenceValues::fontStep);
  if (key == QLatin1String("downloadLimitMB")) return integer(&PreferenceValues::downloadLimitMB);
  if (key == QLatin1String("notificationSound")) return boolean(&PreferenceValues::notificationSound);
  if (key == QLatin1String("notificationBadge")) return boolean(&PreferenceValues::notificationBadge);
  if (key == QLatin1String("sendOriginalImages"))
    return boolean(&PreferenceValues::sendOriginalImages);
  if (key == QLatin1String("preserveHistoryOnLogout"))
    return boolean(&PreferenceValues::preserveHistoryOnLogout);
  if (key == QLatin1String("automaticFileDownloads"))
    return boolean(&PreferenceValues::automaticFileDownloads);
  if (key == QLatin1String("downloadViewedElsewhere"))
    return boolean(&PreferenceValues::downloadViewedElsewhere);
  return std::nullopt;
}

// For replies already known not to be a success. A not-implemented reply gets a fixed code and
// message here; for the rest, the error code and message of the reply are passed on.
std::exception_ptr channelFailure(const ChannelReply& reply) {
  if (reply.kind() == ChannelReply::Kind::NotImplemented) {
    return std::make_exception_ptr(
        SettingsChannelError(QStringLiteral("unimplemented"), QStringLiteral("设置窗口通道未实现")));
  }
  return std::make_exception_ptr(SettingsChannelError(reply.errorCode(), reply.errorMessage()));
}

}  // namespace

// An exception_ptr can only be inspected by rethrowing it, hence the local try. The pointer must
// not be null, as rethrowing a null one is undefined; the callers here pass what they caught.
QString failureText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return QString::fromUtf8(failure.what());
  } catch (...) {
    return QStringLiteral("未知错误");
  }
}

QCoro::Task<ChannelValue> SettingsWindowChildBridge::getSnapshot() const {
  // m_channel is a QPointer, so it reads as null once the channel object is destroyed. Because
  // this is a coroutine, the exception reaches the caller at its co_await, not at the call itself.
  if (!m_channel) {
    throw SettingsChannelError(QString::fromUtf8("unavailable"), QString::fromUtf8("主设置通道已关闭"));
  }
  const ChannelReply reply =
      co_await m_channel->call(ChannelSide::Interface, QString::fromUtf8("getSnapshot"));
  if (!reply.isSuccess()) std::rethrow_exception(channelFailure(reply));
  // Checked here so that callers can go straight to reading keys; a text or null answer would
  // otherwise look like a snapshot in which every key is missing.
  if (!reply.value().asMap()) {
    throw SettingsChannelError(QString::fromUtf8("format"), QString::fromUtf8("设置窗口状态不是对象"));
  }
  co_return reply.value();
}

// Both parameters are taken by value, so the coroutine frame owns them for as long as it is
// suspended, whatever the caller does with its own copies.
QCoro::Task<ChannelValue> SettingsWindowChildBridge::action(QString name,
                                                            ChannelValue arguments) const {
  if (!m_channel) {
    throw SettingsChannelError(QString::fromUtf8("unavailable"), QString::fromUtf8("主设置通道已关闭"));
  }
  ChannelValue::Map request;
  request.emplace(QString::fromUtf8("name"), name);
  // The request always carries a map under "arguments": a null or text argument is replaced by an
  // empty one, so the receiver gets {name: "updateCheck", arguments: {}} at the least.
  request.emplace(QString::fromUtf8("arguments"),
                  arguments.asMap() ? arguments : ChannelValue(ChannelValue::Map{}));
  const ChannelReply reply = co_await m_channel->call(
      ChannelSide::Interface, QString::fromUtf8("action"), ChannelValue(std::move(request)));
  if (!reply.isSuccess()) std::rethrow_exception(channelFailure(reply));
  co_return reply.value();
}

// Sends without waiting for a reply, and does nothing when the channel is gone, where getSnapshot
// and action would throw.
void SettingsWindowChildBridge::close() const {
  if (m_channel) m_channel->invoke(ChannelSide::Interface, QStringLiteral("close"));
}

void SettingsWindowChildBridge::installStateChangedHandler(
    std::function<void(const ChannelValue&)> handler) const {
  if (!m_channel) return;
  // The lambda keeps its own copy of the handler, since it runs long after this method has
  // returned. It answers success only after the handler returns, so the sender can take the reply
  // as a sign that the state was applied.
  m_channel->setHandler(ChannelSide::Interface,
                        [handler](const ChannelCall& call, const ChannelResponder& responder) {
                          if (call.method == QLatin1String("stateChanged") &&
                              call.arguments.asMap()) {
                            handler(call.arguments);
                            responder.success();
                            return;
                          }
                          qWarning("未知设置窗口事件：%s", qPrintable(call.method));
                          responder.notImplemented();
                        });
}

// Collects the changes first and hands them over in a single update, so the preferences are
// updated once per snapshot and not once per key. From {"appearance": "dark", "notificationSound":
// "no"} one change remains, because "no" is not a boolean. An argument that is not a map returns
// before update is called.
void applySnapshotPreferences(AppPreferences& preferences, const ChannelValue& map) {
  if (!map.asMap()) return;
  std::vector<std::function<void(PreferenceValues&)>> changes;
  for (const char* key : kPreferenceKeys) {
    const ChannelValue value = map.value(QLatin1String(key));
    if (auto change = preferenceChange(QLatin1String(key), value)) changes.push_back(*change);
  }
  preferences.update([&](PreferenceValues& values) {
    for (const auto& change : changes) change(values);
  });
}

void applySnapshotPreference(AppPreferences& preferences, const QString& key,
                             const ChannelValue& value) {
  if (!knownKey(key)) return;
  if (auto change = preferenceChange(key, value)) preferences.update(*change);
}

// A missing, non-text or unknown name gives ready, so a phase name the table lacks shows the
// window in its ordinary state.
AppPhase phaseFromSnapshot(const ChannelValue& value) {
  const QString name = value.asText().value_or(QString());
  static const std::pair<const char*, AppPhase> phases[] = {
      {"loading", AppPhase::loading}, {"onboarding", AppPhase::onboarding},
      {"signedOut", AppPhase::signedOut}, {"revoked", AppPhase::revoked},
      {"locked", AppPhase::locked},   {"ready", AppPhase::ready},
      {"failed", AppPhase::failed},
  };
  for (const auto& [phaseName, phase] : phases) {
    if (name == QLatin1String(phaseName)) return phase;
  }
  return AppPhase::ready;
}

// Whether there is an identity depends on the value being a map, not on what it contains: a map
// without "userID" still gives an Identity, with empty strings.
std::optional<Identity> identityFromSnapshot(const ChannelValue& value) {
  if (!value.asMap()) return std::nullopt;
  Identity identity;
  identity.userId = text(value, "userID").value_or(QString());
  identity.username = text(value, "username").value_or(QString());
  return identity;
}

SignOutOutcome signOutOutcomeOf(const ChannelValue& answer) {
  SignOutOutcome outcome;
  if (!answer.asMap()) {
    outcome.failure = SignOutFailureKind::other;
    outcome.message = QStringLiteral("设置窗口无法收到退出结果");
    return outcome;
  }
  const ChannelValue kind = answer.value(QStringLiteral("kind"));
  // A null or absent "kind" means the sign-out succeeded, and only then is "deregistered" read. A
  // kind that is present but not text, such as the number 3, is not null, so it goes on as a
  // failure of kind other.
  if (kind.isNull()) {
    outcome.deregistered = flag(answer, "deregistered", false);
    return outcome;
  }
  const QString name = kind.asText().value_or(QString());
  outcome.failure = name == QLatin1String("lastDevice") ? SignOutFailureKind::lastDevice
                    : name == QLatin1String("network")  ? SignOutFailureKind::network
                                                        : SignOutFailureKind::other;
  outcome.message = text(answer, "message").value_or(QStringLiteral("退出登录失败"));
  return outcome;
}

std::vector<DeviceSummary> devicesFromAnswer(const ChannelValue& answer) {
  std::vector<DeviceSummary> devices;
  const ChannelValue::List* list = answer.asList();
  if (!list) return devices;
  for (const ChannelValue& entry : *list) {
    // A bad entry is skipped without dropping the rest: [1, {"deviceID": "d"}] gives one device.
    // The name stays optional below, so a device without one can be told from a device with an
    // empty one.
    if (!entry.asMap()) continue;
    DeviceSummary device;
    device.deviceId = text(entry, "deviceID").value_or(QString());
    device.platform = text(entry, "platform").value_or(QString());
    device.createdAt = given(entry, "createdAt", &ChannelValue::asInt64).value_or(0);
    device.lastSeenAt = given(entry, "lastSeenAt", &ChannelValue::asInt64).value_or(0);
    device.online = flag(entry, "online", false);
    device.current = flag(entry, "isCurrent", false);
    device.name = text(entry, "name");
    devices.push_back(std::move(device));
  }
  return devices;
}

// A full replacement, not a merge: a key the map leaves out goes back to its default, so an
// earlier failure text disappears when the next state has none. Pass complete states only.
void BridgeAccountSettings::apply(const ChannelValue& map) {
  m_active = flag(map, "active", false);
  m_loaded = flag(map, "loaded", false);
  m_saving = flag(map, "saving", false);
  m_generation =
      static_cast<quint64>(given(map, "sessionGeneration", &ChannelValue::asInt64).value_or(0));
  m_failure = text(map, "failure");
  m_downloadFailure = text(map, "downloadFailure");
  m_reminders = flag(map, "momentsReminders", true);
  m_onlyDirect = flag(map, "momentsOnlyDirectInteractions", false);
  emit changed();
}

// The shared path of the three account requests. Failures end up in m_failure and do not reach the
// caller, so awaiting sync() completes normally even when the channel is closed.
QCoro::Task<void> BridgeAccountSettings::accountSetting(ChannelValue::Map arguments) {
  // The object may be destroyed while the request is waiting. The exception is therefore stored
  // instead of handled in the catch block, and self is tested before either outcome touches a
  // member.
  QPointer<BridgeAccountSettings> self(this);
  ChannelValue answer;
  std::exception_ptr failure;
  try {
    answer = co_await m_action(QString::fromUtf8("accountSetting"), ChannelValue(std::move(arguments)));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    // Only the failure text changes; the other fields keep the last state that was received.
    m_failure = failureText(failure);
    emit changed();
    co_return;
  }
  if (answer.asMap()) apply(answer);
}

QCoro::Task<void> BridgeAccountSettings::sync() {
  ChannelValue::Map arguments;
  arguments.emplace(QString::fromUtf8("op"), QString::fromUtf8("sync"));
  co_await accountSetting(std::move(arguments));
}

QCoro::Task<void> BridgeAccountSettings::configureDownloads() {
  ChannelValue::Map arguments;
  arguments.emplace(QString::fromUtf8("op"), QString::fromUtf8("configureDownloads"));
  co_await accountSetting(std::move(arguments));
}

QCoro::Task<void> BridgeAccountSettings::updateReminder(std::optional<bool> enabled,
                                                        std::optional<bool> onlyDirect) {
  ChannelValue::Map arguments;
  arguments.emplace(QString::fromUtf8("op"), QString::fromUtf8("updateReminder"));
  // An absent optional is left out of the request: updateReminder(true, nullopt) sends "enabled"
  // and no "onlyDirect", so the receiver can tell "not mentioned" from false.
  if (enabled) arguments.emplace(QString::fromUtf8("enabled"), *enabled);
  if (onlyDirect) arguments.emplace(QString::fromUtf8("onlyDirect"), *onlyDirect);
  co_await accountSetting(std::move(arguments));
}

// Unlike accountSetting, this lets a channel failure through to the caller. It needs no QPointer
// because no member is used after the co_await. An answer that is not a map becomes an empty
// object.
QCoro::Task<QJsonObject> BridgeAccountSettings::figures(QString name) {
  const ChannelValue answer = co_await m_action(name, ChannelValue(ChannelValue::Map{}));
  if (!answer.asMap()) co_return QJsonObject();
  co_return jsonValueOf(answer).toObject();
}

QCoro::Task<QJsonObject> BridgeAccountSettings::storageUsage() {
  co_return co_await figures(QString::fromUtf8("storageUsage"));
}

QCoro::Task<QJsonObject> BridgeAccountSettings::cleanAttachments() {
  co_return co_await figures(QString::fromUtf8("cleanAttachments"));
}

void BridgeUpdateController::apply(const ChannelValue& map) {
  m_devBuild = flag(map, "isDevBuild", true);
  m_status = updateCheckStatusOf(text(map, "checkStatus").value_or(QString()));
  m_error = text(map, "checkErrorMessage");
  const ChannelValue latest = map.value(QStringLiteral("latestInfo"));
  // Cleared before parsing, so if fromJson throws, the release of an earlier state does not
  // remain.
  m_latest.reset();
  if (latest.asMap()) {
    try {
      m_latest = RpcUpdateInfo::fromJson(jsonValueOf(latest).toObject());
    } catch (const std::exception&) {
      // A release of the wrong shape reads as no release known.
    }
  }
  emit changed();
}

QCoro::Task<void> BridgeUpdateController::checkForUpdate(bool) {
  QPointer<BridgeUpdateController> self(this);
  ChannelValue answer;
  std::exception_ptr failure;
  try {
    answer = co_await m_action(QString::fromUtf8("updateCheck"), ChannelValue(ChannelValue::Map{}));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  // The result of a failed check lives in the status and message alone; m_latest keeps the release
  // that was known before.
  if (failure) {
    m_status = UpdateCheckStatus::error;
    m_error = QString::fromUtf8("检查更新失败：") + failureText(failure);
    emit changed();
    co_return;
  }
  if (answer.asMap()) apply(answer);
}

}  // namespace norvalet::ui
