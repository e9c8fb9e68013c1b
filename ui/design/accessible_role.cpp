#include "ui/design/accessible_role.h"

#include <QAccessibleWidget>
#include <QWidget>
#include <mutex>

#include "ui/design/plain_text.h"

namespace norvalet::ui {
namespace {

constexpr char kRoleProperty[] = "norvaletAccessibleRole";

QAccessibleInterface* roleFactory(const QString&, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  const QVariant role = object->property(kRoleProperty);
  if (!role.isValid()) return nullptr;
  return new QAccessibleWidget(static_cast<QWidget*>(object),
                               static_cast<QAccessible::Role>(role.toInt()));
}

}  // namespace

void setAccessibleRole(QWidget* widget, QAccessible::Role role) {
  static std::once_flag installed;
  std::call_once(installed, [] { QAccessible::installFactory(roleFactory); });
  widget->setProperty(kRoleProperty, static_cast<int>(role));
}

void setPlainToolTip(QWidget* widget, const QString& text) {
  widget->setToolTip(plainTooltip(text));
  widget->setAccessibleDescription(text);
}

}  // namespace norvalet::ui
