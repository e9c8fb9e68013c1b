/*
 * Drives client devices against one shared test server and checks what each ends up holding in its
 * own store: the signed operations, the member rows, the title and the notices. A device learns of
 * a change over the relay once it is connected, or when it syncs; tests that leave the devices
 * unconnected sync by hand and so decide when that happens. Faults added to the server stand in
 * for races, refusals and bad pages. Creating a group writes two operations, creation at epoch 0
 * and the name at epoch 1, so the first later change lands at epoch 2.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/base/codec.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/ids.h"
#include "core/session/connection.h"
#include "core/session/directory.h"
#include "core/session/errors.h"
#include "core/session/groups.h"
#include "core/session/receive.h"
#include "core/session/session_test_util.h"
#include "core/transport/rest_client.h"
#include "testing/support/wait.h"

namespace norvalet::session {
namespace {

using testing::Device;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::SessionEnv;
using ::testing::StartsWith;
using testing::TestContext;
using Json = nlohmann::json;

// Waits for state that arrives over the relay (real time, bounded); timers are never waited for.
using testsupport::Eventually;

// A failed read, an unknown conversation and a conversation without a title all give nullopt, so
// this can be polled with Eventually before the group has reached the device.
std::optional<std::string> Title(Device& d, const ID16& conv) {
  auto row = d.store->conversations().Conversation(TestContext(), conv);
  if (!row || !*row) return std::nullopt;
  return (*row)->title;
}

// The notices of a group as {op, targets, name}, in epoch order.
std::vector<Json> Notices(Device& d, const ID16& conv) {
  // Reads up to 500 messages in one call, which is enough for these short conversations; a test
  // with more would need paging, or notices could be missing from the result.
  auto messages = d.store->messages().Messages(TestContext(), conv, std::nullopt, 500);
  EXPECT_TRUE(messages) << messages.error().Text();
  std::vector<Json> out;
  for (const store::Message& m : *messages) {
    if (m.kind != "groupNotice") continue;
    EXPECT_TRUE(m.payload);
    out.push_back(Json::parse(ToString(*m.payload)));
  }
  // Sorting by epoch makes indexes and back() follow the chain rather than the order in which the
  // store returns its rows.
  std::sort(out.begin(), out.end(),
            [](const Json& a, const Json& b) { return a["epoch"] < b["epoch"]; });
  return out;
}

// Reduces the notices to their operation names, so a test can compare a device's whole visible
// history in one ElementsAre.
std::vector<std::string> NoticeOps(Device& d, const ID16& conv) {
  std::vector<std::string> ops;
  for (const Json& n : Notices(d, conv)) ops.push_back(n["op"]);
  return ops;
}

// Parses the stored bytes themselves, so tests compare the operations as they were signed. In an
// unbroken chain the index in the result equals the epoch.
std::vector<e2ee::GroupOp> StoredOps(Device& d, const ID16& conv) {
  std::vector<e2ee::GroupOp> ops;
  // The rows get a named vector so that the loop below does not depend on the lifetime of a
  // temporary result.
  const std::vector<store::GroupOp> rows = d.store->groups().GroupOps(TestContext(), conv).value();
  for (const store::GroupOp& row : rows) {
    ops.push_back(e2ee::ParseGroupOp(row.bytes).value());
  }
  return ops;
}

std::string OpsPath(const ID16& conv) { return "/v1/groups/" + HexEncode(conv) + "/ops"; }
std::string MembersPath(const ID16& conv) { return "/v1/groups/" + HexEncode(conv) + "/members"; }

// Builds the header of a name message that a test passes straight to ApplyGroupMeta, without a
// send or a relay. The random message ID keeps repeated calls distinct.
wire::Header MetaHeader(const Device& from, const ID16& conv, std::optional<uint32_t> epoch) {
  wire::Header h;
  h.ConversationID = conv;
  EXPECT_TRUE(DefaultRandom().Fill(h.MessageID));
  h.SenderUserID = from.user();
  h.SenderDeviceID = from.device();
  // Without an epoch the extension is left out altogether, which differs from sending epoch 0.
  // With one, the value is four bytes, high byte first: epoch 5 becomes 00 00 00 05.
  if (epoch) {
    wire::TLV tlv{wire::kExtGroupEpoch, Bytes(4)};
    PutU32BE(tlv.Value.data(), *epoch);
    h.Ext.push_back(tlv);
  }
  return h;
}

payload::Payload Meta(std::string name) {
  payload::Payload p;
  p.t = std::string(payload::kKindGroupMeta);
  p.name = std::move(name);
  return p;
}

// Makes the server answer with its usual error shape, {"error":{"code":...,"message":...}}, for a
// limited number of requests. The method must be set because the operations path serves both GET
// (fetching the chain) and POST (appending to it).
testserver::Fault ErrorFault(std::string method, std::string path, int status, std::string code,
                             int times) {
  testserver::Fault f = testserver::Fault::Status(
      std::move(path), status, Json{{"error", {{"code", code}, {"message", "injected"}}}}.dump());
  f.method = std::move(method);
  f.times = times;
  return f;
}

// Gives each test three accounts that are not yet connected. A test that expects changes to arrive
// by themselves calls ConnectAll first; the others sync explicitly.
class GroupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alice_ = env_.NewAccount("alice");
    bob_ = env_.NewAccount("bob");
    carol_ = env_.NewAccount("carol");
  }

  void ConnectAll() {
    for (Device* d : {alice_.get(), bob_.get(), carol_.get()}) {
      ASSERT_TRUE(d->client->connection().Connect(ctx_)) << d->name;
    }
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed
  // creation is therefore recorded and the test continues with whatever ID came back.
  ID16 Create(Device& by, std::string_view name, const std::vector<ID16>& members) {
    CreatedGroup g = by.client->groups().CreateGroup(ctx_, name, members);
    EXPECT_TRUE(g.status) << g.status.error().Text();
    return g.conv_id;
  }

  // Declared before the devices so that it is destroyed after them: members are destroyed in
  // reverse order, and the devices were made by this environment.
  SessionEnv env_;
  Context ctx_ = TestContext(std::chrono::seconds(120));
  std::unique_ptr<Device> alice_, bob_, carol_;
};

TEST(GroupRules, RequireHealthyGroup) {
  const ID16 me{1};
  const ID16 other{2};
  // The reason text is filled in for every case, including the healthy one, which shows that
  // broken_at alone decides whether the group counts as broken.
  auto status = [](std::optional<uint32_t> epoch, std::set<ID16> members,
                   std::optional<uint32_t> broken) {
    GroupStatus s;
    s.state.epoch = epoch;
    s.state.members = std::move(members);
    s.broken_at = broken;
    s.broken_reason = "签名无效";
    return s;
  };
  // The second case breaks the chain while the user is still a member, so membership does not
  // excuse a break. The last has no epoch and no members, as for a group with no chain, and gets
  // the same text as a user who is simply not in the member set.
  struct Case {
    GroupStatus status;
    std::string want;  // empty: healthy
  } cases[] = {
      {status(3, {me, other}, std::nullopt), ""},
      {status(3, {me}, 2), "群状态异常，第 2 轮断裂: 签名无效"},
      {status(3, {other}, std::nullopt), "当前用户不在群中"},
      {status(std::nullopt, {}, std::nullopt), "当前用户不在群中"},
  };
  for (const Case& c : cases) {
    Status st = RequireHealthyGroup(c.status, me);
    if (c.want.empty()) {
      EXPECT_TRUE(st);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Text(), c.want);
    }
  }
}

TEST(GroupRules, CommittedMessageErrorCarriesIDAndCause) {
  static const ErrorKind kCause{"store: 写入失败"};
  ID16 msg{};
  // Sixteen bytes of 0xab print as "ab" sixteen times, the 32 hex digits expected in the text.
  msg.fill(0xab);
  const Error err = CommittedMessageError(msg, Error(kCause));
  std::string hex;
  for (int i = 0; i < 16; ++i) hex += "ab";
  EXPECT_EQ(err.Text(), "消息 " + hex + " 已提交：store: 写入失败");
  // Both checks must hold on one error: callers can ask whether the message was already committed
  // and still find out which failure followed.
  EXPECT_TRUE(err.Is(kErrCommittedMessage));
  EXPECT_TRUE(err.Is(kCause));
  ASSERT_NE(err.Detail<CommittedMessage>(), nullptr);
  EXPECT_EQ(err.Detail<CommittedMessage>()->msg_id, msg);
  // Wrapped further by a caller, it is still found.
  EXPECT_EQ(Wrap("发送", err).Detail<CommittedMessage>()->msg_id, msg);
}

// An empty name and no other members is the smallest group. The name falls back to the creator's,
// yet it is still set by a signed operation of its own, so the chain has two entries.
TEST_F(GroupsTest, GroupOfOneIsNamedAfterItsCreatorWithoutNamingNotice) {
  const ID16 conv = Create(*alice_, "", {});
  const std::vector<e2ee::GroupOp> ops = StoredOps(*alice_, conv);
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].op_type, e2ee::GroupOpType::kCreate);
  EXPECT_EQ(ops[1].op_type, e2ee::GroupOpType::kSetName);
  EXPECT_EQ(ops[1].epoch, 1u);

  auto view = alice_->client->groups().GroupView(ctx_, conv);
  ASSERT_TRUE(view) << view.error().Text();
  EXPECT_TRUE(view->healthy);
  EXPECT_EQ(view->name, "alice");
  EXPECT_EQ(view->state.members, std::set<ID16>{alice_->user()});
  EXPECT_EQ(view->state.admins, std::set<ID16>{alice_->user()});
  EXPECT_EQ(view->state.creator, alice_->user());

  // Exactly the creation notice, written in the fixed key order.
  auto messages = alice_->store->messages().Messages(ctx_, conv, std::nullopt, 50).value();
  // One message for two operations: the naming at epoch 1 belongs to the creation and gets no
  // notice of its own.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].msg_id, GroupNoticeID(ops[0]));
  EXPECT_EQ(messages[0].sender_user_id, alice_->user());
  EXPECT_EQ(messages[0].state, store::MessageState::kSent);
  // The notice names this user as its sender but is not marked outgoing, unlike a message the user
  // wrote.
  EXPECT_FALSE(messages[0].outgoing);
  // Compares the raw text, not parsed JSON, so a change of key order or a dropped empty field
  // fails here. The name is empty because it is set only by the next operation.
  EXPECT_EQ(ToString(*messages[0].payload), R"({"op":"create","actor":")" +
                                                HexEncode(alice_->user()) +
                                                R"(","targets":[],"name":"","epoch":0})");

  auto conversation = alice_->store->conversations().Conversation(ctx_, conv).value();
  ASSERT_TRUE(conversation);
  EXPECT_EQ(conversation->kind, store::ConversationKind::kGroup);
  // The conversation row follows the last applied operation, the naming at epoch 1, not the
  // creation.
  EXPECT_EQ(conversation->group_epoch, 1);
  auto members = alice_->store->groups().GroupMembers(ctx_, conv).value();
  ASSERT_EQ(members.size(), 1u);
  EXPECT_TRUE(members[0].is_admin);
}

// The default name lists the creator first, then four others in order of user ID, then the full
// member count. If the others sorted as dave, bob, frank, carol, erin, the title would be
// "alice、dave、bob、frank、carol等6人"; erin is counted but not named.
TEST_F(GroupsTest, UnnamedGroupOfSixTakesFiveNamesAndTheCount) {
  std::vector<std::unique_ptr<Device>> more;
  for (const char* name : {"dave", "erin", "frank"}) more.push_back(env_.NewAccount(name));
  std::vector<ID16> members{bob_->user(), carol_->user()};
  for (auto& d : more) members.push_back(d->user());

  // The four others whose user IDs sort first.
  std::vector<std::pair<ID16, std::string>> others{{bob_->user(), "bob"},
                                                   {carol_->user(), "carol"}};
  for (auto& d : more) others.emplace_back(d->user(), d->name);
  // Pairs compare by user ID first, so the order is that of the IDs and not of the names. It is
  // worked out here so that the test does not assume how IDs are assigned.
  std::sort(others.begin(), others.end());
  std::string want = "alice";
  for (size_t i = 0; i < 4; ++i) want += "、" + others[i].second;
  want += "等6人";

  const ID16 conv = Create(*alice_, "", members);
  EXPECT_EQ(Title(*alice_, conv), want);
  EXPECT_EQ(alice_->client->groups().GroupView(ctx_, conv)->name, want);
}

// Create, add, rename, remove, rename again and leave, with every member's notices and titles.
TEST_F(GroupsTest, MembershipChangesReachEveryDevice) {
  auto alice2 = env_.AddDevice(*alice_, "alice2");
  // Everyone is connected before the group exists, so the waits below check delivery over the
  // relay and not a manual sync. The second alice device shows that the account's other devices
  // are served too.
  ConnectAll();
  ASSERT_TRUE(alice2->client->connection().Connect(ctx_));

  const ID16 conv = Create(*alice_, "Team", {bob_->user()});
  ASSERT_TRUE(Eventually([&] { return Title(*bob_, conv) == "Team"; }));
  ASSERT_TRUE(Eventually([&] { return Title(*alice2, conv) == "Team"; }));
  EXPECT_THAT(NoticeOps(*bob_, conv), ElementsAre("create"));
  // The targets leave out the creator, who appears as the actor instead.
  EXPECT_EQ(Notices(*bob_, conv)[0]["targets"], Json::array({HexEncode(bob_->user())}));
  auto bob_members = bob_->store->groups().GroupMembers(ctx_, conv).value();
  ASSERT_EQ(bob_members.size(), 2u);

  // The new member learns the name from the message that follows the addition.
  ASSERT_TRUE(alice_->client->groups().AddMembers(ctx_, {carol_->user()}, conv));
  ASSERT_TRUE(Eventually([&] { return Title(*carol_, conv) == "Team"; }));
  // carol's history starts with her own addition; the creation before it yields no notice on her
  // device.
  EXPECT_THAT(NoticeOps(*carol_, conv), ElementsAre("add"));
  ASSERT_TRUE(Eventually([&] { return NoticeOps(*bob_, conv).size() == 2; }));
  EXPECT_EQ(Notices(*bob_, conv)[1]["targets"], Json::array({HexEncode(carol_->user())}));

  // Any member may rename; everybody's rename notice shows the name once the name arrives.
  ASSERT_TRUE(bob_->client->groups().RenameGroup(ctx_, "Crew", conv));
  // bob is not in this loop because he made the change, but the next loop includes him: his notice
  // must show the name as well.
  for (Device* d : {alice_.get(), alice2.get(), carol_.get()}) {
    ASSERT_TRUE(Eventually([&] { return Title(*d, conv) == "Crew"; })) << d->name;
  }
  for (Device* d : {alice_.get(), alice2.get(), bob_.get(), carol_.get()}) {
    // The notice and its name can arrive separately, so the wait covers both. The emptiness check
    // comes first because back() on an empty vector is undefined.
    ASSERT_TRUE(Eventually([&] {
      auto notices = Notices(*d, conv);
      return !notices.empty() && notices.back()["op"] == "rename" &&
             notices.back()["name"] == "Crew";
    })) << d->name;
  }

  // A removed member keeps the notice of the removal, then no later ones, and cannot send.
  ASSERT_TRUE(alice_->client->groups().RemoveMembers(ctx_, {bob_->user()}, conv));
  ASSERT_TRUE(alice_->client->groups().RenameGroup(ctx_, "Final", conv));
  // No wait is needed before this: a send fetches the chain first, so bob's device finds the
  // removal even if the relay has not delivered it yet.
  auto refused =
      bob_->client->groups().SendGroupTextWith(ctx_, "still here?", std::nullopt, {}, conv);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "当前用户不在群中");
  EXPECT_THAT(NoticeOps(*bob_, conv), ElementsAre("create", "add", "rename", "remove"));
  // "Final" was set after the removal and did not reach bob, so he keeps the last title he saw as
  // a member.
  EXPECT_EQ(Title(*bob_, conv), "Crew");
  // bob's member rows still follow the removal: alice and carol remain, and he is no longer
  // listed.
  EXPECT_EQ(bob_->store->groups().GroupMembers(ctx_, conv)->size(), 2u);
  ASSERT_TRUE(Eventually([&] { return Title(*carol_, conv) == "Final"; }));

  // Leaving has no notice; the others see the smaller group after their next sync.
  ASSERT_TRUE(carol_->client->groups().MutateGroup(ctx_, e2ee::GroupOpType::kLeave, {}, conv));
  auto synced = alice_->client->groups().SyncGroup(ctx_, conv);
  ASSERT_TRUE(synced) << synced.error().Text();
  EXPECT_EQ(synced->state.members, std::set<ID16>{alice_->user()});
  // The epochs are 0 create, 1 name, 2 add, 3 rename, 4 remove, 5 rename and 6 leave. The notices
  // cover 0, 2, 3, 4 and 5; the first naming and the leaving have none.
  EXPECT_THAT(NoticeOps(*alice_, conv), ElementsAre("create", "add", "rename", "remove", "rename"));
  auto carol_refused = carol_->client->groups().AddMembers(ctx_, {bob_->user()}, conv);
  ASSERT_FALSE(carol_refused);
  EXPECT_EQ(carol_refused.error().Text(), "当前用户不在群中");

  // Replaying a chain whose notices are already written adds none: the notice IDs are stable.
  const size_t before = alice_->store->messages().Messages(ctx_, conv, std::nullopt, 500)->size();
  // Clearing verifiedAt forces the next GroupState to verify and replay every operation, which
  // would write the notices a second time if their IDs were not derived from the operations.
  ASSERT_TRUE(alice_->store->Write(ctx_, [&](store::SqlConnection& c) {
    return c.Exec("UPDATE groupOp SET verifiedAt = 0 WHERE convID = ?", conv);
  }));
  ASSERT_TRUE(alice_->client->groups().GroupState(ctx_, conv));
  EXPECT_EQ(alice_->store->messages().Messages(ctx_, conv, std::nullopt, 500)->size(), before);
  const std::vector<store::GroupOp> replayed = alice_->store->groups().GroupOps(ctx_, conv).value();
  // The replay must also mark each row as verified again, undoing the reset above.
  EXPECT_THAT(replayed,
              ::testing::Each(::testing::Field(&store::GroupOp::verified_at, ::testing::Gt(0))));
}

// Two members change the group at once: the server takes one, the other syncs and lands its
// change at the next epoch.
TEST_F(GroupsTest, ConcurrentChangeRetriesAtTheNextEpoch) {
  auto dave = env_.NewAccount("dave");
  const ID16 conv = Create(*alice_, "Race", {bob_->user()});
  // bob now holds epochs 0 and 1, as alice does, so both will build their change for epoch 2.
  ASSERT_TRUE(bob_->client->groups().SyncGroup(ctx_, conv));

  testserver::Fault stall = testserver::Fault::Stall(OpsPath(conv));
  stall.method = "POST";
  // Only the first append is held back. That must be alice's, which is why bob starts only after
  // her request has shown up in the log.
  stall.times = 1;
  env_.server().AddFault(stall);

  Status alice_result = Ok();
  std::thread alice_adds(
      [&] { alice_result = alice_->client->groups().AddMembers(ctx_, {carol_->user()}, conv); });
  // Status 0 marks a logged request that has no answer yet, so this returns once alice's append is
  // waiting at the server.
  ASSERT_TRUE(env_.server().AwaitRequests([&](const std::vector<testserver::LoggedRequest>& log) {
    return std::any_of(log.begin(), log.end(), [&](const testserver::LoggedRequest& r) {
      return r.method == "POST" && r.path == OpsPath(conv) && r.status == 0;
    });
  }));
  // bob's append takes epoch 2 while alice's request for the same epoch is still held; once
  // released, hers must be refused.
  Status bob_result = bob_->client->groups().AddMembers(ctx_, {dave->user()}, conv);
  env_.server().ReleaseStalled();
  // The join comes before alice_result is read, because the other thread writes it without a lock.
  alice_adds.join();
  ASSERT_TRUE(bob_result) << bob_result.error().Text();
  ASSERT_TRUE(alice_result) << alice_result.error().Text();

  const std::vector<e2ee::GroupOp> ops = StoredOps(*alice_, conv);
  // Epochs 0 and 1 from the creation, bob's addition at 2 and alice's retried addition at 3.
  // Neither change is lost, so the group has four members.
  ASSERT_EQ(ops.size(), 4u);
  EXPECT_EQ(ops[2].actor_user_id, bob_->user());
  EXPECT_EQ(ops[3].actor_user_id, alice_->user());
  EXPECT_EQ(ops[3].op_type, e2ee::GroupOpType::kAddMembers);
  auto view = alice_->client->groups().GroupView(ctx_, conv);
  EXPECT_EQ(view->state.members.size(), 4u);
  EXPECT_EQ(view->state.epoch, 3u);
  const std::vector<testserver::LoggedRequest> log = env_.server().Requests();
  const auto refused_appends = std::count_if(log.begin(), log.end(), [&](const auto& r) {
    return r.method == "POST" && r.path == OpsPath(conv) && r.status == 409;
  });
  // Exactly one 409 shows that the race really took place and that a single retry was enough.
  EXPECT_EQ(refused_appends, 1);
}

TEST_F(GroupsTest, ThreeRacesInARowGiveUpAndChangeNothing) {
  const ID16 conv = Create(*alice_, "Busy", {bob_->user()});
  // Both conflict codes count as a lost race, and together the two faults refuse three appends. A
  // fourth attempt would have met no fault and succeeded, so the error also proves that the limit
  // is three.
  env_.server().AddFault(ErrorFault("POST", OpsPath(conv), 409, "epoch_gap", 1));
  env_.server().AddFault(ErrorFault("POST", OpsPath(conv), 409, "epoch_conflict", 2));
  Status st = alice_->client->groups().RenameGroup(ctx_, "Quiet", conv);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "群操作连续冲突，请稍后重试");
  // Nothing is written locally for a refused change: only the creation and the first name are
  // stored, and the title keeps its old value.
  EXPECT_EQ(StoredOps(*alice_, conv).size(), 2u);
  EXPECT_EQ(Title(*alice_, conv), "Busy");

  // Another refusal is returned at once.
  env_.server().AddFault(ErrorFault("POST", OpsPath(conv), 403, "forbidden", 1));
  // The fault covers one request, so a retry here would have succeeded. The error shows that a
  // refusal other than an epoch conflict is not tried again.
  st = alice_->client->groups().RenameGroup(ctx_, "Quiet", conv);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Detail<transport::ServerError>(), nullptr);
  EXPECT_EQ(st.error().Detail<transport::ServerError>()->code, "forbidden");

  ASSERT_TRUE(alice_->client->groups().RenameGroup(ctx_, "Quiet", conv));
  EXPECT_EQ(Title(*alice_, conv), "Quiet");
}

TEST_F(GroupsTest, DeliveryListFailureAfterCommitIsReportedButKept) {
  const ID16 conv = Create(*alice_, "Lists", {bob_->user()});
  // The sync before the change and the change itself both replace the list; only the second
  // failure is an error.
  env_.server().AddFault(ErrorFault("POST", MembersPath(conv), 500, "internal", 2));
  Status st = alice_->client->groups().AddMembers(ctx_, {carol_->user()}, conv);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Text(), StartsWith("群操作已提交，更新投递名单失败: "));
  // The operation had been accepted before the list update failed, so it stays: creation, name and
  // addition make three, and the member rows already include carol.
  EXPECT_EQ(StoredOps(*alice_, conv).size(), 3u);
  EXPECT_EQ(alice_->store->groups().GroupMembers(ctx_, conv)->size(), 3u);

  // A creation whose list update fails still hands back the new conversation.
  testserver::Fault any_members = ErrorFault("POST", "/v1/groups/*", 500, "internal", 1);
  env_.server().AddFault(any_members);
  CreatedGroup g = alice_->client->groups().CreateGroup(ctx_, "Half", {bob_->user()});
  EXPECT_FALSE(g.status);
  EXPECT_NE(g.conv_id, ID16{});
}

// A server answer that does not extend the verified chain is not stored, so it breaks this sync
// only; the next good answer heals the group.
TEST_F(GroupsTest, FetchedOperationIsStoredOnlyWhenItVerifies) {
  const ID16 conv = Create(*alice_, "Chain", {bob_->user()});
  const auto rows = alice_->store->groups().GroupOps(ctx_, conv).value();
  ASSERT_EQ(rows.size(), 2u);
  Bytes tampered = rows[1].bytes;
  // Flipping one bit leaves the rest of the operation as it was, so it is the signature check that
  // has to reject it.
  tampered.back() ^= 0x01;  // the signature's last byte
  const Json page{{"epoch", 1},
                  {"ops",
                   {{{"epoch", 0}, {"op", Base64Encode(rows[0].bytes)}},
                    {{"epoch", 1}, {"op", Base64Encode(tampered)}}}}};
  testserver::Fault bad = testserver::Fault::Status(OpsPath(conv), 200, page.dump());
  bad.method = "GET";
  const int fault = env_.server().AddFault(bad);

  // A chain that does not verify is not a failed call. The sync returns a status whose state stops
  // at the last good operation, epoch 0, and broken_at names the first bad one, epoch 1.
  auto synced = bob_->client->groups().SyncGroup(ctx_, conv);
  ASSERT_TRUE(synced) << synced.error().Text();
  EXPECT_EQ(synced->broken_at, 1u);
  EXPECT_FALSE(synced->broken_reason.empty());
  EXPECT_EQ(synced->state.epoch, 0u);
  auto stored = bob_->store->groups().GroupOps(ctx_, conv).value();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].bytes, rows[0].bytes);
  env_.server().RemoveFault(fault);

  // The same bad operation on its own, as the next page would bring it, keeps sends refused.
  testserver::Fault bad_next = testserver::Fault::Status(
      OpsPath(conv), 200,
      Json{{"epoch", 1}, {"ops", {{{"epoch", 1}, {"op", Base64Encode(tampered)}}}}}.dump());
  bad_next.method = "GET";
  const int next_fault = env_.server().AddFault(bad_next);
  // The one stored operation verifies on its own, so the refusal comes from what the send has just
  // fetched, not from the local chain.
  auto refused = bob_->client->groups().SendGroupTextWith(ctx_, "hi", std::nullopt, {}, conv);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().Text(), StartsWith("群状态异常，第 1 轮断裂: "));
  EXPECT_EQ(bob_->store->groups().GroupOps(ctx_, conv)->size(), 1u);
  env_.server().RemoveFault(next_fault);
  // With the faults gone, the sync resumes from the one stored operation and fetches epoch 1
  // again, so no local repair is needed.
  synced = bob_->client->groups().SyncGroup(ctx_, conv);
  ASSERT_TRUE(synced) << synced.error().Text();
  EXPECT_TRUE(synced->Healthy());
  EXPECT_EQ(synced->state.epoch, 1u);
  stored = bob_->store->groups().GroupOps(ctx_, conv).value();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].bytes, rows[1].bytes);
}

TEST_F(GroupsTest, ServerAnswersOutsideTheChain) {
  const ID16 conv = Create(*alice_, "Ranges", {bob_->user()});
  ASSERT_TRUE(bob_->client->groups().SyncGroup(ctx_, conv));  // bob holds epochs 0 and 1
  const auto rows = alice_->store->groups().GroupOps(ctx_, conv).value();
  // Each case fills either error or broken. bob's next operation is epoch 2. 4294967296 is one
  // more than a uint32_t holds, and -1 is below its range; an operation labelled 1 repeats a known
  // epoch and one labelled 3 skips ahead. These fail the sync. An empty list under a claimed epoch
  // 3, or bytes whose signed epoch differs from the label, instead mark the group as broken.
  struct Case {
    Json page;
    std::string error;   // the sync fails with this text
    std::string broken;  // or the group is broken with this reason at epoch 2
  } cases[] = {
      {{{"epoch", 4294967296LL}, {"ops", Json::array()}}, "服务端群轮次超出范围: 4294967296", ""},
      {{{"epoch", -1}, {"ops", Json::array()}}, "服务端群轮次超出范围: -1", ""},
      {{{"epoch", 5}, {"ops", {{{"epoch", 1}, {"op", Base64Encode(rows[1].bytes)}}}}},
       "服务端群操作轮次不符: 1",
       ""},
      {{{"epoch", 2}, {"ops", {{{"epoch", 3}, {"op", Base64Encode(rows[1].bytes)}}}}},
       "服务端群操作轮次不符: 3",
       ""},
      {{{"epoch", 3}, {"ops", Json::array()}}, "", "服务端未返回完整的群操作链"},
      // Bytes of epoch 1 offered as epoch 2.
      {{{"epoch", 2}, {"ops", {{{"epoch", 2}, {"op", Base64Encode(rows[1].bytes)}}}}},
       "",
       "本地轮次与签名字节不符"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page.dump());
    testserver::Fault f = testserver::Fault::Status(OpsPath(conv), 200, c.page.dump());
    f.method = "GET";
    const int id = env_.server().AddFault(f);
    auto synced = bob_->client->groups().SyncGroup(ctx_, conv);
    if (!c.error.empty()) {
      ASSERT_FALSE(synced);
      EXPECT_EQ(synced.error().Text(), c.error);
    } else {
      ASSERT_TRUE(synced) << synced.error().Text();
      EXPECT_EQ(synced->broken_at, 2u);
      EXPECT_EQ(synced->broken_reason, c.broken);
      // The fault is still in place, so the send fetches the same bad page and must be refused
      // with the same reason.
      auto sent = bob_->client->groups().SendGroupTextWith(ctx_, "hi", std::nullopt, {}, conv);
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().Text(), "群状态异常，第 2 轮断裂: " + c.broken);
    }
    env_.server().RemoveFault(id);
    // No case may leave anything behind, which also lets the next one start again from epochs 0
    // and 1.
    EXPECT_EQ(bob_->store->groups().GroupOps(ctx_, conv)->size(), 2u);
  }
}

// A group name only renames a group, and only when a member sent it.
TEST_F(GroupsTest, GroupNameAppliesOnlyToGroupsFromMembers) {
  auto direct = alice_->client->directory().EnsurePeerConversation(ctx_, bob_->user());
  ASSERT_TRUE(direct) << direct.error().Text();
  const std::optional<std::string> direct_title = direct->title;
  // Names that do not apply are dropped quietly: the call succeeds, and only the stored rows show
  // that nothing changed.
  ASSERT_TRUE(alice_->client->groups().ApplyGroupMeta(ctx_, MetaHeader(*bob_, direct->conv_id, 5),
                                                      Meta("Hijack")));
  auto after = alice_->store->conversations().Conversation(ctx_, direct->conv_id).value();
  EXPECT_EQ(after->kind, store::ConversationKind::kDirect);
  EXPECT_EQ(after->title, direct_title);
  EXPECT_TRUE(alice_->store->groups().GroupOps(ctx_, direct->conv_id)->empty());

  const ID16 conv = Create(*alice_, "Real", {bob_->user()});
  // The epoch matches the group's current one, so carol's not being a member is what stops this
  // name.
  ASSERT_TRUE(
      alice_->client->groups().ApplyGroupMeta(ctx_, MetaHeader(*carol_, conv, 1), Meta("Evil")));
  EXPECT_EQ(Title(*alice_, conv), "Real");
  ASSERT_TRUE(alice_->client->groups().ApplyGroupMeta(ctx_, MetaHeader(*bob_, conv, 1), Meta("")));
  EXPECT_EQ(Title(*alice_, conv), "Real");
  ASSERT_TRUE(
      alice_->client->groups().ApplyGroupMeta(ctx_, MetaHeader(*bob_, conv, 1), Meta("Good")));
  // The title changes although no operation was appended: a name from a member is taken as it is,
  // without comparing it with the chain.
  EXPECT_EQ(Title(*alice_, conv), "Good");

  // A name for a group nobody has told this device about creates nothing.
  ID16 unknown{};
  unknown.fill(0x42);
  ASSERT_TRUE(carol_->client->groups().ApplyGroupMeta(
      ctx_, MetaHeader(*bob_, unknown, std::nullopt), Meta("Ghost")));
  EXPECT_FALSE(carol_->store->conversations().Conversation(ctx_, unknown).value());
}

// A rename notice shows a name only when the name that arrives matches the chain.
TEST_F(GroupsTest, RenameNoticeNameNeedsTheMatchingName) {
  // Nobody is connected here, so bob gets the operations by syncing and the names only through the
  // calls below. The rename to "Two" is epoch 2.
  const ID16 conv = Create(*alice_, "One", {bob_->user()});
  ASSERT_TRUE(bob_->client->groups().SyncGroup(ctx_, conv));
  ASSERT_TRUE(alice_->client->groups().RenameGroup(ctx_, "Two", conv));
  ASSERT_TRUE(bob_->client->groups().SyncGroup(ctx_, conv));
  ASSERT_EQ(Notices(*bob_, conv).back()["op"], "rename");
  // The rename operation does not hand over the name itself, so the notice is written with an
  // empty one until a matching name message arrives.
  EXPECT_EQ(Notices(*bob_, conv).back()["name"], "");

  ASSERT_TRUE(
      bob_->client->groups().ApplyGroupMeta(ctx_, MetaHeader(*alice_, conv, 2), Meta("Three")));
  // The title and the notice follow different rules: "Three" comes from a member and so becomes
  // the title, but it does not match the chain's rename and leaves the notice empty.
  EXPECT_EQ(Notices(*bob_, conv).back()["name"], "");
  EXPECT_EQ(Title(*bob_, conv), "Three");
  ASSERT_TRUE(
      bob_->client->groups().ApplyGroupMeta(ctx_, MetaHeader(*alice_, conv, 2), Meta("Two")));
  EXPECT_EQ(Notices(*bob_, conv).back()["name"], "Two");
  EXPECT_EQ(Title(*bob_, conv), "Two");
}

// A direct chat is never turned into a group, whatever ID a caller or sender names.
TEST_F(GroupsTest, DirectConversationIsNeverMaterialized) {
  auto direct = alice_->client->directory().EnsurePeerConversation(ctx_, bob_->user());
  ASSERT_TRUE(direct) << direct.error().Text();
  // Clears earlier requests so that the check below sees only what the sync sends. The ID must be
  // refused locally, before the server is asked for a chain.
  env_.server().ClearLogs();

  auto synced = alice_->client->groups().SyncGroup(ctx_, direct->conv_id);
  ASSERT_FALSE(synced);
  EXPECT_TRUE(synced.error().Is(Receiver::kErrNotGroupConversation)) << synced.error().Text();
  for (const auto& r : env_.server().Requests()) EXPECT_NE(r.path, OpsPath(direct->conv_id));

  // The state looks plausible, with an epoch and with alice among its members, so the kind of the
  // existing conversation is what makes it fail.
  e2ee::State state;
  state.conv_id = direct->conv_id;
  state.epoch = 0;
  state.members = {alice_->user(), carol_->user()};
  Status st = alice_->client->groups().MaterializeGroup(ctx_, state);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(Receiver::kErrNotGroupConversation));

  Status mutate = alice_->client->groups().AddMembers(ctx_, {carol_->user()}, direct->conv_id);
  ASSERT_FALSE(mutate);
  EXPECT_TRUE(mutate.error().Is(Receiver::kErrNotGroupConversation));

  auto row = alice_->store->conversations().Conversation(ctx_, direct->conv_id).value();
  EXPECT_EQ(row->kind, store::ConversationKind::kDirect);
  // The refused calls must also leave the row alone: it is still a direct chat with bob, and no
  // member rows were written for it.
  EXPECT_EQ(row->peer_user_id, bob_->user());
  EXPECT_TRUE(alice_->store->groups().GroupMembers(ctx_, direct->conv_id)->empty());
}

TEST_F(GroupsTest, WithoutAnAccountEveryChangeIsRefused) {
  auto bare = env_.NewDevice("bare");
  CreatedGroup g = bare->client->groups().CreateGroup(ctx_, "x", {});
  ASSERT_FALSE(g.status);
  EXPECT_TRUE(g.status.error().Is(kErrNoIdentity));
  ID16 conv{};
  // No such group exists on this device, yet the error is the missing identity, so that check
  // comes before any lookup of the group.
  conv.fill(7);
  EXPECT_TRUE(bare->client->groups().RenameGroup(ctx_, "x", conv).error().Is(kErrNoIdentity));
  EXPECT_TRUE(bare->client->groups()
                  .SendGroupTextWith(ctx_, "x", std::nullopt, {}, conv)
                  .error()
                  .Is(kErrNoIdentity));
}

}  // namespace
}  // namespace norvalet::session
