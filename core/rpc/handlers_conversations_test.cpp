/*
 * Runs conversation, message and search requests against the store of one account, alice, and
 * checks the JSON answers, the "changed" events and the staged sync changes. Setup makes two
 * conversations, one with bob and one of alice with herself, and tests put messages into the store
 * directly as if bob had sent them. Requests then go through the server by method name, and the
 * effect is read back with conv.get, conv.list or chat.messages. The server's output is collected
 * in a list behind a mutex, so a test can also prove that nothing was announced. Tests that need
 * an account without data or a device without an account build a server of their own.
 */
#include "core/rpc/handlers_conversations.h"

#include <gtest/gtest.h>

#include <cctype>
#include <expected>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/e2ee/ids.h"
#include "core/payload/payload.h"
#include "core/rpc/handlers_history.h"
#include "core/rpc/handlers_test_util.h"
#include "core/session/attachments.h"
#include "core/session/directory.h"
#include "core/session/errors.h"
#include "core/session/session_test_util.h"

namespace norvalet::rpc {
namespace {

using Json = nlohmann::json;
using rpc::testing::Upper;
using rpc::testing::OkAnswer;
using Staged = rpc::testing::StagedChange;
using session::testing::Device;
using session::testing::SessionEnv;
using session::testing::TestContext;

// The first byte tells groups of ids apart and the last byte orders them within a group, so Id(2,
// 3) sorts after Id(2, 2) and after every Id(1, n).
ID16 Id(uint8_t first, uint8_t last = 0) {
  ID16 id{};
  id[0] = first;
  id[15] = last;
  return id;
}

// One device's conversation handlers on a server of their own, whose output lines (the
// "changed" events) the test reads.
class ConversationHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alice_ = env_.NewAccount("alice");
    bob_ = env_.NewAccount("bob");
    // Conversation ids are computed from the two users, so a test can name a conversation without
    // asking the server for it. Using alice twice gives the conversation with herself.
    conv_ = e2ee::ConversationID(alice_->user(), bob_->user());
    self_conv_ = e2ee::ConversationID(alice_->user(), alice_->user());
    // Both conversations are made through the directory before the server exists, so this setup
    // leaves nothing in lines_ and a test may expect it to be empty.
    ASSERT_TRUE(alice_->client->directory()
                    .EnsurePeerConversation(TestContext(), bob_->user())
                    .has_value());
    ASSERT_TRUE(alice_->client->directory()
                    .EnsurePeerConversation(TestContext(), alice_->user())
                    .has_value());
    // Keeps each output line for the tests. The line is copied because a string_view does not own
    // its text.
    server_ = std::make_unique<Server>([this](std::string_view line) -> Status {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
      return norvalet::Ok();
    });
    // A local that ends with SetUp; the handlers may keep what it refers to but not deps itself.
    HostDeps deps{*alice_->client, *alice_->store, alice_->dir, ""};
    RegisterConversationHandlers(*server_, deps);
    RegisterPeerConversationHandler(*server_, deps);
    RegisterChatHistoryHandlers(*server_, deps);
  }

  // No params and an empty object are different requests: the first is answered with "缺少参数", the
  // second gets as far as the handler's own checks.
  std::expected<Json, RpcError> Call(std::string_view method,
                                     const std::optional<Json>& params = std::nullopt) {
    auto out = server_->CallSync(TestContext(), method, params ? Params(*params) : Params());
    if (!out) return std::unexpected(out.error());
    if (out->empty()) return Json::object();
    return Json::parse(*out);
  }
  // Reports a failed call with its error text and returns null JSON, so the test goes on to its
  // next check.
  Json Get(std::string_view method, const std::optional<Json>& params = std::nullopt) {
    auto r = Call(method, params);
    EXPECT_TRUE(r.has_value()) << method << ": " << (r ? "" : r.error().Text());
    return r ? *r : Json();
  }
  // The counterpart for calls that must fail; an unexpected answer is printed to show what was
  // accepted.
  RpcError Err(std::string_view method, const std::optional<Json>& params = std::nullopt) {
    auto r = Call(method, params);
    EXPECT_FALSE(r.has_value()) << method << " answered " << (r ? r->dump() : "");
    return r ? RpcError{} : r.error();
  }
  // Returns a copy made under the lock, so the test can walk through it without holding the mutex.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

  // A stored incoming text of bob's.
  store::Message Insert(const ID16& conv, const ID16& msg_id, int64_t sent_at,
                        std::string body = "hello", std::optional<int64_t> env_id = {}) {
    store::Message m;
    m.msg_id = msg_id;
    m.conv_id = conv;
    m.sender_user_id = bob_->user();
    m.sent_at = sent_at;
    // Received and sent time are the same, so the order of messages in a test follows from the one
    // time it passes.
    m.received_at = sent_at;
    m.kind = "text";
    m.body = body;
    // Left unset by default. Tests on unread counts and read marks pass a number, since the read
    // mark is compared with it.
    m.env_id = env_id;
    m.state = store::MessageState::kDelivered;
    auto inserted = alice_->store->messages().InsertMessage(TestContext(), m, body, true);
    // The insert must also report true, so a test has to give each of its messages an id of its
    // own.
    EXPECT_TRUE(inserted.has_value() && *inserted) << (inserted ? "" : inserted.error().Text());
    return m;
  }

  // Keeps the order of the reply, so comparing with a list of ids checks the sorting as well as
  // the content.
  std::vector<std::string> MsgIds(const Json& reply) {
    std::vector<std::string> ids;
    for (const Json& m : reply["messages"]) ids.push_back(m["msgId"]);
    return ids;
  }

  Json Conv(const ID16& conv) { return Get("conv.get", Json{{"convId", HexEncode(conv)}}); }

  SessionEnv env_;
  std::unique_ptr<Device> alice_;
  std::unique_ptr<Device> bob_;
  ID16 conv_{};
  ID16 self_conv_{};
  std::mutex mu_;
  std::vector<std::string> lines_;
  // Declared last and so destroyed first: its output callback uses mu_ and lines_, and its
  // handlers refer to alice's store and client.
  std::unique_ptr<Server> server_;
};

TEST_F(ConversationHandlersTest, ParameterErrorsComeFirstAndChangeNothing) {
  const std::string bad = "xyz";
  const std::string conv = HexEncode(conv_);
  // One stored message, there to be deleted by mistake if a handler acted before it had checked
  // the whole request.
  Insert(conv_, Id(1), 1000);
  struct Case {
    std::string method;
    std::optional<Json> params;
    RpcError want;
  };
  // The ids are wrong in several ways: too short with 3 or 31 digits, too long with 33 or 34.
  // Id(9) is well formed but unknown, so it must answer "not found" and not a format error. The
  // NUL query passes its length of 9 explicitly, as a plain literal would end at "quick". For the
  // length limit of 1024 bytes there is one query just above it and one of 3 MiB.
  const std::vector<Case> cases = {
      {"conv.get", std::nullopt, BadRequest("缺少参数")},
      {"conv.get", Json{{"convId", bad}}, BadRequest("convId 必须是 32 位十六进制")},
      {"conv.get", Json{{"convId", HexEncode(Id(9))}}, NotFound("会话不存在")},
      {"conv.setPinned", Json{{"convId", conv}, {"value", "yes"}},
       BadRequest("参数解析失败: value 应为布尔值，实际为字符串")},
      {"conv.setMuted", Json{{"convId", std::string(31, 'a')}, {"value", true}},
       BadRequest("convId 必须是 32 位十六进制")},
      {"chat.saveDraft", Json::array(), BadRequest("参数解析失败: 参数应为对象，实际为数组")},
      {"chat.markRead", Json{{"convId", conv}, {"upToEnvId", 1.5}},
       BadRequest("参数解析失败: upToEnvId 应为整数，实际为小数")},
      {"chat.clearHistory", Json{{"convId", conv + "0"}},
       BadRequest("convId 必须是 32 位十六进制")},
      {"chat.messages", Json{{"convId", conv}, {"beforeMsgId", HexEncode(Id(1))}},
       BadRequest("beforeMsgId 需要有效的消息 ID 和 before 时间")},
      {"chat.messages", Json{{"convId", conv}, {"before", 5}, {"beforeMsgId", bad}},
       BadRequest("beforeMsgId 需要有效的消息 ID 和 before 时间")},
      {"chat.deleteMessages", Json::object(), BadRequest("缺少 msgIds")},
      {"chat.deleteMessages", Json{{"msgIds", nullptr}}, BadRequest("缺少 msgIds")},
      {"chat.deleteMessages", Json{{"msgIds", {HexEncode(Id(1)), bad}}},
       BadRequest("msgIds 必须是 32 位十六进制")},
      {"search.messages", Json{{"query", "hello"}, {"convId", bad}},
       BadRequest("convId 必须是 32 位十六进制")},
      // The engine would take a NUL for the end of the phrase, and answer "internal".
      {"search.messages", Json{{"query", std::string("quick\0fox", 9)}},
       BadRequest("query 含 NUL 字符")},
      {"search.messages", Json{{"query", std::string(1025, 'q')}},
       BadRequest("query 过长（上限 1024 字节）")},
      {"search.messages", Json{{"query", std::string(3 << 20, 'q')}, {"convId", conv}},
       BadRequest("query 过长（上限 1024 字节）")},
      {"conv.ensurePeer", Json{{"peerUserId", std::string(34, '0')}},
       BadRequest("peerUserId 必须是 32 位十六进制")},
  };
  // The whole error is compared, code and text, since clients see both.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + (c.params ? c.params->dump() : "(none)"));
    EXPECT_EQ(Err(c.method, c.params), c.want);
  }
  // The id before the malformed one was not deleted either.
  EXPECT_EQ(MsgIds(Get("chat.messages", Json{{"convId", conv}})).size(), 1u);
  // Refused requests must not announce a change either.
  EXPECT_TRUE(Lines().empty());
}

TEST_F(ConversationHandlersTest, FlagsDraftAndReadMark) {
  const std::string conv = Upper(HexEncode(conv_));
  // The numbers 7 and 8 are envelope ids, which the read mark below refers to; the times 1000 and
  // 2000 set the order.
  Insert(conv_, Id(1), 1000, "one", 7);
  Insert(conv_, Id(2), 2000, "two", 8);
  EXPECT_EQ(Conv(conv_)["unreadCount"], 2);

  EXPECT_EQ(Get("conv.setPinned", Json{{"convId", conv}, {"value", true}}), OkAnswer());
  EXPECT_EQ(Get("conv.setMuted", Json{{"convId", conv}, {"value", true}}), OkAnswer());
  EXPECT_EQ(Get("chat.saveDraft", Json{{"convId", conv}, {"text", "草稿"}}), OkAnswer());
  Json got = Conv(conv_);
  // The request had the id in upper case and the answer has it in lower case.
  EXPECT_EQ(got["convId"], HexEncode(conv_));
  EXPECT_EQ(got["pinned"], true);
  EXPECT_EQ(got["muted"], true);
  EXPECT_EQ(got["draft"], "草稿");

  // No value unpins; an empty text clears the draft.
  Get("conv.setPinned", Json{{"convId", conv}});
  Get("chat.saveDraft", Json{{"convId", conv}, {"text", ""}});
  got = Conv(conv_);
  EXPECT_EQ(got["pinned"], false);
  EXPECT_FALSE(got.contains("draft"));

  Get("chat.markRead", Json{{"convId", conv}, {"upToEnvId", 8}});
  // Arrives above the mark of 8 and is therefore unread, so the next call has something to reset.
  Insert(conv_, Id(3), 3000, "three", 9);
  // Below the stored mark: the mark stays, the unread count goes to 0.
  Get("chat.markRead", Json{{"convId", conv}, {"upToEnvId", 3}});
  got = Conv(conv_);
  // A mark of 3 must not pull the stored 8 back, or messages already read would count as unread
  // again.
  EXPECT_EQ(got["readWatermark"], 8);
  EXPECT_EQ(got["unreadCount"], 0);

  // The pinned conversation leads the list; setting a flag of an unknown one is no error.
  Get("conv.setPinned", Json{{"convId", HexEncode(self_conv_)}, {"value", true}});
  EXPECT_EQ(Get("conv.setMuted", Json{{"convId", HexEncode(Id(9))}, {"value", true}}), OkAnswer());
  // conv_ holds the messages but was unpinned above, while self_conv_ is empty and pinned. The
  // size of 2 also shows that muting the unknown Id(9) did not create a conversation.
  Json list = Get("conv.list");
  ASSERT_EQ(list["conversations"].size(), 2u);
  EXPECT_EQ(list["conversations"][0]["convId"], HexEncode(self_conv_));
}

TEST_F(ConversationHandlersTest, EmptyListsAreLists) {
  // A new account without the conversations that SetUp makes for alice, so that conv.list has
  // nothing to answer.
  auto fresh = env_.NewAccount("carol");
  Server server([](std::string_view) -> Status { return norvalet::Ok(); });
  HostDeps deps{*fresh->client, *fresh->store, fresh->dir, ""};
  RegisterConversationHandlers(server, deps);
  // Returns the text as written, to tell "[]" from null or a missing key.
  auto text = [&](std::string_view method, const Json& params) {
    auto out = server.CallSync(TestContext(), method, Params(params));
    EXPECT_TRUE(out.has_value()) << method;
    return out ? *out : std::string();
  };
  EXPECT_EQ(text("conv.list", nullptr), R"({"conversations":[]})");
  EXPECT_EQ(text("search.messages", Json{{"query", ""}}), R"({"messages":[]})");
  // Id(5) is no conversation at all, yet its page is an empty list, unlike conv.get, which answers
  // "not found".
  EXPECT_EQ(text("chat.messages", Json{{"convId", HexEncode(Id(5))}}), R"({"messages":[]})");
}

TEST_F(ConversationHandlersTest, MessagePagesAndLimits) {
  const std::string conv = HexEncode(conv_);
  // 120 messages; the last three share one millisecond.
  for (int i = 0; i < 117; ++i) Insert(conv_, Id(1, static_cast<uint8_t>(i)), 1000 + i);
  // Ids ending in 1, 2 and 3 at the same time 5000, so their order can come from the id alone. The
  // 117 messages before them take the times 1000 to 1116, which makes Id(1, 116) the newest of
  // those.
  Insert(conv_, Id(2, 1), 5000);
  Insert(conv_, Id(2, 2), 5000);
  Insert(conv_, Id(2, 3), 5000);

  // limit is held as JSON so that null can be sent as well as a number.
  struct LimitCase {
    Json limit;
    size_t want;
  };
  for (const LimitCase& c : std::vector<LimitCase>{
           {0, 100}, {-1, 100}, {501, 100}, {500, 120}, {7, 7}, {nullptr, 100}}) {
    // With 120 messages stored, a page of 100 means the default was used. The limit 500 is
    // accepted and returns all 120, while 501 is out of range and gives 100 again; null counts as
    // not given.
    SCOPED_TRACE(c.limit.dump());
    EXPECT_EQ(MsgIds(Get("chat.messages", Json{{"convId", conv}, {"limit", c.limit}})).size(),
              c.want);
  }

  // Newest first, by sentAt then id; before 0 counts as no cursor.
  EXPECT_EQ(MsgIds(Get("chat.messages", Json{{"convId", conv}, {"limit", 2}, {"before", 0}})),
            (std::vector<std::string>{HexEncode(Id(2, 3)), HexEncode(Id(2, 2))}));
  // The cursor pair continues inside the shared millisecond.
  EXPECT_EQ(MsgIds(Get("chat.messages", Json{{"convId", conv},
                                             {"limit", 2},
                                             {"before", 5000},
                                             {"beforeMsgId", Upper(HexEncode(Id(2, 2)))}})),
            (std::vector<std::string>{HexEncode(Id(2, 1)), HexEncode(Id(1, 116))}));
  // A time alone skips the rest of that millisecond.
  EXPECT_EQ(MsgIds(Get("chat.messages", Json{{"convId", conv}, {"limit", 1}, {"before", 5000}})),
            (std::vector<std::string>{HexEncode(Id(1, 116))}));
}

TEST_F(ConversationHandlersTest, MessagesCarryTheirAttachmentViews) {
  // The message row and its attachments are stored in separate steps, tied together by the message
  // id passed to RegisterAttachments.
  store::Message m = Insert(conv_, Id(3), 1000, "图");
  payload::Payload body;
  body.t = "image";
  payload::Attachment a;
  a.blob_id = HexEncode(Id(0xb1));
  a.size = 10;
  a.mime = "image/png";
  a.w = 640;
  a.h = 480;
  body.att.push_back(a);
  ASSERT_TRUE(
      alice_->client->attachments().RegisterAttachments(TestContext(), body, m.msg_id, conv_));
  // Newer than the image message, so it comes first in the page: index 0 is the plain text and
  // index 1 has the attachment.
  Insert(conv_, Id(4), 2000, "plain");

  Json page = Get("chat.messages", Json{{"convId", HexEncode(conv_)}});
  ASSERT_EQ(page["messages"].size(), 2u);
  // A message without attachments has no key for them at all, not an empty list. It also shows
  // that the image is not handed to the wrong message of the page.
  EXPECT_FALSE(page["messages"][0].contains("attachments"));
  // A reference into page, which has to stay alive while views is used.
  const Json& views = page["messages"][1]["attachments"];
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0]["blobId"], HexEncode(Id(0xb1)));
  // The payload's short names w and h become width and height in the answer.
  EXPECT_EQ(views[0]["width"], 640);
  EXPECT_EQ(views[0]["height"], 480);
  EXPECT_EQ(views[0]["state"], 0);
}

TEST_F(ConversationHandlersTest, SearchFindsWithinOneOrAllConversations) {
  // "quick" occurs in one message of each conversation, and the third message has no match, so a
  // search that ignores the conversation or the query gives a different count.
  Insert(conv_, Id(1), 1000, "the quick fox");
  Insert(self_conv_, Id(2), 2000, "a quick note");
  Insert(conv_, Id(3), 3000, "nothing here");

  // Results come newest first: Id(2) was sent at 2000 and Id(1) at 1000.
  EXPECT_EQ(MsgIds(Get("search.messages", Json{{"query", "quick"}})),
            (std::vector<std::string>{HexEncode(Id(2)), HexEncode(Id(1))}));
  EXPECT_EQ(MsgIds(Get("search.messages", Json{{"query", "quick"}, {"convId", HexEncode(conv_)}})),
            (std::vector<std::string>{HexEncode(Id(1))}));
  // Two messages match, so a single result shows that the limit was applied.
  EXPECT_EQ(MsgIds(Get("search.messages", Json{{"query", "quick"}, {"limit", 1}})).size(), 1u);
  // The longest query taken is searched like any other.
  for (const std::string& longest : {std::string(1024, 'q'), std::string(1022, 'x') + "é"}) {
    // The limit counts bytes, not characters: 1022 times "x" plus "é", which takes two bytes in
    // UTF-8, makes exactly 1024.
    EXPECT_TRUE(MsgIds(Get("search.messages", Json{{"query", longest}})).empty());
  }
  // An empty query with a conversation lists its messages.
  EXPECT_EQ(
      MsgIds(Get("search.messages", Json{{"query", ""}, {"convId", HexEncode(conv_)}})).size(), 2u);
}

TEST_F(ConversationHandlersTest, DeleteMessagesAnnouncesEachConversationTouched) {
  Insert(conv_, Id(1), 1000, "first");
  Insert(conv_, Id(2), 2000, "second");
  Insert(self_conv_, Id(3), 3000, "note");

  // An empty list is a valid request with nothing to do. An id that no message has is no error
  // either, and neither case may announce a change.
  EXPECT_EQ(Get("chat.deleteMessages", Json{{"msgIds", Json::array()}}), OkAnswer());
  EXPECT_EQ(Get("chat.deleteMessages", Json{{"msgIds", {HexEncode(Id(9))}}}), OkAnswer());
  EXPECT_TRUE(Lines().empty());

  // Two known messages from different conversations and one unknown id in a single request; the
  // unknown one must not stop the others.
  EXPECT_EQ(Get("chat.deleteMessages",
                Json{{"msgIds", {HexEncode(Id(2)), Upper(HexEncode(Id(3))), HexEncode(Id(9))}}}),
            OkAnswer());
  std::vector<std::string> events = Lines();
  // Two conversations with two events each. The unknown id adds none.
  ASSERT_EQ(events.size(), 4u);
  // Checks two neighbouring events: first the message table, then the conversation table, both
  // with the same conversation as scope. It returns that scope for the comparison below.
  auto expect_pair = [&](size_t at) {
    Json first = Json::parse(events[at]);
    Json second = Json::parse(events[at + 1]);
    EXPECT_EQ(first["n"], "changed");
    EXPECT_EQ(first["p"]["table"], "message");
    EXPECT_EQ(second["p"]["table"], "conversation");
    EXPECT_EQ(first["p"]["scope"], second["p"]["scope"]);
    return first["p"]["scope"].get<std::string>();
  };
  // Braces evaluate from left to right, so the pairs are checked in the order they were sent.
  // Which conversation comes first depends on its computed id, so both lists are sorted before
  // they are compared.
  std::vector<std::string> scopes = {expect_pair(0), expect_pair(2)};
  std::sort(scopes.begin(), scopes.end());
  std::vector<std::string> want = {HexEncode(conv_), HexEncode(self_conv_)};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(scopes, want);

  EXPECT_EQ(MsgIds(Get("chat.messages", Json{{"convId", HexEncode(conv_)}})),
            (std::vector<std::string>{HexEncode(Id(1))}));
  // With "second" deleted, the preview goes back to the message that is left. The other
  // conversation has none left, so its preview disappears.
  EXPECT_EQ(Conv(conv_)["lastPreview"], "first");
  EXPECT_FALSE(Conv(self_conv_).contains("lastPreview"));
}

TEST_F(ConversationHandlersTest, ClearHistoryKeepsTheConversation) {
  // Envelope id 11 is the newest in the conversation, and clearing is expected to move the read
  // mark up to it.
  Insert(conv_, Id(1), 1000, "one", 11);
  Get("chat.saveDraft", Json{{"convId", HexEncode(conv_)}, {"text", "草稿"}});
  EXPECT_EQ(Get("chat.clearHistory", Json{{"convId", HexEncode(conv_)}}), OkAnswer());
  Json got = Conv(conv_);
  EXPECT_EQ(got["unreadCount"], 0);
  EXPECT_EQ(got["readWatermark"], 11);
  // The draft goes together with the messages, although it was never sent.
  EXPECT_FALSE(got.contains("draft"));
  EXPECT_FALSE(got.contains("lastPreview"));
  EXPECT_TRUE(Get("chat.messages", Json{{"convId", HexEncode(conv_)}})["messages"].empty());
  // An unknown conversation is no error.
  EXPECT_EQ(Get("chat.clearHistory", Json{{"convId", HexEncode(Id(9))}}), OkAnswer());
  // Unlike deleting messages, this handler writes no event of its own to the server's output.
  EXPECT_TRUE(Lines().empty());
}

TEST_F(ConversationHandlersTest, EnsurePeerAppliesWaitingSyncState) {
  // SetUp made no conversation with carol, so one is still missing here and synced state for it
  // has to wait.
  auto carol = env_.NewAccount("carol");
  const ID16 carol_conv = e2ee::ConversationID(alice_->user(), carol->user());
  // Synced from another device before this one had the conversation: it waits.
  store::SyncPayload change;
  change.pinned = true;
  auto staged = alice_->store->sync().StageSyncItem(TestContext(), store::SyncDomain::kConversation,
                                                    carol_conv, change, 1000);
  ASSERT_TRUE(staged.has_value()) << staged.error().Text();
  // Makes sure the change really waits. If it had been applied at once, the test would prove
  // nothing about the replay.
  ASSERT_TRUE(staged->deferred);
  // Removes the changes made so far, so those found below come from the request.
  alice_->DrainChanges();

  Json got = Get("conv.ensurePeer", Json{{"peerUserId", Upper(HexEncode(carol->user()))}});
  EXPECT_EQ(got["convId"], HexEncode(carol_conv));
  EXPECT_EQ(got["kind"], 0);
  EXPECT_EQ(got["peerUserId"], HexEncode(carol->user()));
  // The answer already has the pin, so the replay ran before the conversation was read for the
  // reply.
  EXPECT_EQ(got["pinned"], true);
  std::vector<std::string> tables;
  for (const session::TableChange& c : alice_->DrainChanges()) tables.push_back(c.table);
  // Other tables may be announced as well, so the test looks for these two and does not compare
  // the whole list.
  EXPECT_NE(std::find(tables.begin(), tables.end(), "syncItem"), tables.end());
  EXPECT_NE(std::find(tables.begin(), tables.end(), "conversation"), tables.end());

  // Again: the same conversation.
  EXPECT_EQ(Get("conv.ensurePeer", Json{{"peerUserId", HexEncode(carol->user())}})["convId"],
            HexEncode(carol_conv));

  // NewDevice gives a device that is not registered, in contrast to NewAccount, so there is no
  // user of its own to form a conversation with.
  auto fresh = env_.NewDevice("fresh");
  Server server([](std::string_view) -> Status { return norvalet::Ok(); });
  HostDeps deps{*fresh->client, *fresh->store, fresh->dir, ""};
  RegisterPeerConversationHandler(server, deps);
  auto none = server.CallSync(TestContext(), "conv.ensurePeer",
                              Params(Json{{"peerUserId", HexEncode(carol->user())}}));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), (RpcError{"no_identity", "本机尚未注册"}));
}

TEST_F(ConversationHandlersTest, SyncWrappersStageTheOneChangedField) {
  std::vector<Staged> staged;
  // While this holds an error, the stager fails with it and records nothing.
  std::optional<Error> fail_with;
  HostDeps deps{*alice_->client, *alice_->store, alice_->dir, ""};
  // Replaces handlers that SetUp registered. The stager refers to locals of this test while
  // server_ lives on in the fixture, so no wrapped method may be called once the test body has
  // ended.
  RegisterConversationSyncHandlers(*server_, deps,
                                   [&](const Context&, store::SyncDomain d, const ID16& item,
                                       const store::SyncPayload& change) -> Status {
                                     if (fail_with) return Fail(*fail_with);
                                     staged.push_back({d, item, change});
                                     return norvalet::Ok();
                                   });
  const std::string conv = Upper(HexEncode(conv_));

  EXPECT_EQ(Get("conv.setPinned", Json{{"convId", conv}, {"value", true}}), OkAnswer());
  // Sent without "value": the flag is cleared, and the change must say false explicitly, because
  // an unset field would mean that muting was not touched.
  EXPECT_EQ(Get("conv.setMuted", Json{{"convId", conv}}), OkAnswer());
  EXPECT_EQ(Get("chat.saveDraft", Json{{"convId", conv}, {"text", ""}}), OkAnswer());
  EXPECT_EQ(Get("chat.markRead", Json{{"convId", conv}, {"upToEnvId", 42}}), OkAnswer());
  ASSERT_EQ(staged.size(), 4u);
  for (const Staged& s : staged) {
    EXPECT_EQ(s.domain, store::SyncDomain::kConversation);
    // The stager gets the parsed id, so the upper-case text of the request makes no difference.
    EXPECT_EQ(s.item, conv_);
  }
  // One payload per method with a single field set. Comparing whole payloads also catches a
  // wrapper that fills in a second field.
  store::SyncPayload pinned, muted, draft, read;
  pinned.pinned = true;
  muted.muted = false;
  draft.draft = "";
  read.read_watermark = 42;
  EXPECT_EQ(staged[0].change, pinned);
  EXPECT_EQ(staged[1].change, muted);
  // An empty string that is set, which differs from an unset draft.
  EXPECT_EQ(staged[2].change, draft);
  EXPECT_EQ(staged[3].change, read);

  // A failing plain handler stages nothing.
  EXPECT_EQ(Err("conv.setPinned", Json{{"convId", "bad"}, {"value", true}}),
            BadRequest("convId 必须是 32 位十六进制"));
  // Still the four from before, so the refused request never got as far as the stager.
  EXPECT_EQ(staged.size(), 4u);

  // A failed staging is answered translated; the local change stays.
  fail_with = Error(session::kErrNoIdentity);
  EXPECT_EQ(Err("conv.setPinned", Json{{"convId", conv}, {"value", true}}),
            (RpcError{"no_identity", "本机尚未注册"}));
  EXPECT_EQ(Conv(conv_)["pinned"], true);
}

}  // namespace
}  // namespace norvalet::rpc
