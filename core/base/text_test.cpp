/*
 * Runs the text helpers over tables of inputs and expected results, with most weight on the edges
 * of UTF-8. The same kinds of broken sequence go through counting, which rejects the whole text,
 * and through NextCodePoint, which replaces them byte by byte. In the table tests SCOPED_TRACE
 * adds the input to a failure's message, since the loop's line alone would not tell which case
 * failed.
 */
#include "core/base/text.h"

#include <gtest/gtest.h>

namespace norvalet {
namespace {

TEST(TextTest, CountsCodePointsOfWellFormedUtf8Only) {
  struct Case {
    std::string_view text;
    std::optional<size_t> count;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"中文字", 3},
      {"a😀b", 3},
      {"\xC2\x80", 1},             // smallest two-byte form
      {"\xF4\x8F\xBF\xBF", 1},     // U+10FFFF
      {"\xC0\xAF", std::nullopt},  // overlong '/'
      {"\xE0\x80\xAF", std::nullopt},
      {"\xED\xA0\x80", std::nullopt},      // surrogate
      {"\xF4\x90\x80\x80", std::nullopt},  // past U+10FFFF
      {"\xE4\xB8", std::nullopt},          // cut short
      {"\x80", std::nullopt},              // lone continuation byte
      {"ab\xFF", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(Utf8CodePoints(c.text), c.count);
    // Validity follows from having a count, not from its value: the empty text counts 0 and is
    // valid.
    EXPECT_EQ(IsValidUtf8(c.text), c.count.has_value());
  }
}

TEST(TextTest, CodePointsRoundTripAndBrokenBytesBecomeReplacements) {
  struct Case {
    std::string_view text;
    std::u32string points;
  };
  const Case cases[] = {
      {"a\xC2\x80中😀", U"a\u0080中😀"},
      {"\xC0\xAFx", U"\uFFFD\uFFFDx"},  // overlong: each byte replaced alone
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
      {"\xE4\xB8", U"\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    std::u32string got;
    std::string back;
    // NextCodePoint moves i through its reference, so the loop has no step of its own.
    for (size_t i = 0; i < c.text.size();) got += NextCodePoint(c.text, i);
    for (char32_t cp : got) AppendUtf8(back, cp);
    EXPECT_EQ(got, c.points);
    // Only well-formed text comes back byte for byte. Each replacement is written as three bytes,
    // so the three bytes C0 AF 78 return as seven.
    if (IsValidUtf8(c.text)) {
      EXPECT_EQ(back, c.text);
    }
  }
}

TEST(TextTest, TrimSpaceStripsAsciiAndUnicodeSpacesAtTheEndsOnly) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // In the last case the trailing space goes, then the step back meets 0xFF, which does not
  // decode, and the trim stops there.
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  hi  ", "hi"},
      {"a b", "a b"},
      {"\u3000你好\u3000", "你好"},
      {"\u00A0x\u2009", "x"},
      {"\u200Ax y\u205F\u202F", "x y"},
      {"\u3000 \u3000", ""},
      {"\u200Bx", "\u200Bx"},  // zero-width space is not white space
      {" x\xFF ", "x\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(TrimSpace(c.in), c.out);
  }
}

TEST(TextTest, ContainsSpaceFindsAnySpaceAnywhere) {
  EXPECT_FALSE(ContainsSpace(""));
  EXPECT_FALSE(ContainsSpace("中文\xFF"));
  EXPECT_TRUE(ContainsSpace("a b"));
  EXPECT_TRUE(ContainsSpace("a\u3000b"));
  // The newline is found because only the broken byte before it is skipped.
  EXPECT_TRUE(ContainsSpace("\xFF\n"));
}

TEST(TextTest, QuoteEscapesLikeGo) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // The raw literals hold the escapes as they are printed. The case with the NUL gives its length,
  // because a view made from a bare literal would end at that first byte.
  const Case cases[] = {
      {"", R"("")"},
      {"plain 中文", R"("plain 中文")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\a\b\f\v", R"("\n\r\t\a\b\f\v")"},
      {std::string_view("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"\xFF\xC0\xAF", R"("\xff\xc0\xaf")"},
      {"\u0085\u2028\u2029", R"("\u0085\u2028\u2029")"},
      {"😀", R"("😀")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(Quote(c.in), c.out);
  }
}

}  // namespace
}  // namespace norvalet
