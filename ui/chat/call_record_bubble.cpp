/*
 * Turns a call's outcome, direction and duration into one line of text and paints it beside a
 * phone glyph. The constructor fixes text, side and missed state once from the message; afterwards
 * only the colour can change. The size hint and the painting measure the same text with the same
 * glyph size and gap, so they have to be changed together.
 */
#include "ui/chat/call_record_bubble.h"

#include <QPainter>
#include <algorithm>

#include "ui/design/font_scale.h"
#include "ui/design/theme_follow.h"
#include "ui/icons/app_icon.h"

namespace norvalet::ui {
namespace {

constexpr int kGlyphSize = 15;
constexpr int kGap = 8;
constexpr int kTextPixelSize = 14;
constexpr int kLineHeight = 20;

}  // namespace

// For 3725 seconds, minutes is 62, so the long form gives 3725 / 3600 = 1, 62 % 60 = 2 and 5
// seconds: "1:02:05". Hours are not padded.
QString callRecordDuration(qint64 seconds) {
  seconds = std::max<qint64>(seconds, 0);
  const qint64 minutes = seconds / 60;
  const QString s = QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
  if (minutes < 60) return QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(s);
  return QStringLiteral("%1:%2:%3")
      .arg(seconds / 3600)
      .arg(minutes % 60, 2, 10, QLatin1Char('0'))
      .arg(s);
}

QString callRecordSummary(std::optional<qint64> durationSec, bool outgoing,
                          const QString& outcome) {
  if (outcome == QLatin1String("completed"))
    return QStringLiteral("通话时长 ") + callRecordDuration(durationSec.value_or(0));
  if (outcome == QLatin1String("cancelled"))
    return outgoing ? QStringLiteral("已取消") : QStringLiteral("对方已取消");
  if (outcome == QLatin1String("declined"))
    return outgoing ? QStringLiteral("对方已拒绝") : QStringLiteral("已拒绝");
  if (outcome == QLatin1String("busy"))
    return outgoing ? QStringLiteral("对方忙线中") : QStringLiteral("忙线未接听");
  if (outcome == QLatin1String("missed"))
    return outgoing ? QStringLiteral("对方无应答") : QStringLiteral("未接来电");
  if (outcome == QLatin1String("failed")) return QStringLiteral("通话失败");
  // An outcome that is unknown or absent still gets a readable line.
  return QStringLiteral("[语音通话]");
}

CallRecordBubble::CallRecordBubble(const MessageSummary& message, QColor color, QWidget* parent)
    : QWidget(parent),
      m_text(callRecordSummary(message.durationSec, message.outgoing,
                               message.outcome.value_or(QString()))),
      m_missed(!message.outgoing && message.outcome == QLatin1String("missed")),
      m_glyphFirst(!message.outgoing) {
  // Needs m_missed already set, since a missed call replaces the colour given here with red.
  setColor(color);
  followTextSize(this, kTextPixelSize, QFont::Normal);
  setAccessibleName(m_text);
}

void CallRecordBubble::setColor(QColor color) {
  m_color = m_missed ? QColor::fromRgba(kMissedCallColor) : color;
  update();
}

QSize CallRecordBubble::sizeHint() const {
  return QSize(kGlyphSize + kGap + fontMetrics().horizontalAdvance(m_text),
               heightForText(kLineHeight, kTextPixelSize));
}

void CallRecordBubble::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const int textWidth = fontMetrics().horizontalAdvance(m_text);
  const qreal glyphTop = (height() - kGlyphSize) / 2.0;
  // Glyph and text swap places around the same gap: glyph at 0 and text at 23 for incoming calls,
  // text at 0 and glyph after it for outgoing ones.
  const qreal glyphX = m_glyphFirst ? 0 : textWidth + kGap;
  const int textX = m_glyphFirst ? kGlyphSize + kGap : 0;
  paintAppIcon(painter, QRectF(glyphX, glyphTop, kGlyphSize, kGlyphSize), AppIcon::phone,
               AppIconVariant::outline, m_color);
  painter.setPen(m_color);
  painter.drawText(QRect(textX, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   m_text);
}

}  // namespace norvalet::ui
