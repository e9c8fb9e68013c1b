/*
 * Turns an unread count into a small picture, with the text and its type size both picked by how
 * many digits the count has.
 */
#include "desktop/tray_badge.h"

#include <QFont>
#include <QPainter>

namespace norvalet::desktop {

QString badgeText(int count) {
  if (count <= 0) return {};
  return count >= 100 ? QStringLiteral("99+") : QString::number(count);
}

int badgeTextPixelSize(int count) {
  // A count of 0 or less also lands here, but drawUnreadBadge returns before it asks for a size.
  if (count < 10) return 24;
  return count < 100 ? 19 : 14;
}

QImage drawUnreadBadge(int count) {
  QImage image(kBadgeSize, kBadgeSize, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  if (count <= 0) return image;
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setRenderHint(QPainter::TextAntialiasing, false);
  // Without a pen the ellipse gets no outline, which would add a second colour at its rim.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(225, 48, 56));
  painter.drawEllipse(QRect(0, 0, kBadgeSize, kBadgeSize));
  // Segoe UI is a Windows face; the installed sans face stands in for it.
  QFont font(QStringLiteral("Segoe UI"));
  font.setStyleHint(QFont::SansSerif);
  font.setStyleStrategy(QFont::NoAntialias);
  font.setBold(true);
  // Pixels, not points, so the screen's resolution does not change the fit.
  font.setPixelSize(badgeTextPixelSize(count));
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRect(0, 0, kBadgeSize, kBadgeSize), Qt::AlignCenter | Qt::TextSingleLine,
                   badgeText(count));
  return image;
}

}  // namespace norvalet::desktop
