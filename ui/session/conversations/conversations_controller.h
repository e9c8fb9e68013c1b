// The conversations and their messages: the conversation list, opening a conversation, the
// snapshot of its latest messages, older pages, in-place refreshes after change notices, read
// marks, the peers' typing marks, and the small conversation and attachment actions. It writes
// the state's chat slice.
//
// Design note. The open conversation is shown as the latest window (newest messages, extended
// backwards page by page) or as a history window around a located message (`historyAnchored`).
// - Guards: `m_openGeneration` rises with every open; `m_messageGeneration` with every message
//   load and every reset of the open conversation; `m_listGeneration` with every list load.
//   Each step re-checks its guard, the state's `conversationEpoch` and the session's watch
//   after each await, and drops its answer silently when one moved on.
// - Single flights: one snapshot load per conversation and epoch (later callers share it), one
//   older-page load and one in-place refresh; the older page and the refresh wait for each other
//   and for a snapshot of the same conversation before they touch the messages.
// - Read marks: the highest envelope ID of the last snapshot is sent once, and only while the
//   window is in the foreground on the chats section with that conversation open.
#pragma once

#include <qcoro/qcorotask.h>

#include <QJsonObject>
#include <QString>
#include <map>
#include <optional>

#include "ui/app/app_actions.h"
#include "ui/app/models.h"
#include "ui/app/session_context.h"
#include "ui/async/guards.h"
#include "ui/async/scheduler.h"
#include "ui/async/single_flight.h"
#include "ui/session/conversations/draft_ledger.h"

namespace norvalet::ui {

class ChatState;

class ConversationsController {
 public:
  explicit ConversationsController(SessionContext& context);
  ~ConversationsController();
  ConversationsController(const ConversationsController&) = delete;
  ConversationsController& operator=(const ConversationsController&) = delete;

  // The drafts whose texts outrank the core's in a list load; set once, before start.
  void useDrafts(DraftLedger& drafts) { m_drafts = &drafts; }
  // Fills the slots of the operations below.
  void install(AppActions& actions);
  // Empties the chat slice after a sign-out.
  void signedOut();
  // Drops every running open and load and stops the typing timers.
  void dispose();

  QCoro::Task<void> loadConversations();
  QCoro::Task<void> openConversation(QString convId);
  // The highest envelope ID of the loaded snapshot, 0 when none.
  QCoro::Task<qint64> loadMessages(QString convId);
  QCoro::Task<void> loadOlderMessages();
  QCoro::Task<void> returnToLatestMessages();
  QCoro::Task<void> refreshOpenMessages();
  // Reloads the open conversation's latest window unless it changed or shows history.
  QCoro::Task<void> reloadOpenConversation(QString convId);
  QCoro::Task<void> markReadIfVisible(QString convId);
  QCoro::Task<void> clearConversationHistory(QString convId);
  // Opens the conversation as a window of messages around one message, which is highlighted;
  // the page loads of the open conversation wait for it.
  QCoro::Task<void> locateMessage(QString convId, QString msgId);
  QCoro::Task<void> clearAllConversationHistory();
  QCoro::Task<void> setConversationFlag(QString method, QString convId, bool value);
  QCoro::Task<void> openConversationWithPeer(QString userId);
  QCoro::Task<void> openFileTransferAssistant();
  QCoro::Task<void> fetchAttachment(QString blobId);
  QCoro::Task<std::optional<QString>> fetchAttachmentThumb(QString blobId);
  QCoro::Task<std::optional<QString>> attachmentLocalPath(QString blobId);
  QCoro::Task<void> markAttachmentViewed(QString blobId);

  // The routes of the core's notices that reach this feature.
  void requestConversations();
  void onMessageChanged(const std::optional<QString>& scope);
  void onMessageReceived(const QString& convId);
  void onTyping(const QJsonObject& payload);

 private:
  QCoro::Task<std::optional<QString>> peerOf(QString convId);
  QCoro::Task<qint64> loadMessagesSnapshot(QString convId);
  QCoro::Task<void> loadOlderPage();
  QCoro::Task<void> locateNow(QString convId, QString msgId);
  // Completes once no locate runs; a locate's failure is its caller's.
  QCoro::Task<void> waitForLocate();
  QCoro::Task<void> readOpenMessages();
  Shared<MessageSummary> toMessage(const QJsonValue& row) const;
  void stopTyping(const QString& convId);

  SessionContext& m_ctx;
  AppState& m_state;
  ChatState& m_chat;
  CoreLink& m_link;
  DraftLedger* m_drafts = nullptr;
  Generation m_listGeneration;
  Generation m_messageGeneration;
  Generation m_openGeneration;
  SingleFlight<qint64> m_messageLoad;
  std::optional<QString> m_messageLoadConv;
  std::optional<quint64> m_messageLoadEpoch;
  Generation::Guard m_messageLoadGeneration;
  SingleFlight<> m_olderLoad;
  SingleFlight<> m_refreshLoad;
  std::map<QString, qint64> m_readMarks;
  qint64 m_readCandidateEnvId = 0;
  std::optional<QString> m_readCandidateConv;
  std::map<QString, ScheduledTimer> m_typingTimers;
  std::optional<SharedFuture<>> m_locateInFlight;
  quint64 m_locateTicket = 0;
};

}  // namespace norvalet::ui
