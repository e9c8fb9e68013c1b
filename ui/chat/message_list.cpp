/*
 * Keeps a chat list that grows upward from its newest message and holds widgets just for the rows
 * near the viewport. New rows, scrolling, resizing, jumps and animation steps all change the state
 * first and then run layOutRows, which clamps the offset, has buildRange create and measure
 * widgets, drops those out of range, and updates the scroll bar and the geometry. m_rows, m_index
 * and m_heights describe the same rows, so setRows replaces them together before a layout reads
 * them. Keys come from the list itself or through the event filter on controls inside rows, and
 * both ways meet in handleKey.
 */
#include "ui/chat/message_list.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimeZone>
#include <algorithm>
#include <cmath>

#include "ui/chat/message_list_accessible.h"
#include "ui/design/focus_part.h"
#include "ui/design/timestamps.h"
#include "ui/diagnostics/ui_performance.h"

namespace norvalet::ui {
namespace {

QDateTime utcOf(TimePoint time) {
  const qint64 millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(millis, QTimeZone::utc());
}

bool isGroupNotice(const MessageSummary& message) {
  return message.kind == QLatin1String("groupNotice");
}

}  // namespace

MessageListView::MessageListView(RowBuilder builder, QWidget* parent)
    : QAbstractScrollArea(parent), m_builder(std::move(builder)) {
  setFrameShape(QFrame::NoFrame);
  installMessageListAccessibility();
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  verticalScrollBar()->setSingleStep(40);
  m_animation.setEasingCurve(QEasingCurve::InOutCubic);
  m_animation.setStartValue(0.0);
  m_animation.setEndValue(1.0);
  // The target is worked out again at each step, because the layout a step causes can replace
  // estimated heights with measured ones. From a start of 1000 with a target of 200, the value 0.5
  // gives 600; at 1.0 the start cancels out and the offset is the latest target. The row check
  // covers a list that became shorter during the run.
  connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    if (m_animationRow >= rowCount()) return;
    const double target = std::clamp(centringOffset(m_animationRow), 0.0, maximumOffset());
    setOffsetInternally(m_animationStart + (target - m_animationStart) * value.toDouble());
  });
  m_messages = makeList<MessageSummary>();
}

bool MessageListView::laidOut() const {
  return isVisible() && viewport()->width() > 0 && viewport()->height() > 0;
}

// Rows of 1000 in total with a viewport of 600 give 1000 + 16 - 600 = 416. Content shorter than
// the viewport gives 0, so the list cannot scroll.
double MessageListView::maximumOffset() const {
  const double content = static_cast<double>(m_heights.total()) + 2 * kPadding;
  return std::max(0.0, content - viewport()->height());
}

void MessageListView::setRows(SharedList<MessageSummary> messages,
                              const std::optional<QString>& highlight) {
  if (!messages) messages = makeList<MessageSummary>();
  // Other changes of the chat (typing marks, paging flags) leave the rows as they are.
  if (messages == m_messages && highlight == m_highlight && m_rowsSet) return;
  // The first call gets past the check above even when its list equals the empty one from the
  // constructor.
  m_rowsSet = true;
  // Read before m_index is replaced: the old row number decides which row inherits the current
  // mark further down.
  const int currentBefore = m_current ? m_index.value(*m_current, -1) : -1;
  m_messages = std::move(messages);
  m_highlight = highlight;
  const auto& list = *m_messages;
  const int count = static_cast<int>(list.size());
  std::vector<MessageRowInputs> rows(static_cast<size_t>(count));
  QHash<QString, int> index;
  index.reserve(count);
  std::optional<QDateTime> previous;
  for (int position = 0; position < count; ++position) {
    const Shared<MessageSummary>& message = list[static_cast<size_t>(position)];
    const QDateTime sent = utcOf(message->sentAt);
    // The walk goes from oldest to newest, since a separator depends on the message before, while
    // rows are numbered from the newest. With three messages, position 0 fills row 2 and position
    // 2 fills row 0.
    const int row = count - 1 - position;
    MessageRowInputs& inputs = rows[static_cast<size_t>(row)];
    inputs.message = message;
    // A group notice is a line of its own: no separator goes above it.
    inputs.separator = !isGroupNotice(*message) && needsSeparator(sent, previous);
    inputs.highlighted = highlight && *highlight == message->msgId;
    // Group notices count here too, so the message after a notice is compared with the notice's
    // time.
    previous = sent;
    index.insert(message->msgId, row);
  }
  // A quote shows what it quotes as loaded now: the quoted message is part of the row.
  for (MessageRowInputs& inputs : rows) {
    // The quoted message stays null while it is not loaded. Once paging brings it in, the
    // signature differs and the quoting row is built again.
    if (!inputs.message->quote) continue;
    const auto quoted = index.constFind(inputs.message->quote->msgId);
    if (quoted != index.constEnd()) inputs.quoted = rows[static_cast<size_t>(*quoted)].message;
  }
  // Heights carry over for rows whose signature and width are unchanged.
  const int width = viewport()->width();
  std::vector<int> heights(static_cast<size_t>(count), kEstimatedRowHeight);
  QHash<QString, CachedHeight> cache;
  cache.reserve(std::min<qsizetype>(m_heightCache.size(), count));
  for (int row = 0; row < count; ++row) {
    const MessageRowInputs& inputs = rows[static_cast<size_t>(row)];
    const auto found = m_heightCache.constFind(inputs.message->msgId);
    // An entry with another signature is dropped, and so are entries of messages that left, which
    // keeps the cache no larger than the list. An entry that differs just in width is kept, but
    // its row starts from the estimate until buildRange measures it.
    if (found == m_heightCache.constEnd() || !(found->inputs == inputs)) continue;
    if (found->width == width) heights[static_cast<size_t>(row)] = found->height;
    cache.insert(inputs.message->msgId, *found);
  }
  m_heightCache = std::move(cache);
  m_rows = std::move(rows);
  m_index = std::move(index);
  m_heights.reset(std::move(heights));
  // Done here and not left to layOutRows, which returns early while the list is not laid out. A
  // widget whose message is gone has no entry in m_index, and placeRows would read that as row 0.
  for (auto it = m_built.begin(); it != m_built.end();) {
    if (!m_index.contains(it.key())) {
      delete it->widget;
      it = m_built.erase(it);
    } else {
      ++it;
    }
  }
  // A current message that left (deleted, the history cleared) hands on to the row now in its
  // place, so the keys go on from where they were.
  if (m_current && !m_index.contains(*m_current)) {
    // If row 3 of 10 is deleted, the next older message has moved to row 3 and becomes current. If
    // it was row 9, the oldest, the minimum picks row 8 of the 9 that remain.
    if (count == 0 || currentBefore < 0) {
      m_current.reset();
    } else {
      m_current = m_rows[static_cast<size_t>(std::min(currentBefore, count - 1))].message->msgId;
    }
  }
  // Has to run before keyStartRow below, which judges what is on screen from the clamped offset
  // and the measured heights.
  layOutRows();
  // Rows that came while the list already had the focus: the keys are on what is on screen.
  if (!m_current && hasFocus()) {
    if (const std::optional<int> start = keyStartRow(true)) {
      m_current = m_rows[static_cast<size_t>(*start)].message->msgId;
      currentChanged();
    }
  }
}

std::optional<int> MessageListView::indexOf(const QString& msgId) const {
  const auto found = m_index.constFind(msgId);
  if (found == m_index.constEnd()) return std::nullopt;
  return *found;
}

QWidget* MessageListView::builtRow(const QString& msgId) const {
  const auto found = m_built.constFind(msgId);
  return found == m_built.constEnd() ? nullptr : found->widget;
}

std::optional<QRect> MessageListView::rowRect(const QString& msgId) const {
  QWidget* row = builtRow(msgId);
  if (!row) return std::nullopt;
  return row->geometry();
}

// With rows of 100 and a viewport of 400, row 2 has its centre at 8 + 200 + 50 = 258 and the
// result is 58. The result is not clamped: row 0 gives 58 - 200 = -142, so callers limit it to the
// valid range.
double MessageListView::centringOffset(int index) const {
  const double centre = kPadding + static_cast<double>(m_heights.offsetOf(index)) +
                        m_heights.height(index) / 2.0;
  return centre - viewport()->height() / 2.0;
}

// Reads the geometry set by the last placeRows. The hash has no useful order, so the largest top
// edge is searched for.
std::optional<QString> MessageListView::lowestRowWithTopInView() const {
  const int height = viewport()->height();
  std::optional<QString> best;
  int bestTop = -1;
  for (auto it = m_built.constBegin(); it != m_built.constEnd(); ++it) {
    const int top = it->widget->geometry().top();
    if (top >= 0 && top < height && top > bestTop) {
      bestTop = top;
      best = it.key();
    }
  }
  return best;
}

// Without a cache entry, buildRange measures the existing widget again if the row is in range. A
// row out of range keeps its last known height until it is built.
void MessageListView::remeasure(const QString& msgId) {
  m_heightCache.remove(msgId);
  layOutRows();
}

// The widget has to go first: with an unchanged signature buildRange would reuse it.
void MessageListView::rebuild(const QString& msgId) {
  const auto built = m_built.find(msgId);
  if (built != m_built.end()) {
    delete built->widget;
    m_built.erase(built);
  }
  remeasure(msgId);
}

// The animation is stopped first, or its next step would write over the new offset.
void MessageListView::jumpTo(double offset) {
  m_animation.stop();
  setOffsetInternally(offset);
}

void MessageListView::animateToRow(int index, int durationMs) {
  m_animation.stop();
  m_animationStart = m_offset;
  m_animationRow = index;
  m_animation.setDuration(durationMs);
  m_animation.start();
}

// The offset may end up different from the one asked for, since the layout shifts it when rows
// below the viewport turn out taller or shorter than estimated.
void MessageListView::setOffsetInternally(double offset) {
  m_offset = std::clamp(offset, 0.0, maximumOffset());
  layOutRows();
}

// Converts the offset to content heights measured from the bottom of row 0. Offset 1000 with a
// viewport of 600 covers 1000 - 8 - 400 = 592 up to 1000 - 8 + 600 + 400 = 1992. An empty list
// gives {0, -1}, over which the loops of the callers run zero times.
std::pair<int, int> MessageListView::rangeFor(double offset) const {
  const int count = rowCount();
  if (count == 0) return {0, -1};
  const double low = offset - kPadding - kBuildMargin;
  const double high = offset - kPadding + viewport()->height() + kBuildMargin;
  const int first = m_heights.rowAt(static_cast<long long>(std::max(0.0, std::floor(low))));
  const int last = std::min(count - 1, m_heights.rowAt(static_cast<long long>(std::ceil(high))));
  return {std::min(first, count - 1), last};
}

// The value -1 marks a widget whose height does not depend on its width, and the size hint is used
// then. The lower bound of 1 keeps each measured row from having no height or a negative one.
int MessageListView::measure(QWidget* widget) const {
  const int width = viewport()->width();
  const int height = widget->hasHeightForWidth() ? widget->heightForWidth(width) : -1;
  return std::max(1, height >= 0 ? height : widget->sizeHint().height());
}

bool MessageListView::buildRange(int first, int last) {
  bool changed = false;
  const int width = viewport()->width();
  for (int row = first; row <= last; ++row) {
    const MessageRowInputs& inputs = m_rows[static_cast<size_t>(row)];
    const QString& id = inputs.message->msgId;
    auto built = m_built.find(id);
    if (built == m_built.end() || !(built->inputs == inputs)) {
      if (built != m_built.end()) delete built->widget;
      QWidget* widget = m_builder(inputs, viewport());
      // The list is one stop of the Tab chain: the controls inside a row are reached through
      // the row (Enter, the menu keys) and by the pointer, never one Tab each.
      for (QWidget* part : widget->findChildren<QWidget*>()) {
        // Clears just the Tab bit, so a control that also accepts clicks can still be focused with
        // the pointer. One that accepted Tab alone ends with no focus policy and gets no event
        // filter below.
        if (part->focusPolicy() & Qt::TabFocus)
          part->setFocusPolicy(Qt::FocusPolicy(part->focusPolicy() & ~Qt::TabFocus));
        if (part->focusPolicy() != Qt::NoFocus) part->installEventFilter(this);
      }
      ++m_rowsBuilt;
      UIPerformance::instance().count(QStringLiteral("message_rows_built"));
      built = m_built.insert(id, Built{widget, inputs});
      // A child added to a parent that is already visible stays hidden until it is shown
      // explicitly.
      widget->show();
    }
    int height = 0;
    const auto cached = m_heightCache.constFind(id);
    if (cached != m_heightCache.constEnd() && cached->inputs == inputs && cached->width == width) {
      height = cached->height;
    } else {
      height = measure(built->widget);
      m_heightCache.insert(id, CachedHeight{inputs, width, height});
    }
    const int before = m_heights.height(row);
    if (height == before) continue;
    // A row below the viewport that changes height would move what is on screen: the offset
    // takes the difference, so the view stands still.
    const bool below = kPadding + m_heights.offsetOf(row + 1) <= m_offset;
    // Has to come after the test above, which needs the row's top edge at its old height. With the
    // offset at 1000, a row ending at 900 that grows from 60 to 100 moves the offset to 1040, and
    // the rows on screen keep their place.
    m_heights.setHeight(row, height);
    if (below) m_offset += height - before;
    changed = true;
  }
  return changed;
}

// While the list is hidden or has no size, just the scroll bar is updated and the widgets stay as
// they are. The Show and resize handlers call this again later.
void MessageListView::layOutRows() {
  if (!laidOut()) {
    syncScrollBar();
    return;
  }
  m_lastWidth = viewport()->width();
  std::pair<int, int> range = rangeFor(m_offset);
  // Measuring can change which rows are in range; a few passes settle it.
  for (int pass = 0; pass < 6; ++pass) {
    m_offset = std::clamp(m_offset, 0.0, maximumOffset());
    // The range is taken anew in each pass, since measured heights move the row boundaries and may
    // shift the offset. The loop ends at the first pass that changes no height, and the limit of
    // six bounds the work.
    range = rangeFor(m_offset);
    if (!buildRange(range.first, range.second)) break;
  }
  m_offset = std::clamp(m_offset, 0.0, maximumOffset());
  range = rangeFor(m_offset);
  for (auto it = m_built.begin(); it != m_built.end();) {
    const int row = m_index.value(it.key(), -1);
    if (row < range.first || row > range.second) {
      delete it->widget;
      it = m_built.erase(it);
    } else {
      ++it;
    }
  }
  // Comes before placeRows because a new range can show or hide the bar, which changes the
  // viewport's width.
  syncScrollBar();
  placeRows();
}

void MessageListView::placeRows() {
  const int width = viewport()->width();
  const int height = viewport()->height();
  for (auto it = m_built.constBegin(); it != m_built.constEnd(); ++it) {
    const int row = m_index.value(it.key());
    const double bottom = kPadding + static_cast<double>(m_heights.offsetOf(row)) - m_offset;
    const int rowHeight = m_heights.height(row);
    // Turns a distance from the bottom into a y that grows downward. With a viewport of 600 and
    // offset 0, row 0 of height 60 has its bottom edge at 600 - 8 = 592 and its y at 532.
    const int y = static_cast<int>(std::lround(height - bottom)) - rowHeight;
    it->widget->setGeometry(0, y, width, rowHeight);
  }
  // The ring marks the current row as far as it is in view, else the whole list.
  QRect part;
  if (QWidget* current = m_current ? builtRow(*m_current) : nullptr) {
    // Row geometry is relative to the viewport and the focus part to the list, hence the
    // translation. The part stays empty when the current row is not built or is out of view.
    const QRect view = viewport()->geometry();
    part = current->geometry().translated(view.topLeft()).intersected(view);
  }
  setFocusPart(this, part);
}

// The bar runs opposite to the offset: at offset 0 it stands at its maximum. Setting its range or
// value calls scrollContentsBy at once, and m_internal makes that call return without reporting a
// scroll. It is a counter because a new range can resize the viewport and run a nested layout,
// whose end must not lift the outer guard.
void MessageListView::syncScrollBar() {
  ++m_internal;
  QScrollBar* bar = verticalScrollBar();
  const int maximum = static_cast<int>(std::ceil(maximumOffset()));
  bar->setRange(0, maximum);
  bar->setPageStep(std::max(1, viewport()->height()));
  bar->setValue(static_cast<int>(std::lround(maximum - m_offset)));
  --m_internal;
}

void MessageListView::scrollContentsBy(int, int) {
  if (m_internal > 0) return;
  // The scroll bar moved by the user's hand (wheel, drag, keys).
  m_animation.stop();
  // The inverse of syncScrollBar, with the same rounding up. For a maximum of 416.4 the bar runs
  // from 0 to 417: value 417 gives offset 0, and value 0 gives 417, clamped to 416.4.
  m_offset = std::clamp(std::ceil(maximumOffset()) - verticalScrollBar()->value(), 0.0,
                        maximumOffset());
  layOutRows();
  emit userScrolled();
}

void MessageListView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // The offset counts from the bottom, so a change in height keeps the lower edge of the view in
  // place. After a change in width the cached heights no longer match and the rows in range are
  // measured again.
  layOutRows();
}

bool MessageListView::viewportEvent(QEvent* event) {
  const bool handled = QAbstractScrollArea::viewportEvent(event);
  // Rows set while the list was hidden have no widgets yet; this builds them.
  if (event->type() == QEvent::Show) layOutRows();
  if (event->type() == QEvent::Paint) flushAfterFrame();
  return handled;
}

std::vector<QWidget*> MessageListView::builtRowsTopDown() const {
  std::vector<std::pair<int, QWidget*>> rows;
  rows.reserve(static_cast<size_t>(m_built.size()));
  for (auto it = m_built.constBegin(); it != m_built.constEnd(); ++it)
    rows.emplace_back(m_index.value(it.key()), it->widget);
  // Index 0 is the newest row, at the bottom.
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<QWidget*> widgets;
  widgets.reserve(rows.size());
  for (const auto& row : rows) widgets.push_back(row.second);
  return widgets;
}

// Accepts the row widget itself as well as anything nested in it at any depth.
std::optional<QString> MessageListView::rowOfWidget(const QWidget* widget) const {
  for (auto it = m_built.constBegin(); it != m_built.constEnd(); ++it) {
    if (it->widget == widget || it->widget->isAncestorOf(widget)) return it.key();
  }
  return std::nullopt;
}

// Does not take the focus, and the row is announced just when the list already has it. If the view
// has to move, userScrolled is emitted as for a key.
bool MessageListView::setCurrentMessage(const QString& msgId) {
  const std::optional<int> index = indexOf(msgId);
  if (!index) return false;
  moveCurrentTo(*index);
  return true;
}

bool MessageListView::revealRow(int index) {
  const double start = m_offset;
  // Heights of rows not built yet are estimates: the first jump measures them, a second settles.
  for (int pass = 0; pass < 4 && laidOut(); ++pass) {
    const double view = viewport()->height();
    const double bottom = kPadding + static_cast<double>(m_heights.offsetOf(index));
    const double top = bottom + m_heights.height(index);
    double target = m_offset;
    // A row of 584 or more in a viewport of 600 does not fit with its padding, so its top is
    // aligned. The other two cases move just as far as needed: at offset 1000, a row from 1580 to
    // 1640 needs 1640 + 8 - 600 = 1048, and one starting at 900 needs 892.
    if (top - bottom >= view - 2 * kPadding) {
      target = top + kPadding - view;
    } else if (bottom - kPadding < m_offset) {
      target = bottom - kPadding;
    } else if (top + kPadding > m_offset + view) {
      target = top + kPadding - view;
    }
    target = std::clamp(target, 0.0, maximumOffset());
    if (std::abs(target - m_offset) < 0.5) break;
    // Stopped just when the view has to move, so revealing a row already in view leaves a running
    // animation alone.
    m_animation.stop();
    setOffsetInternally(target);
  }
  return std::abs(m_offset - start) >= 0.5;
}

// Both edges are distances above the viewport's lower edge. A row that merely touches an edge from
// outside does not count as partly in view.
bool MessageListView::rowInView(int index, bool whole) const {
  const double view = viewport()->height();
  const double bottom = kPadding + static_cast<double>(m_heights.offsetOf(index)) - m_offset;
  const double top = bottom + m_heights.height(index);
  return whole ? bottom >= 0 && top <= view : top > 0 && bottom < view;
}

// The range includes the build margin, so its first rows may lie off screen and each one is
// tested. A wholly visible row wins over a partly visible one met earlier. With no row in view the
// answer is the newest or the oldest row, so just an empty list gives none.
std::optional<int> MessageListView::edgeRowInView(bool lowest) const {
  if (rowCount() == 0) return std::nullopt;
  const auto [first, last] = rangeFor(m_offset);
  std::optional<int> partly;
  for (int i = 0; i <= last - first; ++i) {
    const int index = lowest ? first + i : last - i;
    if (rowInView(index, true)) return index;
    if (!partly && rowInView(index, false)) partly = index;
  }
  return partly ? partly : std::optional<int>(lowest ? 0 : rowCount() - 1);
}

std::optional<int> MessageListView::keyStartRow(bool fromBelow) const {
  if (m_current) {
    const int current = m_index.value(*m_current, -1);
    if (current >= 0 && rowInView(current, false)) return current;
  }
  return edgeRowInView(fromBelow);
}

void MessageListView::moveCurrentTo(int index) {
  if (rowCount() == 0) return;
  // Lets callers step past an end: Down on row 0 asks for -1 and stays on row 0.
  index = std::clamp(index, 0, rowCount() - 1);
  // Set before revealRow, whose layout draws the focus ring around m_current.
  m_current = m_rows[static_cast<size_t>(index)].message->msgId;
  // The oldest loaded row also counts: reaching it is how the keys ask for older messages.
  if (revealRow(index) || index == rowCount() - 1) emit userScrolled();
  currentChanged();
}

void MessageListView::currentChanged() {
  // The ring has to move even when the current row changes without a scroll.
  placeRows();
  viewport()->update();
  if (hasFocus()) announceCurrent();
}

void MessageListView::announceCurrent() {
  // After the list's own focus notice, which Qt sends once the focus-in is delivered: the reader
  // hears the list, then the message it is on.
  QMetaObject::invokeMethod(
      this,
      [self = QPointer<MessageListView>(this)] {
        // Focus, current row and widgets can all change before the queued call runs, so they are
        // read now. Several queued calls therefore announce the latest row.
        if (!self || !self->hasFocus() || !self->m_current) return;
        QWidget* row = self->builtRow(*self->m_current);
        if (!row) return;
        QAccessibleEvent focus(row, QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
      },
      Qt::QueuedConnection);
}

bool MessageListView::handleKey(QKeyEvent* event, QWidget* from) {
  // Keypad arrows carry this modifier and would otherwise fail the check for no modifiers below.
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  const int key = event->key();
  // A key from a control inside a row goes on from that row, and the list takes the focus.
  if (from) {
    // The row stays current even when the key is not taken in the end, as with Enter on a button.
    if (const std::optional<QString> row = rowOfWidget(from)) m_current = *row;
  }
  const auto done = [&] {
    event->accept();
    if (from) setFocus(Qt::OtherFocusReason);
    return true;
  };
  const bool menuKey =
      key == Qt::Key_Menu || (key == Qt::Key_F10 && modifiers == Qt::ShiftModifier);
  if (menuKey) {
    if (m_current && m_index.contains(*m_current)) emit rowMenuRequested(*m_current);
    return done();
  }
  // An unhandled key is left to the caller, which passes it to the base class or on to the
  // control.
  if (modifiers != Qt::NoModifier || rowCount() == 0) return false;
  const int current = m_current ? m_index.value(*m_current, -1) : -1;
  switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down: {
      const bool up = key == Qt::Key_Up;
      const std::optional<int> start = keyStartRow(up);
      // With row 4 current and in view, Up goes to row 5. If row 4 was scrolled away, the start is
      // the lowest visible row, and the first press just lands there.
      if (start) moveCurrentTo(*start == current ? *start + (up ? 1 : -1) : *start);
      return done();
    }
    case Qt::Key_Home:
      moveCurrentTo(rowCount() - 1);
      return done();
    case Qt::Key_End:
      moveCurrentTo(0);
      return done();
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
      // A page less a little overlap, then the row at the page's far edge is current.
      const bool up = key == Qt::Key_PageUp;
      // The overlap is 2 * 60 / 3 = 40, so a viewport of 600 moves by 560. The lower bound keeps a
      // very low viewport from paging by zero or backwards.
      const double page = std::max(1.0, viewport()->height() - 2.0 * kEstimatedRowHeight / 3);
      m_animation.stop();
      setOffsetInternally(m_offset + (up ? page : -page));
      emit userScrolled();
      if (const std::optional<int> edge = edgeRowInView(!up)) moveCurrentTo(*edge);
      return done();
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // A control inside the row keeps its own Enter (a button presses).
      if (from) return false;
      // A non-negative index also proves that m_current is set. Without a current row Enter is
      // still taken and does nothing.
      if (current >= 0) emit rowActivated(*m_current);
      return done();
    default:
      return false;
  }
}

void MessageListView::keyPressEvent(QKeyEvent* event) {
  if (!handleKey(event, nullptr)) QAbstractScrollArea::keyPressEvent(event);
}

bool MessageListView::eventFilter(QObject* watched, QEvent* event) {
  // Keys pressed in a control inside a row: Qt's buttons take the arrows for their own groups.
  if (event->type() == QEvent::KeyPress) {
    // A key that a control ignores climbs to its parents, whose filters see it as well. The focus
    // check lets the list handle it just for the control that holds the focus.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && widget->hasFocus() && handleKey(static_cast<QKeyEvent*>(event), widget))
      return true;
  }
  return QAbstractScrollArea::eventFilter(watched, event);
}

void MessageListView::contextMenuEvent(QContextMenuEvent* event) {
  // The pointer's menu belongs to the row under it; the keyboard's to the current row.
  if (event->reason() == QContextMenuEvent::Keyboard && m_current && m_index.contains(*m_current)) {
    event->accept();
    emit rowMenuRequested(*m_current);
    return;
  }
  QAbstractScrollArea::contextMenuEvent(event);
}

void MessageListView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  // Coming back to the list, the keys start from what is on screen.
  if (const std::optional<int> start = keyStartRow(true)) {
    // Assigned directly and not through moveCurrentTo, so taking the focus neither scrolls nor
    // emits userScrolled.
    if (!m_current || m_index.value(*m_current, -1) != *start)
      m_current = m_rows[static_cast<size_t>(*start)].message->msgId;
  }
  currentChanged();
}

void MessageListView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update();
}

void MessageListView::afterFrame(std::function<void()> step) {
  m_afterFrame.push_back(std::move(step));
  // A visible list waits for the paint event this update brings. A hidden one gets no paint, so
  // the steps are queued straight away.
  if (isVisible()) {
    viewport()->update();
  } else {
    flushAfterFrame();
  }
}

// The call is queued because the viewport's paint event comes before those of the row widgets on
// it. Further paints before it runs post nothing more, and steps added meanwhile join the same
// batch.
void MessageListView::flushAfterFrame() {
  if (m_afterFrame.empty() || m_afterFramePosted) return;
  m_afterFramePosted = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        m_afterFramePosted = false;
        std::vector<std::function<void()>> steps;
        // The flag is cleared and the steps are moved out before any of them runs. A step may thus
        // call afterFrame itself: its new step waits for the next round and does not disturb this
        // loop.
        steps.swap(m_afterFrame);
        for (auto& step : steps) step();
      },
      Qt::QueuedConnection);
}

}  // namespace norvalet::ui
