/*
 * Pins the byte layout of post and comment headers by encoding fixed samples, reading the bytes
 * back field by field and then parsing them again. The failure tests start from one good encoding
 * and change a few bytes, so that rows with two mistakes show which check answers first. Error
 * texts are compared in full, so rewording a message in the codec breaks these tables. The post
 * half also covers the variable extension block and its 65535-byte limit.
 */
#include "core/e2ee/moments_header.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "core/base/codec.h"

namespace norvalet::e2ee {
namespace {

using ::testing::ElementsAreArray;

// Sixteen consecutive values, such as 10 to 1f for 0x10. The samples give their IDs separate
// ranges, so swapped fields or a shifted offset show up as a mismatch.
ID16 Seq(uint8_t first) {
  ID16 id;
  std::iota(id.begin(), id.end(), first);
  return id;
}

// Ver and Suite keep their defaults, which the layout test expects to be 1. The four different
// epoch bytes expose a wrong byte order, and the negative time a lost sign.
PostHeader SamplePost() {
  PostHeader h;
  h.PostID = Seq(0x10);
  h.AuthorUID = Seq(0x20);
  h.EpochID = 0x01020304;
  h.CreatedAt = -1700000000000;
  h.Visibility = 3;
  return h;
}

// A failed encode is recorded and yields empty bytes instead of stopping the test, so the layout
// tests assert the size before they index. The streamed error is evaluated on failure alone.
Bytes MustEncode(const PostHeader& h) {
  auto b = h.Encode();
  EXPECT_TRUE(b.has_value()) << b.error().Text();
  return b.value_or(Bytes{});
}

TEST(PostHeaderTest, FixedLayoutAndRoundTrip) {
  const PostHeader h = SamplePost();
  Bytes b = MustEncode(h);
  // Version 1, suite 1, two IDs of 16, epoch 4, time 8, visibility 1 and extension length 2 add up
  // to 49.
  ASSERT_EQ(b.size(), 49u);
  ByteReader r(b);
  EXPECT_EQ(*r.U8(), 1);
  EXPECT_EQ(*r.U8(), 1);
  EXPECT_THAT(*r.Raw(16), ElementsAreArray(h.PostID));
  EXPECT_THAT(*r.Raw(16), ElementsAreArray(h.AuthorUID));
  EXPECT_EQ(*r.U32(), 0x01020304u);
  EXPECT_EQ(*r.I64(), -1700000000000);
  EXPECT_EQ(*r.U8(), 3);
  EXPECT_EQ(*r.U16(), 0);
  EXPECT_TRUE(r.empty());

  auto p = ParsePostHeader(b);
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  EXPECT_EQ(p->Ver, 1);
  EXPECT_EQ(p->Suite, 1);
  EXPECT_EQ(p->PostID, h.PostID);
  EXPECT_EQ(p->AuthorUID, h.AuthorUID);
  EXPECT_EQ(p->EpochID, h.EpochID);
  EXPECT_EQ(p->CreatedAt, h.CreatedAt);
  EXPECT_EQ(p->Visibility, 3);
  EXPECT_TRUE(p->Ext.empty());
}

TEST(PostHeaderTest, ExtensionsRoundTripInOrder) {
  PostHeader h = SamplePost();
  // Type 4 appears twice and 0xEE has no value: merging, sorting or dropping entries would change
  // the signed bytes.
  h.Ext = {{4, {1, 2}}, {0xEE, {}}, {4, {3}}};
  Bytes b = MustEncode(h);
  // Each entry costs a type byte and two length bytes plus its value: 3+2, 3+0 and 3+1 give the 12
  // stored at offset 47.
  ASSERT_EQ(b.size(), 49u + 5 + 3 + 4);
  EXPECT_EQ(GetU16BE(b.data() + 47), 12);
  EXPECT_THAT(ByteView(b).subspan(49), ElementsAreArray({4, 0, 2, 1, 2, 0xEE, 0, 0, 4, 0, 1, 3}));
  auto p = ParsePostHeader(b);
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  ASSERT_EQ(p->Ext.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(p->Ext[i].Type, h.Ext[i].Type);
    EXPECT_EQ(p->Ext[i].Value, h.Ext[i].Value);
  }
  EXPECT_EQ(MustEncode(*p), b);
}

TEST(PostHeaderTest, EncodeLimits) {
  struct Case {
    const char* name;
    std::vector<wire::TLV> ext;
    std::string error;  // empty when Encode succeeds
  };
  // The total counts the heads: 65532 + 3 is 65535 and fits, while 65000 + 535 plus 6 bytes of
  // heads is 65541 and fails. A value of 65535 still fits its own two-byte length but not the
  // total; 65536 does not fit the length either and gets the TLV error.
  const Case cases[] = {
      {"values and heads fill the total exactly", {{1, Bytes(65532)}}, ""},
      {"values alone sum to 65535",
       {{1, Bytes(65000)}, {2, Bytes(535)}},
       "e2ee: post ext 总长超过 65535"},
      {"one value of 65535", {{1, Bytes(65535)}}, "e2ee: post ext 总长超过 65535"},
      {"one value of 65536", {{0x0a, Bytes(65536)}}, "e2ee: post TLV 0x0a 超长"},
      {"an oversized value wins over the total",
       {{1, Bytes(65000)}, {0xf1, Bytes(65536)}},
       "e2ee: post TLV 0xf1 超长"},
  };
  for (const Case& c : cases) {
    PostHeader h = SamplePost();
    h.Ext = c.ext;
    auto b = h.Encode();
    if (c.error.empty()) {
      ASSERT_TRUE(b.has_value()) << c.name << ": " << b.error().Text();
      EXPECT_EQ(b->size(), 49u + 65535) << c.name;
      EXPECT_TRUE(ParsePostHeader(*b).has_value()) << c.name;
    } else {
      ASSERT_FALSE(b.has_value()) << c.name;
      EXPECT_EQ(b.error().Text(), c.error) << c.name;
    }
  }
  PostHeader h = SamplePost();
  h.Ext = {{1, Bytes(65535)}};
  EXPECT_TRUE(h.Encode().error().Is(kErrPostExtTooLong));
}

TEST(PostHeaderTest, ParseErrorsInCheckOrder) {
  const Bytes good = MustEncode(SamplePost());
  // The cut comes before the edits, so edit offsets must lie inside the shortened header; a size
  // of 0 keeps all 49 bytes. Offset 0 is the version, 1 the suite and 48 the low byte of extLen.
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
    std::string text;
  };
  // The order is length, version, suite, extLen, then the entries. In the last row extLen 7
  // matches the tail and the first entry is empty, but the second claims 5 bytes where 1 is left.
  const Case cases[] = {
      {"empty", {}, "e2ee: postHdr 短于 49 字节"},
      {"48 bytes", with({}, {}, 48), "e2ee: postHdr 短于 49 字节"},
      {"short beats version", with({{0, 2}}, {}, 48), "e2ee: postHdr 短于 49 字节"},
      {"version 2", with({{0, 2}}), "e2ee: 不支持的 postHdr 版本 2"},
      {"version 0", with({{0, 0}}), "e2ee: 不支持的 postHdr 版本 0"},
      {"version beats suite", with({{0, 3}, {1, 4}}), "e2ee: 不支持的 postHdr 版本 3"},
      {"suite 2", with({{1, 2}}), "e2ee: 不支持的密码套件 2"},
      {"suite 255", with({{1, 255}}), "e2ee: 不支持的密码套件 255"},
      {"suite beats extLen", with({{1, 0}, {48, 1}}), "e2ee: 不支持的密码套件 0"},
      {"extLen 5 with 4 bytes", with({{48, 5}}, {1, 0, 1, 9}), "e2ee: postHdr extLen 不符"},
      {"extLen 0 with 1 byte", with({}, {0}), "e2ee: postHdr extLen 不符"},
      {"extLen 3 with none", with({{48, 3}}), "e2ee: postHdr extLen 不符"},
      {"TLV head cut", with({{48, 2}}, {1, 0}), "e2ee: postHdr TLV 损坏"},
      {"last TLV runs past the end", with({{48, 7}}, {1, 0, 0, 2, 0, 5, 0}),
       "e2ee: postHdr TLV 损坏"},
  };
  for (const Case& c : cases) {
    auto p = ParsePostHeader(c.input);
    ASSERT_FALSE(p.has_value()) << c.name;
    EXPECT_EQ(p.error().Text(), c.text) << c.name;
  }
  // With no tail the count is wrong; with one byte the count is right, but one byte cannot hold a
  // 3-byte head.
  EXPECT_TRUE(ParsePostHeader(with({{48, 1}})).error().Is(kErrPostExtLen));
  EXPECT_TRUE(ParsePostHeader(with({{48, 1}}, {7})).error().Is(kErrPostTLV));
}

TEST(CommentHeaderTest, LayoutAndRoundTrip) {
  CommentHeader h;
  h.CommentID = Seq(0x30);
  h.PostID = Seq(0x10);
  h.AuthorUID = Seq(0x20);
  h.CommenterUID = Seq(0x40);
  h.EpochID = 0xFFFFFFFE;
  h.CreatedAt = INT64_MAX;
  h.ReplyToCommentID = Seq(0x90);
  const Bytes b = h.Encode();
  // Version 1, four IDs of 16, epoch 4, time 8 and the reply ID of 16 add up to 93. No field has a
  // variable length.
  ASSERT_EQ(b.size(), 93u);
  EXPECT_EQ(b[0], 1);
  EXPECT_THAT(ByteView(b).subspan(1, 16), ElementsAreArray(h.CommentID));
  EXPECT_THAT(ByteView(b).subspan(17, 16), ElementsAreArray(h.PostID));
  EXPECT_THAT(ByteView(b).subspan(33, 16), ElementsAreArray(h.AuthorUID));
  EXPECT_THAT(ByteView(b).subspan(49, 16), ElementsAreArray(h.CommenterUID));
  EXPECT_EQ(GetU32BE(b.data() + 65), 0xFFFFFFFEu);
  EXPECT_EQ(GetU64BE(b.data() + 69), static_cast<uint64_t>(INT64_MAX));
  EXPECT_THAT(ByteView(b).subspan(77, 16), ElementsAreArray(h.ReplyToCommentID));

  auto p = ParseCommentHeader(b);
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  EXPECT_EQ(p->Ver, 1);
  EXPECT_EQ(p->CommentID, h.CommentID);
  EXPECT_EQ(p->PostID, h.PostID);
  EXPECT_EQ(p->AuthorUID, h.AuthorUID);
  EXPECT_EQ(p->CommenterUID, h.CommenterUID);
  EXPECT_EQ(p->EpochID, h.EpochID);
  EXPECT_EQ(p->CreatedAt, h.CreatedAt);
  EXPECT_EQ(p->ReplyToCommentID, h.ReplyToCommentID);
  EXPECT_EQ(p->Encode(), b);

  // A zero reply ID still takes its 16 bytes, so the size does not change and parsing must hand
  // the zeros back.
  CommentHeader no_reply = *p;
  no_reply.ReplyToCommentID = {};
  auto q = ParseCommentHeader(no_reply.Encode());
  ASSERT_TRUE(q.has_value());
  EXPECT_TRUE(IsZero(q->ReplyToCommentID));
}

TEST(CommentHeaderTest, ParseErrors) {
  const Bytes good = CommentHeader{}.Encode();
  struct Case {
    const char* name;
    Bytes input;
    std::string text;
  };
  // v2 and v0 keep the right length so that the version check is reached; long_v2 breaks both
  // rules and must report its 94 bytes.
  Bytes v2 = good, v0 = good, long_v2 = good;
  v2[0] = 2;
  v0[0] = 0;
  long_v2[0] = 2;
  long_v2.push_back(0);
  const Case cases[] = {
      {"empty", {}, "e2ee: commentHdr 应为 93 字节，实际 0"},
      {"92 bytes", Bytes(good.begin(), good.end() - 1), "e2ee: commentHdr 应为 93 字节，实际 92"},
      {"94 bytes",
       [&] {
         Bytes b = good;
         b.push_back(0);
         return b;
       }(),
       "e2ee: commentHdr 应为 93 字节，实际 94"},
      {"length beats version", long_v2, "e2ee: commentHdr 应为 93 字节，实际 94"},
      {"version 2", v2, "e2ee: 不支持的 commentHdr 版本 2"},
      {"version 0", v0, "e2ee: 不支持的 commentHdr 版本 0"},
  };
  for (const Case& c : cases) {
    auto p = ParseCommentHeader(c.input);
    ASSERT_FALSE(p.has_value()) << c.name;
    EXPECT_EQ(p.error().Text(), c.text) << c.name;
  }
}

}  // namespace
}  // namespace norvalet::e2ee
