/*
 * Reads one key of a JSON object with a type check: each typed getter first sorts out absent and
 * null, then throws if the value has the wrong type, and only then converts. The defaulting
 * variants for text, integers and times sit on the optional ones, so they follow the same type
 * rule without repeating it.
 */
#include "ui/app/json_fields.h"

#include <cmath>
#include <limits>

namespace norvalet::ui {

ModelFormatError::ModelFormatError(const QString& key, const char* expected)
    : std::runtime_error(QStringLiteral("核心返回的字段 %1 不是%2").arg(key, QString::fromUtf8(expected))
                             .toStdString()),
      m_key(key) {}

namespace json {
namespace {

QJsonValue valueOf(const QJsonObject& object, const QString& key) {
  return object.value(key);  // Undefined when absent.
}

bool absentValue(const QJsonValue& value) { return value.isUndefined() || value.isNull(); }

qint64 truncated(const QJsonValue& value) {
  constexpr qint64 kSentinel = std::numeric_limits<qint64>::min();
  const qint64 exact = value.toInteger(kSentinel);
  if (exact != kSentinel) return exact;
  const double real = std::trunc(value.toDouble());
  if (!std::isfinite(real)) return 0;
  // Casting a double outside the qint64 range is undefined, so the limits, set just inside 2^63,
  // saturate first: 1e19 gives the maximum.
  if (real >= 9.2e18) return std::numeric_limits<qint64>::max();
  if (real <= -9.2e18) return std::numeric_limits<qint64>::min();
  return static_cast<qint64>(real);
}

}  // namespace

bool isAbsent(const QJsonObject& object, const QString& key) {
  return absentValue(valueOf(object, key));
}

QString text(const QJsonObject& object, const QString& key) {
  return optionalText(object, key).value_or(QString());
}

std::optional<QString> optionalText(const QJsonObject& object, const QString& key) {
  const QJsonValue value = valueOf(object, key);
  if (absentValue(value)) return std::nullopt;
  if (!value.isString()) throw ModelFormatError(key, "文本");
  return value.toString();
}

std::optional<QString> nonEmptyText(const QJsonObject& object, const QString& key) {
  auto value = optionalText(object, key);
  if (value && value->isEmpty()) return std::nullopt;
  return value;
}

qint64 integer(const QJsonObject& object, const QString& key, qint64 fallback) {
  return optionalInteger(object, key).value_or(fallback);
}

std::optional<qint64> optionalInteger(const QJsonObject& object, const QString& key) {
  const QJsonValue value = valueOf(object, key);
  if (absentValue(value)) return std::nullopt;
  if (!value.isDouble()) throw ModelFormatError(key, "数字");
  return truncated(value);
}

bool boolean(const QJsonObject& object, const QString& key, bool fallback) {
  const QJsonValue value = valueOf(object, key);
  if (absentValue(value)) return fallback;
  if (!value.isBool()) throw ModelFormatError(key, "布尔值");
  return value.toBool();
}

TimePoint time(const QJsonObject& object, const QString& key) {
  return timeFromMillis(integer(object, key, 0));
}

}  // namespace json
}  // namespace norvalet::ui
