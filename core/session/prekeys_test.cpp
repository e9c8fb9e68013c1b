/*
 * Tests signed-prekey rotation, from its two pure helpers up to the background loop, with a test
 * server and a fake clock. The fixture registers one account whose first prekey has ID 0; its
 * tests then age that prekey, swap the identity or make the server fail to bring about a case.
 * Outcomes are compared across the identity in memory, the key store and the server's directory,
 * which may differ after a failed upload or a sign-out. Where a rotation or the loop runs on a
 * second thread, the test waits for a server request or a logged sleep before its next step, which
 * fixes the order of events.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <mutex>
#include <thread>

#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/e2ee/signed_prekey.h"
#include "core/session/client.h"
#include "core/session/errors.h"
#include "core/session/prekeys.h"
#include "core/session/session_test_util.h"
#include "core/session/test_seams.h"
#include "core/transport/routes.h"

namespace norvalet::session {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using testing::Device;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::SessionEnv;
using ::testing::StartsWith;
using testing::TestContext;

constexpr int64_t kHourMs = 3'600'000;
// Matches the validity a rotation gives a new prekey (604800 s), so a clock advanced by this much
// after registration stands at the registration prekey's expiry.
constexpr auto kOneWeek = hours(24 * 7);

TEST(NeedsSPKRotationTest, ComparesIDsAndTheMarginBeforeExpiry) {
  const int64_t now = 1'800'000'000'000;
  struct Case {
    uint32_t local, server;
    int64_t expires_at;
    bool want;
  } cases[] = {
      {3, 3, now + 47 * kHourMs, true},
      {3, 3, now + 49 * kHourMs, false},
      {3, 3, now + 48 * kHourMs, false},  // exactly the margin left is still enough
      {3, 3, now + 48 * kHourMs - 1, true},
      {3, 3, now - 1, true},  // already expired
      {3, 2, now + 400 * kHourMs, true},
      {2, 3, now + 400 * kHourMs, true},
      {3, 3, std::numeric_limits<int64_t>::max(), false},
      {3, 3, std::numeric_limits<int64_t>::min(), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NeedsSPKRotation(c.local, c.server, c.expires_at, now), c.want)
        << c.local << " " << c.server << " " << c.expires_at - now;
  }
  // The widest possible gap: as a signed subtraction it would overflow, while the unsigned
  // difference is 2^64 - 1, far above the margin, so no rotation is due.
  EXPECT_FALSE(NeedsSPKRotation(1, 1, std::numeric_limits<int64_t>::max(),
                                std::numeric_limits<int64_t>::min()));
}

// In the fourth case the input sorts to 1, 2, 4, 7, 9 once repeats are gone, and the lowest is
// dropped to leave four. Repeats must go before the cut, or 7, 7 would take two of the four
// places. The last case shows that the IDs compare as unsigned numbers.
TEST(KeepNewestSPKsTest, SortsDropsRepeatsAndKeepsTheLastFour) {
  struct Case {
    std::vector<uint32_t> in, want;
  } cases[] = {
      {{}, {}},
      {{5, 1, 3}, {1, 3, 5}},
      {{6, 0, 1, 2, 3}, {1, 2, 3, 6}},
      {{2, 2, 7, 7, 1, 9, 4}, {2, 4, 7, 9}},
      {{4294967295u, 0, 1}, {0, 1, 4294967295u}},
  };
  for (const Case& c : cases) EXPECT_EQ(KeepNewestSPKs(c.in), c.want);
}

// Captures the log records written while it lives.
class LogWatch {
 public:
  // The sink holds this, so the object must stay in place while it is installed. Lines can arrive
  // from the loop's thread, hence the lock.
  LogWatch() {
    log::SetSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      // Copies the text, since a string_view does not keep the caller's buffer alive.
      lines_.emplace_back(line);
    });
  }
  // Takes the sink out before mu_ and lines_ are destroyed; a later record would otherwise reach a
  // dead object.
  ~LogWatch() { log::SetSink({}); }
  // Looks within one record at a time, so a text spread over two records is not found.
  bool Contains(std::string_view text) const {
    std::lock_guard lock(mu_);
    for (const auto& l : lines_) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// Keeps the order of SPKs, so an ElementsAre on the result also checks that the list is sorted by
// ID.
std::vector<uint32_t> RetainedIDs(const session::Identity& id) {
  std::vector<uint32_t> out;
  for (const auto& s : id.SPKs) out.push_back(s.ID);
  return out;
}

class PrekeyRotationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClientOptions options;
    options.clock = &clock_;
    alice_ = env_.NewAccount("alice", options);
    // The helpers and tests dereference the identity, so a failed registration has to stop the
    // test here.
    ASSERT_TRUE(alice_->id());
    registered_at_ = clock_.NowUnixMillis();
    user_ = alice_->user();
    device_ = alice_->device();
  }

  Client& client() { return *alice_->client; }

  // The server's current prekey of this device.
  transport::PrekeyDTO ServerPrekey() {
    // Asks the server over the account's own api and not through PeerDirectory, so the answer does
    // not depend on what the client has cached.
    auto dir = transport::Directory(*alice_->api, ctx_, user_);
    EXPECT_TRUE(dir) << dir.error().Text();
    for (const auto& d : dir->devices) {
      // The directory carries device IDs as hex text, while device_ holds the raw bytes.
      if (d.device_id == HexEncode(device_) && d.signed_prekey) return *d.signed_prekey;
    }
    ADD_FAILURE() << "own device without a prekey";
    return {};
  }

  // Publishes a prekey on the server as if this device had rotated to it earlier.
  void PublishPrekey(uint32_t spk_id, const crypto::X25519KeyPair& key, int64_t expires_at) {
    // Signs with the device's own signing key, as RotatePrekey does, but touches neither the
    // identity nor the key store. That is how a test makes server and device disagree.
    const auto id = alice_->id();
    auto sig = e2ee::SignSignedPrekey(id->DKSig.priv, spk_id, expires_at, id->DeviceID, key.pub);
    ASSERT_TRUE(sig);
    transport::PrekeyRequest req{spk_id, Base64Encode(key.pub), Base64Encode(*sig), expires_at};
    ASSERT_TRUE(transport::RotatePrekey(*alice_->api, ctx_, req));
  }

  // Puts only the private half on disk under spk_id. The identity does not change until the caller
  // places the returned pair in it and publishes it.
  crypto::X25519KeyPair StoredKey(uint32_t spk_id) {
    auto key = crypto::GenerateX25519();
    EXPECT_TRUE(key);
    EXPECT_TRUE(alice_->keys->Save(keystore::SignedPrekey(spk_id, device_), key->priv));
    return *key;
  }

  std::vector<uint32_t> StoredIDs() {
    auto ids = alice_->keys->SignedPrekeyIDs(device_);
    EXPECT_TRUE(ids);
    return ids ? *ids : std::vector<uint32_t>{};
  }

  // Counts requests by method and path. Registration adds nothing to the count: tests expect 0
  // when no rotation has got as far as its upload.
  size_t PrekeyUploads() {
    size_t n = 0;
    for (const auto& r : env_.server().Requests())
      n += r.method == "POST" && r.path == "/v1/prekeys";
    return n;
  }

  // Waits (bounded, real time) until the loop has asked for its n-th sleep and is waiting.
  void AwaitNthSleep(size_t n) {
    // Real time bounds the wait, because the fake clock moves when the test advances it and could
    // not end it.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (clock_.SleepLog().size() < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Exactly n, not at least n: an extra sleep would mean that the loop ran a check the test did
    // not cause.
    ASSERT_EQ(clock_.SleepLog().size(), n);
    // The log shows that the sleep was asked for; this also makes sure the loop is waiting before
    // the test advances the clock.
    ASSERT_TRUE(clock_.AwaitSleepers(1));
  }

  // Members are destroyed in reverse order, so alice_ goes before env_ and env_ before clock_.
  // Keep clock_ first: the client was given a bare pointer to it.
  FakeClock clock_;
  SessionEnv env_;
  std::unique_ptr<Device> alice_;
  int64_t registered_at_ = 0;
  ID16 user_{}, device_{};
  Context ctx_ = TestContext();
};

TEST_F(PrekeyRotationTest, RotatesOnlyOnceTheServerCopyNearsExpiry) {
  auto rotated = client().prekeys().RotatePrekeyIfNeeded(ctx_);
  ASSERT_TRUE(rotated) << rotated.error().Text();
  EXPECT_FALSE(*rotated);

  // Leaves 49 hours of the registration prekey's week, one more than the margin.
  clock_.Advance(kOneWeek - hours(49));
  rotated = client().prekeys().RotatePrekeyIfNeeded(ctx_);
  ASSERT_TRUE(rotated) << rotated.error().Text();
  EXPECT_FALSE(*rotated);
  EXPECT_EQ(PrekeyUploads(), 0u);

  // Now 47 hours are left, under the 48-hour margin, so the same call rotates.
  clock_.Advance(hours(2));
  const IdentityPtr before = alice_->id();
  rotated = client().prekeys().RotatePrekeyIfNeeded(ctx_);
  ASSERT_TRUE(rotated) << rotated.error().Text();
  EXPECT_TRUE(*rotated);

  const IdentityPtr after = alice_->id();
  // A rotation publishes a new Identity object and leaves the old one as it was; the checks on
  // before further down rely on this.
  ASSERT_NE(after, before);
  // The highest of local ID, server ID and stored IDs is 0, so the new prekey gets 1.
  EXPECT_EQ(after->SPKID, 1u);
  // The first rotation keeps the registration prekey beside the new one.
  EXPECT_THAT(RetainedIDs(*after), ElementsAre(0u, 1u));
  EXPECT_EQ(after->SPKs[0].Key.pub, before->SPK.pub);
  EXPECT_EQ(after->SPKs[1].Key.pub, after->SPK.pub);
  // The reader that took the old identity still sees its own consistent keys.
  EXPECT_EQ(before->SPKID, 0u);
  EXPECT_TRUE(before->SPKs.empty());

  const transport::PrekeyDTO server = ServerPrekey();
  EXPECT_EQ(server.id, 1u);
  EXPECT_EQ(server.pub, Base64Encode(after->SPK.pub));
  // The week runs from the moment of rotation, not from the old prekey's expiry.
  EXPECT_EQ(server.expires_at, clock_.NowUnixMillis() + 7 * 24 * kHourMs);
  EXPECT_THAT(StoredIDs(), ElementsAre(0u, 1u));

  // The server now shows prekey 1 with a full week left, so an immediate second check has nothing
  // to do.
  rotated = client().prekeys().RotatePrekeyIfNeeded(ctx_);
  ASSERT_TRUE(rotated);
  EXPECT_FALSE(*rotated);
}

TEST_F(PrekeyRotationTest, RotatesWhenTheServerShowsAnotherPrekey) {
  // Thirty days lies far outside the margin, so the differing IDs alone must cause the rotation.
  const int64_t far = registered_at_ + 30 * 24 * kHourMs;
  PublishPrekey(1, *crypto::GenerateX25519(), far);
  PublishPrekey(2, *crypto::GenerateX25519(), far);
  auto local = std::make_shared<session::Identity>(*alice_->id());
  local->SPK = StoredKey(3);
  local->SPKID = 3;
  client().PublishIdentity(local);

  auto rotated = client().prekeys().RotatePrekeyIfNeeded(ctx_);
  ASSERT_TRUE(rotated) << rotated.error().Text();
  EXPECT_TRUE(*rotated);
  // One above the highest of local 3, server 2 and stored 0 and 3.
  EXPECT_EQ(alice_->id()->SPKID, 4u);
  EXPECT_EQ(ServerPrekey().id, 4u);
}

TEST_F(PrekeyRotationTest, KeepsTheFourNewestPublishedPrekeys) {
  // Server and local at 3, expiring soon; 5 was made by an upload that failed.
  for (uint32_t i = 1; i <= 3; ++i)
    PublishPrekey(i, *crypto::GenerateX25519(), registered_at_ + 47 * kHourMs);
  auto local = std::make_shared<session::Identity>(*alice_->id());
  local->SPKs.clear();
  for (uint32_t i : {1u, 2u, 3u, 5u}) local->SPKs.push_back({i, StoredKey(i)});
  // Index 2 holds ID 3, so the current prekey and its retained entry are the same key.
  local->SPK = local->SPKs[2].Key;
  local->SPKID = 3;
  client().PublishIdentity(local);
  ASSERT_THAT(StoredIDs(), ElementsAre(0u, 1u, 2u, 3u, 5u));

  auto rotated = client().prekeys().RotatePrekeyIfNeeded(ctx_);
  ASSERT_TRUE(rotated) << rotated.error().Text();
  ASSERT_TRUE(*rotated);

  const IdentityPtr after = alice_->id();
  // The stored 5 raises the new ID to 6 although it was never published, so its ID is not used
  // twice.
  EXPECT_EQ(after->SPKID, 6u);
  // Candidates are 6 and the stored IDs up to the server's 3, that is 0, 1, 2, 3 and 6. The cut to
  // four drops 0, and 5 was never a candidate.
  EXPECT_THAT(RetainedIDs(*after), ElementsAre(1u, 2u, 3u, 6u));
  EXPECT_EQ(after->SPKs[0].Key.pub, local->SPKs[0].Key.pub);
  EXPECT_THAT(StoredIDs(), ElementsAre(1u, 2u, 3u, 6u));
  EXPECT_EQ(ServerPrekey().id, 6u);
}

TEST_F(PrekeyRotationTest, FailedUploadRetainsTheKeyUntilTheNextRotationPrunesIt) {
  clock_.Advance(kOneWeek);  // the registration prekey has expired
  const IdentityPtr before = alice_->id();
  int fault = env_.server().AddFault(testserver::Fault::Status("/v1/prekeys", 500));

  auto rotated = client().prekeys().RotatePrekeyIfNeeded(ctx_);
  ASSERT_FALSE(rotated);
  EXPECT_THAT(rotated.error().Text(), StartsWith("上传 SPK 1: "));
  const IdentityPtr failed = alice_->id();
  // The failed upload leaves the current prekey alone; key 1 is merely added to the retained list,
  // and it was on disk before the upload began.
  EXPECT_EQ(failed->SPKID, 0u);
  EXPECT_EQ(failed->SPK.pub, before->SPK.pub);
  EXPECT_THAT(RetainedIDs(*failed), ElementsAre(0u, 1u));
  EXPECT_THAT(StoredIDs(), ElementsAre(0u, 1u));
  EXPECT_EQ(ServerPrekey().id, 0u);

  env_.server().RemoveFault(fault);
  rotated = client().prekeys().RotatePrekeyIfNeeded(ctx_);
  ASSERT_TRUE(rotated) << rotated.error().Text();
  EXPECT_TRUE(*rotated);
  const IdentityPtr after = alice_->id();
  // Stored 1 pushes the next ID to 2. With the server still at 0, key 1 counts as unpublished and
  // is pruned, which leaves 0 and 2.
  EXPECT_EQ(after->SPKID, 2u);
  EXPECT_THAT(RetainedIDs(*after), ElementsAre(0u, 2u));
  EXPECT_THAT(StoredIDs(), ElementsAre(0u, 2u));
  EXPECT_EQ(ServerPrekey().id, 2u);
}

TEST_F(PrekeyRotationTest, ExhaustedIDsFailWithoutGeneratingAnything) {
  auto local = std::make_shared<session::Identity>(*alice_->id());
  // Differs from the server's 0, so the check goes on to rotate; there the next ID would wrap
  // round to 0.
  local->SPKID = std::numeric_limits<uint32_t>::max();
  client().PublishIdentity(local);

  auto rotated = client().prekeys().RotatePrekeyIfNeeded(ctx_);
  ASSERT_FALSE(rotated);
  EXPECT_TRUE(rotated.error().Is(PrekeyRotation::kErrSPKIDExhausted));
  EXPECT_EQ(rotated.error().Text(), "session: spkId 已用尽");
  // The ID check comes before key generation and saving, so the store still holds just the
  // registration prekey.
  EXPECT_THAT(StoredIDs(), ElementsAre(0u));
  EXPECT_EQ(PrekeyUploads(), 0u);
  EXPECT_EQ(alice_->id(), local);
}

TEST_F(PrekeyRotationTest, CheckFailuresLeaveEverythingAsItWas) {
  {
    // A device that has not signed in has no identity, so the check ends before it asks the
    // directory.
    auto bare = env_.NewDevice("bare");
    auto rotated = bare->client->prekeys().RotatePrekeyIfNeeded(ctx_);
    ASSERT_FALSE(rotated);
    EXPECT_TRUE(rotated.error().Is(kErrNoIdentity));
  }
  {
    int fault = env_.server().AddFault(testserver::Fault::Status("/v1/keys/*", 500));
    auto rotated = client().prekeys().RotatePrekeyIfNeeded(ctx_);
    env_.server().RemoveFault(fault);
    ASSERT_FALSE(rotated);
    EXPECT_THAT(rotated.error().Text(), StartsWith("取自己的目录: "));
  }
  {
    const IdentityPtr real = alice_->id();
    auto stranger = std::make_shared<session::Identity>(*real);
    // One changed byte gives a device ID that the user's directory does not list.
    stranger->DeviceID[0] ^= 0xff;
    client().PublishIdentity(stranger);
    auto rotated = client().prekeys().RotatePrekeyIfNeeded(ctx_);
    // Put back before the assertions, so the fixture's own identity is current again whatever they
    // find.
    client().PublishIdentity(real);
    ASSERT_FALSE(rotated);
    EXPECT_TRUE(rotated.error().Is(kErrOwnDeviceMissing));
  }
  EXPECT_EQ(PrekeyUploads(), 0u);
  EXPECT_THAT(StoredIDs(), ElementsAre(0u));
}

TEST_F(PrekeyRotationTest, SignOutDuringTheUploadKeepsTheKeyOutOfMemory) {
  clock_.Advance(kOneWeek);
  env_.server().AddFault(testserver::Fault::Stall("/v1/prekeys"));
  // Written by the thread and read after join, so it needs no lock.
  Result<bool> rotated = false;
  std::thread check([&] { rotated = client().prekeys().RotatePrekeyIfNeeded(ctx_); });
  ASSERT_TRUE(env_.server().AwaitRequests([](const auto& reqs) {
    for (const auto& r : reqs) {
      if (r.path == "/v1/prekeys") return true;
    }
    return false;
  }));
  // Signs out while the upload hangs. The rotation goes on with the IdentityPtr it took at its
  // start.
  client().PublishIdentity(nullptr);
  // Lets the stalled upload finish; it must follow the sign-out, or the new key could be installed
  // first.
  env_.server().ClearFaults();
  check.join();

  ASSERT_TRUE(rotated) << rotated.error().Text();
  EXPECT_TRUE(*rotated);
  EXPECT_EQ(alice_->id(), nullptr);
  // Disk and server both have prekey 1, yet no identity came back into memory, because the update
  // applies only while the identity it was given is still current.
  EXPECT_THAT(StoredIDs(), ElementsAre(0u, 1u));
  EXPECT_EQ(ServerPrekey().id, 1u);
}

TEST_F(PrekeyRotationTest, InstallAndRetainIgnoreAReplacedIdentity) {
  const IdentityPtr old_id = alice_->id();
  // Equal contents in a different object: the update goes by which object is published, not by its
  // values.
  auto replacement = std::make_shared<const session::Identity>(*old_id);
  client().PublishIdentity(replacement);
  auto key = crypto::GenerateX25519();
  ASSERT_TRUE(key);

  PrekeySeam::InstallRotatedSPK(client().prekeys(), old_id, 1, *key, {0, 1});
  PrekeySeam::AddRetainedSPK(client().prekeys(), old_id, 1, *key);
  EXPECT_EQ(alice_->id(), replacement);

  // With the current identity the same call takes effect. The empty list is first filled with
  // current prekey 0, then 7 is added, and SPKID stays 0.
  PrekeySeam::AddRetainedSPK(client().prekeys(), replacement, 7, *key);
  const IdentityPtr retained = alice_->id();
  EXPECT_EQ(retained->SPKID, 0u);
  EXPECT_THAT(RetainedIDs(*retained), ElementsAre(0u, 7u));
  EXPECT_TRUE(replacement->SPKs.empty());
}

TEST_F(PrekeyRotationTest, LoopChecksAtOnceThenEverySixHoursOrThirtyMinutesAfterAFailure) {
  LogWatch logs;
  auto [loop_ctx, stop] = WithCancel(Context::Background());
  std::thread loop([&, loop_ctx = loop_ctx] { client().prekeys().PrekeyRotationLoop(loop_ctx); });

  // The first check runs without a sleep before it, so the first logged sleep already follows a
  // successful check.
  AwaitNthSleep(1);
  EXPECT_THAT(clock_.SleepLog(), ElementsAre(hours(6)));
  EXPECT_FALSE(logs.Contains("SignedPrekey 轮换检查失败"));

  int fault = env_.server().AddFault(testserver::Fault::Status("/v1/keys/*", 500));
  // The whole test advances six and a half hours, which leaves the prekey well outside its margin,
  // so no rotation mixes in.
  clock_.Advance(hours(6));
  AwaitNthSleep(2);
  EXPECT_EQ(clock_.SleepLog().back(), minutes(30));
  // The loop writes its warning before it asks for the next sleep, so the record is there once the
  // second sleep is logged.
  EXPECT_TRUE(logs.Contains("SignedPrekey 轮换检查失败"));

  env_.server().RemoveFault(fault);
  clock_.Advance(minutes(30));
  AwaitNthSleep(3);
  EXPECT_EQ(clock_.SleepLog().back(), hours(6));

  stop();
  loop.join();
}

TEST_F(PrekeyRotationTest, LoopEndsQuietlyWhenCanceledDuringAFailingCheck) {
  LogWatch logs;
  env_.server().AddFault(testserver::Fault::Stall("/v1/keys/*"));
  auto [loop_ctx, stop] = WithCancel(Context::Background());
  std::thread loop([&, loop_ctx = loop_ctx] { client().prekeys().PrekeyRotationLoop(loop_ctx); });
  ASSERT_TRUE(env_.server().AwaitRequests([](const auto& reqs) {
    for (const auto& r : reqs) {
      if (r.path.starts_with("/v1/keys/")) return true;
    }
    return false;
  }));
  stop();
  // Joined while the stall still stands, so the check ends through the cancellation and not
  // through a late answer.
  loop.join();
  env_.server().ClearFaults();
  // After a failed check the loop looks at ctx before it warns or sleeps, so a cancellation leaves
  // neither a record nor a sleep.
  EXPECT_TRUE(clock_.SleepLog().empty());
  EXPECT_FALSE(logs.Contains("SignedPrekey 轮换检查失败"));
}

}  // namespace
}  // namespace norvalet::session
