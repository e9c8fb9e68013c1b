#include "ui/design/timestamps.h"

#include <QStringList>
#include <array>

namespace norvalet::ui {
namespace {

constexpr int64_t kDayMs = 24 * 60 * 60 * 1000;
constexpr int64_t kSeparatorGapSeconds = 300;

QString two(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

QDateTime midnightOf(const QDateTime& value) {
  // setTime keeps the value's own zone, so both midnights are taken where the values live.
  QDateTime midnight = value;
  midnight.setTime(QTime(0, 0));
  return midnight;
}

// Whole 24-hour periods between the two dates' midnights, truncated toward zero: a short
// daylight-saving day between them therefore counts as the same date.
int64_t dayDistance(const QDateTime& time, const QDateTime& now) {
  return midnightOf(time).msecsTo(midnightOf(now)) / kDayMs;
}

QString weekdayName(const QDateTime& time) {
  static const std::array<QString, 7> names = {QStringLiteral("星期一"), QStringLiteral("星期二"),
                                               QStringLiteral("星期三"), QStringLiteral("星期四"),
                                               QStringLiteral("星期五"), QStringLiteral("星期六"),
                                               QStringLiteral("星期日")};
  return names[time.date().dayOfWeek() - 1];
}

QString shortDate(const QDateTime& time) {
  const QDate date = time.date();
  return two(date.year() % 100) + u'/' + two(date.month()) + u'/' + two(date.day());
}

}  // namespace

QString clockTime(const QDateTime& time) {
  return two(time.time().hour()) + u':' + two(time.time().minute());
}

QString listTimestamp(const QDateTime& time, const std::optional<QDateTime>& now) {
  const int64_t distance = dayDistance(time, now.value_or(QDateTime::currentDateTime()));
  if (distance == 0) return clockTime(time);
  if (distance == 1) return QStringLiteral("昨天");
  if (distance >= 2 && distance <= 6) return weekdayName(time);
  return shortDate(time);
}

QString separatorTimestamp(const QDateTime& time, const std::optional<QDateTime>& now) {
  const int64_t distance = dayDistance(time, now.value_or(QDateTime::currentDateTime()));
  if (distance == 0) return clockTime(time);
  if (distance == 1) return QStringLiteral("昨天 ") + clockTime(time);
  if (distance >= 2 && distance <= 6) return weekdayName(time) + u' ' + clockTime(time);
  return shortDate(time) + u' ' + clockTime(time);
}

bool needsSeparator(const QDateTime& time, const std::optional<QDateTime>& previous) {
  if (!previous) return true;
  return previous->msecsTo(time) / 1000 > kSeparatorGapSeconds;
}

}  // namespace norvalet::ui
