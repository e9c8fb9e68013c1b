/*
 * Checks the contact card text in both directions. A table pairs input texts with either the one
 * expected ID or the exact error text, and a last test checks that the fixed failures can be told
 * apart by kind, without comparing text.
 */
#include "core/e2ee/contact_card.h"

#include <gtest/gtest.h>

#include "core/base/codec.h"

namespace norvalet::e2ee {
namespace {

// Sixteen distinct bytes, so a swapped or lost byte shows, with letters among the digits so that
// case matters.
constexpr std::string_view kHex = "00112233445566778899aabbccddeeff";

// The decode result is used unchecked, so `hex` must be valid and 32 digits long.
ID16 IdOf(std::string_view hex) {
  ID16 id{};
  CopyFixed(*HexDecode(hex), id);
  return id;
}

TEST(ContactCardTest, EncodesTagVersionAndLowerCaseHex) {
  EXPECT_EQ(EncodeContactCard(ID16{}), "norvalet-user:1:" + std::string(32, '0'));
  const ID16 id = IdOf(kHex);
  EXPECT_EQ(EncodeContactCard(id), "norvalet-user:1:" + std::string(kHex));
  EXPECT_EQ(*ParseContactCard(EncodeContactCard(id)), id);
}

TEST(ContactCardTest, ParsesOrNamesTheFirstProblem) {
  const std::string card = "norvalet-user:1:" + std::string(kHex);
  const ID16 want = IdOf(kHex);
  // Rows break one rule each where they can: ":extra" makes four fields, a missing version leaves
  // two, and 31 digits plus "g" has the right length but a bad digit.
  struct Case {
    std::string text;
    const char* error;  // nullptr: parses to want
  } cases[] = {
      {card, nullptr},
      {"norvalet-user:1:00112233445566778899AABBCCDDEEFF", nullptr},
      {" " + card, nullptr},
      {card + "\n", nullptr},
      {"\t" + card + " \r\n", nullptr},
      {"NORVALET-USER:1:" + std::string(kHex), "e2ee: 不是 Norvalet 的个人名片码"},
      {card + ":extra", "e2ee: 不是 Norvalet 的个人名片码"},
      {"norvalet-user:" + std::string(kHex), "e2ee: 不是 Norvalet 的个人名片码"},
      {"", "e2ee: 不是 Norvalet 的个人名片码"},
      {"norvalet-user:2:" + std::string(kHex), "e2ee: 不支持的名片码版本 \"2\""},
      {"norvalet-user:01:" + std::string(kHex), "e2ee: 不支持的名片码版本 \"01\""},
      {"norvalet-user::" + std::string(kHex), "e2ee: 不支持的名片码版本 \"\""},
      {"norvalet-user:\x01:" + std::string(kHex), "e2ee: 不支持的名片码版本 \"\\x01\""},
      // The version is checked before the ID.
      {"norvalet-user:2:zz", "e2ee: 不支持的名片码版本 \"2\""},
      {"norvalet-user:1:" + std::string(kHex.substr(0, 30)),
       "e2ee: 名片码里的 userID 必须是 32 位十六进制"},
      {"norvalet-user:1:" + std::string(kHex) + "00",
       "e2ee: 名片码里的 userID 必须是 32 位十六进制"},
      {"norvalet-user:1:" + std::string(kHex.substr(0, 31)) + "g",
       "e2ee: 名片码里的 userID 必须是 32 位十六进制"},
      {"norvalet-user:1:", "e2ee: 名片码里的 userID 必须是 32 位十六进制"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = ParseContactCard(c.text);
    if (c.error == nullptr) {
      // Stops before a failed result is dereferenced; it ends the whole test, so later rows do not
      // run.
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(*r, want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.error);
    }
  }
}

TEST(ContactCardTest, FixedFailuresAreSentinels) {
  EXPECT_TRUE(ParseContactCard("hello").error().Is(kErrNotContactCard));
  // "00" passes the tag and version checks and fails only as an ID, being 2 digits instead of 32.
  EXPECT_TRUE(ParseContactCard("norvalet-user:1:00").error().Is(kErrContactCardUserID));
}

}  // namespace
}  // namespace norvalet::e2ee
