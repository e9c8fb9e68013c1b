/*
 * Exercises call signalling between two accounts, alice and bob, against a test server and a fake
 * clock. On the sending side alice calls the senders, and the tests open what she queued, or the
 * frame the server logged, with bob's identity to see what he would read. On the receiving side
 * bob is given hand-built headers and payloads, and the tests count the events that come out. Most
 * sending tests never connect, which keeps the control messages in the outbox where they can be
 * inspected; only the invitation test needs a live connection.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "core/base/codec.h"
#include "core/e2ee/ids.h"
#include "core/e2ee/seal.h"
#include "core/session/calls.h"
#include "core/session/client.h"
#include "core/session/connection.h"
#include "core/session/directory.h"
#include "core/session/errors.h"
#include "core/session/session_test_util.h"
#include "core/wire/envelope.h"
#include "core/wire/frames.h"

namespace norvalet::session {
namespace {

using testing::Device;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using testing::SessionEnv;
using ::testing::SizeIs;
using ::testing::StartsWith;
using testing::TestContext;

using Opened = testing::OpenedEnvelope;
using testing::OpenEnvelopeFor;

// The number makes each line unique, so that lists can be compared after sorting. An invalid
// candidate differs only in its prefix, "bogus:" in place of "candidate:", which is enough for the
// filter to reject it.
payload::CallCandidate Cand(int n, bool valid = true) {
  payload::CallCandidate c;
  c.c = (valid ? "candidate:" : "bogus:") + std::to_string(n) +
        " 1 udp 2122260223 10.0.0.1 5000 typ host";
  c.mid = "0";
  return c;
}

// Each test gets a fresh fixture, so queues, contacts and server faults don't carry over from one
// test to the next.
class CallsTest : public ::testing::Test {
 protected:
  // Both accounts run on the same fake clock, so expiry times computed in a test agree with what
  // either client sees.
  void SetUp() override {
    ClientOptions options;
    options.clock = &clock_;
    alice_ = env_.NewAccount("alice", options);
    bob_ = env_.NewAccount("bob", options);
    with_bob_ = e2ee::ConversationID(alice_->user(), bob_->user());
  }

  Client& alice() { return *alice_->client; }

  // The control envelopes alice has queued, opened as bob reads them.
  std::vector<Opened> QueuedForBob() {
    // Starts from the beginning of the queue and reads up to 100 entries, well above what any test
    // here sends.
    auto q = alice_->store->outbox().PendingControlOutboxAfter(ctx_, 0, ID16{}, 100);
    EXPECT_TRUE(q);
    std::vector<Opened> out;
    // A failed query is recorded by the EXPECT above and then treated as an empty list. ASSERT
    // can't be used here, because it needs a function that returns void.
    for (const auto& e : q ? *q : std::vector<store::Outbox>{}) {
      auto o = OpenEnvelopeFor(*bob_->id(), *alice_->id(), e.envelope);
      EXPECT_TRUE(o);
      if (o) out.push_back(*o);
    }
    return out;
  }

  // A failed ASSERT in here leaves only this helper, not the test that called it.
  void ConnectAlice() {
    ASSERT_TRUE(alice().connection().Connect(ctx_));
    // Waits for the state that SendCallInvite checks, so that an invitation sent right afterwards
    // isn't refused for coming too early.
    ASSERT_TRUE(alice_->AwaitEventOf<ConnStateChanged>(
        [](const ConnStateChanged& e) { return e.state == transport::ConnState::kConnected; }));
  }

  // Declaration order matters: members are destroyed in reverse, so the devices go before the
  // environment, and both before the clock that the clients hold a pointer to.
  FakeClock clock_;
  SessionEnv env_;
  std::unique_ptr<Device> alice_, bob_;
  ID16 with_bob_{};
  Context ctx_ = TestContext();
};

TEST_F(CallsTest, CandidatesGoInFilteredBatchesOfTwenty) {
  // An empty list is a success that queues nothing, not an error.
  ASSERT_TRUE(alice().calls().SendCallCandidates(ctx_, bob_->user(), "call-1", {}));
  EXPECT_THAT(QueuedForBob(), IsEmpty());

  // 65 candidates: a valid batch, an all-invalid batch, a batch with 5 invalid, a short tail.
  std::vector<payload::CallCandidate> cands;
  for (int i = 0; i < 20; ++i) cands.push_back(Cand(i));
  for (int i = 20; i < 40; ++i) cands.push_back(Cand(i, false));
  // Every fourth candidate is invalid: 40, 44, 48, 52 and 56. That leaves 15 valid ones in this
  // batch.
  for (int i = 40; i < 60; ++i) cands.push_back(Cand(i, i % 4 != 0));
  for (int i = 60; i < 65; ++i) cands.push_back(Cand(i));
  // Cut into twenties, the batches are 0-19 with 20 valid, 20-39 with none, 40-59 with 15 and
  // 60-64 with 5. Three messages go out. Filtering before cutting would give 20 and 20 instead, so
  // the sizes prove the order of the two steps.
  Status st = alice().calls().SendCallCandidates(ctx_, bob_->user(), "call-1", cands);
  ASSERT_TRUE(st) << st.error().Text();

  const auto sent = QueuedForBob();
  ASSERT_THAT(sent, SizeIs(3));
  std::vector<size_t> sizes;
  std::vector<payload::CallCandidate> carried;
  for (const Opened& o : sent) {
    EXPECT_EQ(o.body.t, "callCandidates");
    EXPECT_EQ(o.body.call_id, "call-1");
    EXPECT_EQ(o.header.ConversationID, with_bob_);
    EXPECT_FALSE(o.has_push);
    sizes.push_back(o.body.cands.size());
    carried.insert(carried.end(), o.body.cands.begin(), o.body.cands.end());
  }
  // Sorted so that the test doesn't depend on the order in which the outbox returns the messages.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_THAT(sizes, ElementsAre(5u, 15u, 20u));
  std::vector<payload::CallCandidate> want;
  for (const auto& c : cands) {
    if (c.c.starts_with("candidate:")) want.push_back(c);
  }
  // Compares as text, so number 10 comes before number 2. That doesn't matter, as both lists are
  // sorted the same way.
  auto by_line = [](const auto& a, const auto& b) { return a.c < b.c; };
  std::sort(carried.begin(), carried.end(), by_line);
  std::sort(want.begin(), want.end(), by_line);
  EXPECT_EQ(carried, want);
}

// Goes through three connection states in turn: never connected, connected, and waiting to
// reconnect. Only the second lets an invitation out.
TEST_F(CallsTest, InviteNeedsAnEstablishedConnectionAndTakesTheCallPath) {
  const int64_t expires = clock_.NowUnixMillis() + 60'000;
  Status st = alice().calls().SendCallInvite(ctx_, bob_->user(), "call-2", "v=0", expires);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(Calls::kErrInviteNeedsConnection));
  EXPECT_EQ(st.error().Text(), "session: 语音邀请需要已建立的长连接");

  ConnectAlice();
  st = alice().calls().SendCallInvite(ctx_, bob_->user(), "call-2", "v=0", expires);
  ASSERT_TRUE(st) << st.error().Text();
  // Filled in by the predicate below, which returns true only once it holds a value. The later
  // uses rely on the ASSERT around the wait.
  std::optional<Opened> invite;
  ASSERT_TRUE(env_.server().AwaitFrames([&](const std::vector<testserver::LoggedFrame>& frames) {
    for (const auto& f : frames) {
      // The first byte tells the kind of frame, so empty frames have to be skipped before it is
      // read. Finding the invitation under this kind shows that the voip flag took effect.
      if (f.bytes.empty() || f.bytes[0] != wire::kFrameSendVoIP) continue;
      // The envelope starts after the kind byte. A frame that can't be opened for bob is passed
      // over and the search goes on.
      invite = OpenEnvelopeFor(*bob_->id(), *alice_->id(), ByteView(f.bytes).subspan(1));
      if (invite) return true;
    }
    return false;
  }));
  EXPECT_EQ(invite->body.t, "callInvite");
  EXPECT_EQ(invite->body.call_id, "call-2");
  EXPECT_EQ(invite->body.sdp, "v=0");
  EXPECT_EQ(invite->body.expires_at, expires);
  EXPECT_TRUE(invite->has_push);
  // The push shows twice, as a part of the envelope and as a flag in the header, and the two must
  // agree.
  EXPECT_NE(invite->header.Flags & wire::kFlagHasPush, 0);
  // Never stored or queued.
  EXPECT_THAT(QueuedForBob(), IsEmpty());
  auto rows = alice_->store->messages().Messages(ctx_, with_bob_, std::nullopt, 10);
  ASSERT_TRUE(rows);
  EXPECT_THAT(*rows, IsEmpty());

  // While the connection waits to reconnect, an invitation fails at once.
  env_.server().AddFault(testserver::Fault::Status("/v1/ws", 503));
  // The 503 is set up before the sockets are dropped; the other way round, the client could
  // reconnect at once and never be seen waiting.
  env_.server().DropWebSockets(alice_->device());
  ASSERT_TRUE(alice_->AwaitEventOf<ConnStateChanged>([](const ConnStateChanged& e) {
    return e.state == transport::ConnState::kWaitingToReconnect;
  }));
  // A connection object may still exist at this point, so this covers the state test in
  // SendCallInvite and not just the missing connection.
  st = alice().calls().SendCallInvite(ctx_, bob_->user(), "call-3", "v=0", expires);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(Calls::kErrInviteNeedsConnection));
  alice().connection().Disconnect();
  env_.server().ClearFaults();
}

TEST_F(CallsTest, NegotiationIsCheckedBeforeSending) {
  // Each row breaks a single rule: empty sdp, unsupported type, empty type, zero seq, negative
  // seq. A row that passed would therefore point to the rule that is missing.
  struct Case {
    const char* sdp;
    const char* type;
    int64_t seq;
  } refused[] = {
      {"", "offer", 1},    {"v=0", "pranswer", 1}, {"v=0", "", 1},
      {"v=0", "offer", 0}, {"v=0", "answer", -1},
  };
  for (const Case& c : refused) {
    Status st =
        alice().calls().SendCallNegotiate(ctx_, bob_->user(), "call-4", c.sdp, c.type, c.seq);
    ASSERT_FALSE(st) << c.sdp << "/" << c.type << "/" << c.seq;
    EXPECT_EQ(st.error().Text(),
              "session: 通话协商要求非空 sdp、offer/answer sdpType 和正整数 seq");
  }
  // The refusals must come before anything is queued, not merely be reported afterwards.
  EXPECT_THAT(QueuedForBob(), IsEmpty());

  // Senders take any positive seq, even one that receivers will ignore.
  Status st =
      alice().calls().SendCallNegotiate(ctx_, bob_->user(), "call-4", "v=0", "answer", 2147483648);
  ASSERT_TRUE(st) << st.error().Text();
  const auto sent = QueuedForBob();
  ASSERT_THAT(sent, SizeIs(1));
  EXPECT_EQ(sent[0].body.t, "callNegotiate");
  EXPECT_EQ(sent[0].body.sdp_type, "answer");
  // One above the largest value a receiver acts on. It must arrive unchanged, not cut to 32 bits.
  EXPECT_EQ(sent[0].body.seq, std::optional<int64_t>(2147483648));
}

// Alice isn't connected here, yet the hangup succeeds and waits in the queue, where an invitation
// would have been refused.
TEST_F(CallsTest, HangupCarriesReasonAndTargetDevice) {
  ASSERT_TRUE(alice().calls().SendCallHangup(ctx_, bob_->user(), "call-5", "busy", "0a0b"));
  const auto sent = QueuedForBob();
  ASSERT_THAT(sent, SizeIs(1));
  EXPECT_EQ(sent[0].body.t, "callHangup");
  EXPECT_EQ(sent[0].body.reason, "busy");
  EXPECT_EQ(sent[0].body.to_device, "0a0b");
  EXPECT_EQ(sent[0].header.Class, wire::kClassNormal);
  EXPECT_FALSE(sent[0].has_push);
}

// Follows one message ID through the message table, the conversation preview and the outbox, as
// the log is the one call payload that is kept.
TEST_F(CallsTest, CallLogIsStoredAndPushedOnlyWhenMissed) {
  struct Case {
    const char* outcome;
    // "Missed" with a capital stands for any unknown outcome: it is stored as given but raises no
    // push.
    bool push;
  } cases[] = {{"missed", true}, {"completed", false}, {"Missed", false}};
  for (const Case& c : cases) {
    auto msg = alice().calls().SendCallLog(ctx_, bob_->user(), "call-6", c.outcome, 42);
    ASSERT_TRUE(msg) << c.outcome << ": " << msg.error().Text();

    auto row = alice_->store->messages().Message(ctx_, *msg);
    // Two levels are checked: the query may fail, or it may succeed and find no row. Both must
    // hold before the row is used.
    ASSERT_TRUE(row && *row) << c.outcome;
    EXPECT_EQ((*row)->kind, "callLog");
    EXPECT_TRUE((*row)->outgoing);
    ASSERT_TRUE((*row)->payload) << c.outcome;
    // Parses the stored payload again, so the outcome and the duration are shown to survive being
    // written and read back.
    auto kept = payload::Parse(*(*row)->payload);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->outcome, c.outcome);
    EXPECT_EQ(kept->duration_sec, std::optional<int64_t>(42));
    auto conv = alice_->store->conversations().Conversation(ctx_, with_bob_);
    ASSERT_TRUE(conv && *conv);
    EXPECT_EQ((*conv)->last_preview, std::string(store::kPreviewCallLog));

    // The outbox is searched by the same ID as the message table. The entry is still there because
    // alice never connected.
    auto queued = alice_->store->outbox().Outbox(ctx_, *msg);
    ASSERT_TRUE(queued && *queued) << c.outcome;
    auto opened = OpenEnvelopeFor(*bob_->id(), *alice_->id(), (*queued)->envelope);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->body.t, "callLog");
    EXPECT_EQ(opened->has_push, c.push) << c.outcome;
    EXPECT_EQ((opened->header.Flags & wire::kFlagHasPush) != 0, c.push) << c.outcome;
  }
}

TEST_F(CallsTest, TurnCredentialsAreReadAsTheServerSendsThem) {
  auto creds = alice().calls().TurnCredentials(ctx_);
  ASSERT_TRUE(creds) << creds.error().Text();
  EXPECT_THAT(creds->urls, ElementsAre("turn:127.0.0.1:3478?transport=udp"));
  // The part before the colon isn't compared; only the ending with the user ID in hex is fixed.
  EXPECT_THAT(creds->username, EndsWith(":" + HexEncode(alice_->user())));
  EXPECT_FALSE(creds->credential.empty());
  EXPECT_EQ(creds->ttl, 86400);

  // All four come with status 200, so the request succeeds and decoding has to fail: not JSON,
  // JSON but not an object, a ttl that is text, and urls that is not an array.
  for (const char* body : {"not json", "[1,2]", R"({"ttl":"soon"})", R"({"urls":"turn:x"})"}) {
    int fault =
        env_.server().AddFault(testserver::Fault::Status("/v1/turn/credentials", 200, body));
    creds = alice().calls().TurnCredentials(ctx_);
    // Removed before the assertions, since a failing ASSERT would leave the test with the fault
    // still set.
    env_.server().RemoveFault(fault);
    ASSERT_FALSE(creds) << body;
    EXPECT_THAT(creds.error().Text(), StartsWith("解析 TURN 凭据: ")) << body;
  }

  int fault = env_.server().AddFault(testserver::Fault::Status("/v1/turn/credentials", 503));
  creds = alice().calls().TurnCredentials(ctx_);
  env_.server().RemoveFault(fault);
  ASSERT_FALSE(creds);
  // Here the request itself fails, so the error must not carry the prefix kept for replies that
  // can't be decoded.
  EXPECT_THAT(creds.error().Text(), ::testing::Not(StartsWith("解析 TURN 凭据")));

  // A device without an account has no identity, which is checked before the server is asked.
  auto bare = env_.NewDevice("bare");
  creds = bare->client->calls().TurnCredentials(ctx_);
  ASSERT_FALSE(creds);
  EXPECT_TRUE(creds.error().Is(kErrNoIdentity));
}

TEST_F(CallsTest, ReceivedSignalsAreCheckedBeforeTheyReachTheInterface) {
  Client& bob = *bob_->client;
  // Alice becomes Bob's contact, so Bob's other devices' signals to her can be placed.
  ASSERT_TRUE(bob.directory().RefreshPeer(ctx_, alice_->user()));
  // Never made a contact of bob's, so a conversation with this ID can't be matched to a peer.
  const ID16 stranger{0x5a};
  const ID16 alice_device = alice_->device();
  const ID16 bob_other_device{0xb2};
  const ID16 conv = e2ee::ConversationID(bob_->user(), alice_->user());
  const int64_t now = clock_.NowUnixMillis();

  // Builds a header by hand, which lets a row combine a sender, a device and a conversation that a
  // real client would not send together.
  auto header = [&](const ID16& user, const ID16& device, const ID16& conv_id) {
    wire::Header h;
    h.SenderUserID = user;
    h.SenderDeviceID = device;
    h.ConversationID = conv_id;
    // Set 5 ms before the current time, so that a signal stamped with the time of receipt would be
    // noticed.
    h.SentAtMillis = now - 5;
    h.MessageID = ID16{0x11, 0x22};
    return h;
  };
  auto body = [](std::string_view kind) {
    payload::Payload p;
    p.t = std::string(kind);
    p.call_id = "c1";
    return p;
  };

  wire::Header from_alice = header(alice_->user(), alice_device, conv);
  wire::Header in_group = from_alice;
  // The value has to be non-empty, because an empty one doesn't mark a group. Everything else is
  // as in from_alice, so the extension alone causes the drop.
  in_group.Ext.push_back({wire::kExtGroupEpoch, {0, 0, 0, 3}});
  wire::Header wrong_conv = header(alice_->user(), alice_device, ID16{0x99});
  wire::Header from_self = header(bob_->user(), bob_other_device, conv);
  // The conversation ID is correctly derived, but its other party is unknown to bob, so the peer
  // can't be resolved.
  wire::Header self_unknown =
      header(bob_->user(), bob_other_device, e2ee::ConversationID(bob_->user(), stranger));

  payload::Payload invite = body("callInvite");
  invite.sdp = "v=0";
  // The tightest pair around the limit: one millisecond ahead is accepted, and the copy below that
  // expires exactly now is not.
  invite.expires_at = now + 1;
  payload::Payload expired = invite;
  expired.expires_at = now;
  payload::Payload negotiate = body("callNegotiate");
  negotiate.sdp = "v=0";
  negotiate.sdp_type = "offer";
  // The largest seq accepted. The copies that follow each change one field of this valid
  // negotiation, so each row tests one check.
  negotiate.seq = 2147483647;
  payload::Payload seq_too_big = negotiate;
  seq_too_big.seq = 2147483648;
  payload::Payload seq_missing = negotiate;
  seq_missing.seq.reset();
  payload::Payload bad_type = negotiate;
  bad_type.sdp_type = "pranswer";
  payload::Payload no_sdp = negotiate;
  no_sdp.sdp.clear();
  payload::Payload mixed = body("callCandidates");
  mixed.cands = {Cand(1), Cand(2, false), Cand(3)};
  payload::Payload all_bad = body("callCandidates");
  all_bad.cands = {Cand(1, false)};
  payload::Payload hangup = body("callHangup");
  hangup.reason = "declined";
  hangup.to_device = "abc";

  struct Case {
    const char* name;
    wire::Header h;
    payload::Payload p;
    bool posted;
  } cases[] = {
      {"invite", from_alice, invite, true},
      {"invite expiring now", from_alice, expired, false},
      {"invite in a group message", in_group, invite, false},
      {"answer in someone else's conversation", wrong_conv, body("callAnswer"), false},
      {"negotiate", from_alice, negotiate, true},
      {"negotiate seq beyond 31 bits", from_alice, seq_too_big, false},
      {"negotiate without seq", from_alice, seq_missing, false},
      {"negotiate pranswer", from_alice, bad_type, false},
      {"negotiate without sdp", from_alice, no_sdp, false},
      {"some valid candidates", from_alice, mixed, true},
      {"no valid candidate", from_alice, all_bad, false},
      {"ringing", from_alice, body("callRinging"), true},
      {"hangup from the own other device", from_self, hangup, true},
      {"own device, no matching contact", self_unknown, body("callRinging"), false},
  };
  for (const Case& c : cases) {
    // Clears events left from the setup or an earlier row, so the count below belongs to this row
    // alone.
    bob_->DrainEvents();
    Status st = bob.calls().ApplyCallSignal(ctx_, c.h, c.p);
    // Dropped signals must succeed as well; only the number of events tells them from posted ones.
    ASSERT_TRUE(st) << c.name << ": " << st.error().Text();
    const std::vector<CallSignal> signals = bob_->DrainEventsOf<CallSignal>();
    ASSERT_EQ(signals.size(), c.posted ? 1u : 0u) << c.name;
    if (!c.posted) continue;
    const CallSignal& s = signals[0];
    EXPECT_EQ(s.kind, c.p.t) << c.name;
    EXPECT_EQ(s.call_id, "c1");
    EXPECT_EQ(s.peer_user_id, alice_->user()) << c.name;
    EXPECT_EQ(s.sender_device_id, c.h.SenderDeviceID);
    // Signals from bob's other device are posted too, marked as his own, while the peer is still
    // alice.
    EXPECT_EQ(s.from_self, c.h.SenderUserID == bob_->user()) << c.name;
    EXPECT_EQ(s.sent_at, now - 5);
    EXPECT_EQ(s.msg_id, c.h.MessageID);
  }

  // The fields of each kind as the interface gets them.
  auto signal_of = [&](const wire::Header& h, const payload::Payload& p) {
    bob_->DrainEvents();
    EXPECT_TRUE(bob.calls().ApplyCallSignal(ctx_, h, p));
    // Returns the first signal as a copy. The failure below is reached only if nothing was posted,
    // and the empty signal then just lets the test go on.
    for (CallSignal& signal : bob_->DrainEventsOf<CallSignal>()) return signal;
    ADD_FAILURE() << p.t;
    return CallSignal{};
  };
  CallSignal s = signal_of(from_alice, invite);
  EXPECT_EQ(s.sdp, "v=0");
  EXPECT_EQ(s.expires_at, now + 1);
  // An invitation has no seq, and the interface sees that as 0, a value no accepted negotiation
  // can have.
  EXPECT_EQ(s.seq, 0);
  s = signal_of(from_alice, negotiate);
  EXPECT_EQ(s.seq, 2147483647);
  EXPECT_EQ(s.sdp_type, "offer");
  s = signal_of(from_alice, mixed);
  // The invalid second candidate is gone and the other two keep their order.
  EXPECT_THAT(s.cands, ElementsAre(Cand(1), Cand(3)));
  s = signal_of(from_self, hangup);
  EXPECT_EQ(s.reason, "declined");
  EXPECT_EQ(s.to_device, "abc");

  auto bare = env_.NewDevice("bare");
  // A missing identity is reported as an error, unlike the nonsense above, which is dropped with
  // success.
  Status st = bare->client->calls().ApplyCallSignal(ctx_, from_alice, invite);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(kErrNoIdentity));
}

}  // namespace
}  // namespace norvalet::session
