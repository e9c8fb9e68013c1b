// The conversation pane of the chats section: the header band with the title, the message list,
// "回到最新消息" while a history window is shown, and the composer with its resize handle.
//
// The pane reads the application state (rebuilt on every change of the chat aspect) and calls
// its actions; it never talks to the core. Its guards: `m_epoch` (the conversation epoch last
// seen), `m_userScrollCount` (scrolls the pane did not cause) and `m_handledHighlight`. Every
// step deferred until after a frame (the jump to the newest message when the history window is
// released, the reading-position correction, the highlight's jumps) runs on the list's
// afterFrame, is dropped with the pane, and re-checks the guard it captured before it acts.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "ui/app/app_state.h"
#include "ui/async/scheduler.h"
#include "ui/chat/chat_info_panel.h"
#include "ui/kit/side_sheet.h"

class QAbstractButton;

namespace norvalet::ui {

class AppPreferences;
class AttachmentOpener;
class VoiceMessages;
class ChatComposer;
class ChatHeaderRow;
class MessageListView;
class PaneTitle;
class SendStatus;
struct MessageRowInputs;

class ChatSelectionMode;
class ChatReadAloud;
class MessageMenuActions;

class ChatView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeaderHeight = 48;
  static constexpr double kDefaultComposerHeight = 132;
  static constexpr int kHighlightTries = 8;
  static constexpr int kHighlightScrollMs = 180;
  static constexpr double kPagingDistance = 400;
  static constexpr double kAtBottom = 32;

  // `onBack` is given only where the pane stands alone in a narrow window: the header then shows
  // the way back to the conversation list.
  ChatView(AppState& state, AppPreferences* preferences, QString convId,
           Scheduler& scheduler = QtScheduler::instance(), QWidget* parent = nullptr,
           std::function<void()> onBack = {});
  ~ChatView() override;

  const QString& conversationId() const { return m_convId; }
  MessageListView* list() const { return m_list; }
  ChatComposer* composer() const { return m_composer; }
  ChatSelectionMode* selection() const { return m_selection; }
  ChatReadAloud* readAloud() const { return m_readAloud; }
  QAbstractButton* backToLatest() const { return m_backToLatest; }
  // The header's "返回会话列表" button, or none without a back action.
  QAbstractButton* backButton() const { return m_backButton; }
  QWidget* resizeHandle() const { return m_handle; }
  PaneTitle* title() const { return m_title; }
  ChatHeaderRow* headerRow() const { return m_headerRow; }
  // The information panel while its sheet is open.
  ChatInfoPanel* infoPanel() const { return m_infoPanel; }
  SideSheetLayer* infoSheet() const { return m_infoSheet; }
  // Tests answer the clear-history question themselves.
  void setClearConfirmation(std::function<bool(QWidget*, const QString&)> confirm) {
    m_clearConfirm = std::move(confirm);
  }
  double composerHeight() const;
  // Jumps made towards the highlight since the pane was made.
  int highlightJumps() const { return m_highlightJumps; }
  int userScrollCount() const { return m_userScrollCount; }
  // Tests fix "now" for the separators' day rules.
  void setNowForTesting(QDateTime now) { m_now = std::move(now); }
  // What a click on an attachment does, with the blobs being fetched for opening and the voice
  // player the bubbles share; made on first use, under the window's attachment hosts.
  AttachmentOpener& attachments();
  // The transcripts of the voice messages, one per message for the pane's life; made on first use.
  VoiceMessages& voiceMessages();
  // "转文字" on a voice message: runs its transcript (again) and shows the card under its bubble.
  void transcribeVoice(const MessageSummary& message);

  // The message menu and the actions behind it, with the quote pending for the composer.
  MessageMenuActions& messageActions() { return *m_messageActions; }
  // A locate request for the highlight shown now scrolls to it once more.
  void forgetHandledHighlight() { m_handledHighlight.reset(); }

  // The clamp of the composer's height: at most half the body, at least 91 plus the height of
  // what stands over the editor (the strip of staged files), or that half.
  static double clampComposerHeight(double requested, double available, double extra = 0);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // The chat's background in the theme around the view (its own window colour is set, so its
  // own palette cannot tell the theme).
  void followTheme();
  void sync();
  void layOut();
  void preserveReadingPosition(const SharedList<MessageSummary>& messages, bool highlightPending);
  void scrollToHighlight(QString messageId, int attempt);
  void onUserScroll();
  void backToLatestTapped();
  // The keyboard's way to a message: its menu at the bubble, and Enter (the click's action).
  Shared<MessageSummary> loadedMessage(const QString& msgId) const;
  void openMenuFor(const QString& msgId);
  void activateRow(const QString& msgId);
  QWidget* buildRow(const MessageRowInputs& row, QWidget* parent);
  SendStatus* statusFor(const Shared<MessageSummary>& message);
  double bodyHeight() const;
  void dragComposer(double movement);
  void openInfo();
  void openHistory();
  QCoro::Task<> clearHistory(ConversationSummary conversation);

  QPointer<AppState> m_state;
  QPointer<AppPreferences> m_preferences;
  QString m_convId;
  Scheduler& m_scheduler;
  QWidget* m_header;
  QAbstractButton* m_backButton = nullptr;
  ChatHeaderRow* m_headerRow;
  PaneTitle* m_title;
  QPointer<ChatInfoPanel> m_infoPanel;
  QPointer<SideSheetLayer> m_infoSheet;
  std::function<bool(QWidget*, const QString&)> m_clearConfirm;
  MessageListView* m_list;
  QAbstractButton* m_backToLatest;
  ChatComposer* m_composer = nullptr;
  ChatSelectionMode* m_selection = nullptr;
  ChatReadAloud* m_readAloud = nullptr;
  MessageMenuActions* m_messageActions = nullptr;
  QWidget* m_handle;
  QHash<QString, SendStatus*> m_statuses;
  std::unique_ptr<AttachmentOpener> m_openingAttachments;
  std::unique_ptr<VoiceMessages> m_voiceMessages;
  QHash<QString, bool> m_expandedGroups;
  std::optional<QDateTime> m_now;

  double m_composerHeight = kDefaultComposerHeight;
  std::optional<double> m_dragComposerHeight;
  int m_dragLastY = 0;
  std::optional<QString> m_handledHighlight;
  qint64 m_epoch = -1;
  SharedList<MessageSummary> m_lastMessages;
  bool m_wasHistoryAnchored = false;
  int m_userScrollCount = 0;
  bool m_followNextMessages =
      false;  // a send began: the next change of the list stays at the bottom
  int m_highlightJumps = 0;
  quint64 m_seenChatVersion = 0;
  bool m_synced = false;
};

}  // namespace norvalet::ui
