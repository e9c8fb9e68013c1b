/*
 * Checks the certificate's byte layout, its round trip through the parser, the lengths the parser
 * refuses, and signing. The tests start from one sample with placeholder keys and signature; only
 * the signing test replaces that signature with a real one, then changes one field at a time to
 * show that each is covered.
 */
#include "core/e2ee/device_cert.h"

#include <gtest/gtest.h>

#include "core/base/codec.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/domains.h"

namespace norvalet::e2ee {
namespace {

template <size_t N>
FixedBytes<N> Filled(uint8_t v) {
  FixedBytes<N> b;
  b.fill(v);
  return b;
}

// Every field distinct, so a misplaced one shows in the layout checks.
DeviceCert SampleCert() {
  DeviceCert c;
  c.UserID = Filled<16>(0xa1);
  c.DeviceID = Filled<16>(0xb2);
  c.DKSigPub = Filled<32>(0xc3);
  c.DKDhPub = Filled<32>(0xd4);
  c.Platform = kPlatformWindows;
  // Eight different bytes, so a wrong byte order would show in the encoding.
  c.IssuedAt = 0x0102030405060708;
  c.Sig = Filled<64>(0xe5);
  return c;
}

TEST(DeviceCertTest, EncodesTheWireLayout) {
  const DeviceCert c = SampleCert();
  const Bytes b = c.Encode();
  ASSERT_EQ(b.size(), kDeviceCertSize);
  const std::string hex = HexEncode(b);
  EXPECT_EQ(hex.substr(0, 2), "01");
  // Two hex digits stand for one byte, so positions are doubled: the user ID starts at byte 1, and
  // the device ID at byte 1 + 16 = 17, which is digit 34.
  EXPECT_EQ(hex.substr(2 * 1, 32), HexEncode(c.UserID));
  EXPECT_EQ(hex.substr(2 * 17, 32), HexEncode(c.DeviceID));
  EXPECT_EQ(hex.substr(2 * 33, 64), HexEncode(c.DKSigPub));
  EXPECT_EQ(hex.substr(2 * 65, 64), HexEncode(c.DKDhPub));
  EXPECT_EQ(hex.substr(2 * 97, 2), "03");
  EXPECT_EQ(hex.substr(2 * 98, 16), "0102030405060708");
  EXPECT_EQ(hex.substr(2 * 106), HexEncode(c.Sig));

  const Bytes tbs = c.TBS();
  // 20 prefix bytes and 106 body bytes; the signature is left out.
  ASSERT_EQ(tbs.size(), 126u);
  EXPECT_TRUE(Equal(ByteView(tbs).first(20), AsBytes(kDeviceCertPrefix)));
  EXPECT_TRUE(Equal(ByteView(tbs).subspan(20), ByteView(b).first(kDeviceCertBodySize)));
}

TEST(DeviceCertTest, ParsesWhatItEncodes) {
  DeviceCert c = SampleCert();
  c.CertVersion = 2;  // parsing leaves the version to Verify
  // A negative time shows that the sign survives the eight-byte encoding.
  c.IssuedAt = -5;
  auto parsed = ParseDeviceCert(c.Encode());
  ASSERT_TRUE(parsed) << parsed.error().Text();
  EXPECT_EQ(*parsed, c);
}

TEST(DeviceCertTest, RefusesOtherLengths) {
  const Bytes b = SampleCert().Encode();
  struct Case {
    size_t size;
    const char* want;
  } cases[] = {
      {0, "e2ee: DeviceCert 应为 170 字节，实际 0"},
      {169, "e2ee: DeviceCert 应为 170 字节，实际 169"},
      {171, "e2ee: DeviceCert 应为 170 字节，实际 171"},
  };
  for (const Case& c : cases) {
    Bytes in(b);
    // Cuts the valid encoding short or adds one zero byte, so that only the length is wrong.
    in.resize(c.size);
    auto r = ParseDeviceCert(in);
    ASSERT_FALSE(r) << c.size;
    EXPECT_EQ(r.error().Text(), c.want);
  }
}

TEST(DeviceCertTest, VerifiesOnlyTheSignedCertificate) {
  const auto ik = *crypto::GenerateEd25519();
  const auto other = *crypto::GenerateEd25519();
  DeviceCert signed_cert = SampleCert();
  ASSERT_TRUE(signed_cert.Sign(ik.priv));
  EXPECT_TRUE(signed_cert.Verify(ik.pub));
  // The signature must also hold after a trip through the wire form.
  EXPECT_TRUE(ParseDeviceCert(signed_cert.Encode())->Verify(ik.pub));

  struct Case {
    const char* name;
    void (*change)(DeviceCert&);
  } cases[] = {
      {"version 2", [](DeviceCert& c) { c.CertVersion = 2; }},
      {"platform", [](DeviceCert& c) { c.Platform = kPlatformAndroid; }},
      {"issued at", [](DeviceCert& c) { c.IssuedAt += 1; }},
      {"user", [](DeviceCert& c) { c.UserID[15] ^= 1; }},
      {"device", [](DeviceCert& c) { c.DeviceID[0] ^= 1; }},
      {"signing key", [](DeviceCert& c) { c.DKSigPub[3] ^= 1; }},
      {"agreement key", [](DeviceCert& c) { c.DKDhPub[31] ^= 1; }},
      {"signature", [](DeviceCert& c) { c.Sig[0] ^= 1; }},
  };
  for (const Case& c : cases) {
    // Each row changes a fresh copy and keeps the old signature. Version 2 is refused before the
    // signature is looked at; the other rows fail in the signature check.
    DeviceCert changed = signed_cert;
    c.change(changed);
    EXPECT_FALSE(changed.Verify(ik.pub)) << c.name;
  }

  const Bytes pub(ik.pub.begin(), ik.pub.end());
  EXPECT_FALSE(signed_cert.Verify(other.pub));
  EXPECT_FALSE(signed_cert.Verify(ByteView(pub).first(31)));
  Bytes pub33 = pub;
  // The first 32 bytes are still the right key, so only the length check can refuse this one.
  pub33.push_back(0);
  EXPECT_FALSE(signed_cert.Verify(pub33));
}

TEST(DeviceCertTest, SignRefusesAMalformedKey) {
  DeviceCert c = SampleCert();
  const Sig64 before = c.Sig;
  // 32 bytes is the size of a public key or seed, while signing takes the 64-byte form.
  auto st = c.Sign(Bytes(32, 7));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(crypto::kErrBadKey));
  // A failed Sign must leave the earlier signature in place.
  EXPECT_EQ(c.Sig, before);
}

}  // namespace
}  // namespace norvalet::e2ee
