/*
 * Holds the open chat's selection, lists and typing marks, and answers the queries built on them.
 * Setters store the new value and then notify the aspects it touches, and most return early when
 * nothing changed. List setters pass through reconcile first, and the group and send queries all
 * start from the row that matches the selected conversation.
 */
#include "ui/app/chat_state.h"

#include "ui/app/app_state.h"
#include "ui/app/reconcile.h"
#include "ui/diagnostics/ui_performance.h"

namespace norvalet::ui {

void ChatState::selectConversation(std::optional<QString> convId) {
  // Selecting the same conversation again neither raises the epoch nor opens it a second time.
  if (convId == m_selectedConversationId) return;
  const AppActions& actions = m_state.actions();
  // Runs while the old conversation is still the selected one, so the slot sees the selection the
  // drafts belong to.
  if (actions.flushDrafts) actions.flushDrafts();
  m_selectedConversationId = convId;
  // Raised before the notice, so listeners already read the new epoch together with the new
  // selection.
  ++m_conversationEpoch;
  notify({AppAspect::all});
  if (convId && actions.openConversation) actions.openConversation(*convId);
}

void ChatState::setSelectedPeer(std::optional<QString> userId) {
  if (userId == m_selectedPeerUserID) return;
  m_selectedPeerUserID = std::move(userId);
  notify({AppAspect::chat});
}

void ChatState::setConversations(SharedList<ConversationSummary> list) {
  auto next = reconcile<ConversationSummary>(
      m_conversations, list, [](const ConversationSummary& c) { return c.convId; },
      sameConversation);
  if (next == m_conversations) return;
  m_conversations = std::move(next);
  notify({AppAspect::shell, AppAspect::conversations, AppAspect::chat});
}

void ChatState::setConversationDraft(const QString& convId, const QString& draft) {
  std::vector<Shared<ConversationSummary>> rows;
  rows.reserve(m_conversations->size());
  for (const auto& row : *m_conversations) {
    // Only the matching row is replaced and the others are shared as they are; an unknown convId
    // yields the same rows.
    rows.push_back(row->convId == convId ? row->withDraft(draft) : row);
  }
  setConversations(makeList(std::move(rows)));
}

void ChatState::setMessages(SharedList<MessageSummary> list) {
  auto next = reconcile<MessageSummary>(
      m_messages, list, [](const MessageSummary& m) { return m.msgId; }, sameMessage);
  if (next == m_messages) return;
  UIPerformance::instance().count(QStringLiteral("message_snapshot_changed"));
  m_messages = std::move(next);
  notify({AppAspect::chat});
}

void ChatState::setHasOlderMessages(bool value) {
  if (value == m_hasOlderMessages) return;
  m_hasOlderMessages = value;
  notify({AppAspect::chat});
}

void ChatState::setHistoryAnchor(bool anchored, std::optional<QString> highlight) {
  m_historyAnchored = anchored;
  m_highlight = std::move(highlight);
  // Notifies even when both values are unchanged.
  notify({AppAspect::chat});
}

void ChatState::clearHighlight() {
  if (!m_highlight) return;
  m_highlight.reset();
  notify({AppAspect::chat});
}

void ChatState::setPeerTyping(const QString& convId, bool typing) {
  // Taken before the map changes, and an expired mark counts as not typing. Marks at 0 s and 4 s
  // give one notice and last until 10 s; a mark at 11 s notifies again.
  const bool before = peerIsTyping(convId);
  if (typing) {
    m_peerTyping[convId] = wallNow() + kTypingDuration;
  } else {
    m_peerTyping.erase(convId);
  }
  if (before != typing) notify({AppAspect::chat});
}

Shared<ConversationSummary> ChatState::selectedConversationSummary() const {
  if (!m_selectedConversationId) return nullptr;
  for (const auto& row : *m_conversations) {
    if (row->convId == *m_selectedConversationId) return row;
  }
  // Also null when the selected ID has no row in the list, which makes selectedIsGroup false.
  return nullptr;
}

bool ChatState::selectedIsGroup() const {
  const auto summary = selectedConversationSummary();
  return summary && summary->isGroup;
}

std::optional<QString> ChatState::selectedSendTargetID() const {
  // A group is addressed by its conversation ID, anything else by the selected peer, which may be
  // none.
  if (selectedIsGroup()) return selectedConversationSummary()->convId;
  return m_selectedPeerUserID;
}

bool ChatState::canSendText() const {
  const AppActions& actions = m_state.actions();
  return selectedIsGroup() ? bool(actions.sendGroupText) : bool(actions.sendText);
}

bool ChatState::canSendImages() const {
  const AppActions& actions = m_state.actions();
  return selectedIsGroup() ? bool(actions.sendGroupImages) : bool(actions.sendImages);
}

bool ChatState::canSendFile() const {
  const AppActions& actions = m_state.actions();
  return selectedIsGroup() ? bool(actions.sendGroupFile) : bool(actions.sendFile);
}

qint64 ChatState::totalUnread() const {
  qint64 total = 0;
  for (const auto& row : *m_conversations) total += row->unreadCount;
  return total;
}

bool ChatState::peerIsTyping(const QString& convId) const {
  const auto found = m_peerTyping.find(convId);
  // The mark ends by the clock alone: at exactly its expiry time this is already false, though the
  // entry stays in the map.
  return found != m_peerTyping.end() && found->second > wallNow();
}

bool ChatState::isFileTransferAssistant(const QString& convId) const {
  for (const auto& row : *m_conversations) {
    if (row->convId == convId) return m_state.isSelfConversation(*row);
  }
  return false;
}

}  // namespace norvalet::ui
