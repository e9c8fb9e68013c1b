// The unread badge: a 32 by 32 red disc with the count in white, transparent everywhere else,
// drawn without antialiasing so that it stays crisp at the small sizes trays show it at.
#pragma once

#include <QImage>
#include <QString>

namespace norvalet::desktop {

inline constexpr int kBadgeSize = 32;

// The count as drawn: the number, or "99+" from 100 on; nothing for 0 or less.
QString badgeText(int count);
// The text's pixel height: 24 for one digit, 19 for two, 14 for "99+".
int badgeTextPixelSize(int count);
// A fully transparent image for 0 or less.
QImage drawUnreadBadge(int count);

}  // namespace norvalet::desktop
