/*
 * Exercises staging and transmission end to end: a device built by the fixture stages texts,
 * transmits them, and the tests compare its store (message state, outbox entry) with the frames
 * the test server logged. The deferred tests hold the store's writer or the connection's io thread
 * so that work piles up in a known order, then let go and check answers and envelopes against that
 * order. The blocking tests stall server requests to freeze a transmission midway and watch how
 * other callers, a missing connection or a missing peer change its result. Deferred answers arrive
 * on another thread, so they are recorded under a mutex and awaited before they are inspected.
 */
#include "core/session/staged.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/codec.h"
#include "core/e2ee/ids.h"
#include "core/session/client.h"
#include "core/session/directory.h"
#include "core/session/errors.h"
#include "core/session/session_test_util.h"
#include "core/session/test_seams.h"
#include "core/store/sql.h"
#include "core/store/store_test_util.h"
#include "core/transport/io_thread.h"
#include "core/transport/routes.h"
#include "core/transport/websocket.h"
#include "core/transport/websocket_test_util.h"
#include "core/wire/envelope.h"
#include "core/wire/frames.h"
#include "core/wire/header.h"
#include "testing/support/wait.h"

namespace norvalet::session {

namespace {

using namespace std::chrono_literals;
using testing::ConnectedAs;
using testing::Device;
using testing::SessionEnv;
using testing::TestContext;

// How many envelopes of this message the device handed to the server.
size_t SendsOf(const std::vector<testserver::LoggedFrame>& frames, const ID16& device,
               const ID16& msg_id) {
  size_t n = 0;
  for (const auto& f : frames) {
    // The empty check has to come before bytes[0], which would otherwise read past an empty frame.
    if (f.device != device || f.bytes.empty() || f.bytes[0] != wire::kFrameSend) continue;
    // The first byte is the frame type; the envelope starts right after it, so it is cut off
    // before parsing.
    auto env = wire::ParseEnvelope(ByteView(f.bytes).subspan(1));
    if (env && wire::ParseHeader(env->Hdr)->MessageID == msg_id) ++n;
  }
  return n;
}

// Requires that the row exists: the query result and the optional row are both dereferenced
// unchecked, so ask only about messages already stored.
store::MessageState StateOf(Device& d, const ID16& msg_id) {
  return (*d.store->messages().Message(TestContext(), msg_id))->state;
}

// The message IDs of the device's envelopes, in the order the server took them.
std::vector<ID16> SentInOrder(const std::vector<testserver::LoggedFrame>& frames,
                              const ID16& device) {
  std::vector<ID16> out;
  for (const auto& f : frames) {
    if (f.device != device || f.bytes.empty() || f.bytes[0] != wire::kFrameSend) continue;
    auto env = wire::ParseEnvelope(ByteView(f.bytes).subspan(1));
    // Repeats are kept, so comparing this list with the staged IDs catches a text sent twice as
    // well as one out of order or missing.
    if (env) out.push_back(wire::ParseHeader(env->Hdr)->MessageID);
  }
  return out;
}

// Gives each test two accounts on one test server, with alice as the sending side behind client()
// and store(). No connection exists until a test calls Connect() or sets conn_ itself, so the
// offline cases are the default state.
class StagedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alice_ = env_.NewAccount("alice");
    bob_ = env_.NewAccount("bob");
  }
  void TearDown() override {
    if (conn_) {
      // The client lets go of the connection before it is stopped, so it is not left holding a
      // stopped one. Tests that never connected have a null conn_ and skip this.
      ConnectionSeam::SetConnection(client(), nullptr);
      conn_->Stop();
    }
  }
  Client& client() { return *alice_->client; }
  store::Store& store() { return *alice_->store; }
  testserver::TestServer& server() { return env_.server(); }
  void Connect() {
    conn_ = ConnectedAs(server().WsUrl(), alice_->api->Token(), ctx_);
    ConnectionSeam::SetConnection(client(), conn_);
  }
  // Creates the conversation with its peer recorded. A transmission needs that peer: staging under
  // a bare ID works too, but transmitting such a text fails with kErrStagedNoPeer.
  ID16 ConvWithBob() {
    auto conv = client().directory().EnsurePeerConversation(ctx_, bob_->user());
    EXPECT_TRUE(conv.has_value());
    return conv->conv_id;
  }

  const Context ctx_ = TestContext();
  // Declared before the devices and the connection: members are destroyed in reverse order, so the
  // environment and its server outlive both.
  SessionEnv env_;
  std::unique_ptr<Device> alice_, bob_;
  std::shared_ptr<transport::WsConnection> conn_;
};

// The answers of deferred transmissions, in the order they came.
struct Transmissions {
  std::mutex mu;
  std::vector<std::pair<ID16, Status>> answered;
  // Whether each text's queue entry was stored when its answer came.
  std::vector<bool> queued_at_answer;

  // Takes the lock because callbacks append from another thread while the test polls. Once the
  // expected count is seen, the tests read answered directly, as no further answer is due.
  size_t Count() {
    std::lock_guard lock(mu);
    return answered.size();
  }
};

// Transmissions that do not wait for their commit leave the caller at once, share the commit of
// whatever queued beside them, and go out, and are answered, only after it, in the order they
// were asked for.
TEST_F(StagedTest, DeferredTransmissionsGoOutInTheirOrderOnlyAfterTheirCommit) {
  const ID16 conv = ConvWithBob();
  constexpr int kTexts = 5;
  std::vector<ID16> staged;
  for (int i = 0; i < kTexts; ++i) {
    auto id = client().staged().StageText(ctx_, conv, "t" + std::to_string(i), std::nullopt, {});
    ASSERT_TRUE(id.has_value()) << id.error().Text();
    staged.push_back(*id);
  }
  Connect();
  // The directory is fetched before the writer is held: it stores what it fetches.
  ASSERT_TRUE(client().sender().EncryptionTargets(ctx_, bob_->user()).has_value());
  // Read after the staging writes and the directory fetch, so the difference taken later covers
  // only the transmissions' own commit.
  const uint64_t groups_before = store().commit_group().groups();

  Transmissions t;
  {
    // While the writer is held, the five transmissions can only queue, which puts them in one
    // group. Without it the first might commit alone and the group count would depend on timing.
    store::testing::HeldWriter held(store());
    for (const ID16& id : staged) {
      // id is captured by value because the callback runs after this loop iteration, and perhaps
      // after the loop, has ended.
      client().staged().TransmitStagedTextDeferred(ctx_, id, [&, id](Status st) {
        // Looked up inside the callback, at the moment of the answer: a later check could not tell
        // an entry committed before the answer from one committed after it. A failed read counts
        // as not queued.
        const bool queued =
            store().outbox().Outbox(TestContext(), id).value_or(std::nullopt).has_value();
        std::lock_guard lock(t.mu);
        t.answered.emplace_back(id, std::move(st));
        t.queued_at_answer.push_back(queued);
      });
    }
    // Every call has returned; none is answered and nothing has gone out.
    EXPECT_EQ(store().commit_group().queued(), static_cast<size_t>(kTexts));
    EXPECT_EQ(t.Count(), 0u);
    EXPECT_TRUE(SentInOrder(server().Frames(), alice_->device()).empty());
    // Lets the held write finish, so the queued transmissions can commit.
    ASSERT_TRUE(held.Join());
  }
  ASSERT_TRUE(testsupport::Eventually([&] { return t.Count() == kTexts; }));
  // Five texts, one commit: with one commit per text the difference would be at least 5.
  EXPECT_EQ(store().commit_group().groups() - groups_before, 1u);
  std::vector<ID16> answered_order;
  for (const auto& [id, st] : t.answered) {
    EXPECT_TRUE(st) << st.error().Text();
    answered_order.push_back(id);
  }
  EXPECT_EQ(answered_order, staged);
  EXPECT_EQ(t.queued_at_answer, std::vector<bool>(kTexts, true));
  // An answer does not mean the server has logged the frame yet, so the test waits for five
  // envelopes before it compares the order.
  ASSERT_TRUE(server().AwaitFrames([&](const std::vector<testserver::LoggedFrame>& frames) {
    return SentInOrder(frames, alice_->device()).size() >= kTexts;
  }));
  EXPECT_EQ(SentInOrder(server().Frames(), alice_->device()), staged);
}

// A write queued beside deferred transmissions ends their group's transaction: it fails alone,
// and the texts are written again in a new one, answered success and sent, in their order.
TEST_F(StagedTest, DeferredTransmissionsOutliveANeighbourThatEndsTheirTransaction) {
  const ID16 conv = ConvWithBob();
  std::vector<ID16> staged;
  for (const char* text : {"kept-1", "kept-2"}) {
    auto id = client().staged().StageText(ctx_, conv, text, std::nullopt, {});
    ASSERT_TRUE(id.has_value()) << id.error().Text();
    staged.push_back(*id);
  }
  Connect();
  ASSERT_TRUE(client().sender().EncryptionTargets(ctx_, bob_->user()).has_value());

  Transmissions t;
  Status ender = Ok();
  {
    // Holding the writer makes both texts and the ending write below share a group, with the texts
    // queued first.
    store::testing::HeldWriter held(store());
    for (const ID16& id : staged) {
      client().staged().TransmitStagedTextDeferred(ctx_, id, [&, id](Status st) {
        std::lock_guard lock(t.mu);
        t.answered.emplace_back(id, std::move(st));
      });
    }
    // WriteTransaction returns only with its result, which cannot come while the writer is held,
    // so it runs on a thread of its own.
    std::thread ending([&] {
      ender = store().WriteTransaction(
          ctx_, [](store::SqlConnection& c) -> Status { return c.ExecScript("ROLLBACK"); });
    });
    // Two texts and the ending write make 3. Releasing the writer earlier could let the texts
    // commit before their neighbour joined them.
    ASSERT_TRUE(testsupport::Eventually([&] { return store().commit_group().queued() == 3; }));
    EXPECT_TRUE(held.Join());
    // The join also makes ender readable here without a lock.
    ending.join();
  }
  // The ROLLBACK itself runs, but it closes the transaction the group shares; the write that did
  // so gets kErrEndedEarly, and the error does not reach the texts.
  ASSERT_FALSE(ender);
  EXPECT_TRUE(ender.error().Is(store::kErrEndedEarly)) << ender.error().Text();
  ASSERT_TRUE(testsupport::Eventually([&] { return t.Count() == 2; }));
  for (const auto& [id, st] : t.answered) EXPECT_TRUE(st) << st.error().Text();
  ASSERT_TRUE(server().AwaitFrames([&](const std::vector<testserver::LoggedFrame>& frames) {
    return SentInOrder(frames, alice_->device()).size() >= staged.size();
  }));
  // The exact match also shows that writing the texts a second time did not send them a second
  // time.
  EXPECT_EQ(SentInOrder(server().Frames(), alice_->device()), staged);
}

// Texts whose group's commit fails answer that failure, are marked failed and never go out; the
// text asked for after them is written in the next group and goes out.
TEST_F(StagedTest, DeferredTransmissionsWhoseCommitFailsAreMarkedFailedAndNeverSent) {
  const ID16 conv = ConvWithBob();
  std::vector<ID16> staged;
  for (const char* text : {"lost-1", "lost-2", "later"}) {
    auto id = client().staged().StageText(ctx_, conv, text, std::nullopt, {});
    ASSERT_TRUE(id.has_value()) << id.error().Text();
    staged.push_back(*id);
  }
  Connect();
  ASSERT_TRUE(client().sender().EncryptionTargets(ctx_, bob_->user()).has_value());
  // A row that breaks a constraint checked only at the commit fails the whole group's commit.
  ASSERT_TRUE(store().Write(ctx_, [](store::SqlConnection& c) {
    // Temporary tables exist only on the connection that created them, so they are made through
    // the store's write path, where the later INSERT finds them.
    return c.ExecScript(
        "CREATE TEMP TABLE parent (id INTEGER PRIMARY KEY);"
        "CREATE TEMP TABLE child (pid INTEGER REFERENCES parent (id) DEFERRABLE INITIALLY "
        "DEFERRED)");
  }));

  Transmissions t;
  // Builds the callback for one text: id is copied into it, while t is reached by reference and
  // must still exist when the answer comes.
  auto record = [&](const ID16& id) {
    return [&, id](Status st) {
      std::lock_guard lock(t.mu);
      t.answered.emplace_back(id, std::move(st));
    };
  };
  Status breaker = Ok();
  {
    store::testing::HeldWriter held(store());
    client().staged().TransmitStagedTextDeferred(ctx_, staged[0], record(staged[0]));
    client().staged().TransmitStagedTextDeferred(ctx_, staged[1], record(staged[1]));
    std::thread breaking([&] {
      breaker = store().WriteTransaction(ctx_, [](store::SqlConnection& c) -> Status {
        // No parent row with id 1 exists. Because the foreign key is deferred, the INSERT succeeds
        // and the violation surfaces only at COMMIT, after the texts in the group have been
        // written.
        return c.ExecScript("INSERT INTO child (pid) VALUES (1)");
      });
    });
    // Both texts and the breaking write must be queued before the writer is released, or the texts
    // could commit in a group without the violation.
    ASSERT_TRUE(testsupport::Eventually([&] { return store().commit_group().queued() == 3; }));
    // The held write is expected to fail too, since a refused COMMIT undoes everything written in
    // that transaction.
    EXPECT_FALSE(held.Join());
    breaking.join();
  }
  EXPECT_FALSE(breaker);
  ASSERT_TRUE(testsupport::Eventually([&] { return t.Count() == 2; }));
  // The state can be checked as soon as the answers are in, because a message is marked failed
  // before its error is answered. The outbox entries went with the rolled back transaction, so
  // nothing is left to send later.
  for (const auto& [id, st] : t.answered) {
    ASSERT_FALSE(st);
    EXPECT_EQ(store::PrimaryCode(st.error()), SQLITE_CONSTRAINT) << st.error().Text();
    EXPECT_EQ(StateOf(*alice_, id), store::MessageState::kFailed);
    EXPECT_FALSE(store().outbox().Outbox(ctx_, id)->has_value());
  }

  // The offending child row was rolled back with its group, so this commit has no violation left
  // to trip over. Two answers are already recorded, so this one lands at index 2.
  client().staged().TransmitStagedTextDeferred(ctx_, staged[2], record(staged[2]));
  ASSERT_TRUE(testsupport::Eventually([&] { return t.Count() == 3; }));
  EXPECT_TRUE(t.answered[2].second) << t.answered[2].second.error().Text();
  ASSERT_TRUE(server().AwaitFrames([&](const std::vector<testserver::LoggedFrame>& frames) {
    return !SentInOrder(frames, alice_->device()).empty();
  }));
  // The only envelope is the later text's; a lost text sent in spite of its failed commit would
  // show up here as an extra ID.
  EXPECT_EQ(SentInOrder(server().Frames(), alice_->device()), std::vector<ID16>{staged[2]});
}

// The connection's queue stays full (its io thread is held, so its writer can take nothing): a
// transmitted text waits for room off the store's answering thread, so the texts staged after it
// are answered at once, before it; once the queue drains every text goes out, in order.
TEST_F(StagedTest, AFullConnectionQueueDelaysOnlyTheTextsThatWaitForIt) {
  const ID16 conv = ConvWithBob();
  auto first = client().staged().StageText(ctx_, conv, "first", std::nullopt, {});
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  // Fetched ahead, so that the first text's transmission is held up by the full queue and not by a
  // directory request.
  ASSERT_TRUE(client().sender().EncryptionTargets(ctx_, bob_->user()).has_value());
  // Declared before the connection that runs on it, so it is destroyed after it. That is also why
  // the connection stays local here: the fixture's conn_ would outlive this thread.
  transport::IoThread io;
  auto conn = ConnectedAs(server().WsUrl(), alice_->api->Token(), ctx_, &io);
  ConnectionSeam::SetConnection(client(), conn);
  // Does TearDown's work for the local connection on every way out of the test, including a failed
  // ASSERT, which returns early.
  struct Unset {
    Client& client;
    std::shared_ptr<transport::WsConnection> conn;
    ~Unset() {
      ConnectionSeam::SetConnection(client, nullptr);
      conn->Stop();
    }
  } unset{client(), conn};

  // Declared after unset and so destroyed before it: on an early return the io thread is released
  // before the connection is stopped.
  std::optional<transport::IoHold> hold(std::in_place, io);
  // The writer takes one frame and is stuck with it; 64 more fill the queue.
  ASSERT_TRUE(conn->Ack(1).has_value());
  // Zero queued frames shows the writer has taken the first one. Without this wait that frame
  // could still occupy a place, and the 64 below would not all fit.
  ASSERT_TRUE(testsupport::Eventually([&] { return transport::ConnTestPeer::Queued(*conn) == 0; }));
  // Acknowledges 2 to 65, which is 64 frames. The refusal of the next one confirms that the queue
  // is full before the text is transmitted.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(conn->Ack(2 + i).has_value()) << i;
  ASSERT_TRUE(conn->Ack(99).error().Is(transport::kErrQueueFull));

  Transmissions t;
  auto record = [&](const ID16& id) {
    return [&, id](Status st) {
      std::lock_guard lock(t.mu);
      t.answered.emplace_back(id, std::move(st));
    };
  };
  client().staged().TransmitStagedTextDeferred(ctx_, *first, record(*first));
  std::mutex mu;
  std::vector<Result<ID16>> later;
  for (const char* text : {"second", "third"}) {
    // These stages share the answering thread with the first transmission. If that one waited for
    // room on this thread, neither callback would run and the wait below would time out.
    client().staged().StageTextDeferred(ctx_, conv, text, std::nullopt, {}, [&](Result<ID16> id) {
      std::lock_guard lock(mu);
      later.push_back(std::move(id));
    });
  }
  ASSERT_TRUE(testsupport::Eventually([&] {
    std::lock_guard lock(mu);
    return later.size() == 2;
  }));
  // The first text still waits for room, while the stages behind it have their answers.
  EXPECT_EQ(t.Count(), 0u);
  // Relies on the stage answers arriving in the order they were asked for, which makes staged[1]
  // "second" and staged[2] "third".
  std::vector<ID16> staged{*first};
  for (const Result<ID16>& id : later) {
    ASSERT_TRUE(id.has_value()) << id.error().Text();
    staged.push_back(*id);
  }
  // Asked for while the queue is still full, so they have to line up behind the first text and
  // must not overtake it when room appears.
  client().staged().TransmitStagedTextDeferred(ctx_, staged[1], record(staged[1]));
  client().staged().TransmitStagedTextDeferred(ctx_, staged[2], record(staged[2]));

  // Releases the io thread: the writer drains the acknowledgements, and the waiting texts get
  // their places.
  hold.reset();
  ASSERT_TRUE(testsupport::Eventually([&] { return t.Count() == 3; }));
  for (const auto& [id, st] : t.answered) EXPECT_TRUE(st) << st.error().Text();
  ASSERT_TRUE(server().AwaitFrames([&](const std::vector<testserver::LoggedFrame>& frames) {
    return SentInOrder(frames, alice_->device()).size() >= staged.size();
  }));
  EXPECT_EQ(SentInOrder(server().Frames(), alice_->device()), staged);
}

// Staging needs no connection and no known conversation: the test checks the message row, the
// conversation row created with it, the absence of an outbox entry and the single change notice.
TEST_F(StagedTest, StagingStoresAPendingTextAndSendsNothing) {
  const payload::Quote quote{.mid = std::string(32, 'b'), .preview = "earlier"};
  const ID16 conv{0x31};
  // Discards the notices left from the setup, so the drain further down sees only what staging
  // caused.
  alice_->DrainChanges();
  auto staged = client().staged().StageText(ctx_, conv, "draft", quote, {"u1"});
  ASSERT_TRUE(staged.has_value()) << staged.error().Text();

  auto row = store().messages().Message(ctx_, *staged);
  ASSERT_TRUE(row.has_value() && row->has_value());
  const store::Message& m = **row;
  EXPECT_EQ(m.conv_id, conv);
  EXPECT_EQ(m.sender_user_id, alice_->user());
  EXPECT_EQ(m.sender_device_id, alice_->device());
  EXPECT_EQ(m.kind, "text");
  EXPECT_EQ(m.body, "draft");
  EXPECT_EQ(m.state, store::MessageState::kPending);
  EXPECT_TRUE(m.outgoing);
  EXPECT_TRUE(m.verified);
  EXPECT_FALSE(m.env_id.has_value());
  EXPECT_LE(m.sent_at, m.received_at);
  ASSERT_TRUE(m.payload.has_value());
  EXPECT_EQ(*payload::Parse(*m.payload),
            (payload::Payload{.t = "text", .b = "draft", .quote = quote, .mentions = {"u1"}}));
  auto c = store().conversations().Conversation(ctx_, conv);
  ASSERT_TRUE(c.has_value() && c->has_value());
  EXPECT_EQ((*c)->kind, store::ConversationKind::kDirect);
  // StageText receives only a conversation ID, so the row it creates cannot name a peer; the peer
  // has to be set before the text can be transmitted.
  EXPECT_FALSE((*c)->peer_user_id.has_value());
  EXPECT_EQ((*c)->last_preview, "draft");
  EXPECT_EQ((*c)->unread_count, 0);
  EXPECT_FALSE(store().outbox().Outbox(ctx_, *staged)->has_value());
  EXPECT_EQ(alice_->DrainChanges(), (std::vector<TableChange>{{"message", HexEncode(conv)}}));

  // A device without an identity cannot stage: the call is refused with kErrNoIdentity.
  auto bare = env_.NewDevice("bare");
  auto refused = bare->client->staged().StageText(ctx_, conv, "x", std::nullopt, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(kErrNoIdentity));
}

TEST_F(StagedTest, ConcurrentTransmissionsShareOneFlightAndOneEnvelope) {
  const ID16 conv = ConvWithBob();
  auto staged = client().staged().StageText(ctx_, conv, "once", std::nullopt, {});
  ASSERT_TRUE(staged.has_value());
  Connect();

  // The owner waits for the peer's directory until the test lets it go.
  server().AddFault(testserver::Fault::Stall("/v1/keys/" + HexEncode(bob_->user())));
  constexpr int kCallers = 4;
  std::vector<Status> results(kCallers);
  std::vector<std::thread> callers;
  callers.emplace_back([&] { results[0] = client().staged().TransmitStagedText(ctx_, *staged); });
  // The directory request shows that the first caller owns the flight and is stuck inside its
  // send. Only then do the others start, so they find the flight instead of racing to create it.
  ASSERT_TRUE(server().AwaitRequests([&](const std::vector<testserver::LoggedRequest>& reqs) {
    for (const auto& r : reqs) {
      if (r.path == "/v1/keys/" + HexEncode(bob_->user())) return true;
    }
    return false;
  }));
  for (int i = 1; i < kCallers; ++i) {
    callers.emplace_back(
        [&, i] { results[i] = client().staged().TransmitStagedText(ctx_, *staged); });
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Each of the four callers holds the flight and flights_ holds it once more, so 5 means that all
  // of them have joined. The deadline turns a caller that never joins into a failed assertion
  // instead of an endless loop.
  while (StagedSeam::FlightHolders(client(), *staged) < kCallers + 1 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(StagedSeam::FlightHolders(client(), *staged), kCallers + 1);
  // Lets the stalled directory request be answered, which frees the owner and, through the flight,
  // its three waiters.
  server().ClearFaults();
  for (auto& t : callers) t.join();

  for (int i = 0; i < kCallers; ++i) EXPECT_TRUE(results[i].has_value()) << i;
  // The flight is removed when the send is over, so a later call for the same message starts
  // afresh.
  EXPECT_EQ(StagedSeam::FlightHolders(client(), *staged), 0);
  ASSERT_TRUE(server().AwaitFrames([&](const std::vector<testserver::LoggedFrame>& frames) {
    return SendsOf(frames, alice_->device(), *staged) >= 1;
  }));
  EXPECT_EQ(SendsOf(server().Frames(), alice_->device(), *staged), 1u);
  EXPECT_TRUE(store().outbox().Outbox(ctx_, *staged)->has_value());
  // Handing the envelope over does not make the message sent: it stays pending and keeps its
  // outbox entry.
  EXPECT_EQ(StateOf(*alice_, *staged), store::MessageState::kPending);
}

// Three callers meet on one flight: the owner, a waiter that stays, and a waiter whose context is
// cancelled. The cancellation ends only that caller's wait, while the owner's failure reaches the
// one that stayed.
TEST_F(StagedTest, WaitersShareTheOwnersFailureAndMayStopWaiting) {
  const ID16 conv = ConvWithBob();
  auto staged = client().staged().StageText(ctx_, conv, "once", std::nullopt, {});
  ASSERT_TRUE(staged.has_value());
  const std::string keys = "/v1/keys/" + HexEncode(bob_->user());
  server().AddFault(testserver::Fault::Stall(keys));

  Status owner, waiter;
  std::thread first([&] { owner = client().staged().TransmitStagedText(ctx_, *staged); });
  ASSERT_TRUE(server().AwaitRequests([&](const std::vector<testserver::LoggedRequest>& reqs) {
    for (const auto& r : reqs) {
      if (r.path == keys) return true;
    }
    return false;
  }));
  auto [impatient, cancel] = WithCancel(ctx_);
  Status gave_up;
  std::thread second([&] { waiter = client().staged().TransmitStagedText(ctx_, *staged); });
  std::thread third(
      [&, c = impatient] { gave_up = client().staged().TransmitStagedText(c, *staged); });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Three callers and the entry in flights_ make 4; cancelling earlier could hit the third caller
  // before it was waiting.
  while (StagedSeam::FlightHolders(client(), *staged) < 4 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(StagedSeam::FlightHolders(client(), *staged), 4);
  cancel();
  // This join returns while the directory request is still stalled, so the cancelled caller did
  // not wait for the owner.
  third.join();
  ASSERT_FALSE(gave_up.has_value());
  EXPECT_TRUE(gave_up.error().Is(kErrCanceled));

  // The peer's account is gone by the time the stalled directory request is answered.
  ASSERT_TRUE(transport::RevokeDevice(*bob_->api, ctx_, bob_->device()).has_value());
  // Cleared only after the peer's device is revoked; in the other order the request could be
  // answered while the device still existed, and the send would succeed.
  server().ClearFaults();
  first.join();
  second.join();
  ASSERT_FALSE(owner.has_value());
  ASSERT_FALSE(waiter.has_value());
  EXPECT_EQ(waiter.error().Text(), owner.error().Text());
  EXPECT_EQ(StateOf(*alice_, *staged), store::MessageState::kFailed);
}

// Follows one text through three attempts: the first queues it offline and succeeds, the second
// finds the entry but no connection and marks it failed, and the third sends the stored envelope
// once connected.
TEST_F(StagedTest, TransmittingWhileDisconnectedQueuesTheEnvelope) {
  const ID16 conv = ConvWithBob();
  auto staged = client().staged().StageText(ctx_, conv, "offline", std::nullopt, {});
  ASSERT_TRUE(staged.has_value());

  ASSERT_TRUE(client().staged().TransmitStagedText(ctx_, *staged).has_value());
  EXPECT_EQ(StateOf(*alice_, *staged), store::MessageState::kPending);
  auto queued = store().outbox().Outbox(ctx_, *staged);
  ASSERT_TRUE(queued.has_value() && queued->has_value());
  // A copy, kept to compare with the entry after the later attempts.
  const Bytes envelope = (*queued)->envelope;
  EXPECT_EQ(wire::ParseHeader(wire::ParseEnvelope(envelope)->Hdr)->MessageID, *staged);
  // The staged row is the one kept.
  EXPECT_EQ((*store().messages().Message(ctx_, *staged))->body, "offline");

  // Asked again while still offline, the queued envelope cannot go out.
  alice_->DrainChanges();
  Status again = client().staged().TransmitStagedText(ctx_, *staged);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().Is(StagedTexts::kErrStagedNotConnected));
  EXPECT_EQ(again.error().Text(), "session: 尚未连接");
  EXPECT_EQ(StateOf(*alice_, *staged), store::MessageState::kFailed);
  // Marking the message failed produces one notice for its conversation; the outbox entry stays,
  // so the text can still go out later.
  EXPECT_EQ(alice_->DrainChanges(), (std::vector<TableChange>{{"message", HexEncode(conv)}}));
  EXPECT_TRUE(store().outbox().Outbox(ctx_, *staged)->has_value());

  // Once connected, the failed message goes out with the very envelope that was queued.
  Connect();
  ASSERT_TRUE(client().staged().TransmitStagedText(ctx_, *staged).has_value());
  ASSERT_TRUE(server().AwaitFrames([&](const std::vector<testserver::LoggedFrame>& frames) {
    return SendsOf(frames, alice_->device(), *staged) >= 1;
  }));
  EXPECT_EQ(SendsOf(server().Frames(), alice_->device(), *staged), 1u);
  // Equal bytes show that the retry reused the stored entry and did not replace it with a newly
  // encrypted one.
  EXPECT_EQ((*store().outbox().Outbox(ctx_, *staged))->envelope, envelope);
}

TEST_F(StagedTest, ATransmissionRacingTheConnectLeavesTheQueuedTextPendingWithoutAFailure) {
  const ID16 conv = ConvWithBob();
  auto staged = client().staged().StageText(ctx_, conv, "racing", std::nullopt, {});
  ASSERT_TRUE(staged.has_value());
  // Without a connection this only stores the outbox entry, so the second attempt below takes the
  // path for a text that is already queued.
  ASSERT_TRUE(client().staged().TransmitStagedText(ctx_, *staged).has_value());
  ASSERT_TRUE(store().outbox().Outbox(ctx_, *staged)->has_value());

  // A connection that exists but is not up yet: its handshake is held by the server.
  server().AddFault(testserver::Fault::Stall("/v1/ws"));
  // Kept in conn_, so TearDown detaches and stops it like any other.
  conn_ = transport::NewConn(transport::ConnConfig{
      .Platform = "windows", .URL = server().WsUrl(), .Token = alice_->api->Token()});
  conn_->Start(ctx_);
  ConnectionSeam::SetConnection(client(), conn_);
  // Waits until the handshake has reached the server, where the fault holds it, so the state
  // checked next stays kConnecting during the attempt.
  ASSERT_TRUE(testsupport::Eventually([&] {
    for (const auto& r : server().Requests()) {
      if (r.path == "/v1/ws") return true;
    }
    return false;
  }));
  ASSERT_EQ(conn_->State(), transport::ConnState::kConnecting);

  // Once up, the connection's outbox flush sends the entry: the text is on its way.
  EXPECT_TRUE(client().staged().TransmitStagedText(ctx_, *staged).has_value());
  // With no connection at all, the same second attempt would have marked the message failed; one
  // that is still connecting is enough to keep it pending.
  EXPECT_EQ(StateOf(*alice_, *staged), store::MessageState::kPending);
  EXPECT_TRUE(store().outbox().Outbox(ctx_, *staged)->has_value());
  server().ClearFaults();
}

TEST_F(StagedTest, MessagesThatAreNotThisDevicesToSendAreRefusedUnchanged) {
  const ID16 conv = ConvWithBob();
  // A text another device of the account staged, as account data would bring it here.
  store::Message other{.msg_id = ID16{0x61},
                       .conv_id = conv,
                       .sender_user_id = alice_->user(),
                       .sender_device_id = ID16{0x62},
                       .sent_at = 1,
                       .received_at = 1,
                       .kind = "text",
                       .body = "theirs",
                       .payload = *payload::Payload{.t = "text", .b = "theirs"}.Encode(),
                       .outgoing = true,
                       .verified = true};
  ASSERT_TRUE(store().messages().InsertMessage(ctx_, other, "theirs", false).has_value());
  // Same content as the other row; only the ID, the sender and the direction differ, so the
  // refusal can depend on nothing else.
  store::Message received = other;
  received.msg_id = ID16{0x63};
  received.sender_user_id = bob_->user();
  received.sender_device_id = bob_->device();
  received.outgoing = false;
  ASSERT_TRUE(store().messages().InsertMessage(ctx_, received, "theirs", false).has_value());

  struct Case {
    std::string name;
    ID16 msg;
    const ErrorKind* want;
  };
  const std::vector<Case> cases = {
      {"another device's", other.msg_id, &StagedTexts::kErrStagedNotOwn},
      {"the peer's", received.msg_id, &StagedTexts::kErrStagedNotOwn},
      {"unknown", ID16{0x64}, &StagedTexts::kErrStagedNotFound},
  };
  for (const Case& c : cases) {
    Status st = client().staged().TransmitStagedText(ctx_, c.msg);
    ASSERT_FALSE(st.has_value()) << c.name;
    EXPECT_TRUE(st.error().Is(*c.want)) << c.name << ": " << st.error().Text();
  }
  // A refusal leaves the rows as they were, unlike a failed transmission of the device's own text,
  // which marks the message failed.
  EXPECT_EQ(StateOf(*alice_, other.msg_id), store::MessageState::kPending);
  EXPECT_EQ(StateOf(*alice_, received.msg_id), store::MessageState::kPending);

  auto bare = env_.NewDevice("bare");
  Status no_identity = bare->client->staged().TransmitStagedText(ctx_, ID16{0x64});
  ASSERT_FALSE(no_identity.has_value());
}

// A missing peer marks the text failed and leaves no outbox entry, yet failed is not final: after
// the peer is set the same message is accepted.
TEST_F(StagedTest, AConversationWithoutAPeerFailsTheTransmission) {
  const ID16 conv{0x71};
  auto staged = client().staged().StageText(ctx_, conv, "to whom", std::nullopt, {});
  ASSERT_TRUE(staged.has_value());
  alice_->DrainChanges();
  Status st = client().staged().TransmitStagedText(ctx_, *staged);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(StagedTexts::kErrStagedNoPeer));
  EXPECT_EQ(st.error().Text(), "session: 暂存消息缺少对端");
  EXPECT_EQ(StateOf(*alice_, *staged), store::MessageState::kFailed);
  EXPECT_EQ(alice_->DrainChanges(), (std::vector<TableChange>{{"message", HexEncode(conv)}}));
  EXPECT_FALSE(store().outbox().Outbox(ctx_, *staged)->has_value());

  // A failed message can be transmitted again once its conversation knows the peer.
  ASSERT_TRUE(store().conversations().SetConversationPeer(ctx_, conv, bob_->user()).has_value());
  // There is still no connection, so success here means that the envelope was queued, as the
  // outbox check confirms.
  EXPECT_TRUE(client().staged().TransmitStagedText(ctx_, *staged).has_value());
  EXPECT_TRUE(store().outbox().Outbox(ctx_, *staged)->has_value());
}

TEST_F(StagedTest, SentAndRecalledMessagesAreLeftAlone) {
  const ID16 conv = ConvWithBob();
  auto sent = client().staged().StageText(ctx_, conv, "accepted", std::nullopt, {});
  auto recalled = client().staged().StageText(ctx_, conv, "taken back", std::nullopt, {});
  ASSERT_TRUE(sent.has_value() && recalled.has_value());
  ASSERT_TRUE(store().messages().MarkMessageSent(ctx_, *sent, 17).has_value());
  ASSERT_TRUE(store().messages().MarkRecalled(ctx_, *recalled).has_value());
  // Connected on purpose: offline, the absence of envelopes would prove nothing about these two
  // messages.
  Connect();
  for (const ID16& id : {*sent, *recalled}) {
    // Nothing is left to do for either message, so the call answers success and creates no outbox
    // entry.
    EXPECT_TRUE(client().staged().TransmitStagedText(ctx_, id).has_value());
    EXPECT_FALSE(store().outbox().Outbox(ctx_, id)->has_value());
  }
  EXPECT_EQ(StateOf(*alice_, *sent), store::MessageState::kSent);
  EXPECT_EQ(SendsOf(server().Frames(), alice_->device(), *sent), 0u);
  EXPECT_EQ(SendsOf(server().Frames(), alice_->device(), *recalled), 0u);
}

}  // namespace
}  // namespace norvalet::session
