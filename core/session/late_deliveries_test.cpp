// Devices that join an account after a contact cached its directory: the server names them
// beside the acceptance, and the contact delivers the same message to them, once.
#include "core/session/late_deliveries.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/e2ee/ids.h"
#include "core/session/session_test_util.h"
#include "core/transport/routes.h"
#include "core/wire/envelope.h"
#include "core/wire/frames.h"
#include "core/wire/header.h"
#include "testing/support/wait.h"

namespace norvalet::session {
namespace {

using namespace std::chrono_literals;
using testing::Device;
using testing::SessionEnv;
using testing::TestContext;

// The directory requests for of that by's devices made.
size_t KeysRequestsBy(testserver::TestServer& server, const ID16& of, const ID16& by) {
  size_t n = 0;
  for (const testserver::LoggedRequest& r : server.Requests()) {
    n += r.method == "GET" && r.path == "/v1/keys/" + HexEncode(of) && r.token_user == by;
  }
  return n;
}

std::vector<Bytes> EnvelopesOf(const testserver::TestServer& server, const ID16& msg_id) {
  return testing::SentEnvelopesOf(server.Frames(), msg_id);
}

std::vector<ID16> WrappedDevices(const wire::Envelope& env) {
  std::vector<ID16> out;
  for (const wire::Wrap& w : env.Wraps) out.push_back(w.DeviceID);
  return out;
}

class LateDeliveriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (Device* d : {alice_.get(), bob_.get()}) Connect(*d);
  }
  void Connect(Device& d) {
    ASSERT_TRUE(d.client->connection().Connect(ctx_));
    ASSERT_TRUE(d.AwaitEvent([](const Event& e) {
      const auto* state = std::get_if<ConnStateChanged>(&e);
      return state && state->state == transport::ConnState::kConnected;
    })) << d.name;
  }
  // A further device of alice's account, registered and connected.
  std::unique_ptr<Device> LinkAlice(const std::string& name) {
    auto d = env_.AddDevice(*alice_, name);
    Connect(*d);
    return d;
  }
  ID16 BobSends(const std::string& text) {
    auto sent = bob_->client->sender().SendTextWith(ctx_, alice_->user(), text, std::nullopt, {});
    EXPECT_TRUE(sent.has_value()) << sent.error().Text();
    return sent.value_or(ID16{});
  }
  // Waits for the message on d, then takes every event d has queued: exactly one announcement.
  void ExpectReceivedOnce(Device& d, const ID16& msg) {
    ASSERT_TRUE(d.AwaitEventOf<MessageReceived>(
        [&](const MessageReceived& e) { return e.msg_id == msg; }, 10s))
        << d.name;
    Settle(d);
    for (const MessageReceived& e : d.DrainEventsOf<MessageReceived>()) {
      EXPECT_NE(e.msg_id, msg) << d.name << " announced it twice";
    }
  }
  // Bob writes again to d's account and d stores it: what bob sent before has been handled.
  void Settle(Device& d) {
    const ID16 sentinel = BobSends("sentinel");
    ASSERT_TRUE(d.AwaitEventOf<MessageReceived>(
        [&](const MessageReceived& e) { return e.msg_id == sentinel; }, 10s))
        << d.name;
  }
  std::optional<store::Message> Row(Device& d, const ID16& msg) {
    return d.store->messages().Message(ctx_, msg).value_or(std::nullopt);
  }
  size_t BobsRequestsForAlice() {
    return KeysRequestsBy(env_.server(), alice_->user(), bob_->user());
  }

  SessionEnv env_;
  // Starts at the real time, so that the devices' signed prekeys are current for bob too.
  FakeClock bob_clock_{DefaultClock().Now()};
  std::unique_ptr<Device> alice_ = env_.NewAccount("alice");
  std::unique_ptr<Device> bob_ = env_.NewAccount("bob", ClientOptions{.clock = &bob_clock_});
  Context ctx_ = TestContext(120s);
};

TEST_F(LateDeliveriesTest, ADeviceLinkedAfterTheSenderCachedTheAccountGetsTheSameMessageOnce) {
  ExpectReceivedOnce(*alice_, BobSends("早"));
  ASSERT_EQ(BobsRequestsForAlice(), 1u);

  auto alice2 = LinkAlice("alice2");
  const ID16 msg = BobSends("新设备也该收到");
  ExpectReceivedOnce(*alice2, msg);
  ExpectReceivedOnce(*alice_, msg);

  // The second envelope is the first one with a wrap for the new device alone.
  const std::vector<Bytes> sent = EnvelopesOf(env_.server(), msg);
  ASSERT_EQ(sent.size(), 2u);
  const wire::Envelope first = wire::ParseEnvelope(sent[0]).value();
  const wire::Envelope late = wire::ParseEnvelope(sent[1]).value();
  EXPECT_EQ(WrappedDevices(first), std::vector<ID16>{alice_->device()});
  EXPECT_EQ(WrappedDevices(late), std::vector<ID16>{alice2->device()});
  EXPECT_EQ(ToBytes(late.Hdr), ToBytes(first.Hdr));
  EXPECT_EQ(ToBytes(late.Ct), ToBytes(first.Ct));
  EXPECT_EQ(ToBytes(late.Sig), ToBytes(first.Sig));

  // Stored on the new device where it would have been: the send time and envelope ID of the
  // first copy, unread, as the sender's one accepted message.
  const auto on_old = Row(*alice_, msg);
  const auto on_new = Row(*alice2, msg);
  ASSERT_TRUE(on_old && on_new);
  EXPECT_EQ(on_new->body, "新设备也该收到");
  EXPECT_EQ(on_new->sent_at, on_old->sent_at);
  EXPECT_EQ(on_new->env_id, on_old->env_id);
  EXPECT_TRUE(testsupport::Eventually([&] {
    const auto sender_row = Row(*bob_, msg);
    return sender_row->state == store::MessageState::kSent && sender_row->env_id == on_old->env_id;
  }));
  // The late envelope leaves the outbox at its own acceptance.
  EXPECT_TRUE(testsupport::Eventually(
      [&] { return !bob_->store->outbox().Outbox(ctx_, msg).value_or(std::nullopt); }));

  // One request past the cache for the whole report, none for the texts that follow: the cache
  // knows the new device now.
  EXPECT_EQ(BobsRequestsForAlice(), 2u);
  const ID16 next = BobSends("之后的消息");
  ExpectReceivedOnce(*alice2, next);
  EXPECT_EQ(EnvelopesOf(env_.server(), next).size(), 1u);
  // Every acceptance let its message's keys go.
  EXPECT_TRUE(testsupport::Eventually(
      [&] { return bob_->client->sender().late_deliveries().RememberedCount() == 0; }));
}

TEST_F(LateDeliveriesTest, TheCacheKeepsItsBoundWhileNoDeviceChanges) {
  ExpectReceivedOnce(*alice_, BobSends("第一条"));
  for (int i = 0; i < 5; ++i) {
    bob_clock_.Advance(59s);
    ExpectReceivedOnce(*alice_, BobSends("稳定 " + std::to_string(i)));
  }
  // 295 s after the first request: still one, sentinels included.
  EXPECT_EQ(BobsRequestsForAlice(), 1u);
  bob_clock_.Advance(5s);
  ExpectReceivedOnce(*alice_, BobSends("五分钟后"));
  EXPECT_EQ(BobsRequestsForAlice(), 2u);
}

TEST_F(LateDeliveriesTest, ADeviceTheDirectoryDoesNotVerifyCostsOneRequestNotOnePerMessage) {
  ExpectReceivedOnce(*alice_, BobSends("你好"));
  // A device the server counts for alice but whose directory entry has no certificate: the
  // server names it for every message, and no refresh can verify it.
  ID16 ghost{};
  ASSERT_TRUE(DefaultRandom().Fill(ghost));
  env_.server().IssueToken(alice_->user(), ghost);
  for (int i = 0; i < 4; ++i) ExpectReceivedOnce(*alice_, BobSends("幽灵 " + std::to_string(i)));
  // The look-up runs beside the pump: wait for it, then see that no other followed.
  EXPECT_TRUE(testsupport::Eventually([&] { return BobsRequestsForAlice() >= 2; }));
  ExpectReceivedOnce(*alice_, BobSends("再来一条"));
  EXPECT_EQ(BobsRequestsForAlice(), 2u);
  EXPECT_TRUE(env_.server().Mailbox(ghost).empty());
}

TEST_F(LateDeliveriesTest, WithoutTheServersReportANewDeviceWaitsForTheCacheToExpire) {
  env_.server().ReportMissingDevices(false);
  ExpectReceivedOnce(*alice_, BobSends("早"));
  auto alice2 = LinkAlice("alice2");
  const ID16 missed = BobSends("旧缓存");
  ExpectReceivedOnce(*alice_, missed);
  EXPECT_FALSE(Row(*alice2, missed).has_value());
  EXPECT_EQ(BobsRequestsForAlice(), 1u);

  bob_clock_.Advance(300s);
  ExpectReceivedOnce(*alice2, BobSends("缓存过期后"));
  EXPECT_EQ(BobsRequestsForAlice(), 2u);
}

TEST_F(LateDeliveriesTest, GroupTextsRecallsAndTheOwnSentCopyReachLateDevices) {
  const ID16 group = [&] {
    CreatedGroup g = bob_->client->groups().CreateGroup(ctx_, "老同学", {alice_->user()});
    EXPECT_TRUE(g.status) << g.status.error().Text();
    return g.conv_id;
  }();
  ExpectReceivedOnce(*alice_, BobSends("热身"));
  auto alice2 = LinkAlice("alice2");

  auto in_group = bob_->client->groups().SendGroupTextWith(ctx_, "群里说", std::nullopt, {}, group);
  ASSERT_TRUE(in_group) << in_group.error().Text();
  ExpectReceivedOnce(*alice2, *in_group);
  EXPECT_EQ(Row(*alice2, *in_group)->conv_id, group);

  // A control message goes to a device that joined after the text it recalls was sent, which
  // therefore holds no such text: the recall is there for it to open all the same.
  const ID16 text = BobSends("说错了");
  ExpectReceivedOnce(*alice2, text);
  auto alice3 = LinkAlice("alice3");
  ASSERT_TRUE(bob_->client->marks().Recall(ctx_, text, alice_->user()));
  Settle(*alice2);
  EXPECT_TRUE(Row(*alice2, text)->recalled);
  const IdentityPtr bob_id = bob_->id();
  const IdentityPtr alice3_id = alice3->id();
  EXPECT_TRUE(testsupport::Eventually([&] {
    for (const testserver::LoggedFrame& f : env_.server().Frames()) {
      if (f.device != bob_->device() || f.bytes.empty() || f.bytes[0] != wire::kFrameSend) continue;
      auto opened = testing::OpenEnvelopeFor(*alice3_id, *bob_id, ByteView(f.bytes).subspan(1));
      if (opened && opened->body.t == payload::kKindRecall) return true;
    }
    return false;
  }));

  // Alice's first device cached its own account before the third device joined; its text to
  // bob still leaves a sent copy there.
  auto from_alice =
      alice_->client->sender().SendTextWith(ctx_, bob_->user(), "我的第三台电脑", std::nullopt, {});
  ASSERT_TRUE(from_alice) << from_alice.error().Text();
  ASSERT_TRUE(alice3->AwaitEventOf<MessageReceived>(
      [&](const MessageReceived& e) { return e.msg_id == *from_alice && e.outgoing; }, 10s));
  EXPECT_TRUE(Row(*alice3, *from_alice)->outgoing);
}

TEST_F(LateDeliveriesTest, ARevokedDeviceStillCachedCostsTheSenderNothingAndGetsNothing) {
  auto alice2 = LinkAlice("alice2");
  ExpectReceivedOnce(*alice2, BobSends("两台都在"));
  ASSERT_TRUE(transport::RevokeDevice(*alice_->api, ctx_, alice2->device()));

  const ID16 msg = BobSends("撤销之后");
  ExpectReceivedOnce(*alice_, msg);
  EXPECT_TRUE(testsupport::Eventually(
      [&] { return Row(*bob_, msg)->state == store::MessageState::kSent; }));
  EXPECT_TRUE(env_.server().Mailbox(alice2->device()).empty());
  // Nothing was missing: the cached entry served it, and no second envelope went out.
  EXPECT_EQ(EnvelopesOf(env_.server(), msg).size(), 1u);
  EXPECT_EQ(BobsRequestsForAlice(), 1u);
}

TEST_F(LateDeliveriesTest, AReportForAMessageThisProcessDidNotSealChangesNothing) {
  // Only the report below names the new device: the server's own would for bob's next text.
  env_.server().ReportMissingDevices(false);
  ExpectReceivedOnce(*alice_, BobSends("早"));
  auto alice2 = LinkAlice("alice2");
  ID16 unknown{};
  ASSERT_TRUE(DefaultRandom().Fill(unknown));
  const std::vector<wire::MissingDevice> missing{{alice_->user(), alice2->device()}};
  ASSERT_EQ(env_.server().SendFrame(wire::MissingDevicesFrame(unknown, 7, missing), bob_->device()),
            1u);
  Settle(*alice_);
  EXPECT_EQ(BobsRequestsForAlice(), 1u);
  EXPECT_TRUE(EnvelopesOf(env_.server(), unknown).empty());
}

TEST_F(LateDeliveriesTest, AReportNamingSomeoneTheMessageWasNotForSealsNothingForThem) {
  auto carol = env_.NewAccount("carol");
  ExpectReceivedOnce(*alice_, BobSends("早"));
  // The stall lets the read under way take one more frame and holds the next: the report is in
  // place before the server reads the text, and so before its acceptance.
  env_.server().StallWebSocketReads(true);
  const ID16 read_before = BobSends("还读得到");
  ASSERT_TRUE(alice_->AwaitEventOf<MessageReceived>(
      [&](const MessageReceived& e) { return e.msg_id == read_before; }, 10s));
  const ID16 msg = BobSends("只给 alice");
  const std::vector<wire::MissingDevice> forged{{carol->user(), carol->device()}};
  ASSERT_EQ(env_.server().SendFrame(wire::MissingDevicesFrame(msg, 1, forged), bob_->device()), 1u);
  env_.server().StallWebSocketReads(false);
  ExpectReceivedOnce(*alice_, msg);
  EXPECT_EQ(EnvelopesOf(env_.server(), msg).size(), 1u);
  EXPECT_EQ(KeysRequestsBy(env_.server(), carol->user(), bob_->user()), 0u);
  EXPECT_TRUE(env_.server().Mailbox(carol->device()).empty());
}

}  // namespace
}  // namespace norvalet::session
