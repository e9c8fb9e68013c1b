/*
 * Runs the contact operations against a store and checks both the returned values and the rows
 * they leave behind. Fixture helpers hide the unwrapping of results, while raw SQL reads stored
 * forms that the API does not expose and plants rows the API would not write. Most scenarios pin a
 * user first, because notes, tags, stars and devices need an existing contact. Each failure case
 * checks the error and, where data was already stored, that it survived. The last scenario locks
 * the store and checks that the cause can still be recognised under the added context.
 */
#include "core/store/contacts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/store/store_test_util.h"

namespace norvalet::store {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::StoreTest;
using testing::TestID;

// A key of 32 equal bytes, the size of an Ed25519 or X25519 public key. Different fills give
// different keys, so a test can tell which one is pinned.
Bytes Key(uint8_t fill) { return Bytes(32, fill); }

// Helpers that return a value use EXPECT and a fallback, since ASSERT can only be used in
// functions returning void. After a failure the test therefore goes on with the fallback value.
class ContactsTest : public StoreTest {
 protected:
  // A failed ASSERT here leaves only this helper; the calling test carries on. The writer lease
  // ends with the function, so the next store call can take its own.
  template <class... A>
  void Exec(std::string_view sql, const A&... args) {
    auto lease = store().AcquireWriter(ctx_);
    ASSERT_TRUE(lease.has_value()) << lease.error().Text();
    auto st = (*lease)->Exec(sql, args...);
    ASSERT_TRUE(st.has_value()) << sql << ": " << st.error().Text();
  }

  // Gives the first value as text, or nothing for SQL NULL and after a failure. Comparing the
  // result with a string thus fails in both cases instead of dereferencing an empty optional.
  std::optional<std::string> QueryText(std::string_view sql) {
    auto lease = store().AcquireWriter(ctx_);
    EXPECT_TRUE(lease.has_value());
    if (!lease) return std::nullopt;
    auto v = (*lease)->QueryText(sql);
    EXPECT_TRUE(v.has_value()) << v.error().Text();
    return v.value_or(std::nullopt);
  }

  // Every later UPDATE of a contact row leaves a mark, so a test can tell "wrote nothing".
  void CountContactUpdates() {
    Exec("CREATE TABLE test_contact_updates (userID BLOB)");
    // SQLite fires the trigger once per updated row even when the new values equal the old ones,
    // so a needless rewrite is counted too.
    Exec(
        "CREATE TRIGGER test_count_contact_updates AFTER UPDATE ON contact BEGIN "
        "INSERT INTO test_contact_updates VALUES (new.userID); END");
  }
  // The total since CountContactUpdates, which must have run first to create the table. Callers
  // compare two readings; -1 stands for a failed query.
  int ContactUpdates() {
    return std::stoi(QueryText("SELECT count(*) FROM test_contact_updates").value_or("-1"));
  }

  // On failure the fallback outcome reads as kPinnedNew, so a test that expects that result relies
  // on the EXPECT here to report the error.
  PinOutcome Pin(const ID16& user, std::string_view name, const Bytes& sig, const Bytes& dh,
                 std::optional<int64_t> version, const std::optional<Bytes>& head, int64_t now) {
    auto r = store().contacts().PinContact(ctx_, user, name, sig, dh, version, head, now);
    EXPECT_TRUE(r.has_value()) << r.error().Text();
    return r.value_or(PinOutcome{});
  }

  // Two layers are checked: the outer result says whether the read worked, the inner optional
  // whether the user is a contact.
  Contact MustContact(const ID16& user) {
    auto c = store().contacts().Contact(ctx_, user);
    EXPECT_TRUE(c.has_value()) << c.error().Text();
    EXPECT_TRUE(c.has_value() && c->has_value());
    return c.has_value() && c->has_value() ? **c : Contact{};
  }
};

TEST_F(ContactsTest, FirstPinCreatesUnverifiedContact) {
  const ID16 user = TestID(1);
  PinOutcome out = Pin(user, "alice", Key(1), Key(2), 7, Bytes{9, 9}, 1000);
  EXPECT_EQ(out.result, PinResult::kPinnedNew);
  EXPECT_FALSE(out.previous_ik_sig_pub.has_value());

  Contact c = MustContact(user);
  EXPECT_EQ(c.user_id, user);
  EXPECT_EQ(c.username, "alice");
  EXPECT_EQ(c.ik_sig_pub, Key(1));
  EXPECT_EQ(c.ik_dh_pub, Key(2));
  EXPECT_EQ(c.pinned_at, 1000);
  EXPECT_FALSE(c.verified);
  EXPECT_FALSE(c.verified_at.has_value());
  EXPECT_FALSE(c.note.has_value());
  EXPECT_EQ(c.dir_version, 7);
  EXPECT_EQ(c.dir_head, (Bytes{9, 9}));
  EXPECT_FALSE(c.identity_changed_at.has_value());

  // A user who was never pinned gives a successful read with an empty optional, not
  // kErrContactNotFound.
  auto absent = store().contacts().Contact(ctx_, TestID(2));
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());
}

// Pins the same keys twice and varies only the user name, directory version or head. The trigger
// count shows whether the second pin wrote, which the row alone cannot show when nothing differs.
TEST_F(ContactsTest, SameKeysRefreshOnlyWhatDiffers) {
  struct Case {
    const char* name;
    std::string username;
    std::optional<int64_t> version;
    // An absent head and an empty one are distinct values, so going from none to Bytes{} has to
    // count as a difference and cause a write.
    std::optional<Bytes> head;
    bool writes;
  };
  // Stored: "alice", no version, no head.
  const std::vector<Case> cases = {
      {"nothing differs", "alice", std::nullopt, std::nullopt, false},
      {"user name", "alice2", std::nullopt, std::nullopt, true},
      {"version appears", "alice", 3, std::nullopt, true},
      {"empty head differs from none", "alice", std::nullopt, Bytes{}, true},
      {"head bytes", "alice", std::nullopt, Bytes{1}, true},
  };
  CountContactUpdates();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& tc = cases[i];
    SCOPED_TRACE(tc.name);
    // A separate user per case means each starts from a fresh first pin, whatever the earlier
    // cases stored.
    const ID16 user = TestID(static_cast<uint8_t>(i + 1));
    Pin(user, "alice", Key(1), Key(2), std::nullopt, std::nullopt, 100);
    ASSERT_TRUE(store().contacts().MarkVerified(ctx_, user, 150).has_value());
    // Read after the setup, because MarkVerified updates the contact row as well and would
    // otherwise be counted against the second pin.
    const int before = ContactUpdates();

    PinOutcome out = Pin(user, tc.username, Key(1), Key(2), tc.version, tc.head, 200);
    EXPECT_EQ(out.result, PinResult::kPinnedUnchanged);
    EXPECT_FALSE(out.previous_ik_sig_pub.has_value());
    EXPECT_EQ(ContactUpdates() - before, tc.writes ? 1 : 0);

    Contact c = MustContact(user);
    EXPECT_EQ(c.username, tc.username);
    EXPECT_EQ(c.dir_version, tc.version);
    // The second pin ran at 200, yet the time stays 100: it dates the keys, not the latest contact
    // with the directory. The verification from 150 survives for the same reason.
    EXPECT_EQ(c.pinned_at, 100);
    EXPECT_TRUE(c.verified);
    EXPECT_EQ(c.verified_at, 150);
  }
}

// Fills everything attached to a contact, then changes the identity twice, first by the agreement
// key alone and then by the signing key.
TEST_F(ContactsTest, ChangedIdentityResetsVerificationAndKeepsTheRest) {
  const ID16 user = TestID(1);
  Pin(user, "alice", Key(1), Key(2), 1, std::nullopt, 100);
  ASSERT_TRUE(store().contacts().MarkVerified(ctx_, user, 150).has_value());
  ASSERT_TRUE(store().contacts().SetContactNote(ctx_, user, "friend").has_value());
  ASSERT_TRUE(store().contacts().SetContactStarred(ctx_, user, true).has_value());
  // In field order: device 9 of this user, a three-byte certificate, platform 3, signed prekey 5
  // with its key, expiry 999, fetched at 100.
  const PeerDevice dev{TestID(9), user, Bytes{1, 2, 3}, 3, 5, Key(5), 999, 100};
  ASSERT_TRUE(store().contacts().ReplacePeerDevices(ctx_, user, std::span(&dev, 1)).has_value());

  // Only the agreement key differs.
  PinOutcome out = Pin(user, "alice", Key(1), Key(3), 2, Bytes{4}, 500);
  EXPECT_EQ(out.result, PinResult::kPinnedIdentityChanged);
  // The signing key did not change in this step, but it is still reported. A filled
  // previous_ik_sig_pub therefore does not by itself mean that the signing key was replaced.
  EXPECT_EQ(out.previous_ik_sig_pub, Key(1));

  Contact c = MustContact(user);
  EXPECT_EQ(c.ik_dh_pub, Key(3));
  EXPECT_EQ(c.pinned_at, 500);
  // The mark takes the time of the pin that found the change, the same 500 that becomes pinned_at.
  EXPECT_EQ(c.identity_changed_at, 500);
  EXPECT_FALSE(c.verified);
  EXPECT_FALSE(c.verified_at.has_value());
  EXPECT_EQ(c.note, "friend");
  EXPECT_EQ(c.dir_version, 2);
  EXPECT_EQ(c.dir_head, (Bytes{4}));
  auto prefs = store().contacts().ContactPreferences(ctx_, user);
  ASSERT_TRUE(prefs.has_value());
  EXPECT_TRUE(prefs->starred);
  EXPECT_EQ(QueryText("SELECT count(*) FROM peerDevice"), "1");

  // A new signing key reports the one pinned before.
  out = Pin(user, "alice", Key(7), Key(3), 2, Bytes{4}, 600);
  EXPECT_EQ(out.result, PinResult::kPinnedIdentityChanged);
  // Still Key(1), because the change before this one replaced only the agreement key.
  EXPECT_EQ(out.previous_ik_sig_pub, Key(1));
}

// Covers the two ways out of a changed identity. Each starts from a fresh change, so neither can
// pass on the work of the other.
TEST_F(ContactsTest, IdentityChangeMarkIsClearedByAcknowledgeOrVerify) {
  const ID16 user = TestID(1);
  Pin(user, "alice", Key(1), Key(2), std::nullopt, std::nullopt, 100);
  Pin(user, "alice", Key(3), Key(2), std::nullopt, std::nullopt, 200);
  ASSERT_TRUE(MustContact(user).identity_changed_at.has_value());

  ASSERT_TRUE(store().contacts().AcknowledgeIdentityChange(ctx_, user).has_value());
  Contact c = MustContact(user);
  EXPECT_FALSE(c.identity_changed_at.has_value());
  // Acknowledging only removes the warning; it does not count as confirming the new safety number.
  EXPECT_FALSE(c.verified);

  // Raises the mark again with a third signing key, so that the verification below has something
  // to clear.
  Pin(user, "alice", Key(4), Key(2), std::nullopt, std::nullopt, 300);
  ASSERT_TRUE(store().contacts().MarkVerified(ctx_, user, 400).has_value());
  c = MustContact(user);
  EXPECT_FALSE(c.identity_changed_at.has_value());
  EXPECT_TRUE(c.verified);
  EXPECT_EQ(c.verified_at, 400);
}

TEST_F(ContactsTest, SaveContactDetailsNormalisesNoteAndTags) {
  const ID16 user = TestID(1);
  Pin(user, "alice", Key(1), Key(2), std::nullopt, std::nullopt, 100);
  ASSERT_TRUE(store().contacts().SetContactStarred(ctx_, user, true).has_value());

  // Trimming comes before the duplicate check: " a " becomes "a", which makes the second entry a
  // duplicate, and the empty entry is dropped. Two of the four remain, in their first order.
  const std::vector<std::string> tags = {" a ", "a", "", "b"};
  ASSERT_TRUE(store().contacts().SaveContactDetails(ctx_, user, "  note  ", tags).has_value());
  // No WHERE is needed, as this test has one contact and so one preference row.
  EXPECT_EQ(QueryText("SELECT tags FROM contactPreference"), R"(["a","b"])");
  EXPECT_EQ(MustContact(user).note, "note");
  auto prefs = store().contacts().ContactPreferences(ctx_, user);
  ASSERT_TRUE(prefs.has_value());
  EXPECT_TRUE(prefs->starred);  // the star is left as it was
  EXPECT_THAT(prefs->tags, ElementsAre("a", "b"));

  // A blank note is stored as NULL here, and as given by SetContactNote.
  ASSERT_TRUE(store().contacts().SaveContactDetails(ctx_, user, "   ", {}).has_value());
  EXPECT_FALSE(MustContact(user).note.has_value());
  // An empty tag list replaces the stored tags with an empty array; it does not mean that they are
  // left alone.
  EXPECT_EQ(QueryText("SELECT tags FROM contactPreference"), "[]");
  ASSERT_TRUE(store().contacts().SetContactNote(ctx_, user, "   ").has_value());
  EXPECT_EQ(MustContact(user).note, "   ");
  ASSERT_TRUE(store().contacts().SetContactNote(ctx_, user, std::nullopt).has_value());
  EXPECT_FALSE(MustContact(user).note.has_value());
}

// Each rejected call passes the note "changed", so finding "kept" afterwards proves that note and
// tags are refused together.
TEST_F(ContactsTest, SaveContactDetailsLimits) {
  const ID16 user = TestID(1);
  Pin(user, "alice", Key(1), Key(2), std::nullopt, std::nullopt, 100);
  ASSERT_TRUE(store()
                  .contacts()
                  .SaveContactDetails(ctx_, user, "kept", std::vector<std::string>{"old"})
                  .has_value());

  std::string han32, han33;
  // This character takes three bytes in UTF-8, so 32 of them make 96 bytes. Accepting that string
  // shows that the limit counts code points and not bytes.
  for (int i = 0; i < 32; ++i) han32 += "字";
  han33 = han32 + "字";
  std::vector<std::string> twenty_one;
  for (int i = 0; i < 21; ++i) twenty_one.push_back("t" + std::to_string(i));
  std::vector<std::string> twenty_one_long = twenty_one;
  // Breaks both limits at once, which shows which of the two errors wins.
  twenty_one_long[0] = han33;
  std::vector<std::string> twenty_with_duplicates(twenty_one.begin(), twenty_one.begin() + 20);
  // Makes 21 entries, t0 to t19 plus a padded t0. After trimming and removing duplicates 20 are
  // left, just within the limit, so the count must be taken after that step.
  twenty_with_duplicates.push_back(" t0 ");

  struct Case {
    const char* name;
    std::vector<std::string> tags;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"21 tags", twenty_one, "最多可设置 20 个标签"},
      {"count is checked first", twenty_one_long, "最多可设置 20 个标签"},
      {"33 characters", {han33}, "每个标签最多 32 个字符"},
      {"32 characters", {han32}, ""},
      {"duplicates do not count", twenty_with_duplicates, ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string before = QueryText("SELECT tags FROM contactPreference").value_or("");
    auto st = store().contacts().SaveContactDetails(ctx_, user, "changed", tc.tags);
    if (tc.error.empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().Text();
      // Puts the note back to "kept", which the rejected cases rely on, so the cases do not depend
      // on their order.
      ASSERT_TRUE(store().contacts().SaveContactDetails(ctx_, user, "kept", {}).has_value());
      continue;
    }
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), tc.error);
    EXPECT_EQ(MustContact(user).note, "kept");
    EXPECT_EQ(QueryText("SELECT tags FROM contactPreference"), before);
  }
}

// The calls fall into two groups: those that need a contact row report kErrContactNotFound, while
// MarkVerified and AcknowledgeIdentityChange succeed and do nothing.
TEST_F(ContactsTest, UnknownContact) {
  const ID16 nobody = TestID(5);
  const std::vector<std::string> tags = {"x"};
  auto note = store().contacts().SetContactNote(ctx_, nobody, "n");
  auto details = store().contacts().SaveContactDetails(ctx_, nobody, "n", tags);
  auto star = store().contacts().SetContactStarred(ctx_, nobody, true);
  auto prefs = store().contacts().ContactPreferences(ctx_, nobody);
  ASSERT_FALSE(note.has_value());
  ASSERT_FALSE(details.has_value());
  ASSERT_FALSE(star.has_value());
  ASSERT_FALSE(prefs.has_value());
  for (const Error& e : {note.error(), details.error(), star.error(), prefs.error()}) {
    EXPECT_TRUE(e.Is(kErrContactNotFound)) << e.Text();
    EXPECT_EQ(e.Text(), "联系人不存在");
  }
  EXPECT_TRUE(store().contacts().MarkVerified(ctx_, nobody, 1).has_value());
  EXPECT_TRUE(store().contacts().AcknowledgeIdentityChange(ctx_, nobody).has_value());
  // The refused calls must not leave a preference row for a user who is no contact, nor may the
  // two lenient ones create a contact.
  EXPECT_EQ(QueryText("SELECT count(*) FROM contactPreference"), "0");
  EXPECT_EQ(QueryText("SELECT count(*) FROM contact"), "0");
}

TEST_F(ContactsTest, ContactPreferences) {
  const ID16 user = TestID(1);
  Pin(user, "alice", Key(1), Key(2), std::nullopt, std::nullopt, 100);
  // Pinning alone gives a contact without a preference row, so these values are defaults.
  auto none = store().contacts().ContactPreferences(ctx_, user);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->user_id, user);
  EXPECT_FALSE(none->starred);
  EXPECT_TRUE(none->tags.empty());

  ASSERT_TRUE(store()
                  .contacts()
                  .SaveContactDetails(ctx_, user, std::nullopt, std::vector<std::string>{"t"})
                  .has_value());
  // The preference row exists by now because of the saved tags. Starring has to change the star in
  // it and keep the tag.
  ASSERT_TRUE(store().contacts().SetContactStarred(ctx_, user, true).has_value());
  // Repeating the value must succeed; a write that changes nothing is not the same as a missing
  // contact.
  ASSERT_TRUE(
      store().contacts().SetContactStarred(ctx_, user, true).has_value());  // same value again
  auto both = store().contacts().ContactPreferences(ctx_, user);
  ASSERT_TRUE(both.has_value());
  EXPECT_TRUE(both->starred);
  EXPECT_THAT(both->tags, ElementsAre("t"));

  // Text that is no JSON, an object in place of an array, and an array with a number in it. A
  // single wrong element fails the whole read instead of being skipped.
  for (const char* bad : {"not json", R"({"a":1})", R"(["a",1])"}) {
    SCOPED_TRACE(bad);
    Exec("UPDATE contactPreference SET tags = ?", std::string(bad));
    auto r = store().contacts().ContactPreferences(ctx_, user);
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().Text(), StartsWith("解码联系人标签: "));
  }
}

// Pinned in the reverse of the expected order, so insertion order cannot pass by chance. By first
// byte, Z is 0x5A, a is 0x61 and é begins with 0xC3 in UTF-8; a case-insensitive sort would put
// alice before Zed.
TEST_F(ContactsTest, ContactsAreOrderedByUserNameBytes) {
  Pin(TestID(1), "émile", Key(1), Key(1), std::nullopt, std::nullopt, 1);
  Pin(TestID(2), "alice", Key(1), Key(1), std::nullopt, std::nullopt, 1);
  Pin(TestID(3), "Zed", Key(1), Key(1), std::nullopt, std::nullopt, 1);
  auto list = store().contacts().Contacts(ctx_);
  ASSERT_TRUE(list.has_value()) << list.error().Text();
  std::vector<std::string> names;
  for (const Contact& c : *list) names.push_back(c.username);
  EXPECT_THAT(names, ElementsAre("Zed", "alice", "émile"));

  // Raw SQL plants a user ID of three bytes, which PinContact cannot do because it takes an ID16.
  // One such row fails the whole list, and the error names the length found.
  Exec(
      "INSERT INTO contact (userID, username, ikSigPub, ikDhPub, pinnedAt) "
      "VALUES (X'010203', 'short', X'00', X'00', 1)");
  auto bad = store().contacts().Contacts(ctx_);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "读取联系人列表记录: 联系人记录里的 ID 长度异常: 3");
}

TEST_F(ContactsTest, ReplacePeerDevices) {
  const ID16 user = TestID(1);
  Pin(user, "alice", Key(1), Key(2), std::nullopt, std::nullopt, 100);
  // A snapshot of the whole table as "ID:platform" pairs. The inner query sorts by device ID so
  // that two snapshots can be compared as text.
  auto devices_of_user = [&] {
    return QueryText(
               "SELECT group_concat(hex(deviceID) || ':' || platform, ',') FROM "
               "(SELECT deviceID, platform FROM peerDevice ORDER BY deviceID)")
        .value_or("");
  };
  // Device a has no prekey ID, no expiry and an empty key; b fills every field. Together they
  // cover both forms of the optional columns.
  const PeerDevice a{TestID(10), user, Bytes{1}, 3, std::nullopt, Bytes{}, std::nullopt, 5};
  const PeerDevice b{TestID(11), user, Bytes{2}, 4, 8, Key(8), 1234, 5};
  const std::vector<PeerDevice> two = {a, b};
  ASSERT_TRUE(store().contacts().ReplacePeerDevices(ctx_, user, two).has_value());
  EXPECT_EQ(QueryText("SELECT count(*) FROM peerDevice"), "2");
  EXPECT_EQ(QueryText("SELECT spkID || ',' || spkExpiresAt || ',' || fetchedAt FROM peerDevice "
                      "WHERE platform = 4"),
            "8,1234,5");

  const std::string before = devices_of_user();
  // The second insert of the same device fails after the old rows were already replaced within the
  // transaction. The unchanged snapshot shows that the rollback brought both a and b back.
  const std::vector<PeerDevice> twice = {b, b};
  auto dup = store().contacts().ReplacePeerDevices(ctx_, user, twice);
  ASSERT_FALSE(dup.has_value());
  EXPECT_THAT(dup.error().Text(), StartsWith("插入对端设备: "));
  EXPECT_EQ(devices_of_user(), before);

  // The owner must be a contact.
  PeerDevice stranger = a;
  stranger.device_id = TestID(12);
  stranger.user_id = TestID(2);
  // User 2 was never pinned, so the foreign key refuses the row. This is why a caller has to pin
  // before storing devices.
  auto fk = store().contacts().ReplacePeerDevices(ctx_, TestID(2), std::span(&stranger, 1));
  ASSERT_FALSE(fk.has_value());
  EXPECT_THAT(fk.error().Text(), HasSubstr("FOREIGN KEY"));

  // Going from two devices to one shows that rows missing from the new list are removed, not just
  // updated. An empty list then removes the rest.
  ASSERT_TRUE(store().contacts().ReplacePeerDevices(ctx_, user, std::span(&a, 1)).has_value());
  EXPECT_EQ(QueryText("SELECT count(*) FROM peerDevice"), "1");
  ASSERT_TRUE(store().contacts().ReplacePeerDevices(ctx_, user, {}).has_value());
  EXPECT_EQ(QueryText("SELECT count(*) FROM peerDevice"), "0");
}

TEST_F(ContactsTest, LockedStoreFailsWithOperationContext) {
  ASSERT_TRUE(store().Lock().has_value());
  auto pin = store().contacts().PinContact(ctx_, TestID(1), "a", Key(1), Key(2), std::nullopt,
                                           std::nullopt, 1);
  ASSERT_FALSE(pin.has_value());
  // The kind is still found below the added context, so callers can test for a locked store
  // without comparing text.
  EXPECT_TRUE(pin.error().Is(kErrLocked));
  EXPECT_EQ(pin.error().Text(), "开始固定联系人事务: store: 本地库未解锁");

  auto list = store().contacts().Contacts(ctx_);
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().Text(), "读取联系人列表: store: 本地库未解锁");

  auto devices = store().contacts().ReplacePeerDevices(ctx_, TestID(1), {});
  ASSERT_FALSE(devices.has_value());
  EXPECT_EQ(devices.error().Text(), "开始替换对端设备事务: store: 本地库未解锁");

  auto note = store().contacts().SetContactNote(ctx_, TestID(1), "x");
  ASSERT_FALSE(note.has_value());
  EXPECT_TRUE(note.error().Is(kErrLocked));
  // A store that cannot be written must not look like a missing contact, although in both cases no
  // row is updated.
  EXPECT_FALSE(note.error().Is(kErrContactNotFound));
}

}  // namespace
}  // namespace norvalet::store
