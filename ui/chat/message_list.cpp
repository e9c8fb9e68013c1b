#include "ui/chat/message_list.h"

#include <QDateTime>
#include <QEvent>
#include <QScrollBar>
#include <QTimeZone>
#include <algorithm>
#include <cmath>

#include "ui/design/accessible_role.h"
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
  setAccessibleRole(this, QAccessible::List);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  verticalScrollBar()->setSingleStep(40);
  m_animation.setEasingCurve(QEasingCurve::InOutCubic);
  m_animation.setStartValue(0.0);
  m_animation.setEndValue(1.0);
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

double MessageListView::maximumOffset() const {
  const double content = static_cast<double>(m_heights.total()) + 2 * kPadding;
  return std::max(0.0, content - viewport()->height());
}

void MessageListView::setRows(SharedList<MessageSummary> messages,
                              const std::optional<QString>& highlight) {
  if (!messages) messages = makeList<MessageSummary>();
  // Other changes of the chat (typing marks, paging flags) leave the rows as they are.
  if (messages == m_messages && highlight == m_highlight && m_rowsSet) return;
  m_rowsSet = true;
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
    const int row = count - 1 - position;
    MessageRowInputs& inputs = rows[static_cast<size_t>(row)];
    inputs.message = message;
    // A group notice is a line of its own: no separator goes above it.
    inputs.separator = !isGroupNotice(*message) && needsSeparator(sent, previous);
    inputs.highlighted = highlight && *highlight == message->msgId;
    previous = sent;
    index.insert(message->msgId, row);
  }
  // A quote shows what it quotes as loaded now: the quoted message is part of the row.
  for (MessageRowInputs& inputs : rows) {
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
    if (found == m_heightCache.constEnd() || !(found->inputs == inputs)) continue;
    if (found->width == width) heights[static_cast<size_t>(row)] = found->height;
    cache.insert(inputs.message->msgId, *found);
  }
  m_heightCache = std::move(cache);
  m_rows = std::move(rows);
  m_index = std::move(index);
  m_heights.reset(std::move(heights));
  for (auto it = m_built.begin(); it != m_built.end();) {
    if (!m_index.contains(it.key())) {
      delete it->widget;
      it = m_built.erase(it);
    } else {
      ++it;
    }
  }
  layOutRows();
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

double MessageListView::centringOffset(int index) const {
  const double centre = kPadding + static_cast<double>(m_heights.offsetOf(index)) +
                        m_heights.height(index) / 2.0;
  return centre - viewport()->height() / 2.0;
}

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

void MessageListView::remeasure(const QString& msgId) {
  m_heightCache.remove(msgId);
  layOutRows();
}

void MessageListView::rebuild(const QString& msgId) {
  const auto built = m_built.find(msgId);
  if (built != m_built.end()) {
    delete built->widget;
    m_built.erase(built);
  }
  remeasure(msgId);
}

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

void MessageListView::setOffsetInternally(double offset) {
  m_offset = std::clamp(offset, 0.0, maximumOffset());
  layOutRows();
}

std::pair<int, int> MessageListView::rangeFor(double offset) const {
  const int count = rowCount();
  if (count == 0) return {0, -1};
  const double low = offset - kPadding - kBuildMargin;
  const double high = offset - kPadding + viewport()->height() + kBuildMargin;
  const int first = m_heights.rowAt(static_cast<long long>(std::max(0.0, std::floor(low))));
  const int last = std::min(count - 1, m_heights.rowAt(static_cast<long long>(std::ceil(high))));
  return {std::min(first, count - 1), last};
}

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
      ++m_rowsBuilt;
      UIPerformance::instance().count(QStringLiteral("message_rows_built"));
      built = m_built.insert(id, Built{widget, inputs});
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
    m_heights.setHeight(row, height);
    if (below) m_offset += height - before;
    changed = true;
  }
  return changed;
}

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
    const int y = static_cast<int>(std::lround(height - bottom)) - rowHeight;
    it->widget->setGeometry(0, y, width, rowHeight);
  }
}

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
  m_offset = std::clamp(std::ceil(maximumOffset()) - verticalScrollBar()->value(), 0.0,
                        maximumOffset());
  layOutRows();
  emit userScrolled();
}

void MessageListView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  layOutRows();
}

void MessageListView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  // A new text size: every row is measured again, once the rows have their new fonts (they
  // hear of them after the list does).
  if (event->type() == QEvent::FontChange) {
    m_heightCache.clear();
    QMetaObject::invokeMethod(
        this, [this] { layOutRows(); }, Qt::QueuedConnection);
  }
}

bool MessageListView::viewportEvent(QEvent* event) {
  const bool handled = QAbstractScrollArea::viewportEvent(event);
  if (event->type() == QEvent::Show) layOutRows();
  if (event->type() == QEvent::Paint) flushAfterFrame();
  return handled;
}

void MessageListView::afterFrame(std::function<void()> step) {
  m_afterFrame.push_back(std::move(step));
  if (isVisible()) {
    viewport()->update();
  } else {
    flushAfterFrame();
  }
}

void MessageListView::flushAfterFrame() {
  if (m_afterFrame.empty() || m_afterFramePosted) return;
  m_afterFramePosted = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        m_afterFramePosted = false;
        std::vector<std::function<void()>> steps;
        steps.swap(m_afterFrame);
        for (auto& step : steps) step();
      },
      Qt::QueuedConnection);
}

}  // namespace norvalet::ui
