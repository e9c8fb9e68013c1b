#include "ui/sections/message_bubble.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextOption>
#include <QVBoxLayout>
#include <cmath>

#include "ui/design/ds_tokens.h"
#include "ui/design/win_metrics.h"
#include "ui/icons/app_icon.h"
#include "ui/sections/avatar.h"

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

const QTextLayout& MentionText::layoutAt(int width) const {
  if (!m_layout || m_layoutWidth != width) {
    m_layout = std::make_unique<QTextLayout>();
    m_layoutHeight = layOut(*m_layout, width);
    m_layoutWidth = width;
  }
  return *m_layout;
}

void MentionText::setBackground(std::optional<QColor> background) {
  m_background = background;
  m_picture.clear();
  update();
}

void MentionText::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    m_layout.reset();
    m_sizeHint.reset();
    m_picture.clear();
  }
  QWidget::changeEvent(event);
}

int MentionText::heightForWidth(int width) const {
  layoutAt(std::max(width, 1));
  return static_cast<int>(std::ceil(m_layoutHeight));
}

QSize MentionText::sizeHint() const {
  if (!m_sizeHint) {
    QTextLayout layout;
    const qreal height = layOut(layout, kBubbleMaxWidth);
    const int width = static_cast<int>(std::ceil(layout.maximumWidth()));
    m_sizeHint = QSize(std::min(width, kBubbleMaxWidth), static_cast<int>(std::ceil(height)));
  }
  return *m_sizeHint;
}

void MentionText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int w = std::max(width(), 1);
  const QTextLayout& layout = layoutAt(w);
  const QSize size(w, std::max(1, static_cast<int>(std::ceil(m_layoutHeight))));
  m_picture.paint(
      painter, size,
      [this, &layout](QPainter& target) {
        target.setPen(m_color);
        layout.draw(&target, QPointF(0, 0));
      },
      m_background);
}

namespace {

constexpr int kAvatarSize = 36;
constexpr int kAvatarGap = 8;
constexpr QRgb kOutgoingText = 0xE0000000;

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// The speech bubble: a rounded box in its colour around the text.
class BubbleBox : public QWidget {
 public:
  BubbleBox(QColor color, QWidget* parent) : QWidget(parent), m_color(color) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    // Not kept as a picture: copying a whole bubble's pixels costs as much as filling them.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
  }

 private:
  QColor m_color;
};

QWidget* unverifiedLine(QWidget* parent) {
  auto* line = new QWidget(parent);
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  const QColor color = QColor::fromRgba(kUnverifiedColor);
  auto* glyph = new AppIconView(AppIcon::shieldAlert, AppIconVariant::outline, 14, color, line);
  glyph->setAccessibleName(kUnverifiedWarning);
  layout->addWidget(glyph);
  QLabel* text = plainLabel(kUnverifiedWarning, line);
  QPalette palette = text->palette();
  palette.setColor(QPalette::WindowText, color);
  text->setPalette(palette);
  layout->addWidget(text);
  layout->addStretch();
  return line;
}

}  // namespace

MessageBubble::MessageBubble(const MessageSummary& message, const QString& displayName,
                             const QString& timeLabel, bool highlighted, QWidget* sendStatus,
                             QWidget* parent)
    : QWidget(parent), m_highlighted(highlighted && !message.recalled) {
  const bool outgoing = message.outgoing;
  if (messageRowKind(message) == MessageRowKind::recallNotice) {
    auto* layout = new QHBoxLayout(this);
    QLabel* notice = plainLabel(recallNotice(outgoing, displayName), this);
    QFont small = notice->font();
    small.setPixelSize(12);
    notice->setFont(small);
    QColor faded = palette().color(QPalette::WindowText);
    faded.setAlphaF(0.45f);
    QPalette p = notice->palette();
    p.setColor(QPalette::WindowText, faded);
    notice->setPalette(p);
    layout->addWidget(notice, 0, Qt::AlignCenter);
    setAccessibleName(notice->text() + QStringLiteral("，") + timeLabel);
    return;
  }
  const DSColors colors = DSColors::of(palette());
  const QColor textColor = QColor::fromRgba(outgoing ? kOutgoingText : colors.incomingText());
  const QColor bubbleColor = QColor::fromRgba(outgoing ? WinColors::outgoing(palette()) : colors.incomingBubble());

  auto* bubble = new BubbleBox(bubbleColor, this);
  auto* bubbleLayout = new QVBoxLayout(bubble);
  bubbleLayout->setContentsMargins(10, 8, 10, 8);
  auto* body = new MentionText(message.body, textColor, !outgoing, bubble);
  // The text lies inside the bubble's rounded corners, all on its colour.
  if (bubbleColor.alpha() == 255) body->setBackground(bubbleColor);
  bubbleLayout->addWidget(body);
  bubble->setMaximumWidth(kBubbleMaxWidth);

  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  column->addWidget(bubble, 0, outgoing ? Qt::AlignRight : Qt::AlignLeft);
  if (showsUnverifiedWarning(message)) column->addWidget(unverifiedLine(this));
  const bool textKind = message.kind == QLatin1String("text");
  if (sendStatus && outgoing && !textKind) column->addWidget(sendStatus, 0, Qt::AlignRight);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 6, 12, 6);
  row->setSpacing(kAvatarGap);
  const QString avatarLabel = displayName.isEmpty() ? QStringLiteral("发送者头像")
                                                    : displayName + QStringLiteral(" 的头像");
  std::optional<QString> userId;
  if (!message.senderUserId.isEmpty()) userId = message.senderUserId;
  auto* avatar = new Avatar(displayName, userId, kAvatarSize, false, 5, avatarLabel, this);
  if (outgoing) {
    row->addStretch();
    if (sendStatus && textKind) {
      // 4 below the bubble's top edge; the row's spacing keeps it 8 from the bubble.
      auto* statusBox = new QVBoxLayout;
      statusBox->setContentsMargins(0, 4, 0, 0);
      statusBox->addWidget(sendStatus);
      statusBox->addStretch();
      row->addLayout(statusBox);
    }
    row->addLayout(column);
    row->addWidget(avatar, 0, Qt::AlignTop);
  } else {
    row->addWidget(avatar, 0, Qt::AlignTop);
    row->addLayout(column);
    row->addStretch();
  }
  row->setAlignment(Qt::AlignTop);
  const QString sender = outgoing ? QStringLiteral("我") : displayName;
  setAccessibleName(sender + QStringLiteral("，") + message.body + QStringLiteral("，") +
                    timeLabel);
}

void MessageBubble::paintEvent(QPaintEvent*) {
  if (!m_highlighted) return;
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgba(kHighlightTint));
}

}  // namespace norvalet::ui
