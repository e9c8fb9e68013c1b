// The line a call record shows inside its bubble: the phone glyph and what became of the call.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <optional>

#include "ui/app/models.h"

namespace norvalet::ui {

inline constexpr QRgb kMissedCallColor = 0xFFF44336;

// "mm:ss" below an hour, else "h:mm:ss"; negative counts as 0.
QString callRecordDuration(qint64 seconds);
// What the record reads, by outcome and direction.
QString callRecordSummary(std::optional<qint64> durationSec, bool outgoing, const QString& outcome);

// The glyph and the text in one colour: red for a call the user missed, else the bubble's.
// The glyph leads for incoming calls and trails for outgoing ones.
class CallRecordBubble : public QWidget {
 public:
  CallRecordBubble(const MessageSummary& message, QColor color, QWidget* parent = nullptr);

  const QString& text() const { return m_text; }
  QColor color() const { return m_color; }
  // The bubble's ink; a missed call stays red.
  void setColor(QColor color);
  bool glyphFirst() const { return m_glyphFirst; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_text;
  QColor m_color;
  bool m_missed;
  bool m_glyphFirst;
};

}  // namespace norvalet::ui
