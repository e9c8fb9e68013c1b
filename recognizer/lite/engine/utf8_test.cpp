#include "recognizer/lite/engine/utf8.h"

#include <gtest/gtest.h>

namespace tavix::vesk {
namespace {

TEST(Utf8Test, DecodeTable) {
  struct Case {
    std::string bytes;
    std::u32string code_points;
  };
  const Case cases[] = {
      {"", U""},
      {"a\xC3\xA9", U"a\u00E9"},
      {"\xE2\x82\xAC", U"\u20AC"},
      {"\xF0\x9F\x98\x80", U"\U0001F600"},
      {"a\xE2", std::u32string{U'a', 0x02}},  // truncated at the end: the value so far
      // A stray continuation byte leads a four-byte sequence built from the next three bytes.
      {std::string("\x80"
                   "abc",
                   4),
       std::u32string{(0u << 18) | (0x21u << 12) | (0x22u << 6) | 0x23u}},
      {"\xFF\x80\x80\x80", std::u32string{0x1C0000}},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToUtf32(c.bytes), c.code_points) << c.bytes;
}

TEST(Utf8Test, EncodeTable) {
  struct Case {
    uint32_t code_point;
    std::string bytes;
  };
  const Case cases[] = {
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xD800, "\xED\xA0\x80"},  // surrogates are encoded like any other value
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x1F600, "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendUtf8(out, c.code_point);
    EXPECT_EQ(out, c.bytes) << c.code_point;
  }
  EXPECT_EQ(Utf32ToUtf8(U"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace tavix::vesk
