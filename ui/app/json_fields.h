// Typed reads of the core's JSON answers. The core's rows are loose about absent keys but never
// about types: an absent or null key takes the caller's default, a value of another JSON type is a
// malformed answer, reported as ModelFormatError so that the loader that asked can say so.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <chrono>
#include <optional>
#include <stdexcept>

namespace norvalet::ui {

// Times are microsecond time points on the system clock; labels turn them into local time.
using TimePoint = std::chrono::sys_time<std::chrono::microseconds>;

// A time in milliseconds since the Unix epoch, as the core sends it.
inline TimePoint timeFromMillis(qint64 millis) {
  return TimePoint{std::chrono::milliseconds(millis)};
}

class ModelFormatError : public std::runtime_error {
 public:
  explicit ModelFormatError(const QString& key, const char* expected);
  const QString& key() const { return m_key; }

 private:
  QString m_key;
};

namespace json {

bool isAbsent(const QJsonObject& object, const QString& key);

// "" when absent or null.
QString text(const QJsonObject& object, const QString& key);
// none when absent or null.
std::optional<QString> optionalText(const QJsonObject& object, const QString& key);
// none when absent, null or "".
std::optional<QString> nonEmptyText(const QJsonObject& object, const QString& key);
// Any number, truncated towards zero; the fallback when absent or null.
qint64 integer(const QJsonObject& object, const QString& key, qint64 fallback = 0);
std::optional<qint64> optionalInteger(const QJsonObject& object, const QString& key);
bool boolean(const QJsonObject& object, const QString& key, bool fallback = false);
// Milliseconds since the epoch; the epoch itself when absent.
TimePoint time(const QJsonObject& object, const QString& key);

}  // namespace json
}  // namespace norvalet::ui
