// The list and detail panes of a section, split by a draggable divider.
//
// Design note. The list width is the preference `listWidth` (or a fallback of the pane's own
// without preferences). A drag only records the latest wish (`m_pendingWidth`); one loop at a
// time (`m_resizing`) applies it: when the pane lacks room it asks the window to grow, and while
// that answer is outstanding newer wishes replace the pending one, so at most one window request
// is in flight and only the latest wish is applied. Every step re-checks after an await that the
// pane still stands and is shown.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>
#include <optional>

namespace norvalet::ui {

class AppPreferences;

namespace pane {
inline constexpr double kMinimumListWidth = 160;
inline constexpr double kMinimumDetailWidth = 397;
inline constexpr double kSplitThreshold = 557;
inline constexpr double kFallbackListWidth = 295;
inline constexpr int kHandleWidth = 6;
inline constexpr double kRailAndGap = 61;
}  // namespace pane

class ResizablePane : public QWidget {
 public:
  ResizablePane(QWidget* list, QWidget* detail, QWidget* parent = nullptr);

  void setPreferences(AppPreferences* preferences);
  // The list width the layout uses for the present width (none while only the list shows).
  std::optional<int> listWidth() const;
  bool splitShown() const { return width() >= pane::kSplitThreshold; }
  QWidget* handle() const { return m_handle; }

  // The drag steps, in window x coordinates (the handle forwards its pointer here).
  void beginDrag(double pointerX);
  void dragTo(double pointerX);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  double storedWidth() const;
  void relayout();
  QCoro::Task<> applyPendingWidth();

  QWidget* m_list;
  QWidget* m_detail;
  QWidget* m_handle;
  QPointer<AppPreferences> m_preferences;
  double m_fallbackWidth = pane::kFallbackListWidth;
  double m_availableWidth = 0;
  double m_dragStartWidth = 0;
  double m_dragStartX = 0;
  std::optional<double> m_pendingWidth;
  bool m_resizing = false;
};

}  // namespace norvalet::ui
