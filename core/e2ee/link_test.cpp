/*
 * Runs a device link between its two ends in one process. BeginLink makes the new device's
 * attempt, its offer goes to the authorizing side, that side's hello goes back through
 * AcceptHello, and the payload it seals is opened with the attempt. Fixed reference values pin the
 * derived code, key and nonce, while a scripted random source makes chosen draws fail. The failure
 * cases compare messages or error kinds, which also shows the order in which the checks run.
 */
#include "core/e2ee/link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/codec.h"
#include "core/base/test_bytes.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/signed_prekey.h"

namespace norvalet::e2ee {
namespace {

using std::chrono::milliseconds;
using ::testing::StartsWith;

// Deterministic bytes, and optionally a failure on the n-th request (counting from 1).
class ScriptedRandom final : public Random {
 public:
  // The default of 0 means no planned failure, because calls_ is already 1 when the first request
  // compares it.
  explicit ScriptedRandom(int fail_at = 0) : fail_at_(fail_at) {}
  Status Fill(std::span<uint8_t> out) override {
    ++calls_;
    if (calls_ == fail_at_) return Fail(kErrRandom);
    // next_ runs on across requests and wraps after 255, so successive requests start at different
    // values. The first starts at 17 * 1 + 0 = 17; if it asked for 32 bytes, the second starts at
    // 17 * 2 + 32 = 66.
    for (uint8_t& b : out) b = static_cast<uint8_t>(17 * calls_ + next_++);
    return Ok();
  }

 private:
  int fail_at_;
  int calls_ = 0;
  uint8_t next_ = 0;
};

using testbytes::Hex;

// Gives the decoded hex as a fixed-size value; the text needs two digits for each byte, so 32
// digits for N = 16.
template <size_t N>
FixedBytes<N> Fixed(std::string_view hex) {
  FixedBytes<N> out{};
  CopyFixed(Hex(hex), out);
  return out;
}

// A fixed time keeps the expiry predictable: with kWeek, which is 604'800'000 ms, offers expire at
// 1'800'604'800'000.
const Clock::TimePoint kNow{milliseconds(1'800'000'000'000)};
constexpr milliseconds kWeek{7LL * 24 * 3600 * 1000};

// Reference values computed once with an independent HKDF implementation; the second nonce
// was picked so that its code begins with a zero.
TEST(LinkKeysTest, MatchesReference) {
  const Bytes shared = Hex("909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  const ID16 device = Fixed<16>("505152535455565758595a5b5c5d5e5f");
  struct Case {
    const char* nonce16;
    const char* code;
    const char* key;
    const char* nonce;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "447855",
       "ba544f4cefab27f35c0b5b623a96bd92a6a15c3cbac6b681eb7ef43fc16c3cfa",
       "27d5438312cce61afa963bb3"},
      {"010102030405060708090a0b0c0d0e0f", "072481",
       "3b1e7236594eef744eb5b412666297b63565a441bedd50d682d094afaed9efb2",
       "18f5ab0afed46266e14b9ef6"},
  };
  // The two nonces differ only in their first byte, yet code, key and nonce all change. The code
  // is compared as text, so dropping the leading zero of "072481" would fail.
  for (const Case& c : cases) {
    const LinkKeyMaterial k = LinkKeys(shared, device, Fixed<16>(c.nonce16));
    EXPECT_EQ(k.code, c.code);
    EXPECT_EQ(HexEncode(k.key), c.key);
    EXPECT_EQ(HexEncode(k.nonce), c.nonce);
  }
}

TEST(BeginLinkTest, MakesASignedOfferFromFreshKeys) {
  auto attempt = BeginLink(kWeek, kNow);
  ASSERT_TRUE(attempt) << attempt.error().Text();
  const LinkOffer& o = attempt->Offer;
  EXPECT_EQ(o.Version, 1);
  EXPECT_EQ(o.SPKExpiresAt, 1'800'000'000'000 + kWeek.count());
  // The signature is checked over the expiry, the device ID and the prekey together, with 0 as the
  // prekey's ID.
  EXPECT_TRUE(VerifySignedPrekey(o.DKSigPub, 0, o.SPKExpiresAt, o.SPKSig, o.DeviceID, o.SPKPub));
  EXPECT_FALSE(attempt->HelloAccepted());

  // The private keys belong to the published public keys.
  ASSERT_EQ(attempt->DKSig.size(), 64u);
  // An Ed25519 private key of 64 bytes is the seed followed by the public key, so its last 32
  // bytes must be the published one. The size is asserted first because last(32) needs that many
  // bytes.
  EXPECT_TRUE(Equal(attempt->DKSig.view().last(32), o.DKSigPub));
  EXPECT_EQ(*crypto::X25519Public(attempt->DKDh), o.DKDhPub);
  EXPECT_EQ(*crypto::X25519Public(attempt->SPK), o.SPKPub);
  EXPECT_NE(o.SessionID, o.DeviceID);
  EXPECT_NE(BeginLink(kWeek, kNow)->Offer.SessionID, o.SessionID);
}

// Each row fails one draw and expects the message of the step that made it; draws 4 to 6 share a
// message. The wrapped error must still answer to kErrRandom. The final run, set to fail at draw
// 7, succeeds and so proves that BeginLink draws no more than six times.
TEST(BeginLinkTest, NamesTheStepWhoseRandomnessFailed) {
  const std::string cause(kErrRandom.text);
  struct Case {
    int fail_at;
    std::string want;
  } cases[] = {
      {1, "e2ee: 生成设备签名密钥: " + cause},   {2, "e2ee: 生成设备协商密钥: " + cause},
      {3, "e2ee: 生成设备 SPK: " + cause},       {4, "e2ee: 生成设备链接随机数: " + cause},
      {5, "e2ee: 生成设备链接随机数: " + cause}, {6, "e2ee: 生成设备链接随机数: " + cause},
  };
  for (const Case& c : cases) {
    ScriptedRandom random(c.fail_at);
    auto r = BeginLink(kWeek, kNow, random);
    ASSERT_FALSE(r) << c.fail_at;
    EXPECT_EQ(r.error().Text(), c.want);
    EXPECT_TRUE(r.error().Is(kErrRandom));
  }
  ScriptedRandom seven(7);
  EXPECT_TRUE(BeginLink(kWeek, kNow, seven));
}

// Both ends of one link: attempt belongs to the new device, auth to the device that authorizes it.
struct Link {
  LinkAttempt attempt;
  LinkAuthorization auth;
};

// Passes the offer on as QR text rather than as a struct, so every handshake test also goes
// through QRString and the parser. No hello has been accepted yet; a test that needs one calls
// AcceptHello itself.
Link Start() {
  Link l{*BeginLink(kWeek, kNow), {}};
  l.auth = *PrepareAuthorization(l.attempt.Offer.QRString());
  return l;
}

TEST(LinkHandshakeTest, BothSidesAgreeAndThePayloadOpens) {
  Link l = Start();
  EXPECT_EQ(l.auth.Offer(), l.attempt.Offer);
  ASSERT_EQ(l.auth.Code().size(), 6u);

  auto code = l.attempt.AcceptHello(l.auth.Hello());
  ASSERT_TRUE(code) << code.error().Text();
  EXPECT_EQ(*code, l.auth.Code());
  EXPECT_TRUE(l.attempt.HelloAccepted());
  EXPECT_TRUE(Equal(l.attempt.Hello(), l.auth.Hello()));

  const Bytes payload = ToBytes(R"({"userId":"00"})");
  auto sealed = l.auth.Seal(payload);
  ASSERT_TRUE(sealed) << sealed.error().Text();
  EXPECT_EQ(sealed->code, l.auth.Code());
  // Sealed data is the 32-byte ephemeral public key, the ciphertext and a 16-byte tag. The payload
  // here has 15 bytes, which makes 63.
  ASSERT_EQ(sealed->sealed.size(), 32 + payload.size() + 16);
  // The leading key repeats the hello. OpenLinkPayload can therefore compare it with the hello
  // accepted earlier.
  EXPECT_TRUE(Equal(ByteView(sealed->sealed).first(32), l.auth.Hello()));

  auto opened = OpenLinkPayload(sealed->sealed, l.attempt);
  ASSERT_TRUE(opened) << opened.error().Text();
  EXPECT_TRUE(Equal(opened->payload, payload));
  EXPECT_EQ(opened->code, l.auth.Code());
}

TEST(LinkHandshakeTest, ASwappedHelloGivesAnotherCodeAndIsRefusedLater) {
  Link l = Start();
  // A second authorization made from the same offer has its own ephemeral key, as a relay would
  // get by putting its own hello in place of the real one. AcceptHello cannot tell the two apart
  // and succeeds; the difference shows in the code the two devices display.
  const LinkAuthorization relay = *PrepareLinkAuthorization(l.attempt.Offer);
  auto code = l.attempt.AcceptHello(relay.Hello());
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, relay.Code());
  EXPECT_NE(*code, l.auth.Code());

  // The genuine payload no longer opens: the attempt is fixed to the hello it accepted.
  auto r = OpenLinkPayload(l.auth.Seal(ToBytes("payload"))->sealed, l.attempt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kErrLinkEphemeralMismatch));
  EXPECT_EQ(r.error().Text(), "e2ee: 设备链接两段的临时公钥不一致");
}

// With no hello accepted there is no earlier key to compare, so the key at the front of the sealed
// data is used as it comes. The mismatch error can arise only after AcceptHello has succeeded.
TEST(LinkHandshakeTest, WithoutAHelloAnyMatchingEphemeralKeyOpens) {
  Link l = Start();
  auto opened = OpenLinkPayload(l.auth.Seal(ToBytes("payload"))->sealed, l.attempt);
  ASSERT_TRUE(opened) << opened.error().Text();
  EXPECT_TRUE(Equal(opened->payload, AsBytes("payload")));
}

TEST(LinkHandshakeTest, AnyChangeToTheOfferFailsAuthentication) {
  const Link l = Start();
  const Bytes sealed = l.auth.Seal(ToBytes("payload"))->sealed;
  Bytes altered = sealed;
  // The last byte belongs to the tag, so this changes the sealed data while the offer stays
  // intact.
  altered.back() ^= 1;
  struct Case {
    const char* name;
    void (*change)(LinkOffer&);
  } cases[] = {
      {"expiry", [](LinkOffer& o) { o.SPKExpiresAt += 1; }},
      {"nonce", [](LinkOffer& o) { o.Nonce16[0] ^= 1; }},
      {"signature", [](LinkOffer& o) { o.SPKSig[5] ^= 1; }},
      {"session", [](LinkOffer& o) { o.SessionID[0] ^= 1; }},
      {"device", [](LinkOffer& o) { o.DeviceID[0] ^= 1; }},
      {"signing key", [](LinkOffer& o) { o.DKSigPub[0] ^= 1; }},
      {"prekey", [](LinkOffer& o) { o.SPKPub[0] ^= 1; }},
      {"version", [](LinkOffer& o) { o.Version = 2; }},
  };
  for (const Case& c : cases) {
    // A new copy for each row keeps the changes from adding up. Only the public offer is altered,
    // and the private keys stay as they were. Device ID and nonce are also inputs of LinkKeys, so
    // those two rows change the derived key as well as the associated data.
    LinkAttempt changed = l.attempt;
    c.change(changed.Offer);
    auto r = OpenLinkPayload(sealed, changed);
    ASSERT_FALSE(r) << c.name;
    // Only the start is compared because the cipher's own error text follows it.
    EXPECT_THAT(r.error().Text(), StartsWith("e2ee: 设备链接密文认证失败: ")) << c.name;
    EXPECT_TRUE(r.error().Is(crypto::kErrAuthFailed)) << c.name;
  }
  auto r = OpenLinkPayload(altered, l.attempt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(crypto::kErrAuthFailed));
}

TEST(LinkHandshakeTest, AcceptHelloFailuresLeaveTheAttemptUnchanged) {
  Link l = Start();
  const Bytes hello(l.auth.Hello().begin(), l.auth.Hello().end());
  struct Case {
    Bytes hello;
    // The first three rows have a wrong length. 32 zero bytes pass the length check but are a
    // low-order X25519 point, whose shared secret would be zero whatever the private key, so the
    // key agreement refuses them.
    std::string want;
  } cases[] = {
      {Bytes(hello.begin(), hello.end() - 1), "e2ee: 设备链接第一段应为 32 字节，实际 31"},
      {Bytes{}, "e2ee: 设备链接第一段应为 32 字节，实际 0"},
      {Bytes(33, 9), "e2ee: 设备链接第一段应为 32 字节，实际 33"},
      {Bytes(32, 0), "e2ee: 设备链接密钥协商: " + std::string(crypto::kErrLowOrderPoint.text)},
  };
  for (const Case& c : cases) {
    auto r = l.attempt.AcceptHello(c.hello);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
    EXPECT_FALSE(l.attempt.HelloAccepted());
  }

  ASSERT_TRUE(l.attempt.AcceptHello(hello));
  // A refused hello after a good one must not replace or clear the one already accepted.
  ASSERT_FALSE(l.attempt.AcceptHello(Bytes(32, 0)));
  EXPECT_TRUE(Equal(l.attempt.Hello(), hello));
}

TEST(LinkHandshakeTest, RefusesUnpreparedOrShortInput) {
  const Link l = Start();
  const LinkAttempt empty;
  struct Case {
    const char* name;
    Bytes sealed;
    const LinkAttempt& attempt;
    std::string want;
  } cases[] = {
      {"48 bytes", Bytes(48, 1), l.attempt, "e2ee: 设备链接密文被截断"},
      {"empty", Bytes{}, l.attempt, "e2ee: 设备链接密文被截断"},
      // Length is checked before the attempt.
      {"short, empty attempt", Bytes(10), empty, "e2ee: 设备链接密文被截断"},
      {"empty attempt", Bytes(49, 1), empty, "e2ee: 新设备链接材料未初始化"},
      {"low-order key", Bytes(49, 0), l.attempt,
       "e2ee: 设备链接密钥协商: " + std::string(crypto::kErrLowOrderPoint.text)},
  };
  for (const Case& c : cases) {
    auto r = OpenLinkPayload(c.sealed, c.attempt);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Text(), c.want) << c.name;
  }
  EXPECT_TRUE(OpenLinkPayload(Bytes(48), l.attempt).error().Is(kErrLinkTruncated));

  LinkAttempt no_keys;
  // The length is right here, so what is refused is the attempt that never got keys from
  // BeginLink.
  auto hello = no_keys.AcceptHello(Bytes(32, 9));
  ASSERT_FALSE(hello);
  EXPECT_TRUE(hello.error().Is(kErrLinkAttemptUninitialized));

  auto sealed = LinkAuthorization().Seal(ToBytes("payload"));
  ASSERT_FALSE(sealed);
  EXPECT_TRUE(sealed.error().Is(kErrLinkAuthorizationUninitialized));
  EXPECT_EQ(sealed.error().Text(), "e2ee: 设备链接授权材料未初始化");
}

TEST(LinkAuthorizationTest, PrepareFailures) {
  // This text has only two fields, so it is refused as not being a link code before its version 2
  // is looked at.
  auto bad_qr = PrepareAuthorization("norvalet-link:2");
  ASSERT_FALSE(bad_qr);
  EXPECT_TRUE(bad_qr.error().Is(kErrNotLinkCode));

  LinkOffer offer = Start().attempt.Offer;
  ScriptedRandom failing(1);
  auto no_random = PrepareLinkAuthorization(offer, failing);
  ASSERT_FALSE(no_random);
  EXPECT_EQ(no_random.error().Text(),
            "e2ee: 生成设备链接临时密钥: " + std::string(kErrRandom.text));

  // Clearing this key leaves every value covered by the prekey signature as it was, so the failure
  // comes from the key agreement itself.
  offer.DKDhPub = Key32{};
  auto low_order = PrepareLinkAuthorization(offer);
  ASSERT_FALSE(low_order);
  EXPECT_EQ(low_order.error().Text(),
            "e2ee: 设备链接密钥协商: " + std::string(crypto::kErrLowOrderPoint.text));
}

}  // namespace
}  // namespace norvalet::e2ee
