// Deterministic data for the benchmarks that fill a database: message bodies and IDs that are
// the same on every run and on both sides of a comparison.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "core/base/bytes.h"

namespace norvalet::bench {

// Deterministic bodies, so both sides of a comparison store byte-identical content: words of two
// or three syllables, and now and then one of a few Chinese words.
class Corpus {
 public:
  std::string Body() {
    static constexpr std::string_view kSyllables[] = {
        "ka", "lo", "mi", "ne", "ra", "su", "to", "vi", "ze", "po", "da", "mo", "ri", "te", "ba",
        "gu", "ho", "ja", "ke", "ly", "na", "pe", "qu", "sa", "ti", "wo", "xe", "yu", "fa", "ce"};
    static constexpr std::string_view kChinese[] = {"天气", "会议", "明天", "照片", "晚饭", "周末"};
    std::string body;
    const int words = 4 + static_cast<int>(Next() % 9);
    for (int w = 0; w < words; ++w) {
      if (!body.empty()) body += ' ';
      if (Next() % 20 == 0) {
        body += kChinese[Next() % std::size(kChinese)];
        continue;
      }
      const int syllables = 2 + static_cast<int>(Next() % 2);
      for (int s = 0; s < syllables; ++s) body += kSyllables[Next() % std::size(kSyllables)];
    }
    return body;
  }

 private:
  uint64_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

// A tag byte, zeros and n big-endian in the last eight bytes.
inline ID16 MakeId(uint8_t tag, uint64_t n) {
  ID16 id{};
  id[0] = tag;
  for (int i = 0; i < 8; ++i) id[15 - i] = static_cast<uint8_t>(n >> (8 * i));
  return id;
}

}  // namespace norvalet::bench
