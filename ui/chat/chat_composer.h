// The chat's composer: the rich editor in its box, sending with the send key, the conversation's
// draft kept in step with it, and "@" mentions in a group.
//
// One send at a time (`sending`): it takes a snapshot of the content, walks the send plan in
// order, and afterwards gives the composer the unsent tail, but only when nobody changed the
// composer meanwhile and the conversation's recorded draft is still what was sent; nothing the
// user wrote is ever emptied before it went. The draft (text and inline images) is saved on every
// change of the content and restored when the conversation's draft changes elsewhere
// (`ComposerDraftSync`). In a one-to-one chat the peer learns that the user is typing, at most once
// per interval; in a group "@" opens the member picker above the "@".
//
// The box also holds the staged files above the editor and the pending quote below it, and takes
// files dropped on it (not those of the program's own drag-out). Files that arrive by drop, the
// files dialog, a screenshot or a paste all go through `stage`. At most one screenshot runs
// (`capturing`); while a voice message is recorded its bar stands in the box's place, and the box
// comes back with its content as it was. Every step that waits (dialog, capture, image sizes)
// changes the composer only while the composer still exists and its value is what it was when
// the step began; a screenshot that finds otherwise is deleted again.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>
#include <memory>

#include "ui/app/app_state.h"
#include "ui/app/models.h"
#include "ui/async/scheduler.h"
#include "ui/bridges/native_screenshot.h"
#include "ui/chat/typing_indicator.h"
#include "ui/composer/composer_attachment_draft.h"
#include "ui/composer/composer_editor.h"
#include "ui/composer/rich_composer_controller.h"

class QAbstractButton;

namespace norvalet::ui {

class AppPreferences;
class ComposerAttachmentStrip;
class PlatformChannel;
class QuoteStrip;
class VoiceRecordBar;
class VoiceRecorder;
class ComposerDraftSync;
class ComposerToolbar;
class ComposerMentions;
class MentionPickerPanel;
class RichComposerDrafts;

class ChatComposer : public QWidget {
  Q_OBJECT
  // Files are dragged over the box (its border takes the accent colour).
  Q_PROPERTY(bool dragOver READ dragOver)

 public:
  // `drafts` is the process's drafts store unless a test gives its own.
  ChatComposer(AppState& state, AppPreferences* preferences, QString convId,
               QWidget* parent = nullptr, Scheduler& scheduler = QtScheduler::instance(),
               RichComposerDrafts* drafts = nullptr);
  ~ChatComposer() override;

  ComposerEditor* editor() const { return m_editor; }
  RichComposerController* controller() const { return m_controller; }
  const QString& conversationId() const { return m_convId; }
  bool sending() const { return m_sending; }
  ComposerMentions* mentions() const { return m_mentions; }
  ComposerDraftSync* draftSync() const { return m_draftSync; }
  // The member picker while it is shown, else none.
  MentionPickerPanel* mentionPanel() const;
  ComposerToolbar* toolbar() const { return m_toolbar; }
  ComposerAttachmentDraft& attachments() { return m_attachments; }
  ComposerAttachmentStrip* strip() const { return m_strip; }
  // What the composer needs beyond its editor: the strip while files are staged, the pending
  // quote while there is one.
  double extraHeight() const;
  static constexpr double kQuoteHeight = 33;

  // The message being replied to: shown under the editor and carried by the first text sent.
  const std::optional<MessageQuote>& quote() const { return m_quote; }
  void setQuote(std::optional<MessageQuote> quote);
  Q_INVOKABLE void setQuote(const QString& msgId, const QString& senderUserId,
                            const QString& preview);
  QuoteStrip* quoteStrip() const { return m_quoteStrip; }

  bool capturing() const { return m_capturing; }
  bool dragOver() const { return m_dragOver; }
  // The screenshot into the composer at the caret; with hideWindow the main window leaves the
  // screen for the grab.
  QCoro::Task<> capture(bool hideWindow = false);
  // The options arrow's menu ("截图", "隐藏窗口截图") at the arrow's bottom-left corner.
  QCoro::Task<> openScreenshotOptions();
  // Starts a voice message to the target; the record bar takes the box's place meanwhile.
  QCoro::Task<> startVoice(QString targetId);
  // Made on first use, disposed with the composer.
  VoiceRecorder* voiceRecorder() const { return m_voiceRecorder; }
  VoiceRecordBar* recordBar() const;
  // The desktop program's voice channel as the window's owner sets it up; tests give their own.
  static void setVoiceChannel(PlatformChannel* channel);

  // A received image opened in the image editor, the result copied; "已复制" when it went.
  QCoro::Task<> editImageToClipboard(QString path);

  // The one way in for files (the files button, a drop, a paste of copied files): images go
  // inline at the caret, other files to the strip.
  QCoro::Task<> stage(QStringList paths);
  // Puts the emoji in place of the selection (or at the end) and the caret after it.
  void insertEmoji(const QString& emoji);
  QCoro::Task<> pickFiles();

  bool canSend() const;
  // A call while canSend is false does nothing.
  QCoro::Task<> send(QString targetId);

 Q_SIGNALS:
  // A send begins: whoever shows the conversation goes to its newest message.
  void sendStarted();
  void extraHeightChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QString signature() const;
  // The conversation's text draft as the state holds it, into the composer when it changed.
  void restoreDraft();
  void contentChanged();
  void refreshMentions();
  bool isGroupComposer() const;
  QCoro::Task<> loadMembers();
  void syncMentionPanel();
  void placeMentionPanel();
  bool handleKey(ComposerKeyOutcome outcome);
  // Made afresh for each command, for the conversation shown now.
  class RichComposerActions composerActions();
  void syncControls();
  bool voiceAvailable() const;
  void syncRecorder();
  void scheduleRevealCaret();
  void revealCaret();
  NativeScreenshotLinks screenshotLinks() const;
  // Answers whether the drag is taken; a drag of the program's own drag-out never is.
  bool acceptDrag(QDropEvent* event);
  bool takeDrop(QDropEvent* event);
  void setDragOver(bool over);

  QPointer<AppState> m_state;
  QPointer<AppPreferences> m_preferences;
  Scheduler& m_scheduler;
  QString m_convId;
  RichComposerController* m_controller;
  ComposerEditor* m_editor;
  bool m_sending = false;
  ComposerDraftSync* m_draftSync;
  ComposerMentions* m_mentions;
  QPointer<MentionPickerPanel> m_mentionPanel;
  RichComposerDrafts* m_drafts;
  ComposerAttachmentDraft m_attachments;
  ComposerAttachmentStrip* m_strip;
  ComposerToolbar* m_toolbar;
  QWidget* m_body;
  QWidget* m_quoteRow;
  QuoteStrip* m_quoteStrip = nullptr;
  std::optional<MessageQuote> m_quote;
  bool m_capturing = false;
  bool m_dragOver = false;
  VoiceRecorder* m_voiceRecorder = nullptr;
  QPointer<QWidget> m_recordBar;
  QString m_revealedText;
  bool m_revealScheduled = false;
  // Tells a one-to-one peer that the user is typing; stopped by a send, a focus loss and the end.
  std::unique_ptr<TypingThrottle> m_typing;
  std::optional<QString> m_typingPeer;
};

}  // namespace norvalet::ui
