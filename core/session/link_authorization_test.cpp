/*
 * Runs the authorizing side of a device link against a test server and checks what reaches the new
 * computer, what is left on disk and which requests went out. The signed-in device old_ does the
 * authorizing, while Offer and Receive play the new computer through the connection of fresh_. A
 * test makes an offer with its mailboxes, prepares from the QR text, authorizes, and then takes
 * the hello before the payload, which is opened with the same attempt. A fake clock moves
 * authorizations past their lifetime, and server faults stop an attempt after a chosen step.
 */
#include "core/session/link_authorization.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/codec.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/link.h"
#include "core/session/client.h"
#include "core/session/device_link.h"
#include "core/session/directory.h"
#include "core/session/history_folders.h"
#include "core/session/moments.h"
#include "core/session/session_test_util.h"
#include "core/session/staged.h"
#include "core/session/test_seams.h"
#include "core/store/moments.h"
#include "core/store/outbox.h"
#include "core/store/store.h"
#include "core/transport/routes.h"

namespace norvalet::session {
namespace link_authorization_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Device;
using testing::SessionEnv;
using testing::TestContext;
using Json = nlohmann::json;

using LA = LinkAuthorization;

// Both texts are written out again because the originals are private to the implementation; a
// change of wording there has to be made here as well.
constexpr std::string_view kWithoutHistory = "账号授权已发送；未发送历史包，对方不会拿到老记录";
constexpr std::string_view kWithHistory = "账号授权已发送；历史包正在供新设备导入";

// The new computer of a link, as far as these tests need one: its offer and its two mailboxes.
struct NewComputer {
  // Carries the new computer's side from offer to opened payload: AcceptHello works on it, and
  // OpenLinkPayload needs it afterwards.
  e2ee::LinkAttempt attempt;
  std::string qr;
};

// Without hello_mailbox only the payload's mailbox exists, so the authorizing device's hello
// deposit meets a 404 and is reported as kErrLinkPeerTooOld.
NewComputer Offer(Device& fresh, bool hello_mailbox = true) {
  // 24 * 7 = 168 hours, far more than the 10 or 20 minutes a test moves its clock forward, so only
  // the authorization expires and not the offer.
  auto attempt = e2ee::BeginLink(std::chrono::hours(24 * 7), std::chrono::system_clock::now());
  EXPECT_TRUE(attempt.has_value());
  const ID16 session = attempt->Offer.SessionID;
  EXPECT_TRUE(transport::CreateLinkSession(*fresh.api, TestContext(), session).has_value());
  if (hello_mailbox) {
    EXPECT_TRUE(
        transport::CreateLinkSession(*fresh.api, TestContext(), e2ee::LinkHelloSessionID(session))
            .has_value());
  }
  NewComputer out{*std::move(attempt), ""};
  // Read from out.attempt, since the local attempt was moved from on the line before.
  out.qr = out.attempt.Offer.QRString();
  return out;
}

// What the new computer finds in its mailboxes once authorized: the code of the hello and the
// opened payload.
struct Received {
  std::string code;
  // Stays a JSON null when a mailbox is empty or the payload does not open; a failed expectation
  // has been recorded by then.
  Json payload;
};

// Records failures with EXPECT and returns what it has so far, because ASSERT cannot be used in a
// function that returns a value.
Received Receive(Device& fresh, NewComputer& nc) {
  Received out;
  const Context ctx = TestContext();
  // Two levels to check: the request itself may fail, or it may succeed and find nothing in the
  // mailbox.
  auto hello = transport::TakeLinkBlob(*fresh.api, ctx,
                                       e2ee::LinkHelloSessionID(nc.attempt.Offer.SessionID));
  EXPECT_TRUE(hello.has_value() && hello->has_value());
  if (!hello || !*hello) return out;
  auto code = nc.attempt.AcceptHello(**hello);
  EXPECT_TRUE(code.has_value());
  out.code = code ? *code : "";
  auto sealed = transport::TakeLinkBlob(*fresh.api, ctx, nc.attempt.Offer.SessionID);
  EXPECT_TRUE(sealed.has_value() && sealed->has_value());
  if (!sealed || !*sealed) return out;
  auto opened = e2ee::OpenLinkPayload(**sealed, nc.attempt);
  EXPECT_TRUE(opened.has_value());
  // With the last argument false, malformed text gives a discarded value instead of an exception.
  if (opened) out.payload = Json::parse(opened->payload.view(), nullptr, false);
  return out;
}

// The "link-history-*" folders in a device's cache.
std::vector<fs::path> HistoryFolders(const Device& d) {
  std::vector<fs::path> out;
  std::error_code ec;
  // With the error code, a cache folder that does not exist yields an empty list instead of
  // throwing, so the helper also works before any history was exported.
  for (const auto& e : fs::directory_iterator(d.dir / "cache", ec)) {
    if (e.path().filename().string().starts_with(kLinkHistoryFolderPrefix)) out.push_back(e.path());
  }
  return out;
}

// Throws when the folder is missing, and lists entries in whatever order the file system gives; a
// comparison with more than one name would have to sort first.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

class LinkAuthorizationTest : public ::testing::Test {
 protected:
  // Looked up on each call, because tests restart or reset the client and a kept reference would
  // dangle.
  LA& auth() { return old_->client->link_authorization(); }
  testserver::TestServer& server() { return env_.server(); }

  // A message and a moments key, so that a link has something to carry.
  void GiveHistory() {
    const Context ctx = TestContext();
    // The own user's first directory fetch pins it and sends the newest key in a task of its
    // own; done here, before there is a key, it leaves only the link's own sends to count.
    ASSERT_TRUE(old_->client->directory().RefreshPeer(ctx, old_->user()));
    TaskSeam::AwaitTasks(*old_->client);
    auto conv = old_->client->directory().EnsurePeerConversation(ctx, old_->user());
    ASSERT_TRUE(conv.has_value()) << conv.error().Text();
    // The single message behind the count of 1 that the history tests expect.
    ASSERT_TRUE(old_->client->staged().StageText(ctx, conv->conv_id, "你好", std::nullopt, {}));
    // Without a stored key the hand-over skips its moments step and queues nothing. Epoch 3 lies
    // within the 32-bit range that step accepts.
    store::MomentEpochKey key;
    key.owner_user_id = old_->user();
    key.epoch_id = 3;
    key.mek.fill(0x5a);
    ASSERT_TRUE(old_->client->Store().moments().UpsertMomentEpochKey(ctx, key));
  }

  // The moments keys this device queued for its own devices.
  size_t QueuedKeys() {
    // No entry's kind is looked at: the count equals the moments keys sent only as long as a test
    // queues no other control message.
    auto pending =
        old_->client->Store().outbox().PendingControlOutboxAfter(TestContext(), 0, ID16{}, 100);
    EXPECT_TRUE(pending.has_value());
    return pending ? pending->size() : 0;
  }

  // A prepared authorization of a fresh offer.
  NewComputer Prepared() {
    // Expects success, so no unexpired authorization of the same identity may be pending when this
    // is called.
    NewComputer nc = Offer(*fresh_);
    auto code = auth().PrepareAuthorization(TestContext(), nc.qr);
    EXPECT_TRUE(code.has_value()) << code.error().Text();
    return nc;
  }

  // A sealed authorization with history whose first upload failed.
  NewComputer SealedAfterFailedUpload(HistoryLinkMode mode = kHistoryLinkAll) {
    GiveHistory();
    NewComputer nc = Prepared();
    // Hits the first POST that begins an upload and nothing after it. By then the payload is
    // sealed, the device registered and the key queued, and the next attempt gets through.
    testserver::Fault begin = testserver::Fault::Status("/v1/blobs", 503);
    begin.method = "POST";
    begin.times = 1;
    server().AddFault(begin);
    // Platform 3 is fixed by this call along with the mode; a test that repeats the authorization
    // has to pass the same two.
    auto r = auth().AuthorizeDeviceLinkWithHistory(TestContext(), 3, mode);
    EXPECT_FALSE(r.has_value());
    if (!r) {
      // The prefix proves that the attempt got as far as the upload. A failure in the export or
      // the sealing would have left the authorization merely prepared, with no folder.
      EXPECT_TRUE(r.error().Text().starts_with("上传历史包: ")) << r.error().Text();
    }
    return nc;
  }

  // The new computer's prekey expires a week from the real now; the directory judges it by
  // this clock.
  FakeClock clock_{std::chrono::system_clock::now()};
  // Members are destroyed in reverse order, so both devices go before the environment that made
  // them, and old_ goes before the clock whose address it was given.
  SessionEnv env_;
  std::unique_ptr<Device> old_ = env_.NewAccount("old", ClientOptions{.clock = &clock_});
  // Only its server connection is used; the link logic of a real new device does not run here.
  std::unique_ptr<Device> fresh_ = env_.NewDevice("new");
};

TEST_F(LinkAuthorizationTest, WithoutHistoryTheNewDeviceGetsTheAccountAlone) {
  // There is a message to export, so the empty result further down comes from the mode and not
  // from an empty store.
  GiveHistory();
  NewComputer nc = Offer(*fresh_);
  auto code = auth().PrepareAuthorization(TestContext(), nc.qr);
  ASSERT_TRUE(code.has_value()) << code.error().Text();

  auto result = auth().AuthorizeDeviceLinkWithHistory(TestContext(), 3, kHistoryLinkNone);
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  EXPECT_EQ(result->DeviceID, HexEncode(nc.attempt.Offer.DeviceID));
  EXPECT_FALSE(result->HistoryIncluded);
  EXPECT_EQ(result->Messages, 0);
  EXPECT_EQ(result->Message, kWithoutHistory);
  EXPECT_TRUE(HistoryFolders(*old_).empty());

  Received got = Receive(*fresh_, nc);
  // Both ends arrive at the same code, the one the user compares on the two screens.
  EXPECT_EQ(got.code, *code);
  std::vector<std::string> keys;
  for (const auto& [k, v] : got.payload.items()) keys.push_back(k);
  // nlohmann::json sorts; the order on the wire is checked through the raw text below.
  EXPECT_EQ(keys, (std::vector<std::string>{"adk", "ikDhPriv", "ikSigPriv", "serverURL", "userId",
                                            "username"}));
  EXPECT_EQ(got.payload["userId"], HexEncode(old_->user()));
  EXPECT_EQ(got.payload["username"], "old");
  // Only the first 32 bytes of the private signing key travel, as SealLocked cuts them.
  EXPECT_EQ(got.payload["ikSigPriv"], Base64Encode(old_->id()->IKSig.priv.view().first(32)));
  EXPECT_EQ(got.payload["adk"], Base64Encode(old_->id()->ADK));

  // Registered with the platform asked for, and handed the moments key.
  auto peer = old_->client->directory().RefreshPeer(TestContext(), old_->user());
  ASSERT_TRUE(peer.has_value()) << peer.error().Text();
  bool listed = false;
  for (const VerifiedDevice& d : peer->Devices) {
    // A device listed under another platform, say 4, leaves this false just as a missing one does.
    if (d.DeviceID == nc.attempt.Offer.DeviceID) listed = d.Platform == 3;
  }
  EXPECT_TRUE(listed);
  // One hand-over, one key; a repeated attempt would add a second.
  EXPECT_EQ(QueuedKeys(), 1u);

  // Success drops the pending authorization, so the same call now finds nothing to complete.
  auto again = auth().AuthorizeDeviceLinkWithHistory(TestContext(), 3, kHistoryLinkNone);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().Is(kErrNoLinkInProgress));
}

TEST_F(LinkAuthorizationTest, ThePayloadKeepsItsKeyOrder) {
  // The raw text of the payload: the writer's order, which the new device's reader relies on
  // only loosely but the format fixes.
  NewComputer nc = Prepared();
  // No moments key is stored in this test: the hand-over passes over that step and still
  // completes. 4 is the highest platform accepted.
  ASSERT_TRUE(auth().AuthorizeDeviceLinkWithHistory(TestContext(), 4, kHistoryLinkNone));
  auto hello = transport::TakeLinkBlob(*fresh_->api, TestContext(),
                                       e2ee::LinkHelloSessionID(nc.attempt.Offer.SessionID));
  ASSERT_TRUE(hello.has_value() && hello->has_value());
  ASSERT_TRUE(nc.attempt.AcceptHello(**hello).has_value());
  auto sealed = transport::TakeLinkBlob(*fresh_->api, TestContext(), nc.attempt.Offer.SessionID);
  ASSERT_TRUE(sealed.has_value() && sealed->has_value());
  auto opened = e2ee::OpenLinkPayload(**sealed, nc.attempt);
  ASSERT_TRUE(opened.has_value());
  const std::string text(opened->payload.view().begin(), opened->payload.view().end());
  size_t at = 0;
  // Each search starts where the previous key was found, so a key written too early is missed:
  // with adk ahead of userId, the last search would start behind it and end in npos.
  for (std::string_view key : {"\"userId\"", "\"username\"", "\"serverURL\"", "\"ikSigPriv\"",
                               "\"ikDhPriv\"", "\"adk\""}) {
    const size_t found = text.find(key, at);
    ASSERT_NE(found, std::string::npos) << key;
    at = found;
  }
  EXPECT_EQ(text.find("history"), std::string::npos);
}

TEST_F(LinkAuthorizationTest, TheHelloDepositTellsItsFailuresApart) {
  struct Case {
    std::string name;
    // A function and not a ready text, because the case's mailboxes and faults must be set up just
    // before its own preparation.
    std::function<std::string()> offer;  // the QR text to prepare
    // Null where the error is only wrapped and matches no sentinel; the text alone is checked
    // then.
    const ErrorKind* kind;
    std::string text_prefix;
  };
  const std::vector<Case> cases = {
      {"no hello mailbox", [&] { return Offer(*fresh_, false).qr; }, &LA::kErrLinkPeerTooOld,
       std::string(LA::kErrLinkPeerTooOld.text)},
      {"hello mailbox used",
       [&] {
         NewComputer nc = Offer(*fresh_);
         const ID16 hello = e2ee::LinkHelloSessionID(nc.attempt.Offer.SessionID);
         // Filling and emptying the mailbox uses it up, so the real hello is turned away with
         // link_taken.
         EXPECT_TRUE(transport::PutLinkBlob(*old_->api, TestContext(), AsBytes("x"), hello));
         EXPECT_TRUE(transport::TakeLinkBlob(*fresh_->api, TestContext(), hello));
         return nc.qr;
       },
       &LA::kErrLinkQRUsed, std::string(LA::kErrLinkQRUsed.text)},
      {"server trouble",
       [&] {
         // Set before the offer is made, so the pattern must spare the creation of the two
         // sessions, which Offer expects to succeed, and hit only the deposit.
         server().AddFault(testserver::Fault::Status("/v1/link/sessions/*", 503));
         return Offer(*fresh_).qr;
       },
       nullptr, "投递链接第一段失败: http: 503"},
      {"not an offer", [] { return std::string("norvalet-user:1:00"); }, &LA::kErrLinkQRUnreadable,
       std::string(LA::kErrLinkQRUnreadable.text) + ": e2ee: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string qr = c.offer();
    auto code = auth().PrepareAuthorization(TestContext(), qr);
    server().ClearFaults();
    ASSERT_FALSE(code.has_value());
    if (c.kind) {
      EXPECT_TRUE(code.error().Is(*c.kind)) << code.error().Text();
    }
    // A prefix is enough: the unreadable QR error is joined with the parser's own text, whose
    // wording is not fixed here.
    EXPECT_TRUE(code.error().Text().starts_with(c.text_prefix)) << code.error().Text();
    // Nothing is left pending.
    auto r = auth().AuthorizeDeviceLinkWithHistory(TestContext(), 3, kHistoryLinkNone);
    ASSERT_FALSE(r.has_value());
    // pending_ is assigned only after the hello is deposited, so every failure above leaves it
    // empty. Were it set earlier, the next case would be refused with kErrLinkPending.
    EXPECT_TRUE(r.error().Is(kErrNoLinkInProgress)) << r.error().Text();
  }
}

TEST_F(LinkAuthorizationTest, OnePendingAuthorizationAtATime) {
  Prepared();
  auto second = auth().PrepareAuthorization(TestContext(), Offer(*fresh_).qr);
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().Is(LA::kErrLinkPending));

  auth().CancelLinkAuthorization();
  Prepared();
  // Exactly the lifetime: an authorization prepared at T expires at T + 10min, and Now() <
  // expires_at no longer holds at that instant, so the next prepare replaces it without a cancel.
  clock_.Advance(10min);
  NewComputer replacing = Prepared();
  ASSERT_TRUE(auth().AuthorizeDeviceLinkWithHistory(TestContext(), 2, kHistoryLinkNone));
  // Opening the payload with the second offer's attempt shows that the replacement was authorized,
  // not the expired one.
  EXPECT_EQ(Receive(*fresh_, replacing).payload["userId"], HexEncode(old_->user()));
}

TEST_F(LinkAuthorizationTest, TheOptionsAreCheckedBeforeAnythingElse) {
  struct Case {
    int platform;
    // Plain integers, so that values outside the enum can be listed.
    int mode;
    const ErrorKind* kind;
  };
  // The pair 5/7 is wrong in both and must report the platform, which is checked first. Mode 3 is
  // one past kHistoryLinkAll, and -1 is one below kHistoryLinkNone.
  const Case cases[] = {
      {0, 0, &LA::kErrLinkPlatform},     {5, 0, &LA::kErrLinkPlatform},
      {5, 7, &LA::kErrLinkPlatform},     {3, 3, &LA::kErrLinkHistoryMode},
      {3, -1, &LA::kErrLinkHistoryMode},
  };
  Prepared();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.platform) + "/" + ::testing::PrintToString(c.mode));
    // The enum has int as its underlying type, so casting 3 or -1 to it is well defined. Platforms
    // must stay within 0 to 255 here: 256 would arrive as 0.
    auto r = auth().AuthorizeDeviceLinkWithHistory(TestContext(), static_cast<uint8_t>(c.platform),
                                                   static_cast<HistoryLinkMode>(c.mode));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Is(*c.kind)) << r.error().Text();
  }
  // The pending authorization stands.
  EXPECT_TRUE(auth().AuthorizeDeviceLinkWithHistory(TestContext(), 1, kHistoryLinkNone));
}

TEST_F(LinkAuthorizationTest, AnExpiredAuthorizationIsRefusedAndDropped) {
  Prepared();
  clock_.Advance(10min);
  auto late = auth().AuthorizeDeviceLinkWithHistory(TestContext(), 3, kHistoryLinkNone);
  ASSERT_FALSE(late.has_value());
  // Only the first late call reports the timeout; it drops the authorization, so the second finds
  // nothing in progress.
  EXPECT_TRUE(late.error().Is(kErrLinkTimeout));
  auto after = auth().AuthorizeDeviceLinkWithHistory(TestContext(), 3, kHistoryLinkNone);
  ASSERT_FALSE(after.has_value());
  EXPECT_TRUE(after.error().Is(kErrNoLinkInProgress));
}

TEST_F(LinkAuthorizationTest, APrekeyRotationDoesNotEndTheLink) {
  NewComputer nc = Prepared();
  // What a rotation publishes: a changed copy of the same account's identity.
  auto rotated = std::make_shared<Identity>(*old_->id());
  rotated->SPKID += 1;
  old_->client->PublishIdentity(rotated);
  ASSERT_TRUE(auth().AuthorizeDeviceLinkWithHistory(TestContext(), 3, kHistoryLinkNone));
  EXPECT_EQ(Receive(*fresh_, nc).payload["userId"], HexEncode(old_->user()));
}

TEST_F(LinkAuthorizationTest, ACompletedLinkWithHistoryUploadsTheSealedArchive) {
  GiveHistory();
  NewComputer nc = Prepared();
  auto result = auth().AuthorizeDeviceLinkWithHistory(TestContext(), 3, kHistoryLinkRecent);
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  EXPECT_TRUE(result->HistoryIncluded);
  // The message was staged moments ago, well inside the 30 days of the recent mode.
  EXPECT_EQ(result->Messages, 1);
  EXPECT_EQ(result->Message, kWithHistory);
  EXPECT_TRUE(HistoryFolders(*old_).empty());

  const Json history = Receive(*fresh_, nc).payload["history"];
  ASSERT_TRUE(history.is_object());
  auto blob_id = HexDecodeFixed<16>(history.value("blobId", ""));
  ASSERT_TRUE(blob_id.has_value());
  auto stored = server().Blob(*blob_id);
  ASSERT_TRUE(stored.has_value());
  // 1 << 20 is 1048576 bytes; an archive with one short message fits into a single chunk.
  EXPECT_EQ(history["chunkSize"], 1 << 20);
  EXPECT_EQ(history["chunks"], 1);
  // The hash in the payload covers the sealed bytes as the server stores them, not the plain
  // archive.
  EXPECT_EQ(history["sha256"], Base64Encode(crypto::Sha256(*stored)));
}

TEST_F(LinkAuthorizationTest, ARepeatedAuthorizationReusesWhatWasSealed) {
  NewComputer nc = SealedAfterFailedUpload(kHistoryLinkAll);
  // Only the sealed archive waits on disk.
  ASSERT_EQ(HistoryFolders(*old_).size(), 1u);
  const fs::path folder = HistoryFolders(*old_)[0];
  EXPECT_EQ(Names(folder), std::vector<std::string>{"archive.sealed"});
  // The folder is 0700 and the sealed file 0600; masking with perms::all leaves special bits such
  // as setgid out of the comparison.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(folder / "archive.sealed").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Other options than the sealed payload's are refused, and change nothing.
  for (auto [platform, mode] : {std::pair{3, kHistoryLinkRecent}, std::pair{4, kHistoryLinkAll}}) {
    // Sealed were platform 3 and all history; each pair differs in just one of them, so either
    // change alone must be refused.
    auto changed = auth().AuthorizeDeviceLinkWithHistory(TestContext(), platform, mode);
    ASSERT_FALSE(changed.has_value());
    EXPECT_TRUE(changed.error().Is(LA::kErrLinkOptionsChanged));
  }

  // A message written meanwhile does not join the archive: it is not exported again.
  const Context ctx = TestContext();
  auto conv = old_->client->directory().EnsurePeerConversation(ctx, old_->user());
  ASSERT_TRUE(conv.has_value());
  ASSERT_TRUE(old_->client->staged().StageText(ctx, conv->conv_id, "later", std::nullopt, {}));
  // Limits the request counts below to the second attempt. The outbox is not a server log and
  // keeps the first attempt's key.
  server().ClearLogs();
  auto result = auth().AuthorizeDeviceLinkWithHistory(ctx, 3, kHistoryLinkAll);
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  // Two messages are stored by now; 1 is the count kept from the first export.
  EXPECT_EQ(result->Messages, 1);
  EXPECT_TRUE(HistoryFolders(*old_).empty());

  // The device was registered by the first attempt; the key went out once per attempt; the
  // archive went up from its start under the blob ID it was sealed with.
  auto adds = env_.Sent("POST", "/v1/devices");
  ASSERT_EQ(adds.size(), 1u);
  // The server answers that the device exists, which the hand-over takes as done and goes on.
  EXPECT_EQ(adds[0].status, 409);
  EXPECT_EQ(QueuedKeys(), 2u);
  auto begins = env_.Sent("POST", "/v1/blobs");
  ASSERT_EQ(begins.size(), 1u);
  const std::string blob_hex = Json::parse(begins[0].body).value("blobId", "");
  bool from_start = false;
  for (const auto& r : server().Requests()) {
    if (r.method == "PUT" && r.path == "/v1/blobs/" + blob_hex) {
      from_start = from_start || r.Query("offset") == "0";
    }
  }
  EXPECT_TRUE(from_start);
  // The payload sealed in the first attempt names the very blob the second one uploaded, so the
  // new device can find its archive.
  EXPECT_EQ(Receive(*fresh_, nc).payload["history"].value("blobId", ""), blob_hex);
}

TEST_F(LinkAuthorizationTest, AFailedHistoryStepSealsNothing) {
  GiveHistory();
  Prepared();
  // A cache that cannot hold the folder.
  std::error_code ec;
  // A regular file then takes the folder's place, so creating the history folder beneath it fails
  // before anything is exported.
  fs::remove_all(old_->dir / "cache", ec);
  { std::ofstream(old_->dir / "cache") << "not a folder"; }
  auto failed = auth().AuthorizeDeviceLinkWithHistory(TestContext(), 3, kHistoryLinkAll);
  ASSERT_FALSE(failed.has_value());
  fs::remove(old_->dir / "cache");
  // Nothing sealed: other options are still open, and nothing was sent.
  EXPECT_TRUE(env_.Sent("POST", "/v1/devices").empty());
  // Accepted with another mode because the payload is still empty; after a completed sealing this
  // would be kErrLinkOptionsChanged.
  auto result = auth().AuthorizeDeviceLinkWithHistory(TestContext(), 3, kHistoryLinkNone);
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  EXPECT_FALSE(result->HistoryIncluded);
}

// However a pending authorization goes, its folder goes with it.
TEST_F(LinkAuthorizationTest, TheFolderGoesWithTheAuthorization) {
  struct Case {
    std::string name;
    // Runs once the sealed archive is on disk, and has to end that authorization in its own way.
    std::function<void()> drop;
  };
  const std::vector<Case> cases = {
      {"cancelled", [this] { auth().CancelLinkAuthorization(); }},
      {"expired",
       [this] {
         clock_.Advance(10min);
         // Platform and mode must match the sealed ones: changed options are refused before the
         // expiry is looked at, and that refusal would leave the folder in place.
         EXPECT_FALSE(auth().AuthorizeDeviceLinkWithHistory(TestContext(), 3, kHistoryLinkAll));
       }},
      {"replaced",
       [this] {
         clock_.Advance(10min);
         // Preparing drops the expired authorization with its folder first; the new one has no
         // folder until it is sealed.
         Prepared();
       }},
      {"identity gone",
       [this] {
         // With no identity the call drops whatever is pending before it fails.
         old_->client->PublishIdentity(nullptr);
         EXPECT_FALSE(auth().AuthorizeDeviceLinkWithHistory(TestContext(), 3, kHistoryLinkAll));
       }},
      {"client gone", [this] { old_->client.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each case a fresh client: it brings the identity back after the case that removed it,
    // and ends the authorization that the replacing case leaves pending.
    env_.Restart(*old_, ClientOptions{.clock = &clock_});
    SealedAfterFailedUpload();
    // Makes sure there is a folder to lose; without it the check after the drop would pass for
    // nothing.
    ASSERT_EQ(HistoryFolders(*old_).size(), 1u);
    c.drop();
    EXPECT_TRUE(HistoryFolders(*old_).empty());
  }
}

}  // namespace
}  // namespace link_authorization_test
}  // namespace norvalet::session
