#include "ui/design/accessible_role.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QScrollBar>
#include <QWidget>
#include <mutex>

#include "ui/design/plain_text.h"

namespace norvalet::ui {
namespace {

constexpr char kRoleProperty[] = "norvaletAccessibleRole";
constexpr char kTabProperty[] = "norvaletAccessibleTab";
constexpr char kLeafProperty[] = "norvaletAccessibleLeaf";

class LeafAccessible : public QAccessibleWidget {
 public:
  LeafAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
};

class TabAccessible : public QAccessibleWidget {
 public:
  explicit TabAccessible(QAbstractButton* button) : QAccessibleWidget(button, QAccessible::PageTab) {}

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.selectable = true;
    state.selected = button()->isChecked();
    if (button()->focusPolicy() != Qt::NoFocus) state.focusable = true;
    return state;
  }
  QString text(QAccessible::Text t) const override {
    QString text = QAccessibleWidget::text(t);
    if (t == QAccessible::Name && text.isEmpty()) text = button()->text();
    return text;
  }
  QStringList actionNames() const override {
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    if (name == pressAction()) {
      if (button()->isEnabled()) button()->click();
      return;
    }
    QAccessibleWidget::doAction(name);
  }

 private:
  QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* roleFactory(const QString&, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  if (object->property(kTabProperty).toBool()) {
    if (auto* button = qobject_cast<QAbstractButton*>(object)) return new TabAccessible(button);
  }
  const QVariant role = object->property(kRoleProperty);
  if (!role.isValid()) return nullptr;
  if (object->property(kLeafProperty).toBool()) {
    return new LeafAccessible(static_cast<QWidget*>(object),
                              static_cast<QAccessible::Role>(role.toInt()));
  }
  return new QAccessibleWidget(static_cast<QWidget*>(object),
                               static_cast<QAccessible::Role>(role.toInt()));
}

void installFactory() {
  static std::once_flag installed;
  // Not before the application is made: QApplication installs Qt's own factory then, and the
  // factory installed last is asked first.
  std::call_once(installed, [] { QAccessible::installFactory(roleFactory); });
}

// Qt makes a widget's interface as the widget is made (its first notices ask for it), before the
// code that made it could say what it is: an interface made without the property goes.
void dropStaleInterface(QWidget* widget, QAccessible::Role role) {
  QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget);
  if (made && made->role() != role) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
  }
}

// A scroll bar says which area it scrolls: Qt's own names none, so a reader hears "scroll bar"
// and a number. Named after its area ("消息列表滚动条"), else by its direction, each time it is
// shown (the area may be named after its bars were made); a name the code gave stays.
class ScrollBarNames : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Polish && event->type() != QEvent::Show) return false;
    auto* bar = qobject_cast<QScrollBar*>(watched);
    if (!bar) return false;
    const QString given = bar->property(kGivenName).toString();
    if (!bar->accessibleName().isEmpty() && bar->accessibleName() != given) return false;
    QString name = bar->orientation() == Qt::Vertical ? QStringLiteral("垂直滚动条")
                                                      : QStringLiteral("水平滚动条");
    // A scroll area keeps its bars in containers of its own.
    for (QObject* up = bar->parent(); up; up = up->parent()) {
      if (auto* area = qobject_cast<QAbstractScrollArea*>(up)) {
        if (!area->accessibleName().trimmed().isEmpty())
          name = area->accessibleName() + QStringLiteral("滚动条");
        break;
      }
    }
    bar->setProperty(kGivenName, name);
    bar->setAccessibleName(name);
    return false;
  }

 private:
  static constexpr char kGivenName[] = "norvaletScrollBarName";
};

void installAtStart() { qApp->installEventFilter(new ScrollBarNames(qApp)); }
Q_COREAPP_STARTUP_FUNCTION(installAtStart)

}  // namespace

void setAccessibleRole(QWidget* widget, QAccessible::Role role) {
  installFactory();
  widget->setProperty(kRoleProperty, static_cast<int>(role));
  dropStaleInterface(widget, role);
}

void setAccessibleLeaf(QWidget* widget, QAccessible::Role role) {
  widget->setProperty(kLeafProperty, true);
  // The stale interface test compares roles only: a leaf of the same role is made anew too.
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget);
      made && made->childCount() > 0) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
  }
  setAccessibleRole(widget, role);
}

void setAccessibleTab(QAbstractButton* button) {
  installFactory();
  button->setProperty(kTabProperty, true);
  dropStaleInterface(button, QAccessible::PageTab);
}

void setPendingToolTip(QWidget* widget, const QString& label, bool pending) {
  widget->setToolTip(pending ? plainTooltip(label + QStringLiteral("（等 IPC 通道接上后开放）"))
                             : QString());
  // An explicit description, else a screen reader would read the tooltip's note.
  widget->setAccessibleDescription(pending ? QStringLiteral("暂不可用") : QString());
}

void setPlainToolTip(QWidget* widget, const QString& text) {
  widget->setToolTip(plainTooltip(text));
  widget->setAccessibleDescription(text);
}

}  // namespace norvalet::ui
