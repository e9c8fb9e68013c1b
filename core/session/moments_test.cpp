/*
 * Runs SessionEnv devices through the path of a moments key: taking one in, the timing of the
 * update loop, and sending one to a contact. The apply tests call ApplyMomentsKey directly and
 * check the stored epoch key, the wake signal reached through MomentsSeam and the list of table
 * changes. The loop tests run MomentsUpdateLoop on a thread of its own against a FakeClock, so
 * they wait until the loop sleeps before they move time. The send tests look at the outbox, the
 * grant record and the receiver's store.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/clock.h"
#include "core/base/codec.h"
#include "core/base/context.h"
#include "core/base/random.h"
#include "core/payload/payload.h"
#include "core/session/client.h"
#include "core/session/connection.h"
#include "core/session/moments.h"
#include "core/session/moments_test_util.h"
#include "core/session/session_test_util.h"
#include "core/session/test_seams.h"
#include "core/wire/header.h"
#include "testing/support/wait.h"

namespace norvalet::session {
namespace {

using namespace std::chrono_literals;
using testing::SessionEnv;
using testing::TestContext;

// Refusals are compared by their whole text. A body that lacks both epoch and key expects
// kNoEpoch, which pins the epoch check ahead of the key check.
constexpr std::string_view kNoEpoch = "session: 朋友圈密钥缺 epochId";
constexpr std::string_view kBadMEK = "session: 朋友圈密钥必须是 base64 的 32 字节";

using testing::RandomID;

using testing::MomentKeyOf;
using testing::MomentsKeyBody;

// Leaves epoch_id and mek unset, so ApplyMomentsKey has to find both in the JSON text of b.
payload::Payload InnerKeyBody(std::string b) {
  payload::Payload body;
  body.t = std::string(payload::kKindMomentsKey);
  body.b = std::move(b);
  return body;
}

// Spins (never sleeps) until pred holds; false after the time-out.
using testsupport::Eventually;

TEST(ApplyMomentsKey, StoresTheKeyUnderTheSender) {
  SessionEnv env;
  auto dev = env.NewAccount("keys");
  const Key32 mek = MomentKeyOf(7);
  const std::string mek_b64 = Base64Encode(mek);
  struct Case {
    std::string name;
    payload::Payload body;
    uint32_t epoch;
  };
  // The last case takes 4294967295, the largest value a uint32_t holds, so reading the inner epoch
  // as a signed 32-bit number would fail here.
  const std::vector<Case> cases = {
      {"body fields", MomentsKeyBody(3, mek), 3},
      {"inner text", InnerKeyBody(R"({"epochId":7,"mek":")" + mek_b64 + R"("})"), 7},
      {"body fields win over the inner text",
       [&] {
         payload::Payload b = MomentsKeyBody(4, mek);
         // The inner mek AAAA decodes to three bytes and would be refused, so success under epoch
         // 4 shows that neither inner value was used.
         b.b = R"({"epochId":99,"mek":"AAAA"})";
         return b;
       }(),
       4},
      {"largest epoch", InnerKeyBody(R"({"epochId":4294967295,"mek":")" + mek_b64 + R"("})"),
       4294967295u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Changes and a wake-up left over from the case before would otherwise mix with what this one
    // is checked for.
    dev->DrainChanges();
    (void)MomentsSeam::WakeSignalOf(*dev->client).TryTake();
    wire::Header header;
    // A new sender for each case keeps a key stored by an earlier one from answering the lookup.
    header.SenderUserID = RandomID();

    // The device's own clock is read on both sides of the call, which bounds received_at without a
    // fixed time.
    const int64_t before = dev->client->clock().NowUnixMillis();
    ASSERT_TRUE(dev->client->moments().ApplyMomentsKey(TestContext(), header, c.body).has_value());
    const int64_t after = dev->client->clock().NowUnixMillis();

    auto stored =
        dev->client->Store().moments().MomentEpochKey(TestContext(), header.SenderUserID, c.epoch);
    // The outer value says that the query worked, the inner one that a key was found.
    ASSERT_TRUE(stored.has_value()) << stored.error().Text();
    ASSERT_TRUE(stored->has_value());
    EXPECT_EQ((*stored)->mek, mek);
    EXPECT_GE((*stored)->received_at, before);
    EXPECT_LE((*stored)->received_at, after);
    EXPECT_EQ((*stored)->valid_from, (*stored)->received_at);
    EXPECT_TRUE(MomentsSeam::WakeSignalOf(*dev->client).TryTake());
    // The whole list is compared, so a second notice for the same key would fail too.
    const std::vector<TableChange> want = {TableChange{"momentKey", ""}};
    EXPECT_EQ(dev->DrainChanges(), want);
  }
}

// Epoch 2 first gets the bytes 1 to 32, then 50 to 81 from the same sender. The lookup must return
// the second set, so the first arrival does not win.
TEST(ApplyMomentsKey, ALaterKeyOfTheSameEpochReplacesTheStoredOne) {
  SessionEnv env;
  auto dev = env.NewAccount("rekey");
  wire::Header header;
  header.SenderUserID = RandomID();
  ASSERT_TRUE(dev->client->moments().ApplyMomentsKey(TestContext(), header,
                                                     MomentsKeyBody(2, MomentKeyOf(1))));
  ASSERT_TRUE(dev->client->moments().ApplyMomentsKey(TestContext(), header,
                                                     MomentsKeyBody(2, MomentKeyOf(50))));
  auto stored =
      dev->client->Store().moments().MomentEpochKey(TestContext(), header.SenderUserID, 2);
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ((*stored)->mek, MomentKeyOf(50));
}

TEST(ApplyMomentsKey, RefusesBodiesWithoutAUsableKey) {
  SessionEnv env;
  auto dev = env.NewAccount("badkeys");
  const Key32 mek = MomentKeyOf(9);
  const std::string mek_b64 = Base64Encode(mek);
  const Key32 short_key_source = MomentKeyOf(3);
  // 31 and 33 bytes lie on either side of the required 32. Both are encoded properly, so the
  // length alone is what gets refused.
  const std::string short_b64 = Base64Encode(ByteView(short_key_source).first(31));
  Bytes long_key(short_key_source.begin(), short_key_source.end());
  long_key.push_back(0x33);
  const std::string long_b64 = Base64Encode(long_key);
  struct Case {
    std::string name;
    payload::Payload body;
    std::string_view want;
  };
  // Cases that expect kBadMEK carry the valid epoch 1, so the key is their sole defect. 4294967296
  // is one more than a uint32_t holds; cut to 32 bits it would turn into 0 instead of being
  // refused.
  const std::vector<Case> cases = {
      {"nothing at all", InnerKeyBody(""), kNoEpoch},
      {"inner text not JSON", InnerKeyBody("{epochId:1"), kNoEpoch},
      {"inner text not an object", InnerKeyBody("[1]"), kNoEpoch},
      {"inner epoch missing", InnerKeyBody(R"({"mek":")" + mek_b64 + R"("})"), kNoEpoch},
      {"inner epoch a string", InnerKeyBody(R"({"epochId":"1","mek":")" + mek_b64 + R"("})"),
       kNoEpoch},
      {"inner epoch negative", InnerKeyBody(R"({"epochId":-1,"mek":")" + mek_b64 + R"("})"),
       kNoEpoch},
      {"inner epoch too large",
       InnerKeyBody(R"({"epochId":4294967296,"mek":")" + mek_b64 + R"("})"), kNoEpoch},
      {"inner mek missing", InnerKeyBody(R"({"epochId":1})"), kBadMEK},
      {"inner mek a number", InnerKeyBody(R"({"epochId":1,"mek":5})"), kBadMEK},
      {"mek not Base64",
       [&] {
         payload::Payload b = MomentsKeyBody(1, mek);
         b.mek = "not base64!";
         return b;
       }(),
       kBadMEK},
      {"mek of 31 bytes",
       [&] {
         payload::Payload b = MomentsKeyBody(1, mek);
         b.mek = short_b64;
         return b;
       }(),
       kBadMEK},
      {"mek of 33 bytes",
       [&] {
         payload::Payload b = MomentsKeyBody(1, mek);
         b.mek = long_b64;
         return b;
       }(),
       kBadMEK},
      {"mek in the URL alphabet",
       [&] {
         payload::Payload b = MomentsKeyBody(1, mek);
         // The seed 0xF0 makes the two alphabets differ: the bytes F3 F4 F5 encode to 8/T1 in the
         // standard one and to 8_T1 here. A seed without such a character could not show the
         // difference.
         b.mek = Base64UrlEncode(MomentKeyOf(0xF0));
         return b;
       }(),
       kBadMEK},
  };
  wire::Header header;
  // One sender serves all cases, so the lookup after the loop would find a key that any of them
  // had stored.
  header.SenderUserID = RandomID();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dev->DrainChanges();
    Status st = dev->client->moments().ApplyMomentsKey(TestContext(), header, c.body);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), c.want);
    // A refusal must have no side effects: no wake-up and no change notice.
    EXPECT_FALSE(MomentsSeam::WakeSignalOf(*dev->client).TryTake());
    EXPECT_TRUE(dev->DrainChanges().empty());
  }
  auto latest =
      dev->client->Store().moments().LatestMomentEpochKey(TestContext(), header.SenderUserID);
  ASSERT_TRUE(latest.has_value());
  EXPECT_FALSE(latest->has_value());
}

// Keeps MomentsUpdateLoop running for the length of a test. Time moves only through clock_, so the
// sleeps the loop asks for can be compared exactly.
class MomentsLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dev_ = env_.NewDevice("loop", ClientOptions{.clock = &clock_});
    auto [ctx, cancel] = WithCancel(TestContext());
    ctx_ = ctx;
    cancel_ = cancel;
    // ctx_ and cancel_ are set before the thread starts, because the loop reads ctx_ through this.
    loop_ = std::thread([this] { dev_->client->moments().MomentsUpdateLoop(ctx_); });
  }
  void TearDown() override {
    // Cancelling comes first, since the join would otherwise wait for a loop that has no reason to
    // end. A test may have joined the thread already, hence the check.
    cancel_();
    if (loop_.joinable()) loop_.join();
  }
  // The loop has called Sleep `sleeps` times in all and waits in the last one.
  bool AsleepAfter(size_t sleeps) {
    // The count tells which sleep it is, and the sleeper tells that the loop is really in it.
    // Advancing the clock before that could move time past a sleep not yet begun.
    return Eventually([&] { return clock_.SleepLog().size() == sleeps && clock_.Sleepers() == 1; });
  }
  std::vector<Clock::Duration> Log() { return clock_.SleepLog(); }

  SessionEnv env_;
  // Declared before dev_ and so destroyed after it, because the device's client holds a pointer to
  // this clock.
  FakeClock clock_;
  std::unique_ptr<testing::Device> dev_;
  Context ctx_ = Context::Background();
  CancelFunc cancel_;
  std::thread loop_;
};

TEST_F(MomentsLoopTest, WakeUpsDuringTheSettleMergeAndTicksKeepTheirGrid) {
  ASSERT_TRUE(AsleepAfter(1));
  EXPECT_EQ(Log()[0], Clock::Duration(5min));

  // A wake-up after 60 s: 500 ms settle, and the wake-ups meanwhile are taken with it.
  clock_.Advance(60s);
  // 60 s do not complete the five-minute sleep, so the count stays at one.
  ASSERT_TRUE(AsleepAfter(1));
  MomentsSeam::WakeSignalOf(*dev_->client).Notify();
  ASSERT_TRUE(AsleepAfter(2));
  EXPECT_EQ(Log()[1], Clock::Duration(500ms));
  // Two more signals during the settle must neither start settles of their own nor outlast this
  // one.
  MomentsSeam::WakeSignalOf(*dev_->client).Notify();
  MomentsSeam::WakeSignalOf(*dev_->client).Notify();
  clock_.Advance(500ms);
  // The next wait is for the tick five minutes after the start, not woken by the merged ones.
  ASSERT_TRUE(AsleepAfter(3));
  // 300 s less 60 s and 0.5 s leaves 239.5 s. A loop that restarted its interval after each
  // wake-up would ask for the full 300 s.
  EXPECT_EQ(Log()[2], Clock::Duration(5min - 60s - 500ms));
  EXPECT_FALSE(MomentsSeam::WakeSignalOf(*dev_->client).TryTake());

  // The tick: settle again, then wait for the following tick.
  clock_.Advance(5min - 60s - 500ms);
  ASSERT_TRUE(AsleepAfter(4));
  EXPECT_EQ(Log()[3], Clock::Duration(500ms));
  clock_.Advance(500ms);
  ASSERT_TRUE(AsleepAfter(5));
  // The settle counts against the interval, so 299.5 s remain and the ticks do not drift by 500 ms
  // each round.
  EXPECT_EQ(Log()[4], Clock::Duration(5min - 500ms));
}

// The clock never advances here, so the cancelled context alone can end the settle. The join
// returns once the loop has left, and a log of two entries shows that it began no further sleep.
TEST_F(MomentsLoopTest, EndsWithItsContextWhileSettling) {
  ASSERT_TRUE(AsleepAfter(1));
  MomentsSeam::WakeSignalOf(*dev_->client).Notify();
  ASSERT_TRUE(AsleepAfter(2));
  cancel_();
  loop_.join();
  EXPECT_EQ(Log().size(), 2u);
}

TEST(SendMomentsKeyTo, ToTheOwnUserAloneSendsNothingAndGrantsNothing) {
  SessionEnv env;
  auto dev = env.NewAccount("alone");
  const Context ctx = TestContext();
  ASSERT_TRUE(
      dev->client->moments().SendMomentsKeyTo(ctx, MomentsKeyBody(1, MomentKeyOf(1)), dev->user()));
  auto pending = dev->client->Store().outbox().PendingControlOutboxAfter(ctx, 0, ID16{}, 100);
  ASSERT_TRUE(pending.has_value());
  EXPECT_TRUE(pending->empty());
}

TEST(SendMomentsKeyTo, AContactGetsTheKeyAndTheGrantIsRecorded) {
  SessionEnv env;
  auto alice = env.NewAccount("alice");
  auto bob = env.NewAccount("bob");
  const Context ctx = TestContext();
  // Both sides connect first, since the key has to travel from one client to the other.
  ASSERT_TRUE(alice->client->connection().Connect(ctx).has_value());
  ASSERT_TRUE(bob->client->connection().Connect(ctx).has_value());

  Status sent = alice->client->moments().SendMomentsKeyTo(ctx, MomentsKeyBody(5, MomentKeyOf(0x33)),
                                                          bob->user());
  ASSERT_TRUE(sent.has_value()) << sent.error().Text();
  // The grant is looked up by the key's owner, the epoch and the receiver.
  auto granted =
      alice->client->Store().moments().HasMomentKeyGrant(ctx, alice->user(), 5, bob->user());
  ASSERT_TRUE(granted.has_value());
  EXPECT_TRUE(*granted);

  // Bob's device takes the message in on its own time, so his store is read after the change
  // notice.
  ASSERT_TRUE(bob->AwaitChange([](const TableChange& c) { return c.table == "momentKey"; }));
  auto stored = bob->client->Store().moments().MomentEpochKey(ctx, alice->user(), 5);
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ((*stored)->mek, MomentKeyOf(0x33));
  alice->client->connection().Disconnect();
  bob->client->connection().Disconnect();
}

TEST(SendMomentsKeyTo, AContactWithoutAValidDeviceFailsWithoutAGrant) {
  SessionEnv env;
  auto dev = env.NewAccount("lost");
  const Context ctx = TestContext();
  // The contact is pinned locally but unknown to the server, so its directory cannot be fetched.
  const ID16 stranger = testing::PinGhostContact(*dev, "ghost");
  EXPECT_FALSE(dev->client->moments()
                   .SendMomentsKeyTo(ctx, MomentsKeyBody(1, MomentKeyOf(1)), stranger)
                   .has_value());
  auto granted = dev->client->Store().moments().HasMomentKeyGrant(ctx, dev->user(), 1, stranger);
  // The query itself must work, so that false means no grant and not a failed read.
  ASSERT_TRUE(granted.has_value());
  EXPECT_FALSE(*granted);
}

}  // namespace
}  // namespace norvalet::session
