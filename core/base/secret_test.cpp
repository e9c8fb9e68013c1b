/*
 * Checks that SecretBytes keeps the right bytes through resize, move and copy, that Wipe zeroes a
 * buffer, and that Random stays in range and reports failures.
 */
#include "core/base/secret.h"

#include <gtest/gtest.h>

#include "core/base/random.h"

namespace norvalet {
namespace {

TEST(SecretBytesTest, KeepsContentAcrossResizeAndEmptiesWhatItLeaves) {
  SecretBytes s(AsBytes("key!"));
  // Growing pads with zeros; the shrink below keeps the first two bytes.
  s.Resize(6);
  EXPECT_TRUE(Equal(s, Bytes{'k', 'e', 'y', '!', 0, 0}));
  s.Resize(2);
  EXPECT_TRUE(Equal(s, AsBytes("ke")));

  SecretBytes moved = std::move(s);
  EXPECT_TRUE(s.empty());  // NOLINT(bugprone-use-after-move): the source must be left empty
  EXPECT_TRUE(Equal(moved, AsBytes("ke")));
  SecretBytes copy = moved;
  moved.Clear();
  EXPECT_TRUE(moved.empty());
  EXPECT_TRUE(Equal(copy, AsBytes("ke")));
}

TEST(SecretBytesTest, WipeZeroes) {
  uint8_t buf[5] = {1, 2, 3, 4, 5};
  Wipe(buf, sizeof buf);
  EXPECT_EQ(Bytes(buf, buf + 5), Bytes(5, 0));
  Wipe(nullptr, 0);
}

class FailingRandom final : public Random {
 public:
  Status Fill(std::span<uint8_t>) override { return Fail(kErrRandom); }
};

TEST(RandomTest, BelowStaysInRangeAndFailuresPropagate) {
  Random& r = DefaultRandom();
  // The edges of the rejection step: for 2^63 the limit is 2^63 itself, so about half the draws
  // are repeated, while for the largest n only one value is.
  for (uint64_t n : {uint64_t{1}, uint64_t{7}, uint64_t{1} << 63, ~uint64_t{0}}) {
    for (int i = 0; i < 50; ++i) {
      auto v = r.Below(n);
      ASSERT_TRUE(v.has_value());
      EXPECT_LT(*v, n);
    }
  }
  EXPECT_FALSE(r.Below(0).has_value());

  FailingRandom failing;
  EXPECT_TRUE(failing.Uint64().error().Is(kErrRandom));
  EXPECT_TRUE(failing.Below(10).error().Is(kErrRandom));

  uint8_t a[32] = {};
  uint8_t b[32] = {};
  ASSERT_TRUE(r.Fill(a).has_value());
  ASSERT_TRUE(r.Fill(b).has_value());
  // Two equal 32-byte draws have a chance of 2^-256, so equality means Fill left the buffers alone
  // or repeated itself.
  EXPECT_FALSE(Equal(a, b));
}

}  // namespace
}  // namespace norvalet
