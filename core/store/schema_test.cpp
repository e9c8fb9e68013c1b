/*
 * Checks the migrated database from outside, by running SQL against the store that the fixture
 * provides. One test compares the whole schema with a stored listing; the others check the
 * recorded keys, the two late migrations, the full-text triggers, cascades, constraints and the
 * activity triggers. Statements go through the store's Write call, and results are compared as
 * text rows. In that text the columns are joined with '|' and a null reads NULL.
 */
#include "core/store/schema.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/store/schema_test_util.h"
#include "core/store/store_test_util.h"
#include "testing/support/tree_paths.h"

namespace norvalet::store {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::QueryRows;

// A file that cannot be opened gives an empty string rather than an error, so the caller has to
// test for that.
std::string ReadGolden() {
  std::ifstream in(::norvalet::testsupport::SourceDir() + "/core/store/testdata/schema_golden.txt");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// OnWriter is the base of Rows and Exec, which turn an error into a test failure. TryExec hands
// the Status back instead, for statements that are expected to be refused.
class SchemaTest : public testing::StoreTest {
 protected:
  // Runs fn on the writer connection (foreign keys on, as for every table operation).
  template <class F>
  void OnWriter(F&& fn) {
    // fn returns nothing, so the wrapper supplies Ok() itself. A failed assertion inside fn marks
    // the test as failed but does not make the write fail.
    auto st = store().Write(ctx_, [&](SqlConnection& conn) -> Status {
      fn(conn);
      return Ok();
    });
    // ASSERT leaves only this function; the test that called it carries on with its next line.
    ASSERT_TRUE(st.has_value()) << st.error().Text();
  }

  // If the write fails, the result stays empty. An IsEmpty check would then pass, but the
  // assertion in OnWriter has already failed the test.
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> rows;
    OnWriter([&](SqlConnection& conn) { rows = QueryRows(conn, sql); });
    return rows;
  }

  void Exec(const std::string& sql) {
    OnWriter([&](SqlConnection& conn) {
      auto st = conn.ExecScript(sql);
      ASSERT_TRUE(st.has_value()) << sql << ": " << st.error().Text();
    });
  }

  // The script's status is returned to Write and from there to the caller, so a violated
  // constraint shows up as a plain value to compare.
  Status TryExec(const std::string& sql) {
    return store().Write(ctx_, [&](SqlConnection& conn) { return conn.ExecScript(sql); });
  }
};

TEST_F(SchemaTest, NewDatabaseMatchesTheListing) {
  const std::string golden = ReadGolden();
  // Without this stop, a missing file would appear as a difference in the first line.
  ASSERT_FALSE(golden.empty()) << "listing file missing";
  std::string dump;
  OnWriter([&](SqlConnection& conn) { dump = testing::DumpSchema(conn); });
  // Report only the lines that differ: the whole listing is long.
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    // getline drops the line break and yields no extra element for a final one: "a\nb\n" gives two
    // lines. Whether the text ends with a line break is therefore not compared.
    for (std::string line; std::getline(ss, line);) out.push_back(line);
    return out;
  };
  const auto want = lines(golden), got = lines(dump);
  // Runs to the longer of the two, so a surplus at the end is seen as well. With three lines
  // wanted and two found, i = 2 compares the third line with "<end>".
  for (size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
    const std::string w = i < want.size() ? want[i] : "<end>";
    const std::string g = i < got.size() ? got[i] : "<end>";
    if (w != g) {
      ADD_FAILURE() << "listing line " << i + 1 << "\n want: " << w << "\n  got: " << g;
      // One added line shifts all that follow, so only the first difference is useful.
      break;
    }
  }
  EXPECT_EQ(got.size(), want.size());
}

TEST_F(SchemaTest, RecordsTheTwentyKeysInOrder) {
  std::vector<std::string> want;
  // The expected keys come from the list itself, which makes this a check that the store records
  // what the list says. Only the count and the two end keys are written out here.
  for (const Migration& m : SchemaMigrations()) want.emplace_back(m.version);
  ASSERT_EQ(want.size(), 20u);
  EXPECT_EQ(want.front(), "v1");
  EXPECT_EQ(want.back(), "v20-favorite-pins");
  // Rows are numbered as they are inserted, so rowid order shows the order in which the migrations
  // were applied.
  EXPECT_THAT(Rows("SELECT version FROM schema_migrations ORDER BY rowid"), ElementsAreArray(want));
}

TEST_F(SchemaTest, LateMigrationsAddTheirColumnsOnce) {
  // notnull is a keyword in SQLite, hence the quotes around the column name. Each row reads
  // name|type|notnull|default, in the order of the table's columns.
  auto columns = [&](const std::string& table) {
    return Rows("SELECT name, type, \"notnull\", dflt_value FROM pragma_table_xinfo('" + table +
                "') ORDER BY cid");
  };
  const auto profile_before = columns("profileAsset");
  const auto feed_before = columns("momentFeedMetadata");
  EXPECT_EQ(profile_before.size(), 8u);
  EXPECT_EQ(feed_before.size(), 2u);

  // The second round must change nothing. If a script ran again, ADD COLUMN would fail because the
  // column exists.
  for (int round = 0; round < 2; ++round) {
    for (const Migration* m : {&kProfilePendingMigration, &kMomentReminderMigration}) {
      auto st = store().Write(ctx_, [&](SqlConnection& conn) {
        // {m, 1} forms a span of one element over the constant itself.
        return Migrate(ctx_, conn, {m, 1});
      });
      ASSERT_TRUE(st.has_value()) << m->version << ": " << st.error().Text();
    }
  }

  auto profile = columns("profileAsset");
  // This must stop the test on a wrong size, since the next lines read eight elements and then
  // start at begin() + 8.
  ASSERT_EQ(profile.size(), 11u);
  EXPECT_TRUE(std::equal(profile_before.begin(), profile_before.end(), profile.begin()));
  EXPECT_THAT(std::vector(profile.begin() + 8, profile.end()),
              ElementsAre("pendingBlobID|BLOB|0|NULL", "pendingDescriptor|BLOB|0|NULL",
                          "pendingChangedAt|INTEGER|1|0"));
  auto feed = columns("momentFeedMetadata");
  ASSERT_EQ(feed.size(), 3u);
  EXPECT_EQ(feed[2], "reminderAcknowledgedAt|INTEGER|1|0");

  // Both v16 keys are recorded side by side. Sorted as text, "go-" comes before "v16-" and
  // "control" before "profile".
  EXPECT_THAT(
      Rows("SELECT version FROM schema_migrations WHERE version LIKE 'v16-%' OR "
           "version LIKE 'go-%' ORDER BY version"),
      ElementsAre("go-moment-reminder-ack", "v16-control-rows-cleanup", "v16-profile-pending"));
}

// Every update re-indexes the row, so an update of a column the index does not hold keeps the
// index consistent and the search answers the same rows.
TEST_F(SchemaTest, FullTextIndexesFollowTheirTables) {
  Exec(R"sql(
    INSERT INTO conversation (convID, kind, lastActivityAt) VALUES (X'01', 0, 1);
    INSERT INTO message (msgID, convID, senderUserID, senderDeviceID, sentAt, receivedAt, kind,
                         body, state, outgoing)
    VALUES (X'0A', X'01', X'02', X'03', 1, 1, 'text', '明天下午三点开会', 0, 1),
           (X'0B', X'01', X'02', X'03', 2, 2, 'text', 'lunch at noon', 0, 1);
    INSERT INTO favorite (favID, kind, title, body, createdAt, updatedAt)
    VALUES (X'0C', 'text', 'travel plans', 'pack the passport', 1, 1);
    INSERT INTO momentPost (postID, authorUserID, epochID, createdAt, text, fetchedAt)
    VALUES (X'0D', X'02', 1, 1, 'sunset over the harbour', 1);
  )sql");
  // The inner double quotes make the term an FTS5 string. Three characters is the shortest term
  // the trigram tokenizer can find, and the sample has exactly three.
  const std::string search_message =
      "SELECT hex(m.msgID) FROM messageFTS f JOIN message m ON m.rowid = f.rowid "
      "WHERE messageFTS MATCH '\"下午三\"'";
  EXPECT_THAT(Rows(search_message), ElementsAre("0A"));

  Exec("UPDATE message SET state = 2 WHERE msgID = X'0A'");
  EXPECT_THAT(Rows(search_message), ElementsAre("0A"));
  // The old text has to vanish from the index here, which works only because the update trigger
  // passes old.body to the 'delete' command.
  Exec("UPDATE message SET body = 'moved to tomorrow' WHERE msgID = X'0A'");
  EXPECT_THAT(Rows(search_message), IsEmpty());
  // The match must lead back to the same message row, so its rowid is looked up instead of being
  // assumed. Taking [0] relies on message 0A still being there.
  EXPECT_THAT(Rows("SELECT rowid FROM messageFTS WHERE messageFTS MATCH '\"tomorrow\"'"),
              ElementsAre(Rows("SELECT rowid FROM message WHERE msgID = X'0A'")[0]));

  // The favorite and the post are each the first row of their table, so their rowid is 1.
  EXPECT_THAT(Rows("SELECT rowid FROM favoriteFTS WHERE favoriteFTS MATCH '\"passport\"'"),
              ElementsAre("1"));
  EXPECT_THAT(Rows("SELECT rowid FROM favoriteFTS WHERE favoriteFTS MATCH '\"travel\"'"),
              ElementsAre("1"));
  EXPECT_THAT(Rows("SELECT rowid FROM momentPostFTS WHERE momentPostFTS MATCH '\"harbour\"'"),
              ElementsAre("1"));

  Exec("DELETE FROM message WHERE msgID = X'0B'; DELETE FROM favorite; DELETE FROM momentPost;");
  EXPECT_THAT(Rows("SELECT rowid FROM messageFTS WHERE messageFTS MATCH '\"noon\"'"), IsEmpty());
  for (const char* index : {"messageFTS", "favoriteFTS", "momentPostFTS"}) {
    // An FTS5 command is an insert into the hidden column that bears the table's own name, so {0}
    // is used twice. 'integrity-check' raises an error when the index is inconsistent; success is
    // the whole assertion.
    EXPECT_TRUE(
        TryExec(fmt::format("INSERT INTO {0}({0}) VALUES ('integrity-check')", index)).has_value())
        << index;
  }
}

TEST_F(SchemaTest, DeletesCascadeToChildRows) {
  // Parents come in pairs and only one of each pair is deleted, so the survivor shows that a
  // cascade takes no more than its own children. Deleting conversation E1 goes two levels deep: it
  // removes message F1, and with it attachment B1. Message F2 stays although its sender, contact
  // C1, is gone, because senderUserID is not a foreign key; post 92 stays for the same reason. The
  // event IDs 'e1' and 'e2' do not have the form the like trigger looks for, so only the cascade
  // acts on them.
  Exec(R"sql(
    INSERT INTO contact (userID, username, ikSigPub, ikDhPub, pinnedAt)
    VALUES (X'C1', 'ann', X'01', X'02', 1), (X'C2', 'bob', X'01', X'02', 1);
    INSERT INTO peerDevice (deviceID, userID, cert, platform, fetchedAt)
    VALUES (X'D1', X'C1', X'00', 3, 1), (X'D2', X'C2', X'00', 3, 1);
    INSERT INTO contactPreference (userID) VALUES (X'C1'), (X'C2');
    INSERT INTO momentKeyGrant (ownerUserID, epochID, recipientUserID)
    VALUES (X'AA', 1, X'C1'), (X'AA', 1, X'C2');

    INSERT INTO conversation (convID, kind, lastActivityAt) VALUES (X'E1', 1, 1), (X'E2', 1, 1);
    INSERT INTO message (msgID, convID, senderUserID, senderDeviceID, sentAt, receivedAt, kind,
                         state, outgoing)
    VALUES (X'F1', X'E1', X'C1', X'D1', 1, 1, 'file', 2, 0),
           (X'F2', X'E2', X'C1', X'D1', 1, 1, 'file', 2, 0);
    INSERT INTO attachment (blobID, msgID, convID, size, chunks, chunkSize, updatedAt)
    VALUES (X'B1', X'F1', X'E1', 1, 1, 1, 1), (X'B2', X'F2', X'E2', 1, 1, 1, 1);
    INSERT INTO groupMember (convID, userID, joinedEpoch) VALUES (X'E1', X'C1', 1), (X'E2', X'C1', 1);
    INSERT INTO groupOp (convID, epoch, bytes, verifiedAt) VALUES (X'E1', 1, X'00', 1);
    INSERT INTO outbox (msgID, convID, envelope, createdAt) VALUES (X'F1', X'E1', X'00', 1);

    INSERT INTO momentPost (postID, authorUserID, epochID, createdAt, fetchedAt)
    VALUES (X'91', X'C1', 1, 1, 1), (X'92', X'C1', 1, 1, 1);
    INSERT INTO momentAttachment (blobID, postID) VALUES (X'81', X'91'), (X'82', X'92');
    INSERT INTO momentComment (commentID, postID, commenterUserID, createdAt)
    VALUES (X'71', X'91', X'C2', 1), (X'72', X'92', X'C2', 1);
    INSERT INTO momentLike (postID, likerUserID, createdAt) VALUES (X'91', X'C2', 1), (X'92', X'C2', 1);
    INSERT INTO momentActivityEvent (id, postID, actorUserID, kind, createdAt)
    VALUES ('e1', X'91', X'C2', 'like', 1), ('e2', X'92', X'C2', 'like', 1);
    INSERT INTO momentFeedPost (postID) VALUES (X'91'), (X'92');

    DELETE FROM contact WHERE userID = X'C1';
    DELETE FROM conversation WHERE convID = X'E1';
    DELETE FROM momentPost WHERE postID = X'91';
  )sql");

  struct Case {
    const char* query;
    std::vector<std::string> want;
  };
  // Each query should return one row, so no ORDER BY is needed.
  const Case cases[] = {
      {"SELECT hex(deviceID) FROM peerDevice", {"D2"}},
      {"SELECT hex(userID) FROM contactPreference", {"C2"}},
      {"SELECT hex(recipientUserID) FROM momentKeyGrant", {"C2"}},
      {"SELECT hex(msgID) FROM message", {"F2"}},
      {"SELECT hex(blobID) FROM attachment", {"B2"}},
      {"SELECT hex(convID) FROM groupMember", {"E2"}},
      // Group operations and queued sends outlive their conversation.
      {"SELECT hex(convID) FROM groupOp", {"E1"}},
      {"SELECT hex(msgID) FROM outbox", {"F1"}},
      {"SELECT hex(blobID) FROM momentAttachment", {"82"}},
      {"SELECT hex(commentID) FROM momentComment", {"72"}},
      {"SELECT hex(postID) FROM momentLike", {"92"}},
      {"SELECT id FROM momentActivityEvent", {"e2"}},
      {"SELECT hex(postID) FROM momentFeedPost", {"92"}},
  };
  for (const Case& c : cases) EXPECT_THAT(Rows(c.query), ElementsAreArray(c.want)) << c.query;
}

TEST_F(SchemaTest, ChecksRefuseBadRows) {
  // The rows with id 1 go in first to show that the single-row tables accept them. Post 91 is the
  // parent that the event cases need, so that only the kind can be refused there.
  Exec(R"sql(
    INSERT INTO account (id, userID, username, deviceID, serverURL, createdAt)
    VALUES (1, X'01', 'a', X'02', 'https://x', 1);
    INSERT INTO syncCursor (id, since) VALUES (1, 0);
    INSERT INTO momentActivityMetadata (id, enabledAt) VALUES (1, 0);
    INSERT INTO momentFeedMetadata (id, enabledAt) VALUES (1, 0);
    INSERT INTO momentPost (postID, authorUserID, epochID, createdAt, fetchedAt)
    VALUES (X'91', X'01', 1, 1, 1);
  )sql");
  // Two hex digits make one byte: 64 digits are the required 32 bytes, while the 62 and 66 used
  // below give 31 and 33.
  const std::string mek32 = "X'" + std::string(64, 'A') + "'";
  struct Case {
    std::string sql;
    bool ok;
  };
  // The epoch numbers differ from case to case, so the primary key cannot be the reason for a
  // refusal. The comment event also shows that commentID may be left out.
  const Case cases[] = {
      {"INSERT INTO momentEpochKey VALUES (X'01', 1, " + mek32 + ", 1, 1)", true},
      {"INSERT INTO momentEpochKey VALUES (X'01', 2, X'" + std::string(62, 'A') + "', 1, 1)",
       false},
      {"INSERT INTO momentEpochKey VALUES (X'01', 3, X'" + std::string(66, 'A') + "', 1, 1)",
       false},
      {"INSERT INTO account (id, userID, username, deviceID, serverURL, createdAt) "
       "VALUES (2, X'01', 'a', X'02', 'https://x', 1)",
       false},
      {"INSERT INTO syncCursor (id, since) VALUES (2, 0)", false},
      {"INSERT INTO momentActivityMetadata (id, enabledAt) VALUES (2, 0)", false},
      {"INSERT INTO momentFeedMetadata (id, enabledAt) VALUES (2, 0)", false},
      {"INSERT INTO momentActivityEvent (id, postID, actorUserID, kind, createdAt) "
       "VALUES ('c', X'91', X'01', 'comment', 1)",
       true},
      {"INSERT INTO momentActivityEvent (id, postID, actorUserID, kind, createdAt) "
       "VALUES ('s', X'91', X'01', 'share', 1)",
       false},
      // The parent must exist: foreign keys are enforced on every connection.
      {"INSERT INTO momentFeedPost (postID) VALUES (X'99')", false},
  };
  for (const Case& c : cases) {
    auto st = TryExec(c.sql);
    // The error text is added only on failure, since a successful status has no error to read.
    EXPECT_EQ(st.has_value(), c.ok) << c.sql << (st ? "" : ": " + st.error().Text());
  }
}

TEST_F(SchemaTest, DeletedCommentsAndLikesRetireTheirActivityEvents) {
  // hex() returns upper case, so the triggers must lower it to match: comment 7AFF becomes '7aff'.
  // The deleted like gives 'like:91ab:02cd:1700000000123', with a time too large for 32 bits that
  // must appear with all its digits. The second comment and the second like are left in place as a
  // control.
  Exec(R"sql(
    INSERT INTO momentPost (postID, authorUserID, epochID, createdAt, fetchedAt)
    VALUES (X'91AB', X'01', 1, 1, 1);
    INSERT INTO momentComment (commentID, postID, commenterUserID, createdAt, text)
    VALUES (X'7AFF', X'91AB', X'02', 5, 'nice'), (X'7B00', X'91AB', X'02', 6, 'again');
    INSERT INTO momentLike (postID, likerUserID, createdAt)
    VALUES (X'91AB', X'02CD', 1700000000123), (X'91AB', X'03', 7);
    INSERT INTO momentActivityEvent (id, postID, actorUserID, kind, commentID, text, createdAt,
                                     isRead, isNotifiable)
    VALUES ('7aff', X'91AB', X'02', 'comment', X'7AFF', 'nice', 5, 0, 1),
           ('7b00', X'91AB', X'02', 'comment', X'7B00', 'again', 6, 0, 1),
           ('like:91ab:02cd:1700000000123', X'91AB', X'02CD', 'like', NULL, NULL, 1700000000123, 0, 1),
           ('like:91ab:03:7', X'91AB', X'03', 'like', NULL, 'kept', 7, 0, 1);
    DELETE FROM momentComment WHERE commentID = X'7AFF';
    DELETE FROM momentLike WHERE likerUserID = X'02CD';
  )sql");
  // Retired events are kept as rows: they become read and not notifiable, and lose their text. The
  // untouched pair still has 1|0 and its text, which shows that the triggers match by the full ID
  // and not just by post.
  EXPECT_THAT(Rows("SELECT id, isNotifiable, isRead, text FROM momentActivityEvent ORDER BY id"),
              ElementsAre("7aff|0|1|NULL", "7b00|1|0|again",
                          "like:91ab:02cd:1700000000123|0|1|NULL", "like:91ab:03:7|1|0|kept"));
}

}  // namespace
}  // namespace norvalet::store
