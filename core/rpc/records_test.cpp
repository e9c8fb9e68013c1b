/*
 * Pins the records down to their exact text: most checks compare whole dumps, so a moved, renamed
 * or added key fails them even when the values are right. The first tests feed hand-built rows to
 * ConvDTO, MsgDTO and AttachmentViews without a store. The last one sends messages and an
 * attachment through a real session's store and reads them back with MessageList, which covers the
 * join between the two.
 */
#include "core/rpc/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/payload/payload.h"
#include "core/rpc/ids_test_util.h"
#include "core/session/attachments.h"
#include "core/session/session_test_util.h"

namespace norvalet::rpc {
namespace {

using rpc::testing::H;
using rpc::testing::Id;

Bytes Encoded(const payload::Payload& p) { return p.Encode().value(); }
// Stores text as a payload without the encoder, for what is no encoded Payload: broken JSON and
// the group notices.
Bytes Raw(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Sets no envelope id, body, payload or reply, so the unchanged message yields the smallest
// record. kDelivered shows up as "state":2 in the expected texts.
store::Message BaseMessage() {
  store::Message m;
  m.msg_id = Id(1);
  m.conv_id = Id(2);
  m.sender_user_id = Id(3);
  m.sender_device_id = Id(4);
  m.sent_at = 1000;
  m.kind = "text";
  m.state = store::MessageState::kDelivered;
  return m;
}

// The first half covers both ways to have no text: the title is set but empty, while the preview
// and the draft are absent.
TEST(ConvDTOTest, KeysInOrderAndEmptyTextsLeftOut) {
  store::Conversation c;
  c.conv_id = Id(0xaa);
  c.kind = store::ConversationKind::kGroup;
  c.title = "";
  c.unread_count = 3;
  c.last_activity_at = 1700;
  c.read_watermark = 9;
  c.group_epoch = 4;
  EXPECT_EQ(ConvDTO(c).dump(), R"({"convId":")" + H(0xaa) +
                                   R"(","kind":1,"pinned":false,"muted":false,"unreadCount":3,)"
                                   R"("lastActivityAt":1700,"readWatermark":9,"groupEpoch":4})");

  // Goes on with the same conversation, so the unread count of 3, the activity time, the watermark
  // and the epoch carry over into the second text.
  c.kind = store::ConversationKind::kDirect;
  c.peer_user_id = Id(0xbb);
  c.title = "bob";
  c.pinned = true;
  c.last_preview = "[图片]";
  c.draft = "草稿";
  EXPECT_EQ(ConvDTO(c).dump(), R"({"convId":")" + H(0xaa) + R"(","kind":0,"peerUserId":")" +
                                   H(0xbb) +
                                   R"(","title":"bob","pinned":true,"muted":false,"unreadCount":3,)"
                                   R"("lastActivityAt":1700,"lastPreview":"[图片]","draft":"草稿",)"
                                   R"("readWatermark":9,"groupEpoch":4})");
}

TEST(MsgDTOTest, Table) {
  payload::Payload quoted{.t = "text", .b = "hi", .quote = payload::Quote{"m1", "u1", "原文"}};
  payload::Payload call{.t = "callLog", .outcome = "missed"};

  struct Case {
    std::string name;
    store::Message msg;
    std::string want;  // from kind on
  };
  // Each case changes a fresh copy, so nothing set for one leaks into the next.
  auto with = [](auto change) {
    store::Message m = BaseMessage();
    change(m);
    return m;
  };
  // The part every record shares. It ends in a comma and has no opening brace, because the loop
  // below puts the brace and an optional envId before it and the case's text after it.
  const std::string ids = R"("msgId":")" + H(1) + R"(","convId":")" + H(2) +
                          R"(","senderUserId":")" + H(3) + R"(","senderDeviceId":")" + H(4) +
                          R"(","sentAt":1000,)";
  const std::vector<Case> cases = {
      {"plain", BaseMessage(),
       R"("kind":"text","state":2,"recalled":false,"outgoing":false,"verified":false})"},
      {"quote from the body, reply and envelope", with([&](store::Message& m) {
         m.env_id = 77;
         m.body = "hi";
         m.payload = Encoded(quoted);
         m.reply_to = Id(5);
         m.outgoing = true;
         m.verified = true;
         m.state = store::MessageState::kSent;
       }),
       R"("kind":"text","body":"hi","state":1,"recalled":false,"replyTo":")" + H(5) +
           R"(","quote":{"msgId":"m1","senderUserId":"u1","preview":"原文"},)"
           R"("outgoing":true,"verified":true})"},
      {"recalled keeps its body and loses the quote", with([&](store::Message& m) {
         // The body survives because it is read from the row; the quote comes from the payload,
         // which no longer counts once the message is recalled.
         m.body = "hi";
         m.payload = Encoded(quoted);
         m.recalled = true;
       }),
       R"("kind":"text","body":"hi","state":2,"recalled":true,"outgoing":false,)"
       R"("verified":false})"},
      {"payload that does not parse",
       with([&](store::Message& m) { m.payload = Raw("{not json"); }),
       R"("kind":"text","state":2,"recalled":false,"outgoing":false,"verified":false})"},
      {"call log without a duration", with([&](store::Message& m) {
         m.kind = "callLog";
         m.payload = Encoded(call);
       }),
       R"("kind":"callLog","call":{"outcome":"missed","durationSec":0},"state":2,)"
       R"("recalled":false,"outgoing":false,"verified":false})"},
      {"call log row whose body is another kind", with([&](store::Message& m) {
         // The kinds disagree, so there is no "call", yet the quote is still answered since it
         // does not depend on the kind.
         m.kind = "callLog";
         m.payload = Encoded(quoted);
       }),
       R"("kind":"callLog","state":2,"recalled":false,"quote":{"msgId":"m1",)"
       R"("senderUserId":"u1","preview":"原文"},"outgoing":false,"verified":false})"},
      {"group notice", with([&](store::Message& m) {
         // "EPOCH" fills the epoch in spite of its case, "x" is ignored, and the missing name
         // comes out as "".
         m.kind = "groupNotice";
         m.payload = Raw(R"({"op":"add","actor":"a","targets":["b"],"EPOCH":3,"x":1})");
       }),
       R"("kind":"groupNotice","groupNotice":{"op":"add","actor":"a","targets":["b"],)"
       R"("name":"","epoch":3},"state":2,"recalled":false,"outgoing":false,"verified":false})"},
      {"group notice of the wrong shape", with([&](store::Message& m) {
         // -1 does not fit the unsigned epoch, and the readable "op" is lost along with it.
         m.kind = "groupNotice";
         m.payload = Raw(R"({"op":"add","epoch":-1})");
       }),
       R"("kind":"groupNotice","state":2,"recalled":false,"outgoing":false,"verified":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string env = c.msg.env_id ? R"("envId":77,)" : "";
    EXPECT_EQ(MsgDTO(c.msg).dump(), "{" + env + ids + c.want);
  }
}

// A width makes a square picture without a duration; no width makes a voice clip of 1500 ms. The
// ten bytes fit into one chunk of 1 << 20 = 1048576 bytes, hence a chunk count of 1.
payload::Attachment Descriptor(const ID16& blob, std::optional<int64_t> w, std::string waveform) {
  payload::Attachment a;
  a.blob_id = HexEncode(blob);
  a.key = Base64Encode(Bytes(32, 1));
  a.nonce_prefix = Base64Encode(Bytes(4, 2));
  a.sha256 = Base64Encode(Bytes(32, 3));
  a.size = 10;
  a.chunk_size = 1 << 20;
  a.chunks = 1;
  a.w = w;
  a.h = w;
  a.dur_ms = w ? std::optional<int64_t>() : std::optional<int64_t>(1500);
  a.waveform = std::move(waveform);
  return a;
}

TEST(AttachmentViewsTest, RowsWithTheirDescriptors) {
  store::Message m = BaseMessage();
  m.kind = "image";
  payload::Payload body{
      .t = "image", .att = {Descriptor(Id(7), 640, ""), Descriptor(Id(8), std::nullopt, "AAEC")}};
  m.payload = Encoded(body);

  store::Attachment picture{.blob_id = Id(7),
                            .idx = 0,
                            .name = "a.jpg",
                            .mime = "image/jpeg",
                            .size = 10,
                            .local_path = "/x/a.jpg",
                            .state = store::AttachmentState::kReady,
                            .thumb_path = "/x/t.jpg",
                            .has_thumb = true};
  // The row says 20 bytes and its descriptor 10; the expected 20 shows that the size is taken from
  // the row. The empty name must leave no key.
  store::Attachment voice{.blob_id = Id(8), .idx = 1, .name = "", .size = 20};
  // The body has no descriptor for this blob, so its view holds nothing beyond the row's own
  // fields.
  store::Attachment stranger{
      .blob_id = Id(9), .idx = 2, .size = 30, .state = store::AttachmentState::kExpired};
  const std::vector<store::Attachment> rows = {picture, voice, stranger};

  auto views = AttachmentViews(rows, m);
  ASSERT_TRUE(views.has_value());
  EXPECT_EQ(views->dump(),
            R"([{"blobId":")" + H(7) +
                R"(","idx":0,"name":"a.jpg","mime":"image/jpeg","size":10,"localPath":"/x/a.jpg",)"
                R"("thumbPath":"/x/t.jpg","hasThumb":true,"state":2,"width":640,"height":640},)"
                R"({"blobId":")" +
                H(8) +
                R"(","idx":1,"size":20,"state":0,"durationMs":1500,)"
                R"("waveform":"AAEC"},{"blobId":")" +
                H(9) + R"(","idx":2,"size":30,"state":4}])");

  // Recalling keeps all the views but takes away what came from the descriptors.
  m.recalled = true;
  auto bare = AttachmentViews(rows, m);
  ASSERT_TRUE(bare.has_value());
  EXPECT_FALSE((*bare)[0].contains("width"));
  EXPECT_FALSE((*bare)[1].contains("durationMs"));
  EXPECT_FALSE((*bare)[1].contains("waveform"));

  // No rows give nullopt and not an empty array, which is how MessageList knows to leave the
  // "attachments" key out.
  EXPECT_FALSE(AttachmentViews({}, m).has_value());
}

TEST(MessageListTest, AttachmentsOfTheWholePageInTheStoresOrder) {
  session::testing::SessionEnv env;
  auto alice = env.NewAccount("alice");
  const Context ctx = session::testing::TestContext();
  store::Store& st = *alice->store;
  const ID16 conv = Id(0x20);
  ASSERT_TRUE(st.conversations().UpsertConversation(ctx, {.conv_id = conv}).has_value());

  // Ids run from 0x31 to 0x33 and times from 1001 to 1003, so the page is built oldest first.
  std::vector<store::Message> page;
  for (uint8_t i = 1; i <= 3; ++i) {
    store::Message m = BaseMessage();
    m.msg_id = Id(0x30 + i);
    m.conv_id = conv;
    m.sent_at = 1000 + i;
    ASSERT_TRUE(st.messages().InsertMessage(ctx, m, std::nullopt, false).value());
    page.push_back(m);
  }
  payload::Payload body{.t = "image", .att = {Descriptor(Id(0x41), 320, "")}};
  // Ties the blob to the middle message alone; its neighbours show that attachments do not spill
  // over to others.
  ASSERT_TRUE(alice->client->attachments()
                  .RegisterAttachments(ctx, body, page[1].msg_id, conv)
                  .has_value());
  // Read again because the local copy has no payload, and the width checked below can come from
  // nowhere else.
  page[1] = **st.messages().Message(ctx, page[1].msg_id);

  // Passed newest first, the reverse of how they were inserted, so the checks on the ids prove
  // that the caller's order is kept.
  auto list = MessageList(ctx, st, {page[2], page[1], page[0]});
  ASSERT_TRUE(list.has_value()) << list.error().Text();
  const Json& msgs = (*list)["messages"];
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0]["msgId"], HexEncode(page[2].msg_id));
  EXPECT_EQ(msgs[1]["msgId"], HexEncode(page[1].msg_id));
  EXPECT_FALSE(msgs[0].contains("attachments"));
  ASSERT_TRUE(msgs[1].contains("attachments"));
  EXPECT_EQ(msgs[1]["attachments"][0]["blobId"], H(0x41));
  EXPECT_EQ(msgs[1]["attachments"][0]["width"], 320);

  // An empty page is a success with an empty array, not an error or a null.
  auto empty = MessageList(ctx, st, {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->dump(), R"({"messages":[]})");
}

}  // namespace
}  // namespace norvalet::rpc
