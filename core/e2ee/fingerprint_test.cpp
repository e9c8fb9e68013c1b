/*
 * Compares fingerprints with fixed reference values, then checks the shape of the result and that
 * each of the three inputs, and the order of the two keys, affects it.
 */
#include "core/e2ee/fingerprint.h"

#include <gtest/gtest.h>

#include "core/base/codec.h"
#include "core/base/test_bytes.h"

namespace norvalet::e2ee {
namespace {

using testbytes::Range;

// Reference values computed once with an independent SHA-512 implementation.
TEST(FingerprintTest, MatchesReference) {
  struct Case {
    Key32 sig_pub;
    Key32 dh_pub;
    ID16 user;
    const char* want;
  } cases[] = {
      // Its first group begins with a zero.
      {Range<32>(0x01), Range<32>(0x21), ID16{}, "089445509921155467449060642271"},
      {Key32{}, Key32{}, ID16{}, "161292659047058609549089654687"},
  };
  for (const Case& c : cases) {
    const std::string fp = Fingerprint(c.sig_pub, c.dh_pub, c.user);
    EXPECT_EQ(fp, c.want);
    // A second call must agree, since users compare numbers computed at different times.
    EXPECT_EQ(Fingerprint(c.sig_pub, c.dh_pub, c.user), fp);
  }
}

TEST(FingerprintTest, EveryInputCounts) {
  const Key32 sig = Range<32>(0x01);
  const Key32 dh = Range<32>(0x21);
  const ID16 user{};
  const std::string base = Fingerprint(sig, dh, user);
  ASSERT_EQ(base.size(), 30u);
  EXPECT_EQ(base.find_first_not_of("0123456789"), std::string::npos);

  // Each variant differs from the base by one bit, at the last or first byte of its field, where a
  // wrong copy range would miss it.
  Key32 sig2 = sig;
  sig2[31] ^= 1;
  Key32 dh2 = dh;
  dh2[0] ^= 1;
  ID16 user2 = user;
  user2[15] = 1;
  EXPECT_NE(Fingerprint(sig2, dh, user), base);
  EXPECT_NE(Fingerprint(sig, dh2, user), base);
  EXPECT_NE(Fingerprint(sig, dh, user2), base);
  // The two keys have distinct roles.
  EXPECT_NE(Fingerprint(dh, sig, user), base);
}

}  // namespace
}  // namespace norvalet::e2ee
