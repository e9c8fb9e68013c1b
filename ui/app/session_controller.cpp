/*
 * Keeps the application state in step with the core behind the link: it restores or registers the
 * account, loads the lists, and turns events and table changes into state updates. start()
 * installs the actions and subscriptions, then connects. A change notice for a list leads to a
 * whole reload through the refresh coordinator, which runs one load per key at a time. An answer
 * may arrive after a newer load or after the end, so the list loads check a per-key generation and
 * the disposed flag before they store anything. dispose() stops the callbacks, then writes the
 * drafts, then closes the link.
 */
#include "ui/app/session_controller.h"

#include <QGuiApplication>
#include <QJsonArray>

#include "ui/app/describe.h"
#include "ui/design/timestamps.h"
#include "ui/rpc/rpc_client.h"
#include "ui/rpc/rpc_errors.h"

namespace norvalet::ui {
namespace {

// A typing notice lapses by itself after this long, so a peer that vanishes in mid-sentence does
// not seem to type forever.
constexpr auto kTypingExpiry = std::chrono::seconds(6);

QString conversationTimeLabel(TimePoint time) {
  const qint64 millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  return listTimestamp(QDateTime::fromMSecsSinceEpoch(millis).toLocalTime());
}

// An unknown state, or a missing one read as an empty string, falls through to idle instead of
// failing.
ConnectionPhase connectionFrom(const QString& state) {
  if (state == QLatin1String("connecting")) return ConnectionPhase::connecting;
  if (state == QLatin1String("connected")) return ConnectionPhase::connected;
  if (state == QLatin1String("waitingToReconnect")) return ConnectionPhase::waitingToReconnect;
  if (state == QLatin1String("stopped")) return ConnectionPhase::stopped;
  return ConnectionPhase::idle;
}

// Runs a step whose outcome nobody waits for; its failure is dropped.
QCoro::Task<void> ignoringFailure(QCoro::Task<QJsonValue> task) {
  // The task is taken by value, so this coroutine's frame owns it and the caller can drop the
  // returned task at once.
  try {
    co_await std::move(task);
  } catch (...) {
  }
}

// Gives the read-marking action a task to return when no conversation is selected.
QCoro::Task<void> noOperation() { co_return; }

// The core's own trouble (it is missing, it exited and why) is what a person needs on the
// failure screen; anything else reads as every other failure does.
QString describeStartFailure(std::exception_ptr error) {
  // Rethrowing is how the type inside an exception_ptr is tested. In the second handler
  // current_exception() is that same error again, so nothing of it is lost.
  try {
    std::rethrow_exception(error);
  } catch (const CoreProcessException& core) {
    return core.message();
  } catch (...) {
    return describeError(std::current_exception());
  }
}

}  // namespace

LifecycleState lifecycleFromQt(Qt::ApplicationState state) {
  // There is no default case, so a compiler can warn about an enumerator left out. The return
  // after the switch catches values outside the enum and treats them as not in the foreground.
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
  return LifecycleState::inactive;
}

SessionController::SessionController(AppPreferences& preferences, AppState& state,
                                     Scheduler& scheduler, QObject* parent)
    : SessionController(preferences, state, std::make_unique<RpcClient>(scheduler), scheduler,
                        parent) {}

SessionController::SessionController(AppPreferences& preferences, AppState& state,
                                     std::unique_ptr<CoreLink> link, Scheduler& scheduler,
                                     QObject* parent)
    : QObject(parent),
      m_preferences(preferences),
      m_state(state),
      m_scheduler(scheduler),
      m_rpc(std::move(link)) {}

// The typing callbacks capture `this`, so they must not outlive the object. A destructor cannot
// await, so drafts are not written and the link is not closed by an awaited call here: await
// dispose() first for both.
SessionController::~SessionController() {
  m_draftTimer.cancel();
  for (auto& [conv, timer] : m_typingTimers) timer.cancel();
  for (const auto& connection : m_subscriptions) disconnect(connection);
}

// Built on first use and then kept, so callers share one object and the reference stays good while
// the controller lives. Even a call made just to deactivate or dispose the settings creates them
// if they were not there yet.
AccountSettingsController& SessionController::accountSettings() {
  if (!m_accountSettings) {
    m_accountSettings = std::make_unique<AccountSettingsController>(*m_rpc, m_preferences);
  }
  return *m_accountSettings;
}

// Everything up to the try block runs before the first await, so events sent while the core starts
// find their handlers. The lifecycle part needs a QGuiApplication: under a plain QCoreApplication
// the cast gives null, and the power channel is then skipped as well, because it depends on
// m_observingLifecycle.
QCoro::Task<void> SessionController::start() {
  m_state.setAccountSettings(&accountSettings());
  installActions();
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    m_subscriptions.push_back(connect(app, &QGuiApplication::applicationStateChanged, this,
                                      [this](Qt::ApplicationState s) {
                                        applyLifecycle(lifecycleFromQt(s));
                                      }));
    m_observingLifecycle = true;
  }
  if (m_observingLifecycle && m_hub) {
    m_powerEvents = m_hub->channel(QString::fromLatin1(kPowerEventsChannel));
    // Each call is answered at once, also for a method that handlePowerEvent ignores. The wake
    // request to the core goes on by itself and its result is not reported to the sender.
    m_powerEvents->setHandler(ChannelSide::Interface,
                              [this](const ChannelCall& call, const ChannelResponder& responder) {
                                handlePowerEvent(call.method);
                                responder.success();
                              });
  }
  subscribe();
  // login() turns its own RPC failures into phases and banners. What reaches this catch is a
  // failed start, configure or restore call, or an error of another type.
  try {
    co_await m_rpc->start();
    co_await restoreAndConnect();
  } catch (...) {
    // A first start is never retried; the failure screen says what went wrong.
    m_state.setPhase(AppPhase::failed, describeStartFailure(std::current_exception()));
  }
}

// The slots of the operations built so far, in the order of the full table. The reporting slots
// answer the failure text instead of failing.
void SessionController::installActions() {
  // The slots capture `this`, so they may be called only while the controller lives. Mind the
  // argument order: the sendFile slot takes the peer before the path, the method behind it the
  // path before the peer. Both are QString, so a swap would still compile.
  AppActions& a = m_state.actions();
  a.saveDraft = [this](const QString& convId, const QString& text) { saveDraft(convId, text); };
  a.flushDrafts = [this] { return flushDrafts(); };
  a.sendText = [this](const QString& peer, const QString& text, std::optional<MessageQuote> quote) {
    return sendText(peer, text, std::move(quote));
  };
  a.sendImages = [this](const QString& peer, const QStringList& paths, bool originals) {
    return sendImages(paths, peer, originals);
  };
  a.sendFile = [this](const QString& peer, const QString& path, const QString& caption,
                      bool originals) { return sendFile(path, peer, caption, originals); };
  a.sendVoice = [this](const QString& peer, const QString& path, qint64 durationMs,
                       const QByteArray& waveform) {
    return sendVoice(durationMs, path, peer, waveform);
  };
  a.fetchAttachment = [this](const QString& blobId) { return fetchAttachment(blobId); };
  a.fetchAttachmentThumb = [this](const QString& blobId) { return fetchAttachmentThumb(blobId); };
  a.attachmentLocalPath = [this](const QString& blobId) { return attachmentLocalPath(blobId); };
  a.markAttachmentViewed = [this](const QString& blobId) { return markAttachmentViewed(blobId); };
  a.clearAllConversationHistory = [this] { return report(clearAllConversationHistory()); };
  a.sendGroupText = [this](const QString& convId, const QString& text,
                           std::optional<MessageQuote> quote, const QStringList& mentions) {
    return stageText(convId, text, std::move(quote), mentions);
  };
  a.sendGroupImages = [this](const QString& convId, const QStringList& paths, bool originals) {
    return sendGroupImages(convId, paths, originals);
  };
  a.sendGroupFile = [this](const QString& convId, const QString& path, const QString& caption,
                           bool originals) {
    return sendGroupFile(convId, path, caption, originals);
  };
  a.sendGroupVoice = [this](const QString& convId, const QString& path, qint64 durationMs,
                            const QByteArray& waveform) {
    return sendGroupVoice(convId, durationMs, path, waveform);
  };
  a.registerAccount = [this](const QString& inviteCode, const QString& username) {
    // Read from the preferences at the moment of the call. A value of nothing but spaces trims to
    // empty and becomes nullopt, and registerAccount then sends no serverUrl at all.
    const QString server = m_preferences.values().serverURL.trimmed();
    return report(registerAccount(inviteCode,
                                  server.isEmpty() ? std::nullopt : std::optional(server),
                                  username));
  };
  a.login = [this] { return report(login()); };
  a.openConversation = [this](const QString& convId) { return openConversation(convId); };
  a.openFileTransferAssistant = [this] { return report(openFileTransferAssistant()); };
  a.signOut = [this](bool preserveHistory, bool confirmDeregister) {
    return signOut(preserveHistory, confirmDeregister);
  };
  a.clearLocalData = [this] { return report(clearLocalData()); };
  a.openConversationWithPeer = [this](const QString& userId) {
    return report(openConversationWithPeer(userId));
  };
  a.setConversationPinned = [this](const QString& convId, bool value) {
    return report(setConversationFlag(QStringLiteral("conv.setPinned"), convId, value));
  };
  a.setConversationMuted = [this](const QString& convId, bool value) {
    return report(setConversationFlag(QStringLiteral("conv.setMuted"), convId, value));
  };
  a.clearConversationHistory = [this](const QString& convId) {
    return report(clearConversationHistory(convId));
  };
  a.recallMessage = [this](const QString& msgId) { return report(recallMessage(msgId)); };
  a.forwardMessages = [this](const std::vector<Shared<MessageSummary>>& messages,
                             const QString& target) {
    return report(forwardMessages(messages, target));
  };
  a.deleteMessages = [this](const QStringList& msgIds) { return report(deleteMessages(msgIds)); };
  a.transmitMessage = [this](const QString& msgId) { return report(transmitMessage(msgId)); };
  a.returnToLatestMessages = [this] { return returnToLatestMessages(); };
  a.loadOlderMessages = [this] { return loadOlderMessages(); };
  a.markOpenConversationRead = [this]() -> QCoro::Task<void> {
    if (const auto selected = m_state.selectedConversationId()) return markReadIfVisible(*selected);
    return noOperation();
  };
}

void SessionController::subscribe() {
  m_subscriptions.push_back(
      connect(m_rpc.get(), &CoreLink::coreEvent, this, [this](const RpcEvent& e) { onEvent(e); }));
  m_subscriptions.push_back(connect(m_rpc.get(), &CoreLink::changed, this,
                                    [this](const RpcChangedPayload& c) { onChanged(c); }));
  // The task of afterRestart is dropped, so that function has to turn a failed restore into a
  // phase or banner itself; an exception leaving it would reach nobody.
  m_subscriptions.push_back(connect(m_rpc.get(), &CoreLink::restarted, this, [this] {
    if (!m_disposed) afterRestart();
  }));
}

QCoro::Task<void> SessionController::restoreAndConnect() {
  // Parameters are built before each await: g++ 12 cannot keep brace-initialised temporaries
  // alive across a suspension in the same expression.
  QJsonObject configure;
  // start() and afterRestart() both come through here, so a restarted core is configured again
  // before its session is restored.
  configure.insert(QStringLiteral("build"), QString::fromLatin1(kBuild));
  co_await m_rpc->call(QStringLiteral("client.configure"), configure);
  const QJsonValue answer = co_await m_rpc->call(QStringLiteral("session.restore"));
  const QJsonObject restored = answer.toObject();
  // Compared with a JSON true, so a missing or non-boolean value counts as not registered and
  // leads to onboarding.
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
  // The order is fixed: the settings are activated once the core has accepted the login, and the
  // ready phase is set before connecting and loading, so neither holds it up. The two list loads
  // catch their own RpcException, so a failed list shows its own banner and does not end up in the
  // handler below.
  try {
    co_await m_rpc->call(QStringLiteral("session.login"));
    co_await accountSettings().activate();
    m_state.setPhase(AppPhase::ready);
    accountSettings().sync();
    co_await m_rpc->call(QStringLiteral("session.connect"));
    co_await loadConversations();
    co_await loadContacts();
  } catch (const RpcException& error) {
    const QString code = error.error().code;
    if (code == QLatin1String("device_revoked")) {
      // Deactivated before the phase changes, so that the settings are no longer active when the
      // revoked phase is announced. The signed-out branch keeps the same order.
      accountSettings().deactivate();
      m_state.setPhase(AppPhase::revoked);
    } else if (code == QLatin1String("unauthorized") || code == QLatin1String("no_identity")) {
      accountSettings().deactivate();
      m_state.setPhase(AppPhase::signedOut);
    } else {
      // Another RPC code, a network failure for instance, does not lock the user out: the phase is
      // ready and a banner gives the reason. Errors that are not an RpcException pass on to the
      // caller.
      m_state.setPhase(AppPhase::ready);
      m_state.showBanner(describeError(std::current_exception()));
    }
  }
}

QCoro::Task<void> SessionController::registerAccount(QString inviteCode,
                                                     std::optional<QString> serverUrl,
                                                     QString username) {
  QJsonObject params{{"inviteCode", inviteCode}, {"username", username}};
  // The key is left out when no server was given, instead of being sent empty.
  if (serverUrl) params.insert("serverUrl", *serverUrl);
  const QJsonValue identity = co_await m_rpc->call(QStringLiteral("session.register"), params);
  // Stored before login(), so the state already holds the new identity when the phase turns ready.
  // If login() then fails, the identity stays.
  applyIdentity(identity);
  co_await login();
}

void SessionController::applyIdentity(const QJsonValue& identity) {
  // Without this test toObject() would turn any other value into an empty object, and that would
  // be parsed in place of the identity already held.
  if (!identity.isObject()) return;
  m_state.setIdentity(Identity::fromJson(identity.toObject()));
}

QCoro::Task<void> SessionController::afterRestart() {
  // The settings stay inactive while the session is restored; login() activates them again once
  // the core has accepted it.
  accountSettings().deactivate();
  m_state.setConnection(ConnectionPhase::connecting);
  // A null string stands for success. The reason is carried out of the catch block so that the
  // disposed check comes before any state is touched.
  QString failure;
  try {
    co_await restoreAndConnect();
  } catch (...) {
    failure = describeStartFailure(std::current_exception());
  }
  if (failure.isNull() || m_disposed) co_return;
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
  QJsonObject params;
  // The flag chooses the method as well as the parameter: session.signOut is called with
  // preserveHistory, session.wipe without that key. confirmDeregister goes to both.
  if (preserveHistory) params.insert("preserveHistory", true);
  params.insert("confirmDeregister", confirmDeregister);
  const QString method =
      preserveHistory ? QStringLiteral("session.signOut") : QStringLiteral("session.wipe");
  QJsonObject answer;
  // Each failure returns before any state is cleared, so the user stays signed in and can try
  // again. The last_device and network codes keep the core's own message and get their own kind,
  // which lets the caller offer a different next step; the rest are described like other errors.
  try {
    answer = (co_await m_rpc->call(method, params)).toObject();
  } catch (const RpcException& error) {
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
  accountSettings().deactivate();
  // The state of the old account is emptied here, before afterLogout() switches to onboarding, so
  // that phase does not begin with the old lists. Paging goes back to hasMore = true, because
  // nothing is yet known about the next account's moments.
  m_state.setIdentity(nullptr);
  m_state.setConversations(makeList<ConversationSummary>());
  m_state.setContacts(makeList<ContactSummary>());
  m_state.setFavorites(makeList<FavoriteSummary>());
  m_state.setMoments(makeList<MomentPost>());
  m_state.setMomentActivities(makeList<MomentActivity>());
  m_state.setMessages(makeList<MessageSummary>());
  m_state.setMomentPaging(/*hasMore=*/true, /*loading=*/false);
  m_state.setMomentReminderActor(std::nullopt);
  m_state.setMomentActivityUnread(0);
  m_state.selectConversation(std::nullopt);
  m_state.setSelectedPeer(std::nullopt);
  co_await afterLogout();
  co_return SignOutOutcome{std::nullopt, std::nullopt, deregistered};
}

QCoro::Task<void> SessionController::afterLogout() {
  bool preserved = false;
  // Whether anything was preserved is taken from the core's answer, not from what the user asked
  // for. A failed call counts as nothing preserved, so a sign-out that got this far still reaches
  // onboarding.
  try {
    const QJsonObject restored =
        (co_await m_rpc->call(QStringLiteral("session.restore"))).toObject();
    preserved = restored.value("hasPreservedData").toBool(false);
  } catch (...) {
    preserved = false;
  }
  m_state.setHasPreservedData(preserved);
  m_state.setPhase(AppPhase::onboarding);
}

QCoro::Task<void> SessionController::clearLocalData() {
  co_await m_rpc->call(QStringLiteral("session.clearLocal"));
  // Reached only when the call succeeded. On an error the flag stays as it was and the exception
  // goes to the caller.
  m_state.setHasPreservedData(false);
}

void SessionController::applyLifecycle(LifecycleState lifecycle) {
  if (m_disposed) return;
  const bool foreground = lifecycle == LifecycleState::resumed;
  // Any state other than resumed writes the drafts, inactive included, because the system may end
  // a suspended application without another notice. The task is not awaited: Qt's signal handler
  // cannot wait.
  if (!foreground) flushDrafts();
  m_state.setForeground(foreground);
  if (foreground) {
    if (const auto selected = m_state.selectedConversationId()) markReadIfVisible(*selected);
  }
}

void SessionController::handlePowerEvent(const QString& method) {
  // Waking makes sense only in the ready phase; during onboarding, after a sign-out or after a
  // revocation there is no session to wake.
  if (method != QLatin1String("wake") || m_disposed || m_state.phase() != AppPhase::ready) return;
  ignoringFailure(m_rpc->call(QStringLiteral("session.wake")));
}

QCoro::Task<void> SessionController::dispose() {
  // A repeated call skips the teardown but still awaits close(), so its caller too continues only
  // after that call has ended.
  if (m_disposed) {
    co_await m_rpc->close();
    co_return;
  }
  // Set before the first await: event handlers and list loads that resume from now on see it and
  // leave the state alone.
  m_disposed = true;
  if (m_powerEvents) m_powerEvents->setHandler(ChannelSide::Interface, {});
  // The state lets go of the settings before they are disposed, so nobody is handed a disposed
  // object through it.
  m_state.setAccountSettings(nullptr);
  accountSettings().dispose();
  ++m_messageGeneration;
  ++m_openGeneration;
  m_draftTimer.cancel();
  m_refreshCoordinator.dispose();
  for (auto& [conv, timer] : m_typingTimers) timer.cancel();
  m_typingTimers.clear();
  for (const auto& connection : m_subscriptions) disconnect(connection);
  m_subscriptions.clear();
  m_observingLifecycle = false;
  // The drafts must be written while the link is still open, so this comes before close(). The
  // draft timer was cancelled above and cannot start a delayed write in between.
  co_await flushDrafts();
  co_await m_rpc->close();
}

// A missing key starts at 0, so its first load gets 1. The number works as a ticket: a load may
// store its answer only while the key still has the number it was given.
quint64 SessionController::raiseLoadGeneration(const QString& key) { return ++m_loadGenerations[key]; }

QCoro::Task<void> SessionController::loadConversations() {
  // A copy of the draft counters, taken before the await. Compared with the live ones afterwards,
  // it shows which drafts changed while the answer was on its way.
  const auto revisionsAtStart = m_draftRevisions;
  const quint64 generation = raiseLoadGeneration(QStringLiteral("conversations"));
  QJsonValue answer;
  try {
    answer = co_await m_rpc->call(QStringLiteral("conv.list"));
  } catch (const RpcException& error) {
    if (!m_disposed) m_state.showBanner(QStringLiteral("会话列表加载失败：") + error.error().msg);
    co_return;
  }
  // If load 4 is waiting when load 5 begins, the key now holds 5, so load 4 stops here even when
  // its answer comes last. Without this, an older list could replace a newer one.
  if (m_disposed || m_loadGenerations[QStringLiteral("conversations")] != generation) co_return;
  std::map<QString, Shared<ConversationSummary>> current;
  for (const auto& row : *m_state.conversations()) current.emplace(row->convId, row);
  std::vector<Shared<ConversationSummary>> rows;
  for (const QJsonValue& item : answer.toObject().value("conversations").toArray()) {
    // One bad row gives up the whole answer. The state is set only after the loop, so the list on
    // screen stays as it was.
    if (!item.isObject()) throw ModelFormatError("conversations", "对象列表");
    Shared<ConversationSummary> row =
        ConversationSummary::fromJson(item.toObject(), conversationTimeLabel);
    std::optional<QString> draft;
    if (const QString* pending = pendingDraftOf(row->convId)) {
      // Typed and not yet written: the user's text wins over what the core still holds.
      draft = *pending;
    } else {
      const auto revision = m_draftRevisions.find(row->convId);
      const auto before = revisionsAtStart.find(row->convId);
      const bool changedMeanwhile =
          (revision == m_draftRevisions.end() ? 0 : revision->second) !=
          (before == revisionsAtStart.end() ? 0 : before->second);
      // Take a counter that was 2 at the start and is 3 now: the draft was changed during the
      // call, and the answer may still carry the old text, so the draft on screen is kept. A
      // conversation without a counter counts as 0, so its first draft, 0 to 1, is noticed too.
      if (changedMeanwhile) {
        if (auto shown = current.find(row->convId); shown != current.end()) {
          draft = shown->second->draft;
        }
      }
    }
    // An empty draft is still a value here, so text the user has just cleared does not come back
    // from the core's answer. Without a local draft, or with an equal one, the core's row is used
    // as it is.
    rows.push_back(draft && *draft != row->draft ? row->withDraft(*draft) : row);
  }
  m_state.setConversations(makeList(std::move(rows)));
  m_state.invalidateOtherGroupMembers(m_state.selectedConversationId().value_or(QString()));
}

QCoro::Task<void> SessionController::loadContacts() {
  const quint64 generation = raiseLoadGeneration(QStringLiteral("contacts"));
  QJsonValue answer;
  try {
    answer = co_await m_rpc->call(QStringLiteral("contact.list"));
  } catch (const RpcException& error) {
    if (!m_disposed) m_state.showBanner(QStringLiteral("通讯录加载失败：") + error.error().msg);
    co_return;
  }
  // The same ticket check as for conversations. Contacts have no local edits to merge, so the
  // answer replaces the whole list.
  if (m_disposed || m_loadGenerations[QStringLiteral("contacts")] != generation) co_return;
  std::vector<Shared<ContactSummary>> rows;
  for (const QJsonValue& item : answer.toObject().value("contacts").toArray()) {
    if (!item.isObject()) throw ModelFormatError("contacts", "对象列表");
    rows.push_back(std::make_shared<ContactSummary>(ContactSummary::fromJson(item.toObject())));
  }
  m_state.setContacts(makeList(std::move(rows)));
}

// The loaders passed in capture `this`. Once the coordinator is disposed it starts no further run,
// and a list load that is already waiting finds m_disposed set when it resumes.
void SessionController::requestRefresh(const QString& key,
                                       std::function<QCoro::Task<void>()> loader) {
  // The coordinator's future reports a failure to whoever waits; nobody waits here.
  m_refreshCoordinator.request(key, std::move(loader));
}

void SessionController::onChanged(const RpcChangedPayload& change) {
  if (m_disposed) return;
  const QString& table = change.table;
  // A missing scope and an empty one are treated alike in the tests below: the whole table may
  // have changed.
  const QString scope = change.scope.value_or(QString());
  if (table == QLatin1String("conversation")) {
    requestRefresh(QStringLiteral("conversations"), [this] { return loadConversations(); });
  } else if (table == QLatin1String("contact")) {
    requestRefresh(QStringLiteral("contacts"), [this] { return loadContacts(); });
  } else if (table == QLatin1String("message") || table == QLatin1String("attachment")) {
    const auto& selected = m_state.selectedConversationId();
    // The scope of a message or attachment change is compared with the open conversation. A change
    // elsewhere needs no reload here, as only one conversation's messages are held.
    if (selected && (scope.isEmpty() || scope == *selected)) {
      requestRefresh(QStringLiteral("messages"), [this] { return refreshOpenMessages(); });
    }
  } else if (table == QLatin1String("groupMember")) {
    if (scope.isEmpty()) {
      // Raised before the cached members are dropped, so a member load that began earlier no
      // longer holds the current number and cannot count as up to date.
      for (auto& [key, value] : m_loadGenerations) {
        if (key.startsWith(QLatin1String("groupMembers:"))) ++value;
      }
      m_state.invalidateGroupMembers();
    }
  } else if (table == QLatin1String("profileAsset")) {
    // Passes the optional itself and not `scope`, so that a missing scope stays distinct from an
    // empty one.
    m_state.notifyProfileAssetChanged(change.scope);
  } else if (table == QLatin1String("deviceName")) {
    m_state.notifyDeviceNamesChanged();
  }
}

void SessionController::onEvent(const RpcEvent& event) {
  if (m_disposed) return;
  const QJsonObject& payload = event.payload;
  try {
    if (event.name == QLatin1String("conn.state")) {
      m_state.setConnection(connectionFrom(payload.value("state").toString()));
    } else if (event.name == QLatin1String("message.received")) {
      const QString conv = json::text(payload, "conversationId");
      if (!conv.isEmpty()) {
        // A received message ends the typing notice early. The timer goes too, otherwise it would
        // fire later and could clear a notice that began after this message.
        if (auto timer = m_typingTimers.find(conv); timer != m_typingTimers.end()) {
          timer->second.cancel();
          m_typingTimers.erase(timer);
        }
        m_state.setPeerTyping(conv, false);
      }
    } else if (event.name == QLatin1String("typing")) {
      onTyping(payload);
    } else if (event.name == QLatin1String("identity.changed")) {
      m_state.showBanner(QStringLiteral("联系人的安全码已变更，请重新核对。"), true);
    } else if (event.name == QLatin1String("ghost.rejected")) {
      m_state.showBanner(QStringLiteral("检测到无法验证的设备，已拒绝为其加密。"), true);
    } else if (event.name == QLatin1String("error")) {
      const std::optional<QString> message = json::optionalText(payload, "message");
      m_state.showBanner(message ? *message : QStringLiteral("发生未知错误"));
    } else if (event.name == QLatin1String("session.revoked")) {
      accountSettings().deactivate();
      m_state.setPhase(AppPhase::revoked);
    } else if (event.name == QLatin1String("call.signal")) {
      onCallSignal(payload);
    }
  } catch (const ModelFormatError&) {
    // A payload of the wrong shape aborts this one event only.
  }
}

void SessionController::onTyping(const QJsonObject& payload) {
  const QString conv = json::text(payload, "conversationId");
  const QString user = json::text(payload, "userId");
  if (conv.isEmpty() || user.isEmpty()) return;
  Shared<ConversationSummary> summary;
  for (const auto& row : *m_state.conversations()) {
    if (row->convId == conv) {
      summary = row;
      break;
    }
  }
  // Accepts a notice only for a listed one-to-one conversation, and only from its peer. Groups,
  // unknown conversations and other users are passed over.
  if (!summary || summary->isGroup || summary->peerUserId != user) return;
  // Each notice replaces the running timer, so the six seconds count from the latest one: active
  // at 0 s and again at 4 s lapses at 10 s, not at 6 s. An inactive notice cancels the timer and
  // sets none.
  if (auto timer = m_typingTimers.find(conv); timer != m_typingTimers.end()) {
    timer->second.cancel();
    m_typingTimers.erase(timer);
  }
  const bool active = json::boolean(payload, "active");
  m_state.setPeerTyping(conv, active);
  if (active) {
    m_typingTimers[conv] = m_scheduler.schedule(kTypingExpiry, [this, conv] {
      m_typingTimers.erase(conv);
      m_state.setPeerTyping(conv, false);
    });
  }
}

void SessionController::onCallSignal(const QJsonObject& payload) {
  if (json::text(payload, "kind") != QLatin1String("invite")) return;
  const QJsonValue fromSelf = payload.value("fromSelf");
  // The value must be present and false. A missing or non-boolean one is ignored like true, so a
  // call the user placed from another device raises no banner.
  if (!fromSelf.isBool() || fromSelf.toBool()) return;
  const QString callId = json::text(payload, "callId");
  const QString peer = json::text(payload, "peerUserId");
  const std::optional<qint64> expiresAt = json::optionalInteger(payload, "expiresAt");
  if (callId.isEmpty() || peer.isEmpty() || !expiresAt) return;
  // Microseconds become milliseconds, the unit of expiresAt. At 5,000,999 µs the division gives
  // 5000, so an invite that expires at 5000 is over, while one at 5001 still counts.
  if (m_scheduler.wallClockMicros() / 1000 >= *expiresAt) return;
  // Checked and stored last: a repeated signal for a call shows no second banner, and an
  // incomplete or expired invite does not use up its callId.
  if (m_seenCallInvites.contains(callId)) return;
  m_seenCallInvites.insert(callId);
  m_state.showBanner(m_state.displayNameOfUser(peer) + QStringLiteral(" 邀请你语音通话，请在手机上接听"));
}

}  // namespace norvalet::ui
