/*
 * Pins the QR text and the associated data of a link offer, field by field. The tests start from
 * one sample offer. The parse tests split its QR text at the colons, replace chosen fields and
 * join it again, so a refusal can be traced to the field that was changed. Expected error texts
 * are compared whole, so rewording a message fails here too, and the hello ID derived from a
 * session is compared with a stored value.
 */
#include "core/e2ee/link_offer.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/base/codec.h"
#include "core/base/test_bytes.h"
#include "core/e2ee/domains.h"

namespace norvalet::e2ee {
namespace {

using testbytes::Range;

// Bytes chosen so that the Base64URL text uses both '-' and '_'.
LinkOffer SampleOffer() {
  LinkOffer o;
  o.SessionID = Range<16>(0x00);
  o.DeviceID = Range<16>(0xa0);
  o.DKSigPub = Range<32>(0xf0);
  o.DKDhPub = Range<32>(0x20);
  o.SPKPub = Range<32>(0x40);
  o.SPKSig = Range<64>(0x80);
  o.SPKExpiresAt = 1'800'000'604'800'000;
  o.Nonce16 = Range<16>(0xfb);
  return o;
}

// Keeps empty fields and the piece after the last colon: "a::b" gives "a", "" and "b", and text
// without a colon gives one field. This makes Join its exact inverse.
std::vector<std::string> Fields(const std::string& qr) {
  std::vector<std::string> f;
  size_t start = 0;
  for (size_t at; (at = qr.find(':', start)) != std::string::npos; start = at + 1) {
    f.push_back(qr.substr(start, at - start));
  }
  f.push_back(qr.substr(start));
  return f;
}

std::string Join(const std::vector<std::string>& f) {
  std::string s;
  for (size_t i = 0; i < f.size(); ++i) s += (i ? ":" : "") + f[i];
  return s;
}

TEST(LinkOfferTest, QRTextFieldsAndRoundTrip) {
  const LinkOffer o = SampleOffer();
  const std::string qr = o.QRString();
  const std::vector<std::string> f = Fields(qr);
  ASSERT_EQ(f.size(), 10u);
  EXPECT_EQ(f[0], "norvalet-link");
  EXPECT_EQ(f[1], "1");
  EXPECT_EQ(f[2], "000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(f[3], HexEncode(o.DeviceID));
  // Base64URL without padding: 32 bytes are 256 bits, which fill 42 characters and need a 43rd for
  // the last 4 bits. In the same way 64 bytes take 86 characters and 16 bytes take 22.
  EXPECT_EQ(f[4].size(), 43u);
  EXPECT_EQ(f[4], Base64UrlEncode(o.DKSigPub));
  EXPECT_EQ(f[5].size(), 43u);
  EXPECT_EQ(f[6].size(), 43u);
  EXPECT_EQ(f[7].size(), 86u);
  EXPECT_EQ(f[8], "1800000604800000");
  EXPECT_EQ(f[9].size(), 22u);

  for (const std::string& text : {qr, qr + "\n", "  " + qr + "\r\n"}) {
    auto parsed = ParseLinkOffer(text);
    ASSERT_TRUE(parsed) << parsed.error().Text();
    EXPECT_EQ(*parsed, o);
  }
}

// QRString writes hex in lower case, so an accepted text need not equal the QRString of the offer
// parsed from it. -42 passes because the parser asks only for a 64-bit integer, not for a time
// still ahead.
TEST(LinkOfferTest, AcceptsUpperCaseIDsAndANegativeExpiry) {
  std::vector<std::string> f = Fields(SampleOffer().QRString());
  f[3] = "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF";
  f[8] = "-42";
  auto parsed = ParseLinkOffer(Join(f));
  ASSERT_TRUE(parsed) << parsed.error().Text();
  EXPECT_EQ(parsed->DeviceID, SampleOffer().DeviceID);
  EXPECT_EQ(parsed->SPKExpiresAt, -42);
}

TEST(LinkOfferTest, ParseNamesTheFirstBadField) {
  const std::vector<std::string> good = Fields(SampleOffer().QRString());
  const std::string std_alphabet = Base64Encode(SampleOffer().DKSigPub);  // has '+', '/', '='
  // Applies the changes to a fresh copy of the good fields. Indexes here count from 0 while the
  // messages count from 1, so a change at index 2 is reported as segment 3.
  auto with = [&](std::vector<std::pair<size_t, std::string>> changes) {
    std::vector<std::string> f = good;
    for (auto& [i, v] : changes) f[i] = v;
    return Join(f);
  };
  const std::string not_link = "e2ee: 不是 Norvalet 的设备链接二维码";
  // The bad values fail for different reasons. The 43 characters put at index 7 are valid
  // Base64URL but hold 32 bytes where the signature needs 64, and 9223372036854775808 is one more
  // than the largest int64_t.
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"", not_link},
      {Join(good) + ":x", not_link},
      {with({{0, "Norvalet-link"}}), not_link},
      {with({{0, "norvalet-user"}}), not_link},
      {"norvalet-link:1:" + good[2], not_link},
      {with({{1, "2"}}), "e2ee: 不支持的设备链接版本 \"2\""},
      {with({{1, "01"}}), "e2ee: 不支持的设备链接版本 \"01\""},
      // The version is checked before any later field.
      {with({{1, "2"}, {2, "x"}}), "e2ee: 不支持的设备链接版本 \"2\""},
      {with({{2, good[2].substr(0, 31)}}), "e2ee: 二维码第 3 段的 ID 编码或长度不对"},
      {with({{2, good[2] + "00"}}), "e2ee: 二维码第 3 段的 ID 编码或长度不对"},
      {with({{2, good[2].substr(0, 31) + "g"}}), "e2ee: 二维码第 3 段的 ID 编码或长度不对"},
      {with({{3, ""}}), "e2ee: 二维码第 4 段的 ID 编码或长度不对"},
      {with({{4, std_alphabet}}), "e2ee: 二维码第 5 段的 Base64URL 编码或长度不对"},
      {with({{4, good[4] + "="}}), "e2ee: 二维码第 5 段的 Base64URL 编码或长度不对"},
      {with({{4, good[4].substr(0, 20) + "\n" + good[4].substr(20)}}),
       "e2ee: 二维码第 5 段的 Base64URL 编码或长度不对"},
      {with({{5, good[5].substr(0, 42)}}), "e2ee: 二维码第 6 段的 Base64URL 编码或长度不对"},
      {with({{6, good[4] + "AA"}}), "e2ee: 二维码第 7 段的 Base64URL 编码或长度不对"},
      {with({{7, good[4]}}), "e2ee: 二维码第 8 段的 Base64URL 编码或长度不对"},
      {with({{9, Base64UrlEncode(Range<15>(0))}}),
       "e2ee: 二维码第 10 段的 Base64URL 编码或长度不对"},
      // Field 10 is checked before field 9.
      {with({{8, "x"}, {9, ""}}), "e2ee: 二维码第 10 段的 Base64URL 编码或长度不对"},
      {with({{8, "18000006048OOOOO"}}),
       "e2ee: 二维码中的 SPK 过期时间无效: \"18000006048OOOOO\" 不是十进制的 64 位整数"},
      {with({{8, ""}}), "e2ee: 二维码中的 SPK 过期时间无效: \"\" 不是十进制的 64 位整数"},
      {with({{8, "+5"}}), "e2ee: 二维码中的 SPK 过期时间无效: \"+5\" 不是十进制的 64 位整数"},
      {with({{8, "9223372036854775808"}}),
       "e2ee: 二维码中的 SPK 过期时间无效: \"9223372036854775808\" 不是十进制的 64 位整数"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = ParseLinkOffer(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
  }
  EXPECT_TRUE(ParseLinkOffer("hello").error().Is(kErrNotLinkCode));
}

TEST(LinkOfferTest, AssociatedDataCoversEveryField) {
  const LinkOffer o = SampleOffer();
  const Bytes aad = LinkAAD(o);
  ASSERT_EQ(aad.size(), kLinkAADSize);
  const std::string hex = HexEncode(aad);
  // Offsets are in bytes, doubled for the hex text. Each field begins where the one before it
  // ends: the prefix fills 0 to 15, the version is byte 16, the session starts at 17, and the
  // nonce at 217 ends the data at 233.
  EXPECT_TRUE(Equal(ByteView(aad).first(16), AsBytes(kLinkAadPrefix)));
  EXPECT_EQ(hex.substr(2 * 16, 2), "01");
  EXPECT_EQ(hex.substr(2 * 17, 32), HexEncode(o.SessionID));
  EXPECT_EQ(hex.substr(2 * 33, 32), HexEncode(o.DeviceID));
  EXPECT_EQ(hex.substr(2 * 49, 64), HexEncode(o.DKSigPub));
  EXPECT_EQ(hex.substr(2 * 81, 64), HexEncode(o.DKDhPub));
  EXPECT_EQ(hex.substr(2 * 113, 64), HexEncode(o.SPKPub));
  EXPECT_EQ(hex.substr(2 * 145, 128), HexEncode(o.SPKSig));
  // 1'800'000'604'800'000 is 0x665174ca50400, stored in eight bytes with the highest byte first.
  EXPECT_EQ(hex.substr(2 * 209, 16), "000665174ca50400");
  EXPECT_EQ(hex.substr(2 * 217), HexEncode(o.Nonce16));
}

// The new device must look under the same ID the authorizing device used. If this value changed on
// one side only, the hello would lie where nobody fetches it.
TEST(LinkOfferTest, HelloSessionIDMatchesReference) {
  EXPECT_EQ(HexEncode(LinkHelloSessionID(Range<16>(0))), "df24e8d0dc4676b9058a051830d3d64a");
}

}  // namespace
}  // namespace norvalet::e2ee
