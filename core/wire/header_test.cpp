/*
 * Checks the header's byte layout, its round trip and the limits on each side, starting from one
 * sample header that the tests then vary. Most cases encode the sample, edit single bytes at fixed
 * offsets (2 for the class, 3 for the flags, 108 and 109 for the extension length) and parse the
 * result. Encode and ParseHeader are tested apart because they do not refuse the same things.
 * Raw() is followed throughout, as it must show exact bytes after success and stay untouched after
 * a failed Encode.
 */
#include "core/wire/header.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "core/base/codec.h"

namespace norvalet::wire {
namespace {

using ::testing::ElementsAreArray;

// Fills the array with consecutive values, so a shifted or reversed field shows up:
// Filled<16>(0x10) is 10, 11 up to 1f.
template <size_t N>
FixedBytes<N> Filled(uint8_t first) {
  FixedBytes<N> out;
  std::iota(out.begin(), out.end(), first);
  return out;
}

// No two filled fields share a byte value (10 to 4f for the ids, 80 to 9f for the key), so swapped
// fields cannot compare equal. Version and Suite keep their default of 1, and without extensions
// the encoding is just the fixed part.
Header SampleHeader() {
  Header h;
  h.Class = kClassTransient;
  h.Flags = kFlagHasPush;
  h.ConversationID = Filled<16>(0x10);
  h.MessageID = Filled<16>(0x20);
  h.SenderUserID = Filled<16>(0x30);
  h.SenderDeviceID = Filled<16>(0x40);
  h.SentAtMillis = 0x0102030405060708;
  h.SenderEphPub = Filled<32>(0x80);
  return h;
}

// Takes the header by value, so the caller's own raw bytes are not set by this call. A failure is
// recorded without ending the test, and an empty buffer comes back.
Bytes Encoded(Header h) {
  auto b = h.Encode();
  EXPECT_TRUE(b.has_value()) << b.error().Text();
  return b.value_or(Bytes{});
}

TEST(HeaderTest, FixedLayoutWithoutExtensions) {
  Header h = SampleHeader();
  auto b = h.Encode();
  ASSERT_TRUE(b.has_value()) << b.error().Text();
  // The offsets below index straight into these 110 bytes, so a wrong size has to end the test
  // here.
  ASSERT_EQ(b->size(), 110u);
  EXPECT_THAT(ByteView(*b).first(4), ElementsAreArray({1, 1, 1, 1}));
  EXPECT_THAT(ByteView(*b).subspan(4, 16), ElementsAreArray(h.ConversationID));
  EXPECT_THAT(ByteView(*b).subspan(20, 16), ElementsAreArray(h.MessageID));
  EXPECT_THAT(ByteView(*b).subspan(36, 16), ElementsAreArray(h.SenderUserID));
  EXPECT_THAT(ByteView(*b).subspan(52, 16), ElementsAreArray(h.SenderDeviceID));
  // The sample time 0x0102030405060708 shows big-endian order: the highest byte comes first.
  EXPECT_THAT(ByteView(*b).subspan(68, 8), ElementsAreArray({1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_THAT(ByteView(*b).subspan(76, 32), ElementsAreArray(h.SenderEphPub));
  EXPECT_EQ((*b)[108], 0);
  EXPECT_EQ((*b)[109], 0);
  EXPECT_THAT(h.Raw(), ElementsAreArray(*b));

  auto p = ParseHeader(*b);
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  EXPECT_EQ(p->Version, 1);
  EXPECT_EQ(p->Suite, 1);
  EXPECT_EQ(p->Class, kClassTransient);
  EXPECT_EQ(p->Flags, kFlagHasPush);
  EXPECT_EQ(p->ConversationID, h.ConversationID);
  EXPECT_EQ(p->MessageID, h.MessageID);
  EXPECT_EQ(p->SenderUserID, h.SenderUserID);
  EXPECT_EQ(p->SenderDeviceID, h.SenderDeviceID);
  EXPECT_EQ(p->SentAtMillis, h.SentAtMillis);
  EXPECT_EQ(p->SenderEphPub, h.SenderEphPub);
  EXPECT_TRUE(p->Ext.empty());
  EXPECT_THAT(p->Raw(), ElementsAreArray(*b));
}

TEST(HeaderTest, NegativeTimeAndExtensionsRoundTrip) {
  Header h = SampleHeader();
  h.SentAtMillis = -2;
  // A repeated type and an unknown one with an empty value are mixed in: neither may be merged,
  // dropped or sorted.
  h.Ext = {{kExtGroupEpoch, {0, 0, 0, 7}},
           {0x7F, {}},
           {kExtGroupEpoch, {0, 0, 0, 9}},
           {kExtRosterHash, Bytes(32, 0xAB)}};
  Bytes b = Encoded(h);
  // Each extension has a 3-byte head, one for the type and two for the length, before its value.
  // Values of 4, 0, 4 and 32 bytes therefore take 7, 3, 7 and 35, together the 52 found in the
  // length field.
  ASSERT_EQ(b.size(), 110u + 7 + 3 + 7 + 35);
  EXPECT_EQ(GetU16BE(b.data() + 108), 52);
  // Type 1, length 0x0004, then the epoch's four bytes.
  EXPECT_THAT(ByteView(b).subspan(110, 7), ElementsAreArray({1, 0, 4, 0, 0, 0, 7}));

  auto p = ParseHeader(b);
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  EXPECT_EQ(p->SentAtMillis, -2);
  // The loop below indexes the parsed list by the size of the original one, so the counts must
  // agree first.
  ASSERT_EQ(p->Ext.size(), 4u);
  for (size_t i = 0; i < h.Ext.size(); ++i) {
    EXPECT_EQ(p->Ext[i].Type, h.Ext[i].Type) << i;
    EXPECT_EQ(p->Ext[i].Value, h.Ext[i].Value) << i;
  }
}

TEST(HeaderTest, ParseKeepsExactBytesAndOwnsThem) {
  Bytes b = Encoded(SampleHeader());
  b[1] = 0x09;  // the suite is carried, not checked
  auto p = ParseHeader(b);
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  EXPECT_EQ(p->Suite, 0x09);
  const Bytes original = b;
  // With the input wiped, only a header that owns its bytes can still match the copy taken before.
  std::fill(b.begin(), b.end(), 0);
  EXPECT_THAT(p->Raw(), ElementsAreArray(original));

  Header copy = *p;
  EXPECT_THAT(copy.Raw(), ElementsAreArray(original));
}

TEST(HeaderTest, EncodeAcceptsWhatOnlyParseRefuses) {
  struct Case {
    const char* name;
    uint8_t version, class_, flags;
  };
  // Encode looks at the extension sizes and at flags above 0x0F, nothing else. The class and
  // version rows would be refused by ParseHeader, yet must be written unchanged; the two flag rows
  // pass on both sides.
  const Case cases[] = {
      {"class 2", 1, 2, 0},
      {"class 255", 1, 255, 0},
      {"version 0", 0, 0, 0},
      {"meaningless flag bits", 1, 0, 0x0E},
      {"all low flag bits", 1, 0, 0x0F},
  };
  for (const Case& c : cases) {
    Header h = SampleHeader();
    h.Version = c.version;
    h.Class = c.class_;
    h.Flags = c.flags;
    auto b = h.Encode();
    ASSERT_TRUE(b.has_value()) << c.name << ": " << b.error().Text();
    EXPECT_EQ((*b)[0], c.version) << c.name;
    EXPECT_EQ((*b)[2], c.class_) << c.name;
    EXPECT_EQ((*b)[3], c.flags) << c.name;
  }
}

TEST(HeaderTest, EncodeLimits) {
  struct Case {
    const char* name;
    std::vector<TLV> ext;
    uint8_t flags;
    std::string error;  // empty when Encode succeeds
  };
  // The limit of 65535 counts the 3-byte heads: 65532 + 3 fits exactly, and so does 32766 + 3 +
  // 32763 + 3. A value of 65535 fits its own length field but makes the total 65538. A value that
  // is too long is reported before a total that is too long, even when it comes later: the first
  // two values already need 65003 + 1003 = 66006 bytes, but the third is the one named.
  const Case cases[] = {
      {"one value of 65532 fills the total exactly", {{5, Bytes(65532)}}, 0, ""},
      {"two values filling the total exactly", {{5, Bytes(32766)}, {6, Bytes(32763)}}, 0, ""},
      {"value of 65535 is allowed but its head overflows the total",
       {{5, Bytes(65535)}},
       0,
       "wire: ext 总长超过 65535"},
      {"total one past the limit", {{5, Bytes(65533)}}, 0, "wire: ext 总长超过 65535"},
      {"value of 65536", {{0x7f, Bytes(65536)}}, 0, "wire: TLV 0x7f 超长"},
      {"oversized value after an oversized total",
       {{1, Bytes(65000)}, {2, Bytes(1000)}, {0xab, Bytes(65536)}},
       0,
       "wire: TLV 0xab 超长"},
      {"first oversized value is the one named",
       {{0x0c, Bytes(65536)}, {0x0d, Bytes(65536)}},
       0,
       "wire: TLV 0x0c 超长"},
      {"reserved flag bit", {}, 0x10, "wire: flags 保留位非 0"},
      {"all flag bits", {}, 0xFF, "wire: flags 保留位非 0"},
      {"extension errors come before flags", {{1, Bytes(65533)}}, 0x80, "wire: ext 总长超过 65535"},
  };
  for (const Case& c : cases) {
    Header h = SampleHeader();
    h.Ext = c.ext;
    h.Flags = c.flags;
    auto b = h.Encode();
    if (c.error.empty()) {
      ASSERT_TRUE(b.has_value()) << c.name << ": " << b.error().Text();
      EXPECT_EQ(b->size(), 110u + 65535) << c.name;
      auto p = ParseHeader(*b);
      ASSERT_TRUE(p.has_value()) << c.name << ": " << p.error().Text();
      EXPECT_EQ(p->Ext.size(), c.ext.size()) << c.name;
    } else {
      ASSERT_FALSE(b.has_value()) << c.name;
      EXPECT_EQ(b.error().Text(), c.error) << c.name;
      // Each row uses a header that has never been encoded, so a failure must leave its raw bytes
      // empty.
      EXPECT_TRUE(h.Raw().empty()) << c.name;
    }
  }
  Header h = SampleHeader();
  h.Flags = 0x10;
  auto b = h.Encode();
  ASSERT_FALSE(b.has_value());
  EXPECT_TRUE(b.error().Is(kErrFlagsReserved));
  // Replaces the flag fault with a total of 65536, one past the limit, so that the same header now
  // fails with the other kind.
  h.Ext = {{1, Bytes(65533)}};
  h.Flags = 0;
  EXPECT_TRUE(h.Encode().error().Is(kErrExtTooLong));
}

TEST(HeaderTest, FailedEncodeKeepsPreviousRawBytes) {
  Header h = SampleHeader();
  Bytes first = Encoded(h);
  // Encoded worked on a copy, so h must be encoded itself to have raw bytes that the later failure
  // could disturb.
  ASSERT_TRUE(h.Encode().has_value());
  h.Flags = 0x20;
  ASSERT_FALSE(h.Encode().has_value());
  EXPECT_THAT(h.Raw(), ElementsAreArray(first));
}

TEST(HeaderTest, ParseErrors) {
  const Bytes good = Encoded(SampleHeader());
  // Builds a bad input from the good one: first the cut to size (0 means no cut), then the
  // single-byte edits, then the tail. An edit must lie inside the cut size, and the tail does not
  // adjust the extension length, which is how a mismatch is made.
  auto with = [&](std::initializer_list<std::pair<size_t, uint8_t>> edits, Bytes tail = {},
                  size_t size = 0) {
    Bytes b = good;
    if (size) b.resize(size);
    for (auto [at, v] : edits) b[at] = v;
    Append(b, tail);
    return b;
  };
  struct Case {
    const char* name;
    Bytes input;
    const ErrorKind* kind;
    std::string text;
  };
  // Rows named "beats" carry two faults and fix the order of the checks: size, version, flags,
  // class, extension length, then TLV structure. Setting byte 108 to 1 declares 0x0100 = 256
  // bytes. In the TLV rows the declared length agrees with the tail, so the fault is inside: a
  // head of two bytes, or a value that claims 3 bytes where 2 are left.
  const Case cases[] = {
      {"empty", {}, &kErrHeaderShort, "wire: header 短于 110 字节"},
      {"109 bytes", with({}, {}, 109), &kErrHeaderShort, "wire: header 短于 110 字节"},
      {"short beats version", with({{0, 9}}, {}, 109), &kErrHeaderShort,
       "wire: header 短于 110 字节"},
      {"version 0", with({{0, 0}}), &kErrHeaderVersion, "wire: 不支持的 header version: 0x00"},
      {"version 0xAB", with({{0, 0xAB}}), &kErrHeaderVersion,
       "wire: 不支持的 header version: 0xab"},
      {"version beats flags", with({{0, 2}, {3, 0x10}}), &kErrHeaderVersion,
       "wire: 不支持的 header version: 0x02"},
      {"flags 0x10", with({{3, 0x10}}), &kErrFlagsReserved, "wire: flags 保留位非 0"},
      {"flags 0xF0", with({{3, 0xF0}}), &kErrFlagsReserved, "wire: flags 保留位非 0"},
      {"flags beat class", with({{3, 0x80}, {2, 2}}), &kErrFlagsReserved, "wire: flags 保留位非 0"},
      {"class 2", with({{2, 2}}), &kErrUnknownClass, "wire: 未知的 class: 2"},
      {"class 200", with({{2, 200}}), &kErrUnknownClass, "wire: 未知的 class: 200"},
      {"class beats extLen", with({{2, 3}, {109, 1}}), &kErrUnknownClass, "wire: 未知的 class: 3"},
      {"extLen 5 with 3 bytes", with({{109, 5}}, {1, 0, 0}), &kErrExtLenMismatch,
       "wire: extLen 与实际长度不符: 声明 5，实际 3"},
      {"extLen 0 with 1 byte", with({}, {0}), &kErrExtLenMismatch,
       "wire: extLen 与实际长度不符: 声明 0，实际 1"},
      {"extLen 0x0100 with none", with({{108, 1}}), &kErrExtLenMismatch,
       "wire: extLen 与实际长度不符: 声明 256，实际 0"},
      {"TLV head cut", with({{109, 2}}, {1, 0}), &kErrExtCorrupt, "wire: ext TLV 结构损坏"},
      {"TLV value past the end", with({{109, 5}}, {1, 0, 3, 0, 0}), &kErrExtCorrupt,
       "wire: ext TLV 结构损坏"},
      {"second TLV value past the end", with({{109, 7}}, {1, 0, 0, 2, 0, 2, 0xAA}), &kErrExtCorrupt,
       "wire: ext TLV 结构损坏"},
  };
  for (const Case& c : cases) {
    auto p = ParseHeader(c.input);
    ASSERT_FALSE(p.has_value()) << c.name;
    EXPECT_EQ(p.error().Text(), c.text) << c.name;
    EXPECT_TRUE(p.error().Is(*c.kind)) << c.name;
  }
}

TEST(HeaderTest, ParseAcceptsEdgesOfTheFields) {
  const Bytes good = Encoded(SampleHeader());
  // 0x0E sets only bits without a named meaning; they are accepted with either class, since just
  // bits 4 to 7 are reserved.
  for (uint8_t flags : {0x00, 0x0E, 0x0F}) {
    for (uint8_t cls : {kClassNormal, kClassTransient}) {
      Bytes b = good;
      b[2] = cls;
      b[3] = flags;
      auto p = ParseHeader(b);
      ASSERT_TRUE(p.has_value()) << p.error().Text();
      EXPECT_EQ(p->Flags, flags);
      EXPECT_EQ(p->Class, cls);
    }
  }
  Bytes b = good;
  // Three bytes are the smallest extension, a head that declares an empty value. Only the low
  // length byte needs setting, as the high one is already 0.
  b[109] = 3;
  Append(b, Bytes{0x7F, 0, 0});
  auto p = ParseHeader(b);
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  ASSERT_EQ(p->Ext.size(), 1u);
  EXPECT_EQ(p->Ext[0].Type, 0x7F);
  EXPECT_TRUE(p->Ext[0].Value.empty());
}

}  // namespace
}  // namespace norvalet::wire
