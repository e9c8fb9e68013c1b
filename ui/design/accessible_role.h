#pragma once

// The role a screen reader announces for a custom widget that is a list, a list item, a frame:
// Qt announces a plain widget as a featureless area, whatever it shows.

#include <QAccessible>

class QWidget;

namespace norvalet::ui {

// Call before the widget is first shown (its accessible interface is made once, on first use).
void setAccessibleRole(QWidget* widget, QAccessible::Role role);

// The plain text a rich-text tooltip of plainTooltip() stands for also becomes the widget's
// accessible description, which would otherwise read the tooltip's markup.
void setPlainToolTip(QWidget* widget, const QString& text);

}  // namespace norvalet::ui
