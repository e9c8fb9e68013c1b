/*
 * Runs a chat pane's multi-select mode, from the first picked message to the action that closes
 * it. Clicks on a transparent overlay are mapped to message rows and passed to the selection
 * model; refresh then carries the model's state into the header, toolbar and overlay and reports
 * it by signals. A toolbar action runs as a coroutine on a snapshot of the selected messages, with
 * m_running keeping a second one from starting, and leaves the mode when it is done. The pane, the
 * state or the mode itself can go away while it waits, so it holds them through QPointer.
 */
#include "ui/chat/chat_selection_mode.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QWheelEvent>

#include "ui/async/shared_future.h"
#include "ui/chat/forward_dialog.h"
#include "ui/chat/message_list.h"
#include "ui/chat/selection_exports.h"
#include "ui/design/ds_tokens.h"
#include "ui/design/theme_follow.h"
#include "ui/design/win_metrics.h"
#include "ui/kit/popup_menu.h"

namespace norvalet::ui {

namespace {

// Measured from the left edge of the overlay and the bottom of the row. The circle spans x 10 to
// 28, which fits the 38 that kListInset frees beside the list.
constexpr int kCircle = 18;
constexpr int kCircleLeft = 10;
constexpr int kCircleBottom = 14;

QColor bandColor(const QPalette& palette) {
  return QColor::fromRgba(brightnessOf(palette) == Brightness::dark ? 0xFF222222 : 0xFFFAFAFA);
}

// Transparent over the list and the strip the pane leaves free on its left: it paints a circle
// there beside each built row and takes the clicks, so that a click anywhere on a row toggles it
// instead of reaching the bubble. Wheel events pass on to the list.
class SelectionCircles : public QWidget {
 public:
  SelectionCircles(ChatSelectionMode& mode, AppState& state, MessageListView& list, QWidget* pane)
      : QWidget(pane), m_mode(mode), m_state(&state), m_list(&list) {
    setObjectName(QStringLiteral("selection-circles"));
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(Qt::PointingHandCursor);
  }

  // The row's rectangle in this widget, widened to its left edge.
  QRect rowRectHere(QWidget* row) const {
    // Goes through global coordinates because the row sits inside the list and is not a child of
    // this widget. A row 700 wide that starts at x 38 gives a rectangle from 0 to 738, so the
    // strip with the circle belongs to it.
    const QPoint topLeft = mapFromGlobal(row->mapToGlobal(QPoint(0, 0)));
    return QRect(0, topLeft.y(), topLeft.x() + row->width(), row->height());
  }

  // The message whose row holds the point, in this widget's coordinates.
  std::optional<QString> messageAt(QPoint point) const {
    if (!m_state || !m_list) return std::nullopt;
    for (const auto& message : *m_state->chat().messages()) {
      QWidget* row = m_list->builtRow(message->msgId);
      // A message without a built row has no widget on screen, so no point can hit it.
      if (!row || !row->isVisible()) continue;
      if (rowRectHere(row).contains(point)) return message->msgId;
    }
    return std::nullopt;
  }

 protected:
  void wheelEvent(QWheelEvent* event) override {
    if (!m_list) return;
    QWidget* viewport = m_list->viewport();
    const QPointF at = viewport->mapFromGlobal(event->globalPosition());
    // Built anew because the event's own position is in this widget's coordinates, while the
    // viewport expects its own. Deltas, phase and modifiers are carried over so that scrolling
    // behaves as it does without the overlay.
    QWheelEvent passed(at, event->globalPosition(), event->pixelDelta(), event->angleDelta(),
                       event->buttons(), event->modifiers(), event->phase(), event->inverted());
    QCoreApplication::sendEvent(viewport, &passed);
    event->accept();
  }

  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    if (const auto id = messageAt(event->position().toPoint())) {
      m_mode.toggle(*id, event->modifiers().testFlag(Qt::ShiftModifier));
    }
    // A left click between rows toggles nothing but is still taken, so it does not travel on to
    // the pane.
    event->accept();
  }

  void paintEvent(QPaintEvent*) override {
    if (!m_state || !m_list) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = QColor::fromRgba(kAccentColor);
    QColor ring = palette().color(QPalette::WindowText);
    ring.setAlphaF(0.35);
    for (const auto& message : *m_state->chat().messages()) {
      // A recalled row gets no circle. messageAt does not filter such rows, so a click on one
      // still reaches toggle, and it is the model that leaves it unselected.
      if (message->recalled) continue;
      QWidget* row = m_list->builtRow(message->msgId);
      if (!row || !row->isVisible()) continue;
      const QRect rect = rowRectHere(row);
      // Built rows can be scrolled out of the overlay's area; those are not painted.
      if (!rect.intersects(this->rect())) continue;
      const bool selected = m_mode.model().selection().contains(message->msgId);
      if (selected) {
        QColor wash = accent;
        wash.setAlphaF(0.08);
        painter.fillRect(rect, wash);
      }
      // Level with the row's last line, where a one-line bubble has its avatar: a row that opens
      // with a time separator has it above.
      const QRectF circle(kCircleLeft, rect.bottom() - kCircleBottom - kCircle, kCircle, kCircle);
      if (selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        painter.drawEllipse(circle);
        QPainterPath tick;
        tick.moveTo(circle.left() + 4.5, circle.center().y());
        tick.lineTo(circle.left() + 7.5, circle.center().y() + 3);
        tick.lineTo(circle.right() - 4, circle.center().y() - 3.5);
        painter.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(tick);
      } else {
        painter.setPen(QPen(ring, 1.2));
        painter.setBrush(palette().color(QPalette::Base));
        // Drawn inward by half the 1.2 pen width: the outline is 16.8 across and its stroke brings
        // the outer edge back to 18, the size of the filled circle.
        painter.drawEllipse(circle.adjusted(0.6, 0.6, -0.6, -0.6));
      }
    }
  }

 private:
  ChatSelectionMode& m_mode;
  QPointer<AppState> m_state;
  QPointer<MessageListView> m_list;
};

// One function for the whole process, empty until it is set. While it is empty, deleting asks with
// askBeforeDeleting.
ChatSelectionMode::DeleteConfirmation& confirmation() {
  static ChatSelectionMode::DeleteConfirmation installed;
  return installed;
}

enum class ExportChoice { email, folder, pictures };

}  // namespace

QCoro::Task<bool> askBeforeDeleting(QWidget* parent, QString title, QString text, bool danger) {
  auto* box = new QMessageBox(QMessageBox::NoIcon, title, text, QMessageBox::NoButton, parent);
  // The box deletes itself on closing, so nothing here may touch it after the answer has come.
  box->setAttribute(Qt::WA_DeleteOnClose);
  QPushButton* cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  QAbstractButton* remove = box->addButton(QStringLiteral("删除"), QMessageBox::AcceptRole);
  // Enter keeps the messages: only a deliberate choice deletes.
  box->setDefaultButton(cancel);
  if (danger) {
    QPalette red = remove->palette();
    red.setColor(QPalette::ButtonText, box->palette().color(QPalette::BrightText));
    remove->setPalette(red);
  }
  // Both handlers below share this promise. After a click the box is destroyed as well and
  // completes it again with false, so the first answer has to be the one that stands.
  SharedPromise<bool> answered;
  QObject::connect(box, &QMessageBox::buttonClicked, box,
                   [answered, remove](QAbstractButton* clicked) mutable {
                     answered.complete(clicked == remove);
                   });
  // Covers a box that goes away without a button click, for instance together with its parent;
  // otherwise the waiting coroutine would never resume.
  QObject::connect(box, &QObject::destroyed, [answered]() mutable { answered.complete(false); });
  // Returns at once, unlike exec, so the event loop goes on and the answer arrives through the
  // await.
  box->open();
  co_return co_await answered.future();
}

SelectionHeaderBar::SelectionHeaderBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("selection-header"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 0, 16, 0);
  row->setSpacing(0);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setFlat(true);
  cancel->setCursor(Qt::PointingHandCursor);
  cancel->setFixedWidth(56);
  m_cancel = cancel;
  m_title = new QLabel(this);
  m_title->setAlignment(Qt::AlignCenter);
  followTextSize(m_title, 16, QFont::DemiBold);
  row->addWidget(cancel);
  row->addWidget(m_title, 1);
  // As wide as the cancel button on the other side, which keeps the title centred in the whole
  // bar.
  row->addSpacing(56);
  setCount(0);
}

void SelectionHeaderBar::setCount(int count) {
  m_title->setText(QStringLiteral("已选择 %1 条消息").arg(count));
  m_title->setAccessibleName(m_title->text());
}

void SelectionHeaderBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), bandColor(palette()));
}

ChatSelectionMode::ChatSelectionMode(AppState& state, QString convId, QWidget* pane,
                                     MessageListView* list)
    : QObject(pane), m_state(&state), m_convId(std::move(convId)), m_pane(pane), m_list(list) {
  m_header = new SelectionHeaderBar(pane);
  m_toolbar = new SelectionToolbar(pane);
  m_circles = new SelectionCircles(*this, state, *list, pane);
  connect(m_header->cancelButton(), &QAbstractButton::clicked, this, [this] { end(); });
  connect(m_toolbar, &SelectionToolbar::triggered, this,
          [this](SelectionToolbar::Action action) { run(action); });
  // Starts hidden, matching the inactive model; refresh finds out about a change by comparing the
  // two.
  show(false);
}

void ChatSelectionMode::setDeleteConfirmation(DeleteConfirmation confirm) {
  confirmation() = std::move(confirm);
}

std::vector<Shared<MessageSummary>> ChatSelectionMode::visibleMessages() const {
  if (!m_state) return {};
  return *m_state->chat().messages();
}

std::vector<Shared<MessageSummary>> ChatSelectionMode::selectedMessages() const {
  if (!m_state) return {};
  // Looked up in the present list, so a selected id whose message has left the list yields nothing
  // here although the model still holds it.
  return m_model.selectedMessages(*m_state->chat().messages());
}

void ChatSelectionMode::begin(const MessageSummary& message) {
  m_model.beginWith(message);
  refresh();
}

void ChatSelectionMode::toggle(const QString& msgId, bool shift) {
  // A click that arrives after the mode has ended must not start a new selection.
  if (!m_state || !active()) return;
  const auto& messages = *m_state->chat().messages();
  for (const auto& message : messages) {
    if (message->msgId != msgId) continue;
    // A true answer from the model closes the mode, and the refresh below then hides its widgets.
    if (m_model.toggle(messages, *message, shift)) m_model.end();
    break;
  }
  refresh();
}

void ChatSelectionMode::end() {
  m_model.end();
  refresh();
}

void ChatSelectionMode::place(QRect header, QRect list, QRect composer) {
  m_header->setGeometry(header);
  m_circles->setGeometry(list);
  m_toolbar->setGeometry(composer);
  // Raised at each placement so that the three widgets stay above the pane's other children, which
  // they cover.
  m_header->raise();
  m_circles->raise();
  m_toolbar->raise();
}

void ChatSelectionMode::show(bool on) {
  m_header->setVisible(on);
  m_toolbar->setVisible(on);
  m_circles->setVisible(on);
  if (on) {
    m_header->raise();
    m_toolbar->raise();
    m_circles->raise();
  }
}

void ChatSelectionMode::refresh() {
  const bool on = active();
  // Asks whether the header is shown within the pane, not on screen. If the pane itself is hidden
  // while the mode is on, isVisible would be false and look like a change, but isVisibleTo still
  // gives true.
  const bool flipped = on != m_header->isVisibleTo(m_pane);
  if (flipped) show(on);
  const auto selected = selectedMessages();
  // Counts the model's ids, while the buttons depend on messages still in the list. If the only
  // selected message leaves the list, the header still says 1 and the buttons are disabled.
  m_header->setCount(static_cast<int>(m_model.selection().ids().size()));
  const bool any = !selected.empty() && !m_running;
  m_toolbar->setAvailable(any, m_state && bool(m_state->actions().addFavorite),
                          m_state && bool(m_state->actions().deleteMessages));
  m_circles->update();
  // The toolbar takes the keys while the mode lasts: Tab walks its buttons, and Escape, which
  // they leave alone, reaches the pane that ends the mode.
  if (flipped && on) {
    m_toolbar->button(SelectionToolbar::Action::forward)->setFocus(Qt::OtherFocusReason);
  }
  // Sent only on entering or leaving, whereas changed follows every refresh.
  if (flipped) emit activeChanged();
  emit changed();
}

void ChatSelectionMode::run(SelectionToolbar::Action action) {
  // Checked here as well as through the disabled buttons, because run is public and can be called
  // directly.
  if (m_running || selectedMessages().empty()) return;
  runIn(QPointer<ChatSelectionMode>(this), action);
}

// Static and given a QPointer, because the mode may be destroyed while an action waits and a
// member coroutine would go on with a dangling this. After an await, self, state and pane have to
// be tested again before they are dereferenced.
QCoro::Task<> ChatSelectionMode::runIn(QPointer<ChatSelectionMode> self,
                                       SelectionToolbar::Action action) {
  QPointer<AppState> state = self->m_state;
  QPointer<QWidget> pane = self->m_pane;
  // A snapshot that shares ownership of the messages: clicks or list changes during the wait do
  // not alter what the action works on.
  const auto messages = self->selectedMessages();
  if (!state) co_return;
  // Set before refresh, which reads it to disable the toolbar for as long as the action runs.
  self->m_running = true;
  self->refresh();
  switch (action) {
    case SelectionToolbar::Action::forward: {
      auto shown = showForwardDialog(pane, *state, messages);
      co_await std::move(shown);
      break;
    }
    case SelectionToolbar::Action::copy: {
      // Empty when no selected message has text to copy; the clipboard then keeps its content and
      // a banner says why.
      const QString text = selectedMessageText(messages);
      if (!text.isEmpty()) {
        QGuiApplication::clipboard()->setText(text);
        state->showSuccess(QStringLiteral("已复制"));
      } else {
        state->showBanner(QStringLiteral("所选消息没有可复制的文字"));
      }
      break;
    }
    case SelectionToolbar::Action::favorite: {
      for (const auto& message : messages) {
        // Tested in each round, since the state can disappear or the action be removed during the
        // previous await. An error shows a banner and the loop goes on with the next message.
        if (!state || !state->actions().addFavorite) break;
        auto added = state->actions().addFavorite(message->msgId);
        const std::optional<QString> error = co_await std::move(added);
        if (error && state) state->showBanner(*error);
      }
      break;
    }
    case SelectionToolbar::Action::remove: {
      const int count = static_cast<int>(messages.size());
      bool confirmed = false;
      if (confirmation()) {
        auto asked = confirmation()(pane, count);
        confirmed = co_await std::move(asked);
      } else {
        auto asked =
            askBeforeDeleting(pane, QStringLiteral("删除 %1 条消息？").arg(count),
                              QStringLiteral("只删除本机的这些消息，对方和你的其他设备仍会保留。"));
        confirmed = co_await std::move(asked);
      }
      // Needs self too: if the mode went away while the question was open, nothing is deleted even
      // after a yes.
      if (confirmed && self && state && state->actions().deleteMessages) {
        QStringList ids;
        for (const auto& message : messages) ids << message->msgId;
        auto deleted = state->actions().deleteMessages(ids);
        const std::optional<QString> error = co_await std::move(deleted);
        if (error && state) state->showBanner(*error);
      }
      break;
    }
    case SelectionToolbar::Action::more: {
      using Item = AppPopupMenuItem<ExportChoice>;
      std::vector<std::vector<Item>> rows{
          {Item{ExportChoice::email, QStringLiteral("添加至邮件"), std::nullopt},
           Item{ExportChoice::folder, QStringLiteral("保存到文件夹"), std::nullopt},
           Item{ExportChoice::pictures, QStringLiteral("保存到图片"), std::nullopt}}};
      QWidget* anchor = self ? self->m_toolbar->button(SelectionToolbar::Action::more) : nullptr;
      const QPoint at = anchor ? anchor->mapToGlobal(QPoint(0, 0)) : QPoint();
      auto asked = showAppPopupMenu<ExportChoice>(pane, std::move(rows), at);
      const std::optional<ExportChoice> choice = co_await std::move(asked);
      // A dismissed menu exports nothing but still reaches the end of the function, so the mode
      // closes then as well, just as after a declined delete.
      if (!choice || !state) break;
      if (*choice == ExportChoice::email) {
        emailSelection(*state, messages);
      } else if (*choice == ExportChoice::folder) {
        auto saved = saveSelection(pane, *state, messages);
        co_await std::move(saved);
      } else {
        auto saved = saveSelectionImages(*state, messages);
        co_await std::move(saved);
      }
      break;
    }
  }
  if (!self) co_return;
  // Cleared before end, whose refresh would otherwise still see a running action. A mode that
  // stayed marked as running would refuse each later action.
  self->m_running = false;
  self->end();
}

}  // namespace norvalet::ui
