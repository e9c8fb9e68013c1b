#include "ui/chat/message_row.h"

#include <QLabel>
#include <QVBoxLayout>
#include <chrono>

#include "ui/chat/group_notice_row.h"
#include "ui/chat/message_bubble.h"
#include "ui/design/accessible_role.h"
#include "ui/design/painting.h"
#include "ui/design/timestamps.h"
#include "ui/design/win_metrics.h"

namespace norvalet::ui {
namespace {

QLabel* centredLine(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  // Over the message list a label would paint in the base's text colour, not its window text.
  label->setForegroundRole(QPalette::WindowText);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  QFont font = label->font();
  font.setPixelSize(12);
  font.setWeight(QFont::Normal);
  label->setFont(font);
  return label;
}

}  // namespace

QDateTime localTimeOf(TimePoint time) {
  return QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

TimeSeparator::TimeSeparator(const QDateTime& time, const std::optional<QDateTime>& now,
                             QWidget* parent)
    : QWidget(parent), m_text(separatorTimestamp(time, now)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 8, 0, 8);
  m_line = centredLine(m_text, this);
  applyColour();
  layout->addWidget(m_line);
}

void TimeSeparator::applyColour() {
  QPalette palette = m_line->palette();
  palette.setColor(QPalette::WindowText, QColor::fromRgba(WinColors::time(this->palette())));
  m_line->setPalette(palette);
}

void TimeSeparator::changeEvent(QEvent* event) {
  // The time's grey is the theme's: a row built before a switch of theme takes the new one.
  if (event->type() == QEvent::PaletteChange) applyColour();
  QWidget::changeEvent(event);
}

MessageRow::MessageRow(const MessageRowParts& parts, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("message-row"));
  // One item of the message list (message_list_accessible.h), read as its message and its time
  // once: the separator's when the row has one (it says the day as well), else the clock's.
  const MessageSummary& message = *parts.message;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  const QDateTime sent = localTimeOf(message.sentAt);
  if (message.kind == QLatin1String("groupNotice")) {
    auto* line = new GroupNoticeRow(message.groupNotice, parts.ownUserId, parts.nameOf, this);
    setAccessibleName(line->text());
    layout->addWidget(line);
    delete parts.sendStatus;
    return;
  }
  if (parts.separator) {
    m_separator = new TimeSeparator(sent, parts.now, this);
    layout->addWidget(m_separator);
  }
  m_bubble = new MessageBubble(message, parts.displayName, clockTime(sent), parts.highlighted,
                               parts.sendStatus, parts.hooks, this);
  layout->addWidget(m_bubble);
  setAccessibleName(m_bubble->spokenText() + QStringLiteral("，") +
                    (m_separator ? m_separator->text() : clockTime(sent)));
}

}  // namespace norvalet::ui
