// The reply reader's rules for numbers, nulls and nesting.
#include "core/transport/routes_json.h"

#include <gtest/gtest.h>

#include <limits>

namespace norvalet::transport::detail {
namespace {

// A reader is built anew for each width, since a failure sticks to the reader and would spoil the
// next read.
TEST(ObjectReader, IntegersMustFitTheirField) {
  struct Case {
    std::string json;
    bool int64_ok, int_ok, uint32_ok;
  };
  // The values sit on both sides of the limits: 2147483648 is one past int but fits uint32_t,
  // 4294967296 is one past uint32_t, and 9223372036854775808 is one past int64_t. 1.0 and 1e3 are
  // whole in value but parse as floating point, so they fail for all three.
  const std::vector<Case> cases = {
      {"0", true, true, true},
      {"-1", true, true, false},
      {"4294967295", true, false, true},
      {"4294967296", true, false, false},
      {"2147483648", true, false, true},
      {"-2147483649", true, false, false},
      {"9223372036854775807", true, false, false},
      {"9223372036854775808", false, false, false},
      {"-9223372036854775808", true, false, false},
      {"1.0", false, false, false},
      {"1e3", false, false, false},
      {"true", false, false, false},
      {"\"5\"", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Json j = Json::parse("{\"n\":" + c.json + "}");
    int64_t wide = 0;
    int narrow = 0;
    uint32_t u = 0;
    EXPECT_EQ(ObjectReader(j).Int("n", wide).Done().has_value(), c.int64_ok);
    EXPECT_EQ(ObjectReader(j).Int("n", narrow).Done().has_value(), c.int_ok);
    EXPECT_EQ(ObjectReader(j).Uint32("n", u).Done().has_value(), c.uint32_ok);
  }
  int64_t v = 0;
  // The temporary Json lives to the end of the full expression, so the reader's pointer holds
  // through Done.
  ASSERT_TRUE(ObjectReader(Json::parse(R"({"n":-9223372036854775808})")).Int("n", v).Done());
  EXPECT_EQ(v, std::numeric_limits<int64_t>::min());
}

TEST(ObjectReader, NullAbsentAndTheFirstFailure) {
  // Starting from values other than zero shows that a null member leaves the field untouched
  // rather than resetting it.
  std::string text = "kept";
  int64_t n = 7;
  std::optional<int64_t> opt;
  const Json nulls = Json::parse(R"({"t":null,"n":null,"o":null})");
  ASSERT_TRUE(ObjectReader(nulls).Text("t", text).Int("n", n).OptionalInt("o", opt).Done());
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(n, 7);
  EXPECT_FALSE(opt.has_value());
  ASSERT_TRUE(ObjectReader(Json::parse(R"({"o":0})")).OptionalInt("o", opt).Done());
  // A zero that is present must differ from an absent member.
  EXPECT_EQ(opt, 0);
  ASSERT_TRUE(ObjectReader(Json(nullptr)).Text("t", text).Done());

  // The first failure is the one reported, naming its member.
  auto st = ObjectReader(Json::parse(R"({"a":1,"b":2})")).Text("a", text).Text("b", text).Done();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "回复字段 \"a\" 的类型或取值不符");
  EXPECT_FALSE(ObjectReader(Json::array()).Done().has_value());
  EXPECT_FALSE(ObjectReader(Json("x")).Done().has_value());

  std::vector<std::string> list;
  ASSERT_TRUE(ObjectReader(Json::parse(R"({"l":["a",null]})")).TextList("l", list).Done());
  EXPECT_EQ(list, (std::vector<std::string>{"a", ""}));
  // The second item fails inside ReadText, and the list's key is put in front of that error.
  auto nested = ObjectReader(Json::parse(R"({"l":["a",3]})")).TextList("l", list).Done();
  ASSERT_FALSE(nested.has_value());
  EXPECT_EQ(nested.error().Text().rfind("\"l\": ", 0), 0u) << nested.error().Text();
}

}  // namespace
}  // namespace norvalet::transport::detail
