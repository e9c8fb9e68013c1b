/*
 * Builds the card with a release's notes and lays it out from measured text. The layer asks
 * cardSize() for a size, which measures the notes at the card's width and stores the result of
 * whatsNewGeometry(); place() then positions the children from that stored geometry on a resize,
 * so the size must be asked for first. syncFade() follows the scroll position and the overflow
 * flag. Closing goes through the layer given by setLayer(), from the close button or after the
 * downloads page has opened.
 */
#include "ui/update/whats_new_dialog.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "ui/contacts/contact_controls.h"
#include "ui/design/accessible_role.h"
#include "ui/design/ds_tokens.h"
#include "ui/update/modal_layer.h"
#include "ui/update/update_texts.h"

namespace norvalet::ui {
namespace {

constexpr qreal kSide = 65;  // the notes' and texts' distance from the card's sides
// The first text line's baseline is kept at this distance from the card's top, whatever the font.
constexpr qreal kFirstBaseline = 165;
constexpr qreal kFooter = 100.5;  // the separator's distance from the bottom
constexpr qreal kFadeHeight = 40;
constexpr qreal kLineHeight = 25;
constexpr int kNotesPixels = 13;

bool darkOf(const QWidget* widget) { return brightnessOf(widget->palette()) == Brightness::dark; }

QColor cardColor(bool dark) { return dark ? QColor(0x2B, 0x2B, 0x2B) : QColor(0xFF, 0xFF, 0xFF); }

QFont notesFont(qreal scale) {
  QFont font;
  font.setFamilies({QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Microsoft YaHei"),
                    QStringLiteral("Segoe UI"), QStringLiteral("PingFang SC"),
                    QStringLiteral("Helvetica Neue")});
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(kNotesPixels * scale))));
  return font;
}

// The close mark appears only while the pointer is over the round button.
class CloseCircle : public QAbstractButton {
 public:
  CloseCircle(const QString& name, QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(20, 20);
    // Hover events repaint the button as the pointer enters and leaves, which the mark depends on.
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(name);
    setToolTip(name);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xEC, 0x5F, 0x57));
    painter.drawEllipse(QRectF(rect()).adjusted(3, 3, -3, -3));
    // Keyboard focus shows the mark as well.
    if (underMouse() || hasFocus()) {
      painter.setPen(QPen(QColor(0x4D, 0x00, 0x00), 1.4));
      painter.drawLine(QPointF(7.5, 7.5), QPointF(12.5, 12.5));
      painter.drawLine(QPointF(12.5, 7.5), QPointF(7.5, 12.5));
    }
  }
};

// A band over the notes' bottom from the card's colour transparent to the card's colour.
class Fade : public QWidget {
 public:
  explicit Fade(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("whats-new-notes-fade"));
    // Clicks, selection and wheel turns pass through to the notes beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QColor solid = cardColor(darkOf(this));
    QColor clear = solid;
    clear.setAlpha(0);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, clear);
    gradient.setColorAt(1, solid);
    QPainter(this).fillRect(rect(), gradient);
  }
};

class Separator : public QWidget {
 public:
  explicit Separator(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("whats-new-separator"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), darkOf(this) ? QColor(255, 255, 255, 28) : QColor(0, 0, 0, 20));
  }
};

}  // namespace

bool WhatsNewGeometry::fadeAt(qreal offset) const {
  // Scrolled to within half a pixel of the end, the fade goes. With notes of 300 in a viewport of
  // 205.5 the limit is 300 + 12 - 205.5 - 0.5 = 106: offset 105 shows it, 106 does not.
  return overflow && offset < notesHeight + 12 - viewport - 0.5;
}

WhatsNewGeometry whatsNewGeometry(QSizeF window, qreal notesHeight, qreal baseline) {
  WhatsNewGeometry g;
  g.width = std::min(window.width() - 40, qreal(WhatsNewDialog::kMaxWidth));
  g.notesHeight = notesHeight;
  g.notesTop = kFirstBaseline - baseline;
  // The 36 is the 24 above the separator plus 12 of slack below the notes. The cap wins over the
  // minimum of 440: a window 500 high allows 400. At 600 high the cap is 480, so notes of 100 with
  // their top at 150 ask for 386.5 and get 440, while notes of 300 ask for 586.5 and get 480.
  g.height = std::min(std::max(g.notesTop + notesHeight + 36 + kFooter, qreal(440)),
                      std::min(0.8 * window.height(), qreal(640)));
  g.separator = g.height - kFooter;
  g.viewport = g.separator - 24 - g.notesTop;
  // A card at the height its notes ask for has a viewport of exactly notes plus 12; the 0.01 keeps
  // rounding from counting as overflow.
  g.overflow = notesHeight + 12 > g.viewport + 0.01;
  return g;
}

bool isSafePageAddress(const QUrl& url) {
  // An http address, an empty one or one without a host is refused.
  return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

WhatsNewDialog::WhatsNewDialog(PendingWhatsNew record, WhatsNewDeps deps, QWidget* parent)
    : QWidget(parent), m_record(std::move(record)), m_deps(std::move(deps)) {
  setObjectName(QStringLiteral("whats-new-card"));
  setAccessibleRole(this, QAccessible::Dialog);
  m_english = m_deps.english.value_or(QLocale::system().language() == QLocale::English);
  setAccessibleName(QStringLiteral("Norvalet ") + m_record.version);
  setFocusPolicy(Qt::StrongFocus);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(28);
  shadow->setOffset(0, 6);
  shadow->setColor(QColor(0, 0, 0, 70));
  setGraphicsEffect(shadow);

  m_close = new CloseCircle(m_english ? QStringLiteral("Close") : QStringLiteral("关闭"), this);
  connect(m_close, &QAbstractButton::clicked, this, [this] {
    if (m_layer) m_layer->closeLayer();
  });
  m_title = contactLabel(QStringLiteral("Norvalet ") + m_record.version, 26, this, 1, true);
  m_title->setWordWrap(false);

  m_notes = new QTextEdit(this);
  m_notes->setObjectName(QStringLiteral("whats-new-notes-scroll"));
  m_notes->viewport()->setObjectName(QStringLiteral("whats-new-notes"));
  m_notes->setReadOnly(true);
  m_notes->setFrameShape(QFrame::NoFrame);
  m_notes->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_notes->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_notes->viewport()->setAutoFillBackground(false);
  m_dimmed.add(m_notes, 0.85);
  // A margin would add to the measured height and shift the baseline.
  m_notes->document()->setDocumentMargin(0);
  // A font sized in points reports -1 pixels, which becomes 1 here and is lifted to scale 1 below,
  // so the notes are not drawn under 13 pixels. A 26 pixel font gives scale 2: text of 26 and
  // lines of 50.
  const qreal scale = std::max(1, QWidget::font().pixelSize()) / qreal(kNotesPixels);
  m_notes->document()->setDefaultFont(notesFont(std::max(scale, 1.0)));
  const QString joined = whatsNewLines(m_record.notes).join(u'\n');
  m_notes->setPlainText(joined.isEmpty() ? QStringLiteral(" ") : joined);
  // setPlainText() makes a block per line, so the line height is merged over the whole document
  // once the text is in place.
  QTextCursor cursor(m_notes->document());
  cursor.select(QTextCursor::Document);
  QTextBlockFormat lines;
  lines.setLineHeight(kLineHeight * std::max(scale, 1.0), QTextBlockFormat::FixedHeight);
  cursor.mergeBlockFormat(lines);
  m_notes->setAccessibleName(joined.isEmpty() ? QStringLiteral("更新内容") : joined);
  connect(m_notes->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { syncFade(); });

  m_fade = new Fade(this);
  m_separator = new Separator(this);
  m_phone = contactLabel(m_english ? QStringLiteral("You can also use Norvalet on your phone")
                                   : QStringLiteral("你还可以在手机上使用 Norvalet"),
                         14, this, 1, true);
  m_phone->setWordWrap(false);
  // A scroll area lets the line move sideways in a narrow card instead of being cut off.
  auto* row = new QScrollArea(this);
  row->setObjectName(QStringLiteral("whats-new-footer"));
  row->setFrameShape(QFrame::NoFrame);
  row->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  row->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  row->setFocusPolicy(Qt::NoFocus);
  row->setWidgetResizable(true);
  row->viewport()->setAutoFillBackground(false);
  auto* inner = new QWidget(row);
  inner->setAutoFillBackground(false);
  auto* line = new QHBoxLayout(inner);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(6);
  m_apps =
      contactLabel(m_english ? QStringLiteral("iPhone and Android apps keep your chats in sync.")
                             : QStringLiteral("iPhone 与 Android 版本，多端同步聊天。"),
                   12, inner);
  m_dimmed.add(m_apps, 0.5);
  m_apps->setWordWrap(false);
  line->addWidget(m_apps);
  m_try = new DialogTextButton(
      m_english ? QStringLiteral("Try it") : QStringLiteral("立即体验"), [this] { tryDownloads(); },
      inner);
  line->addWidget(m_try);
  line->addStretch();
  row->setWidget(inner);
  m_dimmed.apply(palette());
  // The area fills its widget by default; the card's own background shows through instead.
  inner->setAutoFillBackground(false);
  m_footer = row;
}

// Lays out the real document at this width, so a call changes its wrapping although the method is
// const. Supplied metrics replace the measuring altogether.
std::pair<qreal, qreal> WhatsNewDialog::measureNotes(qreal width) const {
  if (m_deps.notesMetrics) return m_deps.notesMetrics(width);
  QTextDocument* document = m_notes->document();
  document->setTextWidth(width);
  const qreal height = document->documentLayout()->documentSize().height();
  qreal baseline = height;
  const QTextBlock first = document->firstBlock();
  if (first.isValid() && first.layout() && first.layout()->lineCount() > 0) {
    const QTextLine line = first.layout()->lineAt(0);
    // Distance from the document's top to the first line's baseline: block offset, line offset and
    // ascent added up.
    baseline = first.layout()->position().y() + line.y() + line.ascent();
  }
  return {height, baseline};
}

QSize WhatsNewDialog::cardSize(QSize window) {
  // Must match the width in whatsNewGeometry(), or the notes are measured at another wrapping than
  // they are shown with.
  const qreal width = std::min(window.width() - 40, kMaxWidth);
  const auto [height, baseline] = measureNotes(width - 2 * kSide);
  m_geometry = whatsNewGeometry(QSizeF(window), height, baseline);
  return QSize(static_cast<int>(std::floor(m_geometry.width)),
               static_cast<int>(std::floor(m_geometry.height)));
}

void WhatsNewDialog::resizeEvent(QResizeEvent*) { place(); }

void WhatsNewDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) m_dimmed.apply(palette());
  QWidget::changeEvent(event);
}

void WhatsNewDialog::place() {
  const WhatsNewGeometry& g = m_geometry;
  // Narrow windows can leave less than the two side margins, hence no width below zero.
  const int inner = std::max(0, static_cast<int>(g.width - 2 * kSide));
  m_close->move(12, 12);
  m_title->setGeometry(static_cast<int>(kSide), 64, inner, 40);
  m_notes->setGeometry(QRectF(kSide, g.notesTop, inner, std::max<qreal>(0, g.viewport)).toRect());
  m_notes->setVerticalScrollBarPolicy(g.overflow ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  m_fade->setGeometry(
      QRectF(kSide, g.notesTop + g.viewport - kFadeHeight, inner, kFadeHeight).toRect());
  m_separator->setGeometry(QRectF(32, g.separator, g.width - 64, 1).toRect());
  m_phone->setGeometry(static_cast<int>(kSide), static_cast<int>(g.separator + 22), inner, 22);
  m_footer->setGeometry(static_cast<int>(kSide), static_cast<int>(g.separator + 52), inner, 34);
  syncFade();
}

// isHidden() reads the fade's own flag, so the answer holds even while the card is not on screen.
bool WhatsNewDialog::fadeShown() const { return !m_fade->isHidden(); }

void WhatsNewDialog::syncFade() {
  // Notes that fit must not stay scrolled after the window grew. A changed value calls syncFade()
  // once more from the signal, where it is already 0 and signals nothing.
  if (!m_geometry.overflow) m_notes->verticalScrollBar()->setValue(0);
  m_fade->setVisible(m_geometry.fadeAt(m_notes->verticalScrollBar()->value()));
  m_fade->raise();
}

void WhatsNewDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 12, 12);
  // Cuts the two circles, which reach past the edges, to the rounded card.
  painter.setClipPath(shape);
  const bool dark = darkOf(this);
  painter.fillPath(shape, cardColor(dark));
  const QColor circle = dark ? QColor(255, 255, 255, 8) : QColor(7, 193, 96, 12);
  painter.setPen(Qt::NoPen);
  painter.setBrush(circle);
  painter.drawEllipse(QPointF(width() * 0.92, -20), 170, 170);
  painter.drawEllipse(QPointF(-40, height() * 0.55), 130, 130);
}

void WhatsNewDialog::tryDownloads() {
  // Ignores a call that arrives while an opener is still running.
  if (m_opening) return;
  m_opening = true;
  bool opened = false;
  if (isSafePageAddress(m_deps.downloadsPage)) {
    opened = m_deps.openUrl ? m_deps.openUrl(m_deps.downloadsPage)
                            : QDesktopServices::openUrl(m_deps.downloadsPage);
  }
  // A failed opening leaves the card open without a message.
  if (opened && m_layer) m_layer->closeLayer();
  m_opening = false;
}

ModalLayer* showWhatsNewDialog(QWidget* from, PendingWhatsNew record, WhatsNewDeps deps) {
  auto* card = new WhatsNewDialog(std::move(record), std::move(deps));
  ModalLayer::Options options;
  // A click beside the card does not close it; Escape does.
  options.barrierCloses = false;
  options.escapeCloses = true;
  // The layer calls back into the card by raw pointer, so the card must live as long as the layer
  // can ask for a size.
  options.cardSize = [card](QSize window) { return card->cardSize(window); };
  auto* layer = new ModalLayer(ModalLayer::dialogHost(from), card, options);
  // Without the layer the close button and the downloads link could not close the card.
  card->setLayer(layer);
  card->setFocus(Qt::OtherFocusReason);
  return layer;
}

}  // namespace norvalet::ui
