/*
 * Builds and lays out one row of the message list: a text or call bubble with its tail, or the
 * media tiles, along with the avatar, quote, transcript, warning and send status. The constructor
 * picks the row's form and creates the child widgets; a recalled message becomes a single notice
 * and skips the rest. One function computes all rectangles from a width, and both the height query
 * and the resize use it, so what is measured is what is drawn. Media tiles take their state when
 * built and are replaced when downloads or playback change. MentionText lays out the body itself
 * and keeps the layout, its picture and the selection.
 */
#include "ui/chat/message_bubble.h"

#include <QAccessible>
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextOption>
#include <QVBoxLayout>
#include <cmath>

#include "ui/bridges/voice_playback.h"
#include "ui/chat/call_record_bubble.h"
#include "ui/chat/media_bubbles.h"
#include "ui/chat/native_file_drag.h"
#include "ui/design/accessible_role.h"
#include "ui/design/ds_tokens.h"
#include "ui/design/win_metrics.h"
#include "ui/icons/app_icon.h"
#include "ui/kit/avatar.h"
#include "ui/media/bounded_image.h"

namespace norvalet::ui {
namespace {

// Layout and hit testing share this number: lines are stacked this far apart, and a pointer's y is
// divided by it to find its line.
constexpr qreal kLineHeight = 20;
constexpr int kFontPixelSize = 14;
constexpr int kRowInsetX = 12;
constexpr int kRowInsetY = 6;
constexpr int kBubblePaddingX = 10;
constexpr int kBubblePaddingY = 8;
constexpr int kColumnSpacing = 4;

// Only the size and weight are fixed; the family and the rest come from the widget's font, so a
// change of font still alters the layout.
QFont bodyFont(const QFont& base) {
  QFont font = base;
  font.setPixelSize(kFontPixelSize);
  font.setWeight(QFont::Normal);
  return font;
}

}  // namespace

QString withLineSeparators(const QString& text) {
  QString out = text;
  // The pair has to become one character first, or a Windows line break would turn into two
  // separators and show an empty line. It also shortens the text: "a\r\nb" has four characters and
  // comes out with three, so positions in the result do not fit the original.
  out.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
  for (QChar& c : out) {
    if (c == u'\n' || c == u'\r') c = QChar::LineSeparator;
  }
  return out;
}

// A run goes from an '@' to the next '@' or white space, and its length counts the '@'. "hi
// @bob@amy" gives {3, 4} and {7, 4}. An '@' with nothing behind it gives no run, so "@@bob" yields
// only {1, 4}. Runs come out in order and never overlap.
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
  // A recall comes first, whatever the message held. A call record stays a text row even if it has
  // attachments, and a message of another kind without attachments falls through to its body.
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
    // The ranges index the text as laid out.
    for (const MentionRun& run : mentionRuns(withLineSeparators(text))) {
      QTextLayout::FormatRange range;
      range.start = run.start;
      range.length = run.length;
      range.format.setForeground(QColor::fromRgba(kMentionColor));
      m_formats.append(range);
    }
  }
  // A text that a click can select, read as text (its row reads the whole message).
  setAccessibleRole(this, QAccessible::StaticText);
  // A click gives the text the keyboard for Shift+arrows and copying; Tab passes it by.
  setFocusPolicy(Qt::ClickFocus);
  setCursor(Qt::IBeamCursor);
  setAccessibleName(text);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // The height depends on the width through wrapping; the row checks this flag before it asks for
  // heightForWidth().
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// Fills the given layout and returns its height, which is the number of lines times 20 and at
// least one line, so an empty message still gets a bubble of normal height. It touches none of the
// kept state, which lets sizeHint() measure with a layout of its own.
qreal MentionText::layOut(QTextLayout& layout, qreal width) const {
  // A text layout breaks lines only at the Unicode line separator; a typed line break is one.
  layout.setText(withLineSeparators(m_text));
  layout.setFont(bodyFont(font()));
  QTextOption option;
  // Breaks between words where it can and inside a word where it must, so a long address without
  // spaces stays within the bubble.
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

// Keeps the layout for one width only. The reference holds until a call with another width or a
// change of font, and m_layoutHeight belongs to the same layout.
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
  // The kept picture was painted over the old background, so it has to be drawn anew.
  m_picture.clear();
  update();
}

void MentionText::setColor(QColor color) {
  if (color == m_color) return;
  m_color = color;
  // Only the picture holds the colour; the layout gets it from the pen when drawn, so the line
  // breaks need no new work.
  m_picture.clear();
  update();
}

void MentionText::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    // Line breaks, the hint and the picture all rest on the font's measures, so all three go
    // together. The base class still gets the event.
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
    // The widest line at the widest text a bubble holds.
    QTextLayout layout;
    const int widest = kBubbleMaxWidth - 2 * kBubblePaddingX;
    const qreal height = layOut(layout, widest);
    qreal natural = 0;
    for (int i = 0; i < layout.lineCount(); ++i)
      natural = std::max(natural, layout.lineAt(i).naturalTextWidth());
    // Rounding up keeps a line of 83.2 pixels from wrapping again in a box of 83. The limit is
    // applied afterwards, since rounding could otherwise step past the widest text.
    m_sizeHint = QSize(std::min(static_cast<int>(std::ceil(natural)), widest),
                       static_cast<int>(std::ceil(height)));
  }
  return *m_sizeHint;
}

void MentionText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int w = std::max(width(), 1);
  // This call comes before the height is read below, because it is what brings m_layoutHeight up
  // to date for the width.
  const QTextLayout& layout = layoutAt(w);
  const QSize size(w, std::max(1, static_cast<int>(std::ceil(m_layoutHeight))));
  if (hasSelection()) {
    // A selection is short-lived: drawn straight onto the layout, the kept picture left alone.
    QTextLayout::FormatRange selection;
    selection.start = std::min(m_anchor, m_position);
    selection.length = std::abs(m_position - m_anchor);
    selection.format.setBackground(palette().color(QPalette::Highlight));
    selection.format.setForeground(palette().color(QPalette::HighlightedText));
    painter.setPen(m_color);
    layout.draw(&painter, QPointF(0, 0), {selection});
    return;
  }
  m_picture.paint(
      painter, size,
      [this, &layout](QPainter& target) {
        target.setPen(m_color);
        layout.draw(&target, QPointF(0, 0));
      },
      m_background);
}

// Anchor and position index the text with its line separators, so the cut is made there and not in
// m_text. Breaks are copied as '\n', whichever form the message used.
QString MentionText::selectedText() const {
  const QString laidOut = withLineSeparators(m_text);
  QString part = laidOut.mid(std::min(m_anchor, m_position), std::abs(m_position - m_anchor));
  part.replace(QChar::LineSeparator, QLatin1Char('\n'));
  return part;
}

// The anchor stays put while the position follows the pointer or the keys, so the position may be
// the smaller one. Both are held within the text, equal ends select nothing, and an unchanged pair
// costs no repaint.
void MentionText::select(int anchor, int position) {
  const int length = static_cast<int>(withLineSeparators(m_text).size());
  anchor = std::clamp(anchor, 0, length);
  position = std::clamp(position, 0, length);
  if (anchor == m_anchor && position == m_position) return;
  m_anchor = anchor;
  m_position = position;
  update();
}

int MentionText::positionAt(QPointF point) const {
  const QTextLayout& layout = layoutAt(std::max(width(), 1));
  if (layout.lineCount() == 0) return 0;
  const int index = std::clamp(static_cast<int>(std::floor(point.y() / kLineHeight)), 0,
                               layout.lineCount() - 1);
  const QTextLine line = layout.lineAt(index);
  if (point.y() < 0) return 0;
  if (point.y() >= layout.lineCount() * kLineHeight) return line.textStart() + line.textLength();
  return line.xToCursor(point.x());
}

void MentionText::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    // Left unhandled, a right press travels up to the row, which opens the message menu.
    event->ignore();
    return;
  }
  const int at = positionAt(event->position());
  if (event->modifiers() & Qt::ShiftModifier) {
    // Shift keeps the old anchor and stretches the selection to the pointer; a plain press starts
    // an empty selection at that place.
    select(m_anchor, at);
  } else {
    select(at, at);
  }
  m_dragging = true;
  event->accept();
}

void MentionText::mouseMoveEvent(QMouseEvent* event) {
  if (!m_dragging) return QWidget::mouseMoveEvent(event);
  select(m_anchor, positionAt(event->position()));
}

void MentionText::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) m_dragging = false;
  QWidget::mouseReleaseEvent(event);
}

void MentionText::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
  // A double click takes the word under the pointer.
  const QTextLayout& layout = layoutAt(std::max(width(), 1));
  const int at = positionAt(event->position());
  // The search backwards begins one place after the click. In "foo bar" with the click just before
  // the b, starting from 4 would land on foo at 0, while starting from 5 lands on the b at 4.
  const int start = layout.previousCursorPosition(at + 1, QTextLayout::SkipWords);
  const int end = layout.nextCursorPosition(at, QTextLayout::SkipWords);
  // Dragging is not switched on here, so small movements before the button is released leave the
  // word selected.
  select(std::min(start, at), std::max(end, at));
}

void MentionText::keyPressEvent(QKeyEvent* event) {
  const QTextLayout& layout = layoutAt(std::max(width(), 1));
  if (event->matches(QKeySequence::Copy)) {
    // The shortcut is used up even with nothing selected, and the clipboard then keeps what it
    // had.
    if (hasSelection()) QGuiApplication::clipboard()->setText(selectedText());
    return;
  }
  if (event->matches(QKeySequence::SelectAll)) {
    select(0, static_cast<int>(withLineSeparators(m_text).size()));
    return;
  }
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  // Stays at -1 for keys that move nothing, and these go to the base class below.
  int to = -1;
  switch (event->key()) {
    case Qt::Key_Left: to = layout.previousCursorPosition(m_position); break;
    case Qt::Key_Right: to = layout.nextCursorPosition(m_position); break;
    case Qt::Key_Home: to = 0; break;
    case Qt::Key_End: to = static_cast<int>(withLineSeparators(m_text).size()); break;
    case Qt::Key_Up:
    case Qt::Key_Down: {
      const QTextLine line = layout.lineForTextPosition(m_position);
      if (!line.isValid()) break;
      // Up from the first line goes to the start of the text and Down from the last goes to its
      // end, so repeated presses can take in everything.
      const int next = line.lineNumber() + (event->key() == Qt::Key_Up ? -1 : 1);
      if (next < 0) {
        to = 0;
      } else if (next >= layout.lineCount()) {
        to = static_cast<int>(withLineSeparators(m_text).size());
      } else {
        // Keeps the horizontal place of the current position, not of the first one: after passing
        // a short line, the selection goes on from that line's end.
        to = layout.lineAt(next).xToCursor(line.cursorToX(m_position));
      }
      break;
    }
    default: break;
  }
  // Without Shift the arrows are not for the text, and the base class leaves them to the parent
  // widgets.
  if (to < 0 || !shift) return QWidget::keyPressEvent(event);
  select(m_anchor, to);
}

void MentionText::focusOutEvent(QFocusEvent* event) {
  // The selection stays while a menu or the copy shortcut's target takes the keyboard for a
  // moment; a click elsewhere in the list starts a new one there.
  QWidget::focusOutEvent(event);
}

// A triangle in its own box starting at (0, 0), with its flat side against the bubble and its
// point towards the avatar: to the right for outgoing messages, to the left for incoming ones.
QPainterPath bubbleTailPath(bool outgoing, QSizeF size) {
  QPainterPath path;
  if (outgoing) {
    path.moveTo(0, 0);
    path.lineTo(size.width(), size.height() / 2);
    path.lineTo(0, size.height());
  } else {
    path.moveTo(size.width(), 0);
    path.lineTo(0, size.height() / 2);
    path.lineTo(size.width(), size.height());
  }
  path.closeSubpath();
  return path;
}

void OpeningAttachments::insert(const QString& blobId) {
  // Only a real change is announced, since the signal makes rows rebuild their tiles. The set is
  // updated before the signal because those rows look the blob up while rebuilding.
  if (m_blobs.contains(blobId)) return;
  m_blobs.insert(blobId);
  emit changed(blobId);
}

void OpeningAttachments::remove(const QString& blobId) {
  if (!m_blobs.remove(blobId)) return;
  emit changed(blobId);
}

// The words a screen reader gets for the content, without sender or time. A call is handled before
// attachments are looked at, a message without attachments gives its body, and kinds other than
// picture and voice are spoken as files. Voice seconds round up: 1001 ms reads as 2.
QString bubbleKindText(const MessageSummary& message) {
  if (message.kind == QLatin1String("callLog"))
    return callRecordSummary(message.durationSec, message.outgoing,
                             message.outcome.value_or(QString()));
  if (message.attachments.empty()) return message.body;
  const MessageAttachment& first = *message.attachments.front();
  const int count = static_cast<int>(message.attachments.size());
  if (message.kind == QLatin1String("image"))
    return count > 1 ? QStringLiteral("图片 %1 张").arg(count) : QStringLiteral("图片");
  if (message.kind == QLatin1String("voice"))
    return QStringLiteral("语音 %1 秒").arg(voiceSeconds(first.durationMs));
  if (count > 1) return QStringLiteral("文件 %1 个").arg(count);
  return QStringLiteral("文件 ") + fileDisplayName(first);
}

QuoteStripValues resolveQuote(const MessageSummary& message, const BubbleHooks& hooks) {
  QuoteStripValues values;
  if (!message.quote) return values;
  const MessageQuote& quote = *message.quote;
  values.senderName = quote.senderUserId.isEmpty() || !hooks.displayNameOfUser
                          ? QStringLiteral("未知发送人")
                          : hooks.displayNameOfUser(quote.senderUserId);
  // The quoted message the hooks carry counts only if its id matches the quote; otherwise the
  // preview stored in the quote has to do.
  const Shared<MessageSummary>& found =
      hooks.quoted && hooks.quoted->msgId == quote.msgId ? hooks.quoted : nullptr;
  if (!found) {
    values.preview = quote.preview;
  } else if (found->recalled) {
    values.preview = QStringLiteral("原消息已撤回");
  } else {
    // A quoted picture or file may have no text of its own, so an empty body falls back to the
    // stored preview.
    values.preview = found->body.isEmpty() ? quote.preview : found->body;
  }
  values.interactive = !hooks.selecting;
  values.outgoing = message.outgoing;
  if (hooks.onLocateQuote) {
    // Copies of the hook and the id go into the action, so it does not depend on the message or
    // the hooks passed in.
    values.onLocate = [locate = hooks.onLocateQuote, id = quote.msgId] { locate(id); };
  }
  // A recalled original must not show its picture or file through the quote, so the values go back
  // without media.
  if (!found || found->recalled || found->attachments.empty()) return values;
  const bool image = found->kind == QLatin1String("image");
  if (!image && found->kind != QLatin1String("file")) return values;
  const Shared<MessageAttachment> attachment = found->attachments.front();
  QuoteMedia media;
  if (image) {
    media.kind = QuoteMediaKind::image;
    // The thumbnail comes first as it is enough for a strip; the full file is used when there is
    // none, and the path may stay unset.
    media.path = attachment->thumbPath ? attachment->thumbPath : attachment->localPath;
    // The ratio needs both sides and a height of at least 1, which rules out dividing by zero: 800
    // by 600 gives about 1.33, a height of 0 leaves the default.
    if (attachment->width && attachment->height && *attachment->height >= 1) {
      media.aspectRatio = static_cast<double>(*attachment->width) / *attachment->height;
    }
  } else {
    media.kind = QuoteMediaKind::file;
    media.fileName = attachment->name && !attachment->name->isEmpty() ? *attachment->name
                                                                       : QStringLiteral("未命名文件");
  }
  // The media opens only if its file is here or can be fetched. The action shares ownership of the
  // attachment and the message, so both outlive this call.
  if ((attachment->localPath || hooks.canFetch) && hooks.onAttachmentTap) {
    media.onOpen = [tap = hooks.onAttachmentTap, attachment, found] {
      tap(*attachment, found->kind, *found);
    };
  }
  values.media = std::move(media);
  return values;
}

namespace {

constexpr int kAvatarSize = 36;
constexpr int kAvatarGap = 8;
constexpr QRgb kOutgoingText = 0xE0000000;

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Names and notices are shown as typed: without this, a label could take text that looks like
  // markup for rich text.
  label->setTextFormat(Qt::PlainText);
  // Its colour is set as the window text's: left to itself, a label over the message list (whose
  // background is the base colour) would paint in the plain text colour instead.
  label->setForegroundRole(QPalette::WindowText);
  return label;
}

// The speech bubble: a rounded box in its colour around the text.
class BubbleBox : public QWidget {
 public:
  BubbleBox(QColor color, QWidget* parent) : QWidget(parent), m_color(color) {}
  void setColor(QColor color) {
    m_color = color;
    update();
  }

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

// A shield and the warning text in one fixed colour. The colour is set once here and does not
// follow the theme as the bubble's colours do.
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

namespace {

// The sender's avatar as a button that opens the profile card.
class AvatarButton : public QAbstractButton {
 public:
  AvatarButton(QWidget* avatar, const QString& displayName, QWidget* parent)
      : QAbstractButton(parent), m_avatar(avatar) {
    // The avatar becomes a child of the button and fills it from the corner, so both share one
    // square of 36.
    avatar->setParent(this);
    avatar->move(0, 0);
    const QString label = QStringLiteral("查看") +
                          (displayName.isEmpty() ? QStringLiteral("发送者") : displayName) +
                          QStringLiteral("的资料");
    // The text is there for assistive tools and not drawn, as paintEvent() paints nothing but the
    // focus ring.
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(kAvatarSize, kAvatarSize);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!hasFocus()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(kAccentColor), 2));
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
  }

 private:
  QWidget* m_avatar;
};

}  // namespace

// The row without hooks: the callbacks are tested before they are called, so it shows the message
// and leaves out the actions.
MessageBubble::MessageBubble(const MessageSummary& message, const QString& displayName,
                             const QString& timeLabel, bool highlighted, QWidget* sendStatus,
                             QWidget* parent)
    : MessageBubble(message, displayName, timeLabel, highlighted, sendStatus, BubbleHooks{},
                    parent) {}

// Keeps its own copy of the message, from which later rebuilds of the media read. It takes over
// sendStatus in all cases: the widget becomes a child of the row or is deleted, so the caller must
// not use it afterwards if it was dropped.
MessageBubble::MessageBubble(const MessageSummary& message, const QString& displayName,
                             const QString& timeLabel, bool highlighted, QWidget* sendStatus,
                             BubbleHooks hooks, QWidget* parent)
    : QWidget(parent),
      m_message(std::make_shared<MessageSummary>(message)),
      m_hooks(std::move(hooks)),
      m_highlighted(highlighted && !message.recalled),
      m_outgoing(message.outgoing) {
  const bool outgoing = message.outgoing;
  const MessageRowKind rowKind = messageRowKind(message);
  // The notice uses an ordinary box layout and returns before an avatar or bubble exists. That is
  // why the layout functions below test m_recalled before they touch any part.
  if (rowKind == MessageRowKind::recallNotice) {
    m_recalled = true;
    delete sendStatus;
    auto* layout = new QHBoxLayout(this);
    m_notice = plainLabel(recallNotice(outgoing, displayName), this);
    QFont small = m_notice->font();
    small.setPixelSize(12);
    m_notice->setFont(small);
    applyColours();
    layout->addWidget(m_notice, 0, Qt::AlignCenter);
    // The spoken text is kept without the time; the accessible name adds it at the end.
    m_spoken = m_notice->text();
    setAccessibleName(m_spoken + QStringLiteral("，") + timeLabel);
    return;
  }
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  if (rowKind == MessageRowKind::mediaRow) {
    m_media = buildMedia(message);
  } else {
    // The box and its content start without real colours. applyColours() gives them theirs once
    // both exist, so it has to come after this block.
    m_box = new BubbleBox(m_bubbleColor, this);
    if (message.kind == QLatin1String("callLog")) {
      m_content = new CallRecordBubble(message, QColor(), m_box);
    } else {
      // Mentions are highlighted in incoming messages only.
      m_text = new MentionText(message.body, QColor(), !outgoing, m_box);
      m_content = m_text;
    }
    applyColours();
  }
  if (message.quote) buildQuote(message);
  if (m_media && message.kind == QLatin1String("voice") && m_hooks.transcriptCard) {
    m_transcript = m_hooks.transcriptCard(message, this);
  }
  if (showsUnverifiedWarning(message)) m_warning = unverifiedLine(this);
  // The status belongs to outgoing messages. It stands beside the bubble for plain text and below
  // the other parts for calls and media.
  if (sendStatus && outgoing) {
    sendStatus->setParent(this);
    m_status = sendStatus;
    m_statusBeside = message.kind == QLatin1String("text") && !m_media;
  } else {
    delete sendStatus;
  }
  const QString avatarLabel = displayName.isEmpty() ? QStringLiteral("发送者头像")
                                                    : displayName + QStringLiteral(" 的头像");
  std::optional<QString> userId;
  if (!message.senderUserId.isEmpty()) userId = message.senderUserId;
  auto* avatar = new Avatar(displayName, userId, kAvatarSize, false, 5, avatarLabel, this);
  // Without a user id there is no profile to open, so the avatar then stays a plain picture that
  // takes no focus.
  if (userId && m_hooks.openProfileFor) {
    auto* button = new AvatarButton(avatar, displayName, this);
    connect(button, &QAbstractButton::clicked, this,
            [this, displayName, id = *userId] { m_hooks.openProfileFor(this, displayName, id); });
    m_avatar = button;
  } else {
    m_avatar = avatar;
  }
  const QString sender = outgoing ? QStringLiteral("我") : displayName;
  QString said = bubbleKindText(message);
  // The quote's own accessible name is reused, so the quote must already be built at this point.
  if (m_quote) said += QStringLiteral("，") + m_quote->accessibleName();
  // The warning line under an unverified message is part of what it says.
  if (m_warning) said += QStringLiteral("，") + kUnverifiedWarning;
  m_spoken = sender + QStringLiteral("，") + said;
  setAccessibleName(m_spoken + QStringLiteral("，") + timeLabel);
  if (m_media && m_hooks.opening) {
    // Only a row that holds this blob rebuilds, and it does so once even if several attachments
    // share the id. With the row as context the connection ends when the row is destroyed.
    connect(m_hooks.opening, &OpeningAttachments::changed, this, [this](const QString& blobId) {
      for (const auto& attachment : m_message->attachments) {
        if (attachment->blobId == blobId) {
          rebuildMedia();
          return;
        }
      }
    });
  }
  if (m_media && message.kind == QLatin1String("voice") && m_hooks.voicePlayback) {
    // The signal is not matched against the row's own clip: a voice row must also redraw when
    // another clip takes over and its own stops.
    connect(m_hooks.voicePlayback, &VoicePlayback::changed, this, [this] { rebuildMedia(); });
  }
}

// Runs when the row is built and again on a change of palette. It may be called for any form of
// row: a notice gets its faded text and is done, and a media row has no bubble to colour.
void MessageBubble::applyColours() {
  if (m_notice) {
    // The surface's foreground, faded.
    QColor faded = palette().color(QPalette::WindowText);
    faded.setAlphaF(0.45f);
    QPalette p = m_notice->palette();
    p.setColor(QPalette::WindowText, faded);
    m_notice->setPalette(p);
    return;
  }
  if (!m_box) return;
  const DSColors colors = DSColors::of(palette());
  const QColor ink = QColor::fromRgba(m_outgoing ? kOutgoingText : colors.incomingText());
  m_bubbleColor =
      QColor::fromRgba(m_outgoing ? WinColors::outgoing(palette()) : colors.incomingBubble());
  // The constructor creates m_box only as a BubbleBox, which this cast relies on.
  static_cast<BubbleBox*>(m_box)->setColor(m_bubbleColor);
  if (m_text) {
    m_text->setColor(ink);
    // The text lies inside the bubble's rounded corners, all on its colour.
    m_text->setBackground(m_bubbleColor.alpha() == 255 ? std::optional<QColor>(m_bubbleColor)
                                                       : std::nullopt);
  } else if (auto* call = dynamic_cast<CallRecordBubble*>(m_content)) {
    call->setColor(ink);
  }
  // The tail is painted by the row itself in m_bubbleColor, so the row needs a repaint as well as
  // the box.
  update();
}

void MessageBubble::changeEvent(QEvent* event) {
  // Rows stay built across a switch of theme: they take its colours when it comes.
  if (event->type() == QEvent::PaletteChange) applyColours();
  QWidget::changeEvent(event);
}

// Replaces the tiles, since their opening and playing states are fixed when built. A child added
// to a visible parent stays hidden until shown. The row's own size has not changed, so the parts
// are placed by calling resizeEvent() directly, and updateGeometry() tells the list that the
// height may differ.
void MessageBubble::rebuildMedia() {
  QWidget* old = m_media;
  m_media = buildMedia(*m_message);
  delete old;
  m_media->show();
  resizeEvent(nullptr);
  updateGeometry();
}

void MessageBubble::buildQuote(const MessageSummary& message) {
  m_quote = new QuoteStrip(resolveQuote(message, m_hooks), this);
}

QWidget* MessageBubble::buildTile(const MessageSummary& message,
                                  const Shared<MessageAttachment>& attachment) {
  MediaTile::Tap tap;
  // Without a local file, permission to fetch or a handler the action stays empty, and the tile
  // then reads as a picture or card that does not react.
  if ((attachment->localPath || m_hooks.canFetch) && m_hooks.onAttachmentTap) {
    tap = [this, attachment] {
      m_hooks.onAttachmentTap(*attachment, m_message->kind, *m_message);
    };
  }
  const bool opening = m_hooks.opening && m_hooks.opening->contains(attachment->blobId);
  if (message.kind == QLatin1String("voice")) {
    const VoicePlayback* player = m_hooks.voicePlayback;
    const bool current = player && player->playingKey() == attachment->blobId;
    // While the clip is being prepared the bubble is busy and not yet playing; once that is over
    // it is playing. The two are never both true because of preparation.
    const bool preparing = current && player->preparing();
    return new VoiceBubble(attachment, message.outgoing, std::move(tap), opening || preparing,
                           current && !preparing);
  }
  MediaTile* tile = nullptr;
  if (message.kind == QLatin1String("image")) {
    tile = new ImageBubble(attachment, std::move(tap), opening);
  } else {
    tile = new FileBubble(attachment, std::move(tap), opening);
  }
  // Pictures and files can be dragged out when they have a local path; voice bubbles returned
  // above and get no drag source.
  NativeFileDragSource::attach(tile, attachment->localPath, attachmentDragName(*attachment),
                               m_hooks.fileDrag);
  return tile;
}

// One attachment stands alone, several pictures form a group, and several of another kind go into
// the grid. The result is a child of the row but not yet shown or placed.
QWidget* MessageBubble::buildMedia(const MessageSummary& message) {
  std::vector<QWidget*> tiles;
  for (const auto& attachment : message.attachments) tiles.push_back(buildTile(message, attachment));
  QWidget* media = nullptr;
  if (tiles.size() == 1) {
    media = tiles.front();
  } else if (message.kind == QLatin1String("image")) {
    std::vector<ImageBubble*> images;
    // The cast holds because buildTile() makes an ImageBubble for each attachment of a message of
    // kind "image".
    for (QWidget* tile : tiles) images.push_back(static_cast<ImageBubble*>(tile));
    auto onExpanded = [this](bool expanded) {
      // Remembered in the row's hooks, so a rebuild during a download brings the group back spread
      // or stacked as it was.
      m_hooks.groupExpanded = expanded;
      if (m_hooks.onGroupExpanded) m_hooks.onGroupExpanded(expanded);
      resizeEvent(nullptr);
      updateGeometry();
    };
    media = new ImageGroup(std::move(images), message.outgoing, m_hooks.groupExpanded,
                           std::move(onExpanded));
  } else {
    media = new MediaGrid(std::move(tiles), message.outgoing);
  }
  media->setParent(this);
  return media;
}

// The row is laid out by hand: nested box layouts measured a bubble at the width of its column
// but drew it at its own, narrower one, so a long text was measured short and lost its last lines.
namespace {

// The size a layout would give the widget: its hint within its own limits.
QSize preferredSize(const QWidget* widget) {
  // The maximum is applied after the minimum, and the last step turns a missing hint of -1 into 0,
  // so callers can add up the sizes.
  return widget->sizeHint()
      .expandedTo(widget->minimumSize())
      .boundedTo(widget->maximumSize())
      .expandedTo(QSize(0, 0));
}

constexpr int kQuoteGap = 8;

}  // namespace

// Computes the rectangles of all parts from the width alone and moves nothing. At a width of 600
// with no status beside, the column is 600 - 24 - 36 - 8 = 532 wide. Incoming boxes start at 56;
// outgoing ones end at 544, so a box of 200 starts at 344. Parts go from top to bottom, and bottom
// is the first free line below the last one placed.
MessageBubble::Geometry MessageBubble::geometryAt(int width) const {
  Geometry g;
  // The room for a status beside the bubble is taken from the column first, so a bubble of full
  // width cannot push it out of the row.
  const int statusWidth =
      m_status && m_statusBeside ? preferredSize(m_status).width() + kAvatarGap : 0;
  const int column = std::max(1, width - 2 * kRowInsetX - kAvatarSize - kAvatarGap - statusWidth);
  const int columnRight = m_outgoing ? width - kRowInsetX - kAvatarSize - kAvatarGap : 0;
  const int columnStart = kRowInsetX + kAvatarSize + kAvatarGap;
  // Places a box of this width in the column: against the avatar on the sender's side.
  const auto place = [&](int boxWidth) {
    return m_outgoing ? columnRight - boxWidth : columnStart;
  };
  int bottom = kRowInsetY;
  if (m_box) {
    const int natural = preferredSize(m_content).width() + 2 * kBubblePaddingX;
    // The bubble is as wide as its text up to the two limits. The floor of 21 leaves one pixel for
    // the text after 20 of padding, so wrapping never gets a width of zero.
    const int bubbleWidth =
        std::max(2 * kBubblePaddingX + 1, std::min({natural, kBubbleMaxWidth, column}));
    const int textWidth = bubbleWidth - 2 * kBubblePaddingX;
    // The height is asked for at the very width the text will get; measuring at any other width
    // could cut off its last lines.
    const int textHeight = m_content->hasHeightForWidth() ? m_content->heightForWidth(textWidth)
                                                          : preferredSize(m_content).height();
    const int bubbleHeight = textHeight + 2 * kBubblePaddingY;
    g.box = QRect(place(bubbleWidth), kRowInsetY, bubbleWidth, bubbleHeight);
    // In the box's own coordinates, because the content is a child of the box and not of the row.
    g.text = QRect(kBubblePaddingX, kBubblePaddingY, textWidth, textHeight);
    // QRect::bottom() is the last line inside the rectangle: a box from 6 with height 36 returns
    // 41, and 42 is the first free line.
    bottom = g.box.bottom() + 1;
  } else if (m_media) {
    const QSize size = preferredSize(m_media);
    const int mediaWidth = std::min(size.width(), std::max(column, 1));
    g.box = QRect(place(mediaWidth), kRowInsetY, mediaWidth, size.height());
    bottom = g.box.bottom() + 1;
  }
  if (m_quote) {
    const int quoteWidth = std::min(preferredSize(m_quote).width(), column);
    const int quoteHeight = m_quote->heightForWidth(quoteWidth);
    g.quote = QRect(place(quoteWidth), bottom + kQuoteGap, quoteWidth, quoteHeight);
    bottom = g.quote.bottom() + 1;
  }
  if (m_transcript) {
    const QSize hint = preferredSize(m_transcript);
    const int cardWidth = std::min(hint.width(), column);
    const int cardHeight =
        m_transcript->hasHeightForWidth() ? m_transcript->heightForWidth(cardWidth) : hint.height();
    g.transcript = QRect(place(cardWidth), bottom + kColumnSpacing, cardWidth, cardHeight);
    bottom = g.transcript.bottom() + 1;
  }
  g.avatar = QRect(m_outgoing ? width - kRowInsetX - kAvatarSize : kRowInsetX, kRowInsetY,
                   kAvatarSize, kAvatarSize);
  if (m_warning) {
    const QSize hint = preferredSize(m_warning);
    const int warningWidth = std::min(hint.width(), column);
    g.warning = QRect(place(warningWidth), bottom + kColumnSpacing, warningWidth, hint.height());
    bottom = g.warning.bottom() + 1;
  }
  if (m_status) {
    const QSize hint = preferredSize(m_status);
    if (m_statusBeside) {
      // 4 below the bubble's top edge, 8 to its left.
      g.status = QRect(g.box.left() - kAvatarGap - hint.width(), kRowInsetY + 4, hint.width(),
                       hint.height());
    } else {
      const int right = m_outgoing ? columnRight : columnStart + column;
      g.status = QRect(right - hint.width(), bottom + kColumnSpacing, hint.width(), hint.height());
      bottom = g.status.bottom() + 1;
    }
  }
  // The avatar sets the least height, 6 + 36 + 6 = 48. A single line of text makes a bubble of 20
  // + 16 = 36 and so gives the same.
  g.height = std::max(bottom, g.avatar.bottom() + 1) + kRowInsetY;
  return g;
}

QRect MessageBubble::tailRect() const {
  if (!m_box) return QRect();
  const QRect box = m_box->geometry();
  // The tail touches the box on the avatar's side; right() is the last column inside the box,
  // hence the 1 added for outgoing messages.
  const int x = m_outgoing ? box.right() + 1 : box.left() - kTailSize.width();
  return QRect(QPoint(x, box.top() + kTailTop), kTailSize);
}

// A recalled row is measured by its box layout through the base class; the other rows depend on
// the width.
bool MessageBubble::hasHeightForWidth() const { return !m_recalled || QWidget::hasHeightForWidth(); }

int MessageBubble::heightForWidth(int width) const {
  if (m_recalled) return QWidget::heightForWidth(width);
  return geometryAt(width).height;
}

QSize MessageBubble::sizeHint() const {
  if (m_recalled) return QWidget::sizeHint();
  // The width at which the widest bubble fits: its limit plus 24 for the insets, 36 for the avatar
  // and 8 for the gap. The height is measured at that same width.
  const int width = kBubbleMaxWidth + 2 * kRowInsetX + kAvatarSize + kAvatarGap;
  return QSize(width, heightForWidth(width));
}

// Puts the parts where geometryAt() says. A null event is allowed and means that the contents
// changed while the row kept its size.
void MessageBubble::resizeEvent(QResizeEvent* event) {
  if (event) QWidget::resizeEvent(event);
  if (m_recalled) return;
  const Geometry g = geometryAt(width());
  if (m_box) {
    m_box->setGeometry(g.box);
    m_content->setGeometry(g.text);
  }
  if (m_media) m_media->setGeometry(g.box);
  if (m_quote) m_quote->setGeometry(g.quote);
  if (m_transcript) m_transcript->setGeometry(g.transcript);
  m_avatar->setGeometry(g.avatar);
  if (m_warning) m_warning->setGeometry(g.warning);
  if (m_status) m_status->setGeometry(g.status);
}

QPoint MessageBubble::menuAnchor() const {
  const QWidget* shown = m_box ? m_box : m_media ? m_media : m_notice;
  if (!shown) return mapToGlobal(rect().center());
  return shown->mapToGlobal(shown->rect().center());
}

// To be called when a part's size hint has changed: places the parts again and has the list ask
// for the new height.
void MessageBubble::partsChanged() {
  resizeEvent(nullptr);
  updateGeometry();
}

void MessageBubble::mousePressEvent(QMouseEvent* event) {
  // A right press opens the message menu unless the quote claimed it; none in selection mode.
  if (!m_recalled && event->buttons() == Qt::RightButton && !m_hooks.selecting &&
      !QuoteStrip::claimsPointer(currentPressNumber()) && m_hooks.openMessageMenu) {
    m_hooks.openMessageMenu(*m_message, event->globalPosition().toPoint());
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void MessageBubble::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Child widgets are painted after the row, so the tint covers the full width and lies behind the
  // bubble and the avatar.
  if (m_highlighted) painter.fillRect(rect(), QColor::fromRgba(kHighlightTint));
  if (m_box) {
    const QRect tail = tailRect();
    painter.setRenderHint(QPainter::Antialiasing);
    // The tail lies outside the box, so the row paints it, in the box's colour so that the two
    // look like one shape.
    painter.fillPath(bubbleTailPath(m_outgoing, QSizeF(tail.size())).translated(tail.topLeft()),
                     m_bubbleColor);
  }
}

}  // namespace norvalet::ui
