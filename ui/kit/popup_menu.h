// The one context and drop-down menu of the interface: its placement, its panel and the overlay
// that awaits a choice.
#pragma once

#include <qcoro/qcorotask.h>

#include <QAbstractButton>
#include <QMargins>
#include <QPoint>
#include <QPointer>
#include <QScrollArea>
#include <QSize>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "ui/async/shared_future.h"
#include "ui/icons/app_icon.h"

namespace norvalet::ui {

template <typename T>
struct AppPopupMenuItem {
  T value;
  QString label;
  std::optional<AppIcon> icon;
};

// Placement of a menu inside the overlay (all logical pixels; the margin is 8).
QSize menuMaximumSize(QSize overlay, QMargins insets);
QPoint menuPosition(QSize overlay, QMargins insets, QPoint anchor, QSize menu);

struct PopupMenuEntry {
  QString label;
  std::optional<AppIcon> icon;
};

class MenuRow : public QAbstractButton {
 public:
  MenuRow(PopupMenuEntry entry, bool dark, QWidget* parent);
  QSize sizeHint() const override;
  bool highlighted() const { return underMouse() || m_keyboardHighlight; }
  void setKeyboardHighlight(bool on);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  PopupMenuEntry m_entry;
  bool m_dark;
  bool m_keyboardHighlight = false;
};

// The menu panel: sections of rows with separators, rounded, with a soft shadow.
class AppPopupMenu : public QWidget {
 public:
  AppPopupMenu(const std::vector<std::vector<PopupMenuEntry>>& sections, bool dark,
               QWidget* parent);
  const std::vector<MenuRow*>& rows() const { return m_rows; }
  QSize contentSize() const;
  void limitTo(QSize maximum);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool m_dark;
  std::vector<MenuRow*> m_rows;
  QWidget* m_content = nullptr;
  QScrollArea* m_scroll = nullptr;
};

// The layer over the whole window that hosts one open menu; the area outside the menu is the
// barrier, and a click there dismisses the menu like Escape. Answers the chosen row's index in
// display order, or -1.
class PopupMenuOverlay : public QWidget {
 public:
  PopupMenuOverlay(QWidget* context, const std::vector<std::vector<PopupMenuEntry>>& sections,
                   QPoint globalPosition);
  ~PopupMenuOverlay() override;

  SharedFuture<int> result() const { return m_result.future(); }
  AppPopupMenu* menu() const { return m_menu; }
  QPoint anchor() const { return m_anchor; }
  void choose(int index);
  void dismiss() { choose(-1); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void place();
  void moveFocus(int step);

  QPoint m_anchor;
  QPointer<QWidget> m_previousFocus;
  AppPopupMenu* m_menu = nullptr;
  SharedPromise<int> m_result;
};

// The one entry of every context and drop-down menu. Empty sections are dropped; with none
// left nothing is shown and the answer is none. A dismissed menu answers none too, which
// callers tell apart from a chosen value such as false.
template <typename T>
QCoro::Task<std::optional<T>> showAppPopupMenu(QWidget* context,
                                               std::vector<std::vector<AppPopupMenuItem<T>>> groups,
                                               QPoint globalPosition) {
  std::vector<std::vector<PopupMenuEntry>> sections;
  std::vector<T> values;
  for (const auto& group : groups) {
    if (group.empty()) continue;
    auto& section = sections.emplace_back();
    for (const auto& item : group) {
      section.push_back({item.label, item.icon});
      values.push_back(item.value);
    }
  }
  if (sections.empty() || !context || !context->window()) co_return std::nullopt;
  auto* overlay = new PopupMenuOverlay(context, sections, globalPosition);
  const int chosen = co_await overlay->result();
  if (chosen < 0 || chosen >= static_cast<int>(values.size())) co_return std::nullopt;
  co_return values[chosen];
}

}  // namespace norvalet::ui
