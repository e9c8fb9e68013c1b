#include "core/store/search_text.h"


namespace norvalet::store::detail {
namespace {

// The length of the UTF-8 sequence at s[i], 1 when it is not a valid one.
size_t SequenceLength(std::string_view s, size_t i) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = at(i);
  if (c < 0x80) return 1;
  size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  if (i + len > s.size()) return 1;
  if (at(i + 1) < lo || at(i + 1) > hi) return 1;
  for (size_t k = 2; k < len; ++k) {
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 1;
  }
  return len;
}

}  // namespace

size_t QueryLength(std::string_view query) {
  size_t n = 0;
  for (size_t i = 0; i < query.size(); i += SequenceLength(query, i)) ++n;
  return n;
}

std::string EscapeLike(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

std::string FtsPhrase(std::string_view trimmed_query) {
  std::string out = "\"";
  for (char c : trimmed_query) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace norvalet::store::detail
