#include "ui/chat/message_list_accessible.h"

#include <QAccessibleWidget>
#include <QScrollBar>
#include <algorithm>
#include <mutex>
#include <vector>

#include "ui/chat/message_list.h"

namespace norvalet::ui {
namespace {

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
    if (!part || part->isWindow() || !part->isVisibleTo(row)) continue;
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(part);
    const QAccessible::Role role = node ? node->role() : QAccessible::NoRole;
    const QString name = node ? node->text(QAccessible::Name).trimmed() : QString();
    const bool newToTheName = !name.isEmpty() && !said.contains(name);
    if (isControl(role) ||
        ((role == QAccessible::Grouping || role == QAccessible::StaticText) && newToTheName)) {
      out.push_back(part);
    } else {
      collectParts(row, part, out);
    }
  }
}

class RowAccessible : public QAccessibleWidget {
 public:
  explicit RowAccessible(QWidget* row) : QAccessibleWidget(row, QAccessible::ListItem) {}

  QAccessibleInterface* parent() const override {
    MessageListView* list = listOfRow(object());
    return list ? QAccessible::queryAccessibleInterface(list) : QAccessibleWidget::parent();
  }
  int childCount() const override { return static_cast<int>(controls().size()); }
  QAccessibleInterface* child(int index) const override {
    const std::vector<QWidget*> parts = controls();
    if (index < 0 || index >= static_cast<int>(parts.size())) return nullptr;
    return QAccessible::queryAccessibleInterface(parts[static_cast<size_t>(index)]);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (!child) return -1;
    const std::vector<QWidget*> parts = controls();
    const auto found = std::find(parts.begin(), parts.end(), child->object());
    return found == parts.end() ? -1 : static_cast<int>(found - parts.begin());
  }
  QAccessibleInterface* focusChild() const override { return nullptr; }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.focusable = true;
    state.selectable = true;
    if (MessageListView* list = listOfRow(object())) {
      const std::optional<QString> current = list->currentMessage();
      const bool isCurrent = current && list->builtRow(*current) == widget();
      state.selected = isCurrent;
      state.focused = isCurrent && list->hasFocus();
    }
    return state;
  }

 private:
  std::vector<QWidget*> controls() const {
    std::vector<QWidget*> parts;
    collectParts(widget(), widget(), parts);
    // Top to bottom, then left to right, as the row shows them.
    std::stable_sort(parts.begin(), parts.end(), [this](QWidget* a, QWidget* b) {
      const QPoint pa = a->mapTo(widget(), QPoint());
      const QPoint pb = b->mapTo(widget(), QPoint());
      return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    return parts;
  }
};

class ListAccessible : public QAccessibleWidget {
 public:
  explicit ListAccessible(MessageListView* list) : QAccessibleWidget(list, QAccessible::List) {}

  int childCount() const override { return static_cast<int>(children().size()); }
  QAccessibleInterface* child(int index) const override {
    const std::vector<QWidget*> parts = children();
    if (index < 0 || index >= static_cast<int>(parts.size())) return nullptr;
    return QAccessible::queryAccessibleInterface(parts[static_cast<size_t>(index)]);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (!child) return -1;
    const std::vector<QWidget*> parts = children();
    const auto found = std::find(parts.begin(), parts.end(), child->object());
    return found == parts.end() ? -1 : static_cast<int>(found - parts.begin());
  }
  QAccessibleInterface* focusChild() const override {
    const std::optional<QString> current = list()->currentMessage();
    QWidget* row = current && list()->hasFocus() ? list()->builtRow(*current) : nullptr;
    return row ? QAccessible::queryAccessibleInterface(row) : QAccessibleWidget::focusChild();
  }

 private:
  MessageListView* list() const { return static_cast<MessageListView*>(widget()); }
  std::vector<QWidget*> children() const {
    std::vector<QWidget*> parts = list()->builtRowsTopDown();
    if (QScrollBar* bar = list()->verticalScrollBar(); bar->isVisibleTo(list())) parts.push_back(bar);
    return parts;
  }
};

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
