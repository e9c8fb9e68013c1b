/*
 * Decides what a message row shows and measures, places and paints it. The row's constructor
 * either builds a centred recall notice in a box layout or creates the bubble, text, avatar and
 * optional extras as children without a layout. For those rows geometryAt computes every
 * rectangle, and both the height query and the resize use it, so the measured and the drawn row
 * agree. The text widget likewise answers its height and paints from one cached layout, which is
 * rebuilt when the width or the font changes.
 */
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

// A qreal, so that centring a line keeps fractions and std::max in layOut compares two values of
// one type.
constexpr qreal kLineHeight = 20;
constexpr int kFontPixelSize = 14;
constexpr int kRowInsetX = 12;
constexpr int kRowInsetY = 6;
constexpr int kBubblePaddingX = 10;
constexpr int kBubblePaddingY = 8;
constexpr int kColumnSpacing = 4;

QFont bodyFont(const QFont& base) {
  QFont font = base;
  font.setPixelSize(kFontPixelSize);
  font.setWeight(QFont::Normal);
  return font;
}

}  // namespace

QString withLineSeparators(const QString& text) {
  QString out = text;
  // CR LF has to shrink to one character first, or the loop would turn it into two breaks.
  // "a\r\nb\nc" goes from 6 characters to 5, with two separators.
  out.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
  for (QChar& c : out) {
    if (c == u'\n' || c == u'\r') c = QChar::LineSeparator;
  }
  return out;
}

// Starts and lengths count UTF-16 units of the text passed in, and the runs come out in ascending
// order without overlap.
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
    // A lone "@" gives no run and the scan moves on by one: in "@@bob" the first stops at once
    // against the second, which then yields start 1, length 4.
    if (end > i + 1) {
      runs.append({i, end - i});
      // The character that ended the run is looked at again, so "@a@b" gives two runs that touch.
      i = end;
    } else {
      ++i;
    }
  }
  return runs;
}

// The order matters: a recalled message shows the notice even when it still has attachments, and a
// call log stays a text row whatever is attached to it.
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
  // A raw offset would be too large after a CR LF: in "a\r\n@b" the mention starts at 3 as typed
  // but at 2 as laid out. The text never changes later, so the ranges are built once.
  if (highlightMentions) {
    // The ranges index the text as laid out.
    for (const MentionRun& run : mentionRuns(withLineSeparators(text))) {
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

// The height is the number of lines times 20, and at least 20 so that an empty message still gets
// a bubble of one line.
qreal MentionText::layOut(QTextLayout& layout, qreal width) const {
  // A text layout breaks lines only at the Unicode line separator; a typed line break is one.
  layout.setText(withLineSeparators(m_text));
  layout.setFont(bodyFont(font()));
  QTextOption option;
  // Breaks inside a word only where the word alone is wider than the line, so a long link cannot
  // run out of the bubble.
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

// Also refreshes m_layoutHeight, so callers read that only after this call. The reference holds
// until a call with another width or a font change replaces the layout.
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
  // The kept picture has the old background painted in; the layout stays, since a colour moves no
  // glyph.
  m_picture.clear();
  update();
}

void MentionText::changeEvent(QEvent* event) {
  // Layout, size hint and picture all depend on the font. They are dropped before the base class
  // handles the event, so whatever is measured from then on uses the new one.
  if (event->type() == QEvent::FontChange) {
    m_layout.reset();
    m_sizeHint.reset();
    m_picture.clear();
  }
  QWidget::changeEvent(event);
}

int MentionText::heightForWidth(int width) const {
  // Called for its effect on m_layoutHeight. The width is clamped because a layout may probe with
  // zero or less.
  layoutAt(std::max(width, 1));
  return static_cast<int>(std::ceil(m_layoutHeight));
}

QSize MentionText::sizeHint() const {
  if (!m_sizeHint) {
    // The widest line at the widest text a bubble holds.
    QTextLayout layout;
    // 420 - 2 * 10 = 400. A local layout is used so that measuring at this width does not push out
    // the cached one for the painted width.
    const int widest = kBubbleMaxWidth - 2 * kBubblePaddingX;
    const qreal height = layOut(layout, widest);
    qreal natural = 0;
    for (int i = 0; i < layout.lineCount(); ++i)
      natural = std::max(natural, layout.lineAt(i).naturalTextWidth());
    m_sizeHint = QSize(std::min(static_cast<int>(std::ceil(natural)), widest),
                       static_cast<int>(std::ceil(height)));
  }
  return *m_sizeHint;
}

void MentionText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int w = std::max(width(), 1);
  // Must come before the size below, which reads the height this call stores.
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
// Black with alpha 224 of 255, about 88 %.
constexpr QRgb kOutgoingText = 0xE0000000;

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // The default format detects rich text by itself, and a display name in a recall notice could
  // then be read as markup.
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
  // Takes up the spare width, so glyph and text stay together at the left.
  layout->addStretch();
  return line;
}

}  // namespace

// A null m_box marks a recall notice, and the size, resize and geometry code relies on that. The
// row adopts sendStatus only for an outgoing message that is not recalled; in other cases its
// parent and ownership stay as the caller left them.
MessageBubble::MessageBubble(const MessageSummary& message, const QString& displayName,
                             const QString& timeLabel, bool highlighted, QWidget* sendStatus,
                             QWidget* parent)
    : QWidget(parent),
      m_highlighted(highlighted && !message.recalled),
      m_outgoing(message.outgoing) {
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
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  const DSColors colors = DSColors::of(palette());
  const QColor textColor = QColor::fromRgba(outgoing ? kOutgoingText : colors.incomingText());
  const QColor bubbleColor =
      QColor::fromRgba(outgoing ? WinColors::outgoing(palette()) : colors.incomingBubble());

  m_box = new BubbleBox(bubbleColor, this);
  // A child of the box and not of the row, so its rectangle is given in the box's coordinates.
  m_text = new MentionText(message.body, textColor, !outgoing, m_box);
  // The text lies inside the bubble's rounded corners, all on its colour.
  if (bubbleColor.alpha() == 255) m_text->setBackground(bubbleColor);
  if (showsUnverifiedWarning(message)) m_warning = unverifiedLine(this);
  if (sendStatus && outgoing) {
    sendStatus->setParent(this);
    m_status = sendStatus;
    // Decided by the kind itself and not by the row kind: a call log is laid out as a text row,
    // yet its status goes underneath.
    m_statusBeside = message.kind == QLatin1String("text");
  }
  const QString avatarLabel = displayName.isEmpty() ? QStringLiteral("发送者头像")
                                                    : displayName + QStringLiteral(" 的头像");
  std::optional<QString> userId;
  // An empty id is passed as no value, not as an empty string.
  if (!message.senderUserId.isEmpty()) userId = message.senderUserId;
  m_avatar = new Avatar(displayName, userId, kAvatarSize, false, 5, avatarLabel, this);
  const QString sender = outgoing ? QStringLiteral("我") : displayName;
  setAccessibleName(sender + QStringLiteral("，") + message.body + QStringLiteral("，") +
                    timeLabel);
}

// The row is laid out by hand: nested box layouts measured a bubble at the width of its column
// but drew it at its own, narrower one, so a long text was measured short and lost its last lines.
namespace {

// The size a layout would give the widget: its hint within its own limits.
QSize preferredSize(const QWidget* widget) {
  // The maximum is applied after the minimum and wins if they conflict. The last step lifts the -1
  // by -1 hint of a plain widget to zero; one fixed at 28 by 28 answers 28 by 28.
  return widget->sizeHint()
      .expandedTo(widget->minimumSize())
      .boundedTo(widget->maximumSize())
      .expandedTo(QSize(0, 0));
}

}  // namespace

// At width 600 an outgoing one-line text 53 wide, without status, gets column 600 - 24 - 36 - 8 =
// 532 and bubble width 53 + 20 = 73, with its left edge at 600 - 12 - 36 - 8 - 73 = 471. The
// bubble is 20 + 16 = 36 high, so the row is 6 + 36 + 6 = 48.
MessageBubble::Geometry MessageBubble::geometryAt(int width) const {
  Geometry g;
  // Only a status beside the bubble takes width from the column; one 28 wide takes 28 + 8 = 36.
  const int statusWidth =
      m_status && m_statusBeside ? preferredSize(m_status).width() + kAvatarGap : 0;
  const int column = std::max(1, width - 2 * kRowInsetX - kAvatarSize - kAvatarGap - statusWidth);
  const int natural = m_text->sizeHint().width() + 2 * kBubblePaddingX;
  // The lower bound of 21 leaves the text at least one pixel after both paddings, however narrow
  // the row.
  const int bubbleWidth =
      std::max(2 * kBubblePaddingX + 1, std::min({natural, kBubbleMaxWidth, column}));
  const int textWidth = bubbleWidth - 2 * kBubblePaddingX;
  const int textHeight = m_text->heightForWidth(textWidth);
  const int bubbleHeight = textHeight + 2 * kBubblePaddingY;
  const int columnLeft = m_outgoing ? width - kRowInsetX - kAvatarSize - kAvatarGap - bubbleWidth
                                    : kRowInsetX + kAvatarSize + kAvatarGap;
  g.box = QRect(columnLeft, kRowInsetY, bubbleWidth, bubbleHeight);
  g.text = QRect(kBubblePaddingX, kBubblePaddingY, textWidth, textHeight);
  g.avatar = QRect(m_outgoing ? width - kRowInsetX - kAvatarSize : kRowInsetX, kRowInsetY,
                   kAvatarSize, kAvatarSize);
  // QRect::bottom() is the last row inside the rectangle, so one is added to get the edge below
  // it.
  int bottom = g.box.bottom() + 1;
  if (m_warning) {
    const QSize hint = preferredSize(m_warning);
    g.warning =
        QRect(columnLeft, bottom + kColumnSpacing, std::min(hint.width(), column), hint.height());
    bottom = g.warning.bottom() + 1;
  }
  if (m_status) {
    const QSize hint = preferredSize(m_status);
    if (m_statusBeside) {
      // 4 below the bubble's top edge, 8 to its left.
      g.status = QRect(columnLeft - kAvatarGap - hint.width(), kRowInsetY + 4, hint.width(),
                       hint.height());
    } else {
      g.status = QRect(columnLeft + bubbleWidth - hint.width(), bottom + kColumnSpacing,
                       hint.width(), hint.height());
      // Only a status under the content moves the bottom down, and it comes after the warning if
      // there is one.
      bottom = g.status.bottom() + 1;
    }
  }
  // The avatar counts too, so a bubble row is never lower than 6 + 36 + 6 = 48.
  g.height = std::max(bottom, g.avatar.bottom() + 1) + kRowInsetY;
  return g;
}

bool MessageBubble::hasHeightForWidth() const { return m_box || QWidget::hasHeightForWidth(); }

int MessageBubble::heightForWidth(int width) const {
  if (!m_box) return QWidget::heightForWidth(width);
  return geometryAt(width).height;
}

QSize MessageBubble::sizeHint() const {
  if (!m_box) return QWidget::sizeHint();
  // 420 + 24 + 36 + 8 = 488: room for the widest bubble, so the hint's height is that of the least
  // wrapped text.
  const int width = kBubbleMaxWidth + 2 * kRowInsetX + kAvatarSize + kAvatarGap;
  return QSize(width, heightForWidth(width));
}

void MessageBubble::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A recall notice is placed by its own box layout.
  if (!m_box) return;
  const Geometry g = geometryAt(width());
  m_box->setGeometry(g.box);
  m_text->setGeometry(g.text);
  m_avatar->setGeometry(g.avatar);
  if (m_warning) m_warning->setGeometry(g.warning);
  if (m_status) m_status->setGeometry(g.status);
}

void MessageBubble::paintEvent(QPaintEvent*) {
  if (!m_highlighted) return;
  QPainter painter(this);
  // A parent paints before its children, so the tint lies behind the bubble and the avatar.
  painter.fillRect(rect(), QColor::fromRgba(kHighlightTint));
}

}  // namespace norvalet::ui
