// Selection mode of the chat pane: the header that counts the selected messages, the check circles
// over the message rows (a click anywhere on a row toggles it, with Shift a range), and the
// toolbar in the composer's place whose actions each end the mode. The pane only places it and
// hands it the Escape key.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>
#include <functional>

#include "ui/app/app_state.h"
#include "ui/chat/message_selection.h"

class QAbstractButton;
class QLabel;

namespace norvalet::ui {

class MessageListView;

// A delete's question: "取消" (the default button) answers false, "删除" true (in the theme's
// error colour when `danger`); closing the box answers false.
QCoro::Task<bool> askBeforeDeleting(QWidget* parent, QString title, QString text,
                                    bool danger = false);

class SelectionHeaderBar : public QWidget {
 public:
  explicit SelectionHeaderBar(QWidget* parent = nullptr);
  void setCount(int count);
  QAbstractButton* cancelButton() const { return m_cancel; }
  QLabel* title() const { return m_title; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QAbstractButton* m_cancel;
  QLabel* m_title;
};

class ChatSelectionMode : public QObject {
  Q_OBJECT

 public:
  // The pane's header band and composer stay; the mode's own widgets cover them while it lasts.
  ChatSelectionMode(AppState& state, QString convId, QWidget* pane, MessageListView* list);

  bool active() const { return m_model.selection().isActive(); }
  AppState* state() const { return m_state; }
  QWidget* pane() const { return m_pane; }
  const QString& conversationId() const { return m_convId; }
  const MessageSelectionModel& model() const { return m_model; }
  std::vector<Shared<MessageSummary>> selectedMessages() const;
  // The pane's list as it is now, oldest first.
  std::vector<Shared<MessageSummary>> visibleMessages() const;

  // The message menu's "多选".
  void begin(const MessageSummary& message);
  void toggle(const QString& msgId, bool shift);
  void end();

  // How far the pane moves the list right while the mode lasts, for the circles.
  static constexpr int kListInset = 38;
  // Where the header band, the list with the strip left of it, and the composer are.
  void place(QRect header, QRect list, QRect composer);
  // After the pane's list changed: counts, circles and buttons again.
  void refresh();
  void run(SelectionToolbar::Action action);

  SelectionHeaderBar* header() const { return m_header; }
  SelectionToolbar* toolbar() const { return m_toolbar; }
  QWidget* circles() const { return m_circles; }

  // Asks before a delete; a test answers for the person.
  using DeleteConfirmation = std::function<QCoro::Task<bool>(QWidget* parent, int count)>;
  static void setDeleteConfirmation(DeleteConfirmation confirm);

 Q_SIGNALS:
  void changed();
  // Entered or left: the pane lays out again.
  void activeChanged();

 private:
  static QCoro::Task<> runIn(QPointer<ChatSelectionMode> self, SelectionToolbar::Action action);
  void show(bool on);

  QPointer<AppState> m_state;
  QString m_convId;
  QPointer<QWidget> m_pane;
  QPointer<MessageListView> m_list;
  MessageSelectionModel m_model;
  SelectionHeaderBar* m_header;
  SelectionToolbar* m_toolbar;
  QWidget* m_circles;
  bool m_running = false;
};

}  // namespace norvalet::ui
