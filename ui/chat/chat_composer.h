// The chat's composer: the rich editor in its box, sending with the send key.
//
// One send at a time (`sending`): it takes a snapshot of the content, walks the send plan in
// order, and afterwards gives the composer the unsent tail, but only when nobody changed the
// composer meanwhile and the conversation's recorded draft is still what was sent; nothing the
// user wrote is ever emptied before it went. The composer's text is saved as the conversation's
// draft on every change, except while a restored draft is being written into it. In a one-to-one
// chat the peer learns that the user is typing, at most once per interval.
#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>

#include "ui/app/app_state.h"
#include "ui/async/scheduler.h"
#include "ui/chat/typing_indicator.h"
#include "ui/composer/composer_editor.h"
#include "ui/composer/rich_composer_controller.h"

namespace norvalet::ui {

class AppPreferences;

class ChatComposer : public QWidget {
  Q_OBJECT

 public:
  ChatComposer(AppState& state, AppPreferences* preferences, QString convId,
               QWidget* parent = nullptr, Scheduler& scheduler = QtScheduler::instance());
  ~ChatComposer() override;

  ComposerEditor* editor() const { return m_editor; }
  RichComposerController* controller() const { return m_controller; }
  const QString& conversationId() const { return m_convId; }
  bool sending() const { return m_sending; }

  bool canSend() const;
  // A call while canSend is false does nothing.
  QCoro::Task<> send(QString targetId);

 Q_SIGNALS:
  // A send begins: whoever shows the conversation goes to its newest message.
  void sendStarted();

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString signature() const;
  void saveDraft();

  QPointer<AppState> m_state;
  QPointer<AppPreferences> m_preferences;
  QString m_convId;
  RichComposerController* m_controller;
  ComposerEditor* m_editor;
  bool m_sending = false;
  bool m_applyingDraft = false;
  // Tells a one-to-one peer that the user is typing; stopped by a send, a focus loss and the end.
  std::unique_ptr<TypingThrottle> m_typing;
  std::optional<QString> m_typingPeer;
};

}  // namespace norvalet::ui
