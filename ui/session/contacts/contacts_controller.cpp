/*
 * Turns contact, device, device-link and profile-picture actions into calls on the core link, and
 * the answers into state, return values or error texts. `install` fills the action table with
 * lambdas that forward to the methods here and settles how a failure reaches the user: as a
 * returned text or as a banner. A coroutine can still be waiting when the session ends, so those
 * that use the context or the controller after a wait take a liveness watch before it and test it
 * afterwards. Contact edits and added cards both end in `loadContacts`, where rows from the core
 * enter the contacts slice.
 */
#include "ui/session/contacts/contacts_controller.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>

#include "ui/app/describe.h"
#include "ui/rpc/core_link.h"
#include "ui/rpc/rpc_errors.h"

namespace norvalet::ui {
namespace {

QJsonArray texts(const QStringList& values) {
  QJsonArray out;
  for (const QString& value : values) out.append(value);
  return out;
}

// A call whose answer is not read.
QCoro::Task<void> callOnly(CoreLink& link, QString method, QJsonObject params) {
  // The frame owns `method` and `params` by value, so they stay valid while the call waits
  // although callers pass temporaries. A failure passes out through the task.
  co_await link.call(method, params);
}

// Lenient by design of the defaults: a missing or mistyped field becomes an empty string, 0 or
// false, so one odd field does not cost the whole row.
DeviceSummary deviceFromJson(const QJsonObject& row) {
  DeviceSummary device;
  device.deviceId = row.value("deviceId").toString();
  device.platform = row.value("platform").toString();
  device.createdAt = row.value("createdAt").toInteger(0);
  device.lastSeenAt = row.value("lastSeenAt").toInteger(0);
  device.online = row.value("online").toBool(false);
  device.current = row.value("current").toBool(false);
  const QString name = row.value("name").toString();
  // `name` stays unset when the core sends none or an empty one, so a caller has one case to test
  // for a nameless device.
  if (!name.isEmpty()) device.name = name;
  return device;
}

}  // namespace

QString groupSafetyNumber(const QString& fingerprint) {
  QString out;
  // Steps through the start of each group; `mid` cuts the last one short at the end of the text.
  // For "123456789012" the starts are 0, 5 and 10, giving "12345 67890 12". An empty fingerprint
  // never enters the loop and gives an empty text.
  for (qsizetype at = 0; at < fingerprint.size(); at += 5) {
    if (at > 0) out += QLatin1Char(' ');
    out += fingerprint.mid(at, 5);
  }
  return out;
}

QString describeLinkError(std::exception_ptr error) {
  try {
    // An exception_ptr shows its type only when rethrown. `error` must hold an exception, as
    // rethrowing a null pointer is undefined.
    std::rethrow_exception(error);
  } catch (const RpcException& rpc) {
    // An absent `retryable` counts as false, so both the code and an explicit flag are needed.
    // Other exceptions, and RPC errors that miss this test, drop out of the try block and get the
    // general text below.
    if (rpc.error().code == QLatin1String("network") && rpc.error().retryable.value_or(false)) {
      return stripDiagnosticPrefix(rpc.error().msg);
    }
  } catch (...) {
  }
  return describeError(error);
}

void ContactsController::install(AppActions& a) {
  // The exception stops here: the caller reads either `qr` or `error` from the answer. This step
  // uses the general `describeError`; the await and adopt steps below use `describeLinkError`.
  a.beginDeviceLink = [this]() -> QCoro::Task<LinkStart> {
    try {
      const QString qr = co_await beginDeviceLink();
      co_return LinkStart{.qr = qr};
    } catch (...) {
      co_return LinkStart{.error = describeError(std::current_exception())};
    }
  };
  a.awaitDeviceLink = [this]() -> QCoro::Task<LinkStart> {
    try {
      const QString code = co_await awaitDeviceLink();
      co_return LinkStart{.code = code};
    } catch (...) {
      co_return LinkStart{.error = describeLinkError(std::current_exception())};
    }
  };
  a.adoptDeviceLink = [this]() -> QCoro::Task<std::optional<QString>> {
    try {
      // The count of imported messages is dropped here; an empty answer means success and a text
      // means failure.
      co_await adoptDeviceLink();
    } catch (...) {
      co_return describeLinkError(std::current_exception());
    }
    co_return std::nullopt;
  };
  a.cancelDeviceLink = [this]() -> QCoro::Task<void> {
    // Taken before the wait because the banner is written after it, when the state may be gone.
    // This action returns no text, so the banner is the one place its failure shows.
    const Liveness::Watch alive = m_ctx.watch();
    try {
      co_await cancelDeviceLink();
    } catch (...) {
      if (alive) m_ctx.state().showBanner(describeError(std::current_exception()));
    }
  };
  // The arguments arrive as references, but the coroutine takes them by value, so they outlast
  // this call.
  a.profileAssetPath = [this](const QString& userId, const QString& kind) {
    return profileAssetPath(userId, kind);
  };
  a.publishAvatar = [this](const QString& filePath) {
    return report(callOnly(m_ctx.link(), QStringLiteral("profile.publishAvatar"),
                           QJsonObject{{"filePath", filePath}}));
  };
  a.publishCover = [this](const QString& filePath) {
    return report(callOnly(m_ctx.link(), QStringLiteral("profile.publishCover"),
                           QJsonObject{{"filePath", filePath}}));
  };
  a.loadDevices = [this] { return loadDevices(); };
  // Signing a device out does not read the device list again; a caller that shows the list has to
  // load it anew.
  a.signOutDevice = [this](const QString& deviceId) {
    return report(callOnly(m_ctx.link(), QStringLiteral("device.signOut"),
                           QJsonObject{{"deviceId", deviceId}}));
  };
  a.safetyNumber = [this](const QString& userId) { return safetyNumber(userId); };
  a.markContactVerified = [this](const QString& userId) {
    return report(editContact(QStringLiteral("contact.markVerified"), {{"userId", userId}}));
  };
  a.ackIdentityChange = [this](const QString& userId) {
    return report(editContact(QStringLiteral("contact.ackIdentityChange"), {{"userId", userId}}));
  };
  a.setContactNote = [this](const QString& userId, const QString& note) {
    return report(
        editContact(QStringLiteral("contact.setNote"), {{"userId", userId}, {"note", note}}));
  };
  // Note and tags travel in one call, so the core gets both or neither, and the list is reloaded
  // once.
  a.setContactDetails = [this](const QString& userId, const QString& note,
                               const QStringList& tags) {
    return report(editContact(QStringLiteral("contact.setDetails"),
                              {{"userId", userId}, {"note", note}, {"tags", texts(tags)}}));
  };
  a.setContactStarred = [this](const QString& userId, bool starred) {
    return report(editContact(QStringLiteral("contact.setStarred"),
                              {{"userId", userId}, {"starred", starred}}));
  };
  a.addByCard = [this](const QString& card) { return report(addByCard(card)); };
}

void ContactsController::signedOut() {
  m_ctx.state().contacts().setContacts(makeList<ContactSummary>());
}

QCoro::Task<void> ContactsController::loadContacts() {
  // The guard must be taken after the advance, so that it belongs to this load. If load A is still
  // waiting when load B starts, B's advance ends A's guard, and A's late answer is dropped at the
  // check below instead of overwriting B's.
  m_listGeneration.advance();
  const Generation::Guard generation = m_listGeneration.guard();
  const Liveness::Watch alive = m_ctx.watch();
  QJsonValue answer;
  try {
    answer = co_await m_ctx.link().call(QStringLiteral("contact.list"));
  } catch (const RpcException& error) {
    // An RPC failure ends here as a banner and the list shown before stays. An edit that led to
    // this reload therefore still counts as done, which it is: the core had already taken it.
    if (alive) m_ctx.state().showBanner(QStringLiteral("通讯录加载失败：") + error.error().msg);
    co_return;
  }
  if (!alive || !generation.holds()) co_return;
  std::vector<Shared<ContactSummary>> rows;
  for (const QJsonValue& item : answer.toObject().value("contacts").toArray()) {
    // One row that is not an object refuses the whole answer. The throw comes before
    // `setContacts`, so no partial list is published, and it lies outside the try block, so it
    // goes to the caller.
    if (!item.isObject()) throw ModelFormatError("contacts", "对象列表");
    rows.push_back(std::make_shared<ContactSummary>(ContactSummary::fromJson(item.toObject())));
  }
  m_ctx.state().contacts().setContacts(makeList(std::move(rows)));
}

QCoro::Task<void> ContactsController::editContact(QString method, QJsonObject params) {
  const Liveness::Watch alive = m_ctx.watch();
  // A refused edit throws here and skips the reload, leaving the list as it was.
  co_await m_ctx.link().call(method, params);
  // `loadContacts` touches the controller's generation at once, before any check of its own, so
  // the watch has to be tested first.
  if (alive) co_await loadContacts();
}

// Three calls in a fixed order: the card gives a user id, the peer is refreshed under that id, and
// the reload then brings the new contact into the list. A throw at any step skips the later ones.
QCoro::Task<void> ContactsController::addByCard(QString card) {
  const Liveness::Watch alive = m_ctx.watch();
  const QJsonObject cardParams{{"card", card}};
  const QJsonValue answer = co_await m_ctx.link().call(QStringLiteral("contact.card"), cardParams);
  if (!alive) co_return;
  const QString userId = answer.toObject().value("userId").toString();
  if (userId.isEmpty()) throw ActionRefused(QStringLiteral("这不是一张有效的联系人名片。"));
  // The core would look oneself up, find the own devices and add no one, which read as done.
  if (const auto& me = m_ctx.state().identity();
      me && me->userId.compare(userId, Qt::CaseInsensitive) == 0) {
    throw ActionRefused(QStringLiteral("这是你自己的名片，不能把自己加为朋友。"));
  }
  const QJsonObject peerParams{{"userId", userId}};
  co_await m_ctx.link().call(QStringLiteral("contact.refreshPeer"), peerParams);
  if (alive) co_await loadContacts();
}

QCoro::Task<std::optional<SafetyNumber>> ContactsController::safetyNumber(QString userId) {
  const Liveness::Watch alive = m_ctx.watch();
  try {
    const QJsonObject params{{"userId", userId}};
    const QJsonValue reply = co_await m_ctx.link().call(QStringLiteral("contact.safetyNumber"), params);
    const QJsonObject answer = reply.toObject();
    const QString fingerprint = answer.value("peerFingerprint").toString();
    // No fingerprint is an ordinary answer and raises no banner. A failed call also returns
    // nullopt, so the banner is what tells the two apart.
    if (fingerprint.isEmpty()) co_return std::nullopt;
    co_return SafetyNumber{groupSafetyNumber(fingerprint), answer.value("verified").toBool(false),
                           answer.value("identityChanged").toBool(false)};
  } catch (...) {
    if (alive) {
      m_ctx.state().showBanner(QStringLiteral("安全码读取失败：") +
                               describeError(std::current_exception()));
    }
    co_return std::nullopt;
  }
}

QCoro::Task<std::vector<DeviceSummary>> ContactsController::loadDevices() {
  const Liveness::Watch alive = m_ctx.watch();
  std::vector<DeviceSummary> devices;
  try {
    const QJsonValue answer = co_await m_ctx.link().call(QStringLiteral("device.list"));
    for (const QJsonValue& item : answer.toObject().value("devices").toArray()) {
      // Rows that are not objects are skipped and the rest keep their order, whereas
      // `loadContacts` refuses such an answer outright.
      if (item.isObject()) devices.push_back(deviceFromJson(item.toObject()));
    }
  } catch (...) {
    if (alive) {
      m_ctx.state().showBanner(QStringLiteral("设备列表加载失败：") +
                               describeError(std::current_exception()));
    }
    co_return std::vector<DeviceSummary>{};
  }
  co_return devices;
}

QCoro::Task<QString> ContactsController::beginDeviceLink() {
  const QJsonValue answer = co_await m_ctx.link().call(QStringLiteral("device.link.begin"));
  co_return answer.toObject().value("qr").toString();
}

QCoro::Task<QString> ContactsController::awaitDeviceLink() {
  const QJsonValue answer = co_await m_ctx.link().call(QStringLiteral("device.link.await"));
  co_return answer.toObject().value("code").toString();
}

QCoro::Task<qint64> ContactsController::adoptDeviceLink() {
  const Liveness::Watch alive = m_ctx.watch();
  const QJsonValue reply = co_await m_ctx.link().call(QStringLiteral("device.link.adopt"));
  const QJsonObject answer = reply.toObject();
  // If the session ended during the wait, neither sign-in hook may be read any more; 0 stands for
  // nothing reported.
  if (!alive) co_return 0;
  // The identity is applied before the login so that the login runs with it in place. Both hooks
  // are tested because they are empty until `useSignIn`, and calling an empty std::function
  // throws.
  if (answer.value("identity").isObject() && m_signIn.applyIdentity) {
    m_signIn.applyIdentity(answer.value("identity"));
  }
  if (m_signIn.login) {
    QCoro::Task<void> signedIn = m_signIn.login();
    // A failed login throws out of here and is reported as a failed adoption. After this wait only
    // the local `answer` is read, so no second liveness test is needed.
    co_await std::move(signedIn);
  }
  co_return answer.value("importedMessages").toInteger(0);
}

QCoro::Task<void> ContactsController::cancelDeviceLink() {
  co_await m_ctx.link().call(QStringLiteral("device.link.cancel"));
}

QCoro::Task<std::optional<QString>> ContactsController::profileAssetPath(QString userId,
                                                                          QString kind) {
  try {
    const QJsonObject params{{"userId", userId}, {"kind", kind}};
    const QJsonValue reply = co_await m_ctx.link().call(QStringLiteral("profile.assetPath"), params);
    const QJsonObject answer = reply.toObject();
    // `path` wins over `localPath`. A null, non-string or empty value counts as absent, so
    // {"path": null, "localPath": "/a.png"} gives "/a.png". A failed call gives nullopt without a
    // banner, as a picture is not worth interrupting the user for.
    for (const char* key : {"path", "localPath"}) {
      const QJsonValue value = answer.value(QLatin1String(key));
      if (value.isString() && !value.toString().isEmpty()) co_return value.toString();
    }
  } catch (...) {
  }
  co_return std::nullopt;
}

QCoro::Task<void> ContactsController::refreshProfileAssets() {
  const Liveness::Watch alive = m_ctx.watch();
  try {
    co_await m_ctx.link().call(QStringLiteral("profile.refresh"));
  } catch (...) {
    qDebug().noquote() << QStringLiteral("补拉资料图失败：") +
                              describeError(std::current_exception());
  }
  // Sent after a failed refresh too, since the failure is only logged; nullopt names no single
  // user.
  if (alive) m_ctx.state().notifyProfileAssetChanged(std::nullopt);
}

void ContactsController::requestContacts() {
  // Goes through the context's refresh under the key `contacts` rather than starting the load
  // directly.
  m_ctx.refresh().request(QStringLiteral("contacts"), [this] { return loadContacts(); });
}

void ContactsController::onProfileAssetChanged(const std::optional<QString>& userId) {
  m_ctx.state().notifyProfileAssetChanged(userId);
}

void ContactsController::onDeviceNamesChanged() { m_ctx.state().notifyDeviceNamesChanged(); }

}  // namespace norvalet::ui
