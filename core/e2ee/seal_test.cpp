/*
 * Pins the sealing functions to fixed outputs, then checks the paths around those values. The body
 * tests seal, reopen and tamper; the wrap tests carry the same 32-byte key to a device prekey and
 * back; the envelope tests sign a header together with a ciphertext. The tests draw on one Fixture
 * of constant inputs, except the last, which derives the database key alone. The refusal tables
 * change one input per row from a call that works, so a failing row points at the input that was
 * not bound.
 */
#include "core/e2ee/seal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/codec.h"
#include "core/base/test_bytes.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/derive.h"
#include "core/e2ee/domains.h"

namespace norvalet::e2ee {
namespace {

using ::testing::StartsWith;

using testbytes::Hex;

// Bytes count up from first and wrap modulo 256, so Range(0x80, 32) is 80, 81 and so on to 9f.
// Neighbouring bytes differ, which lets a shifted or swapped field show up in a comparison.
Bytes Range(uint8_t first, size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

// Id(0xc0) is c0 to cf, while Id(0xc1) is c1 to d0, so two IDs built from different first values
// differ in every byte.
ID16 Id(uint8_t first) {
  ID16 id;
  CopyFixed(Range(first, 16), id);
  return id;
}

// Fixed inputs of the reference values below, which were computed once with an independent
// HKDF / ChaCha20-Poly1305 / X25519 / Ed25519 implementation.
struct Fixture {
  // Four leading bytes and 64 counting ones make 68 in all. The expected values depend on each of
  // them, so changing this header means computing those values again.
  Bytes header = [] {
    Bytes h{1, 1, 0, 0};
    Append(h, Range(0x10, 64));
    return h;
  }();
  Bytes mk = Range(0x80, 32);
  Bytes body = ToBytes("hello norvalet");
  Bytes eph_priv = Bytes(32, 0x11);
  Bytes static_priv = Bytes(32, 0x22);
  Bytes spk_priv = Bytes(32, 0x33);
  ID16 device = Id(0xc0);
  uint32_t spk_id = 7;

  // Dereferences the result unchecked, so pass only private keys that X25519Public accepts, such
  // as the 32-byte ones here.
  Key32 Pub(const Bytes& priv) const { return *crypto::X25519Public(priv); }
};

// A round trip cannot notice a change made alike to sealing and opening; these constants can. If
// one stops matching, data sealed before the change would no longer open.
TEST(SealGoldenTest, MatchesIndependentImplementation) {
  const Fixture f;
  EXPECT_EQ(HexEncode(f.Pub(f.spk_priv)),
            "7b0d47d93427f8311160781c7c733fd89f88970aef490d8aa0ee19a4cb8a1b14");

  const KeyNonce kn = Derive44(Range(0, 32), AsBytes(kBodyLabel), f.header);
  EXPECT_EQ(HexEncode(kn.key), "bfe294f46734c2826431a5080577a037245d7067ac8b571feece6091cf35f76f");
  EXPECT_EQ(HexEncode(kn.nonce), "6e201a5c4b49485005ec3446");

  // The 14 bytes of body become 30: as many bytes of ciphertext, plus a 16-byte tag.
  EXPECT_EQ(HexEncode(*SealBody(f.header, f.body, f.mk)),
            "835dc019d35cc03af625a4e052ffae435122306c5eacc89616b8a3eefdf5");
  EXPECT_EQ(HexEncode(*SealPush(f.header, f.body, f.mk)),
            "a196baeabbeb12beb3e2dfc7b4759b90fc4094bea4a17f96b26f325631b1");
  // The wrap is 48 bytes, 32 for the key and 16 for the tag.
  EXPECT_EQ(HexEncode(*WrapMK(f.eph_priv, f.static_priv, f.Pub(f.spk_priv), f.header, f.spk_id,
                              f.device, f.mk)),
            "5e50e03f0bf438b590dc251f0bb3f40ca0f0af8893fd7f645bbc76e18537cd99"
            "ebf66cebffa152fee278f9f31b205531");
  EXPECT_EQ(HexEncode(LocalDatabaseKey(Range(0x40, 32))),
            "4ab245ed30f9e79ae14e6c4e396935ac77c5f23d48ddd3d48ce054f90d763089");

  // Ed25519 signatures are deterministic, so a fixed seed gives a signature that can be pinned.
  // Four arbitrary bytes serve as the ciphertext, since signing does not need it to be a sealed
  // body.
  const auto ed = *crypto::Ed25519FromSeed(Bytes(32, 0x55));
  EXPECT_EQ(HexEncode(*SignEnvelope(ed.priv, f.header, Hex("deadbeef"))),
            "56b81444c0eb701de7fa4debc23838e45f80c9098cfe6776d6c480a1522d820"
            "1db2b7a10efdc31316392c69def9481a544d1a8a816d2447325a6f9d31abe310e");
}

TEST(SealBodyTest, RoundTripsAndIsDeterministic) {
  const Fixture f;
  // The empty body is the lower edge: it still seals, to 16 bytes of tag alone, and must open to
  // an empty result and not an error.
  for (const Bytes& body : {Bytes{}, ToBytes("x"), Bytes(100000, 0xab)}) {
    SCOPED_TRACE(body.size());
    auto ct = SealBody(f.header, body, f.mk);
    ASSERT_TRUE(ct);
    EXPECT_EQ(ct->size(), body.size() + 16);
    // Sealing again gives equal bytes, so nothing random goes into the ciphertext.
    EXPECT_EQ(*SealBody(f.header, body, f.mk), *ct);
    auto opened = OpenBody(f.header, *ct, f.mk);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, body);
  }
}

TEST(SealBodyTest, PushUsesItsOwnKeys) {
  const Fixture f;
  auto push = SealPush(f.header, f.body, f.mk);
  ASSERT_TRUE(push);
  EXPECT_NE(*push, *SealBody(f.header, f.body, f.mk));
  // Same header and same mk, yet the push ciphertext must not open as a body. The error is the one
  // tampering gives, so a caller cannot tell the two apart.
  auto opened = OpenBody(f.header, *push, f.mk);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().Is(crypto::kErrAuthFailed));
}

TEST(SealBodyTest, OpenFailsOnAnyChange) {
  const Fixture f;
  const Bytes ct = *SealBody(f.header, f.body, f.mk);
  Bytes header = f.header;
  // Index 20 lies past the four leading bytes, in the counting part, where 0x20 becomes 0x21. The
  // header is not inside the ciphertext, so this row shows that it is authenticated all the same.
  header[20] ^= 1;
  Bytes altered = ct;
  altered[0] ^= 0x80;
  Bytes other_mk = f.mk;
  other_mk[31] ^= 1;
  const Bytes truncated(ct.begin(), ct.end() - 1);
  // Members refer to the locals above and copy nothing, so each row differs from a good call only
  // in the one argument it swaps.
  struct Case {
    const char* name;
    const Bytes& header;
    const Bytes& ct;
    const Bytes& mk;
  } cases[] = {
      {"header", header, ct, f.mk},
      {"ciphertext", f.header, altered, f.mk},
      {"truncated", f.header, truncated, f.mk},
      {"key", f.header, ct, other_mk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = OpenBody(c.header, c.ct, c.mk);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(crypto::kErrAuthFailed)) << r.error().Text();
  }
}

TEST(WrapTest, UnwrapsOnlyWithTheRightDevicePrekeyAndHeader) {
  const Fixture f;
  const Bytes wrap =
      *WrapMK(f.eph_priv, f.static_priv, f.Pub(f.spk_priv), f.header, f.spk_id, f.device, f.mk);
  ASSERT_EQ(wrap.size(), kWrapSize);

  // Mirrors WrapMK: the sender used two private keys and the prekey's public half, the receiver
  // uses the prekey's private half and two public keys. X25519 gives both sides the same shared
  // secrets.
  auto mk = UnwrapMK(f.spk_priv, f.Pub(f.eph_priv), f.Pub(f.static_priv), f.header, f.spk_id,
                     f.device, wrap);
  ASSERT_TRUE(mk) << mk.error().Text();
  EXPECT_TRUE(Equal(*mk, f.mk));

  Bytes header = f.header;
  header.back() ^= 1;
  Bytes other_spk = f.spk_priv;
  // The flipped bit has to be one that X25519 keeps. It clears the low three bits of byte 0, so
  // flipping 0x01 would leave the same key and the unwrap would succeed; 0x40 turns 0x33 into
  // 0x73, a different key.
  other_spk[0] ^= 0x40;
  const Bytes short_wrap(wrap.begin(), wrap.end() - 1);
  Bytes altered = wrap;
  // Byte 40 is past the first 32, so this damages the tag and leaves the encrypted key as it was.
  altered[40] ^= 1;
  const Key32 eph_pub = f.Pub(f.eph_priv);
  const Key32 static_pub = f.Pub(f.static_priv);
  const Key32 other_pub = f.Pub(Bytes(32, 0x44));
  struct Case {
    const char* name;
    Bytes spk_priv;
    Key32 eph_pub;
    Key32 static_pub;
    Bytes header;
    uint32_t spk_id;
    ID16 device;
    Bytes wrap;
  } cases[] = {
      {"other device", f.spk_priv, eph_pub, static_pub, f.header, f.spk_id, Id(0xc1), wrap},
      {"prekey id 8", f.spk_priv, eph_pub, static_pub, f.header, 8, f.device, wrap},
      {"other prekey", other_spk, eph_pub, static_pub, f.header, f.spk_id, f.device, wrap},
      {"other ephemeral", f.spk_priv, other_pub, static_pub, f.header, f.spk_id, f.device, wrap},
      {"other sender", f.spk_priv, eph_pub, other_pub, f.header, f.spk_id, f.device, wrap},
      {"header", f.spk_priv, eph_pub, static_pub, header, f.spk_id, f.device, wrap},
      {"truncated", f.spk_priv, eph_pub, static_pub, f.header, f.spk_id, f.device, short_wrap},
      {"altered", f.spk_priv, eph_pub, static_pub, f.header, f.spk_id, f.device, altered},
      {"empty", f.spk_priv, eph_pub, static_pub, f.header, f.spk_id, f.device, {}},
  };
  // Truncated and empty wraps must give the same authentication error as a wrong key, not a length
  // error of their own.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = UnwrapMK(c.spk_priv, c.eph_pub, c.static_pub, c.header, c.spk_id, c.device, c.wrap);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(crypto::kErrAuthFailed)) << r.error().Text();
  }
}

// Only the device ID differs between the two calls; even the ephemeral key is shared. The outputs
// can differ only if the ID itself goes into the wrap.
TEST(WrapTest, WrapsOfOneKeyDifferPerDevice) {
  const Fixture f;
  const Key32 spk_pub = f.Pub(f.spk_priv);
  const Bytes a = *WrapMK(f.eph_priv, f.static_priv, spk_pub, f.header, f.spk_id, Id(1), f.mk);
  const Bytes b = *WrapMK(f.eph_priv, f.static_priv, spk_pub, f.header, f.spk_id, Id(2), f.mk);
  EXPECT_NE(a, b);
}

TEST(WrapTest, LowOrderKeysFailNamingTheAgreement) {
  const Fixture f;
  const Bytes low_order(32, 0);  // u = 0: every agreement with it is all zero
  // Both agreements use this public key, so both would fail; the first one, ss1, is the one
  // reported.
  auto w = WrapMK(f.eph_priv, f.static_priv, low_order, f.header, 1, f.device, f.mk);
  ASSERT_FALSE(w);
  EXPECT_THAT(w.error().Text(), StartsWith("ss1: "));
  EXPECT_TRUE(w.error().Is(crypto::kErrLowOrderPoint));

  const Key32 good = f.Pub(f.eph_priv);
  struct Case {
    const char* want;
    ByteView eph_pub;
    ByteView static_pub;
  } cases[] = {{"ss1: ", low_order, good}, {"ss2: ", good, low_order}};
  for (const Case& c : cases) {
    // The 48 bytes are a full-sized wrap, which keeps its length from being the reason for the
    // failure.
    auto r = UnwrapMK(f.spk_priv, c.eph_pub, c.static_pub, f.header, 1, f.device, Bytes(48));
    ASSERT_FALSE(r);
    // The prefix is added to the text only: Is must still recognise the kind of error behind it.
    EXPECT_EQ(r.error().Text(), std::string(c.want) + std::string(crypto::kErrLowOrderPoint.text));
    EXPECT_TRUE(r.error().Is(crypto::kErrLowOrderPoint));
  }
}

// WrapMK accepts a 31-byte key, and the wrap authenticates. The length can therefore be checked
// only after decryption, and this error must differ from an authentication failure.
TEST(WrapTest, UnwrapRefusesAKeyOfTheWrongLength) {
  const Fixture f;
  const Bytes short_mk(31, 0x5a);
  const Bytes wrap =
      *WrapMK(f.eph_priv, f.static_priv, f.Pub(f.spk_priv), f.header, f.spk_id, f.device, short_mk);
  auto r = UnwrapMK(f.spk_priv, f.Pub(f.eph_priv), f.Pub(f.static_priv), f.header, f.spk_id,
                    f.device, wrap);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "e2ee: 解出的 MK 长度为 31，应为 32");
}

TEST(EnvelopeTest, SignedBytesArePrefixHeaderAndCiphertextDigest) {
  const Fixture f;
  const Bytes ct = ToBytes("ciphertext");
  const Bytes tbs = EnvelopeTBS(f.header, ct);
  // 16 bytes of prefix, 68 of header and 32 of digest make 116. Because the digest stands in for
  // the ciphertext, the signed length does not grow with the body.
  ASSERT_EQ(tbs.size(), f.header.size() + 48);
  EXPECT_TRUE(Equal(ByteView(tbs).first(16), AsBytes(kEnvelopeSigPrefix)));
  EXPECT_TRUE(Equal(ByteView(tbs).subspan(16, f.header.size()), f.header));
  EXPECT_TRUE(Equal(ByteView(tbs).last(32), crypto::Sha256(ct)));
}

TEST(EnvelopeTest, VerifiesOnlyTheSignedHeaderAndCiphertext) {
  const Fixture f;
  const auto ed = *crypto::GenerateEd25519();
  const auto other = *crypto::GenerateEd25519();
  const Bytes ct = *SealBody(f.header, f.body, f.mk);
  const Sig64 sig = *SignEnvelope(ed.priv, f.header, ct);
  EXPECT_TRUE(VerifyEnvelope(ed.pub, f.header, ct, sig));

  Bytes header = f.header;
  header[5] ^= 1;
  Bytes altered = ct;
  altered.back() ^= 1;
  const Bytes pub(ed.pub.begin(), ed.pub.end());
  Bytes pub31(pub.begin(), pub.end() - 1);
  Bytes pub33 = pub;
  pub33.push_back(0);
  const Bytes sig64(sig.begin(), sig.end());
  Bytes sig63(sig.begin(), sig.end() - 1);
  // The first 64 bytes are still a valid signature, so a verifier that ignored the extra byte
  // would accept it. The 33-byte key below tests the same for keys.
  Bytes sig65 = sig64;
  sig65.push_back(0);
  Bytes bad_sig = sig64;
  bad_sig[10] ^= 1;
  struct Case {
    const char* name;
    ByteView pub;
    ByteView header;
    ByteView ct;
    ByteView sig;
  } cases[] = {
      {"header", pub, header, ct, sig64},
      {"ciphertext", pub, f.header, altered, sig64},
      {"other key", other.pub, f.header, ct, sig64},
      {"31-byte key", pub31, f.header, ct, sig64},
      {"33-byte key", pub33, f.header, ct, sig64},
      {"63-byte sig", pub, f.header, ct, sig63},
      {"65-byte sig", pub, f.header, ct, sig65},
      {"bad sig", pub, f.header, ct, bad_sig},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(VerifyEnvelope(c.pub, c.header, c.ct, c.sig)) << c.name;
  }
}

TEST(EnvelopeTest, SigningRefusesAMalformedKey) {
  const Fixture f;
  // Ed25519 private keys are 64 bytes here, so a 32-byte value, the size of a seed, must be
  // refused and not expanded.
  auto r = SignEnvelope(Bytes(32, 1), f.header, f.body);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(crypto::kErrBadKey));
}

TEST(LocalDatabaseKeyTest, IsStablePerAccountKey) {
  const Bytes adk = Range(0x40, 32);
  const SecretBytes key = LocalDatabaseKey(adk);
  ASSERT_EQ(key.size(), kDatabaseKeySize);
  EXPECT_TRUE(Equal(LocalDatabaseKey(adk), key));
  Bytes other = adk;
  // One flipped bit in the account key, 0x40 to 0x41, must lead to a different database key.
  other[0] ^= 1;
  EXPECT_FALSE(Equal(LocalDatabaseKey(other), key));
}

}  // namespace
}  // namespace norvalet::e2ee
