/*
 * Exercises the payload codec, the pure merge and diff functions, and then the sync table on a
 * store. The pure tests mostly compare encoded JSON text, so key order and absent fields count as
 * much as values. The table tests bring an item into a state with Stage and Push, feed it server
 * items built by Fetched, and check the sync row as well as the domain table it was applied to.
 * Raw SQL through Exec and Query sets up rows that the sync methods would not write and reads
 * results from the other tables.
 */
#include "core/store/sync_state.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/payload/json.h"
#include "core/store/store_test_util.h"

namespace norvalet::store {
namespace {

using testing::TestID;

// The largest value of a revision or watermark; it must still parse, while adding one to it must
// be refused.
constexpr int64_t kMaxRev = std::numeric_limits<int64_t>::max();

// An encoding failure becomes text instead of stopping the test, so the caller's comparison fails
// and shows the reason.
std::string Json(const SyncPayload& p) {
  auto e = EncodeSyncPayload(p);
  return e ? ToString(*e) : "<encode failed: " + e.error().Text() + ">";
}

// A failure is recorded, but an empty payload is still returned so that callers can use the result
// as a plain value. Tests of bad input call ParseSyncPayload directly for that reason.
SyncPayload Parse(std::string_view json) {
  auto p = ParseSyncPayload(AsBytes(json));
  EXPECT_TRUE(p.has_value()) << json << ": " << (p ? "" : p.error().Text());
  return p.value_or(SyncPayload());
}

// Blob ID, key and nonce prefix follow the seed, so pins of different seeds compare unequal. The
// blob ID is hex while the other byte fields are Base64; the deletion test relies on this when it
// compares the queued blob.
payload::Attachment Pin(uint8_t seed) {
  payload::Attachment a;
  a.blob_id = HexEncode(TestID(seed));
  a.key = Base64Encode(Bytes(32, seed));
  a.nonce_prefix = Base64Encode(Bytes(4, seed));
  a.sha256 = Base64Encode(Bytes(32, 1));
  a.size = 10;
  a.chunk_size = 1048576;
  a.chunks = 1;
  a.mime = "image/png";
  return a;
}

// --- the JSON form and the pure merge ---------------------------------------------------------

TEST(SyncPayloadJson, WritesKeysInOrderAndLeavesAbsentOut) {
  // Fields are assigned in exactly the reverse of the expected output, which shows that key order
  // comes from the field table. At the top level an empty string, false, 0 and an empty list are
  // values and get written; only an unset optional is left out.
  SyncPayload p;
  p.changed_at = 9;
  p.deleted = false;
  p.settings = AccountSettings{.translation_language = "de"};
  p.device_name = "";
  // Members left unset here, such as title and body, are missing from the expected favorite
  // object.
  SyncFavorite fav;
  fav.kind = "image";
  fav.blob_id = Bytes(16, 0xab);
  fav.created_at = 1;
  fav.updated_at = 2;
  p.favorite = fav;
  p.read_watermark = 0;
  p.draft = "d";
  p.muted = false;
  p.pinned = true;
  p.tags = std::vector<std::string>{};
  p.starred = true;
  p.verified_at = 7;
  p.verified = false;
  p.note = "n";
  EXPECT_EQ(Json(p),
            R"({"note":"n","verified":false,"verifiedAt":7,"starred":true,"tags":[],)"
            R"("pinned":true,"muted":false,"draft":"d","readWatermark":0,)"
            R"("favorite":{"kind":"image","blobID":"q6urq6urq6urq6urq6urqw==","createdAt":1,)"
            R"("updatedAt":2},"deviceName":"","settings":{"translationLanguage":"de"},)"
            R"("deleted":false,"changedAt":9})");
  // With no field set the object itself remains, so the encoding is {} and not null.
  EXPECT_EQ(Json(SyncPayload()), "{}");
  EXPECT_EQ(Parse(Json(p)), p);
}

TEST(SyncPayloadJson, RoundTripsAFavoriteWithItsPin) {
  SyncPayload p;
  SyncFavorite fav;
  fav.pin = Pin(3);
  fav.kind = "file";
  fav.title = "t";
  fav.body = "b";
  fav.source_msg_id = Bytes(16, 1);
  fav.source_conv_id = Bytes(16, 2);
  fav.source_sender_id = Bytes(16, 3);
  fav.source_sent_at = 44;
  fav.size_bytes = 55;
  // A favorite's tags are a single text that contains JSON, unlike the payload's own tags, which
  // are a list. Its quotes have to survive escaping.
  fav.tags = R"(["x"])";
  p.favorite = fav;
  // The seven values are positional and so depend on the member order of AccountSettings.
  p.settings = AccountSettings{true, false, 3, true, "en", false, "zh"};
  EXPECT_EQ(Parse(Json(p)), p);
}

TEST(SyncPayloadJson, ParsingIsStrictButIgnoresUnknownKeysAndNull) {
  // Null counts as absent, so pinned stays unset instead of failing as a non-boolean. The unknown
  // member is skipped together with everything nested in it.
  const SyncPayload lenient = Parse(R"({"pinned":null,"other":{"deep":[1,2]},"muted":true})");
  EXPECT_FALSE(lenient.pinned.has_value());
  EXPECT_EQ(lenient.muted, true);
  // The int64 maximum is accepted; one more, 9223372036854775808, is among the refused texts
  // below.
  EXPECT_EQ(Parse(R"({"readWatermark":9223372036854775807})").read_watermark, kMaxRev);
  // The whole document is parsed before unknown members are ignored, so 100,000 nested arrays must
  // get through the parser although no field reads them.
  const std::string deep =
      R"({"other":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"pinned":true})";
  EXPECT_EQ(Parse(deep).pinned, true);
  // The reader sets no lower bound on times, so -5 passes as a plain integer.
  EXPECT_EQ(Parse(R"({"verifiedAt":-5})").verified_at, -5);

  // Each text breaks a rule: a value of the wrong type, at the top level or nested; a number with
  // a fraction or exponent, even when its value is whole, as in 5.0 and 1e3; Base64 that is
  // malformed or lacks its padding; a root that is not an object; and a document that is cut short
  // or empty.
  for (std::string_view bad : {
           R"({"pinned":"true"})",
           R"({"readWatermark":5.0})",
           R"({"readWatermark":"5"})",
           R"({"readWatermark":1e3})",
           R"({"readWatermark":9223372036854775808})",
           R"({"tags":["a",1]})",
           R"({"tags":"a"})",
           R"({"favorite":{"blobID":"not base64"}})",
           R"({"favorite":{"blobID":"q6urq6urq6urq6urq6urqw"}})",
           R"({"favorite":{"pin":{"size":"x"}}})",
           R"({"favorite":[]})",
           R"({"settings":{"momentsHistoryEpochs":true}})",
           R"([])",
           R"({"note":"n")",
           "",
       }) {
    EXPECT_FALSE(ParseSyncPayload(AsBytes(bad)).has_value()) << bad;
  }
}

TEST(MergeSyncPayload, FollowsThePreferenceFieldByField) {
  struct Case {
    std::string name;
    std::string a;
    std::string b;
    bool prefer_a;
    std::string want;
  };
  // The preference decides only between values present on both sides, and three fields ignore it:
  // the larger watermark wins and is raised to at least 0, a deletion on either side holds, and
  // the later changedAt is kept. Settings merge member by member. A favorite is taken whole, so
  // body "b" does not mix into the preferred one, but a pin missing there comes from the other
  // side.
  const std::vector<Case> cases = {
      {"preferred value wins", R"({"pinned":true,"note":"a"})", R"({"pinned":false,"muted":true})",
       true, R"({"note":"a","pinned":true,"muted":true})"},
      {"other fills the gaps", R"({"pinned":true,"note":"a"})", R"({"pinned":false,"muted":true})",
       false, R"({"note":"a","pinned":false,"muted":true})"},
      {"watermark is the largest whatever the preference", R"({"readWatermark":9})",
       R"({"readWatermark":4})", false, R"({"readWatermark":9})"},
      {"watermark never below zero", R"({"readWatermark":-3})", "{}", true,
       R"({"readWatermark":0})"},
      {"watermark absent on both sides", R"({"pinned":true})", "{}", true, R"({"pinned":true})"},
      {"deleted on either side stays", R"({"deleted":false})", R"({"deleted":true})", true,
       R"({"deleted":true})"},
      {"false deleted is not carried", R"({"deleted":false})", "{}", true, "{}"},
      {"changedAt is the later", R"({"changedAt":5})", R"({"changedAt":8})", true,
       R"({"changedAt":8})"},
      {"settings merge per field",
       R"({"settings":{"momentsReminders":true,"translationLanguage":"de"}})",
       R"({"settings":{"momentsReminders":false,"voiceRecognitionLanguage":"zh"}})", false,
       R"({"settings":{"momentsReminders":false,"translationLanguage":"de",)"
       R"("voiceRecognitionLanguage":"zh"}})"},
      {"favorite taken whole, pin falls back",
       R"({"favorite":{"kind":"image","title":"a","createdAt":1,"updatedAt":1}})",
       R"({"favorite":{"pin":{"blobId":"00","key":"","noncePrefix":"","sha256":"","size":1,)"
       R"("chunkSize":1,"chunks":1},"kind":"file","body":"b","createdAt":2,"updatedAt":2}})",
       true,
       R"({"favorite":{"pin":{"blobId":"00","key":"","noncePrefix":"","sha256":"","size":1,)"
       R"("chunkSize":1,"chunks":1},"kind":"image","title":"a","createdAt":1,"updatedAt":1}})"},
  };
  for (const Case& c : cases) {
    // Comparing text also catches a field that should be absent, such as a deleted flag that is
    // false.
    EXPECT_EQ(Json(MergeSyncPayload(Parse(c.a), Parse(c.b), c.prefer_a)), c.want) << c.name;
  }
}

TEST(SyncPayloadDiff, KeepsWhatChangedSinceTheBase) {
  // The note and tags equal the base and drop out, while pinned differs and stays. Settings are
  // compared member by member, so only translationLanguage is left of them.
  const SyncPayload next =
      Parse(R"({"note":"same","pinned":true,"tags":["a"],"settings":{"momentsReminders":true,)"
            R"("translationLanguage":"de"},"changedAt":3})");
  const SyncPayload base =
      Parse(R"({"note":"same","pinned":false,"tags":["a"],"settings":{"momentsReminders":true,)"
            R"("translationLanguage":"en"},"changedAt":1})");
  EXPECT_EQ(Json(detail::SyncPayloadDiff(next, base)),
            R"({"pinned":true,"settings":{"translationLanguage":"de"},"changedAt":3})");
  // Settings that all match still leave an empty settings object behind.
  EXPECT_EQ(Json(detail::SyncPayloadDiff(Parse(R"({"settings":{"momentsReminders":true}})"),
                                         Parse(R"({"settings":{"momentsReminders":true}})"))),
            R"({"settings":{}})");
  EXPECT_TRUE(detail::SyncPayloadEqual(next, Parse(Json(next))));
  EXPECT_FALSE(detail::SyncPayloadEqual(next, base));
}

// --- the table ----------------------------------------------------------------------------------

class SyncStateTest : public testing::StoreTest {
 protected:
  // The ASSERT returns from this helper only; after a failed statement the calling test is marked
  // failed but goes on.
  template <class... A>
  void Exec(std::string_view sql, const A&... args) {
    auto st = store().Write(ctx_, [&](SqlConnection& c) { return c.Exec(sql, args...); });
    ASSERT_TRUE(st.has_value()) << sql << ": " << st.error().Text();
  }

  // The first column of the first row, as text ("NULL" for NULL, "none" without a row).
  template <class... A>
  std::string Query(std::string_view sql, const A&... args) {
    // Only one column is read, so callers join several with ||. One NULL part makes the whole
    // joined text NULL, hence the ifnull calls in their queries.
    auto r = store().Read(ctx_, [&](SqlConnection& c) -> Result<std::string> {
      ASSIGN_OR_RETURN(Stmt s, c.Prepare(sql));
      s.BindAll(args...);
      ASSIGN_OR_RETURN(bool row, s.Step());
      if (!row) return std::string("none");
      if (s.IsNull(0)) return std::string("NULL");
      return s.Text(0);
    });
    EXPECT_TRUE(r.has_value()) << sql << ": " << (r ? "" : r.error().Text());
    return r.value_or("error");
  }

  // The unread count starts at 7, which no recount in these tests arrives at, so an unwanted
  // recount shows up.
  void AddConversation(const ID16& id, int64_t read_watermark = 0) {
    Exec(
        "INSERT INTO conversation (convID, kind, lastActivityAt, readWatermark, unreadCount) "
        "VALUES (?, 0, 1, ?, 7)",
        id, read_watermark);
  }
  // Only the envelope ID, direction, recall flag and sender vary, because these decide whether a
  // message counts as unread.
  void AddMessage(uint8_t seed, const ID16& conv, int64_t env_id, bool outgoing, bool recalled,
                  const ID16& sender) {
    Exec(
        "INSERT INTO message (msgID, convID, senderUserID, senderDeviceID, envID, sentAt, "
        "receivedAt, kind, state, recalled, outgoing) VALUES (?, ?, ?, ?, ?, 1, 1, 'text', 2, ?, "
        "?)",
        TestID(seed), conv, sender, TestID(99), env_id, recalled, outgoing);
  }
  // Note and verification stay at the column defaults; a test that needs other values updates the
  // row afterwards.
  void AddContact(const ID16& id) {
    Exec(
        "INSERT INTO contact (userID, username, ikSigPub, ikDhPub, pinnedAt) "
        "VALUES (?, 'peer', X'01', X'02', 1)",
        id);
  }

  // Expects success. Changes that must be refused go to StageSyncItem directly, where the error
  // can be examined.
  SyncItemState Stage(SyncDomain d, const ID16& id, std::string_view change, int64_t at) {
    auto s = store().sync().StageSyncItem(ctx_, d, id, Parse(change), at);
    EXPECT_TRUE(s.has_value()) << change << ": " << (s ? "" : s.error().Text());
    return s.value_or(SyncItemState());
  }
  // The Result holds an optional, so a failed read and a missing row are two separate checks, and
  // the double star unwraps both layers.
  SyncItemState Item(SyncDomain d, const ID16& id) {
    auto s = store().sync().SyncItem(ctx_, d, id);
    EXPECT_TRUE(s.has_value() && s->has_value()) << (s ? "absent" : s.error().Text());
    return s && *s ? **s : SyncItemState();
  }
  // Shows the stored text itself, including the members that a read splits off into pending and
  // base.
  std::string StoredPayload(SyncDomain d, const ID16& id) {
    return Query("SELECT CAST(payload AS TEXT) FROM syncItemState WHERE domain = ? AND itemID = ?",
                 static_cast<int64_t>(d), id);
  }
  // The revision also determines the time and the sealed bytes: revision 4 gives 1004 and C0 04,
  // so a test can tell whether the fetched item's values were stored. The dirty flag, pending and
  // base keep their defaults, as MergeRemoteSyncItem requires of a fetched state.
  static SyncItemState Fetched(SyncDomain d, const ID16& id, int64_t rev, std::string_view value) {
    SyncItemState r;
    r.domain = d;
    r.item_id = id;
    r.rev = rev;
    r.payload = Parse(value);
    r.updated_at = 1000 + rev;
    r.ciphertext = Bytes{0xc0, static_cast<uint8_t>(rev)};
    r.cipher_rev = rev;
    return r;
  }
  // Acts as a push that the server accepted at time 500. The row changes only if it still has the
  // revision of s; otherwise the call succeeds without effect.
  void Push(const SyncItemState& s) {
    ASSERT_TRUE(store().sync().MarkSyncItemPushed(ctx_, Bytes{0x5e}, 500, s).has_value());
  }

  // Only an ID: the row exists once a test calls AddConversation, and the deferral test depends on
  // its absence.
  const ID16 conv_ = TestID(1);
};

TEST_F(SyncStateTest, StagingANewItemStoresItAsPendingOverAnEmptyBase) {
  AddConversation(conv_);
  // The server has no value for this item yet, so the base is an empty payload and not absent.
  // That difference lets a later fetch be merged three ways.
  const SyncItemState s = Stage(SyncDomain::kConversation, conv_, R"({"pinned":true})", 100);
  EXPECT_EQ(s.rev, 1);
  EXPECT_TRUE(s.dirty);
  EXPECT_FALSE(s.deferred);
  EXPECT_EQ(s.updated_at, 0);
  EXPECT_EQ(Json(s.payload), R"({"pinned":true,"changedAt":100})");
  // Pending and base are stored inside the payload JSON as two extra members, next to the current
  // value.
  EXPECT_EQ(StoredPayload(SyncDomain::kConversation, conv_),
            R"({"pinned":true,"changedAt":100,"_syncPending":{"pinned":true,"changedAt":100},)"
            R"("_syncBase":{}})");
  const SyncItemState read = Item(SyncDomain::kConversation, conv_);
  EXPECT_EQ(read.payload, s.payload);
  EXPECT_EQ(read.pending, s.payload);
  EXPECT_EQ(read.base, SyncPayload());
  EXPECT_EQ(Query("SELECT pinned FROM conversation WHERE convID = ?", conv_), "1");
}

TEST_F(SyncStateTest, StagingTwiceBeforeAPushMergesThePendingChanges) {
  AddConversation(conv_);
  Stage(SyncDomain::kConversation, conv_, R"({"pinned":true,"draft":"x"})", 100);
  // The newer call wins regardless of its clock: pinned becomes false at time 90 although true was
  // staged at 100. The draft, which this change doesn't mention, survives.
  const SyncItemState s = Stage(SyncDomain::kConversation, conv_, R"({"pinned":false})", 90);
  EXPECT_EQ(s.rev, 2);
  // An earlier clock than the stored change still moves the change time forward.
  EXPECT_EQ(Json(*s.pending), R"({"pinned":false,"draft":"x","changedAt":100})");
  EXPECT_EQ(Json(s.payload), R"({"pinned":false,"draft":"x","changedAt":100})");
  // The second stage keeps the base of the first, because the server has seen neither change.
  EXPECT_EQ(s.base, SyncPayload());
}

TEST_F(SyncStateTest, StagingOnACleanItemTakesItsValueAsBase) {
  AddConversation(conv_);
  const SyncItemState first = Stage(SyncDomain::kConversation, conv_, R"({"muted":true})", 100);
  Push(first);
  // After the push the current value is also the server's, so there is nothing pending and no
  // separate base to keep.
  const SyncItemState pushed = Item(SyncDomain::kConversation, conv_);
  EXPECT_FALSE(pushed.dirty);
  EXPECT_EQ(pushed.updated_at, 500);
  EXPECT_EQ(pushed.ciphertext, Bytes{0x5e});
  EXPECT_EQ(pushed.cipher_rev, 1);
  EXPECT_FALSE(pushed.pending.has_value());
  EXPECT_FALSE(pushed.base.has_value());

  // The clean value becomes the base, so base holds muted, pending holds pinned and the payload
  // holds both. Sealed bytes, their revision 1 and the server's time stay as last pushed although
  // the item is already at revision 2.
  const SyncItemState s = Stage(SyncDomain::kConversation, conv_, R"({"pinned":true})", 200);
  EXPECT_EQ(s.rev, 2);
  EXPECT_EQ(Json(*s.base), R"({"muted":true,"changedAt":100})");
  EXPECT_EQ(Json(*s.pending), R"({"pinned":true,"changedAt":200})");
  EXPECT_EQ(Json(s.payload), R"({"pinned":true,"muted":true,"changedAt":200})");
  EXPECT_EQ(s.ciphertext, Bytes{0x5e});
  EXPECT_EQ(s.cipher_rev, 1);
  EXPECT_EQ(s.updated_at, 500);
}

TEST_F(SyncStateTest, MarkPushedAfterANewerStageLeavesTheNewerChangeDirty) {
  AddConversation(conv_);
  const SyncItemState pushed = Stage(SyncDomain::kConversation, conv_, R"({"muted":true})", 1);
  Stage(SyncDomain::kConversation, conv_, R"({"pinned":true})", 2);
  // This confirms revision 1 while the row is at 2, so nothing is updated. Marking the row clean
  // here would keep the second change from ever being pushed.
  Push(pushed);
  const SyncItemState s = Item(SyncDomain::kConversation, conv_);
  EXPECT_EQ(s.rev, 2);
  EXPECT_TRUE(s.dirty);
  EXPECT_TRUE(s.pending.has_value());
  EXPECT_TRUE(s.ciphertext.empty());
}

// Each case brings the local item into a state, then merges one fetched item.
TEST_F(SyncStateTest, MergeRemoteSyncItem) {
  struct Case {
    std::string name;
    // Staged local changes, in order, each at its time; "push" marks the item pushed.
    std::vector<std::pair<std::string, int64_t>> local;
    // Also fixes the ciphertext and time expected after an applied merge, since Fetched derives
    // both from it.
    int64_t remote_rev;
    std::string remote;
    bool applied;
    int64_t rev;
    bool dirty;
    std::string payload;
    // Absent means that the row holds no such value, which is different from an empty one, written
    // as {}.
    std::optional<std::string> pending;
    std::optional<std::string> base;
  };
  // A dirty item that meets a different server value ends at the larger revision plus one: local 1
  // and remote 7 give 8, local 2 and remote 2 give 3. It stays dirty, its base becomes the fetched
  // value and pending holds the merged one. A clean item adopts a larger server revision as it is,
  // yet keeps what must not go back: watermark 30 over 20 and changedAt 5 over 4.
  const std::vector<Case> cases = {
      {"no local item",
       {},
       4,
       R"({"pinned":true,"changedAt":5})",
       true,
       4,
       false,
       R"({"pinned":true,"changedAt":5})",
       std::nullopt,
       std::nullopt},
      {"clean local at the same revision",
       {{R"({"muted":true})", 5}, {"push", 0}},
       1,
       R"({"pinned":true,"changedAt":9})",
       false,
       1,
       false,
       R"({"muted":true,"changedAt":5})",
       std::nullopt,
       std::nullopt},
      {"clean local at a lower revision",
       {{R"({"muted":true,"readWatermark":30})", 5}, {"push", 0}},
       3,
       R"({"pinned":true,"readWatermark":20,"changedAt":4})",
       true,
       3,
       false,
       R"({"pinned":true,"muted":true,"readWatermark":30,"changedAt":5})",
       std::nullopt,
       std::nullopt},
      {"the server echoes the local change",
       {{R"({"pinned":true})", 5}},
       1,
       R"({"pinned":true,"changedAt":5})",
       true,
       1,
       false,
       R"({"pinned":true,"changedAt":5})",
       std::nullopt,
       std::nullopt},
      {"three-way, local change newer",
       {{R"({"pinned":true})", 200}},
       1,
       R"({"pinned":false,"muted":true,"changedAt":100})",
       true,
       2,
       true,
       R"({"pinned":true,"muted":true,"changedAt":200})",
       R"({"pinned":true,"muted":true,"changedAt":200})",
       R"({"pinned":false,"muted":true,"changedAt":100})"},
      {"three-way, remote change newer",
       {{R"({"pinned":true})", 200}},
       1,
       R"({"pinned":false,"muted":true,"changedAt":300})",
       true,
       2,
       true,
       R"({"pinned":false,"muted":true,"changedAt":300})",
       R"({"pinned":false,"muted":true,"changedAt":300})",
       R"({"pinned":false,"muted":true,"changedAt":300})"},
      {"three-way, equal times go to the local side",
       {{R"({"pinned":true})", 200}},
       7,
       R"({"pinned":false,"changedAt":200})",
       true,
       8,
       true,
       R"({"pinned":true,"changedAt":200})",
       R"({"pinned":true,"changedAt":200})",
       R"({"pinned":false,"changedAt":200})"},
      {"three-way ignores what the remote left as in the base",
       {{R"({"muted":true,"draft":"old"})", 10}, {"push", 0}, {R"({"draft":"new"})", 50}},
       2,
       R"({"muted":false,"draft":"old","changedAt":60})",
       true,
       3,
       true,
       R"({"muted":false,"draft":"new","changedAt":60})",
       R"({"muted":false,"draft":"new","changedAt":60})",
       R"({"muted":false,"draft":"old","changedAt":60})"},
      {"watermark and deletion survive a losing side",
       {{R"({"readWatermark":50,"deleted":true})", 10}},
       1,
       R"({"readWatermark":20,"changedAt":90})",
       true,
       2,
       true,
       R"({"readWatermark":50,"deleted":true,"changedAt":90})",
       R"({"readWatermark":50,"deleted":true,"changedAt":90})",
       R"({"readWatermark":20,"changedAt":90})"},
  };
  // All cases share one store, so each gets its own conversation; starting at 10 keeps these IDs
  // apart from conv_.
  uint8_t seed = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ID16 id = TestID(seed++);
    AddConversation(id);
    std::optional<SyncItemState> last;
    for (const auto& [change, at] : c.local) {
      // A push confirms the state of the latest stage, so a case must stage something before its
      // first "push"; until then last is empty and must not be dereferenced.
      if (change == "push") {
        Push(*last);
      } else {
        last = Stage(SyncDomain::kConversation, id, change, at);
      }
    }
    // In the case about the base, the draft is "old" in both the base and the fetched value. That
    // is no remote change, so the local "new" stays although the remote time 60 is later than 50,
    // while muted did change remotely and is taken.
    auto merged = store().sync().MergeRemoteSyncItem(
        ctx_, Fetched(SyncDomain::kConversation, id, c.remote_rev, c.remote));
    ASSERT_TRUE(merged.has_value()) << merged.error().Text();
    EXPECT_EQ(merged->applied, c.applied);
    const SyncItemState s = Item(SyncDomain::kConversation, id);
    EXPECT_EQ(s.rev, c.rev);
    EXPECT_EQ(merged->state.rev, c.rev);
    EXPECT_EQ(s.dirty, c.dirty);
    EXPECT_EQ(Json(s.payload), c.payload);
    EXPECT_EQ(s.pending ? std::optional(Json(*s.pending)) : std::nullopt, c.pending);
    EXPECT_EQ(s.base ? std::optional(Json(*s.base)) : std::nullopt, c.base);
    // An applied merge takes over the fetched bytes and time even when the item stays dirty. The
    // case that isn't applied keeps those of its push and is left out here.
    if (c.applied) {
      EXPECT_EQ(s.ciphertext, (Bytes{0xc0, static_cast<uint8_t>(c.remote_rev)}));
      EXPECT_EQ(s.updated_at, 1000 + c.remote_rev);
    }
  }
}

TEST_F(SyncStateTest, TwoWayMergeWithoutAncestorPrefersTheLaterChange) {
  AddConversation(conv_);
  // A conflict that came from another build left the item dirty without pending or base.
  for (const auto& [local_at, want_pinned] :
       {std::pair{100, "true"}, std::pair{300, "true"}, std::pair{50, "false"}}) {
    SCOPED_TRACE(local_at);
    // The row is written by hand because a stage would add pending and base, and their absence is
    // what leads to the two-way merge.
    Exec("DELETE FROM syncItemState");
    Exec("INSERT INTO syncItemState (domain, itemID, rev, dirty, payload) VALUES (1, ?, 4, 1, ?)",
         conv_, ToBytes(fmt::format(R"({{"pinned":true,"changedAt":{}}})", local_at)));
    // The remote change is from time 100. A local time of 300, or a tie at 100, keeps the local
    // pinned; 50 loses to the remote false. Only the remote side has muted, so it arrives each
    // time, and revisions 4 and 6 give 7.
    auto merged = store().sync().MergeRemoteSyncItem(
        ctx_, Fetched(SyncDomain::kConversation, conv_, 6,
                      R"({"pinned":false,"muted":true,"changedAt":100})"));
    ASSERT_TRUE(merged.has_value()) << merged.error().Text();
    EXPECT_EQ(merged->state.rev, 7);
    EXPECT_TRUE(merged->state.dirty);
    EXPECT_EQ(merged->state.payload.pinned, std::string_view(want_pinned) == "true");
    EXPECT_EQ(merged->state.payload.muted, true);
    // The result is dirty but gets no pending value, since there is no ancestor to compute one
    // against.
    EXPECT_FALSE(merged->state.pending.has_value());
  }
}

TEST_F(SyncStateTest, RevisionLimitFailsAndStoresNothing) {
  AddConversation(conv_);
  // Staging adds one at a time, so the limit can only be reached by writing the row directly.
  Exec("INSERT INTO syncItemState (domain, itemID, rev, dirty, payload) VALUES (1, ?, ?, 1, ?)",
       conv_, kMaxRev, ToBytes(R"({"pinned":true,"changedAt":1})"));
  auto staged =
      store().sync().StageSyncItem(ctx_, SyncDomain::kConversation, conv_, Parse("{}"), 5);
  ASSERT_FALSE(staged.has_value());
  EXPECT_TRUE(staged.error().Is(kErrSyncRevisionLimit));
  // The fetched revision is just 3, but the new one builds on the larger of both, so the local
  // maximum alone is enough to refuse the merge.
  auto merged = store().sync().MergeRemoteSyncItem(
      ctx_, Fetched(SyncDomain::kConversation, conv_, 3, R"({"muted":true})"));
  ASSERT_FALSE(merged.has_value());
  EXPECT_TRUE(merged.error().Is(kErrSyncRevisionLimit));
  EXPECT_EQ(Item(SyncDomain::kConversation, conv_).rev, kMaxRev);
  // The conversation still has its default although the stored item says pinned: the failed calls
  // applied nothing to it.
  EXPECT_EQ(Query("SELECT pinned FROM conversation WHERE convID = ?", conv_), "0");
}

TEST_F(SyncStateTest, RefusedItemsStoreNothing) {
  struct Case {
    std::string name;
    SyncDomain domain;
    ID16 id;
    std::string change;
    const ErrorKind* want;
  };
  // The short and long IDs are valid Base64, so the parser accepts them; four characters, for
  // example, give 3 bytes. Their length is refused only when the favorite is applied.
  const std::vector<Case> cases = {
      {"settings with a non-zero ID", SyncDomain::kSettings, TestID(1), "{}", &kErrSettingsItemID},
      {"domain 0", static_cast<SyncDomain>(0), TestID(1), "{}", &kErrUnknownSyncDomain},
      {"domain 6", static_cast<SyncDomain>(6), TestID(1), "{}", &kErrUnknownSyncDomain},
      {"favorite with a short blob ID", SyncDomain::kFavorite, TestID(2),
       R"({"favorite":{"kind":"image","blobID":"AAAA","createdAt":1,"updatedAt":1}})",
       &kErrFavoriteIDLength},
      {"favorite with a long source ID", SyncDomain::kFavorite, TestID(2),
       R"({"favorite":{"kind":"text","sourceMsgID":"AAAAAAAAAAAAAAAAAAAAAAAA","createdAt":1,)"
       R"("updatedAt":1}})",
       &kErrFavoriteIDLength},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto staged = store().sync().StageSyncItem(ctx_, c.domain, c.id, Parse(c.change), 1);
    ASSERT_FALSE(staged.has_value());
    EXPECT_TRUE(staged.error().Is(*c.want)) << staged.error().Text();
    // The same item goes through the second entry point, because a fetched value needs the same
    // checks as a local one.
    auto merged = store().sync().MergeRemoteSyncItem(ctx_, Fetched(c.domain, c.id, 1, c.change));
    ASSERT_FALSE(merged.has_value());
    EXPECT_TRUE(merged.error().Is(*c.want)) << merged.error().Text();
  }
  // The state row and the domain row stand or fall together, so none of the refused attempts may
  // leave either behind.
  EXPECT_EQ(Query("SELECT count(*) FROM syncItemState"), "0");
  EXPECT_EQ(Query("SELECT count(*) FROM favorite"), "0");
  // A settings item with the zero ID is accepted, which shows that the first case was refused for
  // its ID and not for its domain.
  EXPECT_TRUE(Stage(SyncDomain::kSettings, ID16{}, R"({"settings":{"momentsReminders":true}})", 1)
                  .payload.settings.has_value());
}

TEST_F(SyncStateTest, MissingConversationDefersUntilReplay) {
  // The change is recorded with its revision although the conversation doesn't exist; only
  // applying it is put off.
  const SyncItemState s = Stage(SyncDomain::kConversation, conv_, R"({"pinned":true})", 1);
  EXPECT_TRUE(s.deferred);
  EXPECT_EQ(Query("SELECT deferred FROM syncItemState WHERE itemID = ?", conv_), "1");

  // A row that is still missing is no error: the replay answers an empty list and the item stays
  // deferred.
  auto none = store().sync().ReplayDeferredSyncItems(ctx_);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  const ID16 contact = TestID(2);
  // A fetched item is deferred in the same way as a staged one, here for a missing contact.
  auto merged = store().sync().MergeRemoteSyncItem(
      ctx_, Fetched(SyncDomain::kContact, contact, 1, R"({"note":"hi"})"));
  ASSERT_TRUE(merged.has_value());
  EXPECT_TRUE(merged->state.deferred);

  AddConversation(conv_);
  AddContact(contact);
  auto replayed = store().sync().ReplayDeferredSyncItems(ctx_);
  ASSERT_TRUE(replayed.has_value()) << replayed.error().Text();
  // One entry for each applied item, with domain 1 before domain 2.
  EXPECT_EQ(*replayed, (std::vector<SyncDomain>{SyncDomain::kConversation, SyncDomain::kContact}));
  EXPECT_EQ(Query("SELECT pinned FROM conversation WHERE convID = ?", conv_), "1");
  EXPECT_EQ(Query("SELECT note FROM contact WHERE userID = ?", contact), "hi");
  // A replay only brings the value into its table. The change still awaits its push, so it stays
  // dirty and the revision remains 1.
  const SyncItemState after = Item(SyncDomain::kConversation, conv_);
  EXPECT_FALSE(after.deferred);
  EXPECT_TRUE(after.dirty);
  EXPECT_EQ(after.rev, 1);

  // Applied items have left the deferred set, so a second replay finds nothing.
  auto again = store().sync().ReplayDeferredSyncItems(ctx_);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->empty());
}

TEST_F(SyncStateTest, ConversationItemSetsFlagsDraftAndRecountsUnread) {
  const ID16 own = TestID(7);
  const ID16 peer = TestID(8);
  // The account row names the own user. Message 24 is stored as incoming, so only its sender shows
  // that it must not count as unread.
  Exec(
      "INSERT INTO account (id, userID, username, deviceID, serverURL, createdAt) "
      "VALUES (1, ?, 'me', ?, 'https://x', 1)",
      own, TestID(9));
  AddConversation(conv_, /*read_watermark=*/10);
  Exec("UPDATE conversation SET draft = 'keep', pinned = 1 WHERE convID = ?", conv_);
  AddMessage(20, conv_, 11, false, false, peer);  // read by the new mark
  AddMessage(21, conv_, 21, false, false, peer);  // unread
  AddMessage(22, conv_, 22, false, false, peer);  // unread
  AddMessage(23, conv_, 23, true, false, own);    // own, from this device
  AddMessage(24, conv_, 24, false, false, own);   // own, from another device, stored as incoming
  AddMessage(25, conv_, 25, false, true, peer);   // recalled
  Exec(
      "INSERT INTO message (msgID, convID, senderUserID, senderDeviceID, sentAt, receivedAt, "
      "kind, state, outgoing) VALUES (?, ?, ?, ?, 1, 1, 'text', 2, 0)",
      TestID(26), conv_, peer, TestID(99));  // no envelope ID yet

  // The mark rises from 10 to 20, which triggers a recount: envelopes 21 and 22 are left, because
  // 11 lies below the mark, 23 and 24 are own and 25 is recalled. The draft and the pin are absent
  // from the change and stay as they were.
  Stage(SyncDomain::kConversation, conv_, R"({"muted":true,"readWatermark":20})", 1);
  EXPECT_EQ(Query("SELECT unreadCount || ',' || readWatermark || ',' || muted || ',' || pinned "
                  "|| ',' || draft FROM conversation WHERE convID = ?",
                  conv_),
            "2,20,1,1,keep");

  // A mark below the current one changes neither the count nor the mark.
  Exec("UPDATE conversation SET unreadCount = 5 WHERE convID = ?", conv_);
  // A recount would bring the 5 back to 2, so an unchanged 5 shows that none took place. The empty
  // draft is stored as NULL.
  Stage(SyncDomain::kConversation, conv_, R"({"readWatermark":15,"draft":""})", 2);
  EXPECT_EQ(Query("SELECT unreadCount || ',' || readWatermark || ',' || ifnull(draft, 'NULL') "
                  "FROM conversation WHERE convID = ?",
                  conv_),
            "5,20,NULL");

  // An explicit false unpins, whereas the absent field in the earlier changes left the pin alone.
  Stage(SyncDomain::kConversation, conv_, R"({"draft":"next","pinned":false})", 3);
  EXPECT_EQ(Query("SELECT draft || pinned FROM conversation WHERE convID = ?", conv_), "next0");

  const ID16 ahead = TestID(2);
  AddConversation(ahead, /*read_watermark=*/30);
  AddMessage(27, ahead, 31, false, false, peer);
  // This is the item's first value, and the conversation has already been read further, to 30. A
  // recount would give 1 for envelope 31, so the 7 shows that the lower mark was ignored.
  auto merged = store().sync().MergeRemoteSyncItem(
      ctx_, Fetched(SyncDomain::kConversation, ahead, 1, R"({"readWatermark":10})"));
  ASSERT_TRUE(merged.has_value()) << merged.error().Text();
  EXPECT_EQ(
      Query("SELECT unreadCount || ',' || readWatermark FROM conversation WHERE convID = ?", ahead),
      "7,30");
}

TEST_F(SyncStateTest, ContactItemSetsNoteVerificationAndPreferences) {
  const ID16 a = TestID(2);
  const ID16 changed = TestID(3);
  AddContact(a);
  AddContact(changed);
  // The old verification time 4 differs from the synced 99, so the queries below can tell which of
  // the two was kept.
  Exec(
      "UPDATE contact SET identityChangedAt = 5, verified = 1, verifiedAt = 4, note = 'n' "
      "WHERE userID = ?",
      changed);

  Stage(SyncDomain::kContact, a, R"({"note":"hello","verified":true,"verifiedAt":77})", 1);
  EXPECT_EQ(Query("SELECT note || verified || verifiedAt FROM contact WHERE userID = ?", a),
            "hello177");
  // Starred and tags live in a table of their own, and a change with neither creates no row there.
  EXPECT_EQ(Query("SELECT count(*) FROM contactPreference"), "0");

  // The empty note clears the column to NULL, and starred alone creates the preference row with an
  // empty tag list.
  Stage(SyncDomain::kContact, a, R"({"note":"","starred":true})", 2);
  EXPECT_EQ(Query("SELECT note FROM contact WHERE userID = ?", a), "NULL");
  EXPECT_EQ(Query("SELECT starred || tags FROM contactPreference WHERE userID = ?", a), "1[]");
  // Changing the tags alone must not reset starred, hence the leading 1.
  Stage(SyncDomain::kContact, a, R"({"tags":["x","y"]})", 3);
  EXPECT_EQ(Query("SELECT starred || tags FROM contactPreference WHERE userID = ?", a),
            R"(1["x","y"])");

  // After an unacknowledged identity change a synced verification is not taken over...
  Stage(SyncDomain::kContact, changed, R"({"verified":true,"verifiedAt":99})", 1);
  EXPECT_EQ(Query("SELECT verified || verifiedAt FROM contact WHERE userID = ?", changed), "14");
  // ...but clearing one always is.
  Stage(SyncDomain::kContact, changed, R"({"verified":false,"verifiedAt":99})", 2);
  EXPECT_EQ(
      Query("SELECT verified || ifnull(verifiedAt, 'NULL') FROM contact WHERE userID = ?", changed),
      "1NULL");
}

TEST_F(SyncStateTest, FavoriteItemUpsertsKeepsLocalCopyOnlyForTheSameBlobAndPin) {
  const ID16 fav = TestID(4);
  const std::string blob = Base64Encode(TestID(5));
  // The argument extra is spliced in as complete members with a trailing comma, which allows an
  // optional pin. Doubled braces are fmt's escape for literal ones.
  const auto item = [&](std::string_view extra) {
    return fmt::format(
        R"({{"favorite":{{{}"kind":"image","title":"t","blobID":"{}","createdAt":{},)"
        R"("updatedAt":9}}}})",
        extra, blob, 1);
  };
  Stage(SyncDomain::kFavorite, fav, item(""), 1);
  EXPECT_EQ(Query("SELECT kind || title || createdAt || updatedAt || ifnull(pin, 'NULL') || "
                  "ifnull(localPath, 'NULL') FROM favorite WHERE favID = ?",
                  fav),
            "imaget19NULLNULL");

  // Both columns are changed behind the item's back and the same favorite is staged again. The
  // path survives because the blob is the same, and createdAt stays 0 although the item says 1.
  Exec("UPDATE favorite SET localPath = '/l', createdAt = 0 WHERE favID = ?", fav);
  Stage(SyncDomain::kFavorite, fav, item(""), 2);
  EXPECT_EQ(Query("SELECT localPath || createdAt FROM favorite WHERE favID = ?", fav), "/l0");

  // A new pin means another copy.
  auto pin = payload::ToJson(Pin(5)).dump();
  // The blob ID is unchanged; going from no pin to Pin(5) is enough to drop the local path.
  Stage(SyncDomain::kFavorite, fav, item(R"("pin":)" + pin + ","), 3);
  EXPECT_EQ(Query("SELECT ifnull(localPath, 'NULL') FROM favorite WHERE favID = ?", fav), "NULL");
  EXPECT_EQ(Query("SELECT json_extract(pin, '$.blobId') FROM favorite WHERE favID = ?", fav),
            HexEncode(TestID(5)));

  // A change without a pin keeps the pin, and with it the copy of the same blob.
  Exec("UPDATE favorite SET localPath = '/m' WHERE favID = ?", fav);
  // The merge takes the earlier pin when the new favorite has none, so the applied value matches
  // the row in both blob and pin.
  Stage(SyncDomain::kFavorite, fav, item(""), 4);
  EXPECT_EQ(Query("SELECT localPath || (pin IS NOT NULL) FROM favorite WHERE favID = ?", fav),
            "/m1");
}

TEST_F(SyncStateTest, DeletedPinnedFavoriteQueuesItsBlobOnce) {
  const ID16 fav = TestID(4);
  const std::string pin = payload::ToJson(Pin(6)).dump();
  Stage(SyncDomain::kFavorite, fav,
        R"({"favorite":{"pin":)" + pin + R"(,"kind":"image","createdAt":1,"updatedAt":1}})", 1);
  ASSERT_EQ(Query("SELECT count(*) FROM favorite"), "1");

  Stage(SyncDomain::kFavorite, fav, R"({"deleted":true})", 2);
  // A second deletion of the same item, this time fetched, must not add another entry to the
  // queue.
  auto merged = store().sync().MergeRemoteSyncItem(
      ctx_, Fetched(SyncDomain::kFavorite, fav, 9, R"({"deleted":true})"));
  ASSERT_TRUE(merged.has_value()) << merged.error().Text();
  EXPECT_EQ(Query("SELECT count(*) FROM favorite"), "0");
  EXPECT_EQ(Query("SELECT count(*) FROM favoriteBlobDeletion"), "1");
  // The pin names the blob in hex and the queue stores raw bytes; SQLite's hex() writes upper
  // case, hence upper() on the other side.
  EXPECT_EQ(Query("SELECT hex(blobID) = upper(?) FROM favoriteBlobDeletion WHERE favID = ?",
                  HexEncode(TestID(6)), fav),
            "1");

  // A pin that names no decodable blob is passed over.
  const ID16 other = TestID(5);
  Exec(
      "INSERT INTO favorite (favID, kind, createdAt, updatedAt, pin) VALUES "
      "(?, 'image', 1, 1, '{\"blobId\":\"zz\"}')",
      other);
  // The text "zz" is not hex. The favorite is removed all the same, and the queue keeps only its
  // earlier entry.
  Stage(SyncDomain::kFavorite, other, R"({"deleted":true})", 1);
  EXPECT_EQ(Query("SELECT count(*) FROM favorite"), "0");
  EXPECT_EQ(Query("SELECT count(*) FROM favoriteBlobDeletion"), "1");
}

TEST_F(SyncStateTest, DeviceNameIsTrimmedAndBlankRemovesIt) {
  const ID16 device = TestID(6);
  // The newline is trimmed along with the spaces, and the row takes its time, 42, from the change.
  Stage(SyncDomain::kDeviceName, device, R"({"deviceName":"  Laptop \n"})", 42);
  EXPECT_EQ(Query("SELECT name || '/' || updatedAt FROM deviceName WHERE deviceID = ?", device),
            "Laptop/42");
  // The merged value still carries the name from the first stage, so an unrelated field leaves the
  // stored name in place.
  Stage(SyncDomain::kDeviceName, device, R"({"note":"unused"})", 50);
  EXPECT_EQ(Query("SELECT name FROM deviceName WHERE deviceID = ?", device), "Laptop");
  // Nothing is left after trimming, which deletes the row instead of storing an empty name.
  Stage(SyncDomain::kDeviceName, device, R"({"deviceName":"   "})", 60);
  EXPECT_EQ(Query("SELECT count(*) FROM deviceName"), "0");
}

TEST_F(SyncStateTest, ListsAndReads) {
  // Staged in descending ID order, so the ascending answers below can't come from insertion order.
  Stage(SyncDomain::kDeviceName, TestID(3), R"({"deviceName":"b"})", 1);
  Stage(SyncDomain::kDeviceName, TestID(2), R"({"deviceName":"a"})", 1);
  Stage(SyncDomain::kSettings, ID16{}, "{}", 1);
  // A two-byte ID has to be inserted by SQL, since the sync methods take an ID16.
  Exec("INSERT INTO syncItemState (domain, itemID, rev, dirty) VALUES (4, X'0102', 1, 0)");
  auto ids = store().sync().SyncItemIDs(ctx_, SyncDomain::kDeviceName);
  ASSERT_TRUE(ids.has_value());
  // The short ID is in the same domain and is left out without an error.
  EXPECT_EQ(*ids, (std::vector<ID16>{TestID(2), TestID(3)}));
  auto no_ids = store().sync().SyncItemIDs(ctx_, SyncDomain::kContact);
  ASSERT_TRUE(no_ids.has_value());
  EXPECT_TRUE(no_ids->empty());

  auto absent = store().sync().SyncItem(ctx_, SyncDomain::kContact, TestID(2));
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());

  auto dirty = store().sync().SyncItemsWhere(ctx_, SyncItemFilter::kDirty);
  ASSERT_TRUE(dirty.has_value()) << dirty.error().Text();
  // Two device names and the settings item; the row inserted by hand is clean and so isn't
  // selected yet.
  ASSERT_EQ(dirty->size(), 3u);
  EXPECT_EQ((*dirty)[0].item_id, TestID(2));
  EXPECT_EQ((*dirty)[1].item_id, TestID(3));
  EXPECT_EQ((*dirty)[2].domain, SyncDomain::kSettings);

  // A row whose ID is not 16 bytes fails the reads that must return it.
  Exec("UPDATE syncItemState SET dirty = 1 WHERE itemID = X'0102'");
  auto bad = store().sync().SyncItemsWhere(ctx_, SyncItemFilter::kDirty);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "记录里的 ID 长度异常: 2");

  Exec("INSERT INTO syncItemState (domain, itemID, rev, payload) VALUES (2, ?, 1, ?)", TestID(9),
       ToBytes(R"({"pinned":"yes"})"));
  // The stored JSON is well formed, but pinned is text. A value that can't be decoded fails the
  // read and is not reported as a missing item.
  auto undecodable = store().sync().SyncItem(ctx_, SyncDomain::kContact, TestID(9));
  ASSERT_FALSE(undecodable.has_value());
  EXPECT_TRUE(undecodable.error().Text().starts_with("读取同步载荷: "))
      << undecodable.error().Text();
}

TEST_F(SyncStateTest, CursorNeverMovesBack) {
  auto c = store().sync().SyncCursor(ctx_);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(*c, 0);
  // Setting 5 after 10 succeeds and leaves 10, so the Status alone doesn't tell a caller whether
  // the cursor moved.
  for (const auto& [set, want] : {std::pair{10, 10}, std::pair{5, 10}, std::pair{20, 20}}) {
    ASSERT_TRUE(store().sync().SetSyncCursor(ctx_, set).has_value());
    EXPECT_EQ(store().sync().SyncCursor(ctx_).value_or(-1), want) << set;
  }
}

TEST_F(SyncStateTest, LockedStoreFails) {
  // The cursor stands for the read path and the stage for the write path; both must report the
  // lock as the same kind of error.
  ASSERT_TRUE(store().Lock().has_value());
  auto s = store().sync().SyncCursor(ctx_);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().Is(kErrLocked));
  auto staged = store().sync().StageSyncItem(ctx_, SyncDomain::kSettings, ID16{}, SyncPayload(), 1);
  ASSERT_FALSE(staged.has_value());
  EXPECT_TRUE(staged.error().Is(kErrLocked));
}

}  // namespace
}  // namespace norvalet::store
