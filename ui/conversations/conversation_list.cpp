/*
 * Shows the conversations as a searchable list with a foldable pinned section, search hits below
 * the rows, and a menu on each conversation. New inputs, typed text and the callbacks given to the
 * app state and preferences scopes lead to rebuild(), which computes the entries afresh and resets
 * the model; the delegate then paints straight from those entries. Clicks and Enter meet in
 * activate(), while a right click starts a coroutine that shows the menu, runs the chosen action
 * and reports its answer as a banner. Because a reset discards row positions, hover, selection and
 * the keyboard's row are tracked by key or conversation id.
 */
#include "ui/conversations/conversation_list.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/app/app_state.h"
#include "ui/app/app_state_scope.h"
#include "ui/app/preferences.h"
#include "ui/conversations/group_avatar.h"
#include "ui/design/ds_tokens.h"
#include "ui/design/font_scale.h"
#include "ui/design/painting.h"
#include "ui/icons/app_icon.h"
#include "ui/kit/avatar.h"
#include "ui/kit/popup_menu.h"

namespace norvalet::ui {
namespace {

constexpr int kRowHeight = 64;
constexpr int kToggleHeight = 40;
constexpr int kTextPixels = 13;

// How much each of a row's two lines grows with the text scale.
qreal lineGrowth() { return std::max(0, textPixels(kTextPixels) - kTextPixels); }
constexpr qreal kAvatarSize = 36;
constexpr qreal kPadding = 12;
constexpr QRgb kBadgeRed = 0xFFFA5151;
const QString kPin = QStringLiteral("pin");
const QString kMute = QStringLiteral("mute");
const QString kClear = QStringLiteral("clear");

const IconGlyph* glyphOf(AppIcon icon) {
  return AppIconGlyphs::glyph(icon, AppIconVariant::outline);
}

// Blocks in a nested event loop until the box is closed. Only the clear button gives true;
// cancelling or closing the box counts as no.
bool confirmClearDialog(QWidget* parent, const QString& title) {
  QMessageBox box(
      QMessageBox::NoIcon, title,
      QStringLiteral("本机的这段聊天记录会被删除且无法恢复。\n对方设备上的记录不受影响。"),
      QMessageBox::NoButton, parent);
  box.setTextFormat(Qt::PlainText);
  box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  QPushButton* clear = box.addButton(QStringLiteral("清空"), QMessageBox::AcceptRole);
  box.exec();
  return box.clickedButton() == clear;
}

}  // namespace

// The entries must be replaced between the two reset calls. The reset makes the view drop its
// current index, which is why rebuild() saves the current key beforehand and restores it
// afterwards.
void ConversationListModel::setEntries(std::vector<ConversationEntry> entries) {
  beginResetModel();
  m_entries = std::move(entries);
  endResetModel();
}

// Null for a row out of range, including the -1 of an invalid index, so callers can pass
// index.row() unchecked. The pointer is into m_entries and lasts only until the next setEntries().
const ConversationEntry* ConversationListModel::entryAt(int row) const {
  return row >= 0 && row < static_cast<int>(m_entries.size()) ? &m_entries[row] : nullptr;
}

// Returns -1 when the key is gone, for instance because the row was filtered out or its section
// was folded.
int ConversationListModel::rowOfKey(const QString& key) const {
  for (size_t i = 0; i < m_entries.size(); ++i) {
    if (m_entries[i].key() == key) return static_cast<int>(i);
  }
  return -1;
}

// The model is flat: only the invalid root index has rows, and a row itself has no children.
int ConversationListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

QVariant ConversationListModel::data(const QModelIndex& index, int role) const {
  const ConversationEntry* entry = entryAt(index.row());
  if (!entry) return {};
  if (role == KeyRole) return entry->key();
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
    if (entry->kind == ConversationEntry::Kind::pinnedToggle) {
      // The toggle is named by what a click will do, not by its present state, and reads the same
      // on screen and aloud.
      return entry->collapsed ? QStringLiteral("展开置顶聊天") : QStringLiteral("折叠置顶聊天");
    }
    const ConversationSummary& conversation = *entry->conversation;
    if (role == Qt::AccessibleTextRole) {
      return spokenConversationRow(conversation, entry->name.isEmpty() ? conversation.title
                                                                       : entry->name);
    }
    return conversation.title;
  }
  return {};
}

ConversationRowDelegate::ConversationRowDelegate(const ConversationListModel& model,
                                                 QListView* view)
    : QStyledItemDelegate(view), m_model(model), m_view(view) {}

QSize ConversationRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
  const ConversationEntry* entry = m_model.entryAt(index.row());
  const bool toggle = entry && entry->kind == ConversationEntry::Kind::pinnedToggle;
  // A row has two text lines, so the growth counts twice: if 13-pixel text is scaled to 16, the
  // growth is 3 and the row is 64 + 2 * 3 = 70 high. paintRow spreads the same growth over its two
  // lines, so both must change together.
  return {option.rect.width(), toggle ? heightForText(kToggleHeight, kTextPixels)
                                      : kRowHeight + 2 * static_cast<int>(lineGrowth())};
}

void ConversationRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  const ConversationEntry* entry = m_model.entryAt(index.row());
  if (!entry) return;
  // Pen, brush, font and render hints set while painting one row must not carry over to the next,
  // hence the save here and the restore at the end.
  painter->save();
  if (entry->kind == ConversationEntry::Kind::pinnedToggle) {
    paintToggle(*painter, QRectF(option.rect), *entry);
  } else {
    paintRow(*painter, QRectF(option.rect), *entry);
  }
  // The row that Enter would open, while the list has the keyboard.
  if (option.state & QStyle::State_HasFocus) {
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(QColor::fromRgba(kAccentColor), 2));
    painter->setBrush(Qt::NoBrush);
    // The pen is 2 wide and centred on the outline, so moving the outline in by 1 keeps the whole
    // stroke inside the row.
    painter->drawRect(QRectF(option.rect).adjusted(1, 1, -1, -1));
  }
  painter->restore();
}

void ConversationRowDelegate::paintToggle(QPainter& painter, const QRectF& box,
                                          const ConversationEntry& entry) const {
  const QColor text = m_view->palette().color(QPalette::Text);
  const QRectF icon(box.left() + kPadding, box.center().y() - 8, 16, 16);
  if (const IconGlyph* glyph = glyphOf(AppIcon::list)) paintAppIcon(painter, icon, *glyph, text);
  painter.setPen(text);
  // The text starts after the 16-pixel icon and a gap of 8, and stops the same distance before the
  // chevron on the right.
  painter.drawText(
      box.adjusted(kPadding + 24, 0, -kPadding - 24, 0), Qt::AlignVCenter | Qt::AlignLeft,
      entry.collapsed ? QStringLiteral("展开置顶聊天") : QStringLiteral("折叠置顶聊天"));
  const QRectF chevron(box.right() - kPadding - 16, box.center().y() - 8, 16, 16);
  if (const IconGlyph* glyph =
          glyphOf(entry.collapsed ? AppIcon::chevronDown : AppIcon::chevronUp)) {
    paintAppIcon(painter, chevron, *glyph, text);
  }
}

void ConversationRowDelegate::paintRow(QPainter& painter, const QRectF& box,
                                       const ConversationEntry& entry) const {
  const ConversationSummary& c = *entry.conversation;
  const QPalette palette = m_view->palette();
  const DSColors colors = DSColors::of(palette);
  // Selection and hover come from the delegate's own fields rather than from the style option,
  // since the list itself runs with selection switched off.
  const bool selected = m_selectedId == c.convId;
  const bool hovered = m_hoveredKey == entry.key();
  const bool dark = colors.brightness() == Brightness::dark;
  if (selected) {
    painter.fillRect(box, palette.color(QPalette::Highlight));
  } else if (hovered || c.pinned) {
    // A faint veil, white on dark and black on light. Hover is stronger (alpha 20) than pinned
    // (alpha 10), and a row that is both gets the hover value; a selected row never reaches this
    // branch.
    painter.fillRect(box,
                     QColor(dark ? 255 : 0, dark ? 255 : 0, dark ? 255 : 0, hovered ? 20 : 10));
  }
  // Painting only reads the state and passes no callback; state() is the call that hands over
  // rebuild(). Without a state the row falls back to the summary's title and draws a group without
  // its members.
  AppState* state = AppStateScope::maybeRead(m_view);
  const QString name = state ? state->displayNameOf(c) : c.title;
  ProfileAvatarCache* avatars = avatarPicturesFor(m_view->viewport());
  const QRectF avatar(box.left() + kPadding, box.center().y() - kAvatarSize / 2, kAvatarSize,
                      kAvatarSize);
  // The assistant is tested first, so its emblem wins over both the group tiles and the person's
  // picture.
  if (state && state->chat().isFileTransferAssistant(c.convId)) {
    paintFileTransferEmblem(painter, avatar, 5);
  } else if (c.isGroup) {
    paintGroupTiles(painter, avatar, name,
                    state ? state->groups().groupMembersOf(c.convId) : nullptr, colors, avatars,
                    m_view->devicePixelRatioF());
  } else {
    paintPersonAvatar(painter, avatar, name, c.peerUserId, avatars, 5, m_view->devicePixelRatioF());
  }
  if (const auto badge = unreadBadgeText(c.unreadCount, c.muted)) {
    // The badge sets its own smaller font and a white pen. The restore is needed before the text
    // lines below, which measure and draw with the painter's font.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor red = QColor::fromRgba(kBadgeRed);
    if (badge->isEmpty()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(red);
      // The 8-pixel dot is centred on the avatar's top right corner, half of it outside.
      painter.drawEllipse(QRectF(avatar.right() - 4, avatar.top() - 4, 8, 8));
    } else {
      const QFont font = textFont(painter.font(), 11);
      painter.setFont(font);
      const qreal high = heightForText(16, 11);
      // The pill is never narrower than it is high, so one digit sits in a circle. At a height of
      // 16, a text 20 wide gives a pill of 28, while one 6 wide still gets 16.
      const qreal width = std::max<qreal>(high, QFontMetricsF(font).horizontalAdvance(*badge) + 8);
      const QRectF pill(avatar.right() - width / 2, avatar.top() - high / 2, width, high);
      fillRoundedBox(painter, pill, high / 2, red);
      painter.setPen(Qt::white);
      painter.drawText(pill, Qt::AlignCenter, *badge);
    }
    painter.restore();
  }
  const QColor text =
      selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text);
  const qreal left = avatar.right() + 10;
  const qreal right = box.right() - kPadding;
  const QFontMetricsF metrics(painter.font());
  // The time is measured first because it is drawn in full; the name gets what is left and is
  // elided.
  const qreal timeWidth = metrics.horizontalAdvance(c.timeLabel);
  // drawText takes the strings literally: names and previews are never markup here.
  painter.setPen(text);
  // Each line is as much higher as its text grew with the text scale.
  const qreal growth = lineGrowth();
  // In a row 300 wide starting at 0, the text runs from 12 + 36 + 10 = 58 to 288. With a time 40
  // wide and the gap of 6, the name has 184. Unscaled, the two lines take 12 + 20 + 2 + 18 = 52 of
  // the 64 pixels, leaving 12 at the bottom as at the top.
  const QRectF line1(left, box.top() + 12, right - left - timeWidth - 6, 20 + growth);
  painter.drawText(line1, Qt::AlignLeft | Qt::AlignVCenter,
                   metrics.elidedText(name, Qt::ElideRight, line1.width()));
  painter.setPen(withOpacity(text, 0.5));
  painter.drawText(QRectF(right - timeWidth, line1.top(), timeWidth, line1.height()),
                   Qt::AlignRight | Qt::AlignVCenter, c.timeLabel);
  qreal x = left;
  // Room for the 14-pixel bell and a gap of 6, taken from the second line only.
  const qreal bellSpace = c.muted ? 20 : 0;
  const QRectF line2(left, line1.bottom() + 2, right - left - bellSpace, 18 + growth);
  if (!c.draft.isEmpty()) {
    const QString marker = QStringLiteral("[草稿]");
    // The red marker turns white on a selected row, where it stands on the highlight colour.
    painter.setPen(selected ? QColor(Qt::white) : QColor::fromRgba(kBadgeRed));
    painter.drawText(QRectF(x, line2.top(), line2.width(), line2.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, marker);
    // The draft's text starts where the marker ends; without a draft x stays at the left edge and
    // the preview has the whole line.
    x += metrics.horizontalAdvance(marker);
  }
  painter.setPen(withOpacity(text, 0.5));
  const QString second = c.draft.isEmpty() ? c.lastPreview : c.draft;
  // In a narrow pane the marker alone can use up the line, which would make the width negative.
  const qreal secondWidth = std::max<qreal>(0, line2.right() - x);
  // simplified() folds line breaks into spaces, as the message must fit on one line before it is
  // elided.
  painter.drawText(QRectF(x, line2.top(), secondWidth, line2.height()),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   metrics.elidedText(second.simplified(), Qt::ElideRight, secondWidth));
  if (c.muted) {
    if (const IconGlyph* glyph = glyphOf(AppIcon::bellSlash)) {
      paintAppIcon(painter, QRectF(right - 14, line2.center().y() - 7, 14, 14), *glyph,
                   withOpacity(text, 0.5));
    }
  }
  if (entry.separator) {
    // The line starts under the text, not under the avatar, and runs to the row's right edge.
    // Whether it is drawn was decided in appendRun.
    painter.fillRect(QRectF(left, box.bottom() - 0.5, box.right() - left, 0.5),
                     QColor::fromRgba(colors.rowSeparator()));
  }
}

// Actions are appended to the right of the search field in the order of the calls, each with a gap
// of 8 before it.
void ConversationListView::addHeaderAction(QWidget* action) {
  m_headerLayout->addSpacing(8);
  m_headerLayout->addWidget(action);
}

ConversationListView::ConversationListView(SharedList<ConversationSummary> conversations,
                                           std::optional<QString> selectedId,
                                           SelectCallback onSelect, QWidget* parent)
    : QWidget(parent),
      m_conversations(std::move(conversations)),
      m_selectedId(std::move(selectedId)),
      m_onSelect(std::move(onSelect)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* header = new QWidget(this);
  header->setFixedHeight(48);
  auto* headerLayout = new QHBoxLayout(header);
  headerLayout->setContentsMargins(kPadding, 0, kPadding, 0);
  m_search = new QLineEdit(header);
  m_search->setPlaceholderText(QStringLiteral("搜索"));
  m_search->setAccessibleName(QStringLiteral("搜索会话、聊天记录、收藏与朋友圈"));
  m_search->setClearButtonEnabled(true);
  // The clear control is a tool button that QLineEdit creates itself when it is enabled, so it can
  // be found and named only after the call above.
  for (QToolButton* clear : m_search->findChildren<QToolButton*>()) {
    clear->setAccessibleName(QStringLiteral("清除"));
  }
  m_search->installEventFilter(this);
  headerLayout->addWidget(m_search);
  m_headerLayout = headerLayout;
  layout->addWidget(header);

  m_list = new QListView(this);
  m_list->setModel(&m_model);
  m_list->setAccessibleName(QStringLiteral("会话列表"));
  m_list->setFrameShape(QFrame::NoFrame);
  // The toggle and the rows differ in height, so the view must ask the delegate for each item's
  // size instead of reusing the first.
  m_list->setUniformItemSizes(false);
  // The open conversation is drawn from m_selectedId, so Qt's selection is not used. The current
  // index still works and marks the row the keyboard is on.
  m_list->setSelectionMode(QAbstractItemView::NoSelection);
  m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  m_list->setMouseTracking(true);
  // Without tracking, move events arrive only while a button is held, and the hover in eventFilter
  // would not follow the pointer.
  m_list->viewport()->setMouseTracking(true);
  m_list->viewport()->installEventFilter(this);
  // Two filters on one list: mouse events arrive at the viewport, key presses at the list widget
  // itself.
  m_list->installEventFilter(this);
  m_delegate = new ConversationRowDelegate(m_model, m_list);
  m_list->setItemDelegate(m_delegate);
  layout->addWidget(m_list, 1);

  m_empty = new QLabel(this);
  m_empty->setTextFormat(Qt::PlainText);
  m_empty->setAlignment(Qt::AlignCenter);
  m_empty->setEnabled(false);
  layout->addWidget(m_empty, 1);

  m_hits = new ConversationSearchHits;
  m_hitsArea = new QScrollArea(this);
  m_hitsArea->setFrameShape(QFrame::NoFrame);
  m_hitsArea->setWidgetResizable(true);
  // The scroll area takes ownership of the hits widget, which was created without a parent.
  m_hitsArea->setWidget(m_hits);
  m_hitsArea->hide();
  layout->addWidget(m_hitsArea, 1);
  // An empty set still installs the default message opener, so a message hit can be opened before
  // a caller supplies openers.
  setSearchOpeners({});
  // When the hits change, the rows stay as they are; only the heights and the empty text depend on
  // them.
  m_hits->setOnChanged([this] {
    placeHits();
    m_empty->setVisible(m_model.entries().empty() && m_hits->empty());
  });

  connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
    // The query is stored before rebuild() reads it, and the hits get the state and the text
    // before rebuild() asks whether they are empty.
    m_query = text;
    m_hits->setState(state());
    m_hits->setQuery(text);
    rebuild();
  });
  connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) { activate(index); });
  // Comes last because rebuild() uses the delegate, the empty label and the hits area created
  // above.
  rebuild();
}

// Looks up the state and passes rebuild() as the callback for the conversations aspect. The result
// is null outside a scope, and callers then fall back to plain titles.
AppState* ConversationListView::state() {
  return AppStateScope::maybeOf(
      this, [this] { rebuild(); }, AppAspect::conversations);
}

void ConversationListView::setInputs(SharedList<ConversationSummary> conversations,
                                     std::optional<QString> selectedId) {
  m_conversations = std::move(conversations);
  m_selectedId = std::move(selectedId);
  rebuild();
}

// The fold is a preference where a preferences scope exists; otherwise it lives in
// m_localCollapsed and lasts only as long as this view.
bool ConversationListView::collapsedPinned() {
  AppPreferences* preferences = AppPreferencesScope::maybeOf(this, [this] { rebuild(); });
  return preferences ? preferences->values().collapsedPinnedChats : m_localCollapsed;
}

void ConversationListView::togglePinnedCollapsed() {
  if (AppPreferences* preferences = AppPreferencesScope::maybeOf(this)) {
    preferences->update([](PreferenceValues& values) {
      values.collapsedPinnedChats = !values.collapsedPinnedChats;
    });
    // No rebuild here: that is left to the callback collapsedPinned() passes with its lookup. The
    // local flag below has no such notice and rebuilds directly.
    return;
  }
  m_localCollapsed = !m_localCollapsed;
  rebuild();
}

void ConversationListView::rebuild() {
  AppState* appState = state();
  const auto displayName = [appState](const ConversationSummary& c) {
    return appState ? appState->displayNameOf(c) : c.title;
  };
  m_delegate->setSelectedId(m_selectedId);
  // The list is rebuilt on every change notice; the row the keyboard is on stays where it was,
  // or a text arriving between Down and Enter would leave the keys with nothing to open.
  const QModelIndex current = m_list->currentIndex();
  // The key has to be read before setEntries(), since the reset invalidates the current index.
  const QString currentKey =
      current.isValid() ? current.data(ConversationListModel::KeyRole).toString() : QString();
  // conversationEntries dereferences the list unchecked, so a null one is replaced by an empty
  // one.
  m_model.setEntries(
      conversationEntries(m_conversations ? m_conversations : makeList<ConversationSummary>(),
                          m_query, collapsedPinned(), m_selectedId, displayName));
  if (const int row = currentKey.isEmpty() ? -1 : m_model.rowOfKey(currentKey); row >= 0) {
    // NoUpdate moves the current index without touching the selection. If the row has gone, no row
    // is current and Enter opens nothing.
    m_list->selectionModel()->setCurrentIndex(m_model.index(row, 0), QItemSelectionModel::NoUpdate);
  }
  const bool empty = m_model.entries().empty();
  m_empty->setText(emptyListText(m_query));
  m_empty->setVisible(empty && m_hits->empty());
  m_list->setVisible(!empty);
  // Runs after the model is filled, because it adds up the heights of the new rows.
  placeHits();
}

void ConversationListView::placeHits() {
  const bool hits = !m_hits->empty();
  m_hitsArea->setVisible(hits);
  // While hits show, the rows take only the height they need, so the hits follow right under the
  // last row (or under the field when no row matches) instead of sharing the pane half and half.
  int height = QWIDGETSIZE_MAX;
  if (hits) {
    // Three rows of 64 give a limit of 192 plus the frame; with no rows only the frame remains.
    // Without hits the limit stays at QWIDGETSIZE_MAX, which means none, and the list fills the
    // pane again.
    height = 2 * m_list->frameWidth();
    for (int row = 0; row < m_model.rowCount(); ++row) height += m_list->sizeHintForRow(row);
  }
  m_list->setMaximumHeight(height);
}

void ConversationListView::setSearchOpeners(ConversationSearchOpeners openers) {
  if (!openers.message) {
    // Selecting the conversation comes first, then landOn() moves to the message. Its task is not
    // awaited: it starts at once and finishes by itself.
    openers.message = [this](const QString& convId, const QString& msgId) {
      if (m_onSelect) m_onSelect(convId);
      landOn(convId, msgId);
    };
  }
  m_hits->setOpeners(std::move(openers));
}

// The ids are taken by value so that the coroutine owns them, since the caller's references may be
// gone by the time it resumes.
QCoro::Task<> ConversationListView::landOn(QString convId, QString msgId) {
  // The same landing as the chat's own history search: the conversation shows the window of
  // messages around this one, scrolled to it and tinted.
  QPointer<AppState> appState = AppStateScope::maybeRead(this);
  if (!appState || !appState->actions().locateMessage) co_return;
  const std::optional<QString> failure =
      co_await appState->actions().locateMessage(convId, msgId);
  // After the wait only the state is used, through a QPointer that turns null if it was destroyed
  // meanwhile. Success shows nothing.
  if (failure && appState) appState->showBanner(*failure);
}

// The one way to open a row, used by the mouse and by Enter. The toggle folds or unfolds instead
// of selecting, and a view without a select callback ignores the row.
void ConversationListView::activate(const QModelIndex& index) {
  const ConversationEntry* entry = m_model.entryAt(index.row());
  if (!entry) return;
  if (entry->kind == ConversationEntry::Kind::pinnedToggle) {
    togglePinnedCollapsed();
  } else if (m_onSelect) {
    m_onSelect(entry->conversation->convId);
  }
}

bool ConversationListView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Enter opens the current row, as a click does.
    if (watched == m_list && enter && m_list->currentIndex().isValid()) {
      activate(m_list->currentIndex());
      // Returning true consumes the key, so the list does not handle Enter a second time.
      return true;
    }
    // Escape empties the search, as the clear control does.
    if (watched == m_search && key->key() == Qt::Key_Escape && !m_search->text().isEmpty()) {
      // clear() emits textChanged, so the query, the hits and the rows follow from the handler set
      // up in the constructor. With an empty field, Escape is passed on.
      m_search->clear();
      return true;
    }
  }
  if (watched != m_list->viewport()) return QWidget::eventFilter(watched, event);
  // Starts from the present key, so an event that is neither a move nor a leave keeps the hover
  // and causes no repaint at the end.
  QString hovered = m_delegate->hoveredKey();
  if (event->type() == QEvent::MouseMove) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // Below the last row indexAt() gives an invalid index, whose key is empty, and that clears the
    // hover.
    hovered = m_list->indexAt(mouse->position().toPoint())
                  .data(ConversationListModel::KeyRole)
                  .toString();
  } else if (event->type() == QEvent::Leave) {
    hovered.clear();
  } else if (event->type() == QEvent::MouseButtonPress) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::RightButton) {
      const ConversationEntry* entry =
          m_model.entryAt(m_list->indexAt(mouse->position().toPoint()).row());
      // The toggle has no conversation and therefore no menu.
      if (entry && entry->conversation) {
        showRowMenu(entry->conversation, mouse->globalPosition().toPoint());
      }
      // A right press is consumed even over empty space; passed on, it could move the list's
      // current row.
      return true;
    }
  }
  if (hovered != m_delegate->hoveredKey()) {
    m_delegate->setHoveredKey(hovered);
    m_list->viewport()->update();
  }
  return QWidget::eventFilter(watched, event);
}

std::vector<ConversationMenuEntry> ConversationListView::menuEntries(
    const ConversationSummary& conversation) {
  AppState* appState = AppStateScope::maybeRead(this);
  return appState ? conversationMenuEntries(appState->actions(), conversation)
                  : std::vector<ConversationMenuEntry>{};
}

// Holds its own share of the conversation, as a rebuild may replace the model's entries while the
// menu is open.
QCoro::Task<> ConversationListView::showRowMenu(Shared<ConversationSummary> conversation,
                                                QPoint globalPosition) {
  const auto entries = menuEntries(*conversation);
  if (entries.empty()) co_return;
  std::vector<std::vector<AppPopupMenuItem<QString>>> groups(1);
  for (const auto& entry : entries) {
    groups.front().push_back(AppPopupMenuItem<QString>{entry.value, entry.label, std::nullopt});
  }
  QPointer<ConversationListView> self(this);
  const std::optional<QString> choice =
      co_await showAppPopupMenu<QString>(this, std::move(groups), globalPosition);
  // The menu stays open for as long as the user likes, so the view may be gone by now; no choice
  // means it was dismissed.
  if (!self || !choice) co_return;
  co_await runMenuChoice(std::move(conversation), *choice);
}

QCoro::Task<> ConversationListView::runMenuChoice(Shared<ConversationSummary> conversation,
                                                  QString choice) {
  QPointer<ConversationListView> self(this);
  AppState* appState = AppStateScope::maybeRead(this);
  if (!appState) co_return;
  const AppActions& actions = appState->actions();
  std::optional<QString> answer;
  // The action is tested again before the call. A choice that matches no available action leaves
  // the answer empty and ends quietly.
  if (choice == kPin && actions.setConversationPinned) {
    // Sends the opposite of the value the summary held when the menu was opened, which is what the
    // label offered, even if the list has changed since.
    answer = co_await actions.setConversationPinned(conversation->convId, !conversation->pinned);
  } else if (choice == kMute && actions.setConversationMuted) {
    answer = co_await actions.setConversationMuted(conversation->convId, !conversation->muted);
  } else if (choice == kClear && actions.clearConversationHistory) {
    const QString title = clearConfirmationTitle(appState->displayNameOf(*conversation));
    // A set m_confirm takes the place of the modal dialog and decides by its return value.
    const bool yes = m_confirm ? m_confirm(title) : confirmClearDialog(this, title);
    if (!self || !yes) co_return;
    answer = co_await actions.clearConversationHistory(conversation->convId);
  }
  // The view may have been closed while the action ran, so it is checked before a method is called
  // on it. An empty answer shows nothing.
  if (self && answer) reportAnswer(answer);
}

// Looks the state up anew instead of using a pointer kept across the wait, and does nothing
// outside a scope.
void ConversationListView::reportAnswer(const std::optional<QString>& answer) {
  if (AppState* appState = AppStateScope::maybeRead(this); appState && answer) {
    appState->showBanner(*answer);
  }
}

}  // namespace norvalet::ui
