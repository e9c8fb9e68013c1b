/*
 * Narrows, reads and prints channel values and turns them into bytes and back. Encoding walks a
 * value recursively and appends a tag byte plus any payload for each node; decoding walks the
 * bytes in the same order with a cursor. The two walks mirror each other in tags, size prefixes,
 * byte order and the padding before doubles, so a change to one needs the same change in the
 * other. A failed decoding step travels up as an empty optional, and a partly built list or map is
 * discarded.
 */
#include "ui/engine/channel_value.h"

#include <QStringList>
#include <cstring>
#include <limits>

namespace norvalet::ui {

ChannelValue::ChannelValue(qint64 value) {
  // Both bounds are inclusive: 2147483647 becomes an int32 and 2147483648 stays an int64. Equality
  // compares the variant's alternative as well as its content, so without this step one number
  // could sit in two unequal forms.
  if (value >= std::numeric_limits<qint32>::min() && value <= std::numeric_limits<qint32>::max()) {
    m_data = static_cast<qint32>(value);
  } else {
    m_data = value;
  }
}

std::optional<bool> ChannelValue::asBool() const {
  if (const bool* v = std::get_if<bool>(&m_data)) return *v;
  return std::nullopt;
}

std::optional<qint32> ChannelValue::asInt32() const {
  if (const qint32* v = std::get_if<qint32>(&m_data)) return *v;
  return std::nullopt;
}

std::optional<qint64> ChannelValue::asInt64() const {
  if (const qint32* v = std::get_if<qint32>(&m_data)) return *v;
  if (const qint64* v = std::get_if<qint64>(&m_data)) return *v;
  return std::nullopt;
}

std::optional<double> ChannelValue::asDouble() const {
  if (const double* v = std::get_if<double>(&m_data)) return *v;
  return std::nullopt;
}

std::optional<QString> ChannelValue::asText() const {
  if (const QString* v = std::get_if<QString>(&m_data)) return *v;
  return std::nullopt;
}

std::optional<QByteArray> ChannelValue::asBytes() const {
  if (const QByteArray* v = std::get_if<QByteArray>(&m_data)) return *v;
  return std::nullopt;
}

ChannelValue ChannelValue::value(const QString& key) const {
  const Map* map = asMap();
  if (!map) return {};
  auto it = map->find(key);
  // A missing key and a stored null look the same here; a caller that must tell them apart has to
  // search asMap() itself.
  return it == map->end() ? ChannelValue() : it->second;
}

const char* channelTypeName(ChannelValue::Type type) {
  switch (type) {
    case ChannelValue::Type::Null: return "null";
    case ChannelValue::Type::Bool: return "bool";
    case ChannelValue::Type::Int32: return "int32";
    case ChannelValue::Type::Int64: return "int64";
    case ChannelValue::Type::Double: return "double";
    case ChannelValue::Type::Text: return "text";
    case ChannelValue::Type::Bytes: return "bytes";
    case ChannelValue::Type::List: return "list";
    case ChannelValue::Type::Map: return "map";
  }
  return "?";
}

QString ChannelValue::debugText() const {
  // type() is the variant's index cast to the enum, so the dereferences below hold only while the
  // enumerators and the variant's alternatives stay in the same order.
  switch (type()) {
    case Type::Null: return QStringLiteral("null");
    case Type::Bool: return *asBool() ? QStringLiteral("true") : QStringLiteral("false");
    case Type::Int32:
    case Type::Int64: return QString::number(*asInt64());
    case Type::Double: return QString::number(*asDouble());
    case Type::Text: return u'"' + *asText() + u'"';
    case Type::Bytes: return QStringLiteral("bytes(%1)").arg(asBytes()->size());
    case Type::List: {
      QStringList items;
      for (const ChannelValue& item : *asList()) items << item.debugText();
      return u'[' + items.join(QStringLiteral(", ")) + u']';
    }
    case Type::Map: {
      QStringList items;
      for (const auto& [key, item] : *asMap()) items << key + QStringLiteral(": ") + item.debugText();
      return u'{' + items.join(QStringLiteral(", ")) + u'}';
    }
  }
  return {};
}

namespace {

// These are the numbers in the byte stream, not the Type enumerators: a bool has two tags and no
// payload, and the sequence has gaps, so a tag cannot be computed from a Type.
enum Tag : quint8 {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kDouble = 6,
  kText = 7,
  kBytes = 8,
  kList = 12,
  kMap = 13,
};

// Writes the low byte first whatever the machine's byte order: 258 as a quint32 becomes the bytes
// 2, 1, 0, 0.
template <typename T>
void putLittle(QByteArray& out, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) {
    out.append(static_cast<char>((static_cast<quint64>(value) >> (8 * i)) & 0xff));
  }
}

// One byte holds a size below 254; 254 and 255 are markers for a 16-bit or 32-bit size that
// follows. So 300 becomes 254, 44, 1 and 70000 becomes 255, 112, 17, 1, 0.
void putSize(QByteArray& out, qsizetype size) {
  if (size < 254) {
    out.append(static_cast<char>(size));
  } else if (size <= 0xffff) {
    out.append(static_cast<char>(254));
    putLittle<quint16>(out, static_cast<quint16>(size));
  } else {
    out.append(static_cast<char>(255));
    putLittle<quint32>(out, static_cast<quint32>(size));
  }
}

void encodeInto(QByteArray& out, const ChannelValue& value) {
  using Type = ChannelValue::Type;
  switch (value.type()) {
    case Type::Null: out.append(char(kNull)); break;
    case Type::Bool: out.append(char(*value.asBool() ? kTrue : kFalse)); break;
    case Type::Int32:
      out.append(char(kInt32));
      putLittle<quint32>(out, static_cast<quint32>(*value.asInt32()));
      break;
    case Type::Int64:
      out.append(char(kInt64));
      putLittle<quint64>(out, static_cast<quint64>(*value.asInt64()));
      break;
    case Type::Double: {
      // The zeros after the tag fill up to a multiple of 8 counted from the start of the whole
      // buffer, which is why nested values append to the same buffer. A lone double has its tag at
      // offset 0, seven zeros, and its payload at offsets 8 to 15.
      out.append(char(kDouble));
      while (out.size() % 8 != 0) out.append('\0');
      double d = *value.asDouble();
      quint64 bits;
      // Copies the bit pattern; a cast would convert the number and lose its fraction.
      std::memcpy(&bits, &d, sizeof bits);
      putLittle<quint64>(out, bits);
      break;
    }
    case Type::Text: {
      const QByteArray utf8 = value.asText()->toUtf8();
      out.append(char(kText));
      // The size counts UTF-8 bytes, not QString characters.
      putSize(out, utf8.size());
      out.append(utf8);
      break;
    }
    case Type::Bytes: {
      const QByteArray bytes = *value.asBytes();
      out.append(char(kBytes));
      putSize(out, bytes.size());
      out.append(bytes);
      break;
    }
    case Type::List:
      out.append(char(kList));
      putSize(out, static_cast<qsizetype>(value.asList()->size()));
      for (const ChannelValue& item : *value.asList()) encodeInto(out, item);
      break;
    case Type::Map:
      out.append(char(kMap));
      putSize(out, static_cast<qsizetype>(value.asMap()->size()));
      // Keys are written as complete text values with their own tag, in the map's sorted order, so
      // insertion order does not affect the bytes.
      for (const auto& [key, item] : *value.asMap()) {
        encodeInto(out, ChannelValue(key));
        encodeInto(out, item);
      }
      break;
  }
}

// A cursor over borrowed bytes: the array must outlive the reader. After a failed read the cursor
// may stand inside a value, so the reader cannot be resumed.
class Reader {
 public:
  explicit Reader(const QByteArray& bytes) : m_bytes(bytes) {}

  bool atEnd() const { return m_pos == m_bytes.size(); }

  std::optional<ChannelValue> read(int depth) {
    // Nesting is bounded so that hostile bytes cannot exhaust the stack.
    if (depth > 64) return std::nullopt;
    auto tag = take<quint8>();
    if (!tag) return std::nullopt;
    switch (*tag) {
      case kNull: return ChannelValue();
      case kTrue: return ChannelValue(true);
      case kFalse: return ChannelValue(false);
      case kInt32: {
        auto v = take<quint32>();
        if (!v) return std::nullopt;
        return ChannelValue(static_cast<qint32>(*v));
      }
      case kInt64: {
        auto v = take<quint64>();
        if (!v) return std::nullopt;
        // The qint64 constructor narrows again, so an int64 tag carrying 5 yields an int32 value.
        return ChannelValue(static_cast<qint64>(*v));
      }
      // Skips the padding by absolute position, as the encoder wrote it. If the bytes end within
      // the padding, the loop stops at the end and take() fails.
      case kDouble: {
        while (m_pos % 8 != 0 && m_pos < m_bytes.size()) ++m_pos;
        auto v = take<quint64>();
        if (!v) return std::nullopt;
        double d;
        std::memcpy(&d, &*v, sizeof d);
        return ChannelValue(d);
      }
      case kText:
      case kBytes: {
        auto size = takeSize();
        // mid() shortens its result when the range runs past the end, so a truncated payload has
        // to be refused before it.
        if (!size || *size > m_bytes.size() - m_pos) return std::nullopt;
        QByteArray raw = m_bytes.mid(m_pos, *size);
        m_pos += *size;
        if (*tag == kBytes) return ChannelValue(raw);
        return ChannelValue(QString::fromUtf8(raw));
      }
      case kList: {
        auto size = takeSize();
        // An item needs at least its tag byte, so a count above the number of bytes left cannot be
        // met and is refused before the loop.
        if (!size || *size > m_bytes.size() - m_pos) return std::nullopt;
        ChannelValue::List list;
        for (qsizetype i = 0; i < *size; ++i) {
          auto item = read(depth + 1);
          if (!item) return std::nullopt;
          list.push_back(std::move(*item));
        }
        return ChannelValue(std::move(list));
      }
      case kMap: {
        auto size = takeSize();
        if (!size || *size > m_bytes.size() - m_pos) return std::nullopt;
        ChannelValue::Map map;
        for (qsizetype i = 0; i < *size; ++i) {
          auto key = read(depth + 1);
          if (!key || key->type() != ChannelValue::Type::Text) return std::nullopt;
          auto item = read(depth + 1);
          if (!item) return std::nullopt;
          // For a repeated key the last entry wins, leaving the map with fewer entries than the
          // size announced.
          map[*key->asText()] = std::move(*item);
        }
        return ChannelValue(std::move(map));
      }
      default: return std::nullopt;
    }
  }

 private:
  // Reads an unsigned little-endian integer, or answers nothing and leaves the cursor in place
  // when too few bytes remain.
  template <typename T>
  std::optional<T> take() {
    if (m_bytes.size() - m_pos < static_cast<qsizetype>(sizeof(T))) return std::nullopt;
    quint64 value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
      // The quint8 cast comes first because char may be signed: 0xff would otherwise widen to all
      // ones and overwrite the higher bytes.
      value |= static_cast<quint64>(static_cast<quint8>(m_bytes[m_pos + i])) << (8 * i);
    }
    m_pos += sizeof(T);
    return static_cast<T>(value);
  }

  std::optional<qsizetype> takeSize() {
    auto first = take<quint8>();
    if (!first) return std::nullopt;
    if (*first < 254) return *first;
    if (*first == 254) {
      auto v = take<quint16>();
      if (!v) return std::nullopt;
      return *v;
    }
    auto v = take<quint32>();
    if (!v) return std::nullopt;
    return static_cast<qsizetype>(*v);
  }

  const QByteArray& m_bytes;
  qsizetype m_pos = 0;
};

}  // namespace

QByteArray encodeChannelValue(const ChannelValue& value) {
  QByteArray out;
  encodeInto(out, value);
  return out;
}

std::optional<ChannelValue> decodeChannelValue(const QByteArray& bytes) {
  Reader reader(bytes);
  auto value = reader.read(0);
  // Bytes left after a complete value make the whole input invalid.
  if (!value || !reader.atEnd()) return std::nullopt;
  return value;
}

}  // namespace norvalet::ui
