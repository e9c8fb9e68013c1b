#include "ui/design/timestamps.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace norvalet::ui {
namespace {

QDateTime at(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
}

struct LabelCase {
  const char* what;
  QDateTime time;
  QDateTime now;
  const char* list;
  const char* separator;
};

TEST(TimestampsTest, LabelsByDayDistance) {
  // 2024-03-13 is a Wednesday.
  const QDateTime now = at(2024, 3, 13, 0, 1);
  const LabelCase cases[] = {
      {"same day", at(2024, 3, 13, 0, 0), now, "00:00", "00:00"},
      {"just before midnight", at(2024, 3, 12, 23, 59), now, "昨天", "昨天 23:59"},
      {"two days", at(2024, 3, 11, 9, 5), now, "星期一", "星期一 09:05"},
      {"six days", at(2024, 3, 7, 8, 0), now, "星期四", "星期四 08:00"},
      {"seven days", at(2024, 3, 6, 8, 0), now, "24/03/06", "24/03/06 08:00"},
      {"Sunday", at(2024, 3, 10, 12, 30), now, "星期日", "星期日 12:30"},
      {"later the same day", at(2024, 3, 13, 22, 15), now, "22:15", "22:15"},
      {"a later date", at(2024, 3, 14, 8, 0), now, "24/03/14", "24/03/14 08:00"},
      {"year 2005", at(2005, 1, 2, 3, 4), now, "05/01/02", "05/01/02 03:04"},
      {"year 2100", at(2100, 12, 31, 8, 0), at(2101, 2, 1, 0, 0), "00/12/31", "00/12/31 08:00"},
      {"new year's eve", at(2023, 12, 31, 8, 0), now, "23/12/31", "23/12/31 08:00"},
  };
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(listTimestamp(c.time, c.now), QString::fromUtf8(c.list));
    EXPECT_EQ(separatorTimestamp(c.time, c.now), QString::fromUtf8(c.separator));
  }
}

TEST(TimestampsTest, ClockTimeIsTwentyFourHourPadded) {
  EXPECT_EQ(clockTime(at(2024, 1, 1, 9, 5)), QStringLiteral("09:05"));
  EXPECT_EQ(clockTime(at(2024, 1, 1, 23, 59, 59)), QStringLiteral("23:59"));
}

TEST(TimestampsTest, ShortDaylightSavingDayCountsAsTheSameDate) {
  const QTimeZone berlin("Europe/Berlin");
  ASSERT_TRUE(berlin.isValid());
  // 2024-03-31 has 23 hours in Berlin: midnight of the 31st to midnight of 1 April is 23 h.
  const QDateTime time(QDate(2024, 3, 31), QTime(10, 0), berlin);
  const QDateTime now(QDate(2024, 4, 1), QTime(10, 0), berlin);
  EXPECT_EQ(listTimestamp(time, now), QStringLiteral("10:00"));
  // A long day (25 hours, in autumn) is one whole day.
  const QDateTime autumn(QDate(2024, 10, 27), QTime(10, 0), berlin);
  EXPECT_EQ(listTimestamp(autumn, QDateTime(QDate(2024, 10, 28), QTime(1, 0), berlin)),
            QStringLiteral("昨天"));
}

TEST(TimestampsTest, SeparatorAfterMoreThanFiveWholeMinutes) {
  const QDateTime previous = at(2024, 3, 13, 12, 0);
  struct {
    int gap_ms;
    bool separator;
  } const cases[] = {
      {300000, false}, {300900, false}, {301000, true}, {-600000, false}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gap_ms);
    EXPECT_EQ(needsSeparator(previous.addMSecs(c.gap_ms), previous), c.separator);
  }
  EXPECT_TRUE(needsSeparator(previous, std::nullopt));
}

}  // namespace
}  // namespace norvalet::ui
