/*
 * Checks how a device asks for a missing epoch key, answers such requests and takes a share, and
 * how the update loop joins wake-ups. The recovery tests call the Moments methods directly with
 * handmade headers and bodies, then look at alice's control outbox, pending requests and key
 * store. A share counts only against a pending request, so those tests ask first, read the request
 * ID back and build the share around it. A fake clock moves only by Advance, which lets them stand
 * exactly on either side of the five-minute limits.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/clock.h"
#include "core/base/codec.h"
#include "core/payload/payload.h"
#include "core/session/client.h"
#include "core/session/directory.h"
#include "core/session/moments.h"
#include "core/session/moments_test_util.h"
#include "core/session/session_test_util.h"
#include "core/session/test_seams.h"
#include "core/wire/header.h"
#include "testing/support/wait.h"

namespace norvalet::session {
namespace {

using namespace std::chrono_literals;
using testing::Device;
using testing::RandomID;
using testing::SessionEnv;
using testing::TestContext;

// Byte i is seed * 3 + i, cut to eight bits: seed 5 gives 15, 16, 17 and so on. Keys of different
// small seeds thus differ from the first byte.
Key32 RecoveryKey(uint8_t seed) {
  Key32 k;
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(seed * 3 + i);
  return k;
}

// Serves requests and shares alike, since both have the same shape and only a share carries "mek".
// The request ID is taken as text, so an ID read from Pending() can be passed straight on.
payload::Payload RecoveryBody(std::string_view kind, const std::string& request_id,
                              const ID16& owner, int64_t epoch, const ID16& post,
                              std::optional<Key32> mek = std::nullopt) {
  nlohmann::json b{{"requestId", request_id},
                   {"owner", HexEncode(owner)},
                   {"epochId", epoch},
                   {"postId", HexEncode(post)}};
  if (mek) b["mek"] = Base64Encode(*mek);
  payload::Payload body;
  body.t = std::string(kind);
  body.b = b.dump();
  return body;
}

// Fills only the sender's IDs, the header fields that the request and share handlers read.
wire::Header FromDevice(const ID16& user, const ID16& device) {
  wire::Header h;
  h.SenderUserID = user;
  h.SenderDeviceID = device;
  return h;
}

// alice asks and answers on a fake clock, nobody connected: what she sends stays in her
// control outbox, one entry per message.
class MomentRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alice_ = env_.NewAccount("alice", ClientOptions{.clock = &clock_});
    bob_ = env_.NewAccount("bob");
    // Makes bob a contact of alice. Without it AnswerMomentKeyRequest would drop his requests
    // before it looked at any grant.
    ASSERT_TRUE(alice_->client->directory().RefreshPeer(ctx_, bob_->user()));
    // A first contact gets the newest own epoch from a task; let it end before anything is
    // counted.
    TaskSeam::AwaitTasks(*alice_->client);
  }
  Moments& moments() { return alice_->client->moments(); }
  // A running total, as nothing leaves the outbox; tests compare it before and after a step. The
  // limit of 1000 is far above the 64 messages of the largest test.
  size_t Sent() {
    return alice_->store->outbox().PendingControlOutboxAfter(ctx_, 0, ID16{}, 1000).value().size();
  }
  // Expired entries are still listed, because they are dropped only when the next request is made.
  std::vector<PendingMomentKeyRequest> Pending() {
    return MomentsSeam::PendingKeyRequests(*alice_->client);
  }
  std::optional<Key32> StoredKey(const ID16& owner, int64_t epoch) {
    auto k = alice_->store->moments().MomentEpochKey(ctx_, owner, epoch).value();
    if (!k) return std::nullopt;
    return k->mek;
  }
  void StoreKey(const ID16& owner, int64_t epoch, const Key32& mek) {
    // A failed ASSERT leaves this helper only, not the test that called it.
    ASSERT_TRUE(alice_->store->moments().UpsertMomentEpochKey(
        ctx_, store::MomentEpochKey{owner, epoch, mek, 1, 1}));
  }
  // Zero means that the answer was decided from the local store alone.
  size_t KeyAccessChecks() {
    size_t n = 0;
    for (const auto& r : env_.server().Requests()) n += r.path.find("/key-access/") != r.path.npos;
    return n;
  }

  SessionEnv env_;
  // alice's client holds a pointer to this clock. Members are destroyed in reverse order, so it
  // must stand before alice_.
  FakeClock clock_;
  std::unique_ptr<Device> alice_, bob_;
  Context ctx_ = TestContext();
};

TEST_F(MomentRecoveryTest, OneRequestPerOwnerAndEpochEveryFiveMinutes) {
  const std::string author = HexEncode(bob_->user());
  // Two posts of one missing key in one refresh.
  moments().RequestMissingMomentKey(ctx_, HexEncode(RandomID()), author, 3);
  // Another post, but pending entries are matched by owner and epoch, so this call returns without
  // sending.
  moments().RequestMissingMomentKey(ctx_, HexEncode(RandomID()), author, 3);
  ASSERT_EQ(Pending().size(), 1u);
  // The request goes to the own account and to the author. alice has no second device, so only the
  // message to bob is queued.
  EXPECT_EQ(Sent(), 1u);
  const std::string first = Pending()[0].record.request_id;

  clock_.Advance(4min);
  moments().RequestMissingMomentKey(ctx_, HexEncode(RandomID()), author, 3);
  EXPECT_EQ(Sent(), 1u);
  ASSERT_EQ(Pending().size(), 1u);
  EXPECT_EQ(Pending()[0].record.request_id, first);

  // The entry is now exactly five minutes old, which already counts as expired when asking: it is
  // dropped, and a new request with a new ID takes its place.
  clock_.Advance(1min);
  moments().RequestMissingMomentKey(ctx_, HexEncode(RandomID()), author, 3);
  EXPECT_EQ(Sent(), 2u);
  ASSERT_EQ(Pending().size(), 1u);
  EXPECT_NE(Pending()[0].record.request_id, first);
}

TEST_F(MomentRecoveryTest, TheSixtyFifthPendingRequestIsNotSent) {
  const std::string author = HexEncode(bob_->user());
  // Each epoch is a new entry, and the clock stands still, so none expires while the table fills
  // up.
  for (int64_t epoch = 1; epoch <= 64; ++epoch) {
    moments().RequestMissingMomentKey(ctx_, HexEncode(RandomID()), author, epoch);
  }
  ASSERT_EQ(Sent(), 64u);
  // Refused for lack of room and not queued: this key is asked for only if a later call finds a
  // free place.
  moments().RequestMissingMomentKey(ctx_, HexEncode(RandomID()), author, 65);
  EXPECT_EQ(Sent(), 64u);
  EXPECT_EQ(Pending().size(), 64u);
}

TEST_F(MomentRecoveryTest, AContactIsAnsweredOnlyWithAGrantAndTheServersConsent) {
  const ID16 post = testing::PlantMomentPost(*alice_, {bob_.get()}, "p", 3).post_id;
  const payload::Payload request =
      RecoveryBody(payload::kKindMomentsKeyRequest, HexEncode(RandomID()), alice_->user(), 3, post);
  const wire::Header from_bob = FromDevice(bob_->user(), bob_->device());
  // A refusal answers Ok and sends nothing, so the asker learns no reason.
  ASSERT_TRUE(moments().AnswerMomentKeyRequest(ctx_, from_bob, request));
  EXPECT_EQ(Sent(), 0u);
  // The local grant is looked up first; without one the server is not asked.
  EXPECT_EQ(KeyAccessChecks(), 0u);

  ASSERT_TRUE(alice_->store->moments().RecordMomentKeyGrant(ctx_, alice_->user(), 3, bob_->user()));
  // The same request now succeeds: the refused attempt was not noted as an answer and so doesn't
  // use up the five-minute limit.
  ASSERT_TRUE(moments().AnswerMomentKeyRequest(ctx_, from_bob, request));
  EXPECT_EQ(Sent(), 1u);
  EXPECT_EQ(KeyAccessChecks(), 1u);

  // Another user's epoch is never given to a contact.
  const payload::Payload theirs =
      RecoveryBody(payload::kKindMomentsKeyRequest, HexEncode(RandomID()), bob_->user(), 3, post);
  // The limit on answers counts per owner, so the answer just given is not what keeps this one
  // silent; the owner check is.
  ASSERT_TRUE(moments().AnswerMomentKeyRequest(ctx_, from_bob, theirs));
  EXPECT_EQ(Sent(), 1u);
}

TEST_F(MomentRecoveryTest, AnotherOwnDeviceIsAnsweredOncePerOwnerAndEpochWithoutTheServer) {
  auto alice2 = env_.AddDevice(*alice_, "alice2");
  // Not a contact of alice. Her own devices may get any key she holds, whoever owns it.
  const ID16 carol = RandomID();
  StoreKey(carol, 5, RecoveryKey(5));
  const wire::Header from_alice2 = FromDevice(alice_->user(), alice2->device());
  // Each call has a new request ID and post, which shows that the limit goes by asking device,
  // owner and epoch.
  auto ask = [&] {
    const payload::Payload request =
        RecoveryBody(payload::kKindMomentsKeyRequest, HexEncode(RandomID()), carol, 5, RandomID());
    ASSERT_TRUE(moments().AnswerMomentKeyRequest(ctx_, from_alice2, request));
  };
  ask();
  EXPECT_EQ(Sent(), 1u);
  ask();
  EXPECT_EQ(Sent(), 1u);
  // At exactly five minutes the noted answer expires, and the device may be answered again.
  clock_.Advance(5min);
  ask();
  EXPECT_EQ(Sent(), 2u);
  EXPECT_EQ(KeyAccessChecks(), 0u);

  // This very device's own request is never answered.
  const payload::Payload mine =
      RecoveryBody(payload::kKindMomentsKeyRequest, HexEncode(RandomID()), carol, 5, RandomID());
  // No answer to this device has been noted, so the silence comes from the check of the sender's
  // device ID.
  ASSERT_TRUE(
      moments().AnswerMomentKeyRequest(ctx_, FromDevice(alice_->user(), alice_->device()), mine));
  EXPECT_EQ(Sent(), 2u);
}

TEST_F(MomentRecoveryTest, ASharesOnlyAnswersTheRequestItNames) {
  const ID16 post = RandomID();
  moments().RequestMissingMomentKey(ctx_, HexEncode(post), HexEncode(bob_->user()), 7);
  ASSERT_EQ(Pending().size(), 1u);
  const std::string rid = Pending()[0].record.request_id;
  const wire::Header from_bob = FromDevice(bob_->user(), bob_->device());
  const Key32 shared = RecoveryKey(7);

  struct Case {
    std::string name;
    wire::Header from;
    payload::Payload share;
  };
  // Each case differs in one point from the share accepted at the end, so that point alone must
  // cause the drop.
  const std::vector<Case> dropped = {
      {"another post", from_bob,
       RecoveryBody(payload::kKindMomentsKeyShare, rid, bob_->user(), 7, RandomID(), shared)},
      {"another epoch", from_bob,
       RecoveryBody(payload::kKindMomentsKeyShare, rid, bob_->user(), 8, post, shared)},
      {"a third user", FromDevice(RandomID(), RandomID()),
       RecoveryBody(payload::kKindMomentsKeyShare, rid, bob_->user(), 7, post, shared)},
      {"no pending request", from_bob,
       RecoveryBody(payload::kKindMomentsKeyShare, HexEncode(RandomID()), bob_->user(), 7, post,
                    shared)},
      {"a short key", from_bob,
       [&] {
         payload::Payload p =
             RecoveryBody(payload::kKindMomentsKeyShare, rid, bob_->user(), 7, post, shared);
         nlohmann::json b = nlohmann::json::parse(p.b);
         // One byte short of the 32 a key needs; a share must fit exactly and is never padded.
         b["mek"] = Base64Encode(ByteView(shared).first(31));
         p.b = b.dump();
         return p;
       }()},
  };
  for (const Case& c : dropped) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(moments().ApplyMomentKeyShare(ctx_, c.from, c.share));
    EXPECT_FALSE(StoredKey(bob_->user(), 7).has_value());
    // A wrong share leaves the request pending, so the right one can still be taken afterwards.
    EXPECT_EQ(Pending().size(), 1u);
  }

  // Empties the changes and the wake signal, so that what is seen below comes from the accepted
  // share.
  alice_->DrainChanges();
  (void)MomentsSeam::WakeSignalOf(*alice_->client).TryTake();
  ASSERT_TRUE(moments().ApplyMomentKeyShare(
      ctx_, from_bob,
      RecoveryBody(payload::kKindMomentsKeyShare, rid, bob_->user(), 7, post, shared)));
  EXPECT_EQ(StoredKey(bob_->user(), 7), shared);
  EXPECT_TRUE(Pending().empty());
  // The wake-up makes the update loop refresh, now that the key is there.
  EXPECT_TRUE(MomentsSeam::WakeSignalOf(*alice_->client).TryTake());
  EXPECT_EQ(alice_->DrainChanges(), (std::vector<TableChange>{{"momentKey", ""}}));
}

TEST_F(MomentRecoveryTest, AShareNeverReplacesAKeyStoredMeanwhile) {
  const ID16 post = RandomID();
  // Opens a request the share will match, so that the share is not dropped for lack of one.
  moments().RequestMissingMomentKey(ctx_, HexEncode(post), HexEncode(bob_->user()), 9);
  const std::string rid = Pending().at(0).record.request_id;
  // A key sent by its owner travels in the payload's own fields, not as JSON in b like a share.
  payload::Payload from_owner;
  from_owner.t = std::string(payload::kKindMomentsKey);
  from_owner.epoch_id = 9;
  from_owner.mek = Base64Encode(RecoveryKey(1));
  const wire::Header from_bob = FromDevice(bob_->user(), bob_->device());
  ASSERT_TRUE(moments().ApplyMomentsKey(ctx_, from_bob, from_owner));
  ASSERT_TRUE(moments().ApplyMomentKeyShare(
      ctx_, from_bob,
      RecoveryBody(payload::kKindMomentsKeyShare, rid, bob_->user(), 9, post, RecoveryKey(2))));
  // The share passes its checks, but the store only fills a gap: the first byte stays 3 from seed
  // 1 and does not become 6 from seed 2.
  EXPECT_EQ(StoredKey(bob_->user(), 9), RecoveryKey(1));
}

TEST_F(MomentRecoveryTest, ASharePastFiveMinutesIsDropped) {
  const ID16 post = RandomID();
  moments().RequestMissingMomentKey(ctx_, HexEncode(post), HexEncode(bob_->user()), 4);
  const std::string rid = Pending().at(0).record.request_id;
  // A share is still taken at exactly five minutes, so one millisecond more is the first moment it
  // is refused. The entry is still in the table, so the age check does the work here.
  clock_.Advance(5min + 1ms);
  ASSERT_TRUE(moments().ApplyMomentKeyShare(
      ctx_, FromDevice(bob_->user(), bob_->device()),
      RecoveryBody(payload::kKindMomentsKeyShare, rid, bob_->user(), 4, post, RecoveryKey(4))));
  EXPECT_FALSE(StoredKey(bob_->user(), 4).has_value());
}

TEST(DecodeMomentKeyRequest, RefusesRecordsOutOfShape) {
  const std::string id = HexEncode(RandomID());
  struct Case {
    std::string name;
    std::string b;
    bool valid;
  };
  // Epochs 0 and 4294967295 are the two ends of the 32-bit range. 4294967296 is refused as an
  // unsigned number, -1 by the range check after the signed read. A missing "mek" is valid, as a
  // request has none.
  const std::vector<Case> cases = {
      {"complete",
       R"({"requestId":")" + id + R"(","owner":")" + id + R"(","epochId":0,"postId":")" + id +
           R"("})",
       true},
      {"largest epoch",
       R"({"requestId":")" + id + R"(","owner":")" + id + R"(","epochId":4294967295,"postId":")" +
           id + R"("})",
       true},
      {"epoch too large",
       R"({"requestId":")" + id + R"(","owner":")" + id + R"(","epochId":4294967296,"postId":")" +
           id + R"("})",
       false},
      {"negative epoch",
       R"({"requestId":")" + id + R"(","owner":")" + id + R"(","epochId":-1,"postId":")" + id +
           R"("})",
       false},
      {"short owner",
       R"({"requestId":")" + id + R"(","owner":"ab","epochId":1,"postId":")" + id + R"("})", false},
      {"no post", R"({"requestId":")" + id + R"(","owner":")" + id + R"(","epochId":1})", false},
      {"not JSON", "{", false},
  };
  for (const Case& c : cases) {
    payload::Payload body;
    body.t = std::string(payload::kKindMomentsKeyRequest);
    body.b = c.b;
    EXPECT_EQ(DecodeMomentKeyRequest(body).has_value(), c.valid) << c.name;
  }
}

TEST(MomentsUpdateLoopRefresh, ABurstOfWakeUpsGivesOneRefresh) {
  SessionEnv env;
  FakeClock clock;
  auto dev = env.NewDevice("burst", ClientOptions{.clock = &clock});
  // Atomic because the loop's thread counts while the test's thread reads.
  std::atomic<int> refreshes{0};
  // Set before the thread starts, so the loop never runs a real refresh.
  dev->client->moments().SetMomentsRefreshForTest([&](const Context&) -> Status {
    ++refreshes;
    return Ok();
  });
  auto [ctx, cancel] = WithCancel(TestContext());
  std::thread loop([&, ctx = ctx] { dev->client->moments().MomentsUpdateLoop(ctx); });
  // Waits until the loop has begun its nth sleep and is still in it. Advancing the clock earlier
  // could miss a sleep that has not started.
  auto asleep_after = [&](size_t sleeps) {
    return testsupport::Eventually(
        [&] { return clock.SleepLog().size() == sleeps && clock.Sleepers() == 1; });
  };
  WakeSignal& wake = MomentsSeam::WakeSignalOf(*dev->client);
  ASSERT_TRUE(asleep_after(1));
  wake.Notify();
  wake.Notify();
  ASSERT_TRUE(asleep_after(2));  // settling
  // The settling sleep doesn't listen to the signal, so these neither shorten nor repeat it; the
  // loop takes them before it refreshes.
  wake.Notify();
  wake.Notify();
  EXPECT_EQ(refreshes.load(), 0);
  clock.Advance(500ms);
  ASSERT_TRUE(asleep_after(3));  // back to the tick
  EXPECT_EQ(refreshes.load(), 1);
  // The tick itself refreshes once more, 500 ms after it.
  clock.Advance(clock.SleepLog()[2]);
  // The third sleep was the rest of the tick, 5 min less the 500 ms of settling, so 4 min 59.5 s.
  // Once it has passed, the loop sets the next tick and settles as after a wake-up.
  ASSERT_TRUE(asleep_after(4));
  clock.Advance(500ms);
  ASSERT_TRUE(asleep_after(5));
  EXPECT_EQ(refreshes.load(), 2);
  // Ends the fifth sleep as canceled, so the loop returns. The join must come before the locals it
  // uses go away.
  cancel();
  loop.join();
}

}  // namespace
}  // namespace norvalet::session
