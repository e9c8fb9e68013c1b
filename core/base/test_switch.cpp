/*
 * Parses a switch's text as milliseconds and falls back to the usual duration unless the whole
 * text is acceptable.
 */
#include "core/base/test_switch.h"

#include <charconv>
#include <cstdint>
#include <string_view>

namespace norvalet {

Clock::Duration ShortenedForTests(const char* switch_value, Clock::Duration usual) {
  if (switch_value == nullptr) return usual;
  const std::string_view text(switch_value);
  int64_t ms = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  // The end check refuses trailing text: "50ms" yields 50 but stops at "m".
  if (ec != std::errc() || end != text.data() + text.size() || ms < 1 ||
      std::chrono::milliseconds(ms) > usual) {
    return usual;
  }
  return std::chrono::milliseconds(ms);
}

}  // namespace norvalet
