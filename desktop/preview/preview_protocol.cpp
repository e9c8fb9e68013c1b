/*
 * Sorts addresses into the two preview origins, builds the texts and extensions around them, and
 * reads the pages' messages. The functions work on their arguments alone and keep no state between
 * calls. Messages go through a parser made for one text, whose position only moves forward; the
 * first refused character ends the whole parse with nothing.
 */
#include "desktop/preview/preview_protocol.h"

namespace norvalet::desktop {

namespace {

// Other capitals stay as they are, so the result does not depend on the locale.
QString lowerAscii(QString text) {
  for (QChar& ch : text) {
    if (ch >= QLatin1Char('A') && ch <= QLatin1Char('Z')) ch = QChar(ch.unicode() + ('a' - 'A'));
  }
  return text;
}

// The host of an address that starts with exactly "<scheme>://", lowered; nothing otherwise.
std::optional<QString> hostAfter(const QString& uri, const char* scheme) {
  const QString prefix = QString::fromLatin1(scheme) + QStringLiteral("://");
  if (!uri.startsWith(prefix, Qt::CaseSensitive)) return std::nullopt;
  qsizetype end = prefix.size();
  while (end < uri.size() && uri[end] != QLatin1Char('/') && uri[end] != QLatin1Char('?') &&
         uri[end] != QLatin1Char('#')) {
    ++end;
  }
  return lowerAscii(uri.mid(prefix.size(), end - prefix.size()));
}

}  // namespace

PreviewOrigin previewOriginOf(const QString& uri) {
  // An address with another scheme gives an empty optional, which equals no host, not even an
  // empty one.
  if (hostAfter(uri, kPreviewPageScheme) == QLatin1String(kPreviewPageHost)) {
    return PreviewOrigin::Page;
  }
  if (hostAfter(uri, kPreviewFileScheme) == QLatin1String(kPreviewFileHost)) {
    return PreviewOrigin::File;
  }
  return PreviewOrigin::None;
}

QString previewOriginText(PreviewOrigin origin) {
  switch (origin) {
    case PreviewOrigin::Page:
      return QStringLiteral("%1://%2").arg(QLatin1String(kPreviewPageScheme),
                                           QLatin1String(kPreviewPageHost));
    case PreviewOrigin::File:
      return QStringLiteral("%1://%2").arg(QLatin1String(kPreviewFileScheme),
                                           QLatin1String(kPreviewFileHost));
    case PreviewOrigin::None:
      break;
  }
  return {};
}

QString fileExtensionOf(const QString& path) {
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  const qsizetype separator =
      std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
  // A dot before the last separator belongs to a folder: in "/a.dir/file" the dot is at 2 and the
  // separator at 6, so there is no extension.
  if (dot < 0 || dot < separator) return {};
  return lowerAscii(path.mid(dot));
}

QString percentEncode(const QString& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const QByteArray bytes = text.toUtf8();
  QString out;
  // Three characters per byte is the most the loop can add.
  out.reserve(bytes.size() * 3);
  for (const char byte : bytes) {
    // Unsigned, since a plain char may be negative above 0x7F and would index kHex out of range:
    // 0xE6 gives the digits 14 and 6, so "%E6".
    const auto ch = static_cast<unsigned char>(byte);
    const bool unreserved = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
                            (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' || ch == '_' ||
                            ch == '~';
    if (unreserved) {
      out += QLatin1Char(char(ch));
    } else {
      out += QLatin1Char('%');
      out += QLatin1Char(kHex[ch >> 4]);
      out += QLatin1Char(kHex[ch & 0xF]);
    }
  }
  return out;
}

namespace {

// One pass over the text; every step answers false at the first character the grammar refuses.
class FlatParser {
 public:
  explicit FlatParser(const QString& text) : m_text(text) {}

  std::optional<FlatMessage> parse() {
    FlatMessage result;
    skipSpace();
    if (!take(QLatin1Char('{'))) return std::nullopt;
    skipSpace();
    // Only an empty object may close here; after a comma the loop demands another key, so
    // {"a":"b",} is refused.
    if (!take(QLatin1Char('}'))) {
      for (;;) {
        QString key;
        QString value;
        skipSpace();
        if (!string(key)) return std::nullopt;
        skipSpace();
        if (!take(QLatin1Char(':'))) return std::nullopt;
        skipSpace();
        if (!valueText(value)) return std::nullopt;
        result.insert_or_assign(std::move(key), std::move(value));
        skipSpace();
        if (take(QLatin1Char('}'))) break;
        if (!take(QLatin1Char(','))) return std::nullopt;
      }
    }
    skipSpace();
    if (m_at != m_text.size()) return std::nullopt;
    return result;
  }

 private:
  void skipSpace() {
    while (m_at < m_text.size()) {
      const QChar ch = m_text[m_at];
      if (ch != QLatin1Char(' ') && ch != QLatin1Char('\t') && ch != QLatin1Char('\r') &&
          ch != QLatin1Char('\n')) {
        return;
      }
      ++m_at;
    }
  }
  bool take(QChar ch) {
    if (m_at < m_text.size() && m_text[m_at] == ch) {
      ++m_at;
      return true;
    }
    return false;
  }
  // Matches a prefix only: in "truex" it takes "true", and parse() then refuses the "x" because it
  // is neither "," nor "}".
  bool literal(QLatin1StringView word) {
    if (QStringView(m_text).mid(m_at).startsWith(word)) {
      m_at += word.size();
      return true;
    }
    return false;
  }
  bool string(QString& out) {
    if (!take(QLatin1Char('"'))) return false;
    const qsizetype start = m_at;
    while (m_at < m_text.size()) {
      const QChar ch = m_text[m_at];
      if (ch == QLatin1Char('"')) {
        out = m_text.mid(start, m_at - start);
        ++m_at;
        return true;
      }
      // A backslash would start an escape; refusing it means the next quote always ends the
      // string.
      if (ch == QLatin1Char('\\') || ch.unicode() < 0x20) return false;
      ++m_at;
    }
    return false;
  }
  bool valueText(QString& out) {
    if (m_at < m_text.size() && m_text[m_at] == QLatin1Char('"')) return string(out);
    if (literal(QLatin1StringView("true"))) {
      out = QStringLiteral("true");
      return true;
    }
    if (literal(QLatin1StringView("false"))) {
      out = QStringLiteral("false");
      return true;
    }
    return false;
  }

  // A reference: the text must outlive the parser, as it does in parseFlatJsonObject.
  const QString& m_text;
  qsizetype m_at = 0;
};

}  // namespace

std::optional<FlatMessage> parseFlatJsonObject(const QString& text) {
  return FlatParser(text).parse();
}

}  // namespace norvalet::desktop
