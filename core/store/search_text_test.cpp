/*
 * Pins how a search query is measured and cut up: QueryLength counts code points,
 * UsesFullTextIndex applies the threshold of three, and TrigramPrefilter builds the quoted terms.
 */
#include "core/store/search_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace norvalet::store {
namespace {

TEST(SearchTextTest, CountsCodePointsWithInvalidBytesAsOne) {
  struct Case {
    std::string_view text;
    size_t want;
  };
  // The surrogate row counts 3 because 0xED allows a second byte only up to 0x9F, so 0xA0 fails
  // and all three bytes stand alone.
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

TEST(SearchTextTest, ChoosesTheIndexFromThreeCodePoints) {
  EXPECT_FALSE(detail::UsesFullTextIndex("ab"));
  EXPECT_TRUE(detail::UsesFullTextIndex("中文字"));
}

TEST(SearchTextTest, PrefiltersWithAFewDistinctQuotedTrigrams) {
  struct Case {
    std::string_view query;
    std::optional<std::string> want;
  };
  // The NUL case needs its explicit length 5, or the view would end at the NUL by itself. The last
  // query has 14 trigrams, of which the first 8 remain.
  const Case cases[] = {
      {"ab", std::nullopt},
      {"abc", R"("abc")"},
      {"abcd", R"("abc" AND "bcd")"},
      {"aaaaaaaa", R"("aaa")"},
      {R"(say "hi")", R"("say" AND "ay " AND "y """ AND " ""h" AND """hi" AND "hi""")"},
      {"中文字符", R"("中文字" AND "文字符")"},
      // Read as the index reads it: a lead byte takes its continuation bytes, a NUL ends it.
      {"a\303\251\251b", "\"a\303\251\251b\""},
      {std::string_view("ab\0cd", 5), std::nullopt},
      {"abcdefghijklmnop",
       R"("abc" AND "bcd" AND "cde" AND "def" AND "efg" AND "fgh" AND "ghi" AND "hij")"},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::TrigramPrefilter(c.query), c.want) << c.query;
}

}  // namespace
}  // namespace norvalet::store
