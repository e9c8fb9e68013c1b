/*
 * Shows the draft's files as a scrolling row of cards, each with a picture or a file glyph and a
 * remove button at its corner. The draft holds the truth: a click or a removal changes it first,
 * and a queued applyChange then rebuilds the cards and tells the owner. Code that changes the
 * draft itself must call sync, which does not call the owner back. Cards are replaced rather than
 * updated, so an item and its selected state stay fixed for a card's life.
 */
#include "ui/composer/composer_attachment_strip.h"

#include <QHBoxLayout>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include "ui/design/accessible_role.h"
#include "ui/design/ds_tokens.h"
#include "ui/kit/glyph_button.h"

namespace norvalet::ui {

namespace {

constexpr int kImageSide = 60;
constexpr int kFileWidth = 226;
constexpr int kCardHeight = 60;
constexpr int kRemoveSide = 20;
constexpr int kOverlap = 4;
// Room around a card for the remove button that overlaps its corner.
constexpr int kMargin = kRemoveSide - kOverlap;

AppIcon fileGlyph(const QString& name) {
  // Compared in lower case, so "Report.PDF" gets the same glyph as "report.pdf". A name without a
  // dot is compared whole.
  const QString lowered = name.toLower();
  const int dot = lowered.lastIndexOf(QLatin1Char('.'));
  const QString ext = dot < 0 ? lowered : lowered.mid(dot + 1);
  if (ext == "doc" || ext == "docx" || ext == "rtf") return AppIcon::docText;
  if (ext == "xls" || ext == "xlsx" || ext == "csv") return AppIcon::table;
  if (ext == "ppt" || ext == "pptx") return AppIcon::slides;
  if (ext == "zip" || ext == "rar" || ext == "7z") return AppIcon::docZip;
  if (ext == "pdf") return AppIcon::docRich;
  return AppIcon::doc;
}

// The picture at 120 px wide, its size read from the header first; an oversized or broken file
// gives none.
QImage thumbnail(const QString& path) {
  QImageReader reader(path);
  const QSize size = reader.size();
  if (!size.isValid() || size.width() <= 0 || size.height() <= 0) return {};
  // Multiplied in 64 bits, as the product of two large sides would overflow an int. The limit is
  // checked before any pixels are decoded.
  if (qint64(size.width()) * size.height() > 100'000'000) return {};
  // Small pictures are not enlarged: one 80 px wide stays at 80.
  const int width = std::min(120, size.width());
  // 4000 x 3000 becomes 120 x 90. For 10000 x 10 the division gives 0, and the lower bound of 1
  // keeps the size valid.
  reader.setScaledSize(QSize(width, std::max(1, int(qint64(size.height()) * width / size.width()))));
  // Gives a null image when decoding fails, which paintEvent answers with the alert glyph.
  return reader.read();
}

}  // namespace

ComposerAttachmentCard::ComposerAttachmentCard(ComposerAttachmentItem item, bool selected,
                                               QWidget* parent)
    : QAbstractButton(parent), m_item(std::move(item)), m_selected(selected) {
  setCursor(Qt::PointingHandCursor);
  setToolTip(m_item.name);
  setAccessibleName(QStringLiteral("待发送附件 ") + m_item.name);
  setCheckable(true);
  // Painting goes by m_selected and not by the checked state, which a click toggles; the rebuild
  // that follows sets both from the draft.
  setChecked(selected);
  // Decoded while the card is made, so each rebuild of the strip reads the image files again.
  if (m_item.isImage) m_picture = thumbnail(m_item.path);
  m_remove = new GlyphButton(AppIcon::closeCircle, AppIconVariant::filled, kRemoveSide, 14, 0.55,
                             QStringLiteral("移除附件"), this);
  m_remove->setToolTip(QStringLiteral("移除"));
  m_remove->setCursor(Qt::PointingHandCursor);
  connect(m_remove, &QAbstractButton::clicked, this, [this] { Q_EMIT removeRequested(m_item.id); });
  syncRemove();
}

QAbstractButton* ComposerAttachmentCard::removeButton() const { return m_remove; }

QSize ComposerAttachmentCard::sizeHint() const {
  // Larger than the painted box: an image card asks for 76 x 68 px around its 60 x 60 box, a file
  // card for 242 x 68.
  return QSize((m_item.isImage ? kImageSide : kFileWidth) + kMargin, kCardHeight + kMargin / 2);
}

// A selected card keeps its button without the pointer over it.
void ComposerAttachmentCard::syncRemove() { m_remove->setVisible(m_hovered || m_selected); }

void ComposerAttachmentCard::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  m_hovered = true;
  syncRemove();
  update();
}

void ComposerAttachmentCard::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  // Moving onto the remove button, a child, is no leave of the card.
  m_hovered = underMouse();
  syncRemove();
  update();
}

void ComposerAttachmentCard::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  const int cardRight = (m_item.isImage ? kImageSide : kFileWidth);
  // With an image card the button spans x 52 to 72 and y 0 to 20, while the box ends at x 60 and
  // starts at y 8. It therefore sticks out over the top right corner and still lies inside the 76
  // px of the size hint.
  m_remove->setGeometry(cardRight + kOverlap - kRemoveSide + kMargin / 2, 0, kRemoveSide,
                        kRemoveSide);
}

void ComposerAttachmentCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const DSColors colors = DSColors::of(palette());
  const bool dark = colors.brightness() == Brightness::dark;
  // Starts 8 px down, leaving the strip above for the upper part of the remove button. This must
  // agree with resizeEvent and sizeHint.
  const QRectF box(0, kMargin / 2.0, m_item.isImage ? kImageSide : kFileWidth, kCardHeight);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(m_selected ? 0xFF9DF09D : colors.listBackground()));
  painter.drawRoundedRect(box, 6, 6);
  if (hasFocus()) {
    painter.setPen(QPen(QColor::fromRgba(kAccentColor), 1.5));
    painter.setBrush(Qt::NoBrush);
    // Inset by half the 1.5 px pen, so the focus ring stays inside the box.
    painter.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
    painter.setPen(Qt::NoPen);
  }
  if (m_item.isImage) {
    if (!m_picture.isNull()) {
      QPainterPath clip;
      clip.addRoundedRect(box, 4, 4);
      painter.setClipPath(clip);
      // Scaled to cover the square, then centred: a 120 x 90 thumbnail becomes 80 x 60, and the
      // clip cuts 10 px from each side.
      const QSizeF scaled = QSizeF(m_picture.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
      const QRectF target(box.center().x() - scaled.width() / 2,
                          box.center().y() - scaled.height() / 2, scaled.width(), scaled.height());
      painter.drawImage(target, m_picture);
      // The clip must end here, or later painting would be confined to the picture's outline.
      painter.setClipping(false);
    } else if (const IconGlyph* glyph =
                   AppIconGlyphs::glyph(AppIcon::photoAlert, AppIconVariant::outline)) {
      const QRectF area(box.center().x() - 9, box.center().y() - 9, 18, 18);
      paintAppIcon(painter, area, *glyph, dark ? QColor(255, 255, 255, 128) : QColor(0, 0, 0, 128));
    }
    // An image card has no written name or size; its name is in the tooltip and the accessible
    // name.
    return;
  }
  // For the 226 px box this runs from x 11 to 212. The glyph then starts at 180, and 161 px remain
  // for the text after an 8 px gap.
  const QRectF inner = box.adjusted(11, 0, -14, 0);
  const double glyphLeft = inner.right() - 32;
  // A selected card has the same light fill in both themes, so its name is dark there whatever the
  // palette says.
  const QColor textColor =
      m_selected ? QColor::fromRgba(0xE0000000) : palette().color(QPalette::WindowText);
  QFont nameFont = font();
  nameFont.setPixelSize(14);
  QFont sizeFont = font();
  sizeFont.setPixelSize(12);
  const QFontMetricsF nameMetrics(nameFont);
  const QFontMetricsF sizeMetrics(sizeFont);
  // Empty for a size of 0, as with a folder; the name is then centred alone.
  const QString size = displaySize(m_item.size);
  const double textWidth = glyphLeft - 8 - inner.left();
  const double blockHeight =
      nameMetrics.height() + (size.isEmpty() ? 0 : 6 + sizeMetrics.height());
  // Centres name, gap and size as one block; the 6 px gap here must match the step before the size
  // is drawn.
  double y = inner.center().y() - blockHeight / 2;
  painter.setFont(nameFont);
  painter.setPen(textColor);
  painter.drawText(QRectF(inner.left(), y, textWidth, nameMetrics.height()), Qt::AlignLeft,
                   nameMetrics.elidedText(m_item.name, Qt::ElideRight, textWidth));
  if (!size.isEmpty()) {
    y += nameMetrics.height() + 6;
    painter.setFont(sizeFont);
    QColor timeColor = palette().color(QPalette::WindowText);
    timeColor.setAlphaF(0.45);
    painter.setPen(timeColor);
    painter.drawText(QRectF(inner.left(), y, textWidth, sizeMetrics.height()), Qt::AlignLeft, size);
  }
  // The lookup may give no glyph, and the space at the right then stays blank.
  if (const IconGlyph* glyph = AppIconGlyphs::glyph(fileGlyph(m_item.name), AppIconVariant::outline)) {
    const QRectF area(glyphLeft, inner.center().y() - 16, 32, 32);
    paintAppIcon(painter, area, *glyph, QColor::fromRgba(dark ? 0xFF4A4F58 : 0xFFDDE1EA));
  }
}

ComposerAttachmentStrip::ComposerAttachmentStrip(ComposerAttachmentDraft& draft,
                                                 std::function<void()> onChanged, QWidget* parent)
    : QScrollArea(parent), m_draft(draft), m_onChanged(std::move(onChanged)) {
  setFrameShape(QFrame::NoFrame);
  setFixedHeight(kHeight);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setWidgetResizable(true);
  setAccessibleRole(this, QAccessible::Grouping);
  setAccessibleName(QStringLiteral("待发送附件"));
  viewport()->setAutoFillBackground(false);
  m_row = new QWidget;
  m_row->setAutoFillBackground(false);
  auto* layout = new QHBoxLayout(m_row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8 - kMargin);
  setWidget(m_row);
  // Comes last because it needs m_row and its layout; files already in the draft appear at once.
  sync();
}

QList<ComposerAttachmentCard*> ComposerAttachmentStrip::cards() const {
  // Finds cards by parentage, so a card counts from its construction until sync takes its parent
  // away.
  return m_row->findChildren<ComposerAttachmentCard*>(QString(), Qt::FindDirectChildrenOnly);
}

void ComposerAttachmentStrip::sync() {
  auto* layout = static_cast<QHBoxLayout*>(m_row->layout());
  // cards() returns a list of its own, so taking children away inside the loop does not disturb
  // it.
  for (ComposerAttachmentCard* card : cards()) {
    layout->removeWidget(card);
    // Deletion waits for the event loop, as the card may still have events under way. Clearing the
    // parent hides it and takes it out of cards() at once.
    card->deleteLater();
    card->setParent(nullptr);
  }
  while (QLayoutItem* rest = layout->takeAt(0)) delete rest;
  // The loop above has also removed the stretch of the previous sync; without that, one more would
  // pile up on each rebuild.
  const QSet<qint64> selection = m_draft.selection();
  for (const ComposerAttachmentItem& item : m_draft.items()) {
    auto* card = new ComposerAttachmentCard(item, selection.contains(item.id), m_row);
    // The id is copied into the handler. The draft changes at once, while the widgets follow from
    // the event loop; with the strip as context, Qt drops the queued call if the strip is
    // destroyed first.
    connect(card, &QAbstractButton::clicked, this, [this, id = item.id] {
      m_draft.select(id);
      // The card that was clicked is rebuilt; the change goes out after the click has returned.
      QMetaObject::invokeMethod(this, [this] { applyChange(); }, Qt::QueuedConnection);
    });
    connect(card, &ComposerAttachmentCard::removeRequested, this, [this](qint64 id) {
      // The signal comes from a button inside the card, so rebuilding here would take the card
      // away in the middle of its own signal.
      m_draft.remove({id});
      QMetaObject::invokeMethod(this, [this] { applyChange(); }, Qt::QueuedConnection);
    });
    layout->addWidget(card);
  }
  // Takes up the spare width at the end, so a few cards stay together at the start of the row.
  layout->addStretch(1);
}

void ComposerAttachmentStrip::applyChange() {
  // Rebuilds before calling out, so the owner finds cards() in step with the draft.
  sync();
  if (m_onChanged) m_onChanged();
}

}  // namespace norvalet::ui
