// The session controller's conversations and messages: opening a conversation, the snapshot of
// its latest messages, older pages, in-place refreshes after change notices, read marks, and the
// small conversation and attachment actions.
#include <QJsonArray>
#include <algorithm>
#include <set>

#include "ui/app/describe.h"
#include "ui/app/session_controller.h"
#include "ui/rpc/rpc_errors.h"

namespace norvalet::ui {
namespace {

constexpr int kPageSize = 100;

qint64 floorMillis(TimePoint time) {
  return std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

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
  const int order = rowMsgId(row).compare(message.msgId);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

QJsonArray messagesOf(const QJsonValue& answer) {
  return answer.toObject().value("messages").toArray();
}

}  // namespace

Shared<MessageSummary> SessionController::toMessage(const QJsonValue& row) const {
  if (!row.isObject()) throw ModelFormatError("messages", "对象列表");
  return MessageSummary::fromJson(row.toObject(), m_state.senderNames());
}

QCoro::Task<std::optional<QString>> SessionController::peerOf(QString convId) {
  for (const auto& row : *m_state.conversations()) {
    if (row->convId == convId) co_return row->isGroup ? std::nullopt : row->peerUserId;
  }
  QJsonObject params;
  params.insert("convId", convId);
  std::optional<QString> peer;
  try {
    const QJsonValue answer = co_await m_rpc->call(QStringLiteral("conv.get"), params);
    peer = json::nonEmptyText(answer.toObject(), "peerUserId");
  } catch (const RpcException&) {
    peer.reset();
  }
  co_return peer;
}

QCoro::Task<void> SessionController::openConversation(QString convId) {
  m_openGeneration.advance();
  const Generation::Guard open = m_openGeneration.guard();
  m_messageGeneration.advance();
  m_readCandidateEnvId = 0;
  m_readCandidateConv.reset();
  m_state.setMessages(makeList<MessageSummary>());
  m_state.setHasOlderMessages(true);
  m_state.setHistoryAnchor(false);
  const std::optional<QString> peer = co_await peerOf(convId);
  const auto stillOpen = [&] {
    return !m_disposed && open.holds() && m_state.selectedConversationId() == convId;
  };
  if (!stillOpen()) co_return;
  bool group = false;
  for (const auto& row : *m_state.conversations()) {
    if (row->convId == convId) {
      group = row->isGroup;
      break;
    }
  }
  m_state.setSelectedPeer(group ? std::nullopt : peer);
  if (!stillOpen()) co_return;
  co_await reloadOpenConversation(convId);
}

QCoro::Task<void> SessionController::reloadOpenConversation(QString convId) {
  const quint64 epoch = m_state.conversationEpoch();
  const auto current = [&] {
    const auto& selected = m_state.selectedConversationId();
    return !m_disposed && m_state.conversationEpoch() == epoch &&
           (!selected || *selected == convId) && !m_state.historyAnchored();
  };
  if (!current()) co_return;
  const qint64 envId = co_await loadMessages(convId);
  if (!current()) co_return;
  m_readCandidateEnvId = envId;
  m_readCandidateConv = convId;
  co_await markReadIfVisible(convId);
}

QCoro::Task<qint64> SessionController::loadMessages(QString convId) {
  if (m_messageLoad.running() && m_messageLoadConv == convId &&
      m_messageLoadEpoch == m_state.conversationEpoch() && m_messageLoadGeneration.holds()) {
    co_return co_await m_messageLoad.current();
  }
  const quint64 epoch = m_state.conversationEpoch();
  QCoro::Task<qint64> snapshot = loadMessagesSnapshot(convId);
  m_messageLoadConv = convId;
  m_messageLoadEpoch = epoch;
  // Raised by the snapshot as it started.
  m_messageLoadGeneration = m_messageGeneration.guard();
  const qint64 envId = co_await m_messageLoad.run(std::move(snapshot));
  if (!m_messageLoad.running()) m_messageLoadConv.reset();
  co_return envId;
}

QCoro::Task<qint64> SessionController::loadMessagesSnapshot(QString convId) {
  m_messageGeneration.advance();
  const Generation::Guard generation = m_messageGeneration.guard();
  const quint64 epoch = m_state.conversationEpoch();
  const Shared<MessageSummary> boundary =
      m_state.messages()->empty() ? nullptr : m_state.messages()->front();
  const auto current = [&] {
    const auto& selected = m_state.selectedConversationId();
    return !m_disposed && generation.holds() &&
           m_state.conversationEpoch() == epoch && (!selected || *selected == convId) &&
           !m_state.historyAnchored();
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
      const QJsonValue answer = co_await m_rpc->call(QStringLiteral("chat.messages"), params);
      if (!current()) co_return 0;
      const QJsonArray page = messagesOf(answer);
      for (const QJsonValue& row : page) rows.push_back(row.toObject());
      lastFull = page.size() == kPageSize;
      if (page.isEmpty()) break;
      const QJsonObject last = page.last().toObject();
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
    m_state.setHasOlderMessages(lastFull || dropped);
    m_state.setMessages(makeList(std::move(kept)));
    co_return highestEnvId;
  } catch (...) {
    failure = describeError(std::current_exception());
  }
  if (!m_disposed && m_state.conversationEpoch() == epoch && generation.holds()) {
    m_state.showBanner(QStringLiteral("消息加载失败：") + failure);
  }
  co_return 0;
}

QCoro::Task<void> SessionController::loadOlderMessages() {
  if (m_olderLoad.running()) {
    co_await m_olderLoad.current();
    co_return;
  }
  co_await m_olderLoad.run(loadOlderPage());
}

QCoro::Task<void> SessionController::loadOlderPage() {
  const std::optional<QString> conv = m_state.selectedConversationId();
  if (!conv || !m_state.hasOlderMessages()) co_return;
  const quint64 epoch = m_state.conversationEpoch();
  const Generation::Guard generation = m_messageGeneration.guard();
  if (m_refreshLoad.running()) co_await m_refreshLoad.current();
  if (!generation.holds()) co_return;
  if (m_messageLoad.running() && m_messageLoadConv == conv) co_await m_messageLoad.current();
  if (m_disposed || m_state.conversationEpoch() != epoch || m_state.selectedConversationId() != conv ||
      !m_state.hasOlderMessages() || m_state.messages()->empty()) {
    co_return;
  }
  const Shared<MessageSummary> oldest = m_state.messages()->front();
  const auto current = [&] {
    return !m_disposed && generation.holds() &&
           m_state.conversationEpoch() == epoch && m_state.selectedConversationId() == conv;
  };
  QString failure;
  try {
    QJsonObject params;
    params.insert("convId", *conv);
    params.insert("before", floorMillis(oldest->sentAt));
    params.insert("beforeMsgId", oldest->msgId);
    params.insert("limit", kPageSize);
    const QJsonValue answer = co_await m_rpc->call(QStringLiteral("chat.messages"), params);
    if (!current()) co_return;
    const QJsonArray page = messagesOf(answer);
    std::set<QString> shown;
    for (const auto& message : *m_state.messages()) shown.insert(message->msgId);
    std::vector<Shared<MessageSummary>> older;
    for (const QJsonValue& row : page) {
      Shared<MessageSummary> message = toMessage(row);
      if (!shown.count(message->msgId)) older.push_back(std::move(message));
    }
    const bool added = !older.empty();
    std::reverse(older.begin(), older.end());
    older.insert(older.end(), m_state.messages()->begin(), m_state.messages()->end());
    m_state.setMessages(makeList(std::move(older)));
    m_state.setHasOlderMessages(page.size() == kPageSize && added);
    co_return;
  } catch (...) {
    failure = describeError(std::current_exception());
  }
  if (!m_disposed && generation.holds() && m_state.conversationEpoch() == epoch) {
    m_state.showBanner(QStringLiteral("更早消息加载失败：") + failure);
  }
}

QCoro::Task<void> SessionController::returnToLatestMessages() {
  m_messageGeneration.advance();
  m_state.setHistoryAnchor(false);
  m_state.setMessages(makeList<MessageSummary>());
  m_state.setHasOlderMessages(true);
  if (const auto conv = m_state.selectedConversationId()) co_await reloadOpenConversation(*conv);
}

QCoro::Task<void> SessionController::refreshOpenMessages() {
  co_await m_refreshLoad.run(readOpenMessages());
}

QCoro::Task<void> SessionController::readOpenMessages() {
  const quint64 epoch = m_state.conversationEpoch();
  const std::optional<QString> conv = m_state.selectedConversationId();
  if (!conv) co_return;
  if (m_olderLoad.running()) co_await m_olderLoad.current();
  if (m_messageLoad.running() && m_messageLoadConv == conv) co_await m_messageLoad.current();
  if (m_disposed || m_state.selectedConversationId() != conv ||
      m_state.conversationEpoch() != epoch) {
    co_return;
  }
  if (!m_state.historyAnchored()) {
    co_await reloadOpenConversation(*conv);
    co_return;
  }
  const SharedList<MessageSummary> shown = m_state.messages();
  if (shown->empty()) co_return;
  const Generation::Guard generation = m_messageGeneration.guard();
  const auto current = [&] {
    return !m_disposed && generation.holds() &&
           m_state.conversationEpoch() == epoch && m_state.selectedConversationId() == conv &&
           m_state.historyAnchored() && m_state.messages() == shown;
  };
  QString failure;
  try {
    std::map<QString, Shared<MessageSummary>> refreshed;
    for (size_t start = 0; start < shown->size(); start += kPageSize) {
      const size_t size = std::min<size_t>(kPageSize, shown->size() - start);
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
            co_await m_rpc->call(QStringLiteral("chat.messagesAround"), params);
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
    std::vector<Shared<MessageSummary>> next;
    for (const auto& message : *shown) {
      // A message that no answer holds was deleted meanwhile.
      if (auto found = refreshed.find(message->msgId); found != refreshed.end()) {
        next.push_back(found->second);
      }
    }
    m_state.setMessages(makeList(std::move(next)));
    co_return;
  } catch (...) {
    failure = describeError(std::current_exception());
  }
  if (!m_disposed && generation.holds() && m_state.conversationEpoch() == epoch) {
    m_state.showBanner(QStringLiteral("消息状态刷新失败：") + failure);
  }
}

QCoro::Task<void> SessionController::markReadIfVisible(QString convId) {
  const qint64 envId = m_readCandidateEnvId;
  const auto marked = m_readMarks.find(convId);
  if (m_readCandidateConv != convId || envId <= 0 || !m_state.foreground() ||
      m_state.section() != AppSection::chats || m_state.selectedConversationId() != convId ||
      (marked != m_readMarks.end() && marked->second >= envId)) {
    co_return;
  }
  try {
    QJsonObject params;
    params.insert("convId", convId);
    params.insert("upToEnvId", envId);
    co_await m_rpc->call(QStringLiteral("chat.markRead"), params);
    m_readMarks[convId] = std::max(m_readMarks[convId], envId);
    SharedFuture<> reload = m_refreshCoordinator.request(QStringLiteral("conversations"),
                                                         [this] { return loadConversations(); });
    co_await reload;
  } catch (...) {
    // A read mark that did not reach the core is sent again with the next one.
  }
}

QCoro::Task<void> SessionController::clearConversationHistory(QString convId) {
  QJsonObject params;
  params.insert("convId", convId);
  co_await m_rpc->call(QStringLiteral("chat.clearHistory"), params);
  if (m_state.selectedConversationId() == convId) m_state.setMessages(makeList<MessageSummary>());
  co_await loadConversations();
}

QCoro::Task<void> SessionController::clearAllConversationHistory() {
  if (!co_await flushDrafts()) throw ActionRefused(QStringLiteral("草稿保存失败，请重试。"));
  co_await m_rpc->call(QStringLiteral("conv.clearAll"));
  m_messageGeneration.advance();
  m_pendingDrafts.clear();
  m_readMarks.clear();
  m_readCandidateEnvId = 0;
  m_state.setHistoryAnchor(false);
  m_state.setMessages(makeList<MessageSummary>());
  m_state.setHasOlderMessages(false);
  co_await loadConversations();
}

QCoro::Task<void> SessionController::setConversationFlag(QString method, QString convId,
                                                         bool value) {
  QJsonObject params;
  params.insert("convId", convId);
  params.insert("value", value);
  co_await m_rpc->call(method, params);
}

QCoro::Task<void> SessionController::openConversationWithPeer(QString userId) {
  QJsonObject params;
  params.insert("peerUserId", userId);
  const QJsonValue answer = co_await m_rpc->call(QStringLiteral("conv.ensurePeer"), params);
  const QString convId = json::text(answer.toObject(), "convId");
  if (convId.isEmpty()) co_return;
  co_await loadConversations();
  if (m_state.selectedConversationId() == convId) {
    co_await openConversation(convId);
  } else {
    m_state.selectConversation(convId);
  }
}

QCoro::Task<void> SessionController::openFileTransferAssistant() {
  const Shared<Identity> identity = m_state.identity();
  if (!identity || identity->userId.isEmpty()) {
    throw ActionRefused(QStringLiteral("还没有本机身份，先登录才能用文件传输助手。"));
  }
  co_await openConversationWithPeer(identity->userId);
  m_state.selectSection(AppSection::chats);
}

QCoro::Task<void> SessionController::fetchAttachment(QString blobId) {
  QJsonObject params;
  params.insert("blobId", blobId);
  co_await m_rpc->call(QStringLiteral("attachment.fetch"), params);
}

QCoro::Task<std::optional<QString>> SessionController::fetchAttachmentThumb(QString blobId) {
  QJsonObject params;
  params.insert("blobId", blobId);
  const QJsonValue answer = co_await m_rpc->call(QStringLiteral("attachment.fetchThumb"), params);
  co_return json::optionalText(answer.toObject(), "thumbPath");
}

QCoro::Task<std::optional<QString>> SessionController::attachmentLocalPath(QString blobId) {
  QJsonObject params;
  params.insert("blobId", blobId);
  const QJsonValue answer = co_await m_rpc->call(QStringLiteral("attachment.localPath"), params);
  co_return json::optionalText(answer.toObject(), "localPath");
}

QCoro::Task<void> SessionController::markAttachmentViewed(QString blobId) {
  if (m_disposed || m_state.phase() != AppPhase::ready) co_return;
  try {
    QJsonObject params;
    params.insert("blobId", blobId);
    co_await m_rpc->call(QStringLiteral("attachment.markViewed"), params);
  } catch (...) {
  }
}

}  // namespace norvalet::ui
