/*
 * Shows emoji in a scrolling grid whose content is thrown away and built anew on a change of mode,
 * query or recent list. The state behind it is the text of the search field, the search flag and a
 * recent list shared by the whole process; rebuild() reads the text and the list, while
 * setSearching() turns the flag into visible controls. A click on a cell goes to select(), which
 * records the emoji, queues a rebuild and then calls the owner. Because the content is replaced,
 * pointers to cells must not be kept across a rebuild.
 */
#include "ui/media/emoji_picker.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/design/accessible_role.h"
#include "ui/design/ds_tokens.h"
#include "ui/icons/app_icon.h"

namespace norvalet::ui {

namespace {

// One list shared by the panels of the process, created on first use and handed out by reference
// so the store can edit it in place. It has no lock, so its callers must stay on one thread.
QVector<EmojiPickerItem>& recentItems() {
  static QVector<EmojiPickerItem> items;
  return items;
}

// Derives tints from the palette's text colour, so they turn light or dark along with the theme.
QColor textAt(const QPalette& palette, qreal opacity) {
  QColor color = palette.color(QPalette::WindowText);
  color.setAlphaF(opacity);
  return color;
}

bool isDark(const QWidget* widget) { return brightnessOf(widget->palette()) == Brightness::dark; }

// One emoji of a grid: the emoji at 25 px, its name as label and tooltip.
class EmojiCell : public QAbstractButton {
 public:
  EmojiCell(const EmojiPickerItem& item, QWidget* parent) : QAbstractButton(parent) {
    setText(item.emoji);
    setToolTip(item.name);
    setAccessibleName(item.name);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches a cell but a mouse click does not focus it, so picking with the mouse leaves the
    // focus in the search field.
    setFocusPolicy(Qt::TabFocus);
    setFixedHeight(40);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Makes Qt send the HoverEnter and HoverLeave events on which event() repaints the highlight.
    setAttribute(Qt::WA_Hover);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || hasFocus()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(textAt(palette(), 0.055));
      painter.drawRoundedRect(rect(), 6, 6);
    }
    QFont emojiFont = font();
    emojiFont.setPixelSize(25);
    // The emoji font comes first; the widget's own families stay behind it as fallbacks.
    emojiFont.setFamilies(QStringList{QStringLiteral("Noto Color Emoji")} + font().families());
    painter.setFont(emojiFont);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignCenter, text());
  }
  bool event(QEvent* e) override {
    if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) update();
    return QAbstractButton::event(e);
  }
};

// A 34 px square tab of the bottom bar with one glyph.
class TabButton : public QAbstractButton {
 public:
  TabButton(AppIcon icon, const QString& label, QWidget* parent)
      : QAbstractButton(parent), m_icon(icon) {
    setToolTip(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(34, 34);
    setCheckable(true);
    setAccessibleTab(this);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isChecked() || hasFocus()) {
      painter.setPen(Qt::NoPen);
      // Focus on an unchecked tab gets the stronger tint, 0.08; a checked tab keeps 0.05 with or
      // without focus.
      painter.setBrush(textAt(palette(), hasFocus() && !isChecked() ? 0.08 : 0.05));
      painter.drawRoundedRect(rect(), 6, 6);
    }
    // The checked state also selects the filled glyph. If the lookup returns null, just the
    // background is drawn.
    if (const IconGlyph* glyph = AppIconGlyphs::glyph(
            m_icon, isChecked() ? AppIconVariant::filled : AppIconVariant::outline)) {
      paintAppIcon(painter, QRectF(7, 7, 20, 20), *glyph, textAt(palette(), 0.7));
    }
  }

 private:
  AppIcon m_icon;
};

// A decorative square icon in its outline form. The opacity is applied at paint time, so the
// colour follows the current palette.
class GlyphLabel : public QWidget {
 public:
  GlyphLabel(AppIcon icon, int side, qreal opacity, QWidget* parent)
      : QWidget(parent), m_icon(icon), m_opacity(opacity) {
    setFixedSize(side, side);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (const IconGlyph* glyph = AppIconGlyphs::glyph(m_icon, AppIconVariant::outline))
      paintAppIcon(painter, QRectF(rect()), *glyph, textAt(palette(), m_opacity));
  }

 private:
  AppIcon m_icon;
  qreal m_opacity;
};

// The 12 px glyph sits centred in a 28 px square (8 + 12 + 8), which gives the mouse a larger
// target than the icon itself.
class ClearButton : public QAbstractButton {
 public:
  explicit ClearButton(QWidget* parent) : QAbstractButton(parent) {
    setAccessibleName(QStringLiteral("清除表情搜索"));
    setToolTip(QStringLiteral("清除表情搜索"));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(28, 28);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (const IconGlyph* glyph = AppIconGlyphs::glyph(AppIcon::closeCircle, AppIconVariant::filled))
      paintAppIcon(painter, QRectF(8, 8, 12, 12), *glyph, textAt(palette(), 0.45));
  }
};

}  // namespace

// Names, keywords and query are lowered before comparing, while the emoji is compared as typed.
// Hits keep the order of the catalogue.
QVector<EmojiPickerItem> searchEmoji(const QString& query) {
  const QString lowered = query.toLower();
  QVector<EmojiPickerItem> found;
  for (const EmojiPickerItem& item : emojiCatalog()) {
    if (item.emoji.contains(query) || item.name.toLower().contains(lowered) ||
        item.keywords.toLower().contains(lowered)) {
      found.push_back(item);
    }
  }
  return found;
}

void EmojiRecentStore::remember(const QString& emoji) {
  const auto& catalog = emojiCatalog();
  const auto it = std::find_if(catalog.begin(), catalog.end(),
                               [&](const EmojiPickerItem& item) { return item.emoji == emoji; });
  // The lookup yields the full catalogue entry, so the recent list carries the name and keywords
  // the cells need. Unknown text leaves the list as it was.
  if (it == catalog.end()) return;
  QVector<EmojiPickerItem>& recent = recentItems();
  // Dropping the old entry before prepending keeps one entry per emoji and moves a repeat to the
  // front: [A, B] becomes [B, A] when B is picked again.
  recent.removeIf([&](const EmojiPickerItem& item) { return item.emoji == emoji; });
  recent.prepend(*it);
  while (recent.size() > kLimit) recent.removeLast();
}

QVector<EmojiPickerItem> EmojiRecentStore::items() { return recentItems(); }

void EmojiRecentStore::clearForTesting() { recentItems().clear(); }

EmojiPickerPanel::EmojiPickerPanel(std::function<void(const QString&)> onSelected, QWidget* parent)
    : QWidget(parent), m_onSelected(std::move(onSelected)) {
  setFixedSize(kSide, kSide);
  setAccessibleRole(this, QAccessible::Grouping);
  setAccessibleName(QStringLiteral("表情"));
  auto* column = new QVBoxLayout(this);
  // The 1 px margin keeps the children off the outline drawn by paintEvent().
  column->setContentsMargins(1, 1, 1, 1);
  column->setSpacing(0);

  m_searchBar = new QWidget(this);
  auto* barRow = new QHBoxLayout(m_searchBar);
  barRow->setContentsMargins(18, 14, 18, 0);
  auto* box = new QFrame(m_searchBar);
  box->setObjectName(QStringLiteral("emoji-search-box"));
  auto* boxRow = new QHBoxLayout(box);
  boxRow->setContentsMargins(10, 0, 0, 0);
  boxRow->setSpacing(6);
  boxRow->addWidget(new GlyphLabel(AppIcon::search, 15, 0.45, box));
  m_field = new QLineEdit(box);
  m_field->setFrame(false);
  m_field->setPlaceholderText(QStringLiteral("搜索表情，如：开心、谢谢"));
  m_field->setAccessibleName(QStringLiteral("搜索表情"));
  QFont fieldFont = m_field->font();
  fieldFont.setPixelSize(12);
  m_field->setFont(fieldFont);
  boxRow->addWidget(m_field, 1);
  m_clear = new ClearButton(box);
  boxRow->addWidget(m_clear);
  barRow->addWidget(box, 1);
  auto* cancel = new QPushButton(QStringLiteral("取消"), m_searchBar);
  cancel->setFlat(true);
  cancel->setAccessibleName(QStringLiteral("取消"));
  m_cancel = cancel;
  barRow->addWidget(cancel);
  column->addWidget(m_searchBar);
  box->setFixedHeight(32);
  // The selector by object name confines this style to the frame; a rule without a selector would
  // also reach the field and the button inside it.
  box->setStyleSheet(QStringLiteral("#emoji-search-box { background: %1; border-radius: 6px; }")
                         .arg(isDark(this) ? QStringLiteral("#454545") : QStringLiteral("white")));

  m_scroll = new QScrollArea(this);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The content takes the width of the viewport, so the expanding cells share it and no sideways
  // scrolling is needed.
  m_scroll->setWidgetResizable(true);
  m_scroll->viewport()->setAutoFillBackground(false);
  column->addWidget(m_scroll, 1);

  auto* divider = new QWidget(this);
  divider->setFixedHeight(1);
  divider->setAutoFillBackground(true);
  QPalette dividerPalette = divider->palette();
  // The value is ARGB: an alpha of 0x0D is 13 of 255, about 5 % of white or black.
  dividerPalette.setColor(QPalette::Window,
                          QColor::fromRgba(isDark(this) ? 0x0DFFFFFF : 0x0D000000));
  divider->setPalette(dividerPalette);
  column->addWidget(divider);

  auto* bottom = new QWidget(this);
  bottom->setFixedHeight(48);
  auto* bottomRow = new QHBoxLayout(bottom);
  bottomRow->setContentsMargins(18, 0, 18, 0);
  bottomRow->setSpacing(16);
  m_searchTab = new TabButton(AppIcon::search, QStringLiteral("搜索表情"), bottom);
  m_allTab = new TabButton(AppIcon::emoji, QStringLiteral("所有表情"), bottom);
  bottomRow->addWidget(m_searchTab);
  bottomRow->addWidget(m_allTab);
  bottomRow->addStretch(1);
  column->addWidget(bottom);

  // This tab toggles the search, while the other tab and the cancel button just leave it.
  connect(m_searchTab, &QAbstractButton::clicked, this, [this] { setSearching(!m_searching); });
  connect(m_allTab, &QAbstractButton::clicked, this, [this] { setSearching(false); });
  connect(m_cancel, &QAbstractButton::clicked, this, [this] { setSearching(false); });
  // Clearing a filled field emits textChanged, which rebuilds the grid. Search mode stays on, and
  // the focus goes back so that typing can continue.
  connect(m_clear, &QAbstractButton::clicked, this, [this] {
    m_field->clear();
    m_field->setFocus();
  });
  connect(m_field, &QLineEdit::textChanged, this, [this] { rebuild(); });
  // Has to come last: it uses the search bar, the field, both tabs, the clear button and the
  // scroll area, and it builds the first content.
  setSearching(false);
}

// Blanks alone count as no query, so they show the whole catalogue.
QString EmojiPickerPanel::query() const { return m_field->text().trimmed(); }

void EmojiPickerPanel::setSearching(bool searching) {
  m_searching = searching;
  m_searchBar->setVisible(searching);
  // Qt has already toggled a clicked tab by the time this runs. Setting both from the flag keeps
  // exactly one checked, even when the tab that was already active is clicked.
  m_searchTab->setChecked(searching);
  m_allTab->setChecked(!searching);
  if (!searching) {
    const bool hadFocus = m_field->hasFocus();
    // Without the block, clearing a filled field would run rebuild() through textChanged, and the
    // call below would build the grid a second time.
    m_field->blockSignals(true);
    m_field->clear();
    m_field->blockSignals(false);
    if (hadFocus) m_searchTab->setFocus();
  }
  rebuild();
  if (searching) {
    QPointer<EmojiPickerPanel> self(this);
    // Runs on a later turn of the event loop. The flag is read again because search may have been
    // left by then, and the field would be hidden.
    QTimer::singleShot(0, this, [self] {
      if (self && self->m_searching) self->m_field->setFocus();
    });
  }
}

void EmojiPickerPanel::addHeading(QVBoxLayout* column, const QString& text) {
  auto* heading = new QLabel(text, m_content);
  heading->setTextFormat(Qt::PlainText);
  // headings() finds its labels by this name, so the two strings must stay equal.
  heading->setObjectName(QStringLiteral("emoji-heading"));
  QFont font = heading->font();
  font.setPixelSize(12);
  font.setWeight(QFont::DemiBold);
  heading->setFont(font);
  QPalette palette = heading->palette();
  palette.setColor(QPalette::WindowText, textAt(this->palette(), 0.5));
  heading->setPalette(palette);
  column->addWidget(heading);
  column->addSpacing(14);
}

void EmojiPickerPanel::addGrid(QVBoxLayout* column, const QVector<EmojiPickerItem>& items) {
  auto* grid = new QGridLayout;
  grid->setSpacing(4);
  for (int i = 0; i < items.size(); ++i) {
    auto* cell = new EmojiCell(items[i], m_content);
    // The emoji is captured by value because the vector may be gone by the time of a click.
    connect(cell, &QAbstractButton::clicked, this, [this, emoji = items[i].emoji] { select(emoji); });
    // Fills row by row: with ten columns, item 23 lands in row 2, column 3, counted from zero.
    grid->addWidget(cell, i / kColumns, i % kColumns);
  }
  // Empty columns get their stretch too, so a row of three matches fills three tenths of the width
  // instead of all of it.
  for (int c = 0; c < kColumns; ++c) grid->setColumnStretch(c, 1);
  column->addLayout(grid);
}

void EmojiPickerPanel::rebuild() {
  // Read before the swap, since setWidget() puts the scroll bar back to the top.
  const int keepScroll = m_scroll->verticalScrollBar()->value();
  // The content widget carries the query it was built for, so this must be compared before
  // m_content is replaced. On the first build there is no content and the result is false.
  const bool queryChanged = m_content && m_content->property("query").toString() != query();
  // From here on, addHeading() and addGrid() fill the new widget. It has no parent until
  // setWidget() hands it to the scroll area, which still holds the old one.
  m_content = new QWidget;
  m_content->setProperty("query", query());
  m_content->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(m_content);
  column->setContentsMargins(18, 22, 18, 14);
  column->setSpacing(0);
  const QString q = query();
  const QVector<EmojiPickerItem> recent = EmojiRecentStore::items();
  // Recent picks appear above the full catalogue and are left out of search results.
  if (q.isEmpty() && !recent.isEmpty()) {
    addHeading(column, QStringLiteral("最近使用"));
    addGrid(column, recent);
    column->addSpacing(14);
  }
  addHeading(column, q.isEmpty() ? QStringLiteral("所有表情") : QStringLiteral("搜索结果"));
  const QVector<EmojiPickerItem> matches = q.isEmpty() ? emojiCatalog() : searchEmoji(q);
  if (matches.isEmpty()) {
    column->addSpacing(70);
    auto* glyph = new GlyphLabel(AppIcon::search, 28, 0.35, m_content);
    column->addWidget(glyph, 0, Qt::AlignHCenter);
    auto* nothing = new QLabel(QStringLiteral("没有找到相关表情"), m_content);
    // showsNothingFound() looks for this name.
    nothing->setObjectName(QStringLiteral("emoji-nothing"));
    nothing->setTextFormat(Qt::PlainText);
    QFont font = nothing->font();
    font.setPixelSize(12);
    nothing->setFont(font);
    column->addWidget(nothing, 0, Qt::AlignHCenter);
    column->addSpacing(70);
  } else {
    addGrid(column, matches);
  }
  column->addStretch(1);
  // Tests the raw text, not the trimmed query, so a field holding just blanks can still be
  // cleared.
  m_clear->setVisible(!m_field->text().isEmpty());
  m_scroll->setWidget(m_content);  // deletes the previous content
  // A new query or mode starts at the top; a pick keeps the place.
  m_scroll->verticalScrollBar()->setValue(queryChanged ? 0 : keepScroll);
}

void EmojiPickerPanel::select(const QString& emoji) {
  // Recorded before the rebuild is queued, so the new content already has this pick in its recent
  // row.
  EmojiRecentStore::remember(emoji);
  // Rebuilt after the click has returned: the cell that was clicked goes with the old content.
  QPointer<EmojiPickerPanel> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->rebuild();
  });
  // The owner hears of the pick at once, before the queued rebuild. The check matters because
  // calling an empty std::function throws.
  if (m_onSelected) m_onSelected(emoji);
}

// The cells are the only buttons inside the content. They come out in order of creation, and
// rebuild() creates the recent row first.
QList<QAbstractButton*> EmojiPickerPanel::cells() const {
  QList<QAbstractButton*> out;
  if (!m_content) return out;
  for (QAbstractButton* button : m_content->findChildren<QAbstractButton*>()) out << button;
  return out;
}

QStringList EmojiPickerPanel::headings() const {
  QStringList out;
  if (!m_content) return out;
  for (QLabel* label : m_content->findChildren<QLabel*>(QStringLiteral("emoji-heading")))
    out << label->text();
  return out;
}

bool EmojiPickerPanel::showsNothingFound() const {
  return m_content && m_content->findChild<QLabel*>(QStringLiteral("emoji-nothing"));
}

void EmojiPickerPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(textAt(palette(), 0.1), 1));
  painter.setBrush(QColor::fromRgba(isDark(this) ? 0xFF222222 : 0xFFF9F9F9));
  // The half pixel inset puts the centre of the 1 px pen on pixel centres, which keeps the outline
  // sharp and inside the widget.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

}  // namespace norvalet::ui
