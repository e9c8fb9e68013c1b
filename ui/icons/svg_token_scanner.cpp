/*
 * Reads numbers and flags from path data by moving one index forward. Separators are skipped
 * before a token, and a failed read leaves the index on the first character that did not fit, so
 * the caller can go on from there with peek().
 */
#include "ui/icons/svg_token_scanner.h"

#include <charconv>
#include <string>

namespace norvalet::ui {
namespace {

bool isSeparator(QChar c) {
  return c == u',' || c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

}  // namespace

void SvgTokenScanner::skipSeparators() {
  while (!atEnd() && isSeparator(m_data[m_position])) ++m_position;
}

bool SvgTokenScanner::isDigitAt(qsizetype index) const {
  return index < m_data.size() && m_data[index] >= u'0' && m_data[index] <= u'9';
}

std::optional<double> SvgTokenScanner::number() {
  skipSeparators();
  const qsizetype start = m_position;
  qsizetype end = start;
  if (end < m_data.size() && (m_data[end] == u'+' || m_data[end] == u'-')) ++end;
  while (isDigitAt(end)) ++end;
  if (end < m_data.size() && m_data[end] == u'.') {
    ++end;
    while (isDigitAt(end)) ++end;
  }
  if (end < m_data.size() && (m_data[end] == u'e' || m_data[end] == u'E')) {
    qsizetype exponent = end + 1;
    if (exponent < m_data.size() && (m_data[exponent] == u'+' || m_data[exponent] == u'-')) {
      ++exponent;
    }
    // An "e" without digits belongs to what follows, not to this number.
    if (isDigitAt(exponent)) {
      end = exponent;
      while (isDigitAt(end)) ++end;
    }
  }
  // Nothing number-like here, for instance a command letter or the end of the text.
  if (end == start) return std::nullopt;

  // Everything taken is ASCII, so the Latin-1 form is exact.
  std::string text = m_data.mid(start, end - start).toLatin1().toStdString();
  // from_chars takes no leading "+".
  const char* first = text.data();
  if (*first == '+') ++first;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), value);
  // A lone "-" or "." gets this far and fails here, as does a value out of range such as 1e999.
  // The index goes back to the token's start.
  if (ec != std::errc() || ptr != text.data() + text.size()) {
    m_position = start;
    return std::nullopt;
  }
  m_position = end;
  return value;
}

std::optional<bool> SvgTokenScanner::flag() {
  skipSeparators();
  if (atEnd()) return std::nullopt;
  const QChar c = m_data[m_position];
  // A single digit is a complete flag, so "11" holds two of them.
  if (c == u'0' || c == u'1') {
    ++m_position;
    return c == u'1';
  }
  std::optional<double> value = number();
  if (!value) return std::nullopt;
  return *value != 0;
}

}  // namespace norvalet::ui
