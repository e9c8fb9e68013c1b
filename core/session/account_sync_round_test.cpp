// Rounds against the loopback server, most of them against scripted pages, and the push of one
// item with its conflicts and refused answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <future>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/codec.h"
#include "core/base/random.h"
#include "core/session/account_sync.h"
#include "core/session/account_sync_crypt.h"
#include "core/session/account_sync_log.h"
#include "core/session/client.h"
#include "core/session/connection.h"
#include "core/session/send.h"
#include "core/session/session_test_util.h"
#include "core/store/store.h"
#include "core/transport/routes.h"
#include "core/transport/websocket.h"
#include "core/wire/frames.h"

namespace norvalet::session {
namespace {

using Json = nlohmann::json;
using store::SyncDomain;
using store::SyncPayload;
using testing::Device;
using testing::SessionEnv;
using testing::TestContext;
using testserver::SyncPage;
using testserver::SyncPageItem;

using testing::RandomID;

std::optional<store::SyncItemState> Item(Device& d, SyncDomain domain, const ID16& id) {
  auto s = d.store->sync().SyncItem(TestContext(), domain, id);
  EXPECT_TRUE(s.has_value()) << s.error().Text();
  return s.value_or(std::nullopt);
}

Bytes Seal(Device& d, SyncDomain domain, const ID16& item, int64_t rev, const SyncPayload& p) {
  Bytes json = store::EncodeSyncPayload(p).value();
  return SyncCrypt(domain, rev, json, SyncCryptMode::kSeal, d.id()->ADK, item).value();
}

// A device-name item sealed for the device's account, as another device would have put it.
SyncPageItem NameItem(Device& d, const std::string& name, int64_t rev = 1) {
  const ID16 id = RandomID();
  SyncPayload p;
  p.device_name = name;
  return SyncPageItem{4, HexEncode(id), rev, Seal(d, SyncDomain::kDeviceName, id, rev, p), 7};
}

SyncPage Page(std::vector<SyncPageItem> items, int64_t next) { return SyncPage{std::move(items), next}; }

std::vector<SyncPageItem> NameItems(Device& d, int n) {
  std::vector<SyncPageItem> items;
  for (int i = 0; i < n; ++i) items.push_back(NameItem(d, "设备" + std::to_string(i)));
  return items;
}

// (since, limit) of every page request, in order.
std::vector<std::pair<std::string, std::string>> PageRequests(SessionEnv& env) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const testserver::LoggedRequest& r : env.Sent("GET", "/v1/sync")) {
    out.emplace_back(r.Query("since").value_or("-"), r.Query("limit").value_or("-"));
  }
  return out;
}

std::vector<std::string> DiagnosticEvents(Device& d) {
  std::vector<std::string> events;
  std::ifstream in(SyncDiagnosticsPath(d.store->root_dir()));
  for (std::string line; std::getline(in, line);) events.push_back(Json::parse(line)["event"]);
  return events;
}

int64_t Cursor(Device& d) { return d.store->sync().SyncCursor(TestContext()).value(); }

std::string HostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  EXPECT_EQ(::gethostname(buf, sizeof buf - 1), 0);
  return buf;
}

TEST(SyncAccountData, TheFirstRoundNamesTheDeviceAndAsksAnEmptyServerOnce) {
  SessionEnv env;
  auto dev = env.NewAccount("first");
  Result<int64_t> applied = dev->client->account_sync().SyncAccountData(TestContext());
  ASSERT_TRUE(applied.has_value()) << applied.error().Text();
  // The own name comes back in the page as the server stored it; the local item already has
  // that revision, so nothing is applied.
  EXPECT_EQ(*applied, 0);

  std::optional<store::SyncItemState> name = Item(*dev, SyncDomain::kDeviceName, dev->device());
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(name->payload.device_name, HostName());
  EXPECT_FALSE(name->dirty);
  EXPECT_EQ(env.Sent("PUT", "/v1/sync/4/" + HexEncode(dev->device())).size(), 1u);
  EXPECT_EQ(PageRequests(env),
            (std::vector<std::pair<std::string, std::string>>{{"0", "500"}, {"1", "500"}}));
  EXPECT_EQ(Cursor(*dev), 1);
  EXPECT_EQ(DiagnosticEvents(*dev),
            (std::vector<std::string>{"start", "pull_batch", "pull_batch", "done"}));

  // The next round has a name already and nothing dirty: it only asks.
  env.server().ClearLogs();
  ASSERT_TRUE(dev->client->account_sync().SyncAccountData(TestContext()).has_value());
  EXPECT_TRUE(env.Sent("PUT", "/v1/sync/4/" + HexEncode(dev->device())).empty());
  EXPECT_EQ(PageRequests(env), (std::vector<std::pair<std::string, std::string>>{{"1", "500"}}));
}

TEST(SyncAccountData, FollowsScriptedPages) {
  using Requests = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    std::function<std::vector<SyncPage>(Device&)> pages;
    const ErrorKind* fails;      // null: the round succeeds
    const char* fails_with;      // a prefix of the error's text instead
    int64_t applied;             // when it succeeds
    Requests requests;
    int64_t cursor;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"empty server", [](Device&) { return std::vector<SyncPage>{Page({}, 0)}; }, nullptr,
       nullptr, 0, {{"0", "500"}}, 0, {"start", "pull_batch", "done"}},
      {"10 items then an empty page",
       [](Device& d) { return std::vector<SyncPage>{Page(NameItems(d, 10), 10), Page({}, 10)}; },
       nullptr, nullptr, 10, {{"0", "500"}, {"10", "500"}}, 10,
       {"start", "pull_batch", "pull_batch", "done"}},
      {"a full page that did not move asks again with a larger limit",
       [](Device& d) {
         return std::vector<SyncPage>{Page(NameItems(d, 500), 0), Page(NameItems(d, 600), 0)};
       },
       nullptr, nullptr, 1100, {{"0", "500"}, {"0", "1000"}}, 0,
       {"start", "pull_batch", "pull_batch", "done"}},
      {"a server that never uses the larger limit ends the round",
       [](Device& d) {
         std::vector<SyncPageItem> same = NameItems(d, 500);
         return std::vector<SyncPage>{Page(same, 0), Page(same, 0), Page({}, 0)};
       },
       &kErrSyncCursorStuck, nullptr, 0, {{"0", "500"}, {"0", "1000"}}, 0,
       {"start", "pull_batch", "pull_batch"}},
      {"a cursor that goes back",
       [](Device& d) { return std::vector<SyncPage>{Page(NameItems(d, 1), 5), Page({}, 3)}; },
       &kErrSyncCursorBack, nullptr, 0, {{"0", "500"}, {"5", "500"}}, 5,
       {"start", "pull_batch", "pull_batch"}},
      {"an unknown domain is skipped",
       [](Device& d) {
         std::vector<SyncPageItem> items = NameItems(d, 1);
         items.insert(items.begin(), SyncPageItem{7, HexEncode(RandomID()), 1, Bytes{1, 2}, 7});
         return std::vector<SyncPage>{Page(std::move(items), 2), Page({}, 2)};
       },
       nullptr, nullptr, 1, {{"0", "500"}, {"2", "500"}}, 2,
       {"start", "pull_batch", "pull_batch", "done"}},
      {"an item that does not open keeps the cursor",
       [](Device& d) {
         std::vector<SyncPageItem> items = NameItems(d, 2);
         items[1].rev = 2;  // sealed for revision 1
         return std::vector<SyncPage>{Page(std::move(items), 2)};
       },
       nullptr, "解密同步项: ", 0, {{"0", "500"}}, 0, {"start", "pull_batch", "decode_error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionEnv env;
    auto dev = env.NewAccount("pages");
    // The own name exists already, so the round pushes nothing and the pages are all it sees.
    ASSERT_TRUE(dev->client->account_sync().UpdateOwnDeviceName(TestContext(), "名"));
    ASSERT_TRUE(dev->client->account_sync()
                    .PushSyncItem(TestContext(),
                                  *Item(*dev, SyncDomain::kDeviceName, dev->device()))
                    .has_value());
    env.server().ClearLogs();
    env.server().ScriptSyncPages(c.pages(*dev));

    Result<int64_t> applied = dev->client->account_sync().SyncAccountData(TestContext());
    if (c.fails || c.fails_with) {
      ASSERT_FALSE(applied.has_value());
      if (c.fails) {
        EXPECT_TRUE(applied.error().Is(*c.fails)) << applied.error().Text();
      }
      if (c.fails_with) {
        EXPECT_TRUE(applied.error().Text().starts_with(c.fails_with)) << applied.error().Text();
      }
    } else {
      ASSERT_TRUE(applied.has_value()) << applied.error().Text();
      EXPECT_EQ(*applied, c.applied);
    }
    EXPECT_EQ(PageRequests(env), c.requests);
    EXPECT_EQ(Cursor(*dev), c.cursor);
    EXPECT_EQ(DiagnosticEvents(*dev), c.events);
  }
}

// The account's other device put an item at a higher revision while this one changed it.
TEST(PushSyncItem, AConflictMergesAndPushesAboveBothRevisions) {
  SessionEnv env;
  FakeClock clock;
  auto dev = env.NewAccount("conflict", ClientOptions{.clock = &clock});
  const ID16 conv = RandomID();
  SyncPayload theirs;
  theirs.muted = true;
  theirs.changed_at = clock.NowUnixMillis() - 1000;
  ASSERT_TRUE(transport::PutSyncItem(*dev->api, TestContext(), 1, 5,
                                     Seal(*dev, SyncDomain::kConversation, conv, 5, theirs), conv)
                  .has_value());
  SyncPayload mine;
  mine.draft = "草稿";
  ASSERT_TRUE(dev->client->account_sync()
                  .StageAccountSync(TestContext(), SyncDomain::kConversation, conv, mine)
                  .has_value());
  dev->DrainChanges();

  ASSERT_TRUE(dev->client->account_sync()
                  .PushSyncItem(TestContext(), *Item(*dev, SyncDomain::kConversation, conv))
                  .has_value());
  std::optional<store::SyncItemState> local = Item(*dev, SyncDomain::kConversation, conv);
  ASSERT_TRUE(local.has_value());
  EXPECT_FALSE(local->dirty);
  EXPECT_EQ(local->rev, 6);
  EXPECT_EQ(local->payload.muted, true);
  EXPECT_EQ(local->payload.draft, "草稿");
  std::vector<std::string> tables;
  for (const TableChange& t : dev->DrainChanges()) tables.push_back(t.table);
  EXPECT_EQ(tables, (std::vector<std::string>{"syncItem", "conversation"}));

  // What the server holds now opens to both changes.
  transport::SyncPageDTO page = transport::SyncItems(*dev->api, TestContext(), 0, 500).value();
  ASSERT_EQ(page.items.size(), 1u);
  store::SyncItemState served = OpenServerSyncItem(page.items[0], dev->id()->ADK).value();
  EXPECT_EQ(served.rev, 6);
  EXPECT_EQ(served.payload.muted, true);
  EXPECT_EQ(served.payload.draft, "草稿");
}

TEST(PushSyncItem, RefusedAnswersLeaveTheItemDirty) {
  struct Case {
    const char* name;
    std::function<Json(Device&, const ID16&)> answer;
    int status;
    const ErrorKind* want;
    size_t puts;
  };
  auto item_json = [](Device& d, const ID16& id, int64_t rev) {
    SyncPayload p;
    p.muted = true;
    return Json{{"domain", 1},
                {"itemId", HexEncode(id)},
                {"rev", rev},
                {"ct", Base64Encode(Seal(d, SyncDomain::kConversation, id, rev, p))},
                {"updatedAt", 9}};
  };
  const std::vector<Case> cases = {
      {"eight conflicts",
       [&](Device& d, const ID16& id) {
         return Json{{"error", {{"code", "rev_stale"}, {"message", "旧"}}},
                     {"current", item_json(d, id, 5)}};
       },
       409, &kErrSyncConflictLimit, 8},
      {"an answer for another item",
       [&](Device& d, const ID16&) { return item_json(d, RandomID(), 1); }, 200,
       &kErrSyncOtherItem, 1},
      {"an answer for another revision",
       [&](Device& d, const ID16& id) { return item_json(d, id, 2); }, 200, &kErrSyncRevMismatch,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionEnv env;
    auto dev = env.NewAccount("refused");
    const ID16 conv = RandomID();
    SyncPayload mine;
    mine.draft = "d";
    ASSERT_TRUE(dev->client->account_sync()
                    .StageAccountSync(TestContext(), SyncDomain::kConversation, conv, mine)
                    .has_value());
    testserver::Fault f = testserver::Fault::Status("/v1/sync/1/" + HexEncode(conv), c.status,
                                                    c.answer(*dev, conv).dump());
    f.method = "PUT";
    env.server().AddFault(f);

    Status st = dev->client->account_sync().PushSyncItem(
        TestContext(), *Item(*dev, SyncDomain::kConversation, conv));
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Is(*c.want)) << st.error().Text();
    EXPECT_TRUE(Item(*dev, SyncDomain::kConversation, conv)->dirty);
    EXPECT_EQ(env.Sent("PUT", "/v1/sync/1/" + HexEncode(conv)).size(), c.puts);
  }
}

TEST(PushSyncItem, AChangeStagedWhileThePushRanStaysDirty) {
  SessionEnv env;
  auto dev = env.NewAccount("meanwhile");
  const ID16 conv = RandomID();
  SyncPayload first;
  first.pinned = true;
  AccountSync& sync = dev->client->account_sync();
  ASSERT_TRUE(sync.StageAccountSync(TestContext(), SyncDomain::kConversation, conv, first));
  const store::SyncItemState pushed = *Item(*dev, SyncDomain::kConversation, conv);
  SyncPayload second;
  second.muted = true;
  ASSERT_TRUE(sync.StageAccountSync(TestContext(), SyncDomain::kConversation, conv, second));

  ASSERT_TRUE(sync.PushSyncItem(TestContext(), pushed).has_value());
  std::optional<store::SyncItemState> now = Item(*dev, SyncDomain::kConversation, conv);
  ASSERT_TRUE(now.has_value());
  EXPECT_TRUE(now->dirty);
  EXPECT_EQ(now->rev, 2);
  EXPECT_EQ(now->payload.muted, true);

  // The round that follows sends it.
  ASSERT_TRUE(sync.SyncAccountData(TestContext()).has_value());
  EXPECT_FALSE(Item(*dev, SyncDomain::kConversation, conv)->dirty);
}

TEST(PushSyncItem, TheOnlyDeviceOfAnAccountWakesNobody) {
  SessionEnv env;
  auto dev = env.NewAccount("alone");
  auto peer = env.NewAccount("peer");
  const Context ctx = TestContext();
  ASSERT_TRUE(dev->client->connection().Connect(ctx).has_value());
  ASSERT_TRUE(dev->AwaitEventOf<ConnStateChanged>(
      [](const ConnStateChanged& e) { return e.state == transport::ConnState::kConnected; }));
  SyncPayload change;
  change.pinned = true;
  // Connected, staging pushes at once and then looks for devices to wake.
  const ID16 conv = RandomID();
  ASSERT_TRUE(
      dev->client->account_sync().StageAccountSync(ctx, SyncDomain::kConversation, conv, change));
  ASSERT_FALSE(Item(*dev, SyncDomain::kConversation, conv)->dirty);

  // A text sent afterwards on the same connection: once the server has accepted it, anything
  // sent before it has arrived too, and it is the only message.
  Result<ID16> text = dev->client->sender().SendTextWith(ctx, peer->user(), "hi", std::nullopt, {});
  ASSERT_TRUE(text.has_value()) << text.error().Text();
  ASSERT_TRUE(dev->AwaitEventOf<MessageAccepted>(
      [&](const MessageAccepted& e) { return e.msg_id == *text; }));
  size_t sends = 0;
  for (const testserver::LoggedFrame& f : env.server().Frames()) {
    if (f.device == dev->device() && !f.bytes.empty() && f.bytes[0] == wire::kFrameSend) ++sends;
  }
  EXPECT_EQ(sends, 1u);
  dev->client->connection().Disconnect();
}

TEST(SyncAccountData, APushFailureIsJoinedIntoTheRoundsError) {
  SessionEnv env;
  auto dev = env.NewAccount("push-fails");
  const ID16 conv = RandomID();
  SyncPayload change;
  change.pinned = true;
  ASSERT_TRUE(dev->client->account_sync().StageAccountSync(TestContext(),
                                                           SyncDomain::kConversation, conv,
                                                           change));
  testserver::Fault f = testserver::Fault::Status("/v1/sync/1/*", 503);
  f.method = "PUT";
  env.server().AddFault(f);
  Result<int64_t> round = dev->client->account_sync().SyncAccountData(TestContext());
  ASSERT_FALSE(round.has_value());
  EXPECT_NE(round.error().Text().find("503"), std::string::npos) << round.error().Text();
  // The round went on to its end, and the item waits for the next.
  EXPECT_EQ(DiagnosticEvents(*dev).back(), "done");
  EXPECT_TRUE(Item(*dev, SyncDomain::kConversation, conv)->dirty);
}

TEST(SyncAccountData, AWaitingStagerGivesUpWithItsContext) {
  SessionEnv env;
  auto dev = env.NewAccount("waits");
  testserver::Fault stall = testserver::Fault::Stall("/v1/sync");
  stall.method = "GET";
  env.server().AddFault(stall);
  auto round = std::async(std::launch::async, [&] {
    return dev->client->account_sync().SyncAccountData(TestContext());
  });
  ASSERT_TRUE(env.server().AwaitRequests([](const std::vector<testserver::LoggedRequest>& rs) {
    for (const auto& r : rs) {
      if (r.method == "GET" && r.path == "/v1/sync") return true;
    }
    return false;
  }));
  auto [ctx, cancel] = WithTimeout(TestContext(), std::chrono::milliseconds(50));
  SyncPayload change;
  change.pinned = true;
  Status st = dev->client->account_sync().StageAccountSync(ctx, SyncDomain::kConversation,
                                                           RandomID(), change);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(kErrDeadlineExceeded)) << st.error().Text();
  env.server().ClearFaults();
  EXPECT_TRUE(round.get().has_value());
  cancel();
}

}  // namespace
}  // namespace norvalet::session
