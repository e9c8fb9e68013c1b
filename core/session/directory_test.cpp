/*
 * Tests the peer directory from single decoding and verification steps up to the repair of stored
 * conversations. Identities are generated locally, turned into directory JSON by the helpers and
 * served by a test server whose answer for one user's key path is replaced; each test then checks
 * the returned peer, the store, the drained events and changes, and the number of requests made.
 * Most tests share a fixture with one account and a fake clock, so cache ages are stepped, not
 * waited for. The order within a test matters: a cached entry has to be invalidated or aged before
 * a changed body is seen, and events are drained before the call under test. The last test leaves
 * the fixture and follows a key from first contact to the recipient's decryption.
 */
#include "core/session/directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/clock.h"
#include "core/base/codec.h"
#include "core/e2ee/ids.h"
#include "core/e2ee/seal.h"
#include "core/session/client.h"
#include "core/session/errors.h"
#include "core/session/identity.h"
#include "core/session/moments.h"
#include "core/session/session_test_util.h"
#include "core/transport/routes.h"
#include "core/wire/envelope.h"
#include "core/wire/header.h"

namespace norvalet::session {
namespace {

using namespace std::chrono_literals;
using testing::Device;
using testing::SessionEnv;
using testing::TestContext;

// Default prekey validity, far longer than the 300 s cache lifetime, so a prekey's expiry plays no
// part unless a test passes another value.
constexpr std::chrono::seconds kWeek{7 * 24 * 3600};

// Each call makes a new user ID, device and keys, even for a name used before; tests that need two
// identities of one user copy the UserID over.
Identity MustIdentity(std::string_view name) {
  auto id = GenerateIdentity(name);
  EXPECT_TRUE(id.has_value());
  return std::move(*id);
}

// Another device of the same account: the account keys kept, the device keys new.
Identity OtherDeviceOf(const Identity& account) {
  // The fresh identity is only a source of device keys. Its account keys and user ID are dropped,
  // so the result certifies its new device under the account's own signing key.
  Identity fresh = MustIdentity(account.Username);
  Identity dev = account;
  dev.DeviceID = fresh.DeviceID;
  dev.DKSig = std::move(fresh.DKSig);
  dev.DKDh = std::move(fresh.DKDh);
  dev.SPK = std::move(fresh.SPK);
  dev.SPKID = 7;
  return dev;
}

// A device of `dev.UserID` whose certificate another account key signed.
Identity ForgedDeviceOf(const Identity& account) {
  // User ID, device keys and prekey signature are all consistent; only the account signature on
  // the certificate is wrong, so verification fails at exactly that check.
  Identity dev = OtherDeviceOf(account);
  dev.IKSig = MustIdentity("forger").IKSig;
  return dev;
}

// Builds the listing entry a device would publish. The validity counts from now and may be
// negative: -1 s gives a correctly signed prekey that has already expired.
transport::DeviceDTO DeviceDTOOf(const Identity& dev, Clock::TimePoint now,
                                 std::chrono::seconds validity = kWeek) {
  const SignedPrekeyPublic spk = *dev.SignedPrekey(validity, now);
  transport::DeviceDTO d;
  d.device_id = HexEncode(dev.DeviceID);
  d.platform = 3;
  // The platform inside the certificate is 3, the same as the one listed beside it, so a test can
  // change the listed one alone and see which is used.
  d.cert = Base64Encode(dev.DeviceCertificate(now, 3).Encode());
  d.signed_prekey =
      transport::PrekeyDTO{dev.SPKID, Base64Encode(spk.Pub), Base64Encode(spk.Sig), spk.ExpiresAt};
  return d;
}

// An unset prekey leaves the field out entirely instead of writing null.
nlohmann::json ToJSON(const transport::DeviceDTO& d) {
  nlohmann::json j = {{"deviceId", d.device_id}, {"platform", d.platform}, {"cert", d.cert}};
  if (d.signed_prekey) {
    j["signedPrekey"] = {{"id", d.signed_prekey->id},
                         {"pub", d.signed_prekey->pub},
                         {"sig", d.signed_prekey->sig},
                         {"expiresAt", d.signed_prekey->expires_at}};
  }
  j["prevPrekeys"] = nlohmann::json::array();
  return j;
}

// The directory body the server would answer for account with these devices.
std::string DirectoryBody(const Identity& account, const std::vector<transport::DeviceDTO>& devs,
                          std::optional<ID16> listed_user = {}) {
  // listed_user replaces only the userId field; keys and devices stay those of account. That gives
  // a body which is valid in everything but the user it claims to describe.
  nlohmann::json devices = nlohmann::json::array();
  for (const auto& d : devs) devices.push_back(ToJSON(d));
  return nlohmann::json{{"userId", HexEncode(listed_user.value_or(account.UserID))},
                        {"username", account.Username},
                        {"ikSigPub", Base64Encode(account.IKSig.pub)},
                        {"ikDhPub", Base64Encode(account.IKDh.pub)},
                        {"devices", devices},
                        {"dirVersion", 3},
                        {"dirHead", Base64Encode(AsBytes("head"))}}
      .dump();
}

std::string KeysPath(const ID16& user) { return "/v1/keys/" + HexEncode(user); }

size_t DirectoryRequests(testserver::TestServer& server, const ID16& user) {
  size_t n = 0;
  // Each comparison adds 0 or 1. Other methods and other users' paths are not counted.
  for (const auto& r : server.Requests()) n += r.method == "GET" && r.path == KeysPath(user);
  return n;
}

// Answers the directory of user with body until the returned id is removed.
int ServeDirectory(testserver::TestServer& server, const ID16& user, std::string body) {
  // The server's fault mechanism is used with status 200 to put a chosen body in place of the real
  // answer. It is limited to GET; a test that changes the body later removes the old one first by
  // its ID.
  testserver::Fault f = testserver::Fault::Status(KeysPath(user), 200, std::move(body));
  f.method = "GET";
  return server.AddFault(std::move(f));
}

std::vector<ID16> DeviceIDs(const VerifiedPeer& peer) {
  std::vector<ID16> ids;
  for (const auto& d : peer.Devices) ids.push_back(d.DeviceID);
  return ids;
}

TEST(DecodeDirectoryKey, AcceptsExactly32BytesOfStandardBase64) {
  const Key32 key{1, 2, 3};
  auto ok = DecodeDirectoryKey(Base64Encode(key));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, key);

  struct Case {
    std::string text;
    std::string want;
  };
  // The empty text is valid Base64 of 0 bytes, so it fails on size and not on decoding. 32 bytes
  // of 0xff become underscores in the URL alphabet, which the standard alphabet lacks, so that
  // case fails on decoding although the length would be right.
  const std::vector<Case> cases = {
      {Base64Encode(Bytes(31, 7)), "公钥应为 32 字节，实际 31"},
      {Base64Encode(Bytes(33, 7)), "公钥应为 32 字节，实际 33"},
      {"", "公钥应为 32 字节，实际 0"},
      {Base64UrlEncode(Bytes(32, 0xff)), std::string(kErrBadBase64.text)},
  };
  for (const Case& c : cases) {
    auto r = DecodeDirectoryKey(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().Text(), c.want);
    // The size error is built at run time with its number, so the kind is checked as well as the
    // text; the decoding error comes from the codec and has a kind of its own.
    if (c.want != kErrBadBase64.text) {
      EXPECT_TRUE(r.error().Is(PeerDirectory::kErrDirectoryKeySize));
    }
  }
}

TEST(PeerCacheTTL, TheSwitchOnlyShortensTheLifetime) {
  struct Case {
    const char* value;
    Clock::Duration want;
  };
  // Both ends of the range are covered: 1 gives 1 ms, 300000 gives the full 300 s, and 300001
  // falls back to it. So do zero, negatives, a unit suffix, a leading space and a number too large
  // for 64 bits; none of them may lengthen or disable the lifetime.
  const Case cases[] = {
      {nullptr, 300s},  {"2000", 2s},  {"1", 1ms},    {"300000", 300s},
      {"300001", 300s}, {"0", 300s},   {"-5", 300s},  {"", 300s},
      {"2s", 300s},     {" 20", 300s}, {"abc", 300s}, {"99999999999999999999", 300s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PeerCacheTTL(c.value), c.want) << (c.value ? c.value : "(none)");
  }
}

// Starts with one good device and checks every field that is carried over, then breaks one thing
// at a time, so each refusal can be traced to a single check.
TEST(VerifyDirectoryDevice, AcceptsAGoodDeviceAndRefusesEachFault) {
  const Identity account = MustIdentity("carol");
  const Clock::TimePoint now = FromUnixMillis(1'800'000'000'000);
  const transport::DeviceDTO good = DeviceDTOOf(account, now);

  // 1234 is an arbitrary refresh time; it has to come back unchanged as the row's fetched_at.
  auto ok = VerifyDirectoryDevice(good, account.UserID, account.IKSig.pub, 1234);
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ(ok->device.DeviceID, account.DeviceID);
  EXPECT_EQ(ok->device.DKSigPub, account.DKSig.pub);
  EXPECT_EQ(ok->device.DKDhPub, account.DKDh.pub);
  EXPECT_EQ(ok->device.SPKPub, account.SPK.pub);
  EXPECT_EQ(ok->device.SPKID, account.SPKID);
  EXPECT_EQ(ok->device.Platform, 3);
  EXPECT_EQ(ok->device.SPKExpiresAt, good.signed_prekey->expires_at);
  EXPECT_EQ(ok->row.device_id, account.DeviceID);
  EXPECT_EQ(ok->row.user_id, account.UserID);
  EXPECT_EQ(ok->row.cert, *Base64Decode(good.cert));
  EXPECT_EQ(ok->row.spk_pub, Bytes(account.SPK.pub.begin(), account.SPK.pub.end()));
  EXPECT_EQ(ok->row.fetched_at, 1234);

  // Expiry is not checked here: the cache refreshes such entries sooner.
  EXPECT_TRUE(
      VerifyDirectoryDevice(DeviceDTOOf(account, now, -kWeek), account.UserID, account.IKSig.pub, 0)
          .has_value());
  // The platform listed beside the certificate is not the one used.
  transport::DeviceDTO listed_android = good;
  listed_android.platform = 4;
  EXPECT_EQ(
      VerifyDirectoryDevice(listed_android, account.UserID, account.IKSig.pub, 0)->device.Platform,
      3);

  // Supplies values that are well formed but belong to someone else, which separates a failed
  // match from a failed decoding.
  const Identity other = MustIdentity("mallory");
  struct Case {
    std::string name;
    std::function<void(transport::DeviceDTO&)> mutate;
    ID16 user;
    const ErrorKind* want;  // null: only that it fails
  };
  // Where a kind is named, the case must fail at that check and not an earlier one. The case of
  // another user leaves the device untouched and asks for a different user ID, so the account
  // signature still holds and only the user differs. The last three show that the prekey signature
  // binds expiry, ID and key.
  const std::vector<Case> cases = {
      {"certificate not base64", [](auto& d) { d.cert = "%%%"; }, account.UserID, &kErrBadBase64},
      {"certificate cut short", [](auto& d) { d.cert = Base64Encode(Bytes(169, 1)); },
       account.UserID, nullptr},
      {"certificate of another user", [](auto&) {}, other.UserID,
       &PeerDirectory::kErrDeviceCertMismatch},
      {"certificate signed by another account",
       [&](auto& d) { d = DeviceDTOOf(ForgedDeviceOf(account), now); }, account.UserID,
       &PeerDirectory::kErrDeviceCertMismatch},
      {"listed device ID differs", [&](auto& d) { d.device_id = HexEncode(other.DeviceID); },
       account.UserID, &PeerDirectory::kErrDeviceIDMismatch},
      {"listed device ID not hex", [](auto& d) { d.device_id = "zz"; }, account.UserID,
       &PeerDirectory::kErrDeviceIDMismatch},
      {"no signed prekey", [](auto& d) { d.signed_prekey.reset(); }, account.UserID,
       &PeerDirectory::kErrDeviceNoPrekey},
      {"prekey of 31 bytes", [](auto& d) { d.signed_prekey->pub = Base64Encode(Bytes(31, 1)); },
       account.UserID, &PeerDirectory::kErrDirectoryKeySize},
      {"signature not base64", [](auto& d) { d.signed_prekey->sig = "!"; }, account.UserID,
       &kErrBadBase64},
      {"expiry not the signed one", [](auto& d) { d.signed_prekey->expires_at += 1; },
       account.UserID, &PeerDirectory::kErrPrekeySignature},
      {"prekey ID not the signed one", [](auto& d) { d.signed_prekey->id += 1; }, account.UserID,
       &PeerDirectory::kErrPrekeySignature},
      {"prekey of another device",
       [&](auto& d) { d.signed_prekey->pub = Base64Encode(other.SPK.pub); }, account.UserID,
       &PeerDirectory::kErrPrekeySignature},
  };
  for (const Case& c : cases) {
    // A new copy for each case keeps one mutation from reaching the next.
    transport::DeviceDTO d = good;
    c.mutate(d);
    auto r = VerifyDirectoryDevice(d, c.user, account.IKSig.pub, 0);
    ASSERT_FALSE(r.has_value()) << c.name;
    // The truncated certificate names no kind; for it only the failure itself is required.
    if (c.want) {
      EXPECT_TRUE(r.error().Is(*c.want)) << c.name << ": " << r.error().Text();
    }
  }
}

// Member order matters: the client is given a pointer to clock_, so the clock is declared first
// and destroyed last, while alice_ goes before the environment she was made in.
class DirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override { alice_ = env_.NewAccount("alice", ClientOptions{.clock = &clock_}); }

  Client& client() { return *alice_->client; }
  store::Store& store() { return *alice_->store; }
  testserver::TestServer& server() { return env_.server(); }

  FakeClock clock_;
  SessionEnv env_;
  std::unique_ptr<Device> alice_;
};

TEST_F(DirectoryTest, FreshEntriesComeFromTheCache) {
  const Identity carol = MustIdentity("carol");
  const Identity carol2 = OtherDeviceOf(carol);
  // Two devices in a known order, so the check of the IDs below also proves that directory order
  // is kept.
  ServeDirectory(
      server(), carol.UserID,
      DirectoryBody(carol, {DeviceDTOOf(carol, clock_.Now()), DeviceDTOOf(carol2, clock_.Now())}));
  const Context ctx = TestContext();

  auto first = client().directory().RefreshPeer(ctx, carol.UserID);
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  EXPECT_EQ(first->Username, "carol");
  EXPECT_EQ(first->IKSigPub, carol.IKSig.pub);
  EXPECT_EQ(first->IKDhPub, carol.IKDh.pub);
  EXPECT_EQ(first->DirVersion, 3);
  EXPECT_EQ(first->DirHead, ToBytes(std::string_view("head")));
  EXPECT_EQ(DeviceIDs(*first), (std::vector<ID16>{carol.DeviceID, carol2.DeviceID}));
  EXPECT_EQ(DirectoryRequests(server(), carol.UserID), 1u);

  // The refresh also pins: the contact is in the store with the served name and signing key.
  auto contact = store().contacts().Contact(ctx, carol.UserID);
  ASSERT_TRUE(contact.has_value() && contact->has_value());
  EXPECT_EQ((*contact)->username, "carol");
  EXPECT_EQ((*contact)->ik_sig_pub, Bytes(carol.IKSig.pub.begin(), carol.IKSig.pub.end()));

  // At 299 s the age is below the limit and the week-long prekeys are current, so the request
  // count stays at 1.
  clock_.Advance(299s);
  auto second = client().directory().RefreshPeer(ctx, carol.UserID);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(DirectoryRequests(server(), carol.UserID), 1u);

  // One more second makes the age exactly 300 s, which is no longer fresh; the count goes to 2.
  clock_.Advance(1s);
  ASSERT_TRUE(client().directory().RefreshPeer(ctx, carol.UserID).has_value());
  EXPECT_EQ(DirectoryRequests(server(), carol.UserID), 2u);

  // Dropping the entry forces a request although no time has passed since the last one.
  client().directory().InvalidatePeerCache(carol.UserID);
  ASSERT_TRUE(client().directory().RefreshPeer(ctx, carol.UserID).has_value());
  EXPECT_EQ(DirectoryRequests(server(), carol.UserID), 3u);

  // An ended context fails before anything is read, cached or not.
  auto [done, cancel] = WithCancel(ctx);
  cancel();
  auto refused = client().directory().RefreshPeer(done, carol.UserID);
  // The entry is fresh here, so the error shows that the context is checked before the cache.
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(kErrCanceled));
}

// Who looked entries up ahead compares the count; it must move whenever what a look-up answers
// may have changed, and stay put when nothing did.
TEST_F(DirectoryTest, TheChangeCountMovesOnlyWhenACachedEntryGoesOrComes) {
  const Identity carol = MustIdentity("carol");
  ServeDirectory(server(), carol.UserID, DirectoryBody(carol, {DeviceDTOOf(carol, clock_.Now())}));
  const Context ctx = TestContext();
  PeerDirectory& dir = client().directory();

  uint64_t seen = dir.Changes();
  // Compares with the count of the previous call and remembers the new one, so each check speaks
  // only of the steps since the last.
  auto moved = [&] {
    const uint64_t now = dir.Changes();
    const bool changed = now != seen;
    seen = now;
    return changed;
  };
  ASSERT_TRUE(dir.RefreshPeer(ctx, carol.UserID).has_value());
  EXPECT_TRUE(moved()) << "fetched into the cache";
  ASSERT_TRUE(dir.RefreshPeer(ctx, carol.UserID).has_value());
  EXPECT_FALSE(moved()) << "answered from the cache";
  // A newly generated user cannot be in the cache, so nothing is erased and the count must stand
  // still.
  dir.InvalidatePeerCache(MustIdentity("dave").UserID);
  EXPECT_FALSE(moved()) << "a user who was not cached";
  dir.InvalidatePeerCache(carol.UserID);
  EXPECT_TRUE(moved()) << "dropped";
  ASSERT_TRUE(dir.RefreshPeer(ctx, carol.UserID).has_value());
  EXPECT_TRUE(moved()) << "fetched again";
  // At 300 s the refresh first drops the stale entry and then adds the new one, so the count moves
  // twice; the test only asks whether it moved.
  clock_.Advance(300s);
  ASSERT_TRUE(dir.RefreshPeer(ctx, carol.UserID).has_value());
  EXPECT_TRUE(moved()) << "gone stale and fetched again";
}

TEST_F(DirectoryTest, AnEntryWithAnExpiredPrekeyIsServedFor60Seconds) {
  struct Case {
    std::string name;
    std::chrono::seconds validity;  // of the earliest prekey, from the fetch
    std::chrono::seconds age;
    bool fetches;
  };
  // Expired prekeys shorten the limit to 60 s from the fetch: 59 s is served, 60 s is not. With 30
  // s of validity the prekey has expired in both cases, and the age alone decides between 59 s and
  // 61 s. The last case keeps a prekey valid for 300 s, so at 299 s the ordinary limit applies.
  const std::vector<Case> cases = {
      {"expired, 59 s old", -1s, 59s, false},
      {"expired, 60 s old", -1s, 60s, true},
      {"expires after 30 s, 59 s old", 30s, 59s, false},
      {"expires after 30 s, 61 s old", 30s, 61s, true},
      {"current, 299 s old", 300s, 299s, false},
  };
  const Context ctx = TestContext();
  for (const Case& c : cases) {
    // A new user per case means a request count that starts at zero and no entry left from the
    // case before.
    const Identity user = MustIdentity("dave");
    const Identity later = OtherDeviceOf(user);
    // The device with the long validity is listed first. The short one must still decide, which
    // proves that the earliest expiry of all devices is taken and not the first one's.
    ServeDirectory(server(), user.UserID,
                   DirectoryBody(user, {DeviceDTOOf(later, clock_.Now(), kWeek),
                                        DeviceDTOOf(user, clock_.Now(), c.validity)}));
    ASSERT_TRUE(client().directory().RefreshPeer(ctx, user.UserID).has_value()) << c.name;
    clock_.Advance(c.age);
    ASSERT_TRUE(client().directory().RefreshPeer(ctx, user.UserID).has_value()) << c.name;
    // The first refresh accounts for one request; a second appears only when the entry was no
    // longer served.
    EXPECT_EQ(DirectoryRequests(server(), user.UserID), c.fetches ? 2u : 1u) << c.name;
  }
}

TEST_F(DirectoryTest, DevicesThatFailVerificationAreCountedAndLeftOut) {
  struct Case {
    std::string name;
    int good;
    int forged;
    int want_event;  // 0: no event
    std::string want_error;
  };
  // The three cases separate a partly usable directory, one that is rejected entirely, and an
  // empty one. The empty one fails with a count of 0 and posts no event, as nothing was rejected.
  const std::vector<Case> cases = {
      {"one forged of three", 2, 1, 1, ""},
      {"both forged", 0, 2, 2, "对端目录没有可验证的未过期设备，已拒绝 2 台"},
      {"no devices", 0, 0, 0, "对端目录没有可验证的未过期设备，已拒绝 0 台"},
  };
  const Context ctx = TestContext();
  for (const Case& c : cases) {
    const Identity user = MustIdentity("erin");
    // Good and forged devices alternate; the result keeps the directory's order of the good.
    std::vector<transport::DeviceDTO> listed;
    std::vector<ID16> want_devices;
    // With 2 good and 1 forged the list becomes good, forged, good, so a rejected device stands
    // between two that have to be kept.
    for (int i = 0; i < std::max(c.good, c.forged); ++i) {
      if (i < c.good) {
        const Identity dev = OtherDeviceOf(user);
        listed.push_back(DeviceDTOOf(dev, clock_.Now()));
        want_devices.push_back(dev.DeviceID);
      }
      if (i < c.forged) listed.push_back(DeviceDTOOf(ForgedDeviceOf(user), clock_.Now()));
    }
    const int fault = ServeDirectory(server(), user.UserID, DirectoryBody(user, listed));
    // Clears what earlier cases and the account setup left, so that what is drained afterwards
    // belongs to this refresh.
    alice_->DrainEvents();
    alice_->DrainChanges();

    auto r = client().directory().RefreshPeer(ctx, user.UserID);
    const std::vector<GhostRejected> ghosts = alice_->DrainEventsOf<GhostRejected>();
    if (c.want_event > 0) {
      // One event carries the whole count; rejected devices are not reported one by one.
      ASSERT_EQ(ghosts.size(), 1u) << c.name;
      EXPECT_EQ(ghosts[0].user_id, user.UserID);
      EXPECT_EQ(ghosts[0].count, c.want_event);
    } else {
      EXPECT_TRUE(ghosts.empty()) << c.name;
    }
    if (c.want_error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().Text();
      EXPECT_EQ(DeviceIDs(*r), want_devices);
      // A successful refresh announces the contact table once, however many devices it stored.
      EXPECT_EQ(alice_->DrainChanges(), (std::vector<TableChange>{{"contact", ""}}));
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().Text(), c.want_error);
    EXPECT_TRUE(r.error().Is(PeerDirectory::kErrNoVerifiedDevices));
    // The failure comes before pinning, so neither a contact nor a change notice may exist,
    // although the account keys in the body were well formed.
    EXPECT_FALSE(store().contacts().Contact(ctx, user.UserID)->has_value()) << c.name;
    EXPECT_TRUE(alice_->DrainChanges().empty()) << c.name;
    // Nothing was cached: the next call asks again.
    server().RemoveFault(fault);
    ServeDirectory(server(), user.UserID, DirectoryBody(user, {DeviceDTOOf(user, clock_.Now())}));
    ASSERT_TRUE(client().directory().RefreshPeer(ctx, user.UserID).has_value()) << c.name;
    // One request for the refused directory and one for the good one.
    EXPECT_EQ(DirectoryRequests(server(), user.UserID), 2u) << c.name;
  }
}

TEST_F(DirectoryTest, RefusesADirectoryOfAnotherUser) {
  const Identity user = MustIdentity("frank");
  const Identity other = MustIdentity("grace");
  // Keys, certificates and path all belong to the user asked for; only the userId in the body
  // names someone else.
  ServeDirectory(server(), user.UserID,
                 DirectoryBody(user, {DeviceDTOOf(user, clock_.Now())}, other.UserID));
  const Context ctx = TestContext();
  auto r = client().directory().RefreshPeer(ctx, user.UserID);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "目录用户 ID 与查询目标不符");
  // Neither ID may have gained a contact: not the one asked for, and not the one the body claims.
  EXPECT_FALSE(store().contacts().Contact(ctx, user.UserID)->has_value());
  EXPECT_FALSE(store().contacts().Contact(ctx, other.UserID)->has_value());
}

TEST_F(DirectoryTest, MalformedAccountKeysAndServerFailuresAreWrapped) {
  const Identity user = MustIdentity("heidi");
  struct Case {
    std::string name;
    std::function<void(nlohmann::json&)> mutate;
    std::string want_prefix;
  };
  // The first case expects the inner error in full, with its 5 bytes; the other two only check
  // which field the prefix names, as the rest of the text is the codec's.
  const std::vector<Case> cases = {
      {"signing key", [](auto& j) { j["ikSigPub"] = Base64Encode(Bytes(5, 1)); },
       "解析账号签名公钥: 公钥应为 32 字节，实际 5"},
      {"agreement key", [](auto& j) { j["ikDhPub"] = "*"; }, "解析账号协商公钥: "},
      {"head", [](auto& j) { j["dirHead"] = "*"; }, "解析目录链头: "},
  };
  const Context ctx = TestContext();
  for (const Case& c : cases) {
    // A valid body is parsed again for each case and one field is spoilt, so every other field
    // passes its check.
    nlohmann::json body =
        nlohmann::json::parse(DirectoryBody(user, {DeviceDTOOf(user, clock_.Now())}));
    c.mutate(body);
    const int fault = ServeDirectory(server(), user.UserID, body.dump());
    auto r = client().directory().RefreshPeer(ctx, user.UserID);
    ASSERT_FALSE(r.has_value()) << c.name;
    // rfind from position 0 is a test for a prefix: it gives 0 only if the text starts with the
    // wanted string.
    EXPECT_EQ(r.error().Text().rfind(c.want_prefix, 0), 0u) << r.error().Text();
    server().RemoveFault(fault);
  }
  // A failing request gets the prefix of the directory query, which tells it apart from a
  // malformed answer.
  server().AddFault(testserver::Fault::Status(KeysPath(user.UserID), 503));
  auto r = client().directory().RefreshPeer(ctx, user.UserID);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text().rfind("查询对端目录: ", 0), 0u) << r.error().Text();
  EXPECT_FALSE(store().contacts().Contact(ctx, user.UserID)->has_value());
}

// One user ID is served first with one set of account keys and then with another. The refresh has
// to succeed both times; what sets the second apart is the event and the time noted on the
// contact.
TEST_F(DirectoryTest, AChangedIdentityIsReportedAndItsKeysUsed) {
  const Identity before = MustIdentity("ivan");
  Identity after = MustIdentity("ivan");
  // Everything else differs, account keys and device included, as after an account was set up anew
  // under the same user ID.
  after.UserID = before.UserID;
  const Context ctx = TestContext();

  int fault = ServeDirectory(server(), before.UserID,
                             DirectoryBody(before, {DeviceDTOOf(before, clock_.Now())}));
  ASSERT_TRUE(client().directory().RefreshPeer(ctx, before.UserID).has_value());
  EXPECT_TRUE(alice_->DrainEventsOf<IdentityChanged>().empty());

  // The same keys again change nothing.
  client().directory().InvalidatePeerCache(before.UserID);
  ASSERT_TRUE(client().directory().RefreshPeer(ctx, before.UserID).has_value());
  EXPECT_TRUE(alice_->DrainEventsOf<IdentityChanged>().empty());

  server().RemoveFault(fault);
  fault = ServeDirectory(server(), after.UserID,
                         DirectoryBody(after, {DeviceDTOOf(after, clock_.Now())}));
  // Without this the cached entry would answer and the new keys would go unseen.
  client().directory().InvalidatePeerCache(before.UserID);
  auto r = client().directory().RefreshPeer(ctx, before.UserID);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  const std::vector<IdentityChanged> changed = alice_->DrainEventsOf<IdentityChanged>();
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].user_id, before.UserID);
  // The returned keys are the new ones, and the new device passed because it is verified against
  // the account key of the same answer, not against the one pinned before.
  EXPECT_EQ(r->IKSigPub, after.IKSig.pub);
  EXPECT_EQ(r->IKDhPub, after.IKDh.pub);
  EXPECT_EQ(DeviceIDs(*r), std::vector<ID16>{after.DeviceID});

  auto contact = store().contacts().Contact(ctx, before.UserID);
  ASSERT_TRUE(contact.has_value() && contact->has_value());
  // The store follows as well: both pinned keys are replaced and the time of the change is
  // recorded.
  EXPECT_EQ((*contact)->ik_sig_pub, Bytes(after.IKSig.pub.begin(), after.IKSig.pub.end()));
  EXPECT_EQ((*contact)->ik_dh_pub, Bytes(after.IKDh.pub.begin(), after.IKDh.pub.end()));
  EXPECT_TRUE((*contact)->identity_changed_at.has_value());
}

// The server must not be able to give the own account other identity keys: devices it
// added under them would receive every message key this account sends.
TEST_F(DirectoryTest, TheOwnEntryMustCarryTheInstalledIdentityKeys) {
  // The pointer is kept in a variable of its own, so the identity lives as long as the reference
  // taken from it.
  const IdentityPtr own_id = alice_->id();
  const Identity& own = *own_id;
  const Context ctx = TestContext();
  // A baseline, so the counts below hold whatever was requested before this point.
  const size_t fetched_before = DirectoryRequests(server(), own.UserID);

  // Three ways to differ from the installed identity. Each entry carries the own user ID and a
  // device properly certified under the signing key it lists, so nothing but the comparison with
  // the local keys can refuse it.
  Identity swapped_both = OtherDeviceOf(MustIdentity("alice"));
  swapped_both.UserID = own.UserID;
  Identity swapped_dh = OtherDeviceOf(own);
  swapped_dh.IKDh = MustIdentity("x").IKDh;
  Identity swapped_sig = OtherDeviceOf(own);
  swapped_sig.IKSig = MustIdentity("y").IKSig;
  struct Case {
    std::string name;
    const Identity* entry;
  };
  const std::vector<Case> cases = {
      {"both keys of another account", &swapped_both},
      {"another agreement key", &swapped_dh},
      {"another signing key", &swapped_sig},
  };
  for (const Case& c : cases) {
    const int fault = ServeDirectory(
        server(), own.UserID, DirectoryBody(*c.entry, {DeviceDTOOf(*c.entry, clock_.Now())}));
    // An entry cached earlier would otherwise be served and the swapped body never read.
    client().directory().InvalidatePeerCache(own.UserID);
    alice_->DrainEvents();
    alice_->DrainChanges();
    auto r = client().directory().RefreshPeer(ctx, own.UserID);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_TRUE(r.error().Is(PeerDirectory::kErrOwnIdentityMismatch)) << r.error().Text();
    // Refusal must leave no trace: no contact, no event and no change notice, since the comparison
    // comes before all of them.
    EXPECT_FALSE(store().contacts().Contact(ctx, own.UserID)->has_value()) << c.name;
    EXPECT_TRUE(alice_->DrainEvents().empty()) << c.name;
    EXPECT_TRUE(alice_->DrainChanges().empty()) << c.name;
    server().RemoveFault(fault);
  }

  // The real entry passes; a refused entry afterwards does not touch what was pinned.
  auto real = client().directory().RefreshPeer(ctx, own.UserID);
  ASSERT_TRUE(real.has_value()) << real.error().Text();
  EXPECT_EQ(DeviceIDs(*real), std::vector<ID16>{own.DeviceID});
  const size_t fetched = DirectoryRequests(server(), own.UserID);
  // Three refused refreshes and the real one, four requests in all; each refusal went to the
  // server again because none was cached.
  EXPECT_EQ(fetched, fetched_before + cases.size() + 1);

  client().directory().InvalidatePeerCache(own.UserID);
  ServeDirectory(server(), own.UserID,
                 DirectoryBody(swapped_sig, {DeviceDTOOf(swapped_sig, clock_.Now())}));
  ASSERT_FALSE(client().directory().RefreshPeer(ctx, own.UserID).has_value());
  // The contact pinned by the real entry keeps its signing key and shows no identity change,
  // although a well-formed entry with another key was served.
  auto contact = store().contacts().Contact(ctx, own.UserID);
  ASSERT_TRUE(contact.has_value() && contact->has_value());
  EXPECT_EQ((*contact)->ik_sig_pub, Bytes(own.IKSig.pub.begin(), own.IKSig.pub.end()));
  EXPECT_FALSE((*contact)->identity_changed_at.has_value());
  // Nor is it cached: the next refresh asks the server again.
  ASSERT_FALSE(client().directory().RefreshPeer(ctx, own.UserID).has_value());
  // Both refused calls after the real one reached the server.
  EXPECT_EQ(DirectoryRequests(server(), own.UserID), fetched + 2);
}

TEST_F(DirectoryTest, EnsurePeerConversationNamesItAfterTheContact) {
  const Context ctx = TestContext();
  // A device without an account has no own user ID to derive a conversation ID from, so the call
  // is refused with the identity error.
  auto bare = env_.NewDevice("bare");
  auto refused = bare->client->directory().EnsurePeerConversation(ctx, ID16{1});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(kErrNoIdentity));

  const ID16 own = alice_->user();
  const Identity judy = MustIdentity("judy");
  const Identity kim = MustIdentity("kim");
  // The refreshes are needed first: the titles below are read from the contacts they pin.
  for (const Identity* u : {&judy, &kim}) {
    ServeDirectory(server(), u->UserID, DirectoryBody(*u, {DeviceDTOOf(*u, clock_.Now())}));
    ASSERT_TRUE(client().directory().RefreshPeer(ctx, u->UserID).has_value());
  }

  // A new conversation.
  auto conv = client().directory().EnsurePeerConversation(ctx, judy.UserID);
  ASSERT_TRUE(conv.has_value()) << conv.error().Text();
  EXPECT_EQ(conv->conv_id, e2ee::ConversationID(own, judy.UserID));
  EXPECT_EQ(conv->kind, store::ConversationKind::kDirect);
  EXPECT_EQ(conv->peer_user_id, judy.UserID);
  EXPECT_EQ(conv->title, "judy");
  auto stored = store().conversations().Conversation(ctx, conv->conv_id);
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ((*stored)->peer_user_id, judy.UserID);
  EXPECT_EQ((*stored)->title, "judy");

  // One that staging made without a peer gets its peer and title.
  const ID16 kim_conv = e2ee::ConversationID(own, kim.UserID);
  // Without a peer the conversation is created under its ID alone, and there is no contact to take
  // a title from.
  ASSERT_TRUE(client().directory().EnsureConversation(ctx, std::nullopt, kim_conv).has_value());
  stored = store().conversations().Conversation(ctx, kim_conv);
  ASSERT_TRUE(stored->has_value());
  EXPECT_FALSE((*stored)->peer_user_id.has_value());
  EXPECT_FALSE((*stored)->title.has_value());
  // Derives the same ID, finds the row made above and completes it, so no second conversation
  // appears.
  conv = client().directory().EnsurePeerConversation(ctx, kim.UserID);
  ASSERT_TRUE(conv.has_value());
  EXPECT_EQ(conv->peer_user_id, kim.UserID);
  stored = store().conversations().Conversation(ctx, kim_conv);
  EXPECT_EQ((*stored)->peer_user_id, kim.UserID);
  EXPECT_EQ((*stored)->title, "kim");

  // A group conversation keeps its kind and gets no peer.
  store::Conversation group{.conv_id = ID16{9, 9}, .kind = store::ConversationKind::kGroup};
  // The group is given kim as peer on purpose: only the check of the kind keeps that from being
  // stored.
  ASSERT_TRUE(store().conversations().UpsertConversation(ctx, group).has_value());
  conv = client().directory().EnsureConversation(ctx, kim.UserID, group.conv_id);
  ASSERT_TRUE(conv.has_value());
  EXPECT_EQ(conv->kind, store::ConversationKind::kGroup);
  EXPECT_FALSE(
      (*store().conversations().Conversation(ctx, group.conv_id))->peer_user_id.has_value());
}

TEST_F(DirectoryTest, ResolveDirectPeerFindsThePeerOfAConversation) {
  const Context ctx = TestContext();
  const ID16 own = alice_->user();
  const Identity lena = MustIdentity("lena");
  ServeDirectory(server(), lena.UserID, DirectoryBody(lena, {DeviceDTOOf(lena, clock_.Now())}));
  ASSERT_TRUE(client().directory().RefreshPeer(ctx, lena.UserID).has_value());

  struct Case {
    std::string name;
    ID16 conv;
    ID16 sender;
    std::optional<ID16> want;
  };
  // ID16{5} is derived from no known user. With lena as sender this does not matter, since another
  // sender is returned directly; with the own account as sender the search runs and ends without a
  // peer.
  const std::vector<Case> cases = {
      {"another sender is the peer", ID16{5}, lena.UserID, lena.UserID},
      {"own message in the note to self", e2ee::ConversationID(own, own), own, own},
      {"own message to a contact", e2ee::ConversationID(own, lena.UserID), own, lena.UserID},
      {"own message in an unknown conversation", ID16{5}, own, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(client().directory().ResolveDirectPeer(ctx, c.conv, c.sender), c.want) << c.name;
  }
  // Without an identity even another sender is not returned, because own and foreign messages
  // cannot be told apart.
  auto bare = env_.NewDevice("bare");
  EXPECT_FALSE(bare->client->directory().ResolveDirectPeer(ctx, ID16{5}, lena.UserID).has_value());
}

TEST_F(DirectoryTest, ReconcileRepairsPeersAndTitlesOfDirectConversations) {
  const Context ctx = TestContext();
  const ID16 own = alice_->user();
  const Identity mia = MustIdentity("mia");    // a contact
  const Identity noah = MustIdentity("noah");  // known only from account sync
  ServeDirectory(server(), mia.UserID, DirectoryBody(mia, {DeviceDTOOf(mia, clock_.Now())}));
  ServeDirectory(server(), noah.UserID, DirectoryBody(noah, {DeviceDTOOf(noah, clock_.Now())}));
  ASSERT_TRUE(client().directory().RefreshPeer(ctx, mia.UserID).has_value());
  // The staged item puts noah among the synced contact IDs without pinning him, so he can be found
  // only by the second search.
  store::SyncPayload starred;
  starred.starred = true;
  ASSERT_TRUE(store()
                  .sync()
                  .StageSyncItem(ctx, store::SyncDomain::kContact, noah.UserID, starred,
                                 clock_.NowUnixMillis())
                  .has_value());

  const ID16 note = e2ee::ConversationID(own, own);
  const ID16 with_mia = e2ee::ConversationID(own, mia.UserID);
  const ID16 with_noah = e2ee::ConversationID(own, noah.UserID);
  const ID16 stale{0xab};
  const ID16 group{0xcd};
  // One row per branch: the note to self, which is skipped without a peer; a wrong peer and title;
  // a missing peer; an ID that matches nobody yet has a peer; and a group. The rows without a kind
  // are repaired as direct ones.
  const std::vector<store::Conversation> convs = {
      {.conv_id = note, .title = "自己"},
      {.conv_id = with_mia, .peer_user_id = noah.UserID, .title = "wrong"},
      {.conv_id = with_noah},
      {.conv_id = stale, .peer_user_id = mia.UserID, .title = "mia"},
      {.conv_id = group, .kind = store::ConversationKind::kGroup, .title = "g"},
  };
  for (const auto& c : convs)
    ASSERT_TRUE(store().conversations().UpsertConversation(ctx, c).has_value());
  // The upserts and the refresh above may have left notices that would spoil the count below.
  alice_->DrainChanges();

  client().directory().ReconcileDirectConversations(ctx);

  // Reads the row anew each time. The two dereferences unwrap the result and the optional, so a
  // missing row is not tolerated here.
  auto read = [&](const ID16& id) { return **store().conversations().Conversation(ctx, id); };
  EXPECT_FALSE(read(note).peer_user_id.has_value());
  EXPECT_EQ(read(note).title, "自己");
  EXPECT_EQ(read(with_mia).peer_user_id, mia.UserID);
  EXPECT_EQ(read(with_mia).title, "mia");
  // The synced contact's directory is fetched, so its name is known for the title.
  EXPECT_EQ(read(with_noah).peer_user_id, noah.UserID);
  EXPECT_EQ(read(with_noah).title, "noah");
  // The one request comes from the match on the synced ID; mia was already a contact and needed
  // none.
  EXPECT_EQ(DirectoryRequests(server(), noah.UserID), 1u);
  // Nobody yields this ID, so peer and title are both cleared although mia is a real contact.
  EXPECT_FALSE(read(stale).peer_user_id.has_value());
  EXPECT_FALSE(read(stale).title.has_value());
  EXPECT_EQ(read(group).title, "g");

  int conversation_changes = 0;
  for (const TableChange& ch : alice_->DrainChanges()) {
    conversation_changes += ch == TableChange{"conversation", ""};
  }
  // One notice each for the conversations with mia, with noah and the stale one; the note to self
  // and the group cause none.
  EXPECT_EQ(conversation_changes, 3);

  // A second pass finds nothing to repair.
  client().directory().ReconcileDirectConversations(ctx);
  // The repaired peers now yield their conversation IDs, and the stale row has no peer left to
  // clear.
  for (const TableChange& ch : alice_->DrainChanges()) EXPECT_NE(ch.table, "conversation");
}

// A user pinned for the first time is sent this account's newest moments key; a later refresh
// of the same user is not.
TEST(FirstContact, TheNewestMomentsKeyGoesToANewContactOnce) {
  // Uses its own environment with two registered accounts, since a real recipient is needed to
  // open the message at the end.
  SessionEnv env;
  auto alice = env.NewAccount("alice");
  auto bob = env.NewAccount("bob");
  const IdentityPtr sender = alice->id();
  const IdentityPtr recipient = bob->id();
  const Context ctx = TestContext();
  const Key32 old_mek{0x01};
  const Key32 new_mek{0x11, 0x22};
  // The two keys differ in epoch and content but share the other fields, so the epoch alone can
  // mark the newest.
  for (const auto& [epoch, mek] : {std::pair{3, old_mek}, std::pair{4, new_mek}}) {
    ASSERT_TRUE(alice->store->moments()
                    .UpsertMomentEpochKey(ctx, {.owner_user_id = sender->UserID,
                                                .epoch_id = epoch,
                                                .mek = mek,
                                                .valid_from = 1,
                                                .received_at = 1})
                    .has_value());
  }
  ASSERT_TRUE(alice->client->directory().RefreshPeer(ctx, recipient->UserID).has_value());
  // Forces the second refresh to fetch and pin again. This time the user is already pinned, so the
  // first-contact hook must not run.
  alice->client->directory().InvalidatePeerCache(recipient->UserID);
  ASSERT_TRUE(alice->client->directory().RefreshPeer(ctx, recipient->UserID).has_value());

  // Without a connection the key waits in the control queue.
  auto queued = alice->store->outbox().PendingControlOutboxAfter(ctx, 0, ID16{}, 10);
  // The hook only starts a background task, so the entry may appear later; up to 1000 waits of 10
  // ms are allowed, about 10 s. A failed read ends the loop early and is caught by the assertion
  // below.
  for (int i = 0; i < 1000 && queued && queued->empty(); ++i) {
    ctx.WaitFor(10ms);
    queued = alice->store->outbox().PendingControlOutboxAfter(ctx, 0, ID16{}, 10);
  }
  // The Client waits for its background tasks when it goes.
  alice->client.reset();
  // Read again once the background tasks have ended; a second message caused by the second refresh
  // would be visible now, so a size of 1 proves that the key was sent once.
  queued = alice->store->outbox().PendingControlOutboxAfter(ctx, 0, ID16{}, 10);
  ASSERT_TRUE(queued.has_value());
  ASSERT_EQ(queued->size(), 1u);
  const store::Outbox& entry = (*queued)[0];
  // The key travels in the direct conversation of the two users.
  EXPECT_EQ(entry.conv_id, e2ee::ConversationID(sender->UserID, recipient->UserID));
  auto env_parsed = wire::ParseEnvelope(entry.envelope);
  ASSERT_TRUE(env_parsed.has_value());
  auto header = wire::ParseHeader(env_parsed->Hdr);
  ASSERT_TRUE(header.has_value());
  // One wrapped key, for the recipient's one device.
  ASSERT_EQ(env_parsed->Wraps.size(), 1u);
  // Opened as the recipient would: with the private prekey, the ephemeral key from the header and
  // the sender's agreement key, bound to the prekey ID and the device. Success shows that the
  // device data learnt from the directory was the right one.
  auto mk =
      e2ee::UnwrapMK(recipient->SPK.priv, header->SenderEphPub, sender->IKDh.pub, env_parsed->Hdr,
                     recipient->SPKID, recipient->DeviceID, env_parsed->Wraps[0].Bytes);
  ASSERT_TRUE(mk.has_value());
  auto body = payload::Parse(*e2ee::OpenBody(env_parsed->Hdr, env_parsed->Ct, *mk));
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->t, "momentsKey");
  // Epoch 4 with its own key content, so the older key of epoch 3 was not the one chosen.
  EXPECT_EQ(body->epoch_id, 4u);
  EXPECT_EQ(body->mek, Base64Encode(new_mek));
}

}  // namespace
}  // namespace norvalet::session
