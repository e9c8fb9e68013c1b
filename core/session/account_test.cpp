/*
 * Runs registration, restore, identity installation and the clearing of local data on test devices
 * that talk to the environment's server. After each call the tests compare places that have to
 * agree: the identity the client publishes, the key store, the local database and the requests the
 * server logged. The key store entry "previous.owner" links them, because it records whose
 * database is on the disk and so decides whether that data survives the next install. Failures are
 * produced by a key store that refuses chosen entries, or by deleting or replacing single entries
 * before a restart.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/e2ee/device_cert.h"
#include "core/session/account.h"
#include "core/session/errors.h"
#include "core/session/session_test_util.h"
#include "core/transport/rest_client.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;
using testing::Device;
using testing::FaultyKeyStore;
using testing::SessionEnv;
using testing::TestContext;

// Adds one for each logged request whose path begins with the prefix, whatever its method, so
// "/v1/auth/" covers every path below it.
size_t CountPrefix(SessionEnv& env, std::string_view prefix) {
  size_t n = 0;
  for (const auto& r : env.server().Requests()) n += r.path.starts_with(prefix);
  return n;
}

// Builds the expected value of the owner entry: the bytes of the user ID, filled up with zeros to
// 32 bytes.
Bytes OwnerMarkOf(const ID16& user) {
  Bytes mark(user.begin(), user.end());
  mark.resize(32, 0);
  return mark;
}

// Returns nullopt both when the entry is absent and when reading it failed, but a failed read also
// fails the test through the EXPECT. Comparing the result with OwnerMarkOf therefore checks
// presence and content at once.
std::optional<Bytes> Mark(Device& d) {
  auto v = d.keys->LoadIfPresent("previous.owner");
  EXPECT_TRUE(v.has_value());
  if (!v || !*v) return std::nullopt;
  return ToBytes((*v)->view());
}

// The stream is a temporary, so it is flushed and closed at the end of its statement and the file
// is complete when the helper returns.
void PutMediaFile(Device& d, const std::string& folder) {
  fs::create_directories(d.dir / folder);
  std::ofstream(d.dir / folder / "kept.bin") << "media";
}

bool HasMediaFile(Device& d, const std::string& folder) {
  return fs::exists(d.dir / folder / "kept.bin");
}

// One successful Register is checked on every side: published identity, database row, key store
// and request body. The time is read before the call and compared exactly with the row, the key
// expiry and the certificate, which works only while the fake clock stands still during Register.
TEST(AccountTest, RegisterInstallsTheAccountWithoutLoggingIn) {
  SessionEnv env;
  FakeClock clock;
  auto d = env.NewDevice("alice", {.clock = &clock});
  const Context ctx = TestContext();
  const int64_t now_ms = clock.NowUnixMillis();

  ASSERT_TRUE(
      d->client->account().Register(ctx, "invite-1", "alice", "https://chat.example").has_value());

  const IdentityPtr id = d->id();
  ASSERT_TRUE(id);
  EXPECT_EQ(id->Username, "alice");
  EXPECT_TRUE(d->store->IsUnlocked());
  auto row = d->store->account().Account(ctx);
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ((*row)->user_id, id->UserID);
  EXPECT_EQ((*row)->device_id, id->DeviceID);
  EXPECT_EQ((*row)->username, "alice");
  EXPECT_EQ((*row)->server_url, "https://chat.example");
  EXPECT_EQ((*row)->created_at, now_ms);
  // The mark is already written at registration, so a later install can recognise the database as
  // this user's.
  EXPECT_EQ(Mark(*d), OwnerMarkOf(id->UserID));
  // Reading the identity back from the key store shows that the private keys were saved and not
  // merely published in memory.
  auto restored = RestoreIdentity(*d->keys, "alice", 0, id->UserID, id->DeviceID);
  ASSERT_TRUE(restored.has_value()) << restored.error().Text();
  EXPECT_EQ(restored->IKSig.pub, id->IKSig.pub);

  auto sent = env.Sent("POST", "/v1/register");
  ASSERT_EQ(sent.size(), 1u);
  const auto body = nlohmann::json::parse(sent[0].body);
  EXPECT_EQ(body["inviteCode"], "invite-1");
  EXPECT_EQ(body["userId"], HexEncode(id->UserID));
  EXPECT_EQ(body["deviceId"], HexEncode(id->DeviceID));
  EXPECT_EQ(body["ikSigPub"], Base64Encode(id->IKSig.pub));
  EXPECT_EQ(body["platform"], 3);
  EXPECT_EQ(body["spkId"], 0);
  EXPECT_EQ(body["spkPub"], Base64Encode(id->SPK.pub));
  // The prekey expires seven days after registration: 7 * 24 * 3600 * 1000 = 604,800,000 ms.
  EXPECT_EQ(body["spkExpiresAt"], now_ms + 604'800'000);
  auto cert = e2ee::ParseDeviceCert(*Base64Decode(body["deviceCert"].get<std::string>()));
  ASSERT_TRUE(cert.has_value());
  // The certificate has to verify under the same public key that the body carries as ikSigPub.
  EXPECT_TRUE(cert->Verify(id->IKSig.pub));
  EXPECT_EQ(cert->IssuedAt, now_ms);
  EXPECT_EQ(cert->Platform, 3);
  // Login and connection are separate steps.
  EXPECT_EQ(CountPrefix(env, "/v1/auth/"), 0u);
  EXPECT_TRUE(d->api->Token().empty());
}

// The second call uses another name and another invitation, so the refusal depends only on an
// identity being installed, not on repeated arguments.
TEST(AccountTest, RegisterWhileInstalledSendsNothing) {
  SessionEnv env;
  auto d = env.NewAccount("alice");
  const ID16 user = d->user();
  // NewAccount registers through the same server, so its requests must be dropped before the log
  // can be expected to stay empty.
  env.server().ClearLogs();
  Status st =
      d->client->account().Register(TestContext(), "invite-9", "other", env.server().BaseUrl());
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(Account::kErrAlreadyRegistered));
  EXPECT_EQ(st.error().Text(), "session: 本机已有账号，重复注册会丢失现有身份");
  EXPECT_TRUE(env.server().Requests().empty());
  EXPECT_EQ(d->user(), user);
}

// Register has two stages: the server accepts the new account, then the keys are installed
// locally. When the second stage fails, a repeated call with the same arguments must finish the
// install with the IDs already accepted.
TEST(AccountTest, AFailedInstallIsRedoneWithTheAcceptedRegistration) {
  SessionEnv env;
  auto d = env.NewDevice("alice");
  FaultyKeyStore& keys = d->UseFaultyKeys();
  const Context ctx = TestContext();

  // The fault strikes after the server has accepted: Register fails, no identity is published, yet
  // one request is logged.
  keys.FailSave("adk");
  Status first = d->client->account().Register(ctx, "invite-1", "alice", env.server().BaseUrl());
  ASSERT_FALSE(first.has_value());
  EXPECT_TRUE(first.error().Text().starts_with("保存私钥: 保存 adk: ")) << first.error().Text();
  EXPECT_FALSE(d->id());
  ASSERT_EQ(env.Sent("POST", "/v1/register").size(), 1u);
  const auto accepted = nlohmann::json::parse(env.Sent("POST", "/v1/register")[0].body);

  keys.Heal();
  ASSERT_TRUE(
      d->client->account().Register(ctx, "invite-1", "alice", env.server().BaseUrl()).has_value());
  // The count stays at one because the retry only redid the local part. Sending again would run
  // into the name the server already holds, as the next test shows.
  EXPECT_EQ(env.Sent("POST", "/v1/register").size(), 1u);
  ASSERT_TRUE(d->id());
  EXPECT_EQ(HexEncode(d->user()), accepted["userId"]);
  EXPECT_EQ(HexEncode(d->device()), accepted["deviceId"]);
  // The server knows exactly this device: its keys log in.
  ASSERT_TRUE(d->client->account().Login(ctx).has_value());
}

// The accepted registration is reused only for matching arguments. Here the calls are
// invite-1/alice (accepted, install fails), invite-2/alice (sent, refused) and invite-1/alice-2
// (sent, installed), which makes three requests.
TEST(AccountTest, AnotherNameAfterAFailedInstallRegistersAnew) {
  SessionEnv env;
  auto d = env.NewDevice("alice");
  FaultyKeyStore& keys = d->UseFaultyKeys();
  const Context ctx = TestContext();

  keys.FailSave("adk");
  ASSERT_FALSE(d->client->account().Register(ctx, "invite-1", "alice", "").has_value());
  // Another invitation is a new registration: the server has the name already.
  Status again = d->client->account().Register(ctx, "invite-2", "alice", "");
  ASSERT_FALSE(again.has_value());
  // The key store still refuses "adk" here, so this prefix shows that the call ended at the server
  // and never reached the saving of keys.
  EXPECT_TRUE(again.error().Text().starts_with("注册失败: ")) << again.error().Text();
  EXPECT_EQ(env.Sent("POST", "/v1/register").size(), 2u);

  keys.Heal();
  ASSERT_TRUE(d->client->account().Register(ctx, "invite-1", "alice-2", "").has_value());
  const auto sent = env.Sent("POST", "/v1/register");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(d->id()->Username, "alice-2");
  // Index 2 is the third request. The installed user must come from it and not from the
  // registration left over by the first call.
  EXPECT_EQ(HexEncode(d->user()), nlohmann::json::parse(sent[2].body)["userId"]);
}

TEST(AccountTest, ServerRefusalIsWrappedAndNotRemembered) {
  SessionEnv env;
  auto taken = env.NewAccount("alice");
  auto d = env.NewDevice("second");
  const Context ctx = TestContext();
  for (int attempt = 0; attempt < 2; ++attempt) {
    Status st = d->client->account().Register(ctx, "invite-1", "alice", "");
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Text().starts_with("注册失败: ")) << st.error().Text();
    // The wrapping adds text in front but keeps the server's error reachable, so callers can
    // branch on its code instead of parsing the message.
    const auto* se = st.error().Detail<transport::ServerError>();
    ASSERT_NE(se, nullptr);
    EXPECT_EQ(se->code, "username_taken");
  }
  // Two attempts, two registrations: a refusal leaves nothing to redo locally.
  EXPECT_EQ(env.Sent("POST", "/v1/register").size(), 3u);
  EXPECT_FALSE(d->id());
}

// No Restore call appears in the test: the identity is expected to be there as soon as Restart
// returns.
TEST(AccountTest, RestoreBringsTheAccountBackAfterARestart) {
  SessionEnv env;
  auto d = env.NewAccount("alice");
  const IdentityPtr before = d->id();
  // Removing the mark first proves that restoring writes it again, rather than just leaving the
  // old one in place.
  ASSERT_TRUE(d->keys->Delete("previous.owner").has_value());

  env.Restart(*d);
  const IdentityPtr after = d->id();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->UserID, before->UserID);
  EXPECT_EQ(after->DeviceID, before->DeviceID);
  EXPECT_EQ(after->Username, "alice");
  EXPECT_EQ(after->SPKID, 0u);
  ASSERT_EQ(after->SPKs.size(), 1u);
  EXPECT_EQ(after->SPK.pub, before->SPK.pub);
  EXPECT_TRUE(d->store->IsUnlocked());
  EXPECT_EQ(Mark(*d), OwnerMarkOf(before->UserID));
}

// Each case breaks one thing that Restore depends on. The outcome must be a successful false, not
// an error, and a second call must give the same answer.
TEST(AccountTest, RestoreReportsNoAccount) {
  SessionEnv env;
  const struct {
    std::string name;
    std::function<void(Device&)> damage;
    // False only for the replaced "adk", which cannot open the database. In the other cases the
    // database opens and a later piece is found to be absent.
    bool unlocked;  // the store's state afterwards
  } cases[] = {
      {"key mismatch",
       [](Device& d) { ASSERT_TRUE(d.keys->Save("adk", Bytes(32, 7)).has_value()); }, false},
      {"device key missing",
       [](Device& d) {
         // The entry name contains the device ID, so the damage has to be done before Restart,
         // while the identity is still published.
         ASSERT_TRUE(d.keys->Delete("device.dh." + HexEncode(d.device())).has_value());
       },
       true},
      {"no account row",
       [](Device& d) { ASSERT_TRUE(d.store->account().DeleteAccount(TestContext()).has_value()); },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pointer difference is the index of the case, giving user-0, user-1 and user-2. The names
    // must differ because all cases register at one server.
    auto d = env.NewAccount("user-" + std::to_string(&c - cases));
    c.damage(*d);
    env.Restart(*d);
    EXPECT_FALSE(d->id());
    auto again = d->client->account().Restore(TestContext());
    ASSERT_TRUE(again.has_value()) << again.error().Text();
    EXPECT_FALSE(*again);
    EXPECT_FALSE(d->id());
    EXPECT_EQ(d->store->IsUnlocked(), c.unlocked);
  }

  auto fresh = env.NewDevice("fresh");
  auto none = fresh->client->account().Restore(TestContext());
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(*none);
  EXPECT_FALSE(fresh->store->IsUnlocked());
}

// A failed read must surface as an error and not as false, so that a caller can tell an unreadable
// key store from a device without an account.
TEST(AccountTest, RestoreReturnsAKeyStoreReadError) {
  SessionEnv env;
  auto d = env.NewAccount("alice");
  FaultyKeyStore& keys = d->UseFaultyKeys();
  keys.FailLoad("adk");
  auto r = d->client->account().Restore(TestContext());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(FaultyKeyStore::kErrInjected));
}

// The database and media survive only if the mark names the installing user and the key opens the
// database. In the third case the user matches but the key is 32 bytes of 0x5a, so the data is
// dropped, a warning is logged and an empty database takes its place.
TEST(AccountTest, InstallKeepsOnlyTheSameAccountsDatabase) {
  SessionEnv env;
  const Bytes other_adk(32, 0x5a);
  ID16 other_user{};
  other_user[0] = 0x42;
  const struct {
    std::string name;
    bool same_user;
    bool same_key;
    bool keep_mark;
    bool kept;
  } cases[] = {
      {"same account", true, true, true, true},
      {"another account", false, false, true, false},
      {"same user, key that does not open the database", true, false, true, false},
      {"no owner mark", true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = env.NewAccount("user-" + std::to_string(&c - cases));
    const IdentityPtr id = d->id();
    PutMediaFile(*d, "blobs");
    PutMediaFile(*d, "favorites");
    if (!c.keep_mark) {
      ASSERT_TRUE(d->keys->Delete("previous.owner").has_value());
    }
    const ID16 user = c.same_user ? id->UserID : other_user;
    // Both views point into objects that outlive the call: id holds the identity, and other_adk
    // belongs to the whole test.
    const ByteView adk = c.same_key ? id->ADK.view() : ByteView(other_adk);

    std::vector<std::string> logged;
    log::SetSink([&logged](std::string_view line) { logged.emplace_back(line); });
    Status st = d->client->account().PrepareIdentityInstall(TestContext(), user, adk);
    // The sink holds a reference to logged, which ends with this iteration. It is replaced before
    // the ASSERT below, since that can leave the test early.
    log::SetSink({});
    ASSERT_TRUE(st.has_value()) << st.error().Text();
    const bool warned = std::any_of(logged.begin(), logged.end(), [](const std::string& l) {
      return l.find("保留的本地库无法用本账号密钥打开，丢弃重建") != std::string::npos;
    });
    // Only a matching user with a wrong key is worth the warning. Data of another user, or without
    // a mark, is dropped without it.
    EXPECT_EQ(warned, c.same_user && !c.same_key);
    EXPECT_TRUE(d->store->IsUnlocked());
    auto row = d->store->account().Account(TestContext());
    ASSERT_TRUE(row.has_value()) << row.error().Text();
    // The store is unlocked in every case, so the account row is what tells a kept database from a
    // rebuilt one.
    EXPECT_EQ(row->has_value(), c.kept);
    EXPECT_EQ(HasMediaFile(*d, "blobs"), c.kept);
    EXPECT_EQ(HasMediaFile(*d, "favorites"), c.kept);
    EXPECT_EQ(Mark(*d), OwnerMarkOf(user));
  }
}

// Walks through three states: an installed account, a database kept after sign-out, and an empty
// device. Data counts as preserved only in the second, and ClearLocalData refuses to work in the
// first.
TEST(AccountTest, PreservedDataAndClearingIt) {
  SessionEnv env;
  auto d = env.NewAccount("alice");
  const Context ctx = TestContext();
  PutMediaFile(*d, "attachments");

  auto installed = d->client->account().HasPreservedAccountData(ctx);
  ASSERT_TRUE(installed.has_value());
  EXPECT_FALSE(*installed);
  Status refused = d->client->account().ClearLocalData(ctx);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(kErrAccountPresent));
  EXPECT_TRUE(d->store->IsUnlocked());

  // The state a sign-out that kept the history leaves: only the mark and the database.
  const ID16 user = d->user();
  d->client->PublishIdentity(nullptr);
  ASSERT_TRUE(d->store->Lock().has_value());
  // DeleteAll has to come before PreserveLogoutOwner, or it would delete the mark again.
  ASSERT_TRUE(d->keys->DeleteAll().has_value());
  ASSERT_TRUE(d->client->account().PreserveLogoutOwner(user).has_value());
  auto kept = d->client->account().HasPreservedAccountData(ctx);
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(*kept);
  auto restored = d->client->account().Restore(ctx);
  ASSERT_TRUE(restored.has_value());
  // The keys are gone, so the kept database alone does not bring the account back.
  EXPECT_FALSE(*restored);

  ASSERT_TRUE(d->client->account().ClearLocalData(ctx).has_value());
  EXPECT_FALSE(d->store->Exists());
  EXPECT_FALSE(HasMediaFile(*d, "attachments"));
  EXPECT_FALSE(Mark(*d).has_value());
  auto after = d->client->account().HasPreservedAccountData(ctx);
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(*after);
}

// The mark is only half of the condition: this device never had a database, so the entry alone
// must not be reported as preserved data.
TEST(AccountTest, NoPreservedDataWithoutTheDatabaseFile) {
  SessionEnv env;
  auto d = env.NewDevice("alice");
  ASSERT_TRUE(d->client->account().PreserveLogoutOwner(ID16{1}).has_value());
  auto r = d->client->account().HasPreservedAccountData(TestContext());
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(*r);
}

}  // namespace
}  // namespace norvalet::session
