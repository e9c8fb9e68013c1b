// The chat's part of the application state: the selected conversation and its peer, the
// conversation list with its drafts, the open conversation's messages, the history anchor and
// highlight, and the peers' typing marks, with the queries the chat screens ask of them.
//
// Invariants: every list is replaced as a whole and reconciled against the one before, so rows
// that did not change keep their identity; `conversationEpoch` rises with every change of the
// selection and never falls, which is what loads of the open conversation re-check.
#pragma once

#include <QString>
#include <map>
#include <optional>

#include "ui/app/state_slice.h"

namespace norvalet::ui {

class ChatState : public StateSlice {
 public:
  static constexpr auto kTypingDuration = std::chrono::seconds(6);

  explicit ChatState(AppState& state) : StateSlice(state) {}

  const std::optional<QString>& selectedConversationId() const { return m_selectedConversationId; }
  quint64 conversationEpoch() const { return m_conversationEpoch; }
  const std::optional<QString>& selectedPeerUserID() const { return m_selectedPeerUserID; }
  const std::optional<QString>& selectedPeer() const { return m_selectedPeerUserID; }
  const SharedList<ConversationSummary>& conversations() const { return m_conversations; }
  const SharedList<MessageSummary>& messages() const { return m_messages; }
  bool hasOlderMessages() const { return m_hasOlderMessages; }
  bool historyAnchored() const { return m_historyAnchored; }
  const std::optional<QString>& highlight() const { return m_highlight; }

  // Writes the drafts first, then opens the conversation through its slot.
  void selectConversation(std::optional<QString> convId);
  void setSelectedPeer(std::optional<QString> userId);
  void setConversations(SharedList<ConversationSummary> list);
  void setConversationDraft(const QString& convId, const QString& draft);
  void setMessages(SharedList<MessageSummary> list);
  void setHasOlderMessages(bool value);
  void setHistoryAnchor(bool anchored, std::optional<QString> highlight = std::nullopt);
  void clearHighlight();
  void setPeerTyping(const QString& convId, bool typing);

  Shared<ConversationSummary> selectedConversationSummary() const;
  bool selectedIsGroup() const;
  std::optional<QString> selectedSendTargetID() const;
  bool canSendText() const;
  bool canSendImages() const;
  bool canSendFile() const;
  qint64 totalUnread() const;
  bool peerIsTyping(const QString& convId) const;
  bool isFileTransferAssistant(const QString& convId) const;

 private:
  std::optional<QString> m_selectedConversationId;
  quint64 m_conversationEpoch = 0;
  std::optional<QString> m_selectedPeerUserID;
  SharedList<ConversationSummary> m_conversations = makeList<ConversationSummary>();
  SharedList<MessageSummary> m_messages = makeList<MessageSummary>();
  bool m_hasOlderMessages = true;
  std::map<QString, TimePoint> m_peerTyping;
  bool m_historyAnchored = false;
  std::optional<QString> m_highlight;
};

}  // namespace norvalet::ui
