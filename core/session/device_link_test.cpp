// The new device's side of a device link against the loopback relay. The test plays the
// authorizing device with the handshake's own steps, so it chooses every field of the payload.
#include "core/session/device_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/e2ee/device_cert.h"
#include "core/session/account.h"
#include "core/session/errors.h"
#include "core/session/link_authorization.h"
#include "core/session/link_payload.h"
#include "core/session/session_test_util.h"
#include "core/session/test_seams.h"
#include "core/transport/routes.h"
#include "testing/support/wait.h"

namespace norvalet::session::testing {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Borrows the string's bytes without copying, so s must outlive the view. A temporary such as
// payload.dump() lasts until the end of the full expression, which covers a call that finishes
// with the bytes before returning.
ByteView LinkTextBytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The account's device as the test plays it: it scanned the offer and holds the link key.
struct LinkPeer {
  // Held by reference: the device must outlive the peer, which uses its connection and identity.
  Device& device;
  e2ee::LinkAuthorization auth;

  Status DepositHello() const {
    return transport::PutLinkBlob(*device.api, TestContext(), auth.Hello(),
                                  e2ee::LinkHelloSessionID(auth.Offer().SessionID));
  }
  Status DepositPayload(const Json& payload) const {
    auto sealed = auth.Seal(LinkTextBytes(payload.dump()));
    if (!sealed) return Fail(sealed.error());
    return transport::PutLinkBlob(*device.api, TestContext(), sealed->sealed,
                                  auth.Offer().SessionID);
  }
  // The new device's certificate on the server, so that its login succeeds.
  Status RegisterNewDevice() const {
    // The certificate joins the two sides: user ID and signing key come from the account's device,
    // device ID and public keys from the scanned offer. It can therefore be registered before the
    // new device has an identity.
    const Identity& id = *device.id();
    const e2ee::LinkOffer& offer = auth.Offer();
    e2ee::DeviceCert cert;
    cert.UserID = id.UserID;
    cert.DeviceID = offer.DeviceID;
    cert.DKSigPub = offer.DKSigPub;
    cert.DKDhPub = offer.DKDhPub;
    cert.Platform = 3;
    cert.IssuedAt = device.client->clock().NowUnixMillis();
    RETURN_IF_ERROR(cert.Sign(id.IKSig.priv));
    transport::AddDeviceRequest req;
    req.device_id = HexEncode(offer.DeviceID);
    req.device_cert = Base64Encode(cert.Encode());
    req.platform = 3;
    req.spk_pub = Base64Encode(offer.SPKPub);
    req.spk_sig = Base64Encode(offer.SPKSig);
    req.spk_expires_at = offer.SPKExpiresAt;
    return transport::AddDevice(*device.api, TestContext(), std::move(req));
  }
};

LinkPeer ScanOffer(Device& device, const std::string& qr) {
  // ASSERT macros need a void function, so a bad QR string is recorded as a failure and an empty
  // authorization is returned in place of reading a missing value.
  auto auth = e2ee::PrepareAuthorization(qr);
  if (!auth) {
    ADD_FAILURE() << auth.error().Text();
  }
  return LinkPeer{device, auth ? std::move(*auth) : e2ee::LinkAuthorization()};
}

// The payload the authorizing device seals for its identity.
Json LinkPayloadFor(const Identity& id, const std::string& server_url) {
  // IDs travel as hex and keys as base64. Of the signing key only the first 32 bytes are sent; the
  // receiver rebuilds the key pair from them, as the comparisons of IKSigPublic() below confirm.
  return Json{{"userId", HexEncode(id.UserID)},
              {"username", id.Username},
              {"serverURL", server_url},
              {"ikSigPriv", Base64Encode(id.IKSig.priv.view().first(32))},
              {"ikDhPriv", Base64Encode(id.IKDh.priv)},
              {"adk", Base64Encode(id.ADK)}};
}

// New computers run on clock_, so a wait between takes moves on only when a test advances it.
// Tests that deposit before waiting need no advance, since the first take finds the blob.
class DeviceLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = env_.NewAccount("alice");
    n_ = NewComputer("newpc");
  }

  std::unique_ptr<Device> NewComputer(const std::string& name) {
    ClientOptions options;
    options.clock = &clock_;
    return env_.NewDevice(name, options);
  }

  // N again, over a key store that refuses to save the account data key.
  FaultyKeyStore& RefuseAccountKeySaves() {
    // The options are passed again because the client is set up anew over the faulty store and
    // must keep the fake clock. Refusing this one entry makes Persist fail, which is after the
    // payload was cached and before the identity is published.
    ClientOptions options;
    options.clock = &clock_;
    FaultyKeyStore& keys = n_->UseFaultyKeys(options);
    keys.FailSave(std::string(keystore::kEntryADK));
    return keys;
  }

  LinkOfferInfo Begin(Device& n) {
    auto offer = n.client->device_link().BeginDeviceLink(TestContext());
    if (!offer) {
      ADD_FAILURE() << offer.error().Text();
    }
    return offer ? *offer : LinkOfferInfo{};
  }

  // PollLinkBox sends one GET per round, so this counts the rounds of a wait, or shows that the
  // relay was not asked.
  size_t Takes(const ID16& mailbox) const {
    return env_.Sent("GET", "/v1/link/sessions/" + HexEncode(mailbox)).size();
  }

  // Each time the wait behind f goes to sleep, the fake clock moves on by step, until f is done;
  // sleeps is the number of sleeps the clock had logged when it last moved (or the wait began).
  template <class T>
  T Drive(std::future<T>& f, Clock::Duration step, size_t sleeps) {
    // A zero wait only polls the future. The waits are started with launch::async, so the state is
    // either ready or timeout, never deferred.
    auto ready = [&] { return f.wait_for(0ms) == std::future_status::ready; };
    while (!ready()) {
      // A longer log means a sleep not yet handled, and a sleeper means it is still going on.
      // Either test alone could match a sleep that has already been woken.
      const bool next = testsupport::Eventually(
          [&] { return ready() || (clock_.SleepLog().size() > sleeps && clock_.Sleepers() > 0); });
      if (!next) {
        ADD_FAILURE() << "the wait neither slept nor ended";
      }
      // Tested again so that the clock stays put once the wait is done; the exact elapsed times
      // checked below depend on it.
      if (!next || ready()) break;
      // Must be read before Advance. The woken wait may log its next sleep at once, and a count
      // read afterwards would include that sleep and leave the loop waiting for another.
      sleeps = clock_.SleepLog().size();
      clock_.Advance(step);
    }
    return f.get();
  }

  // The whole link up to the payload deposit; peer registers the new device first.
  LinkPeer LinkUpToPayload(Device& n, const Json& payload, bool register_device = true) {
    // The hello is deposited before AwaitDeviceLink starts, so its first take succeeds and no
    // second thread or clock step is needed.
    const LinkOfferInfo offer = Begin(n);
    LinkPeer peer = ScanOffer(*a_, offer.QRString);
    EXPECT_TRUE(peer.DepositHello().has_value());
    auto code = n.client->device_link().AwaitDeviceLink(TestContext(), 0s);
    EXPECT_TRUE(code.has_value()) << code.error().Text();
    if (register_device) {
      EXPECT_TRUE(peer.RegisterNewDevice().has_value());
    }
    EXPECT_TRUE(peer.DepositPayload(payload).has_value());
    return peer;
  }

  // Declared before env_ and the devices, hence destroyed after them; the clients hold a pointer
  // to it.
  FakeClock clock_;
  SessionEnv env_;
  std::unique_ptr<Device> a_;
  std::unique_ptr<Device> n_;
};

TEST_F(DeviceLinkTest, LinksInstallsAndLogsInWipingTheAttempt) {
  const LinkOfferInfo offer = Begin(*n_);
  EXPECT_EQ(offer.ExpiresIn, 600);
  LinkPeer peer = ScanOffer(*a_, offer.QRString);
  EXPECT_EQ(peer.auth.Offer().DeviceID, offer.DeviceID);
  ASSERT_TRUE(peer.DepositHello().has_value());
  auto code = n_->client->device_link().AwaitDeviceLink(TestContext(), 0s);
  ASSERT_TRUE(code.has_value()) << code.error().Text();
  EXPECT_EQ(*code, peer.auth.Code());

  // Taken before the adoption and weak, so it can show the release of the attempt without delaying
  // it.
  const std::weak_ptr<e2ee::LinkAttempt> attempt = DeviceLinkSeam::Attempt(*n_->client);
  ASSERT_TRUE(peer.RegisterNewDevice().has_value());
  ASSERT_TRUE(peer.DepositPayload(LinkPayloadFor(*a_->id(), env_.server().BaseUrl())));
  auto imported = n_->client->device_link().AdoptDeviceLink(TestContext());
  ASSERT_TRUE(imported.has_value()) << imported.error().Text();
  // The payload carries no history entry, so the adoption answers 0 without a download.
  EXPECT_EQ(*imported, 0);

  ASSERT_TRUE(n_->id());
  EXPECT_EQ(n_->user(), a_->user());
  EXPECT_EQ(n_->device(), offer.DeviceID);
  EXPECT_EQ(n_->id()->IKSigPublic(), a_->id()->IKSigPublic());
  // The attempt's keys and the payload went with the installation.
  EXPECT_TRUE(attempt.expired());
  EXPECT_FALSE(DeviceLinkSeam::PayloadCached(*n_->client));
  auto again = n_->client->device_link().BeginDeviceLink(TestContext());
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().Is(kErrAccountPresent));
}

TEST_F(DeviceLinkTest, ASecondBeginEndsTheFirstWaitAndWipesItsAttempt) {
  Begin(*n_);
  const std::weak_ptr<e2ee::LinkAttempt> first = DeviceLinkSeam::Attempt(*n_->client);
  const size_t sleeps = clock_.SleepLog().size();
  auto wait = std::async(std::launch::async, [&] {
    return n_->client->device_link().AwaitDeviceLink(TestContext(), 0s);
  });
  // Makes sure the wait has bound itself to the first attempt and finished a take. Without this,
  // the second Begin could run first and the wait would follow the new attempt.
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  Begin(*n_);
  // Holds before the clock moves: the sleeping wait has only a weak pointer, so replacing attempt_
  // releases the last owner. The wait itself notices one poll period later.
  EXPECT_TRUE(first.expired());
  auto code = Drive(wait, kLinkPollPeriod, sleeps);
  ASSERT_FALSE(code.has_value());
  EXPECT_TRUE(code.error().Is(kErrNoLinkInProgress)) << code.error().Text();
}

TEST_F(DeviceLinkTest, TheWaitEndsAtTheFirstTakePastItsDeadline) {
  struct Case {
    const char* name;
    Clock::Duration timeout;
    Clock::Duration step;
    Clock::Duration ends_after;
  };
  // With a timeout of 5s and steps of 2s, takes fall at 0, 2, 4 and 6 seconds: 6 / 2 + 1 = 4. The
  // window case steps by 100s and makes 600 / 100 + 1 = 7 takes. A step longer than the poll
  // period still wakes just one sleep.
  const Case cases[] = {
      {"the link window", 0s, 100s, 600s},
      {"negative: the link window", -5s, 100s, 600s},
      {"five seconds", 5s, kLinkPollPeriod, 6s},
      {"beyond the link window", 15min, 100s, 900s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Clock::TimePoint begun = clock_.Now();
    // A time-out keeps the attempt, so each case begins a new one. Its new session ID also gives a
    // mailbox whose takes count from zero.
    const LinkOfferInfo offer = Begin(*n_);
    const ID16 hello_box = e2ee::LinkHelloSessionID(offer.SessionID);
    // Read before the wait starts, so that its first sleep counts as new in Drive.
    const size_t sleeps = clock_.SleepLog().size();
    auto wait = std::async(std::launch::async, [&] {
      return n_->client->device_link().AwaitDeviceLink(TestContext(), c.timeout);
    });
    auto code = Drive(wait, c.step, sleeps);
    ASSERT_FALSE(code.has_value());
    EXPECT_TRUE(code.error().Is(kErrLinkTimeout)) << code.error().Text();
    EXPECT_EQ(clock_.Now() - begun, c.ends_after);
    // One take at once and one per step.
    EXPECT_EQ(Takes(hello_box), static_cast<size_t>(c.ends_after / c.step) + 1);
  }
}

TEST_F(DeviceLinkTest, ATimeoutTooLongForTheClockWaitsInsteadOfOverflowing) {
  Begin(*n_);
  auto wait = std::async(std::launch::async, [&] {
    // Added to the present time, this duration would pass the largest time point; DeadlineAfter
    // answers that largest point instead.
    return n_->client->device_link().AwaitDeviceLink(TestContext(), Clock::Duration::max());
  });
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  const size_t sleeps = clock_.SleepLog().size();
  clock_.Advance(24h * 365 * 100);
  // A second sleep proves that the deadline check after the hundred-year jump did not end the
  // wait.
  ASSERT_TRUE(testsupport::Eventually([&] { return clock_.SleepLog().size() > sleeps; }));
  EXPECT_NE(wait.wait_for(0ms), std::future_status::ready);
  n_->client->device_link().CancelDeviceLink();
  // The count is still the one from before the jump, so Drive finds the current sleep at once, and
  // one step lets the wait see the cancel.
  auto code = Drive(wait, kLinkPollPeriod, sleeps);
  ASSERT_FALSE(code.has_value());
  EXPECT_TRUE(code.error().Is(kErrNoLinkInProgress)) << code.error().Text();
}

TEST_F(DeviceLinkTest, AdoptionBeforeTheHelloAsksNothingOfTheRelay) {
  const LinkOfferInfo offer = Begin(*n_);
  auto imported = n_->client->device_link().AdoptDeviceLink(TestContext());
  ASSERT_FALSE(imported.has_value());
  EXPECT_TRUE(imported.error().Is(kErrLinkNotAuthorized));
  // Adoption does not fetch the hello on its own: without an accepted one it returns before the
  // first request, so both mailboxes stay untouched.
  EXPECT_EQ(Takes(offer.SessionID), 0u);
  EXPECT_EQ(Takes(e2ee::LinkHelloSessionID(offer.SessionID)), 0u);
}

TEST_F(DeviceLinkTest, WithoutAnAttemptEveryStepRefusesAndCancelSucceeds) {
  // Cancelling while idle only resets members that are already empty.
  n_->client->device_link().CancelDeviceLink();
  auto code = n_->client->device_link().AwaitDeviceLink(TestContext(), 0s);
  ASSERT_FALSE(code.has_value());
  EXPECT_TRUE(code.error().Is(kErrNoLinkInProgress));
  auto imported = n_->client->device_link().AdoptDeviceLink(TestContext());
  ASSERT_FALSE(imported.has_value());
  EXPECT_TRUE(imported.error().Is(kErrNoLinkInProgress));
}

TEST_F(DeviceLinkTest, CancelWipesTheAttemptAndTheCachedPayload) {
  // A failing key store is what brings about the state under test: the adoption has cached its
  // payload, then fails in Persist and leaves both attempt and payload in place.
  RefuseAccountKeySaves();
  const LinkPeer peer = LinkUpToPayload(*n_, LinkPayloadFor(*a_->id(), ""));
  ASSERT_FALSE(n_->client->device_link().AdoptDeviceLink(TestContext()).has_value());
  const std::weak_ptr<e2ee::LinkAttempt> attempt = DeviceLinkSeam::Attempt(*n_->client);
  ASSERT_FALSE(attempt.expired());
  ASSERT_TRUE(DeviceLinkSeam::PayloadCached(*n_->client));

  n_->client->device_link().CancelDeviceLink();
  EXPECT_TRUE(attempt.expired());
  EXPECT_FALSE(DeviceLinkSeam::PayloadCached(*n_->client));
}

TEST_F(DeviceLinkTest, AnAdoptionThatFailedInTheKeyStoreInstallsFromTheCachedPayload) {
  FaultyKeyStore& keys = RefuseAccountKeySaves();
  const LinkPeer peer = LinkUpToPayload(*n_, LinkPayloadFor(*a_->id(), ""));
  const ID16 main_box = peer.auth.Offer().SessionID;

  auto failed = n_->client->device_link().AdoptDeviceLink(TestContext());
  ASSERT_FALSE(failed.has_value());
  // The prefix places the failure in Persist, past the payload cache and before the account row is
  // saved.
  EXPECT_THAT(failed.error().Text(), ::testing::StartsWith("保存私钥: "));
  EXPECT_FALSE(n_->id());
  const size_t takes = Takes(main_box);

  keys.Heal();
  auto imported = n_->client->device_link().AdoptDeviceLink(TestContext());
  ASSERT_TRUE(imported.has_value()) << imported.error().Text();
  ASSERT_TRUE(n_->id());
  EXPECT_EQ(n_->user(), a_->user());
  // An unchanged count shows that the second adoption read payload_ and did not go back to the
  // relay.
  EXPECT_EQ(Takes(main_box), takes);
}

TEST_F(DeviceLinkTest, OnlyAnotherServerAddressIsWarnedAbout) {
  const std::string base = env_.server().BaseUrl();
  std::string upper = base;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    std::string server_url;
    bool warned;
  };
  const Case cases[] = {
      {base, false},
      {"  " + upper + "//  ", false},
      {"", false},
      {"https://elsewhere.example", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server_url);
    // Each case needs a fresh computer, as BeginDeviceLink refuses once an account is installed.
    auto n = NewComputer("pc");
    LinkUpToPayload(*n, LinkPayloadFor(*a_->id(), c.server_url));
    std::vector<std::string> logged;
    log::SetSink([&logged](std::string_view line) { logged.emplace_back(line); });
    auto imported = n->client->device_link().AdoptDeviceLink(TestContext());
    // Reset before the assertion: a failing ASSERT returns at once, and the sink would go on
    // writing to logged after its scope had ended.
    log::SetSink({});
    ASSERT_TRUE(imported.has_value()) << imported.error().Text();
    const bool warned = std::any_of(logged.begin(), logged.end(), [](const std::string& l) {
      return l.find("授权材料里的服务器地址与本机核心不一致") != std::string::npos;
    });
    EXPECT_EQ(warned, c.warned);
    auto row = n->store->account().Account(TestContext());
    ASSERT_TRUE(row.has_value() && row->has_value());
    // The row keeps the core's own address in every case, including the one with a foreign address
    // in the payload.
    EXPECT_EQ((*row)->server_url, base);
  }
}

TEST_F(DeviceLinkTest, AFailedLoginLeavesTheAccountInstalled) {
  // With no certificate registered for the new device, the login is refused. It runs after the
  // identity was published, which is why the account remains.
  LinkUpToPayload(*n_, LinkPayloadFor(*a_->id(), ""), /*register_device=*/false);
  auto imported = n_->client->device_link().AdoptDeviceLink(TestContext());
  ASSERT_FALSE(imported.has_value());
  EXPECT_THAT(imported.error().Text(), ::testing::StartsWith("登录失败"));
  ASSERT_TRUE(n_->id());
  EXPECT_EQ(n_->user(), a_->user());
  auto again = n_->client->device_link().AdoptDeviceLink(TestContext());
  ASSERT_FALSE(again.has_value());
  // Not kErrAccountPresent, because AdoptDeviceLink looks for an attempt before it looks for an
  // identity, and the installation dropped the attempt.
  EXPECT_TRUE(again.error().Is(kErrNoLinkInProgress));
}

TEST_F(DeviceLinkTest, AFailedHistoryImportStillAdoptsAndTellsTheUser) {
  Json payload = LinkPayloadFor(*a_->id(), "");
  // The malformed blobId makes DownloadHistory fail, while the account fields stay valid, so only
  // the last step of the adoption is affected.
  payload["history"] = Json{{"blobId", "not hex"}, {"chunkSize", 1048576}, {"chunks", 1}};
  LinkUpToPayload(*n_, payload);
  // Clears earlier events, so the single notice counted below belongs to this adoption.
  n_->DrainEvents();
  auto imported = n_->client->device_link().AdoptDeviceLink(TestContext());
  ASSERT_TRUE(imported.has_value()) << imported.error().Text();
  EXPECT_EQ(*imported, 0);
  ASSERT_TRUE(n_->id());
  const std::vector<ErrorNotice> notices = n_->DrainEventsOf<ErrorNotice>();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].message, "聊天记录没能导入：历史包 blobId 不是 32 位十六进制");
}

TEST_F(DeviceLinkTest, AThirdPartysHelloShowsAnotherCodeAndTakesTheMailbox) {
  auto eve = env_.NewAccount("eve");
  const LinkOfferInfo offer = Begin(*n_);
  const LinkPeer intruder = ScanOffer(*eve, offer.QRString);
  const LinkPeer peer = ScanOffer(*a_, offer.QRString);
  ASSERT_TRUE(intruder.DepositHello().has_value());
  auto code = n_->client->device_link().AwaitDeviceLink(TestContext(), 0s);
  ASSERT_TRUE(code.has_value()) << code.error().Text();
  // The code follows whichever hello was taken. Here the intruder's came first, so the new
  // computer shows a code that differs from the one on the account's own device, and comparing
  // them reveals it.
  EXPECT_EQ(*code, intruder.auth.Code());
  EXPECT_NE(*code, peer.auth.Code());
  // Refused even though the first hello has already been taken: the mailbox does not open for a
  // second deposit.
  EXPECT_FALSE(peer.DepositHello().has_value());
}

TEST_F(DeviceLinkTest, AThirdPartysPayloadIsRefusedAsAMismatch) {
  auto eve = env_.NewAccount("eve");
  const LinkOfferInfo offer = Begin(*n_);
  const LinkPeer peer = ScanOffer(*a_, offer.QRString);
  ASSERT_TRUE(peer.DepositHello().has_value());
  ASSERT_TRUE(n_->client->device_link().AwaitDeviceLink(TestContext(), 0s).has_value());
  const LinkPeer intruder = ScanOffer(*eve, offer.QRString);
  // Sealed with an authorization prepared separately from the same offer, while the accepted hello
  // was the peer's. The opening step reports this as an ephemeral mismatch, which becomes
  // kErrLinkMismatch.
  ASSERT_TRUE(intruder.DepositPayload(LinkPayloadFor(*eve->id(), "")).has_value());

  auto imported = n_->client->device_link().AdoptDeviceLink(TestContext());
  ASSERT_FALSE(imported.has_value());
  EXPECT_TRUE(imported.error().Is(kErrLinkMismatch)) << imported.error().Text();
  EXPECT_FALSE(n_->id());
  // AwaitLinkPayload fails before AdoptDeviceLink reaches the assignment to payload_.
  EXPECT_FALSE(DeviceLinkSeam::PayloadCached(*n_->client));
}

TEST(LinkPayloadTest, KeysMustBePaddedBase64OfTheirLength) {
  auto attempt = e2ee::BeginLink(kLinkPrekeyValidity, FakeClock().Now());
  ASSERT_TRUE(attempt.has_value());
  auto account = GenerateIdentity("alice");
  ASSERT_TRUE(account.has_value());
  const std::string seed = Base64Encode(account->IKSig.priv.view().first(32));
  struct Case {
    std::string ik_sig_priv;
    bool ok;
  };
  // Keys of 31, 32 and 33 bytes all encode to 44 characters, so the check has to look at the
  // decoded length. The last case drops the closing padding sign and leaves 43 characters.
  const Case cases[] = {
      {seed, true},
      {Base64Encode(account->IKSig.priv.view().first(31)), false},
      {Base64Encode(account->IKSig.priv.view().first(33)), false},
      {seed.substr(0, seed.size() - 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ik_sig_priv);
    Json payload = LinkPayloadFor(*account, "");
    payload["ikSigPriv"] = c.ik_sig_priv;
    auto fields = ParseLinkPayload(LinkTextBytes(payload.dump()));
    // Parsing accepts all four texts; the key is checked only when the identity is built.
    ASSERT_TRUE(fields.has_value()) << fields.error().Text();
    auto id = IdentityFromLinkPayload(*fields, *attempt);
    ASSERT_EQ(id.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(id->IKSigPublic(), account->IKSigPublic());
      EXPECT_EQ(id->DeviceID, attempt->Offer.DeviceID);
    } else {
      EXPECT_EQ(id.error().Text(), "授权材料里的 ikSigPriv 不是 32 字节的合法 base64");
    }
  }
}

TEST(LinkPayloadTest, ParsingWipesTheTreeAndRefusesWhatIsNoPayload) {
  Json tree = Json{{"ikSigPriv", "c2VjcmV0"}, {"history", {{"key", "a2V5"}}}};
  // Pointers into the tree's own strings. The wipe overwrites the characters in place and keeps
  // the lengths, so they stay valid and show eight and four zero bytes, the nested value included.
  const std::string* value = &tree["ikSigPriv"].get_ref<const std::string&>();
  const std::string* nested = &tree["history"]["key"].get_ref<const std::string&>();
  WipeJsonTexts(tree);
  EXPECT_EQ(*value, std::string(8, '\0'));
  EXPECT_EQ(*nested, std::string(4, '\0'));

  // Only the first text is broken JSON. The others parse but have the wrong shape or field type,
  // and they are reported under the same prefix.
  for (const char* text : {"not json", "[]", R"({"userId": 7})", R"({"history": "x"})"}) {
    SCOPED_TRACE(text);
    auto fields = ParseLinkPayload(LinkTextBytes(text));
    ASSERT_FALSE(fields.has_value());
    EXPECT_THAT(fields.error().Text(), ::testing::StartsWith("授权材料不是合法 JSON: "));
  }
}

TEST(LinkPayloadTest, ServerAddressesAreComparedTrimmedWithoutSlashesInLowerCase) {
  EXPECT_EQ(NormalizeServerURL("  HTTPS://Host.Example:8443/// \t"), "https://host.example:8443");
  // A lone slash normalises to the empty string, which AdoptDeviceLink treats like an address that
  // was not given.
  EXPECT_EQ(NormalizeServerURL(" / "), "");
}

}  // namespace
}  // namespace norvalet::session::testing
