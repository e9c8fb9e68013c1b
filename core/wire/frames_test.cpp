/*
 * Feeds hand-written hex frames to ParseInbound and compares the typed result field by field, then
 * checks the client's own frames byte by byte. A frame is one type byte followed by a big-endian
 * payload, and Hex turns the spaced notation into those bytes. Refusals are compared by full text
 * and by kind, so a change in an error's wording breaks a table row. Two tests join both
 * directions: a built MissingDevices frame is parsed back, and an ack is built from a parsed
 * envelope id.
 */
#include "core/wire/frames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/base/codec.h"

namespace norvalet::wire {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Hex with blanks between the fields of a frame.
Bytes Hex(std::string_view spaced) {
  std::string h;
  for (char c : spaced) {
    if (c != ' ') h += c;
  }
  return HexDecode(h).value();
}

TEST(FramesTest, ParsesEveryServerFrame) {
  {
    // The id's last two bytes are 01 02, read big-endian as 0x102; the three bytes after the id
    // are the envelope.
    auto in = ParseInbound(Hex("81 0000000000000102 010203"));
    ASSERT_TRUE(in.has_value()) << in.error().Text();
    EXPECT_EQ(in->Type, kFrameDeliver);
    EXPECT_EQ(in->EnvID, 0x102);
    EXPECT_THAT(in->Envelope, ElementsAre(1, 2, 3));
  }
  {
    // Eight payload bytes are the least a Deliver frame may have: the id alone, with an empty
    // envelope. The id is signed, so all ones reads as -1.
    auto in = ParseInbound(Hex("81 ffffffffffffffff"));
    ASSERT_TRUE(in.has_value()) << in.error().Text();
    EXPECT_EQ(in->EnvID, -1);
    EXPECT_TRUE(in->Envelope.empty());
  }
  {
    // Here the 16-byte message id comes before the envelope id, which makes 24 payload bytes. The
    // top bit of 0x8000000000000005 is the sign, hence INT64_MIN + 5.
    auto in = ParseInbound(Hex("82 000102030405060708090a0b0c0d0e0f 8000000000000005"));
    ASSERT_TRUE(in.has_value()) << in.error().Text();
    EXPECT_EQ(in->Type, kFrameAccepted);
    EXPECT_THAT(in->MessageID, ElementsAreArray(Hex("000102030405060708090a0b0c0d0e0f")));
    EXPECT_EQ(in->EnvID, INT64_MIN + 5);
    EXPECT_TRUE(in->Envelope.empty());
  }
  {
    // 0x01f4 is 500; whatever follows the two code bytes is the message text.
    auto in = ParseInbound(Hex("83 01f4" + HexEncode(AsBytes("配额不足"))));
    ASSERT_TRUE(in.has_value()) << in.error().Text();
    EXPECT_EQ(in->Type, kFrameError);
    EXPECT_EQ(in->Code, 500);
    EXPECT_EQ(in->Message, "配额不足");
  }
  {
    auto in = ParseInbound(Hex("83 ffff ff80"));  // the text is not checked as UTF-8
    ASSERT_TRUE(in.has_value()) << in.error().Text();
    // The code is unsigned: 0xFFFF must not come out as -1.
    EXPECT_EQ(in->Code, 0xFFFF);
    EXPECT_EQ(in->Message, std::string("\xff\x80"));
  }
  {
    auto in = ParseInbound(Hex("83 0007"));
    ASSERT_TRUE(in.has_value()) << in.error().Text();
    EXPECT_EQ(in->Code, 7);
    EXPECT_TRUE(in->Message.empty());
  }
  {
    auto in = ParseInbound(Hex("84 000000000000002a"));
    ASSERT_TRUE(in.has_value()) << in.error().Text();
    EXPECT_EQ(in->Type, kFrameBacklog);
    // 0x2a is 42. The eight bytes have the same shape as an envelope id but must land in Pending
    // and leave EnvID at 0.
    EXPECT_EQ(in->Pending, 42);
    EXPECT_EQ(in->EnvID, 0);
  }
  // These types are the type byte alone, so the fields that belong to other types must keep their
  // zero or empty defaults.
  for (uint8_t type : {kFramePong, kFrameMomentsChanged}) {
    const Bytes frame{type};
    auto in = ParseInbound(frame);
    ASSERT_TRUE(in.has_value()) << in.error().Text();
    EXPECT_EQ(in->Type, type);
    EXPECT_EQ(in->EnvID, 0);
    EXPECT_EQ(in->Pending, 0);
    EXPECT_EQ(in->Code, 0);
    EXPECT_TRUE(IsZero(in->MessageID));
    EXPECT_TRUE(in->Envelope.empty());
    EXPECT_TRUE(in->Message.empty());
  }
}

TEST(FramesTest, MissingDevicesRoundTripsInListedOrder) {
  const ID16 msg = HexDecodeFixed<16>("000102030405060708090a0b0c0d0e0f").value();
  const std::vector<MissingDevice> missing = {
      {ID16{1}, ID16{2}},
      {ID16{1}, ID16{3}},
      {ID16{9}, ID16{4}},
  };
  const Bytes frame = MissingDevicesFrame(msg, 77, missing);
  // The 27 bytes are type 1, message id 16, envelope id 8 and count 2; each listed device adds two
  // 16-byte ids. In the hex below, 4d is 77 and 0003 is the count.
  EXPECT_EQ(frame.size(), 27u + 3 * 32);
  EXPECT_EQ(HexEncode(ByteView(frame).first(27)),
            "88000102030405060708090a0b0c0d0e0f000000000000004d0003");
  auto in = ParseInbound(frame);
  ASSERT_TRUE(in.has_value()) << in.error().Text();
  EXPECT_EQ(in->Type, kFrameMissingDevices);
  EXPECT_EQ(in->MessageID, msg);
  EXPECT_EQ(in->EnvID, 77);
  EXPECT_EQ(in->Missing, missing);
  EXPECT_TRUE(in->Envelope.empty());
}

TEST(FramesTest, ResultOwnsItsBytes) {
  Bytes frame = Hex("81 0000000000000001 aabbcc");
  auto deliver = ParseInbound(frame);
  Bytes accepted = Hex("82 11111111111111111111111111111111 0000000000000002");
  auto acc = ParseInbound(accepted);
  // Wiping both inputs after the parse exposes a result that merely views them: it would read
  // zeros below.
  std::fill(frame.begin(), frame.end(), 0);
  std::fill(accepted.begin(), accepted.end(), 0);
  ASSERT_TRUE(deliver.has_value() && acc.has_value());
  EXPECT_THAT(deliver->Envelope, ElementsAre(0xaa, 0xbb, 0xcc));
  EXPECT_THAT(acc->MessageID, ElementsAreArray(Bytes(16, 0x11)));
}

TEST(FramesTest, RefusesBadLengthsAndTypes) {
  struct Case {
    std::string hex;
    std::string text;
  };
  // The lengths in the texts leave out the type byte, so an Accepted frame with a 16-byte id and 7
  // more bytes reports 23. An empty frame has no type to name and gets the bare kind text. For
  // MissingDevices the device count is judged before the total length: 257 devices with no ids at
  // all is refused for its count. With a count of 1 the payload must be 26 + 32 = 58 bytes, so 31
  // or 33 bytes of ids report 57 or 59.
  const Case cases[] = {
      {"", "wire: 帧结构损坏"},
      {"81", "wire: 帧结构损坏: Deliver 帧长度为 0，至少 8"},
      {"81 00000000000000", "wire: 帧结构损坏: Deliver 帧长度为 7，至少 8"},
      {"82 000102030405060708090a0b0c0d0e0f 00000000000005",
       "wire: 帧结构损坏: Accepted 帧长度为 23，应为 24"},
      {"82 000102030405060708090a0b0c0d0e0f 000000000000000500",
       "wire: 帧结构损坏: Accepted 帧长度为 25，应为 24"},
      {"82", "wire: 帧结构损坏: Accepted 帧长度为 0，应为 24"},
      {"83", "wire: 帧结构损坏: Error 帧长度为 0，至少 2"},
      {"83 01", "wire: 帧结构损坏: Error 帧长度为 1，至少 2"},
      {"84 00000000000000", "wire: 帧结构损坏: Backlog 帧长度为 7，应为 8"},
      {"84 000000000000000000", "wire: 帧结构损坏: Backlog 帧长度为 9，应为 8"},
      {"84", "wire: 帧结构损坏: Backlog 帧长度为 0，应为 8"},
      {"86 00", "wire: 帧结构损坏: Pong 帧不应有载荷"},
      {"87 00", "wire: 帧结构损坏: MomentsChanged has payload"},
      {"87 0000", "wire: 帧结构损坏: MomentsChanged has payload"},
      {"85", "wire: 帧结构损坏: 未知帧类型 0x85"},
      {"85 0000000000000001", "wire: 帧结构损坏: 未知帧类型 0x85"},
      {"80", "wire: 帧结构损坏: 未知帧类型 0x80"},
      {"89", "wire: 帧结构损坏: 未知帧类型 0x89"},
      {"88", "wire: 帧结构损坏: MissingDevices 帧长度为 0，至少 26"},
      {"88 000102030405060708090a0b0c0d0e0f 0000000000000005 0000",
       "wire: 帧结构损坏: MissingDevices 设备数 0 不在 1 到 256 之间"},
      {"88 000102030405060708090a0b0c0d0e0f 0000000000000005 0101",
       "wire: 帧结构损坏: MissingDevices 设备数 257 不在 1 到 256 之间"},
      {"88 000102030405060708090a0b0c0d0e0f 0000000000000005 0001 " + std::string(62, 'a'),
       "wire: 帧结构损坏: MissingDevices 帧长度为 57，1 台设备应为 58"},
      {"88 000102030405060708090a0b0c0d0e0f 0000000000000005 0001 " + std::string(66, 'a'),
       "wire: 帧结构损坏: MissingDevices 帧长度为 59，1 台设备应为 58"},
      {"ff", "wire: 帧结构损坏: 未知帧类型 0xff"},
      {"00", "wire: 帧结构损坏: 未知帧类型 0x00"},
      // Client frame types never come from the server.
      {"01 00", "wire: 帧结构损坏: 未知帧类型 0x01"},
      {"02 0000000000000001", "wire: 帧结构损坏: 未知帧类型 0x02"},
      {"06", "wire: 帧结构损坏: 未知帧类型 0x06"},
      {"07", "wire: 帧结构损坏: 未知帧类型 0x07"},
  };
  for (const Case& c : cases) {
    auto in = ParseInbound(Hex(c.hex));
    ASSERT_FALSE(in.has_value()) << c.hex;
    EXPECT_EQ(in.error().Text(), c.text) << c.hex;
    // The kind must still match when detail has been added to the text, since the rows' texts
    // differ but share one kind.
    EXPECT_TRUE(in.error().Is(kErrBadFrame)) << c.hex;
  }
}

TEST(FramesTest, BuildsClientFrames) {
  EXPECT_EQ(HexEncode(AckFrame(1)), "020000000000000001");
  EXPECT_EQ(HexEncode(AckFrame(-1)), "02ffffffffffffffff");
  EXPECT_EQ(HexEncode(AckFrame(INT64_MIN)), "028000000000000000");
  EXPECT_EQ(HexEncode(PingFrame()), "06");

  const Bytes envelope = Hex("01000040");
  // The builder only puts the type byte in front; the envelope's content is not looked at, and an
  // empty one gives a frame of one byte.
  EXPECT_EQ(HexEncode(SendFrame(envelope)), "0101000040");
  EXPECT_EQ(HexEncode(SendVoIPFrame(envelope)), "0701000040");
  EXPECT_EQ(HexEncode(SendFrame({})), "01");

  const Bytes large(524288, 0x5a);
  for (auto build : {&SendFrame, &SendVoIPFrame}) {
    Bytes f = build(large);
    // This has to stop the test on a mismatch, because std::equal below reads large.size() bytes
    // from the frame without knowing where it ends.
    ASSERT_EQ(f.size(), 1 + large.size());
    EXPECT_TRUE(std::equal(large.begin(), large.end(), f.begin() + 1));
  }
}

// The ids lie on both sides of the sign bit, and their eight bytes must come back unchanged in the
// ack. The 01 appended to each is a one-byte envelope.
TEST(FramesTest, AcknowledgesWithTheDeliveredIdBytes) {
  for (const char* id : {"0000000000000001", "7fffffffffffffff", "8000000000000000",
                         "fedcba9876543210", "ffffffffffffffff"}) {
    auto in = ParseInbound(Hex(std::string("81") + id + "01"));
    ASSERT_TRUE(in.has_value()) << in.error().Text();
    EXPECT_EQ(HexEncode(AckFrame(in->EnvID)), std::string("02") + id);
  }
}

}  // namespace
}  // namespace norvalet::wire
