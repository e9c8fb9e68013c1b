/*
 * Pins the byte layout of GroupOp and checks encoding, hashing, signing, parsing and payload
 * splitting against it. GoldenOp fills the fields with byte runs that are easy to tell apart, and
 * the golden strings hold what that operation must encode to, hash to and sign as. The parse tests
 * then edit single bytes of the golden encoding, so their indexes hold only while that layout
 * stands. Expected error texts are compared whole, so rewording a message in the code means
 * changing it here too.
 */
#include "core/e2ee/group_op.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "core/base/codec.h"
#include "core/base/test_bytes.h"
#include "core/crypto/crypto.h"

namespace norvalet::e2ee {
namespace {

// Computed once with Python's struct, hashlib and the cryptography package, from the layout
// alone: conv 01..10, epoch 0x01020304, prev 20..3f, actor 40..4f, at -2, type 2, payload
// 50..5f, signature bytes 80..bf.
constexpr std::string_view kGoldenEncoding =
    "010102030405060708090a0b0c0d0e0f1001020304202122232425262728292a2b2c2d2e2f30313233343536"
    "3738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4ffffffffffffffffe020010505152535455565758"
    "595a5b5c5d5e5f808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5"
    "a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf";
// Belongs to GoldenOp as built, with the counting bytes still in sig; the signed operation is not
// hashed here.
constexpr std::string_view kGoldenHash =
    "6e2805d247c7b8124d878117c584e4be66fef0eef40c642c0a2a102a3161a91b";
// The same operation signed with the Ed25519 key whose seed is 32 bytes of 0x07.
constexpr std::string_view kGoldenSig =
    "4e8761834f10d347906a69f70ee09603f5202800e578ada606700a86892e1e482712c313334177d67def03410c"
    "360efaf4f0b488f272e81ae7bf158473f36408";

// Gives N bytes that rise by one from first, so a shifted, swapped or reversed field shows up in
// the hex. Counting<16>(0x50) is 50, 51 and so on up to 5f.
template <size_t N>
FixedBytes<N> Counting(uint8_t first) {
  FixedBytes<N> out;
  std::iota(out.begin(), out.end(), first);
  return out;
}

GroupOp GoldenOp() {
  GroupOp op;
  op.conv_id = Counting<16>(0x01);
  op.epoch = 0x01020304;
  op.prev_hash = Counting<32>(0x20);
  op.actor_user_id = Counting<16>(0x40);
  // A negative time shows that the field is signed: -2 is written as seven ff bytes and then fe,
  // high byte first.
  op.at = -2;
  op.op_type = GroupOpType::kAddMembers;
  auto payload = Counting<16>(0x50);
  op.payload.assign(payload.begin(), payload.end());
  op.sig = Counting<64>(0x80);
  return op;
}

using testbytes::Hex;

TEST(GroupOpTest, EncodingHashAndParseAgreeWithIndependentLayout) {
  GroupOp op = GoldenOp();
  auto enc = op.Encode();
  ASSERT_TRUE(enc.has_value()) << enc.error().Text();
  EXPECT_EQ(HexEncode(*enc), kGoldenEncoding);
  EXPECT_EQ(HexEncode(op.Hash().value()), kGoldenHash);

  auto parsed = ParseGroupOp(*enc);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
  EXPECT_EQ(parsed->op_version, 1);
  EXPECT_EQ(parsed->conv_id, op.conv_id);
  EXPECT_EQ(parsed->epoch, op.epoch);
  EXPECT_EQ(parsed->prev_hash, op.prev_hash);
  EXPECT_EQ(parsed->actor_user_id, op.actor_user_id);
  EXPECT_EQ(parsed->at, -2);
  EXPECT_EQ(parsed->op_type, GroupOpType::kAddMembers);
  EXPECT_EQ(parsed->payload, op.payload);
  EXPECT_EQ(parsed->sig, op.sig);
}

TEST(GroupOpTest, SignCoversPrefixAndEverythingButTheSignature) {
  auto key = crypto::Ed25519FromSeed(Bytes(32, 0x07)).value();
  GroupOp op = GoldenOp();
  ASSERT_TRUE(op.Sign(key.priv).has_value());
  // Ed25519 signing is deterministic, so a fixed seed and a fixed operation can be compared with a
  // stored signature.
  EXPECT_EQ(HexEncode(op.sig), kGoldenSig);
  EXPECT_TRUE(op.Verify(key.pub));

  // A key that is one byte short or one byte long must give false, although the real key's bytes
  // are where they should be.
  EXPECT_FALSE(op.Verify(ByteView(key.pub).first(31)));
  Bytes long_key(key.pub.begin(), key.pub.end());
  long_key.push_back(0);
  EXPECT_FALSE(op.Verify(long_key));

  // Each signed field, changed alone, breaks the signature.
  struct Case {
    const char* name;
    void (*mutate)(GroupOp&);
  };
  const Case cases[] = {
      {"version", [](GroupOp& o) { o.op_version = 2; }},
      {"conv", [](GroupOp& o) { o.conv_id[15] ^= 1; }},
      {"epoch", [](GroupOp& o) { o.epoch += 1; }},
      {"prev", [](GroupOp& o) { o.prev_hash[0] ^= 1; }},
      {"actor", [](GroupOp& o) { o.actor_user_id[3] ^= 1; }},
      {"at", [](GroupOp& o) { o.at += 1; }},
      {"type", [](GroupOp& o) { o.op_type = GroupOpType::kRemoveMembers; }},
      {"payload", [](GroupOp& o) { o.payload.back() ^= 1; }},
      {"payload length", [](GroupOp& o) { o.payload.push_back(0); }},
      {"sig", [](GroupOp& o) { o.sig[63] ^= 1; }},
  };
  for (const Case& c : cases) {
    // Each row changes a copy, so a mismatch comes from that row's edit and not from an earlier
    // one.
    GroupOp changed = op;
    c.mutate(changed);
    EXPECT_FALSE(changed.Verify(key.pub)) << c.name;
  }
}

TEST(GroupOpTest, ParseRefusesBadSizesAndTypes) {
  const Bytes golden = Hex(kGoldenEncoding);  // 160 bytes, payload 16
  // Edits a copy, so each row starts from the valid 160 bytes. The indexes rely on byte 77 being
  // the type and bytes 78 and 79 the payload length, high byte first. Setting byte 78 to 1 thus
  // turns 0x0010 into 0x0110, which is 272.
  auto with = [&](auto edit) {
    Bytes b = golden;
    edit(b);
    return b;
  };
  struct Case {
    const char* name;
    Bytes input;
    std::string want;
  };
  const Case cases[] = {
      {"empty", {}, "e2ee: GroupOp 至少 144 字节，实际 0"},
      {"143 bytes", Bytes(143, 0), "e2ee: GroupOp 至少 144 字节，实际 143"},
      {"one trailing byte", with([](Bytes& b) { b.push_back(0); }),
       "e2ee: GroupOp payload 声明 16 字节，实际 17"},
      {"one byte short", with([](Bytes& b) { b.pop_back(); }),
       "e2ee: GroupOp payload 声明 16 字节，实际 15"},
      {"declared length too large", with([](Bytes& b) { b[79] = 17; }),
       "e2ee: GroupOp payload 声明 17 字节，实际 16"},
      {"declared length in high byte", with([](Bytes& b) { b[78] = 1; }),
       "e2ee: GroupOp payload 声明 272 字节，实际 16"},
      {"type 0", with([](Bytes& b) { b[77] = 0; }), "e2ee: 未知的群操作类型 0"},
      {"type 9", with([](Bytes& b) { b[77] = 9; }), "e2ee: 未知的群操作类型 9"},
      {"type 255", with([](Bytes& b) { b[77] = 255; }), "e2ee: 未知的群操作类型 255"},
  };
  // The row of 143 zero bytes also has type 0, yet the size is what gets reported, so the minimum
  // length is checked before the type.
  for (const Case& c : cases) {
    auto got = ParseGroupOp(c.input);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().Text(), c.want) << c.name;
  }
}

TEST(GroupOpTest, ParseAcceptsEmptyPayloadAndLeavesVersionToTheChainRules) {
  // The smallest operation is 80 bytes up to and including the length field, plus 64 bytes of
  // signature. Byte 143 is therefore sig[63].
  Bytes minimal(144, 0);
  minimal[0] = 2;
  minimal[77] = 8;
  minimal[143] = 0xaa;
  auto op = ParseGroupOp(minimal);
  ASSERT_TRUE(op.has_value()) << op.error().Text();
  EXPECT_EQ(op->op_version, 2);
  EXPECT_EQ(op->op_type, GroupOpType::kLeave);
  EXPECT_TRUE(op->payload.empty());
  EXPECT_EQ(op->sig[63], 0xaa);
  EXPECT_EQ(op->Encode().value(), minimal);
}

TEST(GroupOpTest, PayloadBeyondSixteenBitsIsRefused) {
  GroupOp op = GoldenOp();
  op.payload.assign(kGroupOpMaxPayload, 0x11);
  auto enc = op.Encode();
  ASSERT_TRUE(enc.has_value());
  // 65535 is the largest value the two length bytes can hold, so this is the longest encoding: 144
  // + 65535 = 65679 bytes.
  EXPECT_EQ(enc->size(), 144 + kGroupOpMaxPayload);
  EXPECT_EQ(ParseGroupOp(*enc).value().payload, op.payload);

  op.payload.push_back(0x11);
  auto key = crypto::Ed25519FromSeed(Bytes(32, 0x07)).value();
  const Error errors[] = {op.Encode().error(), op.TBS().error(), op.Hash().error(),
                          op.Sign(key.priv).error()};
  for (const Error& err : errors) {
    EXPECT_TRUE(err.Is(kErrGroupOpPayloadTooLarge)) << err.Text();
    EXPECT_EQ(err.Text(), "e2ee: GroupOp payload 超过 65535 字节: 实际 65536");
  }
  // With no encoding there is nothing to check a signature over, and Verify has to answer false.
  EXPECT_FALSE(op.Verify(key.pub));
}

TEST(GroupOpTest, UserIDsFromPayloadSplitsInOrder) {
  const ID16 a = Counting<16>(0x00);
  const ID16 b = Counting<16>(0xf0);
  Bytes payload;
  // b comes first and comes twice, so a splitter that sorted the ids or dropped duplicates would
  // fail the comparison.
  for (const ID16& id : {b, a, b}) Append(payload, id);

  auto ids = UserIDsFromPayload(payload);
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(*ids, (std::vector<ID16>{b, a, b}));
  EXPECT_TRUE(UserIDsFromPayload({}).value().empty());

  // These lengths sit next to multiples of 16 on either side, apart from 1, which is less than one
  // id.
  for (size_t n : {1, 15, 17, 47}) {
    auto bad = UserIDsFromPayload(Bytes(n, 0));
    ASSERT_FALSE(bad.has_value()) << n;
    EXPECT_EQ(bad.error().Text(), "长度 " + std::to_string(n) + " 不是 16 的整数倍");
  }
}

}  // namespace
}  // namespace norvalet::e2ee
