#include "ui/sections/message_bubble.h"

#include <QAccessible>
#include <QPainter>
#include <QTextOption>
#include <cmath>

namespace norvalet::ui {
namespace {

constexpr qreal kLineHeight = 20;
constexpr int kFontPixelSize = 14;

QFont bodyFont(const QFont& base) {
  QFont font = base;
  font.setPixelSize(kFontPixelSize);
  font.setWeight(QFont::Normal);
  return font;
}

}  // namespace

QList<MentionRun> mentionRuns(const QString& text) {
  QList<MentionRun> runs;
  const int length = static_cast<int>(text.size());
  int i = 0;
  while (i < length) {
    if (text[i] != QLatin1Char('@')) {
      ++i;
      continue;
    }
    int end = i + 1;
    while (end < length && text[end] != QLatin1Char('@') && !text[end].isSpace()) ++end;
    if (end > i + 1) {
      runs.append({i, end - i});
      i = end;
    } else {
      ++i;
    }
  }
  return runs;
}

MessageRowKind messageRowKind(const MessageSummary& message) {
  if (message.recalled) return MessageRowKind::recallNotice;
  if (message.kind != QLatin1String("callLog") && !message.attachments.empty())
    return MessageRowKind::mediaRow;
  return MessageRowKind::textRow;
}

QString recallNotice(bool outgoing, const QString& displayName) {
  if (outgoing) return QStringLiteral("你撤回了一条消息");
  const QString name = displayName.isEmpty() ? QStringLiteral("对方") : displayName;
  return name + QStringLiteral("撤回了一条消息");
}

MentionText::MentionText(const QString& text, QColor color, bool highlightMentions, QWidget* parent)
    : QWidget(parent), m_text(text), m_color(color) {
  if (highlightMentions) {
    for (const MentionRun& run : mentionRuns(text)) {
      QTextLayout::FormatRange range;
      range.start = run.start;
      range.length = run.length;
      range.format.setForeground(QColor::fromRgba(kMentionColor));
      m_formats.append(range);
    }
  }
  setFocusPolicy(Qt::NoFocus);
  setAccessibleName(text);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

qreal MentionText::layOut(QTextLayout& layout, qreal width) const {
  layout.setText(m_text);
  layout.setFont(bodyFont(font()));
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.setFormats(m_formats);
  layout.beginLayout();
  qreal y = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    // The stated line height, whatever the font's own leading.
    line.setPosition(QPointF(0, y + (kLineHeight - line.height()) / 2));
    y += kLineHeight;
  }
  layout.endLayout();
  return std::max(y, kLineHeight);
}

int MentionText::heightForWidth(int width) const {
  QTextLayout layout;
  return static_cast<int>(std::ceil(layOut(layout, std::max(width, 1))));
}

QSize MentionText::sizeHint() const {
  QTextLayout layout;
  layOut(layout, kBubbleMaxWidth);
  const int width = static_cast<int>(std::ceil(layout.maximumWidth()));
  return QSize(std::min(width, kBubbleMaxWidth), heightForWidth(kBubbleMaxWidth));
}

void MentionText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(m_color);
  QTextLayout layout;
  layOut(layout, width());
  layout.draw(&painter, QPointF(0, 0));
}

}  // namespace norvalet::ui
