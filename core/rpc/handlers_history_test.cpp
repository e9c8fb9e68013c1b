/*
 * Runs the history handlers against a real session client and store, calling them by method name
 * through the server and comparing the JSON they answer. Messages are written straight into
 * Alice's store with small numbered ids, so an expected page is a list of numbers. The
 * conversation handlers are registered on the same server because clearing is checked through the
 * conversation and message lists. The cases cover refused parameters, the order and bounds of
 * pages, the filters, clearing, and a locked store.
 */
#include "core/rpc/handlers_history.h"

#include <gtest/gtest.h>

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/e2ee/ids.h"
#include "core/rpc/handlers_conversations.h"
#include "core/session/attachments.h"
#include "core/session/directory.h"
#include "core/session/session_test_util.h"

namespace norvalet::rpc {
namespace {

using Json = nlohmann::json;
using session::testing::Device;
using session::testing::SessionEnv;
using session::testing::TestContext;
using Ids = std::vector<std::string>;

// Only the last byte varies, so NthHex(5) is "10", 28 zeros and "05". The same n gives the same id
// in each conversation, which is why a test that fills two of them uses different numbers.
ID16 NthId(uint8_t n) {
  ID16 id{};
  id[0] = 0x10;
  id[15] = n;
  return id;
}
std::string NthHex(uint8_t n) { return HexEncode(NthId(n)); }

// Members are destroyed in reverse order, so the server and its handlers go before the devices
// whose store they refer to, and the devices go before the environment that made them.
class HistoryHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alice_ = env_.NewAccount("alice");
    bob_ = env_.NewAccount("bob");
    conv_ = e2ee::ConversationID(alice_->user(), bob_->user());
    self_conv_ = e2ee::ConversationID(alice_->user(), alice_->user());
    // Both conversations, the one with Bob and Alice's own, must exist before messages are
    // inserted; the clearing test later expects exactly these two in the list.
    ASSERT_TRUE(alice_->client->directory().EnsurePeerConversation(TestContext(), bob_->user()));
    ASSERT_TRUE(alice_->client->directory().EnsurePeerConversation(TestContext(), alice_->user()));
    // This struct ends with SetUp while the handlers live on; what it refers to belongs to alice_.
    HostDeps deps{*alice_->client, *alice_->store, alice_->dir, ""};
    RegisterChatHistoryHandlers(server_, deps);
    RegisterConversationHandlers(server_, deps);
  }

  std::expected<Json, RpcError> Call(std::string_view method,
                                     const std::optional<Json>& params = std::nullopt) {
    auto out = server_.CallSync(TestContext(), method, params ? Params(*params) : Params());
    if (!out) return std::unexpected(out.error());
    // An empty answer is not valid JSON and parse would throw on it, so it is turned into an empty
    // object.
    if (out->empty()) return Json::object();
    return Json::parse(*out);
  }
  Ids MsgIds(std::string_view method, const Json& params) {
    auto r = Call(method, params);
    // A failed call is recorded here and then yields an empty list, so a comparison with Ids{} may
    // hold while the test still fails.
    EXPECT_TRUE(r.has_value()) << method << ": " << (r ? "" : r.error().Text());
    Ids ids;
    if (r) {
      for (const Json& m : (*r)["messages"]) ids.push_back(m["msgId"]);
    }
    return ids;
  }
  RpcError Err(std::string_view method, const std::optional<Json>& params) {
    auto r = Call(method, params);
    EXPECT_FALSE(r.has_value()) << method << " answered " << (r ? r->dump() : "");
    // error() may be read only when there is no value, so an unexpected success hands back a
    // default error after the failure above is recorded.
    return r ? RpcError{} : r.error();
  }

  // Stores a delivered message from Bob, also when conv is Alice's own conversation. The sending
  // and receiving times are equal. A failed assertion leaves this helper but not the calling test,
  // which runs on.
  void Insert(const ID16& conv, uint8_t n, int64_t sent_at, std::string kind = "text",
              std::optional<std::string> body = "text", std::optional<int64_t> env_id = {}) {
    store::Message m;
    m.msg_id = NthId(n);
    m.conv_id = conv;
    m.sender_user_id = bob_->user();
    m.sent_at = sent_at;
    m.received_at = sent_at;
    m.kind = std::move(kind);
    m.body = body;
    m.env_id = env_id;
    m.state = store::MessageState::kDelivered;
    auto inserted = alice_->store->messages().InsertMessage(TestContext(), m, body, true);
    // Both an error and a result that holds false count as failure.
    ASSERT_TRUE(inserted.has_value() && *inserted);
  }
  // Registers one attachment for message n, separately from the message row. Tests insert the
  // message first and then attach to the same number.
  void Attach(uint8_t n, const ID16& conv, std::string mime, std::string name) {
    payload::Payload body;
    body.t = "file";
    payload::Attachment a;
    // Offset from the message ids: message 2 gets a blob id ending in 82. With n below 0x80 the
    // sum fits the byte and stays distinct.
    a.blob_id = HexEncode(NthId(static_cast<uint8_t>(0x80 + n)));
    a.mime = std::move(mime);
    a.name = std::move(name);
    a.size = 1;
    body.att.push_back(a);
    ASSERT_TRUE(
        alice_->client->attachments().RegisterAttachments(TestContext(), body, NthId(n), conv));
  }

  SessionEnv env_;
  std::unique_ptr<Device> alice_;
  std::unique_ptr<Device> bob_;
  ID16 conv_{};
  ID16 self_conv_{};
  Server server_{[](std::string_view) -> Status { return Ok(); }};
};

TEST_F(HistoryHandlersTest, ParameterErrors) {
  const std::string conv = HexEncode(conv_);
  struct Case {
    std::string method;
    std::optional<Json> params;
    RpcError want;
  };
  // The requests are well formed except for the field under test. The 1025-character query is one
  // past the limit, and the history test takes 1024. The NUL query gives its length explicitly,
  // since a string built from the bare literal would stop at "a".
  const std::vector<Case> cases = {
      {"chat.messagesAround", std::nullopt, BadRequest("缺少参数")},
      {"chat.messagesAround", Json{{"convId", "x"}, {"msgId", "y"}},
       BadRequest("convId 必须是 32 位十六进制")},
      {"chat.messagesAround", Json{{"convId", conv}, {"msgId", "y"}},
       BadRequest("msgId 必须是 32 位十六进制")},
      {"chat.history", Json{{"convId", conv}, {"category", "photos"}},
       BadRequest("未知聊天历史分类")},
      {"chat.history", Json{{"convId", conv}, {"category", "ALL"}}, BadRequest("未知聊天历史分类")},
      {"chat.history", Json{{"convId", conv}, {"before", {{"msgId", NthHex(1)}}}},
       BadRequest("分页游标缺少 sentAt")},
      {"chat.history", Json{{"convId", conv}, {"before", {{"sentAt", 5}, {"msgId", "short"}}}},
       BadRequest("before.msgId 必须是 32 位十六进制")},
      {"chat.history", Json{{"convId", conv}, {"before", 5}},
       BadRequest("参数解析失败: before 应为对象，实际为整数")},
      // A pattern past 50 KB made the engine answer "internal"; a NUL would cut the pattern short.
      {"chat.history", Json{{"convId", conv}, {"query", std::string(60000, '%')}},
       BadRequest("query 过长（上限 1024 字节）")},
      {"chat.history", Json{{"convId", conv}, {"query", std::string(1025, 'a')}},
       BadRequest("query 过长（上限 1024 字节）")},
      {"chat.history", Json{{"convId", conv}, {"query", std::string("a\0b", 3)}},
       BadRequest("query 含 NUL 字符")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + (c.params ? c.params->dump() : "(none)"));
    EXPECT_EQ(Err(c.method, c.params), c.want);
  }
}

TEST_F(HistoryHandlersTest, MessagesAroundAnAnchor) {
  for (uint8_t n = 1; n <= 10; ++n) Insert(conv_, n, 1000 + n);
  // Sent at the same time as message 5 but in the other conversation, so a lookup by time alone
  // would let it into the results.
  Insert(self_conv_, 50, 1005);
  // A recalled message keeps its place here, whereas the history view leaves it out.
  ASSERT_TRUE(alice_->store->messages().MarkRecalled(TestContext(), NthId(4)));
  const std::string conv = HexEncode(conv_);
  auto around = [&](uint8_t anchor, const Json& limit) {
    Json p = {{"convId", conv}, {"msgId", NthHex(anchor)}};
    // A null limit drops the field, which tests the default of 100 rather than a value.
    if (!limit.is_null()) p["limit"] = limit;
    return MsgIds("chat.messagesAround", p);
  };
  // Limits 0 and 1 both leave room for the anchor alone. With 5 there are two places on each side,
  // so message 5 brings 3 to 7.
  EXPECT_EQ(around(5, 0), (Ids{NthHex(5)}));
  EXPECT_EQ(around(5, 1), (Ids{NthHex(5)}));
  // Oldest first; the recalled one is there.
  EXPECT_EQ(around(5, 5), (Ids{NthHex(3), NthHex(4), NthHex(5), NthHex(6), NthHex(7)}));
  EXPECT_EQ(around(5, nullptr).size(), 10u);
  // Near the start there are fewer older messages, and the newer side is not filled up.
  EXPECT_EQ(around(1, 5), (Ids{NthHex(1), NthHex(2), NthHex(3)}));
  // An anchor of another conversation.
  EXPECT_EQ(around(50, 5), Ids{});
}

// Times rise with the numbers, so newest first means descending ids. Message 4 has the kind "file"
// but a video attachment, and message 3 is an image with neither body nor attachment; both count
// as media. Message 9 is recalled and appears in no result.
TEST_F(HistoryHandlersTest, HistoryByCategoryTextAndTime) {
  Insert(conv_, 1, 1001, "text", "see https://example.org");
  Insert(conv_, 2, 1002, "file", "report.pdf");
  Attach(2, conv_, "application/pdf", "report.pdf");
  Insert(conv_, 3, 1003, "image", std::nullopt);
  Insert(conv_, 4, 1004, "file", "clip");
  Attach(4, conv_, "video/mp4", "clip.mp4");
  Insert(conv_, 5, 1005, "text", "100% sure");
  Insert(conv_, 6, 1006, "text", "100 percent");
  Insert(conv_, 7, 1007, "text", "snake_case");
  Insert(conv_, 8, 1008, "text", "snakecase www.example.org");
  Insert(conv_, 9, 1009, "text", "gone");
  ASSERT_TRUE(alice_->store->messages().MarkRecalled(TestContext(), NthId(9)));
  const std::string conv = HexEncode(conv_);
  auto history = [&](Json extra) {
    extra["convId"] = conv;
    return MsgIds("chat.history", extra);
  };

  const Ids all = {NthHex(8), NthHex(7), NthHex(6), NthHex(5),
                   NthHex(4), NthHex(3), NthHex(2), NthHex(1)};
  EXPECT_EQ(history(Json::object()), all);
  EXPECT_EQ(history(Json{{"category", "all"}}), all);
  EXPECT_EQ(history(Json{{"category", ""}, {"before", nullptr}}), all);
  // Message 4 is missing here although its kind is "file", because its video type puts it under
  // media.
  EXPECT_EQ(history(Json{{"category", "files"}}), (Ids{NthHex(2)}));
  EXPECT_EQ(history(Json{{"category", "media"}}), (Ids{NthHex(4), NthHex(3)}));
  EXPECT_EQ(history(Json{{"category", "links"}}), (Ids{NthHex(8), NthHex(1)}));

  // Wildcards match only themselves; the name of an attachment counts.
  EXPECT_EQ(history(Json{{"query", "%"}}), (Ids{NthHex(5)}));
  // If the underscore stood for any character, "erc" in the "percent" of message 6 would match as
  // well.
  EXPECT_EQ(history(Json{{"query", "e_c"}}), (Ids{NthHex(7)}));
  // The body of message 4 is just "clip", so this hit comes from the attachment's name, and letter
  // case does not matter.
  EXPECT_EQ(history(Json{{"query", "CLIP.MP4"}}), (Ids{NthHex(4)}));
  // The longest query taken is searched like any other.
  EXPECT_TRUE(history(Json{{"query", std::string(1024, '%')}}).empty());

  // from includes, until excludes.
  EXPECT_EQ(history(Json{{"from", 1006}, {"until", 1008}}), (Ids{NthHex(7), NthHex(6)}));

  // Pages continue from the oldest record of the last; limits below 2 give one.
  EXPECT_EQ(history(Json{{"limit", 0}}), (Ids{NthHex(8)}));
  // The record named by the cursor is not repeated: after message 6 the page holds 5, 4 and 3.
  EXPECT_EQ(history(Json{{"limit", 3}, {"before", {{"sentAt", 1006}, {"msgId", NthHex(6)}}}}),
            (Ids{NthHex(5), NthHex(4), NthHex(3)}));
}

// Clearing removes messages but keeps the conversations, so the list still has two entries, each
// with no unread count and no preview.
TEST_F(HistoryHandlersTest, ClearAllEmptiesEveryConversation) {
  Insert(conv_, 1, 1001, "text", "one", 5);
  Insert(self_conv_, 2, 1002, "text", "two", 6);
  auto cleared = Call("conv.clearAll");
  ASSERT_TRUE(cleared.has_value()) << cleared.error().Text();
  EXPECT_EQ(cleared->dump(), R"({"ok":true})");

  auto list = Call("conv.list");
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ((*list)["conversations"].size(), 2u);
  for (const Json& conv : (*list)["conversations"]) {
    EXPECT_EQ(conv["unreadCount"], 0);
    EXPECT_FALSE(conv.contains("lastPreview"));
  }
  // The list shows only summaries, so the messages themselves are asked for too.
  EXPECT_EQ(MsgIds("chat.messages", Json{{"convId", HexEncode(conv_)}}), Ids{});
  EXPECT_EQ(MsgIds("chat.messages", Json{{"convId", HexEncode(self_conv_)}}), Ids{});
}

// The requests are valid, so the refusal comes from the store. History and clearing build their
// replies through different helpers, and both must turn a locked store into the same error.
TEST_F(HistoryHandlersTest, LockedDatabaseIsNoIdentity) {
  ASSERT_TRUE(alice_->store->Lock());
  EXPECT_EQ(Err("chat.history", Json{{"convId", HexEncode(conv_)}}),
            (RpcError{"no_identity", "本机尚未登录"}));
  EXPECT_EQ(Err("conv.clearAll", std::nullopt), (RpcError{"no_identity", "本机尚未登录"}));
}

}  // namespace
}  // namespace norvalet::rpc
