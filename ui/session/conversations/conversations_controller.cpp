/*
 * Routes user actions and core notices to core calls, and writes the answers into the chat state
 * that the window shows. The pattern throughout is to take a watch or guard, await the call, and
 * write only if the check still holds, since the session or selection may have moved on meanwhile.
 * install() binds the action slots to the methods, and the on... handlers take the core's notices.
 * Most roads that change a conversation end in loadConversations(), which merges the core's rows
 * with the drafts held locally. The draft ledger must be set before that method runs.
 */
#include "ui/session/conversations/conversations_controller.h"

#include <QJsonArray>
#include <algorithm>

#include "ui/app/describe.h"
#include "ui/app/json_fields.h"
#include "ui/design/timestamps.h"
#include "ui/rpc/core_link.h"
#include "ui/rpc/rpc_errors.h"

namespace norvalet::ui {
namespace {

// How long a peer's typing mark stands without a further notice; it keeps the mark from sticking
// when the closing notice never comes.
constexpr auto kTypingExpiry = std::chrono::seconds(6);

// Passed to ConversationSummary::fromJson as the formatter for row times. The time point is cut to
// whole milliseconds because Qt counts from the epoch in that unit, then shown in the local time
// zone.
QString conversationTimeLabel(TimePoint time) {
  const qint64 millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  return listTimestamp(QDateTime::fromMSecsSinceEpoch(millis).toLocalTime());
}

// Gives the markOpenConversationRead slot a task to return when no conversation is selected, as
// that lambda is not a coroutine itself.
QCoro::Task<void> noOperation() { co_return; }

}  // namespace

ConversationsController::ConversationsController(SessionContext& context)
    : m_ctx(context),
      m_state(context.state()),
      m_chat(context.state().chat()),
      m_link(context.link()) {}

// The timer callbacks capture this, so none may fire once the controller is gone.
ConversationsController::~ConversationsController() {
  for (auto& [conv, timer] : m_typingTimers) timer.cancel();
}

// Every slot captures this, so the controller must outlive any call through the actions. Slots
// wrapped in report() hand a failure back as text for the user, while the bare ones pass the task
// through and leave exceptions to the caller.
void ConversationsController::install(AppActions& a) {
  a.fetchAttachment = [this](const QString& blobId) { return fetchAttachment(blobId); };
  a.fetchAttachmentThumb = [this](const QString& blobId) { return fetchAttachmentThumb(blobId); };
  a.attachmentLocalPath = [this](const QString& blobId) { return attachmentLocalPath(blobId); };
  a.markAttachmentViewed = [this](const QString& blobId) { return markAttachmentViewed(blobId); };
  a.clearAllConversationHistory = [this] { return report(clearAllConversationHistory()); };
  a.openConversation = [this](const QString& convId) { return openConversation(convId); };
  a.openFileTransferAssistant = [this] { return report(openFileTransferAssistant()); };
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
  a.returnToLatestMessages = [this] { return returnToLatestMessages(); };
  a.sendTyping = [this](const QString& peerUserId, bool active) -> ReportAnswer {
    // Built before the await, so the reference arguments are not read after the coroutine has been
    // suspended.
    const QJsonObject params{{"peerUserId", peerUserId}, {"active", active}};
    try {
      co_await m_link.call(QStringLiteral("chat.sendTyping"), params);
    } catch (...) {
      co_return describeError(std::current_exception());
    }
    co_return std::nullopt;
  };
  a.locateMessage = [this](const QString& convId, const QString& msgId) {
    return report(locateMessage(convId, msgId));
  };
  a.loadOlderMessages = [this] { return loadOlderMessages(); };
  a.markOpenConversationRead = [this]() -> QCoro::Task<void> {
    // The id is copied into the by-value parameter, so a later change of selection cannot alter it
    // while the task runs.
    if (const auto selected = m_chat.selectedConversationId()) return markReadIfVisible(*selected);
    return noOperation();
  };
}

void ConversationsController::signedOut() {
  m_chat.setConversations(makeList<ConversationSummary>());
  m_chat.setMessages(makeList<MessageSummary>());
  m_chat.selectConversation(std::nullopt);
  m_chat.setSelectedPeer(std::nullopt);
}

void ConversationsController::dispose() {
  // Advancing makes the guards taken earlier fail, so an open or load still waiting for its answer
  // drops it instead of writing to the state.
  m_messageGeneration.advance();
  m_openGeneration.advance();
  for (auto& [conv, timer] : m_typingTimers) timer.cancel();
  m_typingTimers.clear();
}

// The load started last wins, and earlier ones drop their answers. An RPC error becomes a banner
// and the task still completes normally, so a caller cannot tell it from success; a malformed
// answer is thrown to the caller.
QCoro::Task<void> ConversationsController::loadConversations() {
  // A copy, not a reference: it is compared after the await with the ledger's revisions of that
  // moment, to find drafts that changed while the call was out.
  const std::map<QString, quint64> revisionsAtStart = m_drafts->draftRevisions();
  // Advance first, then take the guard. The other way round this load would invalidate itself.
  m_listGeneration.advance();
  const Generation::Guard generation = m_listGeneration.guard();
  const Liveness::Watch alive = m_ctx.watch();
  QJsonValue answer;
  try {
    answer = co_await m_link.call(QStringLiteral("conv.list"));
  } catch (const RpcException& error) {
    if (alive) m_state.showBanner(QStringLiteral("会话列表加载失败：") + error.error().msg);
    co_return;
  }
  if (!alive || !generation.holds()) co_return;
  const std::map<QString, quint64>& revisions = m_drafts->draftRevisions();
  // A conversation without an entry counts as revision 0, so a first draft made during the call (0
  // before, 1 after) is seen as a change.
  const auto revisionOf = [](const std::map<QString, quint64>& of, const QString& convId) {
    const auto found = of.find(convId);
    return found == of.end() ? quint64(0) : found->second;
  };
  // The rows shown now, by id, needed for drafts that changed during the load.
  std::map<QString, Shared<ConversationSummary>> current;
  for (const auto& row : *m_chat.conversations()) current.emplace(row->convId, row);
  std::vector<Shared<ConversationSummary>> rows;
  for (const QJsonValue& item : answer.toObject().value("conversations").toArray()) {
    // Throws before setConversations(), so one bad entry leaves the shown list as it was rather
    // than half replaced.
    if (!item.isObject()) throw ModelFormatError("conversations", "对象列表");
    Shared<ConversationSummary> row =
        ConversationSummary::fromJson(item.toObject(), conversationTimeLabel);
    // Optional, because an empty text is a valid draft: a user who has just emptied the input must
    // also win over the core's older text.
    std::optional<QString> draft;
    if (const QString* pending = m_drafts->pendingDraftOf(row->convId)) {
      // Typed and not yet written: the user's text wins over what the core still holds.
      draft = *pending;
    } else if (revisionOf(revisions, row->convId) != revisionOf(revisionsAtStart, row->convId)) {
      // The draft was written during the call, say revision 3 at the start and 4 now, so the
      // answer may still carry the older text. The shown row's draft is kept; without a shown row
      // the core's text stands.
      if (auto shown = current.find(row->convId); shown != current.end()) {
        draft = shown->second->draft;
      }
    }
    // A row is rebuilt only when its draft differs from the core's.
    rows.push_back(draft && *draft != row->draft ? row->withDraft(*draft) : row);
  }
  m_chat.setConversations(makeList(std::move(rows)));
  m_state.groups().invalidateOtherGroupMembers(m_chat.selectedConversationId().value_or(QString()));
}

void ConversationsController::requestConversations() {
  // The coordinator's future reports a failure to whoever waits; nobody waits here.
  m_ctx.refresh().request(QStringLiteral("conversations"), [this] { return loadConversations(); });
}

// An absent or empty scope concerns every conversation, so the open one is refreshed. With c1
// open, a notice scoped to c2 does nothing.
void ConversationsController::onMessageChanged(const std::optional<QString>& changeScope) {
  const QString scope = changeScope.value_or(QString());
  const auto& selected = m_chat.selectedConversationId();
  if (selected && (scope.isEmpty() || scope == *selected)) {
    m_ctx.refresh().request(QStringLiteral("messages"), [this] { return refreshOpenMessages(); });
  }
}

void ConversationsController::stopTyping(const QString& convId) {
  if (auto timer = m_typingTimers.find(convId); timer != m_typingTimers.end()) {
    timer->second.cancel();
    m_typingTimers.erase(timer);
  }
}

// A message ends the typing state. Timer and mark go together, or the old timer would still fire
// later.
void ConversationsController::onMessageReceived(const QString& convId) {
  if (convId.isEmpty()) return;
  stopTyping(convId);
  m_chat.setPeerTyping(convId, false);
}

void ConversationsController::onTyping(const QJsonObject& payload) {
  const QString conv = json::text(payload, "conversationId");
  const QString user = json::text(payload, "userId");
  if (conv.isEmpty() || user.isEmpty()) return;
  Shared<ConversationSummary> summary;
  for (const auto& row : *m_chat.conversations()) {
    if (row->convId == conv) {
      summary = row;
      break;
    }
  }
  // Only a listed one-to-one conversation can show a typing mark, and only for its own peer;
  // groups, unknown ids and other users are ignored.
  if (!summary || summary->isGroup || summary->peerUserId != user) return;
  // Each notice restarts the expiry. With active notices at 0 s and 4 s the mark falls at 10 s;
  // the first timer, left running, would clear it at 6 s and erase the newer timer's entry.
  stopTyping(conv);
  const bool active = json::boolean(payload, "active");
  m_chat.setPeerTyping(conv, active);
  if (active) {
    // conv is captured by copy because the callback runs long after this call has returned.
    m_typingTimers[conv] = m_ctx.scheduler().schedule(kTypingExpiry, [this, conv] {
      m_typingTimers.erase(conv);
      m_chat.setPeerTyping(conv, false);
    });
  }
}

QCoro::Task<void> ConversationsController::markReadIfVisible(QString convId) {
  // Copied before the await, so the value recorded below is the one that was sent, even if a newer
  // snapshot changes the candidate.
  const qint64 envId = m_readCandidateEnvId;
  const auto marked = m_readMarks.find(convId);
  // All conditions must hold: the candidate belongs to this conversation, it is above 0, the user
  // can see the conversation, and the mark is new. With 150 recorded, a candidate of 150 is
  // skipped and 151 is sent.
  if (m_readCandidateConv != convId || envId <= 0 || !m_state.foreground() ||
      m_state.section() != AppSection::chats || m_chat.selectedConversationId() != convId ||
      (marked != m_readMarks.end() && marked->second >= envId)) {
    co_return;
  }
  const Liveness::Watch alive = m_ctx.watch();
  try {
    QJsonObject params;
    params.insert("convId", convId);
    params.insert("upToEnvId", envId);
    co_await m_link.call(QStringLiteral("chat.markRead"), params);
    if (!alive) co_return;
    // Recorded only after the core answered. The maximum keeps the mark from moving back if an
    // overlapping call with a higher id finished first; a new entry starts at 0.
    m_readMarks[convId] = std::max(m_readMarks[convId], envId);
    SharedFuture<> reload = m_ctx.refresh().request(QStringLiteral("conversations"),
                                                    [this] { return loadConversations(); });
    co_await reload;
  } catch (...) {
    // A read mark that did not reach the core is sent again with the next one.
  }
}

QCoro::Task<void> ConversationsController::clearConversationHistory(QString convId) {
  QJsonObject params;
  params.insert("convId", convId);
  const Liveness::Watch alive = m_ctx.watch();
  co_await m_link.call(QStringLiteral("chat.clearHistory"), params);
  if (!alive) co_return;
  // The selection is read after the await: if the user has switched meanwhile, the other
  // conversation's messages must not be emptied.
  if (m_chat.selectedConversationId() == convId) m_chat.setMessages(makeList<MessageSummary>());
  co_await loadConversations();
}

QCoro::Task<void> ConversationsController::clearAllConversationHistory() {
  const Liveness::Watch alive = m_ctx.watch();
  // Named first: g++ 12 resumed a dead frame when the awaited value was negated in the condition.
  const bool flushed = co_await m_drafts->flushDrafts();
  if (!alive) co_return;
  // Refuses before anything is cleared, so a draft that could not be saved stops the whole action.
  if (!flushed) throw ActionRefused(QStringLiteral("草稿保存失败，请重试。"));
  co_await m_link.call(QStringLiteral("conv.clearAll"));
  if (!alive) co_return;
  // Message loads still in flight carry rows from before the clearing; advancing makes them drop
  // their answers instead of refilling the view.
  m_messageGeneration.advance();
  m_drafts->forgetPendingDrafts();
  m_readMarks.clear();
  // With 0 as candidate, markReadIfVisible() returns at once until a later snapshot supplies a new
  // one.
  m_readCandidateEnvId = 0;
  m_chat.setHistoryAnchor(false);
  m_chat.setMessages(makeList<MessageSummary>());
  m_chat.setHasOlderMessages(false);
  co_await loadConversations();
}

// Shared by pinning and muting, which differ only in the method name. It does not alter the shown
// row; it only sends the value.
QCoro::Task<void> ConversationsController::setConversationFlag(QString method, QString convId,
                                                               bool value) {
  QJsonObject params;
  params.insert("convId", convId);
  params.insert("value", value);
  co_await m_link.call(method, params);
}

QCoro::Task<void> ConversationsController::openConversationWithPeer(QString userId) {
  QJsonObject params;
  params.insert("peerUserId", userId);
  const Liveness::Watch alive = m_ctx.watch();
  const QJsonValue answer = co_await m_link.call(QStringLiteral("conv.ensurePeer"), params);
  const QString convId = json::text(answer.toObject(), "convId");
  if (!alive || convId.isEmpty()) co_return;
  // Loaded before selecting, so that a conversation the core has just created can already be in
  // the list when it is opened.
  co_await loadConversations();
  if (!alive) co_return;
  // Selecting an id that is already selected is no change to react to, so the conversation is
  // opened explicitly here.
  if (m_chat.selectedConversationId() == convId) {
    co_await openConversation(convId);
  } else {
    m_chat.selectConversation(convId);
  }
}

// The assistant is the user's conversation with their own id, hence the need for an identity. The
// section changes last, so a failed opening leaves the user where they were.
QCoro::Task<void> ConversationsController::openFileTransferAssistant() {
  const Shared<Identity> identity = m_state.identity();
  if (!identity || identity->userId.isEmpty()) {
    throw ActionRefused(QStringLiteral("还没有本机身份，先登录才能用文件传输助手。"));
  }
  const Liveness::Watch alive = m_ctx.watch();
  co_await openConversationWithPeer(identity->userId);
  if (!alive) co_return;
  m_state.selectSection(AppSection::chats);
}

QCoro::Task<void> ConversationsController::fetchAttachment(QString blobId) {
  QJsonObject params;
  params.insert("blobId", blobId);
  co_await m_link.call(QStringLiteral("attachment.fetch"), params);
}

// Empty when the answer carries no thumbPath; a failed call throws instead.
QCoro::Task<std::optional<QString>> ConversationsController::fetchAttachmentThumb(QString blobId) {
  QJsonObject params;
  params.insert("blobId", blobId);
  const QJsonValue answer = co_await m_link.call(QStringLiteral("attachment.fetchThumb"), params);
  co_return json::optionalText(answer.toObject(), "thumbPath");
}

QCoro::Task<std::optional<QString>> ConversationsController::attachmentLocalPath(QString blobId) {
  QJsonObject params;
  params.insert("blobId", blobId);
  const QJsonValue answer = co_await m_link.call(QStringLiteral("attachment.localPath"), params);
  co_return json::optionalText(answer.toObject(), "localPath");
}

// Best effort: nothing is sent unless the session is ready and not disposed, and a failure is
// swallowed, so the caller sees it complete either way.
QCoro::Task<void> ConversationsController::markAttachmentViewed(QString blobId) {
  if (m_ctx.disposed() || m_state.phase() != AppPhase::ready) co_return;
  try {
    QJsonObject params;
    params.insert("blobId", blobId);
    co_await m_link.call(QStringLiteral("attachment.markViewed"), params);
  } catch (...) {
  }
}

}  // namespace norvalet::ui
