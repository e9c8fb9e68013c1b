/*
 * Lays out a list and a detail side by side with a draggable divider on their border, or the list
 * alone when the split is not shown. The divider reports presses and moves to `beginDrag` and
 * `dragTo`, which record a wished width; `applyPendingWidth` works it off, asking the main window
 * to grow when there is too little room. The result goes to the preferences, whose change signal
 * triggers `relayout`, or without preferences to a local fallback width.
 */
#include "ui/shell/resizable_pane.h"

#include <QMouseEvent>
#include <algorithm>
#include <cmath>

#include "ui/app/preferences.h"
#include "ui/shell/pane_window.h"

namespace norvalet::ui {
namespace {

class DividerHandle : public QWidget {
 public:
  DividerHandle(ResizablePane* pane) : QWidget(pane), m_pane(pane) {
    setCursor(Qt::SizeHorCursor);
    setObjectName(QStringLiteral("pane-resize-handle"));
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // Scene coordinates are needed because the handle moves along with the drag; positions
    // relative to the handle would shift under the pointer.
    m_pane->beginDrag(event->scenePosition().x());
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (event->buttons() & Qt::LeftButton) m_pane->dragTo(event->scenePosition().x());
  }

 private:
  ResizablePane* m_pane;
};

}  // namespace

ResizablePane::ResizablePane(QWidget* list, QWidget* detail, QWidget* parent)
    : QWidget(parent), m_list(list), m_detail(detail) {
  m_list->setParent(this);
  m_list->setObjectName(QStringLiteral("pane-list"));
  m_detail->setParent(this);
  m_detail->setObjectName(QStringLiteral("pane-detail"));
  m_handle = new DividerHandle(this);
  relayout();
}

void ResizablePane::setPreferences(AppPreferences* preferences) {
  if (m_preferences == preferences) return;
  if (m_preferences) disconnect(m_preferences, nullptr, this, nullptr);
  m_preferences = preferences;
  if (preferences) connect(preferences, &AppPreferences::changed, this, [this] { relayout(); });
  relayout();
}

// The wished width, not yet fitted to the window. `listWidth` clamps only what is shown, so a
// narrow window does not overwrite the stored value and the list regains its width when there is
// room again.
double ResizablePane::storedWidth() const {
  return m_preferences ? m_preferences->values().listWidth : m_fallbackWidth;
}

std::optional<int> ResizablePane::listWidth() const {
  if (!splitShown()) return std::nullopt;
  const double w = width();
  return static_cast<int>(std::round(
      std::clamp(storedWidth(), pane::kMinimumListWidth, w - pane::kMinimumDetailWidth)));
}

void ResizablePane::resizeEvent(QResizeEvent*) { relayout(); }

void ResizablePane::relayout() {
  m_availableWidth = width();
  const std::optional<int> list = listWidth();
  if (!list) {
    m_list->setGeometry(rect());
    m_detail->hide();
    m_handle->hide();
    return;
  }
  m_list->setGeometry(0, 0, *list, height());
  m_detail->setGeometry(*list, 0, width() - *list, height());
  m_detail->show();
  // Centred on the border and raised, because it overlaps both panes and would otherwise lose
  // mouse events to them.
  m_handle->setGeometry(*list - pane::kHandleWidth / 2, 0, pane::kHandleWidth, height());
  m_handle->show();
  m_handle->raise();
}

void ResizablePane::beginDrag(double pointerX) {
  m_dragStartWidth = listWidth().value_or(static_cast<int>(storedWidth()));
  m_dragStartX = pointerX;
}

void ResizablePane::dragTo(double pointerX) {
  // Measured from the start of the drag, so rounding does not add up: a list of 300 pressed at 500
  // and dragged to 540 wishes for 340.
  m_pendingWidth = std::max(pane::kMinimumListWidth, m_dragStartWidth + pointerX - m_dragStartX);
  applyPendingWidth();
}

// One loop runs at a time. Moves that arrive while it waits for the window only overwrite
// m_pendingWidth, so intermediate wishes are dropped and the latest is applied.
QCoro::Task<> ResizablePane::applyPendingWidth() {
  if (m_resizing) co_return;  // the running loop picks up the pending width
  m_resizing = true;
  QPointer<ResizablePane> self(this);
  try {
    while (true) {
      if (!isVisible() || !m_pendingWidth) break;
      const double wish = *std::exchange(m_pendingWidth, std::nullopt);
      double room = m_availableWidth;
      if (m_availableWidth < wish + pane::kMinimumDetailWidth) {
        std::shared_ptr<WindowManagerPaneController> controller = PaneWindowScope::of(this);
        const double fallback = m_availableWidth;
        try {
          // The controller deals in the width of the whole client area, so the rail and gap are
          // added to the question and taken off the answer.
          room = co_await controller->ensureContentWidth(wish + pane::kRailAndGap +
                                                         pane::kMinimumDetailWidth) -
                 pane::kRailAndGap;
        } catch (const PaneWindowUnavailable&) {
          room = fallback;
        }
        // The pane may have been destroyed during the wait; no member may be touched before this
        // check.
        if (!self) co_return;
      }
      if (!isVisible()) break;
      if (m_pendingWidth) continue;  // a newer wish wins
      // With too little room the upper bound would fall below the minimum, which std::clamp does
      // not allow; max keeps the bounds in order.
      const double largest = std::max(pane::kMinimumListWidth, room - pane::kMinimumDetailWidth);
      const double next = std::clamp(wish, pane::kMinimumListWidth, largest);
      if (m_preferences) {
        if (next != m_preferences->values().listWidth) {
          m_preferences->update([next](PreferenceValues& values) { values.listWidth = next; });
        }
      } else {
        // No change signal exists on this path, so the layout has to be renewed directly.
        m_fallbackWidth = next;
        relayout();
      }
    }
  } catch (...) {
    // Resetting the flag before rethrowing keeps later drags working; left set, it would turn away
    // every further call.
    if (self) self->m_resizing = false;
    throw;
  }
  m_resizing = false;
}

}  // namespace norvalet::ui
