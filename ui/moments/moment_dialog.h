// The surface and buttons every moments dialog shares: a light look whatever the application's
// theme, a fixed width, filled buttons, and running a dialog without a nested event loop.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>

class QDialog;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace norvalet::ui {

// The light palette of the moments dialogs on `dialog`, which gets the width `width`.
void useMomentDialogLook(QDialog* dialog, int width);

// A filled button at least 100 x 34: primary in the accent with white text, else light grey.
QPushButton* momentDialogButton(const QString& label, bool primary, QWidget* parent);

// The right-aligned secondary and primary buttons at the foot of a moments dialog.
std::pair<QPushButton*, QPushButton*> addMomentDialogButtons(QVBoxLayout* column, QWidget* dialog,
                                                             const QString& secondary,
                                                             const QString& primary);

// Opens the dialog (window-modal, without a nested event loop) and answers its result code.
QCoro::Task<int> runMomentDialog(QDialog* dialog);

}  // namespace norvalet::ui
