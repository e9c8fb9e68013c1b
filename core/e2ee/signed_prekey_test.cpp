/*
 * Fixes the byte layout that gets signed, then shows that a signature holds for exactly the values
 * it was made over. The second test makes one good signature and verifies it against rows that
 * each change a single argument.
 */
#include "core/e2ee/signed_prekey.h"

#include <gtest/gtest.h>

#include "core/base/codec.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/domains.h"

namespace norvalet::e2ee {
namespace {

TEST(SignedPrekeyTest, SignedBytesLayout) {
  ID16 device;
  device.fill(0xaa);
  Key32 spk;
  spk.fill(0xbb);
  // The values make order and encoding visible in the hex: 0x01020304 comes out as 01020304, so
  // integers are big-endian, and -2 as fffffffffffffffe, so the expiry is a signed 64-bit two's
  // complement number.
  const Bytes tbs = SignedPrekeyTBS(0x01020304, -2, device, spk);
  ASSERT_EQ(tbs.size(), kSignedPrekeyTBSSize);
  EXPECT_TRUE(Equal(ByteView(tbs).first(16), AsBytes(kSignedPrekeyPrefix)));
  EXPECT_EQ(HexEncode(ByteView(tbs).subspan(16)),
            std::string(32, 'a') + "01020304" + std::string(64, 'b') + "fffffffffffffffe");
}

TEST(SignedPrekeyTest, VerifiesOnlyTheSignedValues) {
  const auto dk = *crypto::GenerateEd25519();
  const auto other = *crypto::GenerateEd25519();
  const auto spk = *crypto::GenerateX25519();
  ID16 device;
  device.fill(0x42);
  const int64_t expires = 1'800'000'604'800'000;
  const Sig64 sig = *SignSignedPrekey(dk.priv, 9, expires, device, spk.pub);
  const ByteView pub = dk.pub;
  EXPECT_TRUE(VerifySignedPrekey(pub, 9, expires, sig, device, spk.pub));

  ID16 other_device = device;
  other_device[0] ^= 1;
  Key32 other_spk = spk.pub;
  other_spk[0] ^= 1;
  Sig64 bad_sig = sig;
  bad_sig[63] ^= 1;
  const Bytes sig_bytes(sig.begin(), sig.end());
  const Bytes spk_bytes(spk.pub.begin(), spk.pub.end());
  // The views point into the locals above, which must outlive the table.
  struct Case {
    const char* name;
    ByteView pub;
    uint32_t id;
    int64_t expires;
    ByteView sig;
    ID16 device;
    ByteView spk;
  } cases[] = {
      {"expiry + 1 ms", pub, 9, expires + 1, sig, device, spk.pub},
      {"expiry - 1 ms", pub, 9, expires - 1, sig, device, spk.pub},
      {"prekey id", pub, 10, expires, sig, device, spk.pub},
      {"device", pub, 9, expires, sig, other_device, spk.pub},
      {"prekey", pub, 9, expires, sig, device, other_spk},
      {"signing key", other.pub, 9, expires, sig, device, spk.pub},
      {"signature", pub, 9, expires, bad_sig, device, spk.pub},
      {"31-byte key", pub.first(31), 9, expires, sig, device, spk.pub},
      {"63-byte sig", pub, 9, expires, ByteView(sig_bytes).first(63), device, spk.pub},
      {"31-byte prekey", pub, 9, expires, sig, device, ByteView(spk_bytes).first(31)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(VerifySignedPrekey(c.pub, c.id, c.expires, c.sig, c.device, c.spk)) << c.name;
  }
}

}  // namespace
}  // namespace norvalet::e2ee
