#include "core/store/search_text.h"

#include <gtest/gtest.h>

namespace norvalet::store {
namespace {

TEST(SearchTextTest, CountsCodePointsWithInvalidBytesAsOne) {
  struct Case {
    std::string_view text;
    size_t want;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"中文", 2},
      {"a\377b", 3},
      {"\xe4\xb8", 2},  // a cut sequence: two invalid bytes
      {"\xf0\x9f\x98\x80", 1},
      {"\xc0\xaf", 2},      // overlong
      {"\xed\xa0\x80", 3},  // surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(detail::QueryLength(c.text), c.want) << c.text;
}

TEST(SearchTextTest, EscapesLikeAndQuotesPhrases) {
  EXPECT_EQ(detail::EscapeLike(R"(50%_a\b)"), R"(50\%\_a\\b)");
  EXPECT_EQ(detail::FtsPhrase(R"(say "hi")"), R"("say ""hi""")");
  EXPECT_FALSE(detail::UsesFullTextIndex("ab"));
  EXPECT_TRUE(detail::UsesFullTextIndex("中文字"));
}

}  // namespace
}  // namespace norvalet::store
