/*
 * Paints a three-quarter arc and advances it 30 degrees every 50 ms, a full turn in 0.6 s; the
 * timer runs only between the show and hide events.
 */
#include "ui/kit/progress_ring.h"

#include <QPainter>
#include <QTimer>

#include "ui/design/accessible_role.h"
#include "ui/design/ds_tokens.h"

namespace norvalet::ui {

ProgressRing::ProgressRing(int side, qreal stroke, QWidget* parent)
    : QWidget(parent), m_stroke(stroke), m_timer(new QTimer(this)) {
  setFixedSize(side, side);
  setAccessibleRole(this, QAccessible::Animation);
  setAccessibleName(QStringLiteral("正在加载"));
  m_timer->setInterval(50);
  connect(m_timer, &QTimer::timeout, this, [this] {
    m_angle = (m_angle + 30) % 360;
    update();
  });
}

void ProgressRing::showEvent(QShowEvent*) { m_timer->start(); }
void ProgressRing::hideEvent(QHideEvent*) { m_timer->stop(); }

void ProgressRing::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor::fromRgba(kAccentColor), m_stroke, Qt::SolidLine, Qt::RoundCap));
  // Half the pen lies outside the arc's path, so a stroke of 2 needs an inset of 1.5 to avoid
  // clipping.
  const qreal inset = m_stroke / 2 + 0.5;
  // Angles are in sixteenths of a degree and grow counter-clockwise; the minus makes the ring turn
  // clockwise.
  painter.drawArc(QRectF(rect()).adjusted(inset, inset, -inset, -inset), -m_angle * 16, 270 * 16);
}

}  // namespace norvalet::ui
