// The time labels of lists, message separators and rows, in local time.
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace norvalet::ui {

// Time labels in local time. Each function uses the date and time parts of the values it is
// given as they stand; callers convert milliseconds since the epoch with toLocalTime first.

// HH:mm on a 24-hour clock.
QString clockTime(const QDateTime& time);
// The time column of lists: clock time today, "昨天", a weekday within the week, else yy/MM/dd.
QString listTimestamp(const QDateTime& time, const std::optional<QDateTime>& now = std::nullopt);
// The centred separator between messages; the same day rules followed by the clock time.
QString separatorTimestamp(const QDateTime& time,
                           const std::optional<QDateTime>& now = std::nullopt);
// Whether a separator goes above a message shown after one at `previous` (none: the first).
bool needsSeparator(const QDateTime& time, const std::optional<QDateTime>& previous);

}  // namespace norvalet::ui
