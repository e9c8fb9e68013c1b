/*
 * Compares the formatting functions with exact strings, which pins separators, escapes and the
 * absence of whitespace. The Line helper gives every line the same four corners, so lines differ
 * only in text and score.
 */
#include "recognizer/app/image_output.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavix::app {
namespace {

OutputLine Line(const char* text, float score) {
  OutputLine line;
  line.text = text;
  line.score = score;
  line.points = {{{10, 20}, {110, 20}, {110, 44}, {10, 44}}};
  return line;
}

TEST(ImageOutput, QuotingTable) {
  struct Case {
    // The zero-byte case needs std::string with an explicit length, as a plain literal would end
    // at that byte.
    std::string in, want;
  } cases[] = {
      {"plain", "\"plain\""},    {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},    {"a\tb", "\"a\\u0009b\""},
      {"a\nb", "\"a\\u000ab\""}, {std::string("\x00", 1), "\"\\u0000\""},
      {"\x1f", "\"\\u001f\""},   {"\x7f", "\"\x7f\""},
      {"中文", "\"中文\""},      {"", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteJson(c.in), c.want) << c.in;
}

TEST(ImageOutput, CoordinatesAsPercentG) {
  struct Case {
    // Six significant digits are kept, so 1234567 is rounded and switches to the exponent form.
    float v;
    const char* want;
  } cases[] = {{100, "100"}, {0, "0"}, {-3, "-3"}, {19999, "19999"}, {1234567, "1.23457e+06"},
               {0.5f, "0.5"}};
  for (const Case& c : cases) EXPECT_EQ(FormatCoordinate(c.v), c.want);
}

TEST(ImageOutput, FilterKeepsScoreHalfAndDropsEmptyAndLow) {
  // 0.5 is exact in a float, so the first line sits right on the inclusive limit.
  std::vector<OutputLine> lines = {Line("first", 0.5f), Line("low", 0.49f),    Line("", 1.0f),
                                   Line(nullptr, 1.0f), Line("second", 0.99f), Line("third", 1.0f)};
  EXPECT_EQ(FormatPlain(lines), "first\nsecond\nthird");
  // The span holds the lines first and low; the dropped one must leave no trailing comma.
  EXPECT_EQ(FormatLayout(640, 480, std::span(lines).subspan(0, 2)),
            "{\"width\":640,\"height\":480,\"lines\":[{\"text\":\"first\",\"points\":"
            "[[10,20],[110,20],[110,44],[10,44]]}]}");
  std::vector<OutputLine> two = {Line("a", 1), Line("b\"", 1)};
  EXPECT_EQ(FormatLayout(1, 2, two),
            "{\"width\":1,\"height\":2,\"lines\":["
            "{\"text\":\"a\",\"points\":[[10,20],[110,20],[110,44],[10,44]]},"
            "{\"text\":\"b\\\"\",\"points\":[[10,20],[110,20],[110,44],[10,44]]}]}");
}

TEST(ImageOutput, NothingKept) {
  std::vector<OutputLine> lines = {Line("low", 0.1f)};
  EXPECT_EQ(FormatPlain(lines), "");
  EXPECT_EQ(FormatPlain({}), "");
  EXPECT_EQ(FormatLayout(1, 1, lines), "{\"width\":1,\"height\":1,\"lines\":[]}");
}

}  // namespace
}  // namespace tavix::app
