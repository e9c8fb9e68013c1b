/*
 * Lets the user pick one conversation and forwards a set of messages to it. Typing in the search
 * field rebuilds the rows, a ticked row sets m_target, and syncButtons derives the state of the
 * buttons and the search field from m_target and m_sending. send() is a coroutine that awaits the
 * forwardMessages action of AppState message by message and records each success in m_sent.
 * showForwardDialog wraps this for callers: it prepares the messages, opens the dialog without
 * blocking the event loop and suspends until the dialog is finished or destroyed.
 */
#include "ui/chat/forward_dialog.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/app/app_state.h"
#include "ui/async/shared_future.h"
#include "ui/chat/message_selection.h"

namespace norvalet::ui {

// Ends with rebuildRows(), which also runs syncButtons(), so the search field, row layout, button
// group and both buttons must exist before that call. No target is chosen yet, so send starts
// disabled.
ForwardDialog::ForwardDialog(AppState& state, std::vector<Shared<MessageSummary>> messages,
                             QWidget* parent)
    : QDialog(parent), m_state(&state), m_messages(std::move(messages)) {
  setWindowTitle(QStringLiteral("转发消息"));
  setAccessibleName(QStringLiteral("转发消息"));
  setModal(true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 16, 20, 16);
  m_search = new QLineEdit(this);
  m_search->setPlaceholderText(QStringLiteral("搜索会话"));
  m_search->setAccessibleName(QStringLiteral("搜索会话"));
  column->addWidget(m_search);
  column->addSpacing(8);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setMinimumHeight(240);
  auto* list = new QWidget;
  m_rows = new QVBoxLayout(list);
  m_rows->setContentsMargins(0, 0, 0, 0);
  m_rows->setSpacing(2);
  scroll->setWidget(list);
  column->addWidget(scroll, 1);
  m_group = new QButtonGroup(this);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setAccessibleName(QStringLiteral("取消"));
  m_cancel = cancel;
  auto* send = new QPushButton(QStringLiteral("发送"), this);
  send->setAccessibleName(QStringLiteral("发送"));
  send->setDefault(true);
  m_send = send;
  actions->addWidget(cancel);
  actions->addWidget(send);
  column->addLayout(actions);
  // 380 of content plus the left and right margins of 20 each.
  setFixedWidth(380 + 40);
  connect(m_search, &QLineEdit::textChanged, this, [this] { rebuildRows(); });
  connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
  connect(send, &QAbstractButton::clicked, this, [this] { this->send(); });
  rebuildRows();
}

QList<QAbstractButton*> ForwardDialog::rows() const { return m_group->buttons(); }

void ForwardDialog::rebuildRows() {
  // The rows are deleted later, from the event loop; without this step rows() would still return
  // the old buttons until then.
  for (QAbstractButton* row : m_group->buttons()) m_group->removeButton(row);
  // takeAt() hands over the layout item but not its widget, so the two are freed separately. The
  // trailing stretch is an item without a widget.
  while (QLayoutItem* item = m_rows->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  if (!m_state) return;
  // An empty query is contained in every name, so a blank field lists all conversations.
  const QString query = m_search->text().trimmed().toLower();
  for (const auto& conversation : *m_state->chat().conversations()) {
    const QString name = m_state->displayNameOf(*conversation);
    if (!name.toLower().contains(query)) continue;
    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(4, 2, 4, 2);
    auto* radio = new QRadioButton(name, line);
    radio->setAccessibleName(name);
    radio->setProperty("convId", conversation->convId);
    // The choice lives in m_target, not in the row, so it survives a rebuild. It is restored
    // before toggled is connected, so the handler does not run for it.
    radio->setChecked(m_target == conversation->convId);
    radio->setEnabled(!m_sending);
    row->addWidget(radio, 1);
    if (conversation->isGroup) {
      auto* kind = new QLabel(QStringLiteral("群聊"), line);
      kind->setTextFormat(Qt::PlainText);
      radio->setAccessibleDescription(QStringLiteral("群聊"));
      row->addWidget(kind);
    }
    m_group->addButton(radio);
    connect(radio, &QAbstractButton::toggled, this, [this, radio](bool on) {
      // toggled also fires for the row that loses its tick; that one must not overwrite the new
      // target.
      if (on && !m_sending) {
        m_target = radio->property("convId").toString();
        syncButtons();
      }
    });
    m_rows->addWidget(line);
  }
  m_rows->addStretch(1);
  syncButtons();
}

void ForwardDialog::syncButtons() {
  m_send->setEnabled(m_target.has_value() && !m_sending);
  m_send->setText(m_sending ? QStringLiteral("发送中…") : QStringLiteral("发送"));
  m_cancel->setEnabled(!m_sending);
  m_search->setEnabled(!m_sending);
}

QCoro::Task<> ForwardDialog::send() {
  if (!m_target || m_sending || !m_state || !m_state->actions().forwardMessages) co_return;
  // The dialog or the state can be destroyed while the coroutine is suspended. These pointers and
  // the copied target live in the coroutine's frame, so they can still be read after the await.
  QPointer<ForwardDialog> self(this);
  QPointer<AppState> state = m_state;
  const QString target = *m_target;
  m_sending = true;
  syncButtons();
  std::optional<QString> failure;
  for (const Shared<MessageSummary>& message : m_messages) {
    // With messages A, B and C, if B fails, m_sent holds A for this target and the next try
    // forwards B and C. Another target has its own, empty set, so all three go there.
    if (m_sent.value(target).contains(message->msgId)) continue;
    const std::vector<Shared<MessageSummary>> one{message};
    // Named first: g++ 12 destroys a temporary of a co_await operand twice.
    ReportAnswer forwarding = state->actions().forwardMessages(one, target);
    failure = co_await forwarding;
    // Must come before the loop goes on, because m_sent and m_messages belong to the dialog.
    if (!self || !state) co_return;
    if (failure) break;
    m_sent[target].insert(message->msgId);
  }
  // Cleared before syncButtons() so that a failure leaves the controls usable again.
  m_sending = false;
  if (failure) {
    state->showBanner(*failure);
    syncButtons();
    co_return;
  }
  state->showSuccess(QStringLiteral("已转发"));
  accept();
}

QCoro::Task<> showForwardDialog(QWidget* parent, AppState& state,
                                std::vector<Shared<MessageSummary>> messages) {
  std::vector<Shared<MessageSummary>> list = sortForwardMessages(std::move(messages));
  if (list.empty()) {
    state.showBanner(QStringLiteral("没有可转发的消息"));
    co_return;
  }
  QPointer<ForwardDialog> dialog = new ForwardDialog(state, std::move(list), parent);
  SharedPromise<void> closed;
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, closed]() mutable {
    closed.complete();
    if (dialog) dialog->deleteLater();
  });
  // Covers a dialog destroyed without finishing, for instance together with its parent; the caller
  // would otherwise stay suspended. After a normal close both handlers run, so complete() is
  // called twice.
  QObject::connect(dialog, &QObject::destroyed, [closed]() mutable { closed.complete(); });
  dialog->open();
  co_await closed.future();
}

}  // namespace norvalet::ui
