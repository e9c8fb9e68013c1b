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
#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>

#include "ui/app/app_state.h"
#include "ui/async/scheduler.h"
#include "ui/chat/typing_indicator.h"
#include "ui/composer/composer_attachment_draft.h"
#include "ui/composer/composer_editor.h"
#include "ui/composer/rich_composer_controller.h"

class QAbstractButton;

namespace norvalet::ui {

class AppPreferences;
class ComposerAttachmentStrip;
class ComposerDraftSync;
class ComposerToolbar;
class ComposerMentions;
class MentionPickerPanel;
class RichComposerDrafts;

class ChatComposer : public QWidget {
  Q_OBJECT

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
  // What the composer needs above its editor: the strip while files are staged.
  double extraHeight() const;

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

  QPointer<AppState> m_state;
  QPointer<AppPreferences> m_preferences;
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
  // Tells a one-to-one peer that the user is typing; stopped by a send, a focus loss and the end.
  std::unique_ptr<TypingThrottle> m_typing;
  std::optional<QString> m_typingPeer;
};

}  // namespace norvalet::ui
