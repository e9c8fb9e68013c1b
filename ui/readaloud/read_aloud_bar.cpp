/*
 * Shows a label and a stop button exactly while the controller is speaking. The button only asks
 * the controller to stop; the bar hides through the change notification that follows, not through
 * the click itself.
 */
#include "ui/readaloud/read_aloud_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "ui/design/accessible_role.h"
#include "ui/readaloud/read_aloud.h"

namespace norvalet::ui {

ReadAloudBar::ReadAloudBar(ReadAloudController& controller, QWidget* parent)
    : QWidget(parent), m_controller(&controller) {
  setAccessibleRole(this, QAccessible::ToolBar);
  setAccessibleName(QStringLiteral("朗读"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 4, 12, 4);
  row->setSpacing(0);
  auto* label = new QLabel(QStringLiteral("正在朗读 · "), this);
  label->setTextFormat(Qt::PlainText);
  row->addWidget(label);
  auto* stop = new QPushButton(QStringLiteral("停止"), this);
  stop->setFlat(true);
  stop->setCursor(Qt::PointingHandCursor);
  stop->setAccessibleName(QStringLiteral("停止"));
  m_stop = stop;
  row->addWidget(stop);
  row->addStretch(1);
  connect(stop, &QAbstractButton::clicked, this, [this] {
    // The guarded pointer turns null if the controller is destroyed before the bar.
    if (m_controller) m_controller->stop();
  });
  connect(&controller, &ReadAloudController::changed, this, [this] { sync(); });
  // Sets the first visibility, since a reading already in progress sends no new notification.
  sync();
}

void ReadAloudBar::sync() { setVisible(m_controller && m_controller->speaking()); }

}  // namespace norvalet::ui
