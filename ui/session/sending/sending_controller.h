// Sending and the message actions: staged texts transmitted in the background, images, files and
// voice to a peer or a group, forwarding, recall, deletion, and the debounced drafts.
//
// Design note. Drafts move typed -> pending (the 400 ms timer runs) -> written, or stay pending
// after a failed write until the next flush. One write loop runs at a time (`m_draftWrite`); a
// flush during a write waits for it and writes again only when drafts arrived meanwhile. Every
// typed or written draft raises its conversation's revision, which the conversation list reads
// (as the `DraftLedger` it is given) so that a list load never overwrites a newer text.
#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "ui/app/app_actions.h"
#include "ui/app/models.h"
#include "ui/app/session_context.h"
#include "ui/async/scheduler.h"
#include "ui/async/single_flight.h"
#include "ui/session/conversations/draft_ledger.h"

namespace norvalet::ui {

class ConversationsController;

class SendingController : public DraftLedger {
 public:
  // The conversations feature is built first; it is called from operations only.
  SendingController(SessionContext& context, ConversationsController& conversations);
  ~SendingController();
  SendingController(const SendingController&) = delete;
  SendingController& operator=(const SendingController&) = delete;

  // Fills the slots of the operations below.
  void install(AppActions& actions);
  // Stops the draft timer; what is pending stays for the last flush.
  void dispose();

  QCoro::Task<void> sendText(QString peerUserId, QString text, std::optional<MessageQuote> quote);
  // Stages the text and transmits it in the background; completes once it is staged.
  QCoro::Task<void> stageText(QString convId, QString text, std::optional<MessageQuote> quote,
                              QStringList mentions);
  QCoro::Task<void> transmitMessage(QString msgId);
  QCoro::Task<void> sendImages(QStringList imagePaths, QString peerUserId, bool originals);
  QCoro::Task<void> sendGroupImages(QString convId, QStringList imagePaths, bool originals);
  QCoro::Task<void> sendFile(QString filePath, QString peerUserId, QString caption, bool originals);
  QCoro::Task<void> sendGroupFile(QString convId, QString filePath, QString caption,
                                  bool originals);
  QCoro::Task<void> sendVoice(qint64 durationMs, QString filePath, QString peerUserId,
                              QByteArray waveform);
  QCoro::Task<void> sendGroupVoice(QString convId, qint64 durationMs, QString filePath,
                                   QByteArray waveform);
  QCoro::Task<void> forwardMessages(std::vector<Shared<MessageSummary>> messages,
                                    QString targetConvId);
  QCoro::Task<void> recallMessage(QString msgId);
  QCoro::Task<void> deleteMessages(QStringList msgIds);
  // Returns at once; the text is written after a 400 ms pause in typing (at once when empty).
  void saveDraft(const QString& convId, const QString& text);
  // True when every pending draft was written. Writes are chained, never parallel.
  QCoro::Task<bool> flushDrafts() override;
  // The flush of an exit: false also when the core has not answered within kExitDraftWait (a
  // core that no longer answers must not hold the window; the write goes on until the core is
  // closed).
  QCoro::Task<bool> flushDraftsBeforeExit();
  static constexpr Millis kExitDraftWait{2000};

  // DraftLedger.
  const QString* pendingDraftOf(const QString& convId) const override;
  const std::map<QString, quint64>& draftRevisions() const override { return m_draftRevisions; }
  void forgetPendingDrafts() override { m_pendingDrafts.clear(); }

 private:
  QCoro::Task<void> transmitInBackground(QString msgId);
  QCoro::Task<void> sendAttachment(QString method, QJsonObject params);
  QCoro::Task<void> sendImagesTo(QString method, QString targetKey, QString target,
                                 QStringList imagePaths, bool originals);
  QCoro::Task<void> sendFileTo(QString method, QString targetKey, QString target, QString filePath,
                               QString caption, bool originals);
  QCoro::Task<void> sendVoiceTo(QString method, QString targetKey, QString target,
                                qint64 durationMs, QString filePath, QByteArray waveform);
  QCoro::Task<bool> writeDrafts();
  bool isGroup(const QString& convId) const;

  SessionContext& m_ctx;
  AppState& m_state;
  ChatState& m_chat;
  CoreLink& m_link;
  ConversationsController& m_conversations;
  // Insertion order is write order.
  std::vector<std::pair<QString, QString>> m_pendingDrafts;
  ScheduledTimer m_draftTimer;
  SingleFlight<bool> m_draftWrite;
  std::map<QString, quint64> m_draftRevisions;
};

}  // namespace norvalet::ui
