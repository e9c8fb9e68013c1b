#include "ui/moments/moment_dialog.h"

#include <qcoro/qcorosignal.h>

#include <QDialog>
#include <QHBoxLayout>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/design/ds_tokens.h"

namespace norvalet::ui {

void useMomentDialogLook(QDialog* dialog, int width) {
  const QColor accent = QColor::fromRgba(kAccentColor);
  QColor selection = accent;
  selection.setAlpha(60);
  QPalette light;
  light.setColor(QPalette::Window, Qt::white);
  light.setColor(QPalette::Base, Qt::white);
  light.setColor(QPalette::WindowText, QColor(0x1A, 0x1A, 0x1A));
  light.setColor(QPalette::Text, QColor(0x1A, 0x1A, 0x1A));
  light.setColor(QPalette::ButtonText, QColor(0x1A, 0x1A, 0x1A));
  light.setColor(QPalette::Button, QColor(0xF2, 0xF2, 0xF2));
  light.setColor(QPalette::PlaceholderText, QColor(0, 0, 0, 110));
  light.setColor(QPalette::Highlight, selection);
  dialog->setPalette(light);
  dialog->setAutoFillBackground(true);
  dialog->setFixedWidth(width);
}

QPushButton* momentDialogButton(const QString& label, bool primary, QWidget* parent) {
  auto* button = new QPushButton(label, parent);
  button->setAccessibleName(label);
  button->setMinimumSize(100, 34);
  const QString shape = QStringLiteral("border:none;border-radius:4px;padding:0 12px;");
  if (primary) {
    button->setDefault(true);
    button->setStyleSheet(
        QStringLiteral("QPushButton{background:%1;color:white;%2}"
                       "QPushButton:disabled{background:#E5E5E5;color:#A0A0A0;}")
            .arg(QColor::fromRgba(kAccentColor).name(), shape));
  } else {
    button->setStyleSheet(
        QStringLiteral("QPushButton{background:#F2F2F2;color:#1A1A1A;%1}"
                       "QPushButton:disabled{color:#A0A0A0;}")
            .arg(shape));
  }
  return button;
}

std::pair<QPushButton*, QPushButton*> addMomentDialogButtons(QVBoxLayout* column, QWidget* dialog,
                                                             const QString& secondary,
                                                             const QString& primary) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  QPushButton* first = momentDialogButton(secondary, false, dialog);
  QPushButton* second = momentDialogButton(primary, true, dialog);
  row->addWidget(first);
  row->addWidget(second);
  column->addLayout(row);
  return {first, second};
}

QCoro::Task<int> runMomentDialog(QDialog* dialog) {
  dialog->open();
  const std::optional<int> code = co_await qCoro(dialog, &QDialog::finished);
  co_return code.value_or(QDialog::Rejected);
}

}  // namespace norvalet::ui
