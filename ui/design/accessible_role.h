// The role a screen reader announces for a custom widget that is a list, a list item, a frame:
// Qt announces a plain widget as a featureless area, whatever it shows.
#pragma once

#include <QAccessible>

class QAbstractButton;
class QWidget;

namespace norvalet::ui {

// Call before the widget is first shown (its accessible interface is made once, on first use).
void setAccessibleRole(QWidget* widget, QAccessible::Role role);

// A control or text read as one thing, whatever widgets it is painted with: the reader hears its
// name and never the parts inside (a comment row's paragraph, say). Call before it is first shown.
void setAccessibleLeaf(QWidget* widget, QAccessible::Role role);

// A checkable button that is one choice of a set (a section of the rail, a tab, a category): read
// as a page tab, selected while it is checked, where Qt reads a checkable button as a check box.
// Call before the button is first shown.
void setAccessibleTab(QAbstractButton* button);

// The plain text a rich-text tooltip of plainTooltip() stands for also becomes the widget's
// accessible description, which would otherwise read the tooltip's markup.
void setPlainToolTip(QWidget* widget, const QString& text);

// The tooltip of a control whose action is not there yet: the label followed by
// "（等 IPC 通道接上后开放）"; a screen reader hears "暂不可用" beside the disabled control, not that
// note. With pending false the control's tooltip and description are cleared.
void setPendingToolTip(QWidget* widget, const QString& label, bool pending = true);

}  // namespace norvalet::ui
