// The open conversation's messages: opening, the snapshot of the latest window, older pages, the
// return from a history window, and the in-place refresh after change notices.
#include <QJsonArray>
#include <algorithm>
#include <set>

#include "ui/app/describe.h"
#include "ui/app/json_fields.h"
#include "ui/rpc/core_link.h"
#include "ui/rpc/rpc_errors.h"
#include "ui/session/conversations/conversations_controller.h"

namespace norvalet::ui {
namespace {

// A page of exactly this many rows is read as a sign that older messages may follow: 100 rows mean
// that there may be more, 99 mean the end. The refresh of a history window also walks the shown
// list in blocks of this size.
constexpr int kPageSize = 100;

// Rounds down to whole milliseconds, the unit of a row's "sentAt", so a message and a row can be
// compared and the value can serve as a paging cursor.
qint64 floorMillis(TimePoint time) {
  return std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// Throws when the ID is missing or not text, because without it neither the order nor the paging
// cursor is defined. Inside the snapshot the throw ends in its catch block and becomes a banner.
QString rowMsgId(const QJsonObject& row) {
  const QJsonValue id = row.value("msgId");
  if (!id.isString()) throw ModelFormatError("msgId", "文本");
  return id.toString();
}

// A message is ordered by its sent time in milliseconds, then by its ID as text.
int compareCursor(const QJsonObject& row, const MessageSummary& message) {
  const qint64 rowSent = json::integer(row, "sentAt", 0);
  const qint64 sent = floorMillis(message.sentAt);
  if (rowSent != sent) return rowSent < sent ? -1 : 1;
  // Reached only for equal milliseconds. The text comparison may give any positive or negative
  // number, so it is reduced to -1, 0 or 1.
  const int order = rowMsgId(row).compare(message.msgId);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// An answer of another shape turns into an empty array here, so callers see it as an empty page
// and not as an error.
QJsonArray messagesOf(const QJsonValue& answer) {
  return answer.toObject().value("messages").toArray();
}

}  // namespace

Shared<MessageSummary> ConversationsController::toMessage(const QJsonValue& row) const {
  if (!row.isObject()) throw ModelFormatError("messages", "对象列表");
  return MessageSummary::fromJson(row.toObject(), m_state.senderNames());
}

// Looks in the loaded list first and asks the core only for a conversation that is not there. A
// listed group has no peer. A refused call also gives no peer, so that opening the conversation
// can go on without one.
QCoro::Task<std::optional<QString>> ConversationsController::peerOf(QString convId) {
  for (const auto& row : *m_chat.conversations()) {
    if (row->convId == convId) co_return row->isGroup ? std::nullopt : row->peerUserId;
  }
  QJsonObject params;
  params.insert("convId", convId);
  std::optional<QString> peer;
  try {
    const QJsonValue answer = co_await m_link.call(QStringLiteral("conv.get"), params);
    peer = json::nonEmptyText(answer.toObject(), "peerUserId");
  } catch (const RpcException&) {
    peer.reset();
  }
  co_return peer;
}

// Empties the view, finds the peer, then loads the latest window. Raising the message generation
// makes loads still running for the earlier conversation drop their answers, and the empty list
// lets the snapshot stop after one page, since there is no shown message to reach back to.
QCoro::Task<void> ConversationsController::openConversation(QString convId) {
  m_openGeneration.advance();
  const Generation::Guard open = m_openGeneration.guard();
  const Liveness::Watch alive = m_ctx.watch();
  m_messageGeneration.advance();
  m_readCandidateEnvId = 0;
  m_readCandidateConv.reset();
  m_chat.setMessages(makeList<MessageSummary>());
  m_chat.setHasOlderMessages(true);
  m_chat.setHistoryAnchor(false);
  const std::optional<QString> peer = co_await peerOf(convId);
  // Needed after the wait for the peer: another conversation may have been opened or the
  // controller destroyed meanwhile. The watch is tested first because the other tests read the
  // controller's members.
  const auto stillOpen = [&] {
    return alive && open.holds() && m_chat.selectedConversationId() == convId;
  };
  if (!stillOpen()) co_return;
  // The list is searched again since it may have been filled during the wait. A conversation now
  // known as a group gets no peer, whatever the lookup returned.
  bool group = false;
  for (const auto& row : *m_chat.conversations()) {
    if (row->convId == convId) {
      group = row->isGroup;
      break;
    }
  }
  m_chat.setSelectedPeer(group ? std::nullopt : peer);
  if (!stillOpen()) co_return;
  co_await reloadOpenConversation(convId);
}

QCoro::Task<void> ConversationsController::reloadOpenConversation(QString convId) {
  const quint64 epoch = m_chat.conversationEpoch();
  const Liveness::Watch alive = m_ctx.watch();
  // A missing selection still counts as current, but another selected conversation does not. A
  // history window also ends the reload, since the latest messages must not replace it.
  const auto current = [&] {
    if (!alive) return false;
    const auto& selected = m_chat.selectedConversationId();
    return m_chat.conversationEpoch() == epoch && (!selected || *selected == convId) &&
           !m_chat.historyAnchored();
  };
  if (!current()) co_return;
  const qint64 envId = co_await loadMessages(convId);
  if (!current()) co_return;
  // The candidate is recorded only after the second check, so an overtaken load cannot mark a
  // conversation that is no longer shown. The ID is 0 when the load failed or was dropped.
  m_readCandidateEnvId = envId;
  m_readCandidateConv = convId;
  co_await markReadIfVisible(convId);
}

QCoro::Task<qint64> ConversationsController::loadMessages(QString convId) {
  // A second request joins the running load only if conversation, epoch and generation all still
  // match. Otherwise it would wait for an answer that is going to be thrown away.
  if (m_messageLoad.running() && m_messageLoadConv == convId &&
      m_messageLoadEpoch == m_chat.conversationEpoch() && m_messageLoadGeneration.holds()) {
    co_return co_await m_messageLoad.current();
  }
  const quint64 epoch = m_chat.conversationEpoch();
  // A QCoro task runs at once up to its first suspension, so the snapshot has already raised the
  // message generation when the guard is taken below.
  QCoro::Task<qint64> snapshot = loadMessagesSnapshot(convId);
  m_messageLoadConv = convId;
  m_messageLoadEpoch = epoch;
  // Raised by the snapshot as it started.
  m_messageLoadGeneration = m_messageGeneration.guard();
  const Liveness::Watch alive = m_ctx.watch();
  const qint64 envId = co_await m_messageLoad.run(std::move(snapshot));
  if (!alive) co_return 0;
  // If a newer load is running by now, the stored conversation belongs to that one and has to
  // stay.
  if (!m_messageLoad.running()) m_messageLoadConv.reset();
  co_return envId;
}

QCoro::Task<qint64> ConversationsController::loadMessagesSnapshot(QString convId) {
  m_messageGeneration.advance();
  const Generation::Guard generation = m_messageGeneration.guard();
  const Liveness::Watch alive = m_ctx.watch();
  const quint64 epoch = m_chat.conversationEpoch();
  // The oldest message shown now. The snapshot pages back until it reaches this one, so a refresh
  // does not shorten a list the user has scrolled up. With 250 messages shown and nothing new,
  // three full pages bring 300 rows; the 50 older than the boundary are cut and 250 stay.
  const Shared<MessageSummary> boundary =
      m_chat.messages()->empty() ? nullptr : m_chat.messages()->front();
  const auto current = [&] {
    if (!alive) return false;
    const auto& selected = m_chat.selectedConversationId();
    return generation.holds() && m_chat.conversationEpoch() == epoch &&
           (!selected || *selected == convId) && !m_chat.historyAnchored();
  };
  QString failure;
  try {
    std::vector<QJsonObject> rows;
    std::optional<QJsonObject> cursor;
    bool lastFull = false;
    while (true) {
      QJsonObject params;
      params.insert("convId", convId);
      params.insert("limit", kPageSize);
      if (cursor) {
        params.insert("before", cursor->value("sentAt"));
        params.insert("beforeMsgId", cursor->value("msgId"));
      }
      const QJsonValue answer = co_await m_link.call(QStringLiteral("chat.messages"), params);
      if (!current()) co_return 0;
      const QJsonArray page = messagesOf(answer);
      for (const QJsonValue& row : page) rows.push_back(row.toObject());
      lastFull = page.size() == kPageSize;
      if (page.isEmpty()) break;
      const QJsonObject last = page.last().toObject();
      // A page that ends on the same message as the one before made no progress, and going on
      // would repeat the same request forever.
      if (cursor && rowMsgId(last) == rowMsgId(*cursor)) break;
      if (!boundary || compareCursor(last, *boundary) <= 0 || !lastFull) break;
      cursor = last;
    }
    std::vector<Shared<MessageSummary>> kept;
    qint64 highestEnvId = 0;
    bool dropped = false;
    for (const QJsonObject& row : rows) {
      if (boundary && compareCursor(row, *boundary) < 0) {
        dropped = true;
        continue;
      }
      kept.push_back(toMessage(row));
      highestEnvId = std::max(highestEnvId, json::integer(row, "envId", 0));
    }
    std::reverse(kept.begin(), kept.end());
    // Older messages remain if the last page was full or if rows beyond the boundary were cut. In
    // the second case the core has already shown that they exist.
    m_chat.setHasOlderMessages(lastFull || dropped);
    m_chat.setMessages(makeList(std::move(kept)));
    co_return highestEnvId;
  } catch (...) {
    failure = describeError(std::current_exception());
  }
  if (alive && m_chat.conversationEpoch() == epoch && generation.holds()) {
    m_state.showBanner(QStringLiteral("消息加载失败：") + failure);
  }
  co_return 0;
}

// Calls made while a page is loading wait for that page and do not start another, so repeated
// scrolling asks for each cursor once.
QCoro::Task<void> ConversationsController::loadOlderMessages() {
  if (m_olderLoad.running()) {
    co_await m_olderLoad.current();
    co_return;
  }
  co_await m_olderLoad.run(loadOlderPage());
}

// Lets a running locate, refresh and window load finish before it picks its cursor, since each of
// them may replace the list whose first message is that cursor. If one of the first two raised the
// message generation, the page is given up.
QCoro::Task<void> ConversationsController::loadOlderPage() {
  const std::optional<QString> conv = m_chat.selectedConversationId();
  if (!conv || !m_chat.hasOlderMessages()) co_return;
  const quint64 epoch = m_chat.conversationEpoch();
  const Generation::Guard generation = m_messageGeneration.guard();
  const Liveness::Watch alive = m_ctx.watch();
  co_await waitForLocate();
  if (!alive || !generation.holds()) co_return;
  if (m_refreshLoad.running()) co_await m_refreshLoad.current();
  // The guard's counter outlives the controller; only the watch says it is still there.
  if (!alive || !generation.holds()) co_return;
  if (m_messageLoad.running() && m_messageLoadConv == conv) co_await m_messageLoad.current();
  if (!alive || m_chat.conversationEpoch() != epoch || m_chat.selectedConversationId() != conv ||
      !m_chat.hasOlderMessages() || m_chat.messages()->empty()) {
    co_return;
  }
  const Shared<MessageSummary> oldest = m_chat.messages()->front();
  const auto current = [&] {
    return alive && generation.holds() && m_chat.conversationEpoch() == epoch &&
           m_chat.selectedConversationId() == conv;
  };
  QString failure;
  try {
    QJsonObject params;
    params.insert("convId", *conv);
    params.insert("before", floorMillis(oldest->sentAt));
    params.insert("beforeMsgId", oldest->msgId);
    params.insert("limit", kPageSize);
    const QJsonValue answer = co_await m_link.call(QStringLiteral("chat.messages"), params);
    if (!current()) co_return;
    const QJsonArray page = messagesOf(answer);
    // Rows already on display are left out, so an overlapping page cannot show a message twice.
    std::set<QString> shown;
    for (const auto& message : *m_chat.messages()) shown.insert(message->msgId);
    std::vector<Shared<MessageSummary>> older;
    for (const QJsonValue& row : page) {
      Shared<MessageSummary> message = toMessage(row);
      if (!shown.count(message->msgId)) older.push_back(std::move(message));
    }
    const bool added = !older.empty();
    std::reverse(older.begin(), older.end());
    older.insert(older.end(), m_chat.messages()->begin(), m_chat.messages()->end());
    m_chat.setMessages(makeList(std::move(older)));
    // A full page alone is not enough: if all 100 rows were already shown, the oldest message
    // stays the same and the next request would bring the same page again.
    m_chat.setHasOlderMessages(page.size() == kPageSize && added);
    co_return;
  } catch (...) {
    failure = describeError(std::current_exception());
  }
  if (alive && generation.holds() && m_chat.conversationEpoch() == epoch) {
    m_state.showBanner(QStringLiteral("更早消息加载失败：") + failure);
  }
}

// The anchor has to be lifted before the reload, which returns at once while a history window is
// shown. Raising the generation drops a locate or page answer still on its way.
QCoro::Task<void> ConversationsController::returnToLatestMessages() {
  m_messageGeneration.advance();
  m_chat.setHistoryAnchor(false);
  m_chat.setMessages(makeList<MessageSummary>());
  m_chat.setHasOlderMessages(true);
  if (const auto conv = m_chat.selectedConversationId()) co_await reloadOpenConversation(*conv);
}

QCoro::Task<void> ConversationsController::refreshOpenMessages() {
  co_await m_refreshLoad.run(readOpenMessages());
}

QCoro::Task<void> ConversationsController::readOpenMessages() {
  const quint64 epoch = m_chat.conversationEpoch();
  const std::optional<QString> conv = m_chat.selectedConversationId();
  if (!conv) co_return;
  const Liveness::Watch alive = m_ctx.watch();
  co_await waitForLocate();
  if (!alive) co_return;
  if (m_olderLoad.running()) co_await m_olderLoad.current();
  if (!alive) co_return;
  if (m_messageLoad.running() && m_messageLoadConv == conv) co_await m_messageLoad.current();
  if (!alive || m_chat.selectedConversationId() != conv || m_chat.conversationEpoch() != epoch) {
    co_return;
  }
  // Outside history mode the latest window is simply loaded again. A history window is refreshed
  // in place, because its messages may lie far from the latest ones.
  if (!m_chat.historyAnchored()) {
    co_await reloadOpenConversation(*conv);
    co_return;
  }
  // The list pointer is kept as an identity: if anyone stores another list during the calls, the
  // check below fails and this result is dropped.
  const SharedList<MessageSummary> shown = m_chat.messages();
  if (shown->empty()) co_return;
  const Generation::Guard generation = m_messageGeneration.guard();
  const auto current = [&] {
    return alive && generation.holds() && m_chat.conversationEpoch() == epoch &&
           m_chat.selectedConversationId() == conv && m_chat.historyAnchored() &&
           m_chat.messages() == shown;
  };
  QString failure;
  try {
    std::map<QString, Shared<MessageSummary>> refreshed;
    for (size_t start = 0; start < shown->size(); start += kPageSize) {
      const size_t size = std::min<size_t>(kPageSize, shown->size() - start);
      // Asks around the middle message first, with twice the block's size as limit, so that one
      // answer can cover the block. For 250 messages the last block starts at 200, has 50
      // messages, asks around index 225 and uses limit 100. The other messages are tried in turn
      // only while answers come back empty.
      std::vector<size_t> order{start + size / 2};
      for (size_t i = start; i < start + size; ++i) {
        if (i != start + size / 2) order.push_back(i);
      }
      for (size_t index : order) {
        QJsonObject params;
        params.insert("convId", *conv);
        params.insert("msgId", shown->at(index)->msgId);
        params.insert("limit", static_cast<qint64>(2 * size));
        const QJsonValue answer =
            co_await m_link.call(QStringLiteral("chat.messagesAround"), params);
        if (!current()) co_return;
        const QJsonArray rows = messagesOf(answer);
        if (rows.isEmpty()) continue;
        for (const QJsonValue& row : rows) {
          Shared<MessageSummary> message = toMessage(row);
          refreshed[message->msgId] = message;
        }
        break;
      }
    }
    // Built from the shown list, so order and extent stay as they were, and rows from outside the
    // window are not added.
    std::vector<Shared<MessageSummary>> next;
    for (const auto& message : *shown) {
      // A message that no answer holds was deleted meanwhile.
      if (auto found = refreshed.find(message->msgId); found != refreshed.end()) {
        next.push_back(found->second);
      }
    }
    m_chat.setMessages(makeList(std::move(next)));
    co_return;
  } catch (...) {
    failure = describeError(std::current_exception());
  }
  if (alive && generation.holds() && m_chat.conversationEpoch() == epoch) {
    m_state.showBanner(QStringLiteral("消息状态刷新失败：") + failure);
  }
}

QCoro::Task<void> ConversationsController::locateMessage(QString convId, QString msgId) {
  QCoro::Task<void> located = locateNow(convId, msgId);
  // The locate has already started here. Sharing its result lets both the callback and this caller
  // wait for it, while the page loads get a separate future that is completed in either case.
  const SharedFuture<> running = SharedFuture<>::fromTask(std::move(located));
  // The page loads of the open conversation wait for the locate, whatever its outcome.
  const quint64 ticket = ++m_locateTicket;
  SharedPromise<> settled;
  m_locateInFlight = settled.future();
  running.onDone([this, settled, ticket, alive = m_ctx.watch()]() mutable {
    settled.complete();
    // Only the latest locate may clear the member. If locate 1 ends after locate 2 began, the
    // ticket is 2 and the future of locate 2 stays in place.
    if (alive && m_locateTicket == ticket) m_locateInFlight.reset();
  });
  co_await running;
}

QCoro::Task<void> ConversationsController::locateNow(QString convId, QString msgId) {
  if (m_chat.selectedConversationId() != convId) m_chat.selectConversation(convId);
  m_messageGeneration.advance();
  const Generation::Guard generation = m_messageGeneration.guard();
  const quint64 epoch = m_chat.conversationEpoch();
  const Liveness::Watch alive = m_ctx.watch();
  // History mode first, so that live refreshes stop replacing the list meanwhile.
  m_chat.setHistoryAnchor(true);
  QJsonObject params;
  params.insert("convId", convId);
  params.insert("msgId", msgId);
  params.insert("limit", 100);
  const QJsonValue answer = co_await m_link.call(QStringLiteral("chat.messagesAround"), params);
  if (!alive || !generation.holds() || m_chat.conversationEpoch() != epoch ||
      m_chat.selectedConversationId() != convId) {
    co_return;
  }
  std::vector<Shared<MessageSummary>> rows;
  // These rows are stored in the order of the answer, unlike the pages of "chat.messages", which
  // are reversed.
  for (const QJsonValue& row : messagesOf(answer)) {
    if (row.isObject()) rows.push_back(toMessage(row));
  }
  m_chat.setMessages(makeList(std::move(rows)));
  m_chat.setHasOlderMessages(true);
  m_chat.setHistoryAnchor(true, msgId);
}

QCoro::Task<void> ConversationsController::waitForLocate() {
  if (!m_locateInFlight) co_return;
  // Copied because the end of the locate resets the member while this coroutine is still waiting
  // on it.
  const SharedFuture<> running = *m_locateInFlight;
  co_await running;
}

}  // namespace norvalet::ui
