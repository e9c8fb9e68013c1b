/*
 * Pins the envelope's byte layout, its limits and the order in which errors win. Most tests start
 * from the same sample envelope, whose encoding is 380 bytes, and change one aspect of it. Literal
 * sizes such as 76, 19 and 67 are written out rather than taken from the implementation, so a
 * change of layout shows up as a failure. Error texts are compared in full, which makes the
 * wording part of what is tested.
 */
#include "core/wire/envelope.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/base/codec.h"

namespace norvalet::wire {
namespace {

using ::testing::ElementsAreArray;

// Fills all 16 bytes with n, so different values of n give different device IDs.
ID16 Device(uint8_t n) {
  ID16 id{};
  id.fill(n);
  return id;
}

// Buffers that envelopes built in a test point into.
struct Parts {
  // Each buffer has its own fill byte, so a field written or read in the wrong place fails the
  // content comparison even if its length fits.
  Bytes hdr = Bytes(110, 0x11);
  Bytes sig = Bytes(64, 0x22);
  Bytes ct = Bytes(40, 0x33);
  Bytes push = Bytes(20, 0x44);
  Bytes wrap_a = Bytes(48, 0x55);
  Bytes wrap_b = Bytes(48, 0x66);

  // The result holds views into this Parts, which must therefore be a named object that outlives
  // the envelope. Calling Make on a temporary would leave the views dangling.
  Envelope Make() const {
    Envelope e;
    e.Hdr = hdr;
    e.Sig = sig;
    e.Ct = ct;
    e.Push = ByteView(push);
    e.Wraps = {{Device(1), wrap_a}, {Device(2), wrap_b}};
    return e;
  }
};

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure
// the caller gets an empty buffer and carries on.
Bytes MustEncode(const Envelope& e) {
  auto b = e.Encode();
  EXPECT_TRUE(b.has_value()) << b.error().Text();
  return b.value_or(Bytes{});
}

// An empty view passes whatever its pointer is, since it has no bytes that could lie outside.
bool Inside(ByteView part, ByteView whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

TEST(EnvelopeTest, SmallestEnvelope) {
  Bytes sig(64, 0x22);
  Envelope e;
  e.Sig = sig;
  Bytes b = MustEncode(e);
  // Version 1, header length 2, signature length 1, signature 64, ciphertext length 4, push length
  // 2 and wrap count 2 make 76.
  ASSERT_EQ(b.size(), 76u);
  EXPECT_EQ(b[0], 1);
  // With an empty header, the signature length byte directly follows the version and the two
  // header length bytes.
  EXPECT_EQ(b[3], 64);

  auto p = ParseEnvelope(b);
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  EXPECT_EQ(p->EnvVersion, 1);
  EXPECT_TRUE(p->Hdr.empty());
  EXPECT_THAT(p->Sig, ElementsAreArray(sig));
  EXPECT_TRUE(p->Ct.empty());
  EXPECT_FALSE(p->Push.has_value());
  EXPECT_TRUE(p->Wraps.empty());

  e.Push = ByteView{};  // an empty push part is written as none
  EXPECT_EQ(MustEncode(e), b);
}

TEST(EnvelopeTest, LayoutAndRoundTripAsViews) {
  Parts parts;
  Envelope e = parts.Make();
  Bytes b = MustEncode(e);
  // A wrap takes 19 bytes of kind, device ID and length plus 48 of key, so 67, and the total is
  // 380. The unchecked dereferences below rely on this length being right.
  ASSERT_EQ(b.size(), 76u + 110 + 40 + 20 + 2 * 67);
  // The fields are read by hand and not through ParseEnvelope, so a layout mistake made alike in
  // Encode and the parser cannot cancel out.
  ByteReader r(b);
  EXPECT_EQ(*r.U8(), 1);
  EXPECT_EQ(*r.U16(), 110);
  EXPECT_THAT(*r.Raw(110), ElementsAreArray(parts.hdr));
  EXPECT_EQ(*r.U8(), 64);
  EXPECT_THAT(*r.Raw(64), ElementsAreArray(parts.sig));
  EXPECT_EQ(*r.U32(), 40u);
  EXPECT_THAT(*r.Raw(40), ElementsAreArray(parts.ct));
  EXPECT_EQ(*r.U16(), 20);
  EXPECT_THAT(*r.Raw(20), ElementsAreArray(parts.push));
  EXPECT_EQ(*r.U16(), 2);
  for (auto [device, bytes] : {std::pair{Device(1), &parts.wrap_a}, {Device(2), &parts.wrap_b}}) {
    EXPECT_EQ(*r.U8(), 1);
    ID16 id;
    ASSERT_TRUE(r.Fixed(id));
    EXPECT_EQ(id, device);
    EXPECT_EQ(*r.U16(), 48);
    EXPECT_THAT(*r.Raw(48), ElementsAreArray(*bytes));
  }
  EXPECT_TRUE(r.empty());

  auto p = ParseEnvelope(b);
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  EXPECT_THAT(p->Hdr, ElementsAreArray(parts.hdr));
  EXPECT_THAT(p->Sig, ElementsAreArray(parts.sig));
  EXPECT_THAT(p->Ct, ElementsAreArray(parts.ct));
  ASSERT_TRUE(p->Push.has_value());
  EXPECT_THAT(*p->Push, ElementsAreArray(parts.push));
  ASSERT_EQ(p->Wraps.size(), 2u);
  EXPECT_EQ(p->Wraps[1].DeviceID, Device(2));
  EXPECT_THAT(p->Wraps[1].Bytes, ElementsAreArray(parts.wrap_b));
  // Proves that parsing copied nothing: each view has to lie within the encoded buffer.
  for (ByteView v : {p->Hdr, p->Sig, p->Ct, *p->Push, p->Wraps[0].Bytes, p->Wraps[1].Bytes}) {
    EXPECT_TRUE(Inside(v, b));
  }
  EXPECT_EQ(MustEncode(*p), b);
}

TEST(EnvelopeTest, EncodeLimits) {
  Parts parts;
  const Bytes big(kMaxEnvelopeSize + 1, 0x77);
  const Bytes u16max(65535, 0x01);
  const Bytes u16over(65536, 0x01);
  std::vector<Wrap> wraps_256, wraps_257;
  // The index is spread over two bytes to keep the IDs distinct: 256 becomes 0, 1 and does not
  // collide with index 0. The first 256 wraps go to one list and the last to the other, which is
  // then completed by the insert below.
  for (int i = 0; i < 257; ++i) {
    ID16 id{};
    id[0] = static_cast<uint8_t>(i);
    id[1] = static_cast<uint8_t>(i >> 8);
    (i < 256 ? wraps_256 : wraps_257).push_back({id, parts.wrap_a});
  }
  wraps_257.insert(wraps_257.begin(), wraps_256.begin(), wraps_256.end());

  // The other parts of the sample take 340 bytes, which leaves 523,948 for the ciphertext.
  const size_t room = kMaxEnvelopeSize - (76 + 110 + 20 + 2 * 67);  // ciphertext that fits
  struct Case {
    const char* name;
    std::function<void(Envelope&)> edit;
    std::string error;  // empty when Encode succeeds
  };
  // Cases named "beats" break two limits at once to fix the order of the checks in Encode. The
  // edits only repoint views, so the buffers above must live until the loop is done. Ciphertext of
  // 524,289 bytes plus the other 340 gives the 524629 in the last text.
  const Case cases[] = {
      {"signature of 63", [&](Envelope& e) { e.Sig = ByteView(big).first(63); },
       "wire: sigLen 必须为 64"},
      {"signature of 65", [&](Envelope& e) { e.Sig = ByteView(big).first(65); },
       "wire: sigLen 必须为 64"},
      {"missing signature beats an oversized header",
       [&](Envelope& e) {
         e.Sig = {};
         e.Hdr = u16over;
       },
       "wire: sigLen 必须为 64"},
      {"header of 65535", [&](Envelope& e) { e.Hdr = u16max; }, ""},
      {"header of 65536", [&](Envelope& e) { e.Hdr = u16over; }, "wire: hdr 超过 65535"},
      {"oversized header beats oversized push",
       [&](Envelope& e) {
         e.Hdr = u16over;
         e.Push = ByteView(u16over);
       },
       "wire: hdr 超过 65535"},
      {"push of 65535", [&](Envelope& e) { e.Push = ByteView(u16max); }, ""},
      {"push of 65536", [&](Envelope& e) { e.Push = ByteView(u16over); }, "wire: push 超过 65535"},
      {"256 wraps", [&](Envelope& e) { e.Wraps = wraps_256; }, ""},
      {"257 wraps", [&](Envelope& e) { e.Wraps = wraps_257; },
       "wire: wrapCount 超过上限: 257 > 256"},
      {"wrap count beats an oversized wrap",
       [&](Envelope& e) {
         e.Wraps = wraps_257;
         e.Wraps[0].Bytes = u16over;
       },
       "wire: wrapCount 超过上限: 257 > 256"},
      {"wrap of 65535", [&](Envelope& e) { e.Wraps[0].Bytes = u16max; }, ""},
      {"wrap of 65536", [&](Envelope& e) { e.Wraps[1].Bytes = u16over; }, "wire: wrap 超过 65535"},
      {"oversized wrap beats the size limit",
       [&](Envelope& e) {
         e.Ct = big;
         e.Wraps[1].Bytes = u16over;
       },
       "wire: wrap 超过 65535"},
      {"two wraps for one device are not checked here",
       [&](Envelope& e) { e.Wraps[1].DeviceID = e.Wraps[0].DeviceID; }, ""},
      {"exactly the size limit", [&](Envelope& e) { e.Ct = ByteView(big).first(room); }, ""},
      {"one byte past the size limit", [&](Envelope& e) { e.Ct = ByteView(big).first(room + 1); },
       "wire: envelope 超过尺寸上限: 524289"},
      {"ciphertext alone past the limit", [&](Envelope& e) { e.Ct = big; },
       "wire: envelope 超过尺寸上限: 524629"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so that one edit does not leak into the next.
    Envelope e = parts.Make();
    c.edit(e);
    auto b = e.Encode();
    if (c.error.empty()) {
      ASSERT_TRUE(b.has_value()) << c.name << ": " << b.error().Text();
      // Recomputes the size from the edited fields, counting an absent push as zero bytes.
      size_t want = 76 + e.Hdr.size() + e.Ct.size() + (e.Push ? e.Push->size() : 0);
      for (const Wrap& w : e.Wraps) want += 19 + w.Bytes.size();
      EXPECT_EQ(b->size(), want) << c.name;
    } else {
      ASSERT_FALSE(b.has_value()) << c.name;
      EXPECT_EQ(b.error().Text(), c.error) << c.name;
    }
  }
}

TEST(EnvelopeTest, ErrorsCarryTheirKinds) {
  Parts parts;
  Envelope e = parts.Make();
  e.Sig = {};
  EXPECT_TRUE(e.Encode().error().Is(kErrSigLen));
  e = parts.Make();
  // Grows the list with default wraps, all with the same zero device ID. The count is what gets
  // refused, since Encode does not look for duplicates.
  e.Wraps.resize(300);
  EXPECT_TRUE(e.Encode().error().Is(kErrWrapCount));
  Bytes big(kMaxEnvelopeSize, 0);
  e = parts.Make();
  e.Ct = big;
  EXPECT_TRUE(e.Encode().error().Is(kErrEnvelopeTooLarge));
}

TEST(EnvelopeTest, ParseSizeLimitIsCheckedFirst) {
  Parts parts;
  Envelope e = parts.Make();
  Bytes ct(kMaxEnvelopeSize - (76 + 110 + 20 + 2 * 67), 0x33);
  e.Ct = ct;
  Bytes b = MustEncode(e);
  // Exactly 524,288 bytes is still accepted by both Encode and the parser; the limit is inclusive.
  ASSERT_EQ(b.size(), kMaxEnvelopeSize);
  auto p = ParseEnvelope(b);
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  EXPECT_EQ(p->Ct.size(), ct.size());

  Bytes over(kMaxEnvelopeSize + 1, 0xEE);  // every field in it would be wrong
  auto q = ParseEnvelope(over);
  ASSERT_FALSE(q.has_value());
  EXPECT_TRUE(q.error().Is(kErrEnvelopeTooLarge));
  EXPECT_EQ(q.error().Text(), "wire: envelope 超过尺寸上限: 524289");
}

TEST(EnvelopeTest, EveryPrefixIsTruncated) {
  Parts parts;
  const Bytes b = MustEncode(parts.Make());
  // Starts at the empty input and stops one byte short of the whole. All fields in a prefix are
  // valid as far as they go, so running out of bytes is the only error that may appear.
  for (size_t n = 0; n < b.size(); ++n) {
    auto p = ParseEnvelope(ByteView(b).first(n));
    ASSERT_FALSE(p.has_value()) << n;
    EXPECT_TRUE(p.error().Is(kErrEnvelopeTruncated)) << n << ": " << p.error().Text();
    EXPECT_EQ(p.error().Text(), "wire: envelope 被截断") << n;
  }
}

TEST(EnvelopeTest, ParseErrors) {
  Parts parts;
  const Bytes good = MustEncode(parts.Make());
  // Offsets in the encoding of Parts::Make.
  constexpr size_t kSigLenAt = 3 + 110;
  // The signature length sits at 113, which puts the ciphertext length at 178, the wrap count at
  // 244 and the two wraps at 246 and 313. These offsets hold only for the sizes in Parts.
  constexpr size_t kCtLenAt = kSigLenAt + 1 + 64;
  constexpr size_t kCountAt = kCtLenAt + 4 + 40 + 2 + 20;
  constexpr size_t kWrap0 = kCountAt + 2;
  constexpr size_t kWrap1 = kWrap0 + 67;

  // Works on a copy of the good encoding: overwrites single bytes at the given offsets, then
  // appends the tail. The size changes only through the tail.
  auto edit = [&](std::initializer_list<std::pair<size_t, uint8_t>> edits, Bytes tail = {}) {
    Bytes b = good;
    for (auto [at, v] : edits) b[at] = v;
    Append(b, tail);
    return b;
  };
  // Copies the 16 ID bytes of the first wrap over those of the second, skipping the kind byte in
  // front of each.
  Bytes duplicate = good;
  std::copy(duplicate.begin() + kWrap0 + 1, duplicate.begin() + kWrap0 + 17,
            duplicate.begin() + kWrap1 + 1);

  struct Case {
    const char* name;
    Bytes input;
    const ErrorKind* kind;  // nullptr for the trailing-bytes error, which has no kind
    std::string text;
  };
  // Lengths are big-endian, so changing the first byte of one makes it far too large: the header
  // length 0x006E becomes 0xFF6E, or 65390, and the second wrap's 48 becomes 0x0130, or 304.
  // Declaring 3 wraps fails when the third kind byte is read at the end of the input.
  const Case cases[] = {
      {"version 0", edit({{0, 0}}), &kErrEnvVersion, "wire: 不支持的 envVersion: 0x00"},
      {"version 0x1F", edit({{0, 0x1F}}), &kErrEnvVersion, "wire: 不支持的 envVersion: 0x1f"},
      {"one byte of version 2", {2}, &kErrEnvVersion, "wire: 不支持的 envVersion: 0x02"},
      {"header length past the end", edit({{1, 0xFF}}), &kErrEnvelopeTruncated,
       "wire: envelope 被截断"},
      {"signature length 63", edit({{kSigLenAt, 63}}), &kErrSigLen, "wire: sigLen 必须为 64"},
      {"signature length 0", edit({{kSigLenAt, 0}}), &kErrSigLen, "wire: sigLen 必须为 64"},
      {"ciphertext length past the end", edit({{kCtLenAt, 0x01}}), &kErrEnvelopeTruncated,
       "wire: envelope 被截断"},
      {"ciphertext length of 2^32-1",
       edit({{kCtLenAt, 0xFF}, {kCtLenAt + 1, 0xFF}, {kCtLenAt + 2, 0xFF}, {kCtLenAt + 3, 0xFF}}),
       &kErrEnvelopeTruncated, "wire: envelope 被截断"},
      {"257 wraps declared", edit({{kCountAt, 0x01}, {kCountAt + 1, 0x01}}), &kErrWrapCount,
       "wire: wrapCount 超过上限: 257 > 256"},
      {"65535 wraps declared", edit({{kCountAt, 0xFF}, {kCountAt + 1, 0xFF}}), &kErrWrapCount,
       "wire: wrapCount 超过上限: 65535 > 256"},
      {"3 wraps declared, 2 present", edit({{kCountAt + 1, 3}}), &kErrEnvelopeTruncated,
       "wire: envelope 被截断"},
      {"wrap kind 2", edit({{kWrap1, 2}}), &kErrWrapKind, "wire: 未知的 wrapKind: 0x02"},
      {"wrap kind 0", edit({{kWrap0, 0}}), &kErrWrapKind, "wire: 未知的 wrapKind: 0x00"},
      {"wrap length past the end", edit({{kWrap1 + 17, 1}}), &kErrEnvelopeTruncated,
       "wire: envelope 被截断"},
      {"two wraps for one device", duplicate, &kErrDuplicateWrap,
       "wire: wrap 列表中出现重复 deviceId"},
      {"one byte left over", edit({}, {0}), nullptr, "wire: envelope 末尾有 1 字节多余数据"},
      {"67 bytes left over", edit({}, Bytes(67, 1)), nullptr,
       "wire: envelope 末尾有 67 字节多余数据"},
  };
  for (const Case& c : cases) {
    auto p = ParseEnvelope(c.input);
    ASSERT_FALSE(p.has_value()) << c.name;
    EXPECT_EQ(p.error().Text(), c.text) << c.name;
    if (c.kind) {
      EXPECT_TRUE(p.error().Is(*c.kind)) << c.name;
    }
  }
}

// The parser does not insist on the usual 48 bytes: a wrap of 3 and an empty one both come back as
// written, in 76 + 22 + 19 = 117 bytes.
TEST(EnvelopeTest, ParseAcceptsWrapsOfAnyLength) {
  Bytes sig(64, 1), short_wrap(3, 2), no_wrap;
  Envelope e;
  e.Sig = sig;
  e.Wraps = {{Device(7), short_wrap}, {Device(8), no_wrap}};
  Bytes b = MustEncode(e);
  EXPECT_EQ(b.size(), 76u + 19 + 3 + 19);
  auto p = ParseEnvelope(b);
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  ASSERT_EQ(p->Wraps.size(), 2u);
  EXPECT_THAT(p->Wraps[0].Bytes, ElementsAreArray(short_wrap));
  EXPECT_TRUE(p->Wraps[1].Bytes.empty());
}

}  // namespace
}  // namespace norvalet::wire
