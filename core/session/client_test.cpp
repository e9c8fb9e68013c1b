/*
 * Runs Client through its accessors, mostly against the server, stores and devices that SessionEnv
 * supplies, and checks both the returned results and the requests the server logged. The fixture
 * is tested first, since the later tests build on its accounts and added devices. The middle tests
 * cover a Client without a REST client, the two bounded queues and their opposite overflow rules,
 * and the upgrade event. The rest go through the account concern: the policy request, device
 * listing and sign-out, and device naming. Where requests are counted after earlier traffic, the
 * server's log is cleared first, so that order matters.
 */
#include "core/session/account.h"
#include "core/session/client.h"
#include "core/session/directory.h"
#include "core/session/errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/base/codec.h"
#include "core/session/session_test_util.h"
#include "core/store/sql.h"
#include "core/transport/rest_client.h"

namespace norvalet::session {
namespace {

using testing::Device;
using testing::SessionEnv;
using testing::TestContext;

TEST(ClientFixtureTest, AccountsAndAddedDevicesAreLoggedIn) {
  SessionEnv env;
  auto alice = env.NewAccount("alice");
  auto bob = env.NewAccount("bob");
  ASSERT_TRUE(alice->id());
  ASSERT_TRUE(bob->id());
  EXPECT_NE(alice->user(), bob->user());
  EXPECT_FALSE(alice->api->Token().empty());
  EXPECT_FALSE(bob->api->Token().empty());

  // An added device shares the user and the account's ADK but gets a device id of its own.
  auto second = env.AddDevice(*alice, "alice-2");
  ASSERT_TRUE(second->id());
  EXPECT_EQ(second->user(), alice->user());
  EXPECT_NE(second->device(), alice->device());
  EXPECT_TRUE(Equal(second->id()->ADK, alice->id()->ADK));
  EXPECT_FALSE(second->api->Token().empty());

  // Copied before the restart so the comparison uses the old value: the identity has to come back
  // from what the device stored, under the same device id.
  const ID16 device = second->device();
  env.Restart(*second);
  ASSERT_TRUE(second->id());
  EXPECT_EQ(second->device(), device);
}

// With a null api, Platform() answers its fallback, and a call that needs the server returns
// kErrNoServer instead of dereferencing the missing client.
TEST(ClientTest, WithoutARestClient) {
  SessionEnv env;
  auto d = env.NewDevice("offline");
  auto c = Client::New(*d->store, *d->keys, nullptr);
  EXPECT_EQ(c->Platform(), 3);
  EXPECT_EQ(c->Api(), nullptr);
  auto policy = c->account().ClientPolicy(TestContext());
  ASSERT_FALSE(policy.has_value());
  EXPECT_TRUE(policy.error().Is(kErrNoServer));
}

TEST(ClientTest, FullQueuesKeepTheNewestEventsAndTheFirstChanges) {
  SessionEnv env;
  auto d = env.NewDevice("queues");
  Client& c = *d->client;
  // The loop index serves as a sequence number in both queues, so the first and last survivors
  // show which end was dropped.
  for (int i = 0; i < 600; ++i) {
    c.PostEvent(ConnStateChanged{.attempt = i});
    c.NotifyChanged("message", std::to_string(i));
  }
  const std::vector<Event> events = d->DrainEvents();
  ASSERT_EQ(events.size(), 512u);
  // 600 events into 512 places evict the 88 oldest, 0 to 87, which leaves 88 to 599.
  EXPECT_EQ(std::get<ConnStateChanged>(events.front()).attempt, 88);
  EXPECT_EQ(std::get<ConnStateChanged>(events.back()).attempt, 599);
  const std::vector<TableChange> changes = d->DrainChanges();
  ASSERT_EQ(changes.size(), 512u);
  // Changes overflow the other way: 0 to 511 fill the queue and 512 to 599 are dropped on arrival.
  EXPECT_EQ(changes.front(), (TableChange{"message", "0"}));
  EXPECT_EQ(changes.back(), (TableChange{"message", "511"}));
}

TEST(ClientTest, PostersIntoAFullQueueNeverBlock) {
  SessionEnv env;
  auto d = env.NewDevice("queues");
  Client& c = *d->client;
  // Fills the event queue exactly, so every post by the writers below meets a full queue.
  for (int i = 0; i < 512; ++i) c.PostEvent(ErrorNotice{"old"});
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&c, w] {
      for (int i = 0; i < 1000; ++i) {
        c.PostEvent(ErrorNotice{std::to_string(w)});
        c.NotifyChanged("contact");
      }
    });
  }
  // Nothing drains the queues before this point, so a post that waited for room would hang the
  // join. The writers post 4000 events, more than the 512 old ones, so no old entry can remain.
  for (auto& t : writers) t.join();
  const std::vector<Event> events = d->DrainEvents();
  EXPECT_EQ(events.size(), 512u);
  // Every old entry made room for the new ones.
  EXPECT_TRUE(std::none_of(events.begin(), events.end(),
                           [](const Event& e) { return e == Event(ErrorNotice{"old"}); }));
  EXPECT_EQ(d->DrainChanges().size(), 512u);
}

TEST(ClientTest, UpgradeRequiredPostsItsEvent) {
  SessionEnv env;
  auto d = env.NewDevice("upgrade");
  // The policy call itself still fails on status 426. The event arrives separately, through the
  // handler that Client::New sets on the REST client and NoteUpgradeRequired, which posts it to
  // the queue.
  env.server().AddFault(testserver::Fault::Status("/v1/client-policy", 426));
  EXPECT_FALSE(d->client->account().ClientPolicy(TestContext()).has_value());
  auto upgrade = d->AwaitEventOf<UpgradeRequired>(nullptr, std::chrono::seconds(1));
  EXPECT_TRUE(upgrade.has_value());
}

TEST(ClientTest, ClientPolicyAsksAnonymouslyAndAnswersTheBodyAsIs) {
  SessionEnv env;
  auto d = env.NewDevice("policy");
  // Mixed types, a null and non-ASCII text: the answer must be this exact string, whatever the
  // JSON holds.
  const std::string body = R"([1,"二",{"b":null}])";
  env.server().SetClientPolicy(body);
  const struct {
    int platform;
    std::string build;
    std::string sent_platform;
  } cases[] = {
      {1, "", "windows"},
      {2, "7", "windows"},
      {3, "1.2.3", "windows"},
      {4, "88", "android"},
  };
  // Each case needs its own REST client because the platform number is fixed when that is made.
  // Numbers 1 to 3 are all sent as "windows" and 4 as "android". A token is set on purpose, so the
  // missing Authorization header shows that this request leaves it out.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platform);
    auto api = transport::RestClient::New(env.server().BaseUrl(), {}, c.platform);
    ASSERT_TRUE(api.has_value());
    (*api)->SetToken("not-to-be-sent");
    auto client = Client::New(*d->store, *d->keys, *api);
    client->SetClientBuild(c.build);
    env.server().ClearLogs();

    auto got = client->account().ClientPolicy(TestContext());
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(ToString(*got), body);
    auto sent = env.Sent("GET", "/v1/client-policy");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Query("platform"), c.sent_platform);
    EXPECT_EQ(sent[0].Query("build"), c.build);
    EXPECT_FALSE(sent[0].Header("Authorization").has_value());
  }

  // A refusal by the server keeps its status reachable through the error's ServerError detail.
  env.server().AddFault(testserver::Fault::Status("/v1/client-policy", 503));
  auto failed = d->client->account().ClientPolicy(TestContext());
  ASSERT_FALSE(failed.has_value());
  ASSERT_NE(failed.error().Detail<transport::ServerError>(), nullptr);
  EXPECT_EQ(failed.error().Detail<transport::ServerError>()->status, 503);
}

// Without an identity both operations fail locally; the empty request log shows that the check
// comes before any traffic.
TEST(ClientTest, DeviceOperationsNeedAnAccount) {
  SessionEnv env;
  auto d = env.NewDevice("blank");
  auto listed = d->client->account().LinkedDevices(TestContext());
  ASSERT_FALSE(listed.has_value());
  EXPECT_TRUE(listed.error().Is(kErrNoIdentity));
  Status revoked = d->client->account().SignOutDevice(TestContext(), ID16{1});
  ASSERT_FALSE(revoked.has_value());
  EXPECT_TRUE(revoked.error().Is(kErrNoIdentity));
  EXPECT_TRUE(env.server().Requests().empty());
}

TEST(ClientTest, SigningOutAnotherDevice) {
  SessionEnv env;
  auto first = env.NewAccount("alice");
  auto second = env.AddDevice(*first, "alice-2");
  const Context ctx = TestContext();
  const ID16 second_device = second->device();

  auto listed = first->client->account().LinkedDevices(ctx);
  ASSERT_TRUE(listed.has_value()) << listed.error().Text();
  ASSERT_EQ(listed->size(), 2u);
  // Exactly the entry of the asking device may be marked current, so the flag is compared for both
  // entries.
  for (const auto& dto : *listed) {
    EXPECT_EQ(dto.current, dto.device_id == HexEncode(first->device())) << dto.device_id;
  }
  // Asks for the own entry while both devices are linked, so the call after the sign-out must go
  // to the server again and come back without the second one.
  ASSERT_TRUE(first->client->directory().RefreshPeer(ctx, first->user()).has_value());

  env.server().ClearLogs();
  // Signing out the own device is refused before anything is sent, with its own error and a fixed
  // text.
  Status self = first->client->account().SignOutDevice(ctx, first->device());
  ASSERT_FALSE(self.has_value());
  EXPECT_TRUE(self.error().Is(Account::kErrSignOutSelf));
  EXPECT_EQ(self.error().Text(), "session: 不能用这个入口撤销本机，请走退出登录");
  EXPECT_TRUE(env.server().Requests().empty());

  ASSERT_TRUE(first->client->account().SignOutDevice(ctx, second_device).has_value());
  EXPECT_EQ(env.Sent("POST", "/v1/devices/" + HexEncode(second_device) + "/revoke").size(), 1u);
  auto after = first->client->account().LinkedDevices(ctx);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->size(), 1u);
  // The own directory entry is fetched again and no longer lists the removed device.
  env.server().ClearLogs();
  auto own = first->client->directory().RefreshPeer(ctx, first->user());
  ASSERT_TRUE(own.has_value()) << own.error().Text();
  EXPECT_EQ(env.Sent("GET", "/v1/keys/" + HexEncode(first->user())).size(), 1u);
  EXPECT_TRUE(std::none_of(own->Devices.begin(), own->Devices.end(),
                           [&](const VerifiedDevice& v) { return v.DeviceID == second_device; }));

  // The device is already gone, so this time the refusal comes from the server: the text gains a
  // prefix and the ServerError stays reachable beneath it.
  Status again = first->client->account().SignOutDevice(ctx, second_device);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().Text().starts_with("撤销设备: ")) << again.error().Text();
  EXPECT_NE(again.error().Detail<transport::ServerError>(), nullptr);
}

TEST(ClientTest, DeviceNamesComeFromTheStoreOrThePlatform) {
  SessionEnv env;
  auto d = env.NewAccount("alice");
  const Context ctx = TestContext();
  // Three ids for three lookups: a row with a name, a row whose name is empty, and no row at all.
  // The last two both fall back to the platform.
  const ID16 named{0xa1};
  const ID16 unnamed{0xa2};
  const ID16 absent{0xa3};
  Status st = d->store->Write(ctx, [&](store::SqlConnection& c) {
    return c.Exec("INSERT INTO deviceName (deviceID, name) VALUES (?, '书房电脑'), (?, '')", named,
                  unnamed);
  });
  ASSERT_TRUE(st.has_value()) << st.error().Text();

  auto entry = [](std::string id, std::string platform) {
    transport::OwnDeviceDTO dto;
    dto.device_id = std::move(id);
    dto.platform = std::move(platform);
    dto.created_at = 5;
    dto.online = true;
    return dto;
  };
  // The id contains the letter a, so upper case really changes the string; it must still find the
  // same row.
  std::string upper = HexEncode(named);
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // Two ids cannot be looked up: "not-hex", and one cut by two digits to 15 bytes instead of 16.
  // They take the platform as name and do not fail the call.
  const std::vector<transport::OwnDeviceDTO> devices = {
      entry(HexEncode(absent), "android"),          entry(HexEncode(named), "windows"),
      entry(HexEncode(unnamed), "macos"),           entry("not-hex", "ios"),
      entry(HexEncode(named).substr(2), "windows"), entry(upper, "android"),
  };
  const std::vector<std::string> want = {"android", "书房电脑", "macos",
                                         "ios",     "windows",  "书房电脑"};

  auto got = d->client->account().ResolveDeviceNames(ctx, devices);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  ASSERT_EQ(got->size(), devices.size());
  for (size_t i = 0; i < devices.size(); ++i) {
    EXPECT_EQ((*got)[i].name, want[i]) << i;
    // Results keep the input order and carry each device entry through unchanged, including the
    // upper-case spelling of its id.
    EXPECT_EQ((*got)[i].device.device_id, devices[i].device_id) << i;
    EXPECT_EQ((*got)[i].device.created_at, 5);
    EXPECT_TRUE((*got)[i].device.online);
  }

  auto none = d->client->account().ResolveDeviceNames(ctx, {});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  // A failing query ends the whole call.
  ASSERT_TRUE(d->store->Lock().has_value());
  // A locked store gives no partial list and no fallback to platform names; its error stays
  // recognisable to the caller.
  auto locked = d->client->account().ResolveDeviceNames(ctx, devices);
  ASSERT_FALSE(locked.has_value());
  EXPECT_TRUE(locked.error().Is(store::kErrLocked));
}

}  // namespace
}  // namespace norvalet::session
