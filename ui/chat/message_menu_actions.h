// What the chat pane does with one message: the menu a right click on its row opens, and the
// actions behind the menu's rows, the row's quote strip and the preview windows' buttons (quote,
// copy, forward, favourite, delete, recall, remind, read aloud, recognise, edit, open, save,
// reveal, locate a quoted message).
//
// Design note. The object belongs to its pane and keeps no state (the quote goes to the
// composer, which holds it for its next send); every action runs as its own coroutine and, after
// each await, first checks that the pane still stands and, where the action speaks of the
// message's row, that the pane's list still holds the message, before it shows a banner or
// changes anything. A local copy of an attachment comes
// from the pane's attachment opener, which reports its own failures, so a missing copy ends an
// action silently.
#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "ui/app/app_state.h"
#include "ui/async/scheduler.h"
#include "ui/chat/message_menu.h"

class QWidget;

namespace norvalet::ui {

class ChatView;

class MessageMenuActions : public QObject {
  Q_OBJECT

 public:
  // `scheduler` tells the time a message's age is measured at.
  MessageMenuActions(AppState& state, ChatView& view, Scheduler& scheduler);

  // The menu at the pointer for the message; the chosen row's action runs.
  QCoro::Task<> openMenu(MessageSummary message, QPoint globalPosition);
  QCoro::Task<> run(MessageAction action, MessageSummary message);

  // The composer quotes the message in its next send (a recalled message is never quoted).
  void quote(const MessageSummary& message);
  QCoro::Task<> forward(MessageSummary message);
  QCoro::Task<> favorite(QString msgId);
  QCoro::Task<> remind(MessageSummary message);
  void readAloud(const QString& msgId);
  QCoro::Task<> recognize(MessageSummary message);
  QCoro::Task<> locateQuote(QString msgId);
  // The image opened in the editor; what it answers goes to the clipboard as a picture.
  QCoro::Task<> editImageToClipboard(QString path);
  QCoro::Task<> copy(MessageSummary message);
  QCoro::Task<> remove(MessageSummary message);
  QCoro::Task<> recall(MessageSummary message);
  QCoro::Task<> saveAs(MessageSummary message);

 Q_SIGNALS:
  // A quote handed to the composer.
  void quoted(const norvalet::ui::MessageQuote& quote);

 private:
  bool paneShown() const;
  bool rowShown(const QString& msgId) const;
  void banner(const QString& text);
  // The first attachment's local copy, fetched when needed; none ends the action.
  QCoro::Task<std::optional<QString>> firstLocalPath(MessageSummary message);

  QPointer<AppState> m_state;
  QPointer<ChatView> m_view;
  Scheduler& m_scheduler;
};

}  // namespace norvalet::ui
