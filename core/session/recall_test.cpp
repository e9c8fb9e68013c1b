/*
 * Exercises recalling messages and sending typing notices, from the bare rule check up to calls on
 * a whole client. The CheckRecallable cases need just a message row and a clock value. The
 * RecallTest cases run alice's client on a fake clock, put rows straight into her store so that
 * send time, state and author can be chosen freely, and then read back the row, the control queue,
 * the change notices and the log. Where change notices are checked, DrainChanges runs before the
 * act, so that what the setup caused is not mistaken for its effect.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <mutex>

#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/e2ee/ids.h"
#include "core/e2ee/seal.h"
#include "core/session/client.h"
#include "core/session/connection.h"
#include "core/session/errors.h"
#include "core/session/recall.h"
#include "core/session/session_test_util.h"
#include "core/wire/envelope.h"
#include "core/wire/frames.h"

namespace norvalet::session {
namespace {

using ::testing::Contains;
using testing::Device;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::SessionEnv;
using testing::TestContext;

// Unix milliseconds handed to the check as the current time, so ages are exact: a message sent at
// kNow - 120'000 is 120 s old to the millisecond.
constexpr int64_t kNow = 1'800'000'000'000;

store::Message OwnSent(int64_t sent_at, store::MessageState state) {
  store::Message m;
  m.outgoing = true;
  m.sent_at = sent_at;
  m.state = state;
  return m;
}

TEST(CheckRecallableTest, AppliesTheRulesInOrder) {
  struct Case {
    const char* name;
    store::Message message;
    const char* want;  // empty: allowed
  };
  // Delivered and sent at kNow, this row would be allowed if it were outgoing, so the refusal
  // below can come from the outgoing flag alone.
  store::Message incoming = OwnSent(kNow, store::MessageState::kDelivered);
  incoming.outgoing = false;
  store::Message incoming_recalled = incoming;
  incoming_recalled.recalled = true;
  // Two rules refuse this row, being recalled and being pending. The expected text is the one for
  // recalled, which fixes that rule ahead of the state. The incoming and recalled row fixes
  // ownership ahead of both in the same way.
  store::Message recalled_pending = OwnSent(kNow, store::MessageState::kPending);
  recalled_pending.recalled = true;
  const std::string window = "session: 超过 120 秒的消息不能撤回";
  // The window includes its end: an age of 120'000 ms passes and 120'001 ms is refused. A send
  // time even 1 ms ahead of now counts as outside the window. For the smallest int64_t, now minus
  // the send time does not fit in 64 signed bits, so the check must refuse it without trusting
  // that subtraction.
  Case cases[] = {
      {"sent just now", OwnSent(kNow, store::MessageState::kSent), ""},
      {"sent 120 s ago", OwnSent(kNow - 120'000, store::MessageState::kSent), ""},
      {"sent 120.001 s ago", OwnSent(kNow - 120'001, store::MessageState::kSent), window.c_str()},
      {"sent 121 s ago", OwnSent(kNow - 121'000, store::MessageState::kSent), window.c_str()},
      {"from the future", OwnSent(kNow + 1, store::MessageState::kSent), window.c_str()},
      {"absurd send time", OwnSent(std::numeric_limits<int64_t>::min(), store::MessageState::kSent),
       window.c_str()},
      {"other device's, delivered", OwnSent(kNow - 60'000, store::MessageState::kDelivered), ""},
      {"pending", OwnSent(kNow, store::MessageState::kPending), "session: 消息尚未发出，无需撤回"},
      {"failed", OwnSent(kNow, store::MessageState::kFailed), "session: 消息尚未发出，无需撤回"},
      {"incoming", incoming, "session: 只能撤回自己发的消息"},
      {"incoming and recalled", incoming_recalled, "session: 只能撤回自己发的消息"},
      {"recalled before it was sent", recalled_pending, "session: 这条消息已经撤回过了"},
  };
  for (const Case& c : cases) {
    Status st = CheckRecallable(c.message, kNow);
    if (std::string_view(c.want).empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a successful status.
      EXPECT_TRUE(st) << c.name << ": " << st.error().Text();
    } else {
      // Ends the test here if the recall was allowed, since the next line reads an error that a
      // successful status does not have.
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error().Text(), c.want) << c.name;
    }
  }
}

TEST(CheckRecallableTest, TheTestSwitchOnlyShortensTheWindowAndTheTextNamesIt) {
  using namespace std::chrono_literals;
  // The value is read as whole milliseconds: "3000" gives 3 s. It counts only from 1 up to 120000;
  // zero, negative, longer, empty or non-numeric text falls back to 120 s, and so does "3s",
  // although it starts with a digit. A null pointer stands for no value at all.
  const struct {
    const char* value;
    Clock::Duration want;
  } windows[] = {
      {nullptr, 120s}, {"3000", 3s}, {"1", 1ms}, {"120000", 120s}, {"120001", 120s},
      {"0", 120s},     {"-5", 120s}, {"", 120s}, {"3s", 120s},
  };
  for (const auto& c : windows) {
    EXPECT_EQ(RecallWindow(c.value), c.want) << (c.value ? c.value : "(none)");
  }
  // 3'001 ms is well inside the default window but 1 ms past the 3 s passed here, so this refusal
  // shows that the argument is what counts.
  const Status late = CheckRecallable(OwnSent(kNow - 3'001, store::MessageState::kSent), kNow, 3s);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Text(), "session: 超过 3 秒的消息不能撤回");
  // The text changes with the window while the error kind stays the same, so callers should match
  // on the kind and not on the text.
  EXPECT_TRUE(late.error().Is(MessageMarks::kErrRecallTooLate));
  EXPECT_TRUE(CheckRecallable(OwnSent(kNow - 3'000, store::MessageState::kSent), kNow, 3s));
}

// Collects the log lines written during its lifetime. The sink holds a pointer to this object, so
// the destructor must take it out before the mutex and the vector are gone. The mutex lets the
// sink and a reader run on different threads, and Lines hands out a copy that can be searched
// without the lock.
class LogLines {
 public:
  LogLines() {
    log::SetSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogLines() { log::SetSink({}); }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// True when a single line holds all the parts, in whatever order. Parts spread over several lines
// do not count: lines "a" and "b" do not satisfy {"a", "b"}, while "b a" does.
bool AnyLineHas(const std::vector<std::string>& lines, std::initializer_list<std::string> parts) {
  for (const auto& l : lines) {
    bool all = true;
    for (const auto& p : parts) all = all && l.find(p) != std::string::npos;
    if (all) return true;
  }
  return false;
}

// Gives each test three accounts and alice's two direct conversations, already in her store. Only
// alice runs on the fake clock, so only her view of time moves when a test advances it. SetUp does
// not connect her client; a test that needs a live connection calls Connect itself.
class RecallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClientOptions options;
    options.clock = &clock_;
    alice_ = env_.NewAccount("alice", options);
    bob_ = env_.NewAccount("bob");
    carol_ = env_.NewAccount("carol");
    // Conversation IDs are computed from the two user IDs, so the client can arrive at the same ID
    // from a peer's user ID alone.
    with_bob_ = e2ee::ConversationID(alice_->user(), bob_->user());
    with_carol_ = e2ee::ConversationID(alice_->user(), carol_->user());
    const std::pair<ID16, ID16> convs[] = {{with_bob_, bob_->user()},
                                           {with_carol_, carol_->user()}};
    for (const auto& [conv, peer] : convs) {
      store::Conversation row;
      row.conv_id = conv;
      row.peer_user_id = peer;
      // A fatal failure in SetUp keeps the test body from running, so no test works without its
      // conversations.
      ASSERT_TRUE(alice_->store->conversations().UpsertConversation(ctx_, row));
    }
  }

  Client& client() { return *alice_->client; }
  int64_t Now() const { return clock_.NowUnixMillis(); }

  // Puts a row into alice's store as if it had been sent and received at sent_at, with alice as
  // its author unless a sender is given. The final false is the argument the receive path sets to
  // true for incoming messages, so rows made here do not count as unread, even incoming ones.
  ID16 Store(const ID16& conv, int64_t sent_at, store::MessageState state, bool outgoing = true,
             std::optional<ID16> sender = std::nullopt) {
    auto msg_id = e2ee::NewMessageID(FromUnixMillis(sent_at));
    EXPECT_TRUE(msg_id);
    store::Message m;
    m.msg_id = *msg_id;
    m.conv_id = conv;
    m.sender_user_id = sender ? *sender : alice_->user();
    m.sent_at = sent_at;
    m.received_at = sent_at;
    m.kind = "text";
    m.body = "你好";
    m.state = state;
    m.outgoing = outgoing;
    auto inserted = alice_->store->messages().InsertMessage(ctx_, m, "你好", false);
    // Checks two things: that the store call succeeded and that the row was new. Tests store
    // several messages at the same instant, so an ID that came out twice would show up here.
    EXPECT_TRUE(inserted && *inserted);
    return *msg_id;
  }

  // The outer result says whether the read worked, the inner optional whether the row exists. If
  // either is missing, the failure is recorded and a blank row returned, so the caller can go on
  // without dereferencing nothing.
  store::Message Read(const ID16& msg_id) {
    auto m = alice_->store->messages().Message(ctx_, msg_id);
    EXPECT_TRUE(m && *m);
    return m && *m ? **m : store::Message{};
  }

  // A failed read also yields an empty list, so it is the expectation in here that keeps an
  // IsEmpty check from passing on a broken store.
  std::vector<store::Outbox> ControlQueue() {
    auto q = alice_->store->outbox().PendingControlOutboxAfter(ctx_, 0, ID16{}, 100);
    EXPECT_TRUE(q);
    return q ? *q : std::vector<store::Outbox>{};
  }

  // Sender and conversation are set independently, which lets a test make carol speak in the
  // conversation of alice and bob.
  wire::Header HeaderFrom(const ID16& sender, const ID16& conv) {
    wire::Header h;
    h.SenderUserID = sender;
    h.ConversationID = conv;
    h.SentAtMillis = Now();
    return h;
  }

  // Takes the target as text and not as an ID, so that a malformed one can be passed too.
  payload::Payload RecallOf(std::string target) {
    payload::Payload p;
    p.t = payload::kKindRecall;
    p.target = std::move(target);
    return p;
  }

  // The order matters: members are destroyed in reverse, so alice's client, which holds a pointer
  // to clock_, goes first, then the environment, then the clock.
  FakeClock clock_;
  SessionEnv env_;
  std::unique_ptr<Device> alice_, bob_, carol_;
  ID16 with_bob_{}, with_carol_{};
  Context ctx_ = TestContext();
};

TEST_F(RecallTest, RecallSendsTheTargetToThePeerAndClearsTheMessage) {
  // The oldest age still allowed. The fake clock stands still between this line and the recall, so
  // the message cannot slip past the limit.
  const ID16 msg = Store(with_bob_, Now() - 120'000, store::MessageState::kSent);
  alice_->DrainChanges();

  Status st = client().marks().Recall(ctx_, msg, bob_->user());
  ASSERT_TRUE(st) << st.error().Text();

  const store::Message after = Read(msg);
  EXPECT_TRUE(after.recalled);
  EXPECT_FALSE(after.body);
  auto conv = alice_->store->conversations().Conversation(ctx_, with_bob_);
  ASSERT_TRUE(conv && *conv);
  EXPECT_EQ((*conv)->last_preview, std::string(store::kPreviewRecalled));

  // Without a connection the recall waits in the control queue until the server takes it.
  const auto queued = ControlQueue();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].conv_id, with_bob_);
  // Opened with bob's identity and alice as the sender, which shows that the queued envelope is
  // addressed to bob and comes from alice.
  auto opened = testing::OpenEnvelopeFor(*bob_->id(), *alice_->id(), queued[0].envelope);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->body.t, "recall");
  EXPECT_EQ(opened->body.target, HexEncode(msg));
  EXPECT_EQ(opened->header.ConversationID, with_bob_);
  EXPECT_EQ(opened->header.Class, wire::kClassNormal);
  EXPECT_EQ(opened->header.Flags & wire::kFlagHasPush, 0);

  const auto changes = alice_->DrainChanges();
  // Message changes are keyed by the conversation, not by the message that changed.
  EXPECT_THAT(changes, Contains(TableChange{"message", HexEncode(with_bob_)}));
  EXPECT_THAT(changes, Contains(TableChange{"conversation", ""}));
}

TEST_F(RecallTest, RefusedRecallsSendAndChangeNothing) {
  const ID16 stale = Store(with_bob_, Now() - 121'000, store::MessageState::kSent);
  const ID16 pending = Store(with_bob_, Now(), store::MessageState::kPending);
  const ID16 incoming =
      Store(with_bob_, Now(), store::MessageState::kDelivered, false, bob_->user());
  const ID16 recalled = Store(with_bob_, Now(), store::MessageState::kSent);
  ASSERT_TRUE(alice_->store->messages().MarkRecalled(ctx_, recalled));
  const ID16 to_carol = Store(with_carol_, Now(), store::MessageState::kSent);
  const ID16 missing{0x42};
  struct Case {
    const char* name;
    ID16 msg;
    std::string want;
  } cases[] = {
      {"outside the window", stale, "session: 超过 120 秒的消息不能撤回"},
      {"pending", pending, "session: 消息尚未发出，无需撤回"},
      {"someone else's", incoming, "session: 只能撤回自己发的消息"},
      {"already recalled", recalled, "session: 这条消息已经撤回过了"},
      {"missing", missing, "session: 消息不存在"},
      // Bob is named, but the message lives in the conversation with Carol.
      {"another conversation", to_carol, "session: 消息不属于与该联系人的会话"},
  };
  for (const Case& c : cases) {
    Status st = client().marks().Recall(ctx_, c.msg, bob_->user());
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().Text(), c.want) << c.name;
    // The missing message has no row to read, and the recalled one had its flag set by the setup,
    // so neither can show that a refusal left things alone.
    if (c.msg != missing && c.msg != recalled) {
      EXPECT_FALSE(Read(c.msg).recalled) << c.name;
    }
  }
  // Checked once after the whole loop: an entry queued by one of the refused recalls would still
  // be here.
  EXPECT_THAT(ControlQueue(), IsEmpty());
  // Named with the right peer, the same message is recalled.
  Status st = client().marks().Recall(ctx_, to_carol, carol_->user());
  EXPECT_TRUE(st) << st.error().Text();
  EXPECT_THAT(ControlQueue(), ::testing::SizeIs(1));
}

// No conversation is stored for the group ID. The refusal rests on the message, which lives in the
// direct chat with bob, and an unknown message ID gets an error kind of its own.
TEST_F(RecallTest, RecallGroupRefusesAMessageOfAnotherConversation) {
  const ID16 direct = Store(with_bob_, Now(), store::MessageState::kSent);
  const ID16 group{0x77};
  Status st = client().marks().RecallGroup(ctx_, group, direct);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(MessageMarks::kErrRecallNotInGroup));
  EXPECT_EQ(st.error().Text(), "session: 消息不属于该群");
  EXPECT_FALSE(Read(direct).recalled);

  st = client().marks().RecallGroup(ctx_, group, ID16{0x01});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(MessageMarks::kErrMessageMissing));
  EXPECT_THAT(ControlQueue(), IsEmpty());
}

TEST_F(RecallTest, ReceivedRecallsApplyOnlyForTheAuthor) {
  LogLines logs;
  const ID16 from_bob =
      Store(with_bob_, Now(), store::MessageState::kDelivered, false, bob_->user());
  // Never named by a recall below, so it shows that a recall touches its target and nothing else
  // in the conversation.
  const ID16 also_from_bob =
      Store(with_bob_, Now(), store::MessageState::kDelivered, false, bob_->user());
  alice_->DrainChanges();

  // A recall by someone who did not write the message is refused and acknowledged.
  Status st = client().marks().ApplyRecall(ctx_, HeaderFrom(carol_->user(), with_bob_),
                                           RecallOf(HexEncode(from_bob)));
  // Success is the point here: the receive path acknowledges a control message only when its
  // handler returns Ok, so an error would bring the refused recall back again and again.
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_FALSE(Read(from_bob).recalled);
  EXPECT_TRUE(
      AnyLineHas(logs.Lines(), {"拒绝越权撤回", HexEncode(ByteView(carol_->user()).first(4)),
                                HexEncode(ByteView(bob_->user()).first(4))}));
  EXPECT_THAT(alice_->DrainChanges(), IsEmpty());

  // No window applies on receipt, and a repeated recall is applied again.
  clock_.Advance(std::chrono::hours(24));
  // The server may deliver the same recall twice. Changes are drained in each round, so the second
  // round has to produce its own notices.
  for (int round = 0; round < 2; ++round) {
    st = client().marks().ApplyRecall(ctx_, HeaderFrom(bob_->user(), with_bob_),
                                      RecallOf(HexEncode(from_bob)));
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_TRUE(Read(from_bob).recalled);
    const auto changes = alice_->DrainChanges();
    EXPECT_THAT(changes, Contains(TableChange{"message", HexEncode(with_bob_)}));
    EXPECT_THAT(changes, Contains(TableChange{"conversation", ""}));
  }
  EXPECT_FALSE(Read(also_from_bob).recalled);

  // A target not stored (yet) and a malformed one are dropped without error.
  EXPECT_TRUE(client().marks().ApplyRecall(ctx_, HeaderFrom(bob_->user(), with_bob_),
                                           RecallOf(HexEncode(ID16{0x55}))));
  EXPECT_TRUE(client().marks().ApplyRecall(ctx_, HeaderFrom(bob_->user(), with_bob_),
                                           RecallOf("not-an-id")));
  EXPECT_TRUE(AnyLineHas(logs.Lines(), {"撤回消息里的目标 ID 非法", "not-an-id"}));
  EXPECT_THAT(alice_->DrainChanges(), IsEmpty());
  EXPECT_FALSE(Read(also_from_bob).recalled);
}

TEST_F(RecallTest, TypingIsSentOnlyOverALiveConnection) {
  {
    // A device without an account has no identity, and SendTyping reports that as an error, unlike
    // a missing connection, which it passes over quietly.
    auto bare = env_.NewDevice("bare");
    Status st = bare->client->marks().SendTyping(ctx_, true, bob_->user());
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(kErrNoIdentity));
  }
  // Without a connection, and to oneself, there is nothing to tell.
  EXPECT_TRUE(client().marks().SendTyping(ctx_, true, bob_->user()));
  EXPECT_THAT(ControlQueue(), IsEmpty());
  ASSERT_TRUE(client().connection().Connect(ctx_));
  // Waits until the connection is reported as up. A notice sent earlier could be dropped for want
  // of a connection, and the checks below would then prove nothing.
  ASSERT_TRUE(alice_->AwaitEventOf<ConnStateChanged>(
      [](const ConnStateChanged& e) { return e.state == transport::ConnState::kConnected; }));
  EXPECT_TRUE(client().marks().SendTyping(ctx_, true, alice_->user()));
  ASSERT_TRUE(env_.server().AwaitLiveWebSockets(1, alice_->device()));
  EXPECT_THAT(env_.server().Mailbox(bob_->device()), IsEmpty());

  Status st = client().marks().SendTyping(ctx_, false, bob_->user());
  ASSERT_TRUE(st) << st.error().Text();
  std::optional<testing::OpenedEnvelope> typing;
  // Goes through the frames the server logged until one opens as an envelope from alice to bob.
  // The first byte is the frame type and the envelope follows it, so empty frames are skipped
  // before that byte is read.
  ASSERT_TRUE(env_.server().AwaitFrames([&](const std::vector<testserver::LoggedFrame>& frames) {
    for (const auto& f : frames) {
      if (f.bytes.empty() || f.bytes[0] != wire::kFrameSend) continue;
      typing = testing::OpenEnvelopeFor(*bob_->id(), *alice_->id(), ByteView(f.bytes).subspan(1));
      if (typing) return true;
    }
    return false;
  }));
  EXPECT_EQ(typing->body.t, "typing");
  // Compared as an optional, so a notice that left the flag out would fail here and not pass for
  // false.
  EXPECT_EQ(typing->body.active, std::optional<bool>(false));
  // The sequence number is the clock's milliseconds times 1000, so 5 ms would give 5000. Exact
  // equality works because the fake clock has not moved since the send.
  EXPECT_EQ(typing->body.seq, std::optional<int64_t>(Now() * 1000));
  EXPECT_EQ(typing->header.Class, wire::kClassTransient);
  EXPECT_EQ(typing->header.ConversationID, with_bob_);
  // A transient notice is never queued.
  EXPECT_THAT(ControlQueue(), IsEmpty());
  client().connection().Disconnect();
}

}  // namespace
}  // namespace norvalet::session
