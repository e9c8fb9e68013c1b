/*
 * Pins the byte layout of both kinds of ID against literal hex, so a change to the hash input, the
 * truncation or the bit layout shows up as a failure. ConstantRandom makes the random bytes
 * predictable or makes the source fail, while one test uses the default source to see two IDs
 * differ within a millisecond.
 */
#include "core/e2ee/ids.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/base/codec.h"

namespace norvalet::e2ee {
namespace {

using std::chrono::milliseconds;

// Fills every request with one byte value, or fails every request.
class ConstantRandom final : public Random {
 public:
  explicit ConstantRandom(uint8_t v, bool fail = false) : v_(v), fail_(fail) {}
  Status Fill(std::span<uint8_t> out) override {
    if (fail_) return Fail(kErrRandom);
    std::fill(out.begin(), out.end(), v_);
    return Ok();
  }

 private:
  uint8_t v_;
  bool fail_;
};

ID16 Id(std::string_view hex) {
  ID16 id{};
  CopyFixed(*HexDecode(hex), id);
  return id;
}

TEST(ConversationIDTest, MatchesReferenceForEitherOrder) {
  const ID16 a = Id("000102030405060708090a0b0c0d0e0f");
  const ID16 b = Id("ffffffffffffffffffffffffffffffff");
  EXPECT_EQ(HexEncode(ConversationID(a, b)), "6b14525b9dbaf38b53c67b34dfeb9e61");
  EXPECT_EQ(ConversationID(b, a), ConversationID(a, b));

  const ID16 self = ConversationID(a, a);
  EXPECT_EQ(HexEncode(self), "cdf97a0a0294950e63065687fdf60dce");
  // A conversation with oneself is hashed like the others; its ID is not the account ID.
  EXPECT_NE(self, a);
}

TEST(ConversationIDTest, OrdersBytesUnsigned) {
  // 0x80 sorts after 0x7f only when bytes compare unsigned.
  const ID16 lo = Id("7f000000000000000000000000000000");
  const ID16 hi = Id("80000000000000000000000000000000");
  EXPECT_EQ(ConversationID(lo, hi), ConversationID(hi, lo));
  EXPECT_NE(ConversationID(lo, hi), ConversationID(lo, lo));
}

// For 0x5a the low four bits of byte 6 stay, giving 0x7a, and the low six bits of byte 8 give 0x1a
// | 0x80 = 0x9a. The two negative times are clamped to 0, so their first six bytes are zero.
TEST(NewMessageIDTest, LayoutOfTimeVersionAndVariant) {
  struct Case {
    int64_t ms;
    uint8_t random;
    const char* want;
  } cases[] = {
      {1'800'000'000'000, 0xff, "01a3185c50007fffbfffffffffffffff"},
      {1'800'000'000'000, 0x00, "01a3185c500070008000000000000000"},
      {0, 0x5a, "0000000000007a5a9a5a5a5a5a5a5a5a"},
      {-1, 0xff, "0000000000007fffbfffffffffffffff"},
      {-1'000'000'000'000, 0x00, "00000000000070008000000000000000"},
  };
  for (const Case& c : cases) {
    ConstantRandom random(c.random);
    auto id = NewMessageID(Clock::TimePoint(milliseconds(c.ms)), random);
    ASSERT_TRUE(id);
    EXPECT_EQ(HexEncode(*id), c.want) << c.ms;
  }
}

TEST(NewMessageIDTest, SameMillisecondSharesTimeBytesOnly) {
  const Clock::TimePoint now{milliseconds(1'750'000'000'123)};
  const ID16 a = *NewMessageID(now);
  const ID16 b = *NewMessageID(now);
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 6, b.begin()));
  // Only the 74 bits outside the time, version and variant can differ here.
  EXPECT_NE(a, b);
  for (const ID16& id : {a, b}) {
    EXPECT_EQ(id[6] >> 4, 7);
    EXPECT_EQ(id[8] >> 6, 2);
  }
}

TEST(NewMessageIDTest, ReturnsTheRandomSourceFailure) {
  ConstantRandom failing(0, /*fail=*/true);
  auto id = NewMessageID(Clock::TimePoint(milliseconds(1)), failing);
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().Is(kErrRandom));
}

}  // namespace
}  // namespace norvalet::e2ee
