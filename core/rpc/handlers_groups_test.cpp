/*
 * Runs the group requests against a real session and store and checks the answers, the exact
 * errors and what was stored. The handlers are registered on a bare server for alice's device; bob
 * and carol serve as members. Tests make a group with Create(), then use Get() for calls that must
 * succeed and Err() for those that must be refused, both on top of Call(). Where a state is hard
 * to reach by requests, such as a former member, a broken chain or a failure after the commit, the
 * test writes it into alice's store directly.
 */
#include "core/rpc/handlers_groups.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/payload/payload.h"
#include "core/rpc/handlers_test_util.h"
#include "core/session/connection.h"
#include "core/session/directory.h"
#include "core/session/groups.h"
#include "core/session/session_test_util.h"

namespace norvalet::rpc {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using rpc::testing::OkAnswer;
using session::testing::Device;
using session::testing::SessionEnv;
using session::testing::TestContext;

// The display name expected for a user without a contact: eight hex digits from the first four
// bytes.
std::string Short(const ID16& id) { return HexEncode(ByteView(id.data(), 4)); }

class GroupHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alice_ = env_.NewAccount("alice");
    bob_ = env_.NewAccount("bob");
    carol_ = env_.NewAccount("carol");
    HostDeps deps{*alice_->client, *alice_->store, alice_->dir, ""};
    RegisterGroupHandlers(server_, deps);
  }

  // Gives errors back as values, so that the caller decides whether one is expected. An empty
  // output counts as an empty object, since parsing it as JSON would throw.
  std::expected<Json, RpcError> Call(std::string_view method,
                                     const std::optional<Json>& params = std::nullopt) {
    // Absent parameters are passed as empty Params and not as an empty JSON object; the handlers
    // answer that with an error of its own.
    auto out = server_.CallSync(TestContext(), method, params ? Params(*params) : Params());
    if (!out) return std::unexpected(out.error());
    if (out->empty()) return Json::object();
    return Json::parse(*out);
  }
  Json Get(std::string_view method, const std::optional<Json>& params = std::nullopt) {
    auto r = Call(method, params);
    EXPECT_TRUE(r.has_value()) << method << ": " << (r ? "" : r.error().Text());
    return r ? *r : Json();
  }
  // If the call succeeds after all, the failure is recorded and a blank error returned, so the
  // comparison in the test fails as well.
  RpcError Err(std::string_view method, const std::optional<Json>& params = std::nullopt) {
    auto r = Call(method, params);
    EXPECT_FALSE(r.has_value()) << method << " answered " << (r ? r->dump() : "");
    return r ? RpcError{} : r.error();
  }
  // The answer before parsing, for tests that pin its exact spelling.
  std::string Text(std::string_view method, const Json& params) {
    auto out = server_.CallSync(TestContext(), method, Params(params));
    EXPECT_TRUE(out.has_value()) << method << ": " << (out ? "" : out.error().Text());
    return out ? *out : std::string();
  }

  std::string Create(const std::string& name, const std::vector<ID16>& members) {
    Json ids = Json::array();
    for (const ID16& m : members) ids.push_back(HexEncode(m));
    Json created = Get("group.create", Json{{"name", name}, {"members", ids}});
    // A failed create gives an empty id here, after Get() has recorded the failure.
    return created.value("convId", "");
  }

  fs::path Source(const std::string& name, size_t size) {
    const fs::path path = alice_->dir / "src" / name;
    fs::create_directories(path.parent_path());
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before its path is handed out.
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    return path;
  }

  store::Message Stored(const std::string& msg_id) {
    // Two layers: the outer one tells whether the read worked, the inner one whether there is such
    // a message. Both must hold before the row is used.
    auto row = alice_->store->messages().Message(TestContext(), HexDecodeFixed<16>(msg_id).value());
    EXPECT_TRUE(row.has_value() && row->has_value()) << msg_id;
    return row && *row ? **row : store::Message{};
  }

  SessionEnv env_;
  std::unique_ptr<Device> alice_;
  std::unique_ptr<Device> bob_;
  std::unique_ptr<Device> carol_;
  // The function given to the server returns Ok whatever its argument, so it holds no request back
  // in these tests.
  Server server_{[](std::string_view) -> Status { return Ok(); }};
};

TEST_F(GroupHandlersTest, ParameterErrorsStopBeforeAnything) {
  const std::string conv = Create("队", {bob_->user()});
  const std::string good = HexEncode(bob_->user());
  // The first id is well formed and the second has 30 digits instead of 32, so the check must get
  // past msgId and stop at senderUserId.
  const Json quote = {{"msgId", std::string(32, 'a')}, {"senderUserId", std::string(30, 'b')}};
  struct Case {
    std::string method;
    std::optional<Json> params;
    RpcError want;
  };
  // Several entries have more than one fault, which pins the order of the checks: the empty text
  // wins over the bad quote and mention, and a bad convId over bad users. The voice entries name a
  // file that does not exist, so their waveform has to be refused before the file is opened.
  const std::vector<Case> cases = {
      {"group.create", Json{{"name", "x"}, {"members", {good, "nope"}}},
       BadRequest("members 必须是 32 位十六进制")},
      {"group.leave", std::nullopt, BadRequest("缺少参数")},
      {"group.sync", std::nullopt, BadRequest("缺少参数")},
      {"group.view", Json{{"convId", "zz"}}, BadRequest("convId 必须是 32 位十六进制")},
      {"group.members", Json{{"convId", 5}},
       BadRequest("参数解析失败: convId 应为字符串，实际为整数")},
      {"group.addMembers", Json{{"convId", conv}, {"users", {"nope"}}},
       BadRequest("users 必须是 32 位十六进制")},
      {"group.removeMembers", Json{{"convId", "x"}, {"users", {"nope"}}},
       BadRequest("convId 必须是 32 位十六进制")},
      {"group.setAdmin", Json{{"convId", conv}, {"userId", ""}, {"isAdmin", true}},
       BadRequest("userId 必须是 32 位十六进制")},
      {"group.rename", Json{{"name", "n"}}, BadRequest("convId 必须是 32 位十六进制")},
      {"group.sendText",
       Json{{"convId", conv}, {"text", ""}, {"quote", quote}, {"mentions", {"nope"}}},
       BadRequest("消息内容不能为空")},
      {"group.sendText", Json{{"convId", conv}, {"text", "hi"}, {"quote", quote}},
       BadRequest("quote.senderUserId 必须是 32 位十六进制")},
      {"group.sendText", Json{{"convId", conv}, {"text", "hi"}, {"mentions", {good, "nope"}}},
       BadRequest("mentions 必须是 32 位十六进制")},
      {"group.sendVoice",
       Json{{"convId", conv}, {"filePath", "/nonexistent"}, {"durationMs", 5}, {"waveform", "%%%"}},
       BadRequest("waveform 必须是 base64")},
      {"group.sendVoice",
       Json{{"convId", conv}, {"filePath", "/nonexistent"}, {"durationMs", 5}, {"waveform", "AQI"}},
       BadRequest("waveform 必须是 base64")},
      {"group.recall", Json{{"convId", conv}, {"msgId", "m"}},
       BadRequest("msgId 必须是 32 位十六进制")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + (c.params ? c.params->dump() : "(none)"));
    EXPECT_EQ(Err(c.method, c.params), c.want);
  }
  // Only the group made at the top exists, so the refused group.create left no conversation
  // behind.
  EXPECT_EQ(alice_->store->conversations().Conversations(TestContext()).value().size(), 1u);

  // Without an account.
  auto fresh = env_.NewDevice("fresh");
  Server none([](std::string_view) -> Status { return Ok(); });
  HostDeps deps{*fresh->client, *fresh->store, fresh->dir, ""};
  RegisterGroupHandlers(none, deps);
  // The parameters are well formed, with an empty member list, so the refusal can come only from
  // the missing account.
  auto refused = none.CallSync(TestContext(), "group.create",
                               Params(Json{{"name", "x"}, {"members", Json::array()}}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), (RpcError{"no_identity", "本机尚未注册"}));
}

TEST_F(GroupHandlersTest, ViewAndMembers) {
  // Created without a name, to see the one the session makes up.
  const std::string conv = Create("", {bob_->user(), carol_->user()});
  ASSERT_EQ(conv.size(), 32u);
  // Only carol gets a note, so the view shows both a note and plain user names.
  ASSERT_TRUE(alice_->store->contacts().SetContactNote(TestContext(), carol_->user(), "小卡"));

  Json view = Get("group.view", Json{{"convId", conv}});
  std::vector<std::string> want = {HexEncode(alice_->user()), HexEncode(bob_->user()),
                                   HexEncode(carol_->user())};
  // Ids differ from run to run, so the expected order has to be computed. Sorting the hex texts
  // gives the order of the bytes.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(view["convId"], conv);
  EXPECT_EQ(view["members"], Json(want));
  // A note beats the user name.
  EXPECT_EQ(view["displayNames"], (Json{{HexEncode(alice_->user()), "alice"},
                                        {HexEncode(bob_->user()), "bob"},
                                        {HexEncode(carol_->user()), "小卡"}}));
  // Right after creation the creator is the only admin.
  EXPECT_EQ(view["admins"], (Json{HexEncode(alice_->user())}));
  EXPECT_EQ(view["healthy"], true);
  EXPECT_FALSE(view.contains("brokenAt"));
  EXPECT_FALSE(view.contains("brokenReason"));
  // The session names an unnamed group after its members, the creator first.
  EXPECT_EQ(view["name"].get<std::string>().rfind("alice、", 0), 0u);
  EXPECT_EQ(view["creator"], HexEncode(alice_->user()));
  ASSERT_TRUE(view.contains("epoch"));
  // Read from the answer and not assumed, so the check below counts only the changes made by this
  // test.
  const uint32_t epoch = view["epoch"];

  EXPECT_EQ(Get("group.setAdmin",
                Json{{"convId", conv}, {"userId", HexEncode(bob_->user())}, {"isAdmin", true}}),
            OkAnswer());
  EXPECT_EQ(Get("group.rename", Json{{"convId", conv}, {"name", "新名字"}}), OkAnswer());
  EXPECT_EQ(
      Get("group.removeMembers", Json{{"convId", conv}, {"users", {HexEncode(carol_->user())}}}),
      OkAnswer());
  view = Get("group.view", Json{{"convId", conv}});
  EXPECT_EQ(view["name"], "新名字");
  // Making bob an admin, renaming and removing carol are three operations, and each moves the
  // epoch on by one.
  EXPECT_EQ(view["epoch"], epoch + 3);
  EXPECT_EQ(view["members"].size(), 2u);
  // Alice and bob are both admins now, and with carol gone they are also the only members.
  EXPECT_EQ(view["admins"].size(), 2u);

  EXPECT_EQ(Get("group.sync", Json{{"convId", conv}}), (Json{{"healthy", true}}));
  EXPECT_EQ(Get("group.addMembers", Json{{"convId", conv}, {"users", {HexEncode(carol_->user())}}}),
            OkAnswer());
  // Comes last among the changes, since alice can make no more of them once she is out.
  EXPECT_EQ(Get("group.leave", Json{{"convId", conv}}), OkAnswer());
  // Out of the group, further changes are the session's to refuse.
  EXPECT_EQ(Err("group.rename", Json{{"convId", conv}, {"name", "x"}}),
            Internal("当前用户不在群中"));
}

TEST_F(GroupHandlersTest, MembersListFormerOnesWithTheirLeftEpoch) {
  const ID16 conv = HexDecodeFixed<16>(Create("旧", {bob_->user()})).value();
  ID16 dave{};
  // A fixed id that belongs to no account, so there is no contact to take a name from; the answer
  // must show "0d0d0d0d".
  dave.fill(0x0d);
  // Bob joined at epoch 0 and is still in the group; dave was there from epoch 2 to 4.
  std::vector<store::GroupMember> rows = {
      {conv, bob_->user(), 0, std::nullopt, true},
      {conv, dave, 2, 4, false},
  };
  // Replaces the rows that creating the group wrote, which is why alice is not in the expected
  // list.
  ASSERT_TRUE(alice_->store->groups().ReplaceGroupMembers(TestContext(), conv, rows));
  // Makes bob's user name known to alice's contacts, so that there is something to fall back on
  // when his note is empty.
  ASSERT_TRUE(alice_->client->directory().RefreshPeer(TestContext(), bob_->user()));
  ASSERT_TRUE(alice_->store->contacts().SetContactNote(TestContext(), bob_->user(), ""));

  Json members = Get("group.members", Json{{"convId", HexEncode(conv)}})["members"];
  std::vector<Json> want = {
      // No contact: the start of the id.
      Json{{"userId", HexEncode(dave)},
           {"displayName", Short(dave)},
           {"joinedEpoch", 2},
           {"leftEpoch", 4},
           {"isAdmin", false}},
      // An empty note falls back to the user name; a current member has no leftEpoch.
      Json{{"userId", HexEncode(bob_->user())},
           {"displayName", "bob"},
           {"joinedEpoch", 0},
           {"isAdmin", true}},
  };
  // Rows come ordered by user id. Dave's starts with 0d and bob's is random, so bob is first only
  // when his sorts lower, for example when it starts with 0a.
  if (HexEncode(bob_->user()) < HexEncode(dave)) std::swap(want[0], want[1]);
  EXPECT_EQ(members, Json(want));
  // Compared as text, so that an empty list must be written as [] and cannot pass as null or a
  // missing key.
  EXPECT_EQ(Text("group.members", Json{{"convId", std::string(32, '0')}}), R"({"members":[]})");
}

TEST_F(GroupHandlersTest, BrokenChainIsReported) {
  const std::string conv_hex = Create("坏", {bob_->user()});
  const ID16 conv = HexDecodeFixed<16>(conv_hex).value();
  const uint32_t epoch = Get("group.view", Json{{"convId", conv_hex}})["epoch"];
  // Three bytes that are no valid operation take the next place in the chain, so the group can be
  // followed up to epoch and breaks at epoch + 1.
  ASSERT_TRUE(alice_->store->groups().AppendGroupOp(
      TestContext(), store::GroupOp{conv, static_cast<int64_t>(epoch) + 1, Bytes{1, 2, 3}, 0}));

  Json view = Get("group.view", Json{{"convId", conv_hex}});
  EXPECT_EQ(view["healthy"], false);
  EXPECT_EQ(view["brokenAt"], epoch + 1);
  EXPECT_FALSE(view["brokenReason"].get<std::string>().empty());
  // The sync does not repair the chain, and it answers with the state instead of an error.
  EXPECT_EQ(Get("group.sync", Json{{"convId", conv_hex}}), (Json{{"healthy", false}}));
  const RpcError refused =
      Err("group.addMembers", Json{{"convId", conv_hex}, {"users", {HexEncode(carol_->user())}}});
  EXPECT_EQ(refused.code, "internal");
  // Only the start is pinned, up to the round of the break; the reason after the colon is shown if
  // the check fails.
  EXPECT_EQ(refused.msg.rfind(fmt::format("群状态异常，第 {} 轮断裂: ", epoch + 1), 0), 0u)
      << refused.msg;
}

TEST_F(GroupHandlersTest, SendsAndRecall) {
  const std::string conv = Create("发", {bob_->user()});
  // A message can be recalled once the server has it.
  ASSERT_TRUE(alice_->client->connection().Connect(TestContext()));
  ASSERT_TRUE(env_.server().AwaitLiveWebSockets(1));
  // The quoted message and the mentioned user do not exist. Their ids are upper case, so a handler
  // that parsed and rewrote them would be caught by the comparison below.
  Json sent = Get("group.sendText", Json{{"convId", conv},
                                         {"text", "大家好"},
                                         {"quote",
                                          {{"msgId", std::string(32, 'A')},
                                           {"senderUserId", std::string(32, 'B')},
                                           {"preview", "原"}}},
                                         {"mentions", {std::string(32, 'C')}}});
  const std::string text_id = sent["msgId"];
  // Waits for this very message, as acceptance arrives as an event after the request has been
  // answered.
  ASSERT_TRUE(alice_->AwaitEventOf<session::MessageAccepted>(
      [&](const session::MessageAccepted& e) { return HexEncode(e.msg_id) == text_id; }));
  store::Message text = Stored(text_id);
  EXPECT_EQ(text.body, "大家好");
  ASSERT_TRUE(text.payload.has_value());
  payload::Payload body = payload::Parse(*text.payload).value();
  ASSERT_TRUE(body.quote.has_value());
  // Checked, but passed on as written.
  EXPECT_EQ(body.quote->mid, std::string(32, 'A'));
  EXPECT_EQ(body.mentions, std::vector<std::string>{std::string(32, 'C')});

  Json file = Get("group.sendAttachment",
                  Json{{"convId", conv}, {"filePath", Source("a.txt", 64).string()}});
  // Just msgId: a send without trouble has neither committed nor warning in its answer. The kind
  // was left out of the request and is stored as "file".
  EXPECT_EQ(file.size(), 1u);
  EXPECT_EQ(Stored(file["msgId"]).kind, "file");

  const Bytes wave = {1, 2, 3, 250};
  Json voice = Get("group.sendVoice", Json{{"convId", conv},
                                           {"filePath", Source("v.m4a", 100).string()},
                                           {"durationMs", 1500},
                                           {"waveform", Base64Encode(wave)}});
  body = payload::Parse(*Stored(voice["msgId"]).payload).value();
  ASSERT_EQ(body.att.size(), 1u);
  // The handler decoded the text to bytes and the payload holds it encoded again, so equal texts
  // show that no byte was lost on the way.
  EXPECT_EQ(body.att[0].waveform, Base64Encode(wave));
  // The file exists, which leaves the duration of 0 as the only ground for refusal. The code is
  // internal because the session refuses it, not the handler.
  EXPECT_EQ(
      Err("group.sendVoice",
          Json{{"convId", conv}, {"filePath", Source("w.m4a", 10).string()}, {"durationMs", 0}}),
      Internal("session: 语音时长必须为正"));
  EXPECT_EQ(Err("group.sendImages", Json{{"convId", conv}, {"filePaths", Json::array()}}).code,
            "internal");

  EXPECT_EQ(Get("group.recall", Json{{"convId", conv}, {"msgId", text_id}}), OkAnswer());
  EXPECT_TRUE(Stored(text_id).recalled);
  // A well-formed id gets past the handler's check, so the error about the unknown message is the
  // session's.
  EXPECT_EQ(Err("group.recall", Json{{"convId", conv}, {"msgId", std::string(32, 'e')}}),
            Internal("session: 消息不存在"));
}

TEST_F(GroupHandlersTest, CommittedSendStillAnswersItsID) {
  const std::string conv = Create("记", {bob_->user()});
  // The trigger aborts updates of an attachment's state but leaves inserts alone. The send thus
  // fails at a step after its message has been stored, which is the case the reply has to tell
  // apart from a plain failure.
  ASSERT_TRUE(alice_->store->Write(TestContext(), [](store::SqlConnection& c) {
    return c.ExecScript(
        "CREATE TRIGGER refuse_ready BEFORE UPDATE OF state ON attachment "
        "BEGIN SELECT RAISE(ABORT, 'refused for the test'); END;");
  }));
  Json answer =
      Get("group.sendAttachment",
          Json{{"convId", conv}, {"filePath", Source("b.txt", 64).string()}, {"kind", "file"}});
  ASSERT_TRUE(answer.contains("msgId")) << answer.dump();
  const std::string id = answer["msgId"];
  EXPECT_EQ(answer["committed"], true);
  const std::string warning = answer["warning"];
  // The warning names the message by the first eight digits of its id; the full id is in msgId.
  EXPECT_EQ(warning.rfind("消息 " + id.substr(0, 8) + " 已提交：", 0), 0u) << warning;
  // The cause given by the database must survive into the warning.
  EXPECT_NE(warning.find("refused for the test"), std::string::npos) << warning;
  EXPECT_EQ(warning.find(id), std::string::npos) << "the whole id is not part of the warning";
  // The message is really in the store, so answering with its id was right despite the failure.
  EXPECT_TRUE(
      alice_->store->messages().Message(TestContext(), HexDecodeFixed<16>(id).value()).value());
}

}  // namespace
}  // namespace norvalet::rpc
