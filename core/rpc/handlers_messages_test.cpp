/*
 * Calls the message handlers by method name through a test host, with alice as the caller and bob
 * as the peer. The fixture gives each test fresh accounts and their conversation. The tests
 * compare replies and errors, and also look behind them: at the rows in alice's store and at the
 * events that bob and alice receive. Only the staging and transmitting test connects both clients
 * itself, as it waits for delivery.
 */
#include "core/rpc/handlers_messages.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/e2ee/ids.h"
#include "core/rpc/handlers_test_util.h"
#include "core/session/connection.h"
#include "core/session/directory.h"
#include "core/session/session_test_util.h"

namespace norvalet::rpc {
namespace {

using Json = nlohmann::json;
using rpc::testing::Upper;
using rpc::testing::ErrorOf;
using rpc::testing::Host;
using session::testing::SessionEnv;
using session::testing::TestContext;

class MessageHandlersTest : public ::testing::Test {
 protected:
  // The steps depend on each other: the host is built on alice's device, and the conversation id
  // is derived from both users. A fatal assertion here makes googletest skip the test body, so no
  // test runs without the conversation.
  void SetUp() override {
    alice_ = env_.NewAccount("alice");
    bob_ = env_.NewAccount("bob");
    host_ = std::make_unique<Host>(*alice_);
    conv_ = e2ee::ConversationID(alice_->user(), bob_->user());
    ASSERT_TRUE(alice_->client->directory()
                    .EnsurePeerConversation(TestContext(), bob_->user())
                    .has_value());
  }

  // Looks at the fixture's one conversation only; a row stored under another conversation would
  // not be counted.
  size_t StoredMessages() {
    return alice_->store->messages()
        .Messages(TestContext(), conv_, std::nullopt, 100)
        .value()
        .size();
  }

  // Declared first so that it is destroyed last, after the host and the two devices that were made
  // from it.
  SessionEnv env_;
  std::unique_ptr<session::testing::Device> alice_;
  std::unique_ptr<session::testing::Device> bob_;
  std::unique_ptr<Host> host_;
  ID16 conv_{};
};

// Each row is refused before anything is stored. Rows with two faults fix which one is reported
// first.
TEST_F(MessageHandlersTest, ChecksInTheirOrderAndNothingStored) {
  // 32 hex digits, the text form of a 16-byte id. Length counts as well as digits: below, 34 zeros
  // and this string with a "g" added are both refused.
  const std::string good = std::string(32, 'a');
  const std::string bad = "xyz";
  const Json bad_quote = {{"msgId", good}, {"senderUserId", bad}, {"preview", "p"}};
  struct Case {
    std::string method;
    // Empty means a call with no parameters at all, which has its own error, distinct from
    // parameters of the wrong JSON type.
    std::optional<Json> params;
    RpcError want;
  };
  // The first two rows hold the same faults, a bad id and an empty text: staging names the id,
  // sending names the text.
  const std::vector<Case> cases = {
      {"chat.stageText", Json{{"convId", bad}, {"text", ""}},
       BadRequest("convId 必须是 32 位十六进制")},
      {"chat.sendText", Json{{"peerUserId", bad}, {"text", ""}}, BadRequest("消息内容不能为空")},
      {"chat.sendText", Json{{"peerUserId", bad}, {"text", "hi"}},
       BadRequest("peerUserId 必须是 32 位十六进制")},
      {"chat.stageText", Json{{"convId", HexEncode(conv_)}, {"text", "hi"}, {"quote", bad_quote}},
       BadRequest("quote.senderUserId 必须是 32 位十六进制")},
      {"chat.stageText",
       Json{{"convId", HexEncode(conv_)},
            {"text", "hi"},
            {"quote", {{"msgId", "short"}, {"senderUserId", bad}}}},
       BadRequest("quote.msgId 必须是 32 位十六进制")},
      {"chat.stageText",
       Json{{"convId", HexEncode(conv_)}, {"text", "hi"}, {"mentions", {good, bad, "also bad"}}},
       BadRequest("mentions 必须是 32 位十六进制")},
      {"chat.stageText", std::nullopt, BadRequest("缺少参数")},
      {"chat.transmit", Json{{"msgId", std::string(34, '0')}},
       BadRequest("msgId 必须是 32 位十六进制")},
      {"chat.recall", Json{{"msgId", bad}, {"peerUserId", bad}},
       BadRequest("msgId 必须是 32 位十六进制")},
      {"chat.recall", Json{{"msgId", good}, {"peerUserId", bad}},
       BadRequest("peerUserId 必须是 32 位十六进制")},
      {"chat.sendTyping", Json{{"active", true}}, BadRequest("peerUserId 必须是 32 位十六进制")},
      {"contact.refreshPeer", Json{{"userId", good + "g"}},
       BadRequest("userId 必须是 32 位十六进制")},
      {"chat.sendText", Json::array(), BadRequest("参数解析失败: 参数应为对象，实际为数组")},
  };
  for (const Case& c : cases) {
    // The rows share one expectation, so the trace tells which call failed.
    SCOPED_TRACE(c.method + " " + (c.params ? c.params->dump() : "(none)"));
    EXPECT_EQ(ErrorOf(host_->Call(c.method, c.params)), c.want);
  }
  EXPECT_EQ(StoredMessages(), 0u);
}

// Only peerUserId is parsed by this method, and in upper case too. The malformed quote ids and the
// mention "anyone" do not stop the text from being stored.
TEST_F(MessageHandlersTest, SendTextPassesQuoteAndMentionsUnchecked) {
  auto sent =
      host_->Call("chat.sendText",
                  Json{{"peerUserId", Upper(HexEncode(bob_->user()))},
                       {"text", "你好"},
                       {"quote", {{"msgId", "m"}, {"senderUserId", "not an id"}, {"preview", "p"}}},
                       {"mentions", {"anyone"}}});
  ASSERT_TRUE(sent.has_value()) << sent.error().Text();
  auto id = HexDecodeFixed<16>((*sent)["msgId"].get<std::string>());
  ASSERT_TRUE(id.has_value());
  auto row = alice_->store->messages().Message(TestContext(), *id);
  // Two layers: the read must succeed, and the optional inside it must hold a row, before the row
  // can be dereferenced.
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ((*row)->body, "你好");
  // The request named a user, not a conversation; the row must still land in the one derived from
  // both users.
  EXPECT_EQ((*row)->conv_id, conv_);
}

TEST_F(MessageHandlersTest, StageThenTransmitReachesThePeer) {
  ASSERT_TRUE(alice_->client->connection().Connect(TestContext()).has_value());
  ASSERT_TRUE(bob_->client->connection().Connect(TestContext()).has_value());
  // Waits for both sockets, so that the transmission starts with sender and receiver online.
  ASSERT_TRUE(env_.server().AwaitLiveWebSockets(2));

  auto staged = host_->Call("chat.stageText", Json{{"convId", Upper(HexEncode(conv_))},
                                                   {"text", "第一条"},
                                                   {"quote",
                                                    {{"msgId", std::string(32, 'c')},
                                                     {"senderUserId", HexEncode(bob_->user())},
                                                     {"preview", "原文"}}},
                                                   {"mentions", {HexEncode(bob_->user())}}});
  ASSERT_TRUE(staged.has_value()) << staged.error().Text();
  const std::string msg_id = (*staged)["msgId"];
  // Staging alone has already written the row; nothing has been transmitted yet.
  EXPECT_EQ(StoredMessages(), 1u);

  // Sent in upper case and expected back in the spelling that staging answered, which shows that
  // the reply is built from the parsed id.
  EXPECT_EQ(host_->Text("chat.transmit", Json{{"msgId", Upper(msg_id)}}),
            R"({"msgId":")" + msg_id + R"("})");
  auto received = bob_->AwaitEventOf<session::MessageReceived>(
      [&](const session::MessageReceived& e) { return HexEncode(e.msg_id) == msg_id; });
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->conv_id, conv_);
  // The peer may hold the message before the server's acceptance reaches the sender, and only
  // an accepted message can be recalled.
  ASSERT_TRUE(alice_
                  ->AwaitEventOf<session::MessageAccepted>([&](const session::MessageAccepted& e) {
                    return HexEncode(e.msg_id) == msg_id;
                  })
                  .has_value());

  EXPECT_EQ(host_->Text("chat.sendTyping",
                        Json{{"peerUserId", HexEncode(bob_->user())}, {"active", true}}),
            R"({"ok":true})");
  EXPECT_EQ(
      host_->Text("chat.recall", Json{{"msgId", msg_id}, {"peerUserId", HexEncode(bob_->user())}}),
      R"({"ok":true})");
  // A recall keeps the row and marks it, so the message can still be read from the store here.
  EXPECT_TRUE(
      (*alice_->store->messages().Message(TestContext(), *HexDecodeFixed<16>(msg_id)))->recalled);
}

// The ids are well formed but name no stored message, so parsing passes and the error has to come
// from the session layer.
TEST_F(MessageHandlersTest, SessionFailuresAreTranslated) {
  EXPECT_EQ(ErrorOf(host_->Call("chat.transmit", Json{{"msgId", std::string(32, 'e')}})).code,
            "internal");
  EXPECT_EQ(ErrorOf(host_->Call("chat.recall", Json{{"msgId", std::string(32, 'e')},
                                                    {"peerUserId", HexEncode(bob_->user())}}))
                .msg,
            "session: 消息不存在");

  // A device that has not been registered: the request itself is valid, and the refusal is about
  // the caller's missing identity.
  auto fresh = env_.NewDevice("fresh");
  Host none(*fresh);
  EXPECT_EQ(ErrorOf(none.Call("chat.sendText",
                              Json{{"peerUserId", HexEncode(bob_->user())}, {"text", "hi"}})),
            (RpcError{"no_identity", "本机尚未注册"}));
}

TEST_F(MessageHandlersTest, RefreshPeerCountsVerifiedDevices) {
  auto bob_desktop = env_.AddDevice(*bob_, "bob-desktop");
  // Drops what alice cached about bob, so the expected 2, his first device and the desktop, does
  // not rest on an entry from before the desktop was added.
  alice_->client->directory().InvalidatePeerCache(bob_->user());
  EXPECT_EQ(host_->Text("contact.refreshPeer", Json{{"userId", Upper(HexEncode(bob_->user()))}}),
            R"({"userId":")" + HexEncode(bob_->user()) + R"(","username":"bob","devices":2})");
}

}  // namespace
}  // namespace norvalet::rpc
