#include "recognizer/lite/engine/meta_json.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace tavix::vesk {
namespace {

std::string MetaErrorOf(const std::string& text) {
  try {
    ParseMetaJson(text);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

std::string ParseError(size_t pos) { return "meta.json: parse error at " + std::to_string(pos); }

TEST(MetaJsonTest, ErrorPositions) {
  struct Case {
    std::string text;
    size_t pos;
  };
  const Case cases[] = {
      {"", 0},
      {"   ", 3},
      {"{\"a\" 1}", 6},       // the digit was taken as the would-be colon
      {"[1,]", 3},            // a closing bracket is not a value
      {"\xEF\xBB\xBF{}", 0},  // a byte-order mark is no value
      {"{1:2}", 2},           // keys are strings
      {"[1 2]", 4},
      {"{\"a\":1", 6},   // the text ends where a comma or brace is needed
      {"\"\\u12\"", 3},  // fewer than four bytes after the u
      {"{\"a", 3},       // an unclosed string ends at the end of the text
  };
  for (const Case& c : cases) EXPECT_EQ(MetaErrorOf(c.text), ParseError(c.pos)) << c.text;
}

TEST(MetaJsonTest, Values) {
  const MetaValue v = ParseMetaJson(
      "{\"det_long_side\": 960, \"det_long_side\": 1280, \"p\": +5, \"e\": 1e3, \"m\": -,"
      " \"run\": 1.2.3, \"t\": true, \"f\": false, \"n\": null, \"s\": \"a\\qb\\/\\\"\\n\"}"
      " trailing text is never read [");
  EXPECT_EQ(v.type, MetaValue::Object);
  EXPECT_EQ(v.At("det_long_side").number, 1280);
  EXPECT_EQ(v.At("p").number, 5);
  EXPECT_EQ(v.At("e").number, 1000);
  EXPECT_EQ(v.At("m").type, MetaValue::Number);
  EXPECT_EQ(v.At("m").number, 0);
  EXPECT_EQ(v.At("run").number, 1.2);
  EXPECT_TRUE(v.At("t").boolean);
  EXPECT_EQ(v.At("f").type, MetaValue::Bool);
  EXPECT_FALSE(v.At("f").boolean);
  EXPECT_EQ(v.At("n").type, MetaValue::Null);
  EXPECT_EQ(v.At("s").string, "aqb/\"\n");
  // A member of another type reads as that member's empty state.
  EXPECT_EQ(v.At("s").number, 0);
  EXPECT_TRUE(v.At("e").string.empty());
}

TEST(MetaJsonTest, UnicodeEscapes) {
  struct Case {
    std::string text;
    std::string bytes;
  };
  const Case cases[] = {
      {"\"\\u00E9\"", "\xC3\xA9"},
      {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80"},
      {"\"\\u20ac\"", "\xE2\x82\xAC"},
      {"\"\\u 41x\"", "A"},  // the conversion skips leading space and stops at a non-digit
      {"\"\\u0x41\"", "A"},  // and takes a 0x prefix
      {"\"\\uD83Dz\"",
       "\xED\xA0\xBD"
       "z"},  // a lone high surrogate is encoded as it is
  };
  for (const Case& c : cases) EXPECT_EQ(ParseMetaJson(c.text).string, c.bytes) << c.text;
  EXPECT_THROW(ParseMetaJson("\"\\uzzzz\""), std::invalid_argument);
  try {
    ParseMetaJson("\"\\u+xyz\"");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "invalid stoul argument");
  }
}

TEST(MetaJsonTest, NestingIsLimited) {
  const int limit = MetaJsonParser::kMaxDepth;
  const std::string deep_ok = std::string(limit, '[') + std::string(limit, ']');
  EXPECT_EQ(ParseMetaJson(deep_ok).type, MetaValue::Array);
  EXPECT_EQ(MetaErrorOf(std::string(limit + 1, '[')), ParseError(limit));
  EXPECT_EQ(MetaErrorOf(std::string(1000000, '[')), ParseError(limit));
}

TEST(MetaJsonTest, MissingKey) {
  const MetaValue v = ParseMetaJson("{\"a\": [1]}");
  EXPECT_EQ(v.At("a").array.size(), 1u);
  try {
    v.At("vocab");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "meta.json: missing key vocab");
  }
  // Not an Object: every key is missing.
  EXPECT_THROW(v.At("a").At("a"), std::runtime_error);
}

TEST(LoadVocabTest, Entries) {
  LiteVocab vocab;
  LoadVocab(vocab, "{\"blank\": 0, \"chars\": [\" \", \"a\", \" \"]}");
  EXPECT_EQ(vocab.chars.size(), 3u);
  EXPECT_EQ(vocab.space_class, 1);
  EXPECT_FALSE(vocab.has_multi_codepoint);
  EXPECT_EQ(vocab.codepoints[1], U"a");

  LiteVocab multi;
  LoadVocab(multi, "{\"blank\": 0.0, \"chars\": [\"ab\"]}");
  EXPECT_TRUE(multi.has_multi_codepoint);
  EXPECT_EQ(multi.space_class, -1);

  LiteVocab string_blank;
  LoadVocab(string_blank, "{\"blank\": \"x\", \"chars\": [\"\\u00E9\"]}");
  EXPECT_EQ(string_blank.codepoints[0], U"\u00E9");
}

TEST(LoadVocabTest, Errors) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"{\"chars\": []}", "meta.json: missing key blank"},
      {"{\"blank\": 1, \"chars\": []}", "only blank=0 vocabularies are supported"},
      {"{\"blank\": 0}", "meta.json: missing key chars"},
      // A vocabulary given as an object has an empty string member.
      {"", "meta.json: parse error at 0"},
  };
  for (const Case& c : cases) {
    LiteVocab vocab;
    try {
      LoadVocab(vocab, c.text);
      ADD_FAILURE() << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.text;
    }
  }
  const MetaValue root = ParseMetaJson("{\"vocab\": {\"blank\": 0}}");
  LiteVocab vocab;
  EXPECT_THROW(LoadVocab(vocab, root.At("vocab").string), std::runtime_error);
}

}  // namespace
}  // namespace tavix::vesk
