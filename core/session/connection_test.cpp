#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "core/base/codec.h"
#include "core/e2ee/ids.h"
#include "core/session/connection.h"
#include "core/session/directory.h"
#include "core/session/errors.h"
#include "core/session/receive.h"
#include "core/session/send.h"
#include "core/session/session_test_util.h"
#include "core/session/staged.h"
#include "core/session/test_seams.h"
#include "core/transport/routes.h"
#include "testing/server/server_frames.h"

namespace norvalet::session {
namespace {

using namespace std::chrono_literals;
using testing::Device;
using testing::SessionEnv;
using testing::TestContext;

using testing::RandomID;

bool IsConnected(const Event& e) {
  const auto* state = std::get_if<ConnStateChanged>(&e);
  return state && state->state == transport::ConnState::kConnected;
}

bool Accepted(const Event& e, const ID16& msg_id) {
  const auto* accepted = std::get_if<MessageAccepted>(&e);
  return accepted && accepted->msg_id == msg_id;
}

// The envelopes of one device's send frames that carry this message ID.
std::vector<Bytes> EnvelopesSent(const testserver::TestServer& server, const ID16& device,
                                 const ID16& msg_id) {
  return testing::SentEnvelopesOf(server.Frames(), msg_id, device);
}

TEST(WebsocketURLTest, FollowsTheScheme) {
  struct Case {
    std::string base;
    std::string url;  // empty: refused
  };
  const std::vector<Case> cases = {
      {"https://h", "wss://h/v1/ws"},
      {"http://h:8080", "ws://h:8080/v1/ws"},
      {"https://h/base/", "wss://h/base//v1/ws"},
      {"HTTPS://h", ""},
      {"ftp://h", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    auto url = WebsocketURL(c.base);
    if (c.url.empty()) {
      ASSERT_FALSE(url.has_value());
      EXPECT_EQ(url.error().Text(), "session: 无法从 \"" + c.base + "\" 推出 WebSocket 地址");
    } else {
      ASSERT_TRUE(url.has_value()) << url.error().Text();
      EXPECT_EQ(*url, c.url);
    }
  }
}

class ConnectionTest : public ::testing::Test {
 protected:
  SessionEnv env;
  Context ctx = TestContext();
};

TEST_F(ConnectionTest, NothingWithoutAnAccount) {
  auto blank = env.NewDevice("blank");
  auto st = blank->client->connection().Connect(ctx);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(kErrNoIdentity));
  EXPECT_EQ(blank->client->connection().Current(), nullptr);
  blank->client->connection().WakeConnection();
  blank->client->connection().Disconnect();
  EXPECT_EQ(blank->client->connection().pump_wg().count(), 0);
}

TEST_F(ConnectionTest, OneConnectionUntilDisconnectStopsEveryTask) {
  auto alice = env.NewAccount("alice");
  Client& c = *alice->client;
  ASSERT_TRUE(c.connection().Connect(ctx));
  const std::shared_ptr<transport::WsConnection> first = c.connection().Current();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(c.connection().Connect(ctx));
  EXPECT_EQ(c.connection().Current(), first);
  ASSERT_TRUE(alice->AwaitEvent(IsConnected));
  EXPECT_TRUE(env.server().AwaitLiveWebSockets(1, alice->device()));
  // The pump and its three loops at least.
  EXPECT_GE(c.connection().pump_wg().count(), 4);

  c.connection().Disconnect();
  EXPECT_EQ(c.connection().Current(), nullptr);
  EXPECT_EQ(c.connection().pump_wg().count(), 0);
  EXPECT_TRUE(env.server().AwaitLiveWebSockets(0, alice->device()));
  c.connection().Disconnect();

  ASSERT_TRUE(c.connection().Connect(ctx));
  EXPECT_NE(c.connection().Current(), first);
  EXPECT_TRUE(alice->AwaitEvent(IsConnected));
}

TEST_F(ConnectionTest, ServerErrorFrameBecomesANotice) {
  auto alice = env.NewAccount("alice");
  ASSERT_TRUE(alice->client->connection().Connect(ctx));
  ASSERT_TRUE(env.server().AwaitLiveWebSockets(1, alice->device()));
  env.server().SendFrame(testserver::BacklogFrame(3), alice->device());
  env.server().SendFrame(testserver::ErrorFrame(409, "x"), alice->device());
  auto notice = alice->AwaitEventOf<ErrorNotice>();
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->message, "服务端错误 409: x");
}

TEST_F(ConnectionTest, AcceptanceTouchesOnlyThisDevicesOutgoingMessages) {
  auto alice = env.NewAccount("alice");
  auto bob = env.NewAccount("bob");
  Client& c = *bob->client;
  const ID16 conv = e2ee::ConversationID(alice->user(), bob->user());

  auto own = c.sender().SendTextWith(ctx, alice->user(), "mine", std::nullopt, {});
  ASSERT_TRUE(own.has_value()) << own.error().Text();
  ASSERT_TRUE(bob->store->outbox().Outbox(ctx, *own).value().has_value());
  auto incoming_at = [&](const ID16& user) {
    wire::Header h;
    h.ConversationID = conv;
    h.MessageID = RandomID();
    h.SenderUserID = user;
    h.SenderDeviceID = RandomID();
    h.SentAtMillis = c.clock().NowUnixMillis();
    payload::Payload body;
    body.t = "text";
    body.b = "theirs";
    EXPECT_TRUE(c.receiver().ApplyIncoming(ctx, h, body, 5));
    return h.MessageID;
  };
  const ID16 from_peer = incoming_at(alice->user());
  const ID16 from_other_device = incoming_at(bob->user());

  struct Case {
    std::string name;
    ID16 msg_id;
    bool marked;
  };
  const std::vector<Case> cases = {
      {"sent here", *own, true},
      {"received from the peer", from_peer, false},
      {"sent by the account's other device", from_other_device, false},
      {"a control message without a row", RandomID(), true},
  };
  int64_t env_id = 900;
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    bob->DrainEvents();
    ++env_id;
    ConnectionSeam::HandleInbound(
        c, ctx,
        wire::Inbound{.Type = wire::kFrameAccepted, .EnvID = env_id, .MessageID = cs.msg_id});
    bool announced = false;
    for (const Event& e : bob->DrainEvents()) {
      if (Accepted(e, cs.msg_id)) {
        announced = true;
        EXPECT_EQ(std::get<MessageAccepted>(e).env_id, env_id);
      }
    }
    EXPECT_EQ(announced, cs.marked);
    auto row = bob->store->messages().Message(ctx, cs.msg_id).value();
    if (!row) continue;
    if (cs.marked) {
      EXPECT_EQ(row->state, store::MessageState::kSent);
      EXPECT_EQ(row->env_id, env_id);
    } else {
      EXPECT_EQ(row->state, store::MessageState::kDelivered);
      EXPECT_EQ(row->env_id, 5);
    }
  }
  EXPECT_FALSE(bob->store->outbox().Outbox(ctx, *own).value().has_value());
}

TEST_F(ConnectionTest, EveryConnectCatchesUp) {
  auto alice = env.NewAccount("alice");
  auto bob = env.NewAccount("bob");
  Client& c = *alice->client;

  // Queued while offline: an encrypted text with an outbox entry, and a staged one without.
  auto queued = c.sender().SendTextWith(ctx, bob->user(), "queued", std::nullopt, {});
  ASSERT_TRUE(queued.has_value()) << queued.error().Text();
  auto conv = c.directory().EnsurePeerConversation(ctx, bob->user());
  ASSERT_TRUE(conv.has_value()) << conv.error().Text();
  auto staged = c.staged().StageText(ctx, conv->conv_id, "staged", std::nullopt, {});
  ASSERT_TRUE(staged.has_value()) << staged.error().Text();

  ASSERT_TRUE(c.connection().Connect(ctx));
  EXPECT_TRUE(alice->AwaitEvent([&](const Event& e) { return Accepted(e, *queued); }));
  EXPECT_TRUE(alice->AwaitEvent([&](const Event& e) { return Accepted(e, *staged); }));
  // The staged-text resend leaves what has an outbox entry to the outbox flush.
  EXPECT_EQ(EnvelopesSent(env.server(), alice->device(), *queued).size(), 1u);
  EXPECT_EQ(EnvelopesSent(env.server(), alice->device(), *staged).size(), 1u);

  // An entry still waiting at the next connect goes out again then.
  const std::vector<Bytes> sent = EnvelopesSent(env.server(), alice->device(), *queued);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(alice->store->outbox().EnqueueOutbox(
      ctx, store::Outbox{.msg_id = *queued,
                         .conv_id = conv->conv_id,
                         .envelope = sent[0],
                         .created_at = c.clock().NowUnixMillis()}));
  alice->DrainEvents();
  ASSERT_EQ(env.server().DropWebSockets(alice->device()), 1u);
  c.connection().WakeConnection();
  EXPECT_TRUE(alice->AwaitEvent(IsConnected));
  EXPECT_TRUE(alice->AwaitEvent([&](const Event& e) { return Accepted(e, *queued); }));
  EXPECT_EQ(EnvelopesSent(env.server(), alice->device(), *queued).size(), 2u);
  EXPECT_FALSE(alice->store->outbox().Outbox(ctx, *queued).value().has_value());
}

TEST_F(ConnectionTest, RefusedTokenLogsInAgainWithGrowingWaits) {
  FakeClock clock;
  FakeClock conn_clock;
  ClientOptions options;
  options.clock = &clock;
  options.conn.clock = &conn_clock;
  auto alice = env.NewAccount("alice", options);
  Client& c = *alice->client;

  constexpr int kFailures = 16;
  env.server().RevokeToken(alice->api->Token());
  testserver::Fault fault = testserver::Fault::Status("/v1/auth/challenge", 500);
  fault.times = kFailures;
  env.server().AddFault(fault);
  ASSERT_TRUE(c.connection().Connect(ctx));
  const std::shared_ptr<transport::WsConnection> first = c.connection().Current();

  // The refused handshake ends the pump and its loops. Time is moved only after that, so
  // the loops never sleep for anything near the re-login waits.
  ASSERT_TRUE(c.connection().pump_wg().WaitFor(10s));
  auto replaced = [&] {
    std::shared_ptr<transport::WsConnection> now = c.connection().Current();
    return now != nullptr && now != first;
  };
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (!replaced() && std::chrono::steady_clock::now() < give_up) {
    // Time moves only while somebody waits on it; more than a wait needs does no harm.
    if (clock.AwaitSleepers(1, 20ms)) clock.Advance(30s);
  }
  ASSERT_TRUE(replaced());
  std::vector<Clock::Duration> waits = clock.SleepLog();
  waits.erase(waits.begin(), std::find(waits.begin(), waits.end(), Clock::Duration(2s)));
  ASSERT_GE(waits.size(), static_cast<size_t>(kFailures));
  waits.resize(kFailures);
  std::vector<Clock::Duration> expected;
  for (int n = 1; n <= kFailures; ++n)
    expected.push_back(std::chrono::seconds(std::min(2 * n, 30)));
  EXPECT_EQ(waits, expected);

  ASSERT_TRUE(alice->AwaitEvent(IsConnected));
  EXPECT_TRUE(env.server().AwaitLiveWebSockets(1, alice->device()));
  EXPECT_NE(c.connection().Current(), nullptr);
  EXPECT_NE(c.connection().Current(), first);
}

TEST_F(ConnectionTest, RevokedDeviceStopsTheSession) {
  auto alice = env.NewAccount("alice");
  auto second = env.AddDevice(*alice, "alice-2");
  ASSERT_TRUE(transport::RevokeDevice(*alice->api, ctx, second->device()));

  ASSERT_TRUE(second->client->connection().Connect(ctx));
  ASSERT_TRUE(second->AwaitEventOf<SessionRevoked>());
  EXPECT_EQ(second->client->connection().Current(), nullptr);
  EXPECT_EQ(second->client->connection().pump_wg().count(), 0);
  EXPECT_NE(second->id(), nullptr);
  EXPECT_EQ(env.server().LiveWebSockets(second->device()), 0u);
}

}  // namespace
}  // namespace norvalet::session
