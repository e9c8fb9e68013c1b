/*
 * Tests the codecs with known answers, round trips and texts they must refuse. Round trips show
 * that a decoder undoes its encoder; the refusal lists show that it accepts no second spelling of
 * the same bytes. The binary tests write a mixed sequence, read it back in the same order, and
 * check that a failed read moves nothing.
 */
#include "core/base/codec.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

namespace norvalet {
namespace {

// Holds 0 to 255 once each, so a hex round trip meets every pair of digits.
Bytes AllBytes() {
  Bytes b(256);
  std::iota(b.begin(), b.end(), 0);
  return b;
}

TEST(HexTest, EncodesLowerAndDecodesStrictly) {
  EXPECT_EQ(HexEncode(Bytes{0x00, 0xab, 0xcd, 0xef, 0x10}), "00abcdef10");
  EXPECT_EQ(HexEncode({}), "");
  const Bytes all = AllBytes();
  EXPECT_EQ(HexDecode(HexEncode(all)).value(), all);

  struct Case {
    const char* text;
    HexCase accept;
    bool ok;
  };
  // " 0a" and "0a\n" already fail on their odd length; "0g" and "+0" have an even length and so
  // reach the digit check.
  const Case cases[] = {
      {"", HexCase::kLowerOnly, true},      {"0a1b", HexCase::kLowerOnly, true},
      {"0A1B", HexCase::kLowerOnly, false}, {"0a1B", HexCase::kLowerOnly, false},
      {"0A1b", HexCase::kEither, true},     {"0a1", HexCase::kLowerOnly, false},
      {"0g", HexCase::kEither, false},      {" 0a", HexCase::kEither, false},
      {"0a\n", HexCase::kEither, false},    {"+0", HexCase::kEither, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = HexDecode(c.text, c.accept);
    EXPECT_EQ(r.has_value(), c.ok);
    // error() may be read just when there is no value.
    if (!r) {
      EXPECT_TRUE(r.error().Is(kErrBadHex));
    }
  }
  EXPECT_EQ(HexDecode("0A1b", HexCase::kEither).value(), (Bytes{0x0a, 0x1b}));
}

TEST(HexTest, DecodeFixedWantsExactLength) {
  const auto id = HexDecodeFixed<4>("deadbeef");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, (FixedBytes<4>{0xde, 0xad, 0xbe, 0xef}));
  // Three and five bytes of valid hex: the length alone is wrong for N = 4.
  EXPECT_TRUE(HexDecodeFixed<4>("deadbe").error().Is(kErrBadHex));
  EXPECT_TRUE(HexDecodeFixed<4>("deadbeef00").error().Is(kErrBadHex));
  EXPECT_TRUE(HexDecodeFixed<4>("DEADBEEF").error().Is(kErrBadHex));
  EXPECT_TRUE(HexDecodeFixed<4>("DEADBEEF", HexCase::kEither).has_value());
}

TEST(Base64Test, StandardKnownAnswersRoundTrip) {
  // RFC 4648 section 10.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(Base64Encode(AsBytes(plain)), encoded);
    EXPECT_EQ(Base64Decode(encoded).value(), ToBytes(std::string_view(plain)));
  }
  // The bits split into 62, 63 and 60, covering the two symbols in which the alphabets differ.
  EXPECT_EQ(Base64Encode(Bytes{0xfb, 0xff}), "+/8=");
  const Bytes all = AllBytes();
  for (size_t n = 0; n < 8; ++n) {
    // Takes the last 6 to 13 bytes, so every remainder modulo 3, and with it every padding length,
    // occurs.
    const ByteView v = ByteView(all).subspan(250 - n);
    EXPECT_EQ(Base64Decode(Base64Encode(v)).value(), ToBytes(v));
  }
}

TEST(Base64Test, StandardRefusesAnythingTheEncoderWouldNotWrite) {
  const char* bad[] = {
      "Zg",        // padding missing
      "Zg=",       // length not a multiple of four
      "Zh==",      // unused bits of the last symbol set
      "Zm9=",      // same, one padding character
      "Zg==Zg==",  // padding in the middle
      "Z===",      // three padding characters
      "====",      // padding only
      "Zm9v ",     // white space
      "Zm9v\n",    // line feed
      "-_8=",      // URL alphabet
      "Zg=a",      // padding before data
  };
  // The checks differ by entry: "Zg" and "Zm9v " fail on length, "Zg==Zg==" on the '=' left in the
  // body, "Zh==" on its leftover bits.
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    const auto r = Base64Decode(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Is(kErrBadBase64));
  }
}

TEST(Base64UrlTest, UrlAlphabetWithoutPaddingIsStrict) {
  EXPECT_EQ(Base64UrlEncode(Bytes{0xfb, 0xff}), "-_8");
  EXPECT_EQ(Base64UrlEncode(AsBytes("f")), "Zg");
  EXPECT_EQ(Base64UrlDecode("-_8").value(), (Bytes{0xfb, 0xff}));
  EXPECT_EQ(Base64UrlDecode("").value(), Bytes{});
  const Bytes all = AllBytes();
  for (size_t n = 0; n < 8; ++n) {
    // Lengths 256 down to 249 again cover every remainder, and the moving start shifts how bytes
    // fall into symbols.
    const ByteView v = ByteView(all).subspan(n);
    EXPECT_EQ(Base64UrlDecode(Base64UrlEncode(v)).value(), ToBytes(v));
  }
  // "Z" and "Zm9vY" leave one symbol over, "Zh" has stray bits, and the others contain a character
  // outside the URL alphabet.
  const char* bad[] = {"Zg==", "-_8=", "Z", "Zm9vY", "Zh", "+/8", "Zm 9"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    const auto r = Base64UrlDecode(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Is(kErrBadBase64));
  }
}

TEST(ByteCodecTest, WriterIsBigEndianAndReaderReadsItBack) {
  ByteWriter w;
  // Each call returns the writer, so the fields chain in wire order: 1 + 2 + 4 + 8 + 8 + 2 = 25
  // bytes, with -2 stored as seven 0xff and 0xfe.
  w.U8(0x01).U16(0x0203).U32(0x04050607).U64(0x08090a0b0c0d0e0f).I64(-2).Raw("hi");
  const Bytes want = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d,
                      0x0e, 0x0f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe, 'h',  'i'};
  EXPECT_EQ(w.bytes(), want);

  ByteReader r(want);
  EXPECT_EQ(r.U8(), 0x01);
  EXPECT_EQ(r.U16(), 0x0203);
  EXPECT_EQ(r.U32(), 0x04050607u);
  EXPECT_EQ(r.U64(), 0x08090a0b0c0d0e0fu);
  EXPECT_EQ(r.I64(), -2);
  FixedBytes<2> tail;
  EXPECT_TRUE(r.Fixed(tail));
  EXPECT_EQ(tail, (FixedBytes<2>{'h', 'i'}));
  EXPECT_TRUE(r.empty());
}

TEST(ByteCodecTest, ShortReadsFailAndKeepThePosition) {
  const Bytes three = {0xaa, 0xbb, 0xcc};
  ByteReader r(three);
  // Leaves two bytes at position 1, so each read down to Fixed asks for more than there is.
  ASSERT_EQ(r.U8(), 0xaa);
  EXPECT_EQ(r.U32(), std::nullopt);
  EXPECT_EQ(r.U64(), std::nullopt);
  EXPECT_EQ(r.I64(), std::nullopt);
  EXPECT_EQ(r.Raw(3), std::nullopt);
  FixedBytes<3> f;
  EXPECT_FALSE(r.Fixed(f));
  EXPECT_EQ(r.position(), 1u);
  EXPECT_EQ(r.remaining(), 2u);
  // Succeeds with 0xbbcc just because the failed reads consumed nothing.
  EXPECT_EQ(r.U16(), 0xbbcc);
  EXPECT_EQ(r.U8(), std::nullopt);
  // Reading zero bytes is valid even at the end of the input.
  EXPECT_TRUE(r.Raw(0).has_value());
  EXPECT_TRUE(r.empty());
}

}  // namespace
}  // namespace norvalet
