// The part of a focused widget that the keyboard is on, for the window's focus ring: a list that
// keeps the focus itself while its arrows move between rows names the current row, so the ring
// marks that row and not the whole list. Kept as a dynamic property, whose change the ring's
// watcher sees as an event, so the widget need not know who draws the ring.
#pragma once

#include <QRect>
#include <QVariant>
#include <QWidget>

namespace norvalet::ui {

inline constexpr char kFocusPartProperty[] = "norvaletFocusPart";

// `part` in the widget's own coordinates; an empty rectangle stands for the whole widget.
inline void setFocusPart(QWidget* widget, const QRect& part) {
  const QVariant value = part.isEmpty() ? QVariant() : QVariant(part);
  if (widget->property(kFocusPartProperty) != value) widget->setProperty(kFocusPartProperty, value);
}

inline QRect focusPartOf(const QWidget* widget) {
  const QVariant value = widget->property(kFocusPartProperty);
  return value.isValid() ? value.toRect() : widget->rect();
}

}  // namespace norvalet::ui
