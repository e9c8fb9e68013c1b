/*
 * Runs Decode on JSON literals parsed by P and checks the filled record or the exact failure text.
 * Sample has a field for each kind of value FieldReader can read, with Cursor as the record inside
 * it: directly, in a vector and in an optional.
 */
#include "core/rpc/decode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace norvalet::rpc {
namespace {

struct Cursor {
  int64_t sent_at = 0;
  std::string msg_id;
};

// Found through its argument types when the decode templates are instantiated; this is what makes
// Cursor a Record, and without it Read would stop at its static_assert.
void DecodeFields(FieldReader& r, Cursor& c) {
  r("sentAt", c.sent_at);
  r("msgId", c.msg_id);
}

struct Sample {
  // Not empty, so that a field left alone can be told from one overwritten with an empty text.
  std::string conv_id = "preset";
  bool active = false;
  int32_t limit = 0;
  uint64_t up_to = 0;
  double ratio = 0;
  std::vector<std::string> mentions;
  std::vector<Cursor> cursors;
  std::optional<Cursor> before;
  Cursor nested;
  std::optional<bool> reminders;
  nlohmann::json raw;
};

void DecodeFields(FieldReader& r, Sample& s) {
  r("convId", s.conv_id);
  r("active", s.active);
  r("limit", s.limit);
  r("upTo", s.up_to);
  r("ratio", s.ratio);
  r("mentions", s.mentions);
  r("cursors", s.cursors);
  r("before", s.before);
  r("nested", s.nested);
  r("momentsReminders", s.reminders);
  r("raw", s.raw);
}

Params P(std::string_view text) { return Params(nlohmann::json::parse(text)); }

TEST(DecodeTest, FillsEveryKindOfField) {
  Sample s;
  ASSERT_TRUE(Decode(P(R"({
    "convId": "c1", "active": true, "limit": -7, "upTo": 18446744073709551615, "ratio": 2,
    "mentions": ["a", null, "b"], "cursors": [{"sentAt": 1}, {"msgId": "m"}],
    "before": {"sentAt": 5, "msgId": "x"}, "nested": {"sentAt": 9},
    "momentsReminders": false, "raw": {"any": [1, "two"]}
  })"),
                     s)
                  .has_value());
  EXPECT_EQ(s.conv_id, "c1");
  EXPECT_TRUE(s.active);
  EXPECT_EQ(s.limit, -7);
  // The largest uint64_t; the parser keeps it as an unsigned number, so it is read without a
  // detour through int64_t or double.
  EXPECT_EQ(s.up_to, UINT64_MAX);
  // The JSON holds the integer 2: a floating-point field takes any number, while an integer field
  // refuses a fraction.
  EXPECT_EQ(s.ratio, 2.0);
  // A null element keeps its place: the item is appended before the null check, so index 1 stays
  // an empty string.
  EXPECT_EQ(s.mentions, (std::vector<std::string>{"a", "", "b"}));
  ASSERT_EQ(s.cursors.size(), 2u);
  EXPECT_EQ(s.cursors[0].sent_at, 1);
  EXPECT_EQ(s.cursors[1].msg_id, "m");
  ASSERT_TRUE(s.before.has_value());
  EXPECT_EQ(s.before->sent_at, 5);
  EXPECT_EQ(s.before->msg_id, "x");
  EXPECT_EQ(s.nested.sent_at, 9);
  EXPECT_EQ(s.reminders, std::optional<bool>(false));
  EXPECT_EQ(s.raw, nlohmann::json::parse(R"({"any": [1, "two"]})"));
}

TEST(DecodeTest, LenientWhereTheClientReliesOnIt) {
  struct Case {
    std::string name;
    std::string params;
    std::string conv_id;
    int32_t limit;
  };
  // In the last case the object's keys are sorted, which puts "CONVID" before "convId". A scan
  // ignoring letter case would stop at "fold"; "exact" wins because FindMember tries the exact key
  // first.
  const Case cases[] = {
      {"keys in any letter case", R"({"CONVID": "x", "Limit": 3})", "x", 3},
      {"extra keys ignored", R"({"convId": "x", "other": [1, {"deep": true}]})", "x", 0},
      {"null leaves the field", R"({"convId": null, "limit": null, "before": null})", "preset", 0},
      {"absent leaves the field", R"({})", "preset", 0},
      {"whole null changes nothing", "null", "preset", 0},
      {"exact key preferred", R"({"CONVID": "fold", "convId": "exact"})", "exact", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample s;
    ASSERT_TRUE(Decode(P(c.params), s).has_value());
    EXPECT_EQ(s.conv_id, c.conv_id);
    EXPECT_EQ(s.limit, c.limit);
    // A null member returns before Read runs, so the optional is never emplaced.
    EXPECT_FALSE(s.before.has_value());
  }
}

TEST(DecodeTest, StrictAboutTypes) {
  struct Case {
    std::string params;
    std::string msg;
  };
  // The limits fail in different ways. 2147483648 is one above the int32_t maximum and -1 is below
  // zero, so both are integers that fail the range check. 18446744073709551616 is one above the
  // uint64_t maximum, so the parser stores it as a double and the failure names a fraction. 1.0 is
  // refused too, because the type counts and not the value.
  const Case cases[] = {
      {R"([])", "参数解析失败: 参数应为对象，实际为数组"},
      {R"("text")", "参数解析失败: 参数应为对象，实际为字符串"},
      {R"({"convId": 5})", "参数解析失败: convId 应为字符串，实际为整数"},
      {R"({"limit": "5"})", "参数解析失败: limit 应为整数，实际为字符串"},
      {R"({"limit": 1.5})", "参数解析失败: limit 应为整数，实际为小数"},
      {R"({"limit": 1.0})", "参数解析失败: limit 应为整数，实际为小数"},
      {R"({"limit": 2147483648})", "参数解析失败: limit 的数值 2147483648 超出范围"},
      {R"({"upTo": -1})", "参数解析失败: upTo 的数值 -1 超出范围"},
      {R"({"upTo": 18446744073709551616})", "参数解析失败: upTo 应为整数，实际为小数"},
      {R"({"active": 1})", "参数解析失败: active 应为布尔值，实际为整数"},
      {R"({"active": "true"})", "参数解析失败: active 应为布尔值，实际为字符串"},
      {R"({"ratio": "1"})", "参数解析失败: ratio 应为数字，实际为字符串"},
      {R"({"mentions": "a"})", "参数解析失败: mentions 应为数组，实际为字符串"},
      {R"({"mentions": ["a", 3]})", "参数解析失败: mentions[1] 应为字符串，实际为整数"},
      {R"({"before": []})", "参数解析失败: before 应为对象，实际为数组"},
      {R"({"before": {"msgId": 1}})", "参数解析失败: before.msgId 应为字符串，实际为整数"},
      {R"({"cursors": [{}, {"sentAt": true}]})",
       "参数解析失败: cursors[1].sentAt 应为整数，实际为布尔值"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    // A new record for each case, since a failed decode keeps the fields it had filled before the
    // failure.
    Sample s;
    const Status st = Decode(P(c.params), s);
    ASSERT_FALSE(st.has_value());
    const RpcError* e = FindRpcError(st.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(*e, BadRequest(c.msg));
  }
}

TEST(DecodeTest, AbsentParametersAreMissing) {
  Sample s;
  const Status st = Decode(Params(), s);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(*FindRpcError(st.error()), BadRequest("缺少参数"));
  EXPECT_TRUE(Params().empty());
  // A null "p" counts as present, which is why it decodes successfully where an absent one fails.
  EXPECT_FALSE(P("null").empty());
}

}  // namespace
}  // namespace norvalet::rpc
