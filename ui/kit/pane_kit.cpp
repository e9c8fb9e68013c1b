/*
 * Builds the small widgets that panes are put together from. Glyph colours are read from the
 * palette at paint time, while the search input, a real QLineEdit, has its own palette rebuilt
 * when the field's palette changes. The search field does not decide the query: typing and
 * clearing are reported through the callback, and the owner answers with setQuery, which alone
 * shows or hides the clear button after construction. A glyph lookup that yields null leaves out
 * the icon and nothing else.
 */
#include "ui/kit/pane_kit.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "ui/design/accessible_role.h"
#include "ui/design/ds_tokens.h"
#include "ui/design/painting.h"
#include "ui/design/plain_text.h"
#include "ui/design/win_metrics.h"

namespace norvalet::ui {
namespace {

QColor textColor(const QWidget* widget) { return widget->palette().color(QPalette::WindowText); }

class ClearButton : public QAbstractButton {
 public:
  explicit ClearButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(18, 18);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("清除"));
    // Tab focus only: a click on the button leaves the cursor in the input.
    setFocusPolicy(Qt::TabFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const IconGlyph* glyph = AppIconGlyphs::glyph(AppIcon::closeCircle, AppIconVariant::filled);
    if (!glyph) return;
    QPainter painter(this);
    paintAppIcon(painter, QRectF(3, 3, 12, 12), *glyph, withOpacity(textColor(this), 0.35));
  }
};

class SearchGlyph : public QWidget {
 public:
  explicit SearchGlyph(QWidget* parent) : QWidget(parent) { setFixedSize(12, 12); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const IconGlyph* glyph = AppIconGlyphs::glyph(AppIcon::search, AppIconVariant::outline);
    if (!glyph) return;
    QPainter painter(this);
    paintAppIcon(painter, QRectF(rect()), *glyph, withOpacity(textColor(this), 0.5));
  }
};

}  // namespace

PaneHeader::PaneHeader(QWidget* child, int horizontalPadding, std::optional<QColor> background,
                       QWidget* parent)
    : QWidget(parent), m_background(background) {
  setFixedHeight(48);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(horizontalPadding, 0, horizontalPadding, 0);
  // Adding the child to the layout makes the header its parent and owner.
  layout->addWidget(child, 1, Qt::AlignVCenter);
}

void PaneHeader::paintEvent(QPaintEvent*) {
  if (!m_background) return;
  QPainter(this).fillRect(rect(), *m_background);
}

PaneTitle::PaneTitle(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QFont font = this->font();
  font.setPixelSize(15);
  font.setWeight(QFont::DemiBold);
  setFont(font);
  setMinimumWidth(0);
  // The cut text would otherwise feed the size hint and with it the layout; Ignored lets the title
  // shrink below its text.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // The font must be in place before this call, which measures with it.
  setTitle(text);
}

void PaneTitle::setTitle(const QString& text) {
  m_text = text;
  setAccessibleName(text);
  elide();
}

void PaneTitle::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void PaneTitle::elide() {
  // Cutting always starts from the full m_text, so a title that grows wider gets its letters back.
  setText(fontMetrics().elidedText(m_text, Qt::ElideRight, std::max(0, width())));
  setToolTip(text() != m_text ? plainTooltip(m_text) : QString());
  // The title itself is the name; the tooltip's markup must not become its description.
  setAccessibleDescription(QString());
}

PaneSearchField::PaneSearchField(const QString& query, ChangeAction onChanged, const QString& hint,
                                 QWidget* parent)
    : QWidget(parent), m_query(query), m_onChanged(std::move(onChanged)) {
  setFixedHeight(26);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(7, 0, 7, 0);
  row->setSpacing(0);
  row->addWidget(new SearchGlyph(this), 0, Qt::AlignVCenter);
  row->addSpacing(5);
  m_input = new QLineEdit(query, this);
  m_input->setFrame(false);
  m_input->setPlaceholderText(hint);
  m_input->setAccessibleName(hint);
  m_input->setAttribute(Qt::WA_MacShowFocusRect, false);
  QFont font = m_input->font();
  font.setPixelSize(12);
  m_input->setFont(font);
  row->addWidget(m_input, 1);
  m_clear = new ClearButton(this);
  row->addWidget(m_clear, 0, Qt::AlignVCenter);
  m_clear->setVisible(!query.isEmpty());
  // textEdited fires for typing but not for setText or clear, so setQuery does not echo back to
  // the owner, and the clear button below has to report by itself.
  connect(m_input, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (m_onChanged) m_onChanged(text);
  });
  connect(m_clear, &QAbstractButton::clicked, this, [this] {
    m_input->clear();
    if (m_onChanged) m_onChanged(QString());
  });
  applyColors();
}

void PaneSearchField::setQuery(const QString& query) {
  m_query = query;
  // Setting equal text would still move the cursor to the end, even in the middle of typing.
  if (m_input->text() != query) m_input->setText(query);
  m_clear->setVisible(!query.isEmpty());
}

void PaneSearchField::applyColors() {
  QPalette palette = m_input->palette();
  // The transparent base lets the rounded box drawn by paintEvent show behind the text.
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::PlaceholderText, withOpacity(textColor(this), 0.5));
  m_input->setPalette(palette);
}

void PaneSearchField::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // applyColors changes the palette of the child m_input, not of this widget, so it does not
  // trigger itself.
  if (event->type() == QEvent::PaletteChange) applyColors();
}

void PaneSearchField::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const bool dark = brightnessOf(palette()) == Brightness::dark;
  fillRoundedBox(painter, QRectF(rect()), 6, QColor::fromRgba(dark ? 0xFF222222 : 0xFFFAFAFA));
}

EmptyPanePlaceholder::EmptyPanePlaceholder(const QString& label, QWidget* parent)
    : QWidget(parent) {
  // The label is not drawn: it is what assistive technology reads for the icon.
  setAccessibleRole(this, QAccessible::StaticText);
  setAccessibleName(label);
}

void EmptyPanePlaceholder::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The fill comes before the glyph check, so the pane is covered even without an icon.
  painter.fillRect(rect(), QColor::fromRgba(WinColors::chat(palette())));
  const IconGlyph* glyph = AppIconGlyphs::glyph(AppIcon::chatEmpty, AppIconVariant::outline);
  if (!glyph) return;
  const bool dark = brightnessOf(palette()) == Brightness::dark;
  const QColor ink = withOpacity(dark ? QColor(Qt::white) : QColor(Qt::black), 0.09);
  // Half of 66 is 33: in a pane 400 px wide the icon starts at 167.
  const QRectF box(QPointF(width() / 2.0 - 33, height() / 2.0 - 33), QSizeF(66, 66));
  paintAppIcon(painter, box, *glyph, ink);
}

PendingAction::PendingAction(AppIcon icon, const QString& label, int size, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon), m_size(size) {
  setFixedSize(size, size);
  setEnabled(false);
  setAccessibleName(label);
  setPendingToolTip(this, label);
}

void PendingAction::paintEvent(QPaintEvent*) {
  const IconGlyph* glyph = AppIconGlyphs::glyph(m_icon, AppIconVariant::outline);
  if (!glyph) return;
  QPainter painter(this);
  // A disabled widget's palette answers with its disabled colours, so the ink starts from those.
  paintAppIcon(painter, QRectF(rect()), *glyph, withOpacity(textColor(this), 0.25));
}

}  // namespace norvalet::ui
