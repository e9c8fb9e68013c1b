/*
 * Gives screen readers their view of a message list through Qt's accessibility factory. The
 * factory answers with one interface for the list and another for each widget directly inside its
 * viewport. Both build on ChosenChildren, where the child count, lookup by index and index of a
 * child all come from one virtual parts(). For the list those are the built rows and the scroll
 * bar, for a row whatever collectParts finds. Nothing is cached: each query walks the live
 * widgets, so an index holds only until the rows change.
 */
#include "ui/chat/message_list_accessible.h"

#include <QAccessibleWidget>
#include <QScrollBar>
#include <algorithm>
#include <mutex>
#include <vector>

#include "ui/chat/message_list.h"

namespace norvalet::ui {
namespace {

// A row is known by its place alone: a widget whose parent is the viewport of a MessageListView.
// The comparison with viewport() keeps out widgets that also have the list as grandparent but sit
// in another child of it, as a scroll bar in its container does.
MessageListView* listOfRow(QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  QObject* viewport = object->parent();
  auto* list = viewport ? qobject_cast<MessageListView*>(viewport->parent()) : nullptr;
  return list && list->viewport() == viewport ? list : nullptr;
}

bool isControl(QAccessible::Role role) {
  switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::Link:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::Slider:
    case QAccessible::EditableText:
    case QAccessible::ComboBox:
    case QAccessible::SpinBox:
    case QAccessible::PageTab:
      return true;
    default:
      return false;
  }
}

// What a reader meets inside a row besides its name, outermost first: the controls and the
// named groups (a transcript card) taken whole, and the texts the row's name does not already say
// (a send status); the message's own text and time are in the name.
void collectParts(QWidget* row, QWidget* widget, std::vector<QWidget*>& out) {
  const QString said = row->accessibleName();
  for (QObject* child : widget->children()) {
    auto* part = qobject_cast<QWidget*>(child);
    // isVisibleTo asks whether the part would show if the row did, so a row in a hidden list still
    // answers with its parts.
    if (!part || part->isWindow() || !part->isVisibleTo(row)) continue;
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(part);
    const QAccessible::Role role = node ? node->role() : QAccessible::NoRole;
    const QString name = node ? node->text(QAccessible::Name).trimmed() : QString();
    // A substring test: in a row named "Ann, hello, 10:02" a label "hello" is passed over, while
    // "Not sent" becomes an item.
    const bool newToTheName = !name.isEmpty() && !said.contains(name);
    if (isControl(role) ||
        ((role == QAccessible::Grouping || role == QAccessible::StaticText) && newToTheName)) {
      out.push_back(part);
    } else {
      // `row` stays the same down the recursion, since visibility and the name are measured
      // against the whole row. A part taken above is not entered, so a button inside a named group
      // is reached through the group.
      collectParts(row, part, out);
    }
  }
}

// A widget whose accessible children are the widgets `parts` answers, in that order, rather than
// its child widgets in the order they were made.
class ChosenChildren : public QAccessibleWidget {
 public:
  using QAccessibleWidget::QAccessibleWidget;

  int childCount() const override { return static_cast<int>(parts().size()); }
  QAccessibleInterface* child(int index) const override {
    // Made anew for this call, so an index taken from an earlier childCount() may be past the end
    // by now and gets null.
    const std::vector<QWidget*> shown = parts();
    if (index < 0 || index >= static_cast<int>(shown.size())) return nullptr;
    return QAccessible::queryAccessibleInterface(shown[static_cast<size_t>(index)]);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (!child) return -1;
    const std::vector<QWidget*> shown = parts();
    // Compared by widget, so any interface of the same widget matches.
    const auto found = std::find(shown.begin(), shown.end(), child->object());
    return found == shown.end() ? -1 : static_cast<int>(found - shown.begin());
  }

 protected:
  virtual std::vector<QWidget*> parts() const = 0;
};

class RowAccessible : public ChosenChildren {
 public:
  explicit RowAccessible(QWidget* row) : ChosenChildren(row, QAccessible::ListItem) {}

  // The widget parent is the viewport, but the list names its rows as its own children, so the way
  // up has to skip the viewport to agree with the way down.
  QAccessibleInterface* parent() const override {
    MessageListView* list = listOfRow(object());
    return list ? QAccessible::queryAccessibleInterface(list) : QAccessibleWidget::parent();
  }
  QAccessibleInterface* focusChild() const override { return nullptr; }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.focusable = true;
    state.selectable = true;
    // Selected follows the current message even without the keyboard; focused also needs the list
    // itself to have it. Both replace what the base class said, because the focus sits on the list
    // and not on the row widget.
    if (MessageListView* list = listOfRow(object())) {
      const std::optional<QString> current = list->currentMessage();
      const bool isCurrent = current && list->builtRow(*current) == widget();
      state.selected = isCurrent;
      state.focused = isCurrent && list->hasFocus();
    }
    return state;
  }

 protected:
  std::vector<QWidget*> parts() const override {
    std::vector<QWidget*> found;
    collectParts(widget(), widget(), found);
    // Top to bottom, then left to right, as the row shows them.
    std::stable_sort(found.begin(), found.end(), [this](QWidget* a, QWidget* b) {
      // Measured from the row's corner, as parts may sit at different depths. A button at (200, 5)
      // comes before a text at (10, 30); parts at the same point keep the order they were found
      // in.
      const QPoint pa = a->mapTo(widget(), QPoint());
      const QPoint pb = b->mapTo(widget(), QPoint());
      return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    return found;
  }
};

class ListAccessible : public ChosenChildren {
 public:
  explicit ListAccessible(MessageListView* list) : ChosenChildren(list, QAccessible::List) {}

  QAccessibleInterface* focusChild() const override {
    const std::optional<QString> current = list()->currentMessage();
    // The current message may have scrolled out of the built range; without a row widget the base
    // class answers.
    QWidget* row = current && list()->hasFocus() ? list()->builtRow(*current) : nullptr;
    return row ? QAccessible::queryAccessibleInterface(row) : QAccessibleWidget::focusChild();
  }

 protected:
  std::vector<QWidget*> parts() const override {
    std::vector<QWidget*> rows = list()->builtRowsTopDown();
    if (QScrollBar* bar = list()->verticalScrollBar(); bar->isVisibleTo(list())) rows.push_back(bar);
    return rows;
  }

 private:
  MessageListView* list() const { return static_cast<MessageListView*>(widget()); }
};

// Null tells Qt that this factory has no interface for the object. listOfRow has checked
// isWidgetType(), which the cast to QWidget relies on.
QAccessibleInterface* factory(const QString&, QObject* object) {
  if (auto* list = qobject_cast<MessageListView*>(object)) return new ListAccessible(list);
  if (listOfRow(object)) return new RowAccessible(static_cast<QWidget*>(object));
  return nullptr;
}

}  // namespace

void installMessageListAccessibility() {
  static std::once_flag installed;
  std::call_once(installed, [] { QAccessible::installFactory(factory); });
}

}  // namespace norvalet::ui
