// The values that travel over a platform channel: null, bool, 32- and 64-bit integers, double,
// text, bytes, list and map. An integer that fits in 32 bits is always an int32, as the standard
// method codec makes it, so a host can tell a 64-bit value from the 32-bit one it expects.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include "ui/engine/engine_export.h"

namespace norvalet::ui {

class NORVALET_ENGINE_EXPORT ChannelValue {
 public:
  enum class Type { Null, Bool, Int32, Int64, Double, Text, Bytes, List, Map };
  using List = std::vector<ChannelValue>;
  using Map = std::map<QString, ChannelValue>;

  ChannelValue() = default;
  ChannelValue(std::nullptr_t) {}
  ChannelValue(bool value) : m_data(value) {}
  ChannelValue(qint32 value) : m_data(value) {}
  // Narrowed to an int32 when the value fits.
  ChannelValue(qint64 value);
  ChannelValue(double value) : m_data(value) {}
  ChannelValue(const QString& value) : m_data(value) {}
  ChannelValue(const char* utf8) : m_data(QString::fromUtf8(utf8)) {}
  ChannelValue(const QByteArray& bytes) : m_data(bytes) {}
  ChannelValue(List list) : m_data(std::move(list)) {}
  ChannelValue(Map map) : m_data(std::move(map)) {}

  Type type() const { return static_cast<Type>(m_data.index()); }
  bool isNull() const { return type() == Type::Null; }

  // Each answers the value only when it has exactly that type; asInt64 takes both widths.
  std::optional<bool> asBool() const;
  std::optional<qint32> asInt32() const;
  std::optional<qint64> asInt64() const;
  std::optional<double> asDouble() const;
  std::optional<QString> asText() const;
  std::optional<QByteArray> asBytes() const;
  const List* asList() const { return std::get_if<List>(&m_data); }
  const Map* asMap() const { return std::get_if<Map>(&m_data); }

  // The entry of a map under key; null for a missing key or a value that is not a map.
  ChannelValue value(const QString& key) const;

  bool operator==(const ChannelValue& other) const { return m_data == other.m_data; }

  // A readable form for logs and test failures, never parsed back.
  QString debugText() const;

 private:
  std::variant<std::monostate, bool, qint32, qint64, double, QString, QByteArray, List, Map> m_data;
};

NORVALET_ENGINE_EXPORT const char* channelTypeName(ChannelValue::Type type);

// The standard method codec's binary form of one value; decoding answers nothing for bytes that
// are truncated, carry an unknown type tag or leave bytes over.
NORVALET_ENGINE_EXPORT QByteArray encodeChannelValue(const ChannelValue& value);
NORVALET_ENGINE_EXPORT std::optional<ChannelValue> decodeChannelValue(const QByteArray& bytes);

}  // namespace norvalet::ui
