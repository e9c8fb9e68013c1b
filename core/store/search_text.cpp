#include "core/store/search_text.h"

#include <algorithm>
#include <vector>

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

std::optional<std::string> TrigramPrefilter(std::string_view trimmed_query) {
  // The characters as the index's tokenizer reads them: a byte from 0xC0 up takes every
  // continuation byte after it, any other byte stands alone, and a NUL ends the text.
  std::vector<size_t> starts;
  size_t end = 0;
  while (end < trimmed_query.size() && trimmed_query[end] != '\0') {
    starts.push_back(end);
    const auto lead = static_cast<unsigned char>(trimmed_query[end++]);
    if (lead < 0xC0) continue;
    while (end < trimmed_query.size() &&
           (static_cast<unsigned char>(trimmed_query[end]) & 0xC0) == 0x80) {
      ++end;
    }
  }
  if (starts.size() < 3) return std::nullopt;
  starts.push_back(end);
  std::vector<std::string_view> picked;
  for (size_t i = 0; i + 3 < starts.size() && picked.size() < kPrefilterTrigrams; ++i) {
    const std::string_view t = trimmed_query.substr(starts[i], starts[i + 3] - starts[i]);
    if (std::find(picked.begin(), picked.end(), t) == picked.end()) picked.push_back(t);
  }
  std::string out;
  for (std::string_view t : picked) {
    if (!out.empty()) out += " AND ";
    out += '"';
    for (char c : t) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

}  // namespace norvalet::store::detail
