/*
 * Shows a popup menu as a child widget laid over the whole window rather than as a window of its
 * own. PopupMenuOverlay builds an AppPopupMenu, which builds one MenuRow per entry; a row's click
 * reaches choose, which gives back the focus and completes the result with the row's index. Arrow
 * and Escape keys end up in the overlay, directly or through its filter on the rows. Size and
 * position come from two free functions, run again whenever the window is resized. An overlay
 * destroyed without a choice completes with -1.
 */
#include "ui/kit/popup_menu.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/design/accessible_role.h"
#include "ui/design/ds_tokens.h"
#include "ui/design/painting.h"

namespace norvalet::ui {
namespace {

constexpr int kMargin = 8;
constexpr int kMinimumWidth = 108;
constexpr int kPanelRadius = 6;
constexpr int kListPadding = 4;
constexpr int kFillInset = 4;

QRgb pick(bool dark, QRgb dark_value, QRgb light_value) { return dark ? dark_value : light_value; }

QFont labelFont(const QWidget* widget) {
  QFont font = widget->font();
  font.setPixelSize(14);
  font.setWeight(QFont::Normal);
  return font;
}

// Which part of a menu a widget is, as a property: the factory below is asked about every object
// that gains focus, the web engine's own among them, which are built without type information, so
// a dynamic_cast there crashes.
constexpr char kMenuPartProperty[] = "norvaletMenuPart";
// Numbering starts at 1 because an object without the property reads as 0.
enum MenuPart { kRowPart = 1, kPanelPart = 2 };

// Rows are announced as menu items and the panel as a menu, not as plain buttons and groups.
QAccessibleInterface* menuAccessible(const QString&, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  switch (object->property(kMenuPartProperty).toInt()) {
    case kRowPart: {
      // The unchecked cast holds because kRowPart is set by MenuRow's own constructor; marking
      // another class with it would break this.
      auto* row = static_cast<MenuRow*>(object);
      return new QAccessibleWidget(row, QAccessible::MenuItem, row->text());
    }
    case kPanelPart: {
      auto* menu = static_cast<AppPopupMenu*>(object);
      return new QAccessibleWidget(menu, QAccessible::PopupMenu, menu->accessibleName());
    }
    default:
      return nullptr;
  }
}

void installMenuAccessibility() {
  // The local static runs its initialiser once, however many menus are built.
  static const bool installed = [] {
    QAccessible::installFactory(&menuAccessible);
    return true;
  }();
  (void)installed;
}

class MenuSeparator : public QWidget {
 public:
  MenuSeparator(bool dark, QWidget* parent) : QWidget(parent), m_dark(dark) {
    setFixedHeight(1 + 2 * 4);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(QRect(12, 4, width() - 24, 1),
                     QColor::fromRgba(pick(m_dark, 0xFF2A2A2A, 0xFFEDEDED)));
  }

 private:
  bool m_dark;
};

}  // namespace

// An 800 by 600 overlay without insets leaves 784 by 584; a window smaller than the margins gives
// 0, not a negative size.
QSize menuMaximumSize(QSize overlay, QMargins insets) {
  return {std::max(0, overlay.width() - insets.left() - insets.right() - 2 * kMargin),
          std::max(0, overlay.height() - insets.top() - insets.bottom() - 2 * kMargin)};
}

// The menu opens right and down from the anchor and flips to the other side of it where it would
// cross the margin. In an overlay 800 px wide, a 200 px menu at x 700 would end at 900, past 792,
// so it opens at 500.
QPoint menuPosition(QSize overlay, QMargins insets, QPoint anchor, QSize menu) {
  const int w = menu.width();
  const int h = menu.height();
  int x = anchor.x();
  if (anchor.x() + w > overlay.width() - insets.right() - kMargin) x = anchor.x() - w;
  int y = anchor.y();
  if (anchor.y() + h > overlay.height() - insets.bottom() - kMargin) y = anchor.y() - h;
  // A flip can overshoot the near edge, so both axes are clamped. std::clamp needs an upper bound
  // not below the lower one, which the inner max ensures.
  const int min_x = insets.left() + kMargin;
  const int min_y = insets.top() + kMargin;
  // A menu wider or taller than the room sticks to the left or top margin.
  x = std::clamp(x, min_x, std::max(min_x, overlay.width() - insets.right() - kMargin - w));
  y = std::clamp(y, min_y, std::max(min_y, overlay.height() - insets.bottom() - kMargin - h));
  return {x, y};
}

MenuRow::MenuRow(PopupMenuEntry entry, bool dark, QWidget* parent)
    : QAbstractButton(parent), m_entry(std::move(entry)), m_dark(dark) {
  // Marked before the name is set: naming a widget can make Qt create and cache its accessible
  // interface, which without the mark would be the generic one.
  setProperty(kMenuPartProperty, kRowPart);
  setText(m_entry.label);
  setAccessibleName(m_entry.label);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::ArrowCursor);
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(m_entry.icon ? 36 : 28);
}

QSize MenuRow::sizeHint() const {
  const int label = QFontMetrics(labelFont(this)).horizontalAdvance(m_entry.label);
  // These are the offsets of paintEvent, so at this width the label box comes out as wide as the
  // label. With an icon a 40 px label makes 95, plus 8 for the insets, 103; without one, 52 and
  // 60.
  const int width = m_entry.icon ? 12 + 20 + 9 + label + 14 : 11 + label + 1;
  return {width + 2 * kFillInset, m_entry.icon ? 36 : 28};
}

void MenuRow::setKeyboardHighlight(bool on) {
  if (m_keyboardHighlight == on) return;
  m_keyboardHighlight = on;
  update();
}

void MenuRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool lit = highlighted();
  if (lit) {
    fillRoundedBox(painter, QRectF(rect()).adjusted(kFillInset, 0, -kFillInset, 0), 4,
                   QColor::fromRgba(pick(m_dark, 0xFF19AC71, 0xFF00B96F)));
  }
  const QColor ink =
      lit ? QColor(Qt::white) : QColor::fromRgba(pick(m_dark, 0xFFE1E1E5, 0xFF1A1A1A));
  const QRect inner = rect().adjusted(kFillInset, 0, -kFillInset, 0);
  int label_left = inner.left() + 11;
  int label_right = inner.right() - 1;
  if (m_entry.icon) {
    if (const IconGlyph* glyph = AppIconGlyphs::glyph(*m_entry.icon, AppIconVariant::outline)) {
      paintAppIcon(painter, QRectF(inner.left() + 12, (height() - 20) / 2.0, 20, 20), *glyph, ink);
    }
    // Set even when the glyph is missing, so the labels of icon rows stay aligned.
    label_left = inner.left() + 12 + 20 + 9;
    label_right = inner.right() - 14;
  }
  painter.setFont(labelFont(this));
  painter.setPen(ink);
  // Labels are drawn as plain text, one line, never as markup.
  const QRect label_box(label_left, 0, std::max(0, label_right - label_left + 1), height());
  painter.drawText(label_box, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                   fontMetrics().elidedText(m_entry.label, Qt::ElideRight, label_box.width()));
}

void MenuRow::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      click();
      return;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Escape:
      event->ignore();  // the overlay moves the focus or closes the menu
      return;
    default:
      QAbstractButton::keyPressEvent(event);
  }
}

void MenuRow::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  update();
}

void MenuRow::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  update();
}

void MenuRow::focusOutEvent(QFocusEvent* event) {
  QAbstractButton::focusOutEvent(event);
  // moveFocus lights the new row only after moving the focus, so this does not undo it.
  setKeyboardHighlight(false);
}

AppPopupMenu::AppPopupMenu(const std::vector<std::vector<PopupMenuEntry>>& sections, bool dark,
                           QWidget* parent)
    : QWidget(parent), m_dark(dark) {
  setProperty(kMenuPartProperty, kPanelPart);
  installMenuAccessibility();
  setAccessibleName(QStringLiteral("菜单"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(1, 1, 1, 1);
  m_scroll = new QScrollArea(this);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setWidgetResizable(true);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->viewport()->setAutoFillBackground(false);
  m_scroll->setStyleSheet(QStringLiteral("background: transparent;"));
  outer->addWidget(m_scroll);
  m_content = new QWidget;
  auto* list = new QVBoxLayout(m_content);
  list->setContentsMargins(0, kListPadding, 0, kListPadding);
  list->setSpacing(0);
  for (size_t s = 0; s < sections.size(); ++s) {
    if (s > 0) list->addWidget(new MenuSeparator(dark, m_content));
    for (const PopupMenuEntry& entry : sections[s]) {
      auto* row = new MenuRow(entry, dark, m_content);
      list->addWidget(row);
      // Rows are numbered straight across sections: after a first section of 2, the next one
      // starts at 2. The overlay reports this index.
      m_rows.push_back(row);
    }
  }
  m_scroll->setWidget(m_content);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(8);
  shadow->setOffset(0, 0);
  shadow->setColor(QColor::fromRgba(0x26000000));
  setGraphicsEffect(shadow);
}

QSize AppPopupMenu::contentSize() const {
  int width = kMinimumWidth;
  for (const MenuRow* row : m_rows) width = std::max(width, row->sizeHint().width());
  return {width + 2, m_content->sizeHint().height() + 2};
}

void AppPopupMenu::limitTo(QSize maximum) {
  const QSize wanted = contentSize();
  // Rows that no longer fit in height are reached by scrolling; labels that are too wide are
  // elided.
  setFixedSize(std::min(wanted.width(), maximum.width()),
               std::min(wanted.height(), maximum.height()));
}

void AppPopupMenu::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath panel;
  // Half a pixel in puts the 1 px outline on pixel centres, where antialiasing keeps its straight
  // edges sharp.
  panel.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kPanelRadius, kPanelRadius);
  painter.fillPath(panel, QColor::fromRgba(pick(m_dark, 0xFF242424, 0xFFF7F7F7)));
  painter.setPen(QPen(QColor::fromRgba(pick(m_dark, 0xFF2F2F2F, 0xFFDEDEDE)), 1));
  painter.drawPath(panel);
}

PopupMenuOverlay::PopupMenuOverlay(QWidget* context,
                                   const std::vector<std::vector<PopupMenuEntry>>& sections,
                                   QPoint globalPosition)
    : QWidget(context->window()), m_previousFocus(QApplication::focusWidget()) {
  // The menu looks as it would where it was opened.
  setPalette(context->palette());
  setFont(context->font());
  // The area around the menu: a click there dismisses it, as the label says.
  setAccessibleRole(this, QAccessible::PushButton);
  setAccessibleName(QStringLiteral("Dismiss"));
  setAttribute(Qt::WA_DeleteOnClose);
  setFocusPolicy(Qt::StrongFocus);
  const bool dark = brightnessOf(context->palette()) == Brightness::dark;
  m_menu = new AppPopupMenu(sections, dark, this);
  for (size_t i = 0; i < m_menu->rows().size(); ++i) {
    MenuRow* row = m_menu->rows()[i];
    connect(row, &QAbstractButton::clicked, this, [this, i] { choose(static_cast<int>(i)); });
    // The rows sit in a scroll area, which would take the arrows for itself.
    row->installEventFilter(this);
  }
  parentWidget()->installEventFilter(this);
  // The overlay gets its geometry first because the anchor and place() depend on it; showing comes
  // after, so the menu does not appear in the wrong spot.
  setGeometry(parentWidget()->rect());
  m_anchor = mapFromGlobal(globalPosition);
  place();
  show();
  raise();
  // The overlay itself takes the focus, so no row has it yet and the first Down goes to row 0.
  setFocus(Qt::PopupFocusReason);
}

PopupMenuOverlay::~PopupMenuOverlay() { m_result.complete(-1); }

void PopupMenuOverlay::choose(int index) {
  if (m_result.isDone()) return;
  // The focus goes back where it was before the menu took it (else Qt hands it to the next
  // control of the window), before the choice's own step, which may move it on.
  if (m_previousFocus && m_previousFocus->isVisible() && m_previousFocus->isEnabled())
    m_previousFocus->setFocus(Qt::PopupFocusReason);
  m_result.complete(index);
  hide();
  // The call comes from a signal of a child row, so deleting at once would destroy the sender
  // while it is still emitting.
  deleteLater();
}

void PopupMenuOverlay::place() {
  const QMargins insets;  // a desktop window has no safe-area insets
  // Limit first: the position depends on the final size. m_anchor stays as opened, so a menu
  // flipped in a small window can flip back when the window grows.
  m_menu->limitTo(menuMaximumSize(size(), insets));
  m_menu->move(menuPosition(size(), insets, m_anchor, m_menu->size()));
}

bool PopupMenuOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    place();
    return false;
  }
  if (event->type() == QEvent::KeyPress && watched != parentWidget()) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Escape || key == Qt::Key_Up || key == Qt::Key_Down) {
      keyPressEvent(static_cast<QKeyEvent*>(event));
      // Consumed, so neither the row nor the scroll area sees the key.
      return true;
    }
  }
  return false;
}

void PopupMenuOverlay::moveFocus(int step) {
  const auto& rows = m_menu->rows();
  if (rows.empty()) return;
  const int count = static_cast<int>(rows.size());
  int current = -1;
  for (int i = 0; i < count; ++i) {
    if (rows[i]->hasFocus()) current = i;
  }
  // Adding count keeps the remainder from going negative: with 5 rows, Down from 4 gives 10 % 5 =
  // 0 and Up from 0 gives 4 % 5 = 4. With no row focused, Down starts at the first and Up at the
  // last.
  const int next = current < 0 ? (step > 0 ? 0 : count - 1) : (current + step + count) % count;
  for (MenuRow* row : rows) row->setKeyboardHighlight(false);
  rows[next]->setFocus(Qt::TabFocusReason);
  rows[next]->setKeyboardHighlight(true);
}

bool PopupMenuOverlay::focusNextPrevChild(bool next) {
  // Tab stays inside the menu, in the same loop as the arrows.
  moveFocus(next ? 1 : -1);
  // True even for an empty menu, so Tab does not carry the focus to the window behind.
  return true;
}

void PopupMenuOverlay::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      dismiss();
      return;
    case Qt::Key_Down:
      moveFocus(1);
      return;
    case Qt::Key_Up:
      moveFocus(-1);
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void PopupMenuOverlay::mousePressEvent(QMouseEvent* event) {
  // The menu is a direct child, so its geometry and the event position share coordinates. A press
  // on a separator or the border counts as inside.
  if (!m_menu->geometry().contains(event->position().toPoint())) {
    dismiss();
    return;
  }
  QWidget::mousePressEvent(event);
}

}  // namespace norvalet::ui
