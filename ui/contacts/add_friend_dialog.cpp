/*
 * Turns pasted text into an added contact and then into an opened chat, with one button serving
 * both steps. submit() picks the step from m_busy and m_added and starts runAdd() or
 * runOpenChat(); each sets m_busy, awaits its action through answerOf(), stores the outcome and
 * calls rebuild(). rebuild() derives the widgets' texts and visibility from that state, so a
 * change to m_busy or m_added needs a rebuild() after it. After the await, both coroutines check
 * that the dialog still exists before they touch a member.
 */
#include "ui/contacts/add_friend_dialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QVBoxLayout>
#include <memory>

#include "ui/contacts/contact_card.h"
#include "ui/contacts/contact_controls.h"

namespace norvalet::ui {
namespace {

const QString kUnrecognised =
    QStringLiteral("认不出这串内容。请粘贴对方的名片码，或者他的 32 位用户 ID。");

}  // namespace

AddFriendDialog::AddFriendDialog(AddFriendActions actions, std::function<void()> onClose,
                                 QWidget* parent)
    : QWidget(parent), m_actions(std::move(actions)), m_onClose(std::move(onClose)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(22, 20, 22, 14);
  column->setSpacing(10);
  column->addWidget(contactLabel(QStringLiteral("添加朋友"), 16, this, 1, true));
  m_explanation = contactLabel(QString(), 12, this, 0.6);
  column->addWidget(m_explanation);
  m_field = new TextBox(
      QStringLiteral("norvalet-user:1:…"), [this] { submit(); }, this);
  m_field->setFont(monospaceFont(12));
  // textEdited fires when the user edits but not on setText(), which is why paste() clears the
  // error itself.
  connect(m_field, &QLineEdit::textEdited, this, [this] { setError(std::nullopt); });
  column->addWidget(m_field);
  m_paste = new DialogTextButton(
      QStringLiteral("从剪贴板粘贴"), [this] { paste(); }, this);
  column->addWidget(m_paste, 0, Qt::AlignLeft);
  m_userId = new QLabel(this);
  m_userId->setTextFormat(Qt::PlainText);
  m_userId->setFont(monospaceFont(12));
  m_userId->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_userId->setWordWrap(true);
  column->addWidget(m_userId);
  m_error = errorLine(this);
  column->addWidget(m_error);
  m_primary = new PrimaryButton(
      QStringLiteral("添加"), [this] { submit(); }, this);
  column->addWidget(m_primary);
  m_close = new DialogTextButton(
      QStringLiteral("取消"),
      [this] {
        if (m_onClose) m_onClose();
      },
      this);
  column->addWidget(m_close);
  rebuild();
  m_field->setFocus(Qt::OtherFocusReason);
}

void AddFriendDialog::showDialog(QWidget* parent, AddFriendActions actions) {
  // Window-modal and without a loop of its own: the window keeps running while it is open.
  auto frame = std::make_shared<QPointer<ContactDialog>>();
  // The view is built before the dialog that its close callback must reject, so the callback holds
  // a shared slot that is filled in once the dialog exists. The QPointer in it turns null with the
  // dialog, and a late call then does nothing.
  auto* view = new AddFriendDialog(std::move(actions), [frame] {
    if (*frame) (*frame)->reject();
  });
  auto* dialog = new ContactDialog(QStringLiteral("添加朋友"), kWidth, view, parent);
  *frame = dialog;
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  // The constructor's own focus request ran before the view had its window, so it is repeated
  // here.
  view->field()->setFocus(Qt::OtherFocusReason);
}

QAbstractButton* AddFriendDialog::pasteButton() const { return m_paste; }

void AddFriendDialog::setError(std::optional<QString> text) {
  if (m_errorText == text) return;
  m_errorText = std::move(text);
  showErrorLine(m_error, m_errorText);
}

void AddFriendDialog::rebuild() {
  const bool added = m_added.has_value();
  m_explanation->setText(
      added
          ? QStringLiteral("已经加进通讯录了。")
          : QStringLiteral("粘贴对方的名片码（norvalet-user:1:…），或者直接粘他的 32 位用户 ID。"));
  m_field->setVisible(!added);
  m_paste->setVisible(!added);
  m_userId->setVisible(added);
  m_userId->setText(m_added.value_or(QString()));
  m_userId->setAccessibleName(m_added.value_or(QString()));
  showErrorLine(m_error, m_errorText);
  if (!added) {
    m_primary->setLabel(m_busy ? QStringLiteral("正在添加…") : QStringLiteral("添加"));
    m_primary->show();
  } else if (m_actions.openConversationWithPeer) {
    m_primary->setLabel(m_busy ? QStringLiteral("正在打开…") : QStringLiteral("发消息"));
    m_primary->show();
  } else {
    m_primary->hide();
  }
  const QString close = added ? QStringLiteral("完成") : QStringLiteral("取消");
  m_close->setText(close);
  m_close->setAccessibleName(close);
}

// The busy check comes first, so a second click or Enter during a running step starts nothing. An
// unrecognised text, the empty one included, is reported before a missing addByCard is.
void AddFriendDialog::submit() {
  if (m_busy) return;
  if (m_added) {
    runOpenChat(*m_added);
    return;
  }
  const std::optional<QString> card = normalizeContactCard(m_field->text());
  if (!card) {
    setError(kUnrecognised);
    return;
  }
  if (!m_actions.addByCard) {
    setError(kCoreNotUp);
    return;
  }
  runAdd(*card);
}

// The card is taken by value because the coroutine outlives submit()'s local variable; the copy
// lives in the coroutine frame across the await.
QCoro::Task<> AddFriendDialog::runAdd(QString card) {
  QPointer<AddFriendDialog> self(this);
  m_busy = true;
  m_errorText.reset();
  rebuild();
  const std::optional<QString> answer = co_await answerOf(m_actions.addByCard(card));
  if (!self) co_return;
  m_busy = false;
  // No answer means success: the error is cleared and m_added takes the ID, 0123… out of
  // norvalet-user:1:0123…. On a failure m_added stays empty, so the field remains with its text
  // for another try.
  m_errorText = answer;
  if (!answer) m_added = contactCardUserID(card);
  rebuild();
  if (m_added) m_primary->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<> AddFriendDialog::runOpenChat(QString userId) {
  if (!m_actions.openConversationWithPeer || m_busy) co_return;
  QPointer<AddFriendDialog> self(this);
  m_busy = true;
  rebuild();
  const std::optional<QString> answer =
      co_await answerOf(m_actions.openConversationWithPeer(userId));
  // If the user closed the dialog meanwhile, neither showChats nor m_onClose runs, so the main
  // window is not switched under them.
  if (!self) co_return;
  m_busy = false;
  m_errorText = answer;
  rebuild();
  if (answer) co_return;
  if (m_actions.showChats) m_actions.showChats();
  if (m_onClose) m_onClose();
}

void AddFriendDialog::paste() {
  const QString text = QGuiApplication::clipboard()->text().trimmed();
  if (text.isEmpty()) return;
  m_field->setText(text);
  setError(std::nullopt);
}

}  // namespace norvalet::ui
