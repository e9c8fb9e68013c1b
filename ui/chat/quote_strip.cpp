/*
 * Draws a quoted message as a strip in two forms, a one-line composer form with a remove button
 * and a message-list form with text, thumbnail or file icon, and handles the clicks on it. Size
 * hints and painting share the same width arithmetic and have to change together. A left tap or
 * key opens the media or a popover with the full text; a right tap offers a jump to the original.
 * An application-wide filter numbers the presses, and the strip records the number of a right
 * press it took, so other widgets can ask whether that press is already claimed.
 */
#include "ui/chat/quote_strip.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "ui/design/accessible_role.h"
#include "ui/design/ds_tokens.h"
#include "ui/design/win_metrics.h"
#include "ui/icons/app_icon.h"
#include "ui/kit/elided_text.h"
#include "ui/kit/popup_menu.h"
#include "ui/media/bounded_image.h"
#include "ui/media/file_kind.h"
#include "ui/media/file_type_icon.h"

namespace norvalet::ui {
namespace {

constexpr int kMaxWidth = 290;
constexpr int kPaddingY = 2;
constexpr int kBarWidth = 2;
constexpr int kBarGap = 11;
constexpr int kOuterGap = 6;
constexpr int kLineHeight = 17;
constexpr int kThumbHeight = 40;
constexpr int kFileIconWidth = 28;
constexpr int kFileIconHeight = 36;
// Compared with <=, so a second open 499.999 ms after the first is refused and one at 500 ms goes
// through.
constexpr auto kOpenGuard = std::chrono::microseconds(499'999);

// Counts presses before any widget sees them, so a press has one number for every widget it
// reaches.
class PressCounter : public QObject {
 public:
  // Made once and kept for the life of the process. The filter is installed during that single
  // initialization, so the first call has to come after the application object exists.
  static PressCounter& instance() {
    static PressCounter* counter = [] {
      auto* made = new PressCounter;
      if (qApp) qApp->installEventFilter(made);
      return made;
    }();
    return *counter;
  }
  quint64 current() const { return m_count; }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // A press reaches this filter once for every widget it is offered to on its way up: one
    // press is one time stamp at one place.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
      const auto* mouse = static_cast<const QMouseEvent*>(event);
      const Seen seen{mouse->timestamp(), mouse->globalPosition(), mouse->button()};
      if (!m_last || !(*m_last == seen)) {
        m_last = seen;
        ++m_count;
      }
    }
    // Counting never consumes the event; the press goes on to its widget.
    return false;
  }

 private:
  struct Seen {
    quint64 timestamp;
    QPointF position;
    Qt::MouseButton button;
    bool operator==(const Seen&) const = default;
  };
  quint64 m_count = 0;
  std::optional<Seen> m_last;
};

// Number of the last right press a strip took. It is empty until then, so that no press number,
// not even 0, matches by accident.
std::optional<quint64> g_lastSecondaryPress;
QuoteStrip::Clock g_clock;

std::chrono::steady_clock::time_point now() {
  return g_clock ? g_clock() : std::chrono::steady_clock::now();
}

QFont quoteFont(const QFont& base) {
  QFont font = base;
  font.setPixelSize(12);
  font.setWeight(QFont::Normal);
  return font;
}

QImage quoteThumbnail(const std::optional<QString>& path) {
  if (!path || path->isEmpty()) return QImage();
  // Decodes at 80 pixels for a 40-pixel slot, which gives a screen with a scale of 2 one source
  // pixel per device pixel.
  return decodeImageAtHeight(*path, kThumbHeight * 2);
}

// Lays text out at a width: its widest line and its height.
QSizeF measureText(const QString& text, const QFont& font, double width) {
  // QTextLayout does not break lines at a newline character, so newlines become line separators in
  // a copy of the text.
  QTextLayout layout(QString(text).replace(QLatin1Char('\n'), QChar::LineSeparator), font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  double height = 0;
  double widest = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    // Each line is placed at the sum of the heights before it, and that running sum ends up as the
    // total height.
    line.setPosition(QPointF(0, height));
    height += line.height();
    widest = std::max(widest, line.naturalTextWidth());
  }
  layout.endLayout();
  return QSizeF(std::min(widest, width), height);
}

bool darkTheme(const QWidget* widget) {
  return (brightnessOf(widget->palette()) == Brightness::dark);
}

// The full quoted text beside its quote, over a transparent barrier that closes it on a click.
class QuotePreviewPopover : public QWidget {
 public:
  QuotePreviewPopover(QWidget* window, QRectF anchor, const QString& text,
                      std::function<void()> onClosed)
      : QWidget(window), m_onClosed(std::move(onClosed)) {
    setObjectName(QStringLiteral("quote-preview-popover"));
    setGeometry(window->rect());
    const bool dark = darkTheme(window);
    m_fill = QColor::fromRgba(dark ? 0xFF3B3B3D : 0xFFE3E3E5);
    m_border = QColor::fromRgba(dark ? 0xFF404041 : 0xFFD5D5D7);
    QFont font = window->font();
    font.setPixelSize(14);
    font.setWeight(QFont::Normal);
    // Measures with the same font the editor gets below; a different one would make the box too
    // small or too large for its text.
    m_placement = placeQuotePopover(QSizeF(window->size()), anchor,
                                    [&](double width) { return measureText(text, font, width); });
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("quote-preview-text"));
    m_text->setPlainText(text);
    m_text->setReadOnly(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setFont(font);
    m_text->setAccessibleName(QStringLiteral("引用原文"));
    // The default document margin would take space that the measurement does not count.
    m_text->document()->setDocumentMargin(0);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, QColor::fromRgba(dark ? 0xFFE1E1E5 : 0xFF202020));
    m_text->setPalette(palette);
    const QRectF box = m_placement.box;
    // Vertically 12 + 12 plus 8 for an arrow makes the 32 that placeQuotePopover adds to the text
    // height. Horizontally 14 + 14 + 8 = 36 stays within the 40 it adds to the width. The extra 8
    // goes to the arrow's side, since the box includes the arrow.
    QMarginsF padding(14, 12, 14, 12);
    switch (m_placement.side) {
      case ArrowSide::up:
        padding.setTop(padding.top() + 8);
        break;
      case ArrowSide::down:
        padding.setBottom(padding.bottom() + 8);
        break;
      case ArrowSide::left:
        padding.setLeft(padding.left() + 8);
        break;
      case ArrowSide::right:
        padding.setRight(padding.right() + 8);
        break;
    }
    m_text->setGeometry(box.marginsRemoved(padding).toAlignedRect());
    setFocusPolicy(Qt::StrongFocus);
    show();
    raise();
    m_text->setFocus();
    // The editor holds the focus and so receives the keys first; the filter lets Escape close the
    // popover from there.
    m_text->installEventFilter(this);
  }

  const QuotePopoverPlacement& placement() const { return m_placement; }

  // May be called repeatedly; the callback runs once. Deletion is deferred because the calls come
  // from the popover's own event handlers, which are still on the stack.
  void close() {
    if (m_closed) return;
    m_closed = true;
    if (m_onClosed) m_onClosed();
    hide();
    deleteLater();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path =
        quotePopoverOuterPath(m_placement.box, m_placement.side, m_placement.arrowOffset);
    // A soft shadow under the surface stands for its elevation.
    painter.fillPath(path.translated(0, 2), QColor(0, 0, 0, 40));
    painter.fillPath(path, m_fill);
    painter.setPen(QPen(m_border, 1));
    painter.drawPath(path);
  }
  void mousePressEvent(QMouseEvent* event) override {
    // The box includes the arrow and the padding, so presses there keep the popover open. The
    // widget spans the window, which is how it receives presses elsewhere.
    if (!m_placement.box.contains(event->position())) close();
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) {
      close();
      return;
    }
    QWidget::keyPressEvent(event);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_text && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      close();
      return true;
    }
    return QWidget::eventFilter(watched, event);
  }

 private:
  std::function<void()> m_onClosed;
  QuotePopoverPlacement m_placement;
  QPlainTextEdit* m_text;
  QColor m_fill, m_border;
  bool m_closed = false;
};

// The composer form's remove control: a small grey circle with a cross.
class RemoveQuoteButton : public QAbstractButton {
 public:
  explicit RemoveQuoteButton(QWidget* parent) : QAbstractButton(parent) {
    setText(QStringLiteral("取消引用"));
    setAccessibleName(QStringLiteral("取消引用"));
    setToolTip(QStringLiteral("取消引用"));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(22, 22);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = darkTheme(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(dark ? 0xFF858585 : 0xFFD5D5D7));
    painter.drawEllipse(QRectF(4, 4, 14, 14));
    // If the glyph is not available, the circle is still painted without its cross.
    if (const IconGlyph* glyph = AppIconGlyphs::glyph(AppIcon::close, AppIconVariant::outline)) {
      paintAppIcon(painter, QRectF(7, 7, 8, 8), *glyph,
                   QColor::fromRgba(dark ? 0xFF1E1E1F : 0xFFFFFFFF));
    }
    // The button paints itself entirely, so keyboard focus has to be drawn here to be visible at
    // all.
    if (hasFocus()) {
      painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
      painter.setBrush(Qt::NoBrush);
      painter.drawEllipse(QRectF(2.5, 2.5, 17, 17));
    }
  }
};

}  // namespace

// Inside a press handler this is already the number of that press, because application filters run
// before the widget receives the event.
quint64 currentPressNumber() { return PressCounter::instance().current(); }

QString quoteListText(const QString& senderName, const QString& preview) {
  // Swallows the whitespace around a run of line breaks, so "a \r\n\n b" becomes "a b". Blanks
  // that touch no break are kept.
  static const QRegularExpression breaks(QStringLiteral("\\s*[\\r\\n]+\\s*"));
  return senderName + QStringLiteral(": ") + QString(preview).replace(breaks, QStringLiteral(" "));
}

double quoteThumbWidth(double aspectRatio) {
  // Zero, negative and NaN ratios fail the comparison and count as square. The clamp keeps the
  // width between 16 and 100: a ratio of 1.5 gives 60, a ratio of 10 gives 100.
  const double ratio = aspectRatio > 0 ? aspectRatio : 1;
  return kThumbHeight * std::clamp(ratio, 0.4, 2.5);
}

// Tries the left of the anchor, then the right, then above, and falls back to below. The side in
// the result names the edge of the box that carries the arrow, so a box left of its anchor has the
// side right. All positions are in the coordinates of the window.
QuotePopoverPlacement placeQuotePopover(QSizeF window, QRectF anchor,
                                        const std::function<QSizeF(double width)>& measure) {
  const double W = window.width();
  const double H = window.height();
  const double maxW = std::clamp(W - 32, 80.0, 340.0);
  // The first measurement finds the natural width, the second the height once the final width is
  // known. In a window 800 wide maxW is 340; text 120 wide gives 160, raised to the minimum of
  // 180, and is measured again at 140.
  const QSizeF first = measure(maxW - 40);
  const double content = std::min(first.width(), maxW - 40);
  // The lower bound drops to maxW in narrow windows, since std::clamp needs its bounds in order:
  // at a width of 100, maxW is 80 and w becomes 80.
  const double w = std::clamp(content + 40, std::min(180.0, maxW), maxW);
  const QSizeF second = measure(w - 40);
  // Text taller than 240 is capped, for a box of at most 272, and scrolls inside the editor.
  const double h = std::clamp(second.height(), 0.0, 240.0) + 32;
  QuotePopoverPlacement placement;
  double x = 0;
  double y = 0;
  const QPointF centre = anchor.center();
  // The 12 is the gap of 6 to the anchor plus 6 left over towards the window edge. With w = 180
  // the left side needs 192 free pixels.
  if (anchor.left() >= w + 12) {
    x = anchor.left() - w - 6;
    y = centre.y() - h / 2;
    placement.side = ArrowSide::right;
  } else if (W - anchor.right() >= w + 12) {
    x = anchor.right() + 6;
    y = centre.y() - h / 2;
    placement.side = ArrowSide::left;
  } else if (anchor.top() >= h + 12) {
    y = anchor.top() - h - 6;
    x = centre.x() - w / 2;
    placement.side = ArrowSide::down;
  } else {
    y = anchor.bottom() + 6;
    x = centre.x() - w / 2;
    placement.side = ArrowSide::up;
  }
  // Keeps a margin of 12 to the window edges. The nested max keeps the upper bound from falling
  // below 12 when the box is larger than the window: H = 200 with h = 272 gives y = 12.
  x = std::clamp(x, 12.0, std::max(12.0, std::clamp(W - w - 12, 12.0, std::max(12.0, W))));
  y = std::clamp(y, 12.0, std::max(12.0, std::clamp(H - h - 12, 12.0, std::max(12.0, H))));
  const bool beside = placement.side == ArrowSide::left || placement.side == ArrowSide::right;
  // Taken after the clamping, so the arrow still aims at the centre of the anchor when the box was
  // pushed. With a centre at 20 and h = 52, y moves from -6 to 12 and the offset becomes 8, which
  // the outline function then limits to 18.
  placement.arrowOffset = beside ? centre.y() - y : centre.x() - x;
  placement.box = QRectF(x, y, w, h);
  return placement;
}

// The rectangle covers body and arrow together; the body gives up 8 pixels on the arrow's side,
// and the tip touches the edge of the rectangle.
QPainterPath quotePopoverOuterPath(QRectF rect, ArrowSide side, double arrowOffset) {
  QRectF body = rect;
  QPolygonF arrow;
  switch (side) {
    case ArrowSide::up:
    case ArrowSide::down: {
      const double x =
          rect.left() + std::clamp(arrowOffset, 18.0, std::max(18.0, rect.width() - 18));
      if (side == ArrowSide::down) {
        body.setBottom(rect.bottom() - 8);
        arrow << QPointF(x - 8, body.bottom()) << QPointF(x, rect.bottom())
              << QPointF(x + 8, body.bottom());
      } else {
        body.setTop(rect.top() + 8);
        arrow << QPointF(x - 8, body.top()) << QPointF(x, rect.top()) << QPointF(x + 8, body.top());
      }
      break;
    }
    case ArrowSide::left:
    case ArrowSide::right: {
      const double y =
          rect.top() + std::clamp(arrowOffset, 18.0, std::max(18.0, rect.height() - 18));
      if (side == ArrowSide::left) {
        body.setLeft(rect.left() + 8);
        arrow << QPointF(body.left(), y - 8) << QPointF(rect.left(), y)
              << QPointF(body.left(), y + 8);
      } else {
        body.setRight(rect.right() - 8);
        arrow << QPointF(body.right(), y - 8) << QPointF(rect.right(), y)
              << QPointF(body.right(), y + 8);
      }
      break;
    }
  }
  QPainterPath rounded;
  rounded.addRoundedRect(body, 8, 8);
  QPainterPath tip;
  tip.addPolygon(arrow);
  tip.closeSubpath();
  // Uniting the shapes gives a single outline, so no border line is drawn between the body and the
  // arrow.
  return rounded.united(tip);
}

QuoteStrip::QuoteStrip(QuoteStripValues values, QWidget* parent)
    : QWidget(parent), m_values(std::move(values)) {
  // Creates the counter now, so that it is already watching when the first press reaches a strip.
  PressCounter::instance();
  setFont(quoteFont(font()));
  setObjectName(QStringLiteral("quote-strip"));
  if (composerForm()) {
    m_remove = new RemoveQuoteButton(this);
    connect(static_cast<QAbstractButton*>(m_remove), &QAbstractButton::clicked, this, [this] {
      if (m_values.onRemove) m_values.onRemove();
    });
    // The quote waiting in the composer: a group of its text and its remove button.
    setAccessibleRole(this, QAccessible::Grouping);
    setAccessibleName(QStringLiteral("引用 ") + m_values.senderName + QStringLiteral(": ") +
                      m_values.preview);
    // The composer form stops here: it gets no hover attribute, focus policy or button role, and
    // the mouse and key handlers below pass its events to the base class.
    return;
  }
  setMouseTracking(false);
  setAttribute(Qt::WA_Hover);
  if (m_values.interactive) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleRole(this, QAccessible::Button);
  } else {
    setAccessibleRole(this, QAccessible::StaticText);
  }
  // What is read aloud depends on the content: a fixed word for an image, the file name or else
  // the preview for a file, and the preview itself for text.
  QString described = m_values.preview;
  if (m_values.media && m_values.media->kind == QuoteMediaKind::image)
    described = QStringLiteral("图片");
  if (m_values.media && m_values.media->kind == QuoteMediaKind::file)
    described = QStringLiteral("文件 ") + m_values.media->fileName.value_or(m_values.preview);
  setAccessibleName(QStringLiteral("引用 ") + m_values.senderName + QStringLiteral(": ") +
                    described);
  QSizePolicy policy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  // Without this flag layouts would not ask heightForWidth, and the height would not follow the
  // one or two lines that fit.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

bool QuoteStrip::claimsPointer(quint64 pressNumber) {
  return g_lastSecondaryPress && *g_lastSecondaryPress == pressNumber;
}

void QuoteStrip::setClockForTesting(Clock clock) { g_clock = std::move(clock); }

QString QuoteStrip::shownText() const {
  return quoteListText(m_values.senderName, m_values.preview);
}

int QuoteStrip::contentWidth(int width) const {
  // Never below 1, so line breaking gets a positive width. At the full 290 the content has 290 - 2
  // - 11 - 6 = 271 pixels.
  return std::max(1, std::min(width, kMaxWidth) - kBarWidth - kBarGap - kOuterGap);
}

int QuoteStrip::contentHeight(int width) const {
  if (m_values.media) {
    return m_values.media->kind == QuoteMediaKind::image ? kThumbHeight : kFileIconHeight;
  }
  const int lines =
      static_cast<int>(elidedLines(shownText(), font(), contentWidth(width), 2).size());
  // Empty text still takes one line. One line gives 17 and two give 34, which the padding raises
  // to 21 and 38.
  return std::max(1, lines) * kLineHeight;
}

int QuoteStrip::heightForWidth(int width) const {
  // The composer form asks sizeHint, and sizeHint asks this method for the list form; each form
  // crosses over once, so the calls do not recurse endlessly.
  if (composerForm()) return sizeHint().height();
  return contentHeight(width) + 2 * kPaddingY;
}

QSize QuoteStrip::sizeHint() const {
  const QFontMetrics metrics(font());
  if (composerForm()) {
    const int text =
        metrics.horizontalAdvance(m_values.senderName + QStringLiteral(": ") + m_values.preview);
    // The same parts are subtracted again when painting: text 100 wide asks for 148, and 148 - 12
    // - 14 - 22 returns 100.
    return QSize(kBarWidth + 10 + text + 14 + 22, 22);
  }
  int content = 0;
  if (!m_values.media) {
    content = metrics.horizontalAdvance(shownText()) + 1;
  } else if (m_values.media->kind == QuoteMediaKind::image) {
    content = metrics.horizontalAdvance(m_values.senderName + QStringLiteral(":")) + 6 +
              static_cast<int>(std::ceil(quoteThumbWidth(m_values.media->aspectRatio)));
  } else {
    // The 14 stands for the 12-pixel document icon and 2 after it, the 8 for the gap before the
    // file type icon. The paint code uses the same figures.
    content = metrics.horizontalAdvance(m_values.senderName + QStringLiteral(": ")) + 14 +
              metrics.horizontalAdvance(m_values.media->fileName.value_or(m_values.preview)) + 8 +
              kFileIconWidth;
  }
  const int width = std::min(kMaxWidth, kBarWidth + kBarGap + content + kOuterGap);
  return QSize(width, heightForWidth(width));
}

void QuoteStrip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor bar = QColor::fromRgba(WinColors::quoteBarOf(palette()));
  const QColor time = QColor::fromRgba(WinColors::time(palette()));
  painter.setFont(font());
  if (composerForm()) {
    painter.fillRect(QRectF(0, (height() - 17) / 2.0, kBarWidth, 17), bar);
    const int textLeft = kBarWidth + 10;
    const int textWidth = std::max(0, width() - textLeft - 14 - 22);
    // The button is placed during painting, so it follows the current width and height of the
    // strip.
    m_remove->move(width() - 22, (height() - 22) / 2);
    painter.setPen(time);
    painter.drawText(
        QRect(textLeft, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft,
        fontMetrics().elidedText(m_values.senderName + QStringLiteral(": ") + m_values.preview,
                                 Qt::ElideRight, textWidth));
    return;
  }
  const bool dark = darkTheme(this);
  if (m_values.interactive && (m_hovered || m_previewOpen)) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(dark ? 0xFF2F2F30 : 0xFFEEEEF0));
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
  }
  const int inner = height() - 2 * kPaddingY;
  const bool mirrored = m_values.outgoing;
  const int barX = mirrored ? width() - kBarWidth : 0;
  painter.fillRect(QRect(barX, kPaddingY, kBarWidth, inner), bar);
  const int cw = contentWidth(width());
  // An outgoing strip has its bar on the right. At width 290 the content then spans 6 to 277, and
  // 13 to 284 otherwise, so the outer gap stays opposite the bar.
  const int left = mirrored ? width() - kBarWidth - kBarGap - cw : kBarWidth + kBarGap;
  const QRect content(left, kPaddingY, cw, inner);
  painter.setPen(time);
  if (!m_values.media) {
    // Broken with the same text, font, width and limit as in contentHeight, so the painted lines
    // match the height that was reserved.
    const QStringList lines = elidedLines(shownText(), font(), cw, 2);
    for (int i = 0; i < lines.size(); ++i) {
      painter.drawText(QRect(left, kPaddingY + i * kLineHeight, cw, kLineHeight),
                       Qt::AlignVCenter | Qt::AlignLeft, lines[i]);
    }
    return;
  }
  const QuoteMedia& media = *m_values.media;
  if (media.kind == QuoteMediaKind::image) {
    const QString label = m_values.senderName + QStringLiteral(":");
    const int labelWidth = std::min(cw, fontMetrics().horizontalAdvance(label) + 1);
    painter.drawText(QRect(left, kPaddingY, labelWidth, kLineHeight),
                     Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(label, Qt::ElideRight, labelWidth));
    const QRectF thumb(left + labelWidth + 6, kPaddingY, quoteThumbWidth(media.aspectRatio),
                       kThumbHeight);
    QPainterPath clip;
    clip.addRoundedRect(thumb, 2, 2);
    const QImage image = quoteThumbnail(media.path);
    // Saved and restored so that the rounded clip applies to the thumbnail alone.
    painter.save();
    painter.setClipPath(clip);
    if (!image.isNull()) {
      painter.drawImage(thumb, image, coverSourceRect(QSizeF(image.size()), thumb.size()));
    } else {
      painter.fillRect(thumb, bar);
      paintAppIcon(painter, QRectF(thumb.center() - QPointF(7, 7), QSizeF(14, 14)), AppIcon::photo,
                   AppIconVariant::outline, time);
    }
    painter.restore();
    return;
  }
  const QString name = media.fileName.value_or(m_values.preview);
  const QString label = m_values.senderName + QStringLiteral(": ");
  // The sender takes its width first and the file name is elided into the rest. With 271 for the
  // content, 235 remain for text; a label of 60 leaves 235 - 60 - 14 = 161 for the name.
  const int textWidth = std::max(0, cw - 8 - kFileIconWidth);
  const int labelWidth = std::min(textWidth, fontMetrics().horizontalAdvance(label));
  const int y = kPaddingY + (kFileIconHeight - kLineHeight) / 2;
  painter.drawText(QRect(left, y, labelWidth, kLineHeight), Qt::AlignVCenter | Qt::AlignLeft,
                   label);
  int x = left + labelWidth;
  paintAppIcon(painter, QRectF(x, y + (kLineHeight - 12) / 2.0, 12, 12), AppIcon::doc,
               AppIconVariant::outline, time);
  x += 14;
  const int nameWidth = std::max(0, left + textWidth - x);
  painter.drawText(QRect(x, y, nameWidth, kLineHeight), Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(name, Qt::ElideRight, nameWidth));
  const QRectF iconBox(left + textWidth + 8, kPaddingY, kFileIconWidth, kFileIconHeight);
  // The smaller of the two ratios fits the icon into its box without distortion; the painter's
  // origin is moved to the box centre and the icon is drawn around it.
  const double scale = std::min(kFileIconWidth / double(FileTypeIcon::kWidth),
                                kFileIconHeight / double(FileTypeIcon::kHeight));
  painter.save();
  painter.translate(iconBox.center());
  painter.scale(scale, scale);
  paintFileTypeIcon(painter,
                    QRectF(-FileTypeIcon::kWidth / 2.0, -FileTypeIcon::kHeight / 2.0,
                           FileTypeIcon::kWidth, FileTypeIcon::kHeight),
                    fileKindFromFileName(name), true);
  painter.restore();
}

void QuoteStrip::mousePressEvent(QMouseEvent* event) {
  if (composerForm()) return QWidget::mousePressEvent(event);
  // Records this press for claimsPointer. It requires the right button to be the sole one held,
  // and happens before the release decides whether a menu opens.
  if (event->buttons() == Qt::RightButton) g_lastSecondaryPress = currentPressNumber();
  // A second button pressed while the first is held clears the pending tap, so neither release
  // triggers anything.
  m_pressed = event->buttons() == Qt::LeftButton || event->buttons() == Qt::RightButton
                  ? event->button()
                  : Qt::NoButton;
  event->accept();
}

void QuoteStrip::mouseReleaseEvent(QMouseEvent* event) {
  if (composerForm()) return QWidget::mouseReleaseEvent(event);
  // The pending button is cleared even when the release lands outside the strip, so one press
  // yields at most one tap.
  const Qt::MouseButton pressed = std::exchange(m_pressed, Qt::NoButton);
  if (pressed != event->button() || !rect().contains(event->position().toPoint())) return;
  if (pressed == Qt::LeftButton) onTap();
  if (pressed == Qt::RightButton) onSecondaryTap(event->globalPosition().toPoint());
}

void QuoteStrip::keyPressEvent(QKeyEvent* event) {
  if (!composerForm() && m_values.interactive &&
      (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
       event->key() == Qt::Key_Enter)) {
    onTap();
    return;
  }
  QWidget::keyPressEvent(event);
}

void QuoteStrip::enterEvent(QEnterEvent* event) {
  m_hovered = true;
  update();
  QWidget::enterEvent(event);
}

void QuoteStrip::leaveEvent(QEvent* event) {
  m_hovered = false;
  update();
  QWidget::leaveEvent(event);
}

void QuoteStrip::onTap() {
  if (!m_values.interactive) return;
  // Media without an open handler falls through to the text preview. The guard applies to opening
  // media, not to the preview.
  if (m_values.media && m_values.media->onOpen) {
    const auto at = now();
    // A refused tap does not move the time, so the wait counts from the last real opening: after
    // an open at 0 ms, a tap at 300 is refused and one at 600 opens.
    if (m_lastOpen && at - *m_lastOpen <= kOpenGuard) return;
    m_lastOpen = at;
    m_values.media->onOpen();
    return;
  }
  openPreview();
}

void QuoteStrip::openPreview() {
  QWidget* top = window();
  if (!top || !isVisible() || m_popover) return;
  // The popover is a child of the top window, so the strip's rectangle is converted to that
  // window's coordinates.
  const QRectF anchor(mapTo(top, QPoint(0, 0)), QSizeF(size()));
  m_previewOpen = true;
  update();
  // The window owns the popover, which can therefore outlive the strip; the guarded pointer turns
  // the closing callback into a no-op then.
  QPointer<QuoteStrip> self(this);
  m_popover = new QuotePreviewPopover(top, anchor, m_values.preview, [self] {
    if (!self) return;
    self->m_previewOpen = false;
    self->update();
  });
}

void QuoteStrip::onSecondaryTap(QPoint globalPosition) {
  if (!m_values.interactive || !m_values.onLocate) return;
  QPointer<QuoteStrip> self(this);
  // The lambda captures nothing and takes its values as parameters: they are copied into the
  // coroutine frame, while captures would die with the temporary lambda at the first suspension.
  [](QPointer<QuoteStrip> self, QPoint position) -> QCoro::Task<> {
    std::vector<std::vector<AppPopupMenuItem<QString>>> groups(1);
    groups[0].push_back({QStringLiteral("locate"), QStringLiteral("定位到原文位置"), std::nullopt});
    const std::optional<QString> chosen =
        co_await showAppPopupMenu<QString>(self, std::move(groups), position);
    // The strip may have been destroyed while the menu was open, so it is checked again before its
    // members are read. An empty choice compares unequal and does nothing.
    if (self && chosen == QLatin1String("locate") && self->m_values.onLocate)
      self->m_values.onLocate();
  }(self, globalPosition);
}

}  // namespace norvalet::ui
