// One row of the message list: the time separator when the row has one, then the message's
// bubble, or the line of a group notice.
#pragma once

#include <QDateTime>
#include <QWidget>
#include <optional>

#include "ui/app/models.h"
#include "ui/chat/message_bubble.h"

class QLabel;

namespace norvalet::ui {

// separatorTimestamp of the time, 12-point regular in the time colour, 8 above and below.
class TimeSeparator : public QWidget {
 public:
  explicit TimeSeparator(const QDateTime& time, const std::optional<QDateTime>& now = std::nullopt,
                         QWidget* parent = nullptr);
  QString text() const { return m_text; }

 private:
  QString m_text;
  QLabel* m_line;
};

struct MessageRowParts {
  Shared<MessageSummary> message;
  bool separator = false;
  bool highlighted = false;
  QString displayName;
  QWidget* sendStatus = nullptr;  // taken over by the row
  std::optional<QDateTime> now;   // tests fix the day rules
  BubbleHooks hooks;
  // For a group notice: the own user ID (empty before the identity is known) and the names.
  QString ownUserId;
  std::function<QString(const QString& userId)> nameOf;
};

class MessageRow : public QWidget {
 public:
  explicit MessageRow(const MessageRowParts& parts, QWidget* parent = nullptr);

  TimeSeparator* separator() const { return m_separator; }
  // None for a group notice.
  MessageBubble* bubble() const { return m_bubble; }

 private:
  TimeSeparator* m_separator = nullptr;
  MessageBubble* m_bubble = nullptr;
};

QDateTime localTimeOf(TimePoint time);

}  // namespace norvalet::ui
