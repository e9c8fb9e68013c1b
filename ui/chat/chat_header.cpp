#include "ui/chat/chat_header.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>

#include "ui/app/describe.h"
#include "ui/chat/typing_indicator.h"
#include "ui/design/theme_follow.h"
#include "ui/icons/app_icon.h"
#include "ui/kit/glyph_button.h"
#include "ui/kit/pane_kit.h"
#include "ui/kit/side_sheet.h"

namespace norvalet::ui {
namespace {

inline const QString kHistoryLabel = QStringLiteral("聊天记录");
inline const QString kInfoLabel = QStringLiteral("聊天信息");

// The way back to the list in a narrow window: the chevron of 18 in a 28 by 32 box.
class HeaderBackButton : public QAbstractButton {
 public:
  explicit HeaderBackButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("chat-back"));
    setFixedSize(28, 32);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("返回会话列表"));
    setFocusPolicy(Qt::StrongFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = palette().color(QPalette::WindowText);
    // Without a glyph nothing is painted. With one, the square of 18 sits at x (28 - 18) / 2 = 5
    // and y (32 - 18) / 2 = 7.
    if (const IconGlyph* glyph =
            AppIconGlyphs::glyph(AppIcon::chevronLeft, AppIconVariant::outline))
      paintAppIcon(painter, QRectF((width() - 18) / 2.0, (height() - 18) / 2.0, 18, 18), *glyph,
                   ink);
  }
};

// A stand-in of 17 centred in a 28 by 28 box, as the installed button would sit.
QAbstractButton* pendingSlot(AppIcon icon, const QString& label, QWidget* parent,
                             QHBoxLayout* row) {
  auto* box = new QWidget(parent);
  box->setFixedSize(28, 28);
  auto* pending = new PendingAction(icon, label, 17, box);
  pending->move((28 - 17) / 2, (28 - 17) / 2);
  row->addWidget(box);
  return pending;
}

}  // namespace

int activeMemberCount(const std::vector<GroupMember>& members) {
  int count = 0;
  for (const GroupMember& member : members) {
    // Only the presence of leftEpoch matters, so a member whose epoch is 0 has still left.
    if (!member.leftEpoch) ++count;
  }
  return count;
}

QString chatHeaderTitle(const ChatHeaderValues& values) {
  if (values.group) {
    // An unset count means the members are not loaded, so the bare name is shown; a loaded count
    // of 0 still gives "Team (0)".
    if (!values.activeMembers) return values.name;
    return values.name + QStringLiteral(" (") + QString::number(*values.activeMembers) +
           QStringLiteral(")");
  }
  return typingTitle(values.peerTyping, values.name);
}

QString clearHistoryMessage(const QString& name) {
  return QStringLiteral("这台设备上的「") + name +
         QStringLiteral("」聊天记录会被删除，且无法恢复。对方设备上的记录不受影响。");
}

ChatHeaderRow::ChatHeaderRow(std::function<void()> onBack, std::function<void()> onHistory,
                             std::function<void()> onInfo, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("chat-header"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 0, 16, 0);
  row->setSpacing(0);
  if (onBack) {
    m_back = new HeaderBackButton(this);
    connect(m_back, &QAbstractButton::clicked, this, std::move(onBack));
    row->addWidget(m_back);
    row->addSpacing(8);
  }
  m_title = new PaneTitle(QString(), this);
  followTextSize(m_title, 15, QFont::Normal);
  row->addWidget(m_title, 1);

  m_history = new GlyphButton(AppIcon::chatEmpty, AppIconVariant::outline, 28, 17, 1.0,
                              kHistoryLabel, this);
  m_history->setObjectName(QStringLiteral("chat-history-button"));
  connect(m_history, &QAbstractButton::clicked, this, std::move(onHistory));
  row->addWidget(m_history);
  m_historyPending = pendingSlot(AppIcon::chatEmpty, kHistoryLabel, this, row);
  row->addSpacing(12);
  m_info =
      new GlyphButton(AppIcon::ellipsis, AppIconVariant::outline, 28, 17, 1.0, kInfoLabel, this);
  m_info->setObjectName(QStringLiteral("chat-info-button"));
  connect(m_info, &QAbstractButton::clicked, this, std::move(onInfo));
  row->addWidget(m_info);
  m_infoPending = pendingSlot(AppIcon::ellipsis, kInfoLabel, this, row);
  m_values.name = QStringLiteral("\n");  // differs from any first value
  setValues({});
}

void ChatHeaderRow::setValues(const ChatHeaderValues& values) {
  if (values == m_values) return;
  m_values = values;
  m_title->setTitle(chatHeaderTitle(values));
  m_history->setVisible(values.historyAvailable);
  m_historyPending->parentWidget()->setVisible(!values.historyAvailable);
  m_info->setVisible(values.infoAvailable);
  m_infoPending->parentWidget()->setVisible(!values.infoAvailable);
}

QString ChatHeaderRow::titleText() const { return m_title->title(); }

QAbstractButton* ChatHeaderRow::historyButton() const {
  return m_values.historyAvailable ? m_history : m_historyPending;
}

QAbstractButton* ChatHeaderRow::infoButton() const {
  return m_values.infoAvailable ? m_info : m_infoPending;
}

SideSheetLayer* openChatInfoSheet(QWidget* context, QWidget* panel) {
  return new SideSheetLayer(context, panel, QStringLiteral("关闭聊天信息"));
}

bool confirmClearHistory(QWidget* parent, const QString& message) {
  QDialog dialog(parent);
  dialog.setWindowTitle(QStringLiteral("清空聊天记录"));
  dialog.setAccessibleName(QStringLiteral("清空聊天记录"));
  auto* column = new QVBoxLayout(&dialog);
  auto* title = new QLabel(QStringLiteral("清空聊天记录"), &dialog);
  title->setTextFormat(Qt::PlainText);
  QFont titleFont = title->font();
  titleFont.setPixelSize(15);
  titleFont.setWeight(QFont::DemiBold);
  title->setFont(titleFont);
  column->addWidget(title);
  auto* body = new QLabel(message, &dialog);
  // Plain text keeps markup in a conversation name from being rendered.
  body->setTextFormat(Qt::PlainText);
  body->setWordWrap(true);
  body->setMinimumWidth(300);
  column->addWidget(body);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* cancel = new QPushButton(QStringLiteral("取消"), &dialog);
  auto* confirm = new QPushButton(QStringLiteral("清空"), &dialog);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  QObject::connect(confirm, &QPushButton::clicked, &dialog, &QDialog::accept);
  // Enter then cancels unless the other button has focus, so a stray key press does not delete the
  // history.
  cancel->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(confirm);
  column->addLayout(buttons);
  return dialog.exec() == QDialog::Accepted;
}

// The arguments are taken by value because the coroutine can outlive the call that starts it;
// references could dangle once it suspends.
QCoro::Task<bool> clearHistoryFlow(QPointer<QWidget> pane, QString convId, QString name,
                                   ClearHistorySteps steps) {
  if (!pane || !steps.clear) co_return false;
  if (!steps.confirm(pane, clearHistoryMessage(name))) co_return false;
  // The confirmation may run its own event loop, in which the pane can be destroyed; nothing is
  // cleared then, even after a yes.
  if (!pane) co_return false;
  std::optional<QString> failure;
  try {
    failure = co_await steps.clear(convId);
  } catch (...) {
    // A thrown error becomes text here, so both kinds of failure end in the same banner and the
    // awaiting caller just gets false.
    failure = describeError(std::current_exception());
  }
  if (!failure) co_return true;
  // The wait may have outlived the pane; then only the banner is dropped, and the answer is still
  // false.
  if (pane && steps.banner) steps.banner(*failure);
  co_return false;
}

}  // namespace norvalet::ui
