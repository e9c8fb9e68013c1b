/*
 * Stores one bool that signals its changes, and ties it to a widget through a dynamic property
 * that of() looks up from the asking widget through its parents.
 */
#include "ui/update/whats_new_availability.h"

#include <QVariant>
#include <QWidget>

namespace norvalet::ui {
namespace {

const char kProperty[] = "norvalet.whatsNewAvailability";

}  // namespace

void WhatsNewAvailability::setValue(bool value) {
  if (m_value == value) return;
  m_value = value;
  emit changed(value);
}

void WhatsNewAvailability::install(QWidget* scope, WhatsNewAvailability* availability) {
  scope->setProperty(kProperty, QVariant::fromValue<QObject*>(availability));
}

WhatsNewAvailability* WhatsNewAvailability::of(const QWidget* asking) {
  for (const QWidget* at = asking; at; at = at->parentWidget()) {
    // A widget without the property yields null here, and the search goes on upward.
    if (auto* found =
            qobject_cast<WhatsNewAvailability*>(at->property(kProperty).value<QObject*>())) {
      return found;
    }
  }
  return nullptr;
}

}  // namespace norvalet::ui
