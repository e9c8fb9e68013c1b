/*
 * Checks the forwarder in two steps. The mapping tests call EventNameFor and EventPayloadFor
 * directly and compare names and JSON text. The ForwardEvents tests run the real loops on a thread
 * against a Server whose output goes into Lines, feed both queues by hand, and wait for the lines
 * to arrive. They also check both ways to stop: a cancelled context and a closed queue.
 */
#include "core/rpc/forwarder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/codec.h"
#include "core/rpc/ids_test_util.h"
#include "core/transport/websocket.h"
#include "testing/support/lines.h"

namespace norvalet::rpc {
namespace {

using session::CallSignal;
using session::Event;
using ::testing::ElementsAre;

using rpc::testing::H;
using rpc::testing::Id;

TEST(EventNameTest, EveryKind) {
  const std::vector<std::pair<Event, std::string>> names = {
      {session::ConnStateChanged{}, "conn.state"},
      {session::MessageReceived{}, "message.received"},
      {session::MessageAccepted{}, "message.accepted"},
      {session::IdentityChanged{}, "identity.changed"},
      {session::GhostRejected{}, "ghost.rejected"},
      {session::TypingNotice{}, "typing"},
      {session::ErrorNotice{}, "error"},
      {session::SessionRevoked{}, "session.revoked"},
      {CallSignal{}, "call.signal"},
      {session::UpgradeRequired{}, "client.upgradeRequired"},
  };
  for (const auto& [event, name] : names) {
    // The variant index in the failure message tells which kind was wrong.
    EXPECT_EQ(EventNameFor(event), name) << event.index();
  }
}

TEST(EventPayloadTest, Table) {
  struct Case {
    std::string name;
    Event event;
    std::string want;
  };
  // The expected texts are whole dumps, so a key that is added, missing or moved fails the case.
  // The state cast from 7 has no name of its own and must come out as "unknown" rather than fail.
  const std::vector<Case> cases = {
      {"conn state",
       session::ConnStateChanged{.state = transport::ConnState::kWaitingToReconnect, .attempt = 2},
       R"({"state":"waitingToReconnect","attempt":2})"},
      {"conn state after a certificate that no longer verifies",
       session::ConnStateChanged{
           .state = transport::ConnState::kWaitingToReconnect, .attempt = 3, .tls_failed = true},
       R"({"state":"waitingToReconnect","attempt":3,"reason":"tls"})"},
      {"unknown conn state",
       session::ConnStateChanged{.state = static_cast<transport::ConnState>(7)},
       R"({"state":"unknown","attempt":0})"},
      {"message received",
       session::MessageReceived{
           .conv_id = Id(1), .msg_id = Id(0xab), .outgoing = true, .sender_user_id = Id(9)},
       R"({"conversationId":")" + H(1) + R"(","messageId":")" + H(0xab) + R"(","outgoing":true})"},
      {"message accepted", session::MessageAccepted{.msg_id = Id(2), .env_id = 41},
       R"({"messageId":")" + H(2) + R"(","envId":41})"},
      {"identity changed", session::IdentityChanged{.user_id = Id(3)},
       R"({"userId":")" + H(3) + R"("})"},
      {"ghost rejected", session::GhostRejected{.user_id = Id(4), .count = 2},
       R"({"userId":")" + H(4) + R"(","count":2})"},
      {"typing, device left out",
       session::TypingNotice{
           .conv_id = Id(5), .user_id = Id(6), .device_id = Id(7), .active = true},
       R"({"conversationId":")" + H(5) + R"(","userId":")" + H(6) + R"(","active":true})"},
      {"error with empty message", session::ErrorNotice{}, R"({"message":""})"},
      {"error", session::ErrorNotice{"x"}, R"({"message":"x"})"},
      {"revoked", session::SessionRevoked{}, "{}"},
      {"upgrade", session::UpgradeRequired{}, "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EventPayloadFor(c.event).dump(), c.want);
  }
}

TEST(EventPayloadTest, CallSignals) {
  CallSignal invite{.kind = "callInvite",
                    .call_id = "c1",
                    .peer_user_id = Id(1),
                    .sender_device_id = Id(2),
                    .from_self = false,
                    .sent_at = 1700,
                    .msg_id = Id(3)};
  Json p = EventPayloadFor(invite);
  // No optional field is set here, so the exact text also proves that cands, sdpType, seq, sdp,
  // expiresAt, reason and toDevice are left out.
  EXPECT_EQ(p.dump(), R"({"kind":"invite","callId":"c1","peerUserId":")" + H(1) +
                          R"(","senderDeviceId":")" + H(2) +
                          R"(","fromSelf":false,"sentAt":1700,"messageId":")" + H(3) + R"("})");

  // The counterpart of the signal above: every optional field is set and must show up.
  CallSignal full{.kind = "callCandidates",
                  .call_id = "c2",
                  .sdp = "v=0",
                  .cands = {{.c = "cand-a", .mid = "0", .idx = 0}, {.c = "cand-b", .idx = 1}},
                  .sdp_type = "offer",
                  .seq = 4,
                  .expires_at = 99,
                  .reason = "busy",
                  .to_device = "dev",
                  .from_self = true};
  p = EventPayloadFor(full);
  EXPECT_EQ(p["kind"], "candidates");
  // The first candidate has a mid and the second none, so only the first object carries the key,
  // after idx.
  EXPECT_EQ(p["cands"].dump(), R"([{"c":"cand-a","idx":0,"mid":"0"},{"c":"cand-b","idx":1}])");
  EXPECT_EQ(p["sdpType"], "offer");
  EXPECT_EQ(p["seq"], 4);
  EXPECT_EQ(p["sdp"], "v=0");
  EXPECT_EQ(p["expiresAt"], 99);
  EXPECT_EQ(p["reason"], "busy");
  EXPECT_EQ(p["toDevice"], "dev");
  EXPECT_EQ(p["fromSelf"], true);

  // The body kinds not covered by the two signals above; an unknown one keeps the "kind" key with
  // an empty value.
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"callAnswer", "answer"},       {"callHangup", "hangup"}, {"callRinging", "ringing"},
      {"callNegotiate", "negotiate"}, {"somethingElse", ""},
  };
  for (const auto& [body, name] : kinds) {
    CallSignal s{.kind = body};
    EXPECT_EQ(EventPayloadFor(s)["kind"], name);
  }
}

// Collects what the server writes, split into lines. Writes and reads come from different threads,
// so lines_ is touched only under mu_.
class Lines {
 public:
  // The returned function holds this, so a Lines object must outlive the Server that writes
  // through it; the tests declare it first for that reason.
  Writer writer() {
    return [this](std::string_view text) -> Status {
      // One write may hold several frames, but it has to end with a line feed: a frame cut in two
      // would be counted as two lines.
      EXPECT_TRUE(text.ends_with('\n')) << "a write that ends inside a frame";
      std::lock_guard lock(mu_);
      for (std::string& line : testsupport::SplitLines(text)) lines_.push_back(std::move(line));
      cv_.notify_all();
      return Ok();
    };
  }
  bool Await(size_t n) {
    std::unique_lock lock(mu_);
    // The predicate is tested before waiting, so lines that came earlier count. After 30 seconds
    // without enough lines the result is false, and the test fails instead of hanging.
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return lines_.size() >= n; });
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// Fresh queues with room for 8 items each, more than a test offers, so that neither drop policy
// comes into play.
struct Queues {
  BoundedQueue<Event> events{8, DropPolicy::kDropOldest};
  BoundedQueue<session::TableChange> changes{8, DropPolicy::kDropNewest};
};

TEST(ForwardEventsTest, EachQueueInOrderUntilTheContextEnds) {
  Lines out;
  Server server(out.writer());
  Queues q;
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The context is copied into the thread, while server and queues are captured by reference and
  // stay alive until the join.
  std::thread forwarder([&, ctx = ctx] { ForwardEvents(ctx, server, q.events, q.changes); });

  q.changes.Offer({"message", H(1)});
  q.changes.Offer({"conversation", ""});
  // Both changes must be out before the first event is offered. The queues are read by two
  // threads, so without this wait the order of the four lines would not be fixed.
  ASSERT_TRUE(out.Await(2));
  q.events.Offer(session::SessionRevoked{});
  q.events.Offer(
      session::ConnStateChanged{.state = transport::ConnState::kConnected, .attempt = 1});
  ASSERT_TRUE(out.Await(4));
  EXPECT_THAT(
      out.lines(),
      ElementsAre(R"({"t":"evt","n":"changed","p":{"table":"message","scope":")" + H(1) + R"("}})",
                  R"({"t":"evt","n":"changed","p":{"table":"conversation"}})",
                  R"({"t":"evt","n":"session.revoked","p":{}})",
                  R"({"t":"evt","n":"conn.state","p":{"state":"connected","attempt":1}})"));

  cancel();
  // Returns only once both loops have ended, since ForwardEvents joins its second thread before it
  // returns.
  forwarder.join();
  // Nothing reads the queues any more.
  q.events.Offer(session::ErrorNotice{"late"});
  // With no reader left, each late item must stay in its queue, giving a size of 1 each, and the
  // output must stay at four lines.
  q.changes.Offer({"contact", ""});
  EXPECT_EQ(q.events.size(), 1u);
  EXPECT_EQ(q.changes.size(), 1u);
  EXPECT_EQ(out.lines().size(), 4u);
}

TEST(ForwardEventsTest, AClosedQueueEndsTheForwarder) {
  Lines out;
  Server server(out.writer());
  // Closes one queue per round and leaves the other open. The background context never ends, so
  // the forwarder can finish only if the loop on the closed queue stops the other one.
  for (bool close_events : {true, false}) {
    SCOPED_TRACE(close_events);
    Queues q;
    std::thread forwarder(
        [&] { ForwardEvents(Context::Background(), server, q.events, q.changes); });
    if (close_events) {
      q.events.Close();
    } else {
      q.changes.Close();
    }
    // This join is the check itself: if the open queue's loop were not stopped, it would never
    // return.
    forwarder.join();
  }
}

}  // namespace
}  // namespace norvalet::rpc
