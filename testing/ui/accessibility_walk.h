// A walk of the accessible tree under one widget that reports every control a screen reader
// could not announce: a button, field, switch, list item, scroll bar or progress bar without a
// name, a name of blanks, a widget that behaves as a control (focusable, with the click cursor)
// but reads as a plain area, a text read as a plain area (a "filler" to a screen reader), a Qt
// control whose role says something else than what it is, a list whose items are read in another
// order than the screen shows them,
// markup in a name or description, or a text meant for developers. Screens of every folder use
// it, so a pane added later is walked without knowing its widgets.
#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QString>
#include <QStringList>
#include <QTextEdit>
#include <QWidget>
#include <functional>
#include <optional>
#include <ostream>
#include <set>

// A list of faults that a test compares with an empty one prints as its lines, not as bytes.
inline void PrintTo(const QStringList& lines, std::ostream* out) {
  *out << "\n" << lines.join(QLatin1Char('\n')).toStdString();
}

namespace norvalet::ui::testing {

struct AccessibleNode {
  QAccessibleInterface* node;
  QString path;
};

inline QString describeAccessible(QAccessibleInterface* node) {
  QObject* object = node->object();
  QString kind = object ? QString::fromLatin1(object->metaObject()->className()) : "item";
  if (object && !object->objectName().isEmpty()) kind += "#" + object->objectName();
  return QStringLiteral("%1[role 0x%2, \"%3\"]")
      .arg(kind)
      .arg(static_cast<int>(node->role()), 0, 16)
      .arg(node->text(QAccessible::Name));
}

// Calls visit for every accessible node under root that is shown, depth first.
inline void walkAccessible(QWidget* root, const std::function<void(const AccessibleNode&)>& visit) {
  std::set<QAccessibleInterface*> seen;
  std::function<void(QAccessibleInterface*, const QString&)> walk =
      [&](QAccessibleInterface* node, const QString& path) {
        if (!node || !node->isValid() || !seen.insert(node).second) return;
        if (node->state().invisible) return;
        const QString here = path + "/" + describeAccessible(node);
        visit({node, here});
        for (int i = 0; i < node->childCount(); ++i) walk(node->child(i), here);
      };
  walk(QAccessible::queryAccessibleInterface(root), QString());
}

inline bool isControlRole(QAccessible::Role role) {
  switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::Link:
    case QAccessible::EditableText:
    case QAccessible::ListItem:
    case QAccessible::TreeItem:
    case QAccessible::MenuItem:
    case QAccessible::PageTab:
    case QAccessible::Slider:
    case QAccessible::ComboBox:
    case QAccessible::SpinBox:
      return true;
    default:
      return false;
  }
}

// The roles a Qt control may take; none for widgets without an expectation.
inline std::optional<std::set<QAccessible::Role>> expectedRoles(QObject* object) {
  using R = QAccessible::Role;
  if (qobject_cast<QCheckBox*>(object)) return std::set<R>{R::CheckBox};
  if (qobject_cast<QRadioButton*>(object)) return std::set<R>{R::RadioButton};
  if (auto* button = qobject_cast<QAbstractButton*>(object)) {
    // A checkable button is a switch: announced as a check box, or as a button whose
    // state says checkable.
    if (button->isCheckable())
      return std::set<R>{R::CheckBox, R::PushButton, R::PageTab, R::RadioButton};
    return std::set<R>{R::PushButton, R::Link, R::MenuItem, R::PageTab, R::ButtonMenu};
  }
  if (qobject_cast<QLineEdit*>(object) || qobject_cast<QTextEdit*>(object) ||
      qobject_cast<QPlainTextEdit*>(object)) {
    return std::set<R>{R::EditableText};
  }
  if (qobject_cast<QAbstractItemView*>(object)) return std::set<R>{R::List, R::Table, R::Tree};
  return std::nullopt;
}

// Roles that a screen reader announces with their name and without it says nothing useful.
inline bool needsName(QAccessible::Role role) {
  return isControlRole(role) || role == QAccessible::ScrollBar ||
         role == QAccessible::ProgressBar || role == QAccessible::Graphic;
}

// Words that only a developer understands: a note of what is not wired up yet.
inline bool looksLikeDeveloperText(const QString& text) {
  return text.contains(QLatin1String("IPC")) || text.contains(QLatin1String("TODO")) ||
         text.contains(QLatin1String("FIXME"));
}

// The items of a list in the order a reader meets them: top to bottom, then left to right.
inline std::optional<QString> listOrderFault(QAccessibleInterface* list) {
  std::optional<QRect> previous;
  for (int i = 0; i < list->childCount(); ++i) {
    QAccessibleInterface* item = list->child(i);
    if (!item || item->role() != QAccessible::ListItem || item->state().invisible) continue;
    const QRect box = item->rect();
    if (previous && (box.top() < previous->top() ||
                     (box.top() == previous->top() && box.left() < previous->left()))) {
      return QStringLiteral("item %1 \"%2\" is read after one shown below or right of it")
          .arg(i)
          .arg(item->text(QAccessible::Name));
    }
    previous = box;
  }
  return std::nullopt;
}

// Text that a screen reader would read out as tags: the markup of a rich-text tooltip.
inline bool looksLikeMarkup(const QString& text) {
  const QString t = text.trimmed();
  return t.startsWith(QLatin1String("<p")) || t.startsWith(QLatin1String("<html")) ||
         t.startsWith(QLatin1String("<qt")) || t.contains(QLatin1String("<br")) ||
         t.contains(QLatin1String("&lt;")) || t.contains(QLatin1String("&nbsp;"));
}

// The faults found under root, one line each with the path to the control.
inline QStringList accessibilityFaults(QWidget* root) {
  QStringList faults;
  walkAccessible(root, [&](const AccessibleNode& item) {
    QAccessibleInterface* node = item.node;
    QObject* object = node->object();
    auto* widget = qobject_cast<QWidget*>(object);
    const QAccessible::Role role = node->role();
    const QString name = node->text(QAccessible::Name).trimmed();
    for (QAccessible::Text kind : {QAccessible::Name, QAccessible::Description}) {
      if (looksLikeMarkup(node->text(kind))) {
        faults << QStringLiteral("markup in its text: ") + item.path + " \"" + node->text(kind) +
                      "\"";
      }
      if (looksLikeDeveloperText(node->text(kind))) {
        faults << QStringLiteral("developer text: ") + item.path + " \"" + node->text(kind) +
                      "\"";
      }
    }
    if (auto roles = expectedRoles(object); roles && !roles->count(role)) {
      faults << QStringLiteral("wrong role: ") + item.path;
    }
    const bool view = qobject_cast<QAbstractItemView*>(object) != nullptr;
    const QString rawName = node->text(QAccessible::Name);
    if (!rawName.isEmpty() && name.isEmpty()) {
      faults << QStringLiteral("a name of blanks: ") + item.path;
    } else if ((needsName(role) || view) && name.isEmpty()) {
      faults << QStringLiteral("no name: ") + item.path;
    }
    // A plain area with a name is a text that a screen reader announces as a filler (a window
    // is the window check's business).
    if (role == QAccessible::Client && !name.isEmpty() && !(widget && widget->isWindow())) {
      faults << QStringLiteral("a text read as a plain area: ") + item.path;
    }
    if (role == QAccessible::List) {
      if (const std::optional<QString> order = listOrderFault(node)) {
        faults << QStringLiteral("out of screen order: ") + item.path + ": " + *order;
      }
    }
    // A custom-painted control that reads as a plain area.
    if (widget && !expectedRoles(object) && !isControlRole(role) && widget->isEnabled() &&
        widget->testAttribute(Qt::WA_SetCursor) &&
        widget->cursor().shape() == Qt::PointingHandCursor) {
      faults << QStringLiteral("acts as a control without its role: ") + item.path;
    }
  });
  return faults;
}

// The faults of a top-level window as a person meets it: it reads as a named frame, not as a
// plain area, the focus sits on a named control, and everything under it is walked as above.
inline QStringList windowAccessibilityFaults(QWidget* window) {
  QStringList faults;
  QAccessibleInterface* top = QAccessible::queryAccessibleInterface(window);
  if (!top || (top->role() != QAccessible::Window && top->role() != QAccessible::Dialog) ||
      top->text(QAccessible::Name).trimmed().isEmpty()) {
    faults << QStringLiteral("the window is not a named frame: ") +
                  (top ? describeAccessible(top) : QStringLiteral("none"));
  }
  if (QWidget* focused = window->focusWidget()) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(focused);
    if (!node || node->text(QAccessible::Name).trimmed().isEmpty() ||
        !(isControlRole(node->role()) || qobject_cast<QAbstractItemView*>(focused))) {
      faults << QStringLiteral("the focus is on an unnamed or plain area: ") +
                    (node ? describeAccessible(node) : QStringLiteral("none"));
    }
  }
  faults << accessibilityFaults(window);
  return faults;
}

// Every accessible name under root, for exact-label checks.
inline QStringList accessibleNames(QWidget* root) {
  QStringList names;
  walkAccessible(root, [&](const AccessibleNode& item) {
    const QString name = item.node->text(QAccessible::Name);
    if (!name.isEmpty()) names << name;
  });
  return names;
}

}  // namespace norvalet::ui::testing
