/*
 * Drives login, platform repair and logout through real clients against a test server that logs
 * requests and can be given faults. Each device has its own directory, store, key store and REST
 * client, and the tests compare the returned result with the requests sent and with what remains
 * locally. Login starts the repair in the background, so tests that judge the repair first wait
 * for its request or for the client's tasks. Logout tests add a second device when they need a
 * sign-out that does not end the account.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/base/codec.h"
#include "core/e2ee/device_cert.h"
#include "core/session/account.h"
#include "core/session/connection.h"
#include "core/session/errors.h"
#include "core/session/session_test_util.h"
#include "core/session/test_seams.h"
#include "core/store/sql.h"
#include "core/transport/rest_client.h"
#include "core/transport/routes.h"

namespace norvalet::session {

namespace {

namespace fs = std::filesystem;
using testing::Device;
using testing::SessionEnv;
using testing::TestContext;

// Serves both to count revocations in the log and to aim a fault at a single device.
std::string RevokePath(const ID16& device) {
  return "/v1/devices/" + HexEncode(device) + "/revoke";
}

std::string UserKeysPath(const ID16& user) { return "/v1/keys/" + HexEncode(user); }

// A GET /v1/devices answer listing the given entries.
testserver::Fault DeviceList(const std::vector<std::pair<std::string, nlohmann::json>>& entries) {
  nlohmann::json devices = nlohmann::json::array();
  for (const auto& [id, extra] : entries) {
    nlohmann::json d = {{"deviceId", id},  {"platform", "windows"}, {"createdAt", 1},
                        {"lastSeenAt", 1}, {"online", false},       {"current", false}};
    // Overrides the defaults above: an entry of {"current", true} changes that one field and
    // leaves the platform at "windows".
    d.update(extra);
    devices.push_back(d);
  }
  testserver::Fault f =
      testserver::Fault::Status("/v1/devices", 200, nlohmann::json{{"devices", devices}}.dump());
  // Limited to GET, so requests with other methods on this path are not answered with the list.
  f.method = "GET";
  return f;
}

// Replaces the device's REST client and Client by ones of another platform number, and
// restores the account into them when asked.
void UsePlatform(SessionEnv& env, Device& d, int platform, bool restore) {
  // The old client goes before the REST client it was built with is replaced. The new one gets the
  // same store, keys and directory, so what the device has saved carries over.
  d.client.reset();
  auto api = transport::RestClient::New(env.server().BaseUrl(), {}, platform);
  // A failed ASSERT returns from this helper only; the calling test runs on, marked as failed.
  ASSERT_TRUE(api.has_value());
  d.api = *api;
  d.client = Client::New(*d.store, *d.keys, d.api, {.data_dir = d.dir});
  if (restore) {
    auto restored = d.client->account().Restore(TestContext());
    // Restore can succeed and still report that there was no account, so both the result and its
    // value are checked.
    ASSERT_TRUE(restored.has_value() && *restored);
  }
}

// The certificate the server publishes for the device.
e2ee::DeviceCert PublishedCert(Device& reader, const ID16& user, const ID16& device) {
  auto dir = transport::Directory(*reader.api, TestContext(), user);
  EXPECT_TRUE(dir.has_value());
  for (const auto& d : dir->devices) {
    if (d.device_id == HexEncode(device)) return *e2ee::ParseDeviceCert(*Base64Decode(d.cert));
  }
  // Marks the test as failed without stopping it; the empty certificate returned lets the caller's
  // comparisons run.
  ADD_FAILURE() << "device not in the directory";
  return {};
}

bool HasEntry(Device& d, const std::string& name) { return d.keys->Exists(name).value_or(false); }

TEST(LoginTest, WithoutAnAccountNothingIsSent) {
  SessionEnv env;
  auto d = env.NewDevice("blank");
  Status st = d->client->account().Login(TestContext());
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(kErrNoIdentity));
  // The identity check comes before any request, so the server's log has to stay empty.
  EXPECT_TRUE(env.server().Requests().empty());
}

TEST(LoginTest, ChallengeLoginKeepsTheTokenOrReportsTheRestError) {
  SessionEnv env;
  auto d = env.NewAccount("alice");
  // With the token emptied first, a token found afterwards can only come from this login.
  d->api->SetToken("");
  ASSERT_TRUE(d->client->account().Login(TestContext()).has_value());
  EXPECT_FALSE(d->api->Token().empty());
  // One of the two was sent while the account was set up, the other by the login above.
  ASSERT_EQ(env.Sent("POST", "/v1/auth/verify").size(), 2u);

  // The challenge fails, so the error must carry the login prefix and still expose the server's
  // status underneath.
  env.server().AddFault(testserver::Fault::Status("/v1/auth/challenge", 503));
  Status st = d->client->account().Login(TestContext());
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Text().starts_with("登录失败: ")) << st.error().Text();
  EXPECT_TRUE(st.error().Is(transport::kErrHTTP));
  ASSERT_NE(st.error().Detail<transport::ServerError>(), nullptr);
  EXPECT_EQ(st.error().Detail<transport::ServerError>()->status, 503);
}

TEST(PlatformRepairTest, ReSignsACertificateThatNamesAnotherPlatform) {
  SessionEnv env;
  auto reader = env.NewAccount("reader");
  // Starts without an account, so that the registration itself can be made under platform 4.
  auto d = env.NewDevice("alice");
  // Registered by a build of platform 4, then signed in from this one.
  UsePlatform(env, *d, 4, /*restore=*/false);
  ASSERT_TRUE(d->client->account().Register(TestContext(), "invite-x", "alice", "").has_value());
  const ID16 user = d->user();
  const ID16 device = d->device();
  const e2ee::DeviceCert before = PublishedCert(*reader, user, device);
  ASSERT_EQ(before.Platform, 4);
  // The same stored account now runs under platform 3, while the server and the certificate still
  // say 4: the one combination that the repair acts on.
  UsePlatform(env, *d, 3, /*restore=*/true);

  ASSERT_TRUE(d->client->account().Login(TestContext()).has_value());
  // Login returns before the repair is done. Reading the directory without waiting for the
  // accepted PUT could still show the old certificate.
  ASSERT_TRUE(env.server().AwaitRequests([](const auto& reqs) {
    return std::any_of(reqs.begin(), reqs.end(), [](const testserver::LoggedRequest& r) {
      return r.method == "PUT" && r.path == "/v1/devices/self/certificate" && r.status == 200;
    });
  }));
  const e2ee::DeviceCert after = PublishedCert(*reader, user, device);
  // Only the platform may differ. The unchanged issue time and keys show that the old certificate
  // was copied, and Verify shows that the signature covers the new platform.
  EXPECT_EQ(after.Platform, 3);
  EXPECT_EQ(after.IssuedAt, before.IssuedAt);
  EXPECT_EQ(after.DKSigPub, before.DKSigPub);
  EXPECT_EQ(after.DKDhPub, before.DKDhPub);
  EXPECT_TRUE(after.Verify(d->id()->IKSig.pub));
}

TEST(PlatformRepairTest, DoesNothingUnlessTheListedPlatformIsTheCertificatesAndDiffers) {
  SessionEnv env;
  auto d = env.NewAccount("alice");  // platform 3, and so is its certificate
  // Lets tasks left from the account's setup finish, so their requests do not land in the logs
  // counted below.
  TaskSeam::AwaitTasks(*d->client);
  const std::string own = HexEncode(d->device());
  const struct {
    std::string name;
    nlohmann::json entry;
    // Tells how far the repair gets: false when the device list alone ends it, true when the
    // directory is read before it gives up.
    bool reads_directory;
  } cases[] = {
      {"the same platform in another case", {{"current", true}, {"platform", "Windows"}}, false},
      {"no entry marked current", {{"platform", "android"}}, false},
      {"an unknown platform", {{"current", true}, {"platform", "blackberry"}}, false},
      {"a platform the certificate does not carry",
       {{"current", true}, {"platform", "android"}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int fault = env.server().AddFault(DeviceList({{own, c.entry}}));
    // Cleared for each case, so the exact counts below cover one login and its repair.
    env.server().ClearLogs();
    ASSERT_TRUE(d->client->account().Login(TestContext()).has_value());
    TaskSeam::AwaitTasks(*d->client);
    env.server().RemoveFault(fault);
    EXPECT_EQ(env.Sent("GET", "/v1/devices").size(), 1u);
    // In the last case "android" gives 4, which differs from the client's 3, so the directory is
    // read. The certificate carries 3 and not the listed 4, so nothing is signed or sent.
    EXPECT_EQ(env.Sent("GET", UserKeysPath(d->user())).size(), c.reads_directory ? 1u : 0u);
    EXPECT_TRUE(env.Sent("PUT", "/v1/devices/self/certificate").empty());
  }
}

TEST(LogoutTest, OnlyDeviceNeedsConfirmation) {
  SessionEnv env;
  auto d = env.NewAccount("alice");
  const Context ctx = TestContext();
  // A live connection is needed to show that the refusal comes before Logout disconnects.
  ASSERT_TRUE(d->client->connection().Connect(ctx).has_value());
  ASSERT_TRUE(env.server().AwaitLiveWebSockets(1));

  // Asks to keep the history but does not confirm deregistration, which a sole device needs
  // whatever it wants kept.
  auto r = d->client->account().Logout(ctx, true, false);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(kErrLastDevice));
  EXPECT_TRUE(d->id());
  EXPECT_TRUE(d->store->IsUnlocked());
  EXPECT_TRUE(d->client->connection().Current());
  EXPECT_EQ(env.server().LiveWebSockets(), 1u);
  // The server must not have been asked to revoke anything, since the account is to stay usable.
  EXPECT_TRUE(env.Sent("POST", RevokePath(d->device())).empty());
}

TEST(LogoutTest, ConfirmedLastDeviceDeletesEverything) {
  SessionEnv env;
  // Both values must end the same way, because a last device never keeps its history. The user
  // names differ as both rounds register on one server.
  for (bool preserve : {false, true}) {
    SCOPED_TRACE(preserve);
    auto d = env.NewAccount(preserve ? "kept" : "dropped");
    const Context ctx = TestContext();
    // A file in each folder makes its removal visible; a folder that never existed would pass the
    // check below for nothing.
    for (const char* folder : {"blobs", "favorites", "attachments", "cache"}) {
      fs::create_directories(d->dir / folder);
      std::ofstream(d->dir / folder / "f.bin") << "x";
    }
    // Read before the logout, which takes the identity away.
    const ID16 device = d->device();

    auto r = d->client->account().Logout(ctx, preserve, true);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    // True reports that the account's last device was signed out.
    EXPECT_TRUE(*r);
    EXPECT_FALSE(d->id());
    EXPECT_EQ(env.Sent("POST", RevokePath(device)).size(), 1u);
    EXPECT_FALSE(d->store->IsUnlocked());
    EXPECT_FALSE(d->store->Exists());
    for (const char* folder : {"blobs", "favorites", "attachments", "cache"}) {
      EXPECT_FALSE(fs::exists(d->dir / folder)) << folder;
    }
    // No owner mark may remain even in the round that asked to preserve, since there is no history
    // left for it to belong to.
    EXPECT_FALSE(HasEntry(*d, "previous.owner"));
    EXPECT_FALSE(HasEntry(*d, "adk"));
    auto preserved = d->client->account().HasPreservedAccountData(ctx);
    ASSERT_TRUE(preserved.has_value());
    EXPECT_FALSE(*preserved);
  }
}

TEST(LogoutTest, KeepingTheHistoryLeavesTheDatabaseAndTheMark) {
  SessionEnv env;
  auto first = env.NewAccount("alice");
  // With two devices on the account the second is not the last, so its logout needs no
  // confirmation and may keep the history.
  auto second = env.AddDevice(*first, "alice-2");
  const Context ctx = TestContext();
  const ID16 user = second->user();
  const ID16 device = second->device();

  auto r = second->client->account().Logout(ctx, true, false);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_FALSE(*r);
  EXPECT_FALSE(second->id());
  EXPECT_EQ(env.Sent("POST", RevokePath(device)).size(), 1u);
  // The database files stay but are closed: the history is kept without being open to a signed-out
  // client.
  EXPECT_TRUE(second->store->Exists());
  EXPECT_FALSE(second->store->IsUnlocked());
  auto mark = second->keys->Load("previous.owner");
  ASSERT_TRUE(mark.has_value());
  // The mark starts with the 16 bytes of the user id; only that part is compared.
  EXPECT_TRUE(Equal(mark->view().first(16), user));
  EXPECT_FALSE(HasEntry(*second, "identity.sig"));
  EXPECT_FALSE(HasEntry(*second, "device.sig." + HexEncode(device)));

  auto preserved = second->client->account().HasPreservedAccountData(ctx);
  ASSERT_TRUE(preserved.has_value());
  EXPECT_TRUE(*preserved);
  // A restart must not bring the account back from the database that was kept.
  env.Restart(*second);
  EXPECT_FALSE(second->id());

  // Seen from the other device, the list has shrunk to that device itself, so the revocation took
  // effect on the server.
  auto devices = first->client->account().LinkedDevices(ctx);
  ASSERT_TRUE(devices.has_value());
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ(devices->at(0).device_id, HexEncode(first->device()));
}

TEST(LogoutTest, DroppingTheHistoryKeepsOnlyFavoriteMedia) {
  SessionEnv env;
  auto first = env.NewAccount("alice");
  auto second = env.AddDevice(*first, "alice-2");
  const Context ctx = TestContext();
  const fs::path chat_file = second->dir / "blobs" / "chat.bin";
  const fs::path favorite_file = second->dir / "favorites" / "fav.bin";
  for (const fs::path& p : {chat_file, favorite_file}) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  // Two attachments on disk, one of them also a favorite.
  Status planted = second->store->Write(ctx, [&](store::SqlConnection& c) -> Status {
    // The rows name message 9 and conversation 8, which are not planted, so foreign keys are
    // switched off for the inserts and back on afterwards.
    RETURN_IF_ERROR(c.ExecScript("PRAGMA foreign_keys = OFF"));
    RETURN_IF_ERROR(
        c.Exec("INSERT INTO attachment (blobID, msgID, convID, size, chunks, chunkSize, localPath, "
               "updatedAt) VALUES (?, ?, ?, 1, 1, 1, ?, 0), (?, ?, ?, 1, 1, 1, ?, 0)",
               ID16{1}, ID16{9}, ID16{8}, chat_file.string(), ID16{2}, ID16{9}, ID16{8},
               favorite_file.string()));
    // Shares blob 2 and its path with the second attachment. This row is what should spare that
    // file, while blob 1 has no favorite and should lose its file.
    RETURN_IF_ERROR(
        c.Exec("INSERT INTO favorite (favID, kind, blobID, localPath, createdAt, updatedAt) "
               "VALUES (?, 'image', ?, ?, 0, 0)",
               ID16{3}, ID16{2}, favorite_file.string()));
    return c.ExecScript("PRAGMA foreign_keys = ON");
  });
  ASSERT_TRUE(planted.has_value()) << planted.error().Text();

  // Neither preserving nor last: the branch that deletes conversation attachments while the store
  // is open and then the database files.
  auto r = second->client->account().Logout(ctx, false, false);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_FALSE(*r);
  EXPECT_FALSE(fs::exists(chat_file));
  EXPECT_TRUE(fs::exists(favorite_file));
  // The favorite's file survives although the database that listed it is gone.
  EXPECT_FALSE(second->store->Exists());
  EXPECT_FALSE(HasEntry(*second, "previous.owner"));
  EXPECT_FALSE(HasEntry(*second, "adk"));
}

TEST(LogoutTest, UnreachableServerLeavesTheAccountInstalled) {
  SessionEnv env;
  auto first = env.NewAccount("alice");
  auto second = env.AddDevice(*first, "alice-2");
  const Context ctx = TestContext();
  // Two points of failure before any local deletion: the first stops the inspection of the device
  // list, the second the revocation, by which time Logout has already disconnected.
  const struct {
    std::string name;
    testserver::Fault fault;
  } cases[] = {
      {"device list dropped", testserver::Fault::Drop("/v1/devices")},
      {"revocation refused", testserver::Fault::Status(RevokePath(second->device()), 503)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int fault = env.server().AddFault(c.fault);
    auto r = second->client->account().Logout(ctx, false, false);
    // Removed at once, so the next case and the final retry meet a server that answers normally.
    env.server().RemoveFault(fault);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Is(kErrLogoutOffline));
    // The offline error has to come first in the text, with the cause following after the colon.
    EXPECT_TRUE(r.error().Text().starts_with(std::string(kErrLogoutOffline.text) + ": "))
        << r.error().Text();
    // The server error must stay reachable under the joined one in both cases, the dropped request
    // included.
    EXPECT_NE(r.error().Detail<transport::ServerError>(), nullptr);
    EXPECT_TRUE(second->id());
    EXPECT_TRUE(second->store->IsUnlocked());
    EXPECT_TRUE(HasEntry(*second, "adk"));
  }
  // Nothing was lost: the sign-out can be tried again.
  auto r = second->client->account().Logout(ctx, false, false);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
}

TEST(LogoutTest, ASignOutThatFailedLateCanBeRetried) {
  SessionEnv env;
  auto first = env.NewAccount("alice");
  auto second = env.AddDevice(*first, "alice-2");
  const ID16 user = second->user();
  auto& keys = second->UseFaultyKeys();
  // The account has to be installed again after the key store is swapped, or Logout would end at
  // its identity check.
  ASSERT_TRUE(second->client->account().Restore(TestContext()).value_or(false));
  keys.FailDeleteAll();

  // Fails at clearing the keys, a step that follows the revocation and the closing of the store.
  // Hence the store is locked below while the identity is still published.
  auto failed = second->client->account().Logout(TestContext(), true, false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().Text().starts_with("清理私钥: ")) << failed.error().Text();
  EXPECT_TRUE(second->id());
  EXPECT_FALSE(second->store->IsUnlocked());

  keys.Heal();
  // The device is already revoked and the store already locked, so this attempt skips both steps,
  // clears the keys, writes the owner mark and drops the identity.
  auto retried = second->client->account().Logout(TestContext(), true, false);
  ASSERT_TRUE(retried.has_value()) << retried.error().Text();
  EXPECT_FALSE(*retried);
  EXPECT_FALSE(second->id());
  EXPECT_TRUE(second->store->Exists());
  EXPECT_FALSE(HasEntry(*second, "adk"));
  auto mark = second->keys->Load("previous.owner");
  ASSERT_TRUE(mark.has_value());
  EXPECT_TRUE(Equal(mark->view().first(16), user));
}

TEST(LogoutTest, RevocationAnswered404CountsAsDone) {
  SessionEnv env;
  auto first = env.NewAccount("alice");
  auto second = env.AddDevice(*first, "alice-2");
  // Unlike the 503 used earlier, this status lets the logout run to its end.
  env.server().AddFault(testserver::Fault::Status(RevokePath(second->device()), 404));
  auto r = second->client->account().Logout(TestContext(), false, false);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_FALSE(*r);
  EXPECT_FALSE(second->id());
}

TEST(LogoutTest, ADeviceTheServerForgotIsNotRevoked) {
  SessionEnv env;
  auto first = env.NewAccount("alice");

  // Listed no more, though the token still works.
  auto unlisted = env.AddDevice(*first, "unlisted");
  const ID16 unlisted_device = unlisted->device();
  // The list names only the first device, so the inspection finds its own id missing and treats
  // the device as gone.
  const int fault =
      env.server().AddFault(DeviceList({{HexEncode(first->device()), {{"current", true}}}}));
  auto r = unlisted->client->account().Logout(TestContext(), true, false);
  env.server().RemoveFault(fault);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_FALSE(*r);
  // Revoking is skipped for a device that is gone, while the local sign-out is still carried
  // through.
  EXPECT_TRUE(env.Sent("POST", RevokePath(unlisted_device)).empty());
  EXPECT_FALSE(unlisted->id());

  // Revoked from elsewhere: the device list and the re-login are both unauthorized.
  auto revoked = env.AddDevice(*first, "revoked");
  const ID16 revoked_device = revoked->device();
  ASSERT_TRUE(first->client->account().SignOutDevice(TestContext(), revoked_device).has_value());
  // Drops the logins made while the devices were set up, so the count below holds only the
  // re-login.
  env.server().ClearLogs();
  auto gone = revoked->client->account().Logout(TestContext(), false, false);
  ASSERT_TRUE(gone.has_value()) << gone.error().Text();
  EXPECT_FALSE(*gone);
  EXPECT_FALSE(revoked->id());
  // Exactly one login is tried after the unauthorized list; its refusal settles the matter without
  // a second round.
  EXPECT_EQ(env.Sent("POST", "/v1/auth/verify").size(), 1u);
  EXPECT_TRUE(env.Sent("POST", RevokePath(revoked_device)).empty());
  // The history was not to be preserved, so the database goes even though the server no longer
  // knew the device.
  EXPECT_FALSE(revoked->store->Exists());
}

TEST(LogoutTest, WithoutAnAccount) {
  SessionEnv env;
  auto d = env.NewDevice("blank");
  // Confirming deregistration changes nothing here, as the missing identity ends the call first.
  auto r = d->client->account().Logout(TestContext(), false, true);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(kErrNoIdentity));
  EXPECT_TRUE(env.server().Requests().empty());
}

}  // namespace
}  // namespace norvalet::session
