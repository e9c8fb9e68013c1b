// Staging a local change: which changes are refused, the size limit, revisions, the notices of
// each domain, the account settings and the device name, and staging while offline.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/random.h"
#include "core/session/account_sync.h"
#include "core/session/client.h"
#include "core/session/connection.h"
#include "core/session/errors.h"
#include "core/session/session_test_util.h"
#include "core/store/store.h"
#include "core/transport/websocket.h"

namespace norvalet::session {
namespace {

using store::SyncDomain;
using store::SyncPayload;
using testing::Device;
using testing::SessionEnv;
using testing::TestContext;

using testing::RandomID;

// Reads the item straight from the device's store, so a test checks what was really kept and not
// what the staging call reported. An item with no row comes back as an empty optional. A store
// error fails the test and also comes back as empty.
std::optional<store::SyncItemState> StagedItem(Device& d, SyncDomain domain, const ID16& id) {
  auto s = d.store->sync().SyncItem(TestContext(), domain, id);
  EXPECT_TRUE(s.has_value()) << s.error().Text();
  return s.value_or(std::nullopt);
}

// The debug lines that hold text, captured while it lives.
class DebugLines {
 public:
  // The lines looked for are written at debug level, so debug logging has to be on before the sink
  // can see them. The sink holds a pointer to this object and is taken out again by the
  // destructor.
  explicit DebugLines(std::string text) : text_(std::move(text)) {
    log::SetDebug(true);
    log::SetSink([this](std::string_view line) {
      if (line.find(text_) == std::string_view::npos) return;
      // Lines may be logged from other threads. Only lines_ needs the lock, because text_ never
      // changes after construction.
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  // The destructor body runs before the members are destroyed, so the sink that uses them is gone
  // first.
  ~DebugLines() {
    log::SetSink({});
    log::SetDebug(false);
  }
  // Returns a copy made under the lock, so the caller can index it while more lines are being
  // logged.
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::string text_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Waits for the state event as well as for the call to succeed: staging looks at the connection's
// state, and before kConnected it would only store the change and leave it dirty.
void Connect(Device& d) {
  ASSERT_TRUE(d.client->connection().Connect(TestContext()).has_value());
  ASSERT_TRUE(d.AwaitEventOf<ConnStateChanged>(
      [](const ConnStateChanged& e) { return e.state == transport::ConnState::kConnected; }));
}

// Each case trips a different condition of the checks that StageAccountSync makes before it takes
// the gate. The device without an identity gets a valid domain, so that nothing else can be the
// reason for its refusal.
TEST(StageAccountSync, RefusesDomainsAndItemsThatNoDeviceMayStage) {
  SessionEnv env;
  auto dev = env.NewAccount("refuse");
  auto bare = env.NewDevice("bare");
  ID16 settings_id{};
  // One non-zero byte anywhere is enough: the settings record may only be staged under the
  // all-zero ID.
  settings_id[7] = 1;
  SyncPayload change;
  change.note = "x";
  struct Case {
    const char* name;
    Device* device;
    int64_t domain;
    ID16 item;
    const ErrorKind* want;
  };
  // Domains are plain numbers here so that values outside the enum can be cast to it. The valid
  // ones run from 1 to 5, and 0 and 6 lie just beyond each end.
  const Case cases[] = {
      {"no identity", bare.get(), 1, RandomID(), &kErrNoIdentity},
      {"domain 0", dev.get(), 0, RandomID(), &kErrSyncDomainOrItem},
      {"domain 6", dev.get(), 6, RandomID(), &kErrSyncDomainOrItem},
      {"settings under a non-zero ID", dev.get(), 5, settings_id, &kErrSyncDomainOrItem},
      {"another device's name", dev.get(), 4, RandomID(), &kErrSyncOtherDevice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status st = c.device->client->account_sync().StageAccountSync(
        TestContext(), static_cast<SyncDomain>(c.domain), c.item, change);
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Is(*c.want)) << st.error().Text();
  }
  // A refusal must come before anything is written, so no case may leave a dirty row that a later
  // round would push.
  auto dirty = dev->store->sync().SyncItemsWhere(TestContext(), store::SyncItemFilter::kDirty);
  ASSERT_TRUE(dirty.has_value());
  EXPECT_TRUE(dirty->empty());
}

// The limit covers the JSON plus 16 bytes for sealing: 16368 + 16 = 16384 still fits, 16369 + 16 =
// 16385 does not.
TEST(StageAccountSync, TheLargestRecordIs16368BytesOfJson) {
  SessionEnv env;
  // The change time is part of the encoded record. With a fixed clock the probe and the staged
  // record carry the same time, so their sizes differ only by the note.
  FakeClock clock;
  auto dev = env.NewAccount("large", ClientOptions{.clock = &clock});
  SyncPayload probe;
  probe.note = "";
  probe.changed_at = clock.NowUnixMillis();
  // The size of the record with an empty note. Filling the note with json - frame letters then
  // gives exactly json bytes, as 'n' takes one byte and needs no escaping. With a frame of 40
  // bytes, for example, the first note would have 16328 letters.
  const size_t frame = store::EncodeSyncPayload(probe).value().size();
  for (size_t json : {size_t{16368}, size_t{16369}}) {
    SCOPED_TRACE(json);
    // A new contact for each size, so that the change is not merged with the record of the turn
    // before.
    const ID16 contact = RandomID();
    SyncPayload change;
    change.note = std::string(json - frame, 'n');
    Status st = dev->client->account_sync().StageAccountSync(TestContext(), SyncDomain::kContact,
                                                             contact, change);
    if (json == 16368) {
      ASSERT_TRUE(st.has_value()) << st.error().Text();
      std::optional<store::SyncItemState> s = StagedItem(*dev, SyncDomain::kContact, contact);
      ASSERT_TRUE(s.has_value());
      EXPECT_EQ(store::EncodeSyncPayload(s->payload).value().size(), json);
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_TRUE(st.error().Is(kErrSyncItemTooLarge));
      // The size is checked before the store is asked to stage, so a change that is too large
      // leaves no row at all.
      EXPECT_FALSE(StagedItem(*dev, SyncDomain::kContact, contact).has_value());
    }
  }
}

// The device never connects, so each call ends after the store has staged the change. The three
// changes go to one conversation, and its revision climbs 1, 2, 3 while the item stays dirty.
TEST(StageAccountSync, OfflineEachChangeRaisesTheRevisionAndWaitsForTheRound) {
  SessionEnv env;
  auto dev = env.NewAccount("offline");
  DebugLines pushed_later("同步项已暂存，等待联网补推");
  const ID16 conv = RandomID();
  for (int64_t rev = 1; rev <= 3; ++rev) {
    SyncPayload change;
    change.draft = "第" + std::to_string(rev) + "稿";
    ASSERT_TRUE(dev->client->account_sync()
                    .StageAccountSync(TestContext(), SyncDomain::kConversation, conv, change)
                    .has_value());
    std::optional<store::SyncItemState> s = StagedItem(*dev, SyncDomain::kConversation, conv);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->rev, rev);
    EXPECT_TRUE(s->dirty);
    // The newest draft replaces the one before it, since a field set in the change wins over the
    // stored one.
    EXPECT_EQ(s->payload.draft, change.draft);
  }
  const std::vector<std::string> lines = pushed_later.lines();
  // One line for each staged change. The line alone does not prove that no push was tried, because
  // a failed push logs the same text; the check for PUT requests below does.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("domain=1"), std::string::npos) << lines[0];
  EXPECT_TRUE(env.Sent("PUT", "/v1/sync/1/" + HexEncode(conv)).empty());
}

// The push runs inside the staging call, while the gate is held, so the clean state and the sent
// request can be checked without waiting.
TEST(StageAccountSync, ConnectedTheChangeIsPushedAtOnce) {
  SessionEnv env;
  auto dev = env.NewAccount("online");
  Connect(*dev);
  const ID16 contact = RandomID();
  SyncPayload change;
  change.starred = true;
  ASSERT_TRUE(dev->client->account_sync()
                  .StageAccountSync(TestContext(), SyncDomain::kContact, contact, change)
                  .has_value());
  std::optional<store::SyncItemState> s = StagedItem(*dev, SyncDomain::kContact, contact);
  ASSERT_TRUE(s.has_value());
  EXPECT_FALSE(s->dirty);
  EXPECT_EQ(s->cipher_rev, 1);
  EXPECT_EQ(env.Sent("PUT", "/v1/sync/2/" + HexEncode(contact)).size(), 1u);
  dev->client->connection().Disconnect();
}

// The names are compared as a list, so their order counts as well as their number. A favorite
// announces only its own table, without syncItem.
TEST(StageAccountSync, EachDomainAnnouncesItsTables) {
  SessionEnv env;
  auto dev = env.NewAccount("notices");
  SyncPayload conv_change;
  conv_change.pinned = true;
  SyncPayload contact_change;
  contact_change.note = "n";
  SyncPayload favorite_change;
  favorite_change.deleted = true;
  SyncPayload name_change;
  name_change.device_name = "台式机";
  SyncPayload settings_change;
  settings_change.settings = store::AccountSettings{.moments_reminders = false};
  struct Case {
    SyncDomain domain;
    ID16 item;
    SyncPayload change;
    std::vector<std::string> tables;
  };
  // The last two items cannot have random IDs: a device may only stage its own name, and settings
  // live under the zero ID.
  const std::vector<Case> cases = {
      {SyncDomain::kConversation, RandomID(), conv_change, {"syncItem", "conversation"}},
      {SyncDomain::kContact, RandomID(), contact_change, {"syncItem", "contact"}},
      {SyncDomain::kFavorite, RandomID(), favorite_change, {"favorite"}},
      {SyncDomain::kDeviceName, dev->device(), name_change, {"syncItem", "deviceName"}},
      {SyncDomain::kSettings, ID16{}, settings_change, {"syncItem"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.domain));
    // Throws away the notices of the account's setup and of the case before, so that only this
    // change's notices are compared.
    dev->DrainChanges();
    ASSERT_TRUE(dev->client->account_sync()
                    .StageAccountSync(TestContext(), c.domain, c.item, c.change)
                    .has_value());
    std::vector<std::string> tables;
    for (const TableChange& t : dev->DrainChanges()) tables.push_back(t.table);
    EXPECT_EQ(tables, c.tables);
  }
}

// The steps build on each other, all on the same settings record, so their order matters.
TEST(AccountSettings, OnlyRealChangesAreStagedAndEveryFieldIsKept) {
  SessionEnv env;
  auto dev = env.NewAccount("settings");
  AccountSync& sync = dev->client->account_sync();
  const Context ctx = TestContext();
  // The revision shows whether a step staged anything; 0 means that there is no settings record
  // yet.
  auto rev = [&] {
    std::optional<store::SyncItemState> s = StagedItem(*dev, SyncDomain::kSettings, ID16{});
    return s ? s->rev : 0;
  };
  ASSERT_EQ(sync.AccountSettings(ctx).value(), store::AccountSettings{});

  struct Step {
    const char* name;
    store::AccountSettings change;
    const ErrorKind* fails;
    int64_t rev_after;
  };
  // A field is dropped only when it equals a stored value. In the first step nothing is stored, so
  // even false and 0 count as changes and give revision 1; the same values again leave nothing to
  // stage. In the last step true replaces false and stays, "en" is dropped as equal, and the one
  // field left makes revision 3.
  const Step steps[] = {
      {"two fields", {.moments_reminders = false, .moments_history_epochs = 0}, nullptr, 1},
      {"the same values", {.moments_reminders = false, .moments_history_epochs = 0}, nullptr, 1},
      {"nothing", {}, nullptr, 1},
      {"negative epochs", {.moments_history_epochs = -1}, &kErrNegativeHistoryEpochs, 1},
      {"one more field", {.translation_language = "en"}, nullptr, 2},
      {"one changed, one not", {.moments_reminders = true, .translation_language = "en"}, nullptr,
       3},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    Status st = sync.UpdateAccountSettings(ctx, s.change);
    if (s.fails) {
      ASSERT_FALSE(st.has_value());
      EXPECT_TRUE(st.error().Is(*s.fails));
    } else {
      ASSERT_TRUE(st.has_value()) << st.error().Text();
    }
    EXPECT_EQ(rev(), s.rev_after);
  }
  // The 0 epochs from the first step must outlive the later changes that did not mention them.
  const store::AccountSettings want{
      .moments_reminders = true, .moments_history_epochs = 0, .translation_language = "en"};
  EXPECT_EQ(sync.AccountSettings(ctx).value(), want);
  auto bare = env.NewDevice("bare");
  Status st = bare->client->account_sync().UpdateAccountSettings(ctx, {.moments_reminders = true});
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(kErrNoIdentity));
}

// A name of blanks only is not refused: it is trimmed to an empty string and staged as a name that
// is set but empty.
TEST(UpdateOwnDeviceName, StagesTheTrimmedNameForThisDevice) {
  SessionEnv env;
  auto dev = env.NewAccount("rename");
  const struct {
    const char* given;
    const char* staged;
  } cases[] = {{"  书房电脑 \t", "书房电脑"}, {"   ", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    ASSERT_TRUE(dev->client->account_sync().UpdateOwnDeviceName(TestContext(), c.given));
    std::optional<store::SyncItemState> s =
        StagedItem(*dev, SyncDomain::kDeviceName, dev->device());
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->payload.device_name, std::string(c.staged));
  }
  // Without an identity there is no device ID to stage the name under.
  auto bare = env.NewDevice("bare");
  Status st = bare->client->account_sync().UpdateOwnDeviceName(TestContext(), "x");
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(kErrNoIdentity));
}

}  // namespace
}  // namespace norvalet::session
