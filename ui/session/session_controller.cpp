/*
 * Takes one session from the start of the core through sign-in to sign-out and shutdown, and
 * spreads the core's notices over the feature controllers. start() fills the action slots and
 * subscribes before it starts the link; session.restore then decides between login and onboarding,
 * and a restarted core goes through the same restore. The features share one session context.
 * Since the session can end while an answer is outstanding, the sign-in and sign-out steps take a
 * liveness watch before they wait and check it before they touch any state. Change notices and
 * events are looked up by name in two tables. dispose() ends the context, writes the last drafts
 * and only then closes the link.
 */
#include "ui/session/session_controller.h"

#include <QGuiApplication>
#include <QJsonArray>

#include "ui/app/describe.h"
#include "ui/app/json_fields.h"
#include "ui/media/profile_avatar_cache.h"
#include "ui/rpc/rpc_client.h"
#include "ui/rpc/rpc_errors.h"

namespace norvalet::ui {
namespace {

// An unknown or empty state reads as idle, and so does a payload whose state is missing or not a
// string, because that arrives here as an empty string.
ConnectionPhase connectionFrom(const QString& state) {
  if (state == QLatin1String("connecting")) return ConnectionPhase::connecting;
  if (state == QLatin1String("connected")) return ConnectionPhase::connected;
  if (state == QLatin1String("waitingToReconnect")) return ConnectionPhase::waitingToReconnect;
  if (state == QLatin1String("stopped")) return ConnectionPhase::stopped;
  return ConnectionPhase::idle;
}

// Runs a step whose outcome nobody waits for; its failure is dropped.
QCoro::Task<void> ignoringFailure(QCoro::Task<QJsonValue> task) {
  // The task is a by-value parameter, so this coroutine's frame keeps it alive while the call is
  // outstanding, and the caller may drop the returned task at once.
  try {
    co_await std::move(task);
  } catch (...) {
  }
}

// The core's own trouble (it is missing, it exited and why) is what a person needs on the
// failure screen; anything else reads as every other failure does.
QString describeStartFailure(std::exception_ptr error) {
  try {
    // Rethrowing is what makes the type visible to the handlers below. The pointer must not be
    // null, as rethrowing an empty one is undefined; both callers pass the current exception from
    // inside a catch block.
    std::rethrow_exception(error);
  } catch (const CoreProcessException& core) {
    return core.message();
  } catch (...) {
    return describeError(std::current_exception());
  }
}

}  // namespace

// applyLifecycle() treats only resumed as foreground, so the other three states have the same
// effect there.
LifecycleState lifecycleFromQt(Qt::ApplicationState state) {
  switch (state) {
    case Qt::ApplicationActive:
      return LifecycleState::resumed;
    case Qt::ApplicationInactive:
      return LifecycleState::inactive;
    case Qt::ApplicationHidden:
      return LifecycleState::hidden;
    case Qt::ApplicationSuspended:
      return LifecycleState::paused;
  }
  // Reached only for a value outside the cases above. Reading it as inactive errs towards
  // background, which flushes drafts and marks nothing as read.
  return LifecycleState::inactive;
}

SessionController::SessionController(AppPreferences& preferences, AppState& state,
                                     Scheduler& scheduler, QObject* parent)
    : SessionController(preferences, state, std::make_unique<RpcClient>(scheduler), scheduler,
                        parent) {}

// Takes ownership of the link. Members are initialised in the order the class declares them, not
// in the order written here: m_rpc has to be declared before m_ctx, and m_ctx before the features
// that are built on it.
SessionController::SessionController(AppPreferences& preferences, AppState& state,
                                     std::unique_ptr<CoreLink> link, Scheduler& scheduler,
                                     QObject* parent)
    : QObject(parent),
      m_preferences(preferences),
      m_state(state),
      m_rpc(std::move(link)),
      m_ctx(*m_rpc, state, scheduler),
      m_accountSettings(std::make_unique<AccountSettingsController>(*m_rpc, preferences)),
      m_search(m_ctx),
      m_contacts(m_ctx),
      m_groups(m_ctx),
      m_favorites(m_ctx),
      m_moments(m_ctx),
      m_conversations(m_ctx),
      m_sending(m_ctx, m_conversations) {
  // The conversation list and the sending controller need each other. Sending receives the list in
  // its constructor, so the list can get its draft ledger only now, when both exist.
  m_conversations.useDrafts(m_sending);
  m_groups.useConversationList([this] { return m_conversations.loadConversations(); });
  // Gives the contacts feature the two sign-in steps as callbacks, so it can apply an identity and
  // log in without knowing this class.
  m_contacts.useSignIn({[this](const QJsonValue& identity) { applyIdentity(identity); },
                        [this] { return login(); }});
}

SessionController::~SessionController() {
  // QObject would cut these connections too, but only in its own destructor, after the members of
  // this class are gone. A signal emitted while the members are being destroyed would then reach
  // handlers that use them. After dispose() the list is already empty.
  for (const auto& connection : m_subscriptions) disconnect(connection);
}

QCoro::Task<void> SessionController::start() {
  // The state only borrows this pointer; dispose() sets it back to null.
  m_state.setAccountSettings(&accountSettings());
  installActions();
  // The cast gives null when the application object is not a QGuiApplication. Then no lifecycle
  // change is observed and, through the flag below, no power event either.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    m_subscriptions.push_back(
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState s) { applyLifecycle(lifecycleFromQt(s)); }));
    m_observingLifecycle = true;
  }
  if (m_observingLifecycle && m_hub) {
    m_powerEvents = m_hub->channel(QString::fromLatin1(kPowerEventsChannel));
    m_powerEvents->setHandler(ChannelSide::Interface,
                              [this](const ChannelCall& call, const ChannelResponder& responder) {
                                handlePowerEvent(call.method);
                                // Success is answered for every method, including those that
                                // handlePowerEvent() ignores.
                                responder.success();
                              });
  }
  // Comes before the link starts, so that events sent during the start are not missed.
  subscribe();
  const Liveness::Watch alive = m_ctx.watch();
  try {
    co_await m_rpc->start();
    co_await restoreAndConnect();
  } catch (...) {
    // A first start is never retried; the failure screen says what went wrong.
    if (alive) m_state.setPhase(AppPhase::failed, describeStartFailure(std::current_exception()));
  }
}

// The owner's slots, then each feature's, in build order. The reporting slots answer the failure
// text instead of failing.
void SessionController::installActions() {
  AppActions& a = m_state.actions();
  a.registerAccount = [this](const QString& inviteCode, const QString& username) {
    // Read at each registration, so a changed preference counts without filling the slots again. A
    // blank address such as "  " trims to nothing, becomes nullopt, and leaves serverUrl out of
    // the request.
    const QString server = m_preferences.values().serverURL.trimmed();
    return report(registerAccount(
        inviteCode, server.isEmpty() ? std::nullopt : std::optional(server), username));
  };
  a.login = [this] { return report(login()); };
  // Not wrapped in report(): signOut() turns its failures into an outcome itself, and the caller
  // needs the kind of failure, not just a text.
  a.signOut = [this](bool preserveHistory, bool confirmDeregister) {
    return signOut(preserveHistory, confirmDeregister);
  };
  a.clearLocalData = [this] { return report(clearLocalData()); };
  // Another device removed this one: a sign-out that keeps the history, so it can be linked again.
  a.relinkRevokedDevice = [this]() -> QCoro::Task<std::optional<QString>> {
    const SignOutOutcome outcome = co_await signOut(/*preserveHistory=*/true);
    if (outcome.failure) co_return outcome.message;
    co_return std::nullopt;
  };
  m_search.install(a);
  m_contacts.install(a);
  m_groups.install(a);
  m_favorites.install(a);
  m_moments.install(a);
  m_conversations.install(a);
  m_sending.install(a);
}

// Must run once per session, since a second call would connect everything twice and handle each
// notice twice. The connections are kept so that dispose() can cut them before the link closes.
void SessionController::subscribe() {
  m_subscriptions.push_back(
      connect(m_rpc.get(), &CoreLink::coreEvent, this, [this](const RpcEvent& e) { onEvent(e); }));
  m_subscriptions.push_back(connect(m_rpc.get(), &CoreLink::changed, this,
                                    [this](const RpcChangedPayload& c) { onChanged(c); }));
  m_subscriptions.push_back(connect(m_rpc.get(), &CoreLink::restarted, this, [this] {
    // onEvent() and onChanged() test for disposal themselves; afterRestart() does not, so the test
    // is made here. The returned task is dropped and the recovery runs on by itself.
    if (!m_ctx.disposed()) afterRestart();
  }));
}

QCoro::Task<void> SessionController::restoreAndConnect() {
  // Parameters are built before each await: g++ 12 cannot keep brace-initialised temporaries
  // alive across a suspension in the same expression.
  QJsonObject configure;
  configure.insert(QStringLiteral("build"), QString::fromLatin1(kBuild));
  const Liveness::Watch alive = m_ctx.watch();
  // Sent before the restore, on the first start and again after each restart. A failure of this
  // call or of the restore leaves through the exception: start() turns it into the failure screen,
  // afterRestart() into a banner or that same screen.
  co_await m_rpc->call(QStringLiteral("client.configure"), configure);
  if (!alive) co_return;
  const QJsonValue answer = co_await m_rpc->call(QStringLiteral("session.restore"));
  if (!alive) co_return;
  const QJsonObject restored = answer.toObject();
  // Only a real boolean true counts. A missing key, null, 1 or the string "true" all lead to
  // onboarding.
  if (restored.value("registered") == QJsonValue(true)) {
    m_state.setHasPreservedData(false);
    applyIdentity(restored.value("identity"));
    co_await login();
  } else {
    m_state.setHasPreservedData(restored.value("hasPreservedData").toBool(false));
    m_state.setPhase(AppPhase::onboarding);
  }
}

QCoro::Task<void> SessionController::login() {
  // Each answer may come after the session was disposed or destroyed (a window closed while it
  // signed in): from then on the steps below would touch what is gone.
  const Liveness::Watch alive = m_ctx.watch();
  // Only RpcException is handled here. Any other exception passes to the caller. A step that fails
  // skips all steps after it, so a failed session.connect also means that no list is loaded in
  // this run.
  try {
    co_await m_rpc->call(QStringLiteral("session.login"));
    if (!alive) co_return;
    co_await accountSettings().activate();
    if (!alive) co_return;
    // The phase turns ready before connecting and loading, so the user is not kept waiting for the
    // network. What follows fills in a view that is already open.
    m_state.setPhase(AppPhase::ready);
    accountSettings().sync();
    co_await m_rpc->call(QStringLiteral("session.connect"));
    if (!alive) co_return;
    co_await m_conversations.loadConversations();
    if (!alive) co_return;
    co_await m_contacts.loadContacts();
    if (!alive) co_return;
    co_await m_favorites.loadFavorites(std::nullopt);
    if (!alive) co_return;
    co_await m_moments.loadMoments();
    if (!alive) co_return;
    co_await m_moments.loadReminder();
    if (!alive) co_return;
    // Not waited for: the pictures follow when the core has them.
    m_contacts.refreshProfileAssets();
  } catch (const RpcException& error) {
    if (!alive) co_return;
    // Two outcomes close the session view: device_revoked leads to the revoked phase, and
    // unauthorized or no_identity to the signed-out one. Both deactivate the account settings
    // first, since login() may have activated them before the failing step.
    const QString code = error.error().code;
    if (code == QLatin1String("device_revoked")) {
      accountSettings().deactivate();
      m_state.setPhase(AppPhase::revoked);
    } else if (code == QLatin1String("unauthorized") || code == QLatin1String("no_identity")) {
      accountSettings().deactivate();
      m_state.setPhase(AppPhase::signedOut);
    } else {
      // Every other code, for example network, still ends in the ready phase, with a banner saying
      // what went wrong.
      m_state.setPhase(AppPhase::ready);
      m_state.showBanner(describeError(std::current_exception()));
    }
  }
}

QCoro::Task<void> SessionController::registerAccount(QString inviteCode,
                                                     std::optional<QString> serverUrl,
                                                     QString username) {
  QJsonObject params{{"inviteCode", inviteCode}, {"username", username}};
  if (serverUrl) params.insert("serverUrl", *serverUrl);
  const Liveness::Watch alive = m_ctx.watch();
  const QJsonValue identity = co_await m_rpc->call(QStringLiteral("session.register"), params);
  // The core has registered the account by now even if the session has ended; only the steps on
  // this side are skipped.
  if (!alive) co_return;
  applyIdentity(identity);
  co_await login();
}

void SessionController::applyIdentity(const QJsonValue& identity) {
  // Anything but an object, such as null or a missing value, leaves the current identity as it is.
  if (!identity.isObject()) return;
  m_state.setIdentity(Identity::fromJson(identity.toObject()));
}

QCoro::Task<void> SessionController::afterRestart() {
  // The settings stay inactive until login() gets past session.login on the restarted core and
  // activates them again.
  accountSettings().deactivate();
  m_state.setConnection(ConnectionPhase::connecting);
  QString failure;
  const Liveness::Watch alive = m_ctx.watch();
  try {
    co_await restoreAndConnect();
  } catch (...) {
    // The text is only stored here and shown below, after the liveness check, because the session
    // may have ended during the recovery. An RpcException inside login() does not get this far;
    // login() has already shown it.
    failure = describeStartFailure(std::current_exception());
  }
  // A null string is the mark for no exception caught.
  if (failure.isNull() || !alive) co_return;
  // A window that never got going keeps its failure screen, with the latest reason; a core
  // that comes up later (the other window holding the folder closed) takes it to its phase.
  if (m_state.phase() == AppPhase::failed) {
    m_state.setPhase(AppPhase::failed, failure);
  } else {
    m_state.showBanner(QStringLiteral("核心重启后恢复失败：") + failure, /*danger=*/true);
  }
}

QCoro::Task<SignOutOutcome> SessionController::signOut(bool preserveHistory,
                                                       bool confirmDeregister) {
  // The flag picks both the method and the parameters. signOut(true, false) calls session.signOut
  // with preserveHistory true and confirmDeregister false; signOut(false, true) calls session.wipe
  // with confirmDeregister true and no preserveHistory key.
  QJsonObject params;
  if (preserveHistory) params.insert("preserveHistory", true);
  params.insert("confirmDeregister", confirmDeregister);
  const QString method =
      preserveHistory ? QStringLiteral("session.signOut") : QStringLiteral("session.wipe");
  QJsonObject answer;
  const Liveness::Watch alive = m_ctx.watch();
  // Every failure returns before any local state is cleared, so the user stays signed in on screen
  // and can try again.
  try {
    answer = (co_await m_rpc->call(method, params)).toObject();
  } catch (const RpcException& error) {
    // These two codes get a kind of their own, so the caller can tell them apart, and they carry
    // the core's message as it came. The remaining failures go through describeError().
    if (error.error().code == QLatin1String("last_device")) {
      co_return SignOutOutcome{SignOutFailureKind::lastDevice, error.error().msg, false};
    }
    if (error.error().code == QLatin1String("network")) {
      co_return SignOutOutcome{SignOutFailureKind::network, error.error().msg, false};
    }
    co_return SignOutOutcome{SignOutFailureKind::other, describeError(std::current_exception()),
                             false};
  } catch (...) {
    co_return SignOutOutcome{SignOutFailureKind::other, describeError(std::current_exception()),
                             false};
  }
  const bool deregistered = answer.value("deregistered").toBool(false);
  // The core has signed out; a session gone meanwhile has no state left to clear.
  if (!alive) co_return SignOutOutcome{std::nullopt, std::nullopt, deregistered};
  // Runs only once the core has confirmed. The account's data is cleared from the state and the
  // features first, and the phase changes last, in afterLogout(), so onboarding does not open over
  // the previous account's data.
  accountSettings().deactivate();
  m_state.setIdentity(nullptr);
  m_state.avatars().clear();
  m_contacts.signedOut();
  m_favorites.signedOut();
  m_moments.signedOut();
  m_conversations.signedOut();
  co_await afterLogout();
  co_return SignOutOutcome{std::nullopt, std::nullopt, deregistered};
}

QCoro::Task<void> SessionController::afterLogout() {
  bool preserved = false;
  const Liveness::Watch alive = m_ctx.watch();
  try {
    // The sign-out answer is not consulted for preserved data; the core is asked again. If that
    // fails, the flag stays false and onboarding opens all the same, because the sign-out itself
    // is already done.
    const QJsonObject restored =
        (co_await m_rpc->call(QStringLiteral("session.restore"))).toObject();
    preserved = restored.value("hasPreservedData").toBool(false);
  } catch (...) {
    preserved = false;
  }
  if (!alive) co_return;
  m_state.setHasPreservedData(preserved);
  m_state.setPhase(AppPhase::onboarding);
}

QCoro::Task<void> SessionController::clearLocalData() {
  const Liveness::Watch alive = m_ctx.watch();
  // A failure passes to the caller and leaves the flag unchanged, since the data may still be
  // there.
  co_await m_rpc->call(QStringLiteral("session.clearLocal"));
  if (alive) m_state.setHasPreservedData(false);
}

void SessionController::applyLifecycle(LifecycleState lifecycle) {
  if (m_ctx.disposed()) return;
  const bool foreground = lifecycle == LifecycleState::resumed;
  // Does not wait for the debounce, because a process in the background may be stopped before the
  // timer fires. Nobody waits for the result; drafts that fail stay pending for a later flush.
  if (!foreground) m_sending.flushDrafts();
  // Set before the read mark below, so that whatever markReadIfVisible() reads from the state
  // already says the window is in front.
  m_state.setForeground(foreground);
  if (foreground) {
    if (const auto selected = m_state.chat().selectedConversationId()) {
      m_conversations.markReadIfVisible(*selected);
    }
  }
}

void SessionController::handlePowerEvent(const QString& method) {
  // Outside the ready phase, for example during onboarding or after a revocation, a wake is
  // dropped.
  if (method != QLatin1String("wake") || m_ctx.disposed() || m_state.phase() != AppPhase::ready)
    return;
  ignoringFailure(m_rpc->call(QStringLiteral("session.wake")));
}

QCoro::Task<void> SessionController::dispose() {
  // A repeated call only closes the link again. It neither flushes drafts nor tears the features
  // down a second time.
  if (m_ctx.disposed()) {
    co_await m_rpc->close();
    co_return;
  }
  // Comes first so that every coroutine still waiting for the core finds its watch ended when the
  // answer arrives, and stops there. The draft flush below gives such answers time to come in.
  m_ctx.end();
  if (m_powerEvents) m_powerEvents->setHandler(ChannelSide::Interface, {});
  m_state.setAccountSettings(nullptr);
  accountSettings().dispose();
  // Stops the timer but keeps the pending texts, which the flush below still needs.
  m_sending.dispose();
  m_conversations.dispose();
  // Cut before the first wait, so that no event or restart is handled while the last drafts are
  // being written.
  for (const auto& connection : m_subscriptions) disconnect(connection);
  m_subscriptions.clear();
  m_observingLifecycle = false;
  // Has to come before the close, because the write goes over the same link. The wait is limited
  // to kExitDraftWait (2000 ms), and its result is ignored: the link is closed even when a draft
  // was not written.
  co_await m_sending.flushDraftsBeforeExit();
  co_await m_rpc->close();
}

void SessionController::onChanged(const RpcChangedPayload& change) {
  if (m_ctx.disposed()) return;
  using Route = void (*)(SessionController&, const RpcChangedPayload&);
  // Each table of the core's change notices and the feature that refreshes on it; a table
  // without a row changes nothing here.
  static const std::pair<QLatin1String, Route> kRoutes[] = {
      {QLatin1String("conversation"),
       [](SessionController& self, const RpcChangedPayload&) {
         self.m_conversations.requestConversations();
       }},
      {QLatin1String("contact"),
       [](SessionController& self, const RpcChangedPayload&) {
         self.m_contacts.requestContacts();
       }},
      {QLatin1String("message"),
       [](SessionController& self, const RpcChangedPayload& change) {
         self.m_conversations.onMessageChanged(change.scope);
       }},
      {QLatin1String("attachment"),
       [](SessionController& self, const RpcChangedPayload& change) {
         self.m_conversations.onMessageChanged(change.scope);
       }},
      {QLatin1String("momentPost"),
       [](SessionController& self, const RpcChangedPayload&) {
         // A changed post can affect both the list and the reminder, so both are asked for. The
         // two tables after it ask for the reminder alone.
         self.m_moments.requestMoments();
         self.m_moments.requestReminder();
       }},
      {QLatin1String("momentActivity"),
       [](SessionController& self, const RpcChangedPayload&) { self.m_moments.requestReminder(); }},
      {QLatin1String("syncItem"),
       [](SessionController& self, const RpcChangedPayload&) { self.m_moments.requestReminder(); }},
      {QLatin1String("groupMember"),
       [](SessionController& self, const RpcChangedPayload& change) {
         self.m_groups.onGroupMemberChanged(change.scope);
       }},
      {QLatin1String("favorite"),
       [](SessionController& self, const RpcChangedPayload&) {
         self.m_favorites.requestFavorites();
       }},
      {QLatin1String("profileAsset"),
       [](SessionController& self, const RpcChangedPayload& change) {
         self.m_contacts.onProfileAssetChanged(change.scope);
       }},
      {QLatin1String("deviceName"),
       [](SessionController& self, const RpcChangedPayload&) {
         self.m_contacts.onDeviceNamesChanged();
       }},
  };
  // The first matching row ends the search. A change to "momentPost" passes four rows, runs the
  // fifth and returns; an unlisted table falls off the end without effect. The handlers are
  // captureless lambdas, so they fit a plain function pointer and receive the controller as an
  // argument.
  for (const auto& [table, route] : kRoutes) {
    if (change.table == table) {
      route(*this, change);
      return;
    }
  }
}

void SessionController::onEvent(const RpcEvent& event) {
  if (m_ctx.disposed()) return;
  using Route = void (*)(SessionController&, const QJsonObject&);
  // Each event of the core and who answers it; an event without a row changes nothing.
  static const std::pair<QLatin1String, Route> kRoutes[] = {
      {QLatin1String("conn.state"),
       [](SessionController& self, const QJsonObject& payload) {
         const ConnectionPhase phase = connectionFrom(payload.value("state").toString());
         self.m_state.setConnection(phase);
         // A wait says why the attempt before it failed; the dial between two waits keeps it.
         if (phase == ConnectionPhase::waitingToReconnect) {
           // A wait with reason "tls" sets the flag, the connecting phase after it leaves the flag
           // alone, and connected, idle or stopped clears it. A later wait with another reason
           // clears it too.
           self.m_state.setConnectionCertificateFails(payload.value("reason") == QJsonValue("tls"));
         } else if (phase != ConnectionPhase::connecting) {
           self.m_state.setConnectionCertificateFails(false);
         }
       }},
      {QLatin1String("message.received"),
       [](SessionController& self, const QJsonObject& payload) {
         self.m_conversations.onMessageReceived(json::text(payload, "conversationId"));
       }},
      {QLatin1String("typing"),
       [](SessionController& self, const QJsonObject& payload) {
         self.m_conversations.onTyping(payload);
       }},
      {QLatin1String("identity.changed"),
       [](SessionController& self, const QJsonObject&) {
         self.m_state.showBanner(QStringLiteral("联系人的安全码已变更，请重新核对。"), true);
       }},
      {QLatin1String("ghost.rejected"),
       [](SessionController& self, const QJsonObject&) {
         self.m_state.showBanner(QStringLiteral("检测到无法验证的设备，已拒绝为其加密。"), true);
       }},
      {QLatin1String("error"),
       [](SessionController& self, const QJsonObject& payload) {
         // The message is optional in the payload; without one the user sees a general text.
         const std::optional<QString> message = json::optionalText(payload, "message");
         self.m_state.showBanner(message ? *message : QStringLiteral("发生未知错误"));
       }},
      {QLatin1String("session.revoked"),
       [](SessionController& self, const QJsonObject&) {
         // The same two steps that login() takes on device_revoked, here for a device revoked
         // while it is running.
         self.accountSettings().deactivate();
         self.m_state.setPhase(AppPhase::revoked);
       }},
      {QLatin1String("call.signal"),
       [](SessionController& self, const QJsonObject& payload) { self.onCallSignal(payload); }},
  };
  // The handlers read their payload inside this block, so a payload that does not fit ends the one
  // handler and the next event is processed as usual.
  try {
    for (const auto& [name, route] : kRoutes) {
      if (event.name == name) {
        route(*this, event.payload);
        return;
      }
    }
  } catch (const ModelFormatError&) {
    // A payload of the wrong shape aborts this one event only.
  }
}

void SessionController::onCallSignal(const QJsonObject& payload) {
  if (json::text(payload, "kind") != QLatin1String("invite")) return;
  const QJsonValue fromSelf = payload.value("fromSelf");
  // Only an explicit false goes on. A missing or non-boolean value is dropped like true, so that
  // an invite sent by this same account does not ask its owner to answer it.
  if (!fromSelf.isBool() || fromSelf.toBool()) return;
  const QString callId = json::text(payload, "callId");
  const QString peer = json::text(payload, "peerUserId");
  const std::optional<qint64> expiresAt = json::optionalInteger(payload, "expiresAt");
  if (callId.isEmpty() || peer.isEmpty() || !expiresAt) return;
  // The clock gives microseconds and expiresAt is in milliseconds, hence the division: 5,000,999
  // µs becomes 5000 ms. An invite with expiresAt 5000 is then already over, and one with 5001
  // still shows.
  if (m_ctx.scheduler().wallClockMicros() / 1000 >= *expiresAt) return;
  if (m_seenCallInvites.contains(callId)) return;
  // The id is stored only after all checks have passed, so an incomplete or expired invite does
  // not use it up. If the core delivers the same invite again, the banner is not repeated.
  m_seenCallInvites.insert(callId);
  m_state.showBanner(m_state.displayNameOfUser(peer) +
                     QStringLiteral(" 邀请你语音通话，请在手机上接听"));
}

}  // namespace norvalet::ui
