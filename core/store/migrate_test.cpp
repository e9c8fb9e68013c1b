// Bringing older databases up to date: the runner over the schema list, and the data repairs
// that some entries carry.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "core/store/schema.h"
#include "core/store/schema_test_util.h"
#include "core/store/store_test_util.h"

namespace norvalet::store {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::PlainDatabase;
using testing::QueryRows;

// Version keys of the schema list entries with index from up to, but not including, to. Keys(0,
// 15) gives the first fifteen, which is what Versions() must hold after MigrateTo(15). The index
// is not checked, so to must not exceed the length of the list.
std::vector<std::string> Keys(size_t from, size_t to) {
  std::vector<std::string> keys;
  auto all = SchemaMigrations();
  for (size_t i = from; i < to; ++i) keys.emplace_back(all[i].version);
  return keys;
}

// Statements the engine runs on a connection, as their SQL text.
class StatementTrace {
 public:
  // Registers this object's address with the engine, so the object has to stay where it is while
  // tracing is on. A connection holds a single trace callback: a second trace on the same
  // connection would replace this one.
  explicit StatementTrace(SqlConnection& conn) : db_(conn.raw()) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementTrace::OnStatement, this);
  }
  // Unregisters the callback, since the connection lives on after the trace. In the tests the
  // trace is declared after the database, so it is destroyed first and the handle is still open
  // here.
  ~StatementTrace() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  const std::vector<std::string>& statements() const { return statements_; }

 private:
  // Called by SQLite as each statement starts. For this event the last argument is the SQL text
  // with its placeholders unexpanded; it is copied because the pointer belongs to the engine.
  static int OnStatement(unsigned, void* self, void*, void* text) {
    static_cast<StatementTrace*>(self)->statements_.emplace_back(static_cast<const char*>(text));
    return 0;
  }
  sqlite3* db_;
  std::vector<std::string> statements_;
};

class MigrateTest : public ::testing::Test {
 protected:
  std::string Path(const char* name) { return dir_.string() + "/" + name; }

  // ASSERT_TRUE returns only from this helper: a failing script marks the test as failed, but the
  // test body goes on with its next line.
  void Exec(PlainDatabase& db, const std::string& sql) {
    auto st = db.conn().ExecScript(sql);
    ASSERT_TRUE(st.has_value()) << st.error().Text();
  }

  // The fixture member outlives the databases, which are locals of the test bodies, so they are
  // closed before the directory object goes away.
  testing::TempDir dir_;
};

TEST_F(MigrateTest, UpToDateDatabaseRunsNoMigrationSql) {
  PlainDatabase db(Path("a.db"));
  ASSERT_TRUE(db.MigrateAll().has_value());
  // A key this build does not know (a newer build's, say) is left alone.
  Exec(db, "INSERT INTO schema_migrations (version) VALUES ('v99-from-a-newer-build')");

  // The trace starts only now, so the first migration and the insert above are not in it and just
  // the second run is judged.
  StatementTrace trace(db.conn());
  ASSERT_TRUE(db.MigrateAll().has_value());
  for (const std::string& sql : trace.statements()) {
    // What an idle run may execute: the transaction frame, the creation of the version table and
    // the lookup of single keys. Any other text, such as an ALTER TABLE or a repairing UPDATE,
    // fails the expectation and is printed.
    const bool bookkeeping = sql == "BEGIN IMMEDIATE" || sql == "COMMIT" ||
                             sql.starts_with("CREATE TABLE IF NOT EXISTS schema_migrations") ||
                             sql.starts_with("SELECT 1 FROM schema_migrations");
    EXPECT_TRUE(bookkeeping) << sql;
  }
  // The unknown key must still be there after the second run, next to the 20 known ones. The 20 is
  // the number of entries MigrateAll applies, so a longer list changes it here and in the next
  // test.
  auto want = Keys(0, 20);
  want.push_back("v99-from-a-newer-build");
  EXPECT_THAT(db.Versions(), ElementsAreArray(want));
}

// A database of an older build, with rows the later entries must repair, gets the missing
// entries in one run; when one of them fails, nothing of that run stays.
TEST_F(MigrateTest, LaterEntriesArriveTogetherOrNotAtAll) {
  // Every seeded row needs a later repair: message 10 comes from the own user AA on device D1
  // while the account's device is D0, message 11 is a control row, the preview 'x' is outdated and
  // 'thumb.jpg' is a relative path. The stray momentKeyGrant table makes v19 fail after the
  // entries before it have already run.
  PlainDatabase db(Path("a.db"));
  ASSERT_TRUE(db.MigrateTo(15).has_value());
  ASSERT_THAT(db.Versions(), ElementsAreArray(Keys(0, 15)));
  Exec(db, R"sql(
    INSERT INTO account (id, userID, username, deviceID, serverURL, createdAt)
    VALUES (1, X'AA', 'me', X'D0', 'https://example.org', 1);
    INSERT INTO conversation (convID, kind, lastActivityAt, lastPreview) VALUES (X'01', 0, 1, 'x');
    INSERT INTO message (msgID, convID, senderUserID, senderDeviceID, sentAt, receivedAt, kind,
                         body, state, outgoing)
    VALUES (X'10', X'01', X'AA', X'D1', 1, 1, 'text', 'from my laptop', 2, 0),
           (X'11', X'01', X'BB', X'E1', 2, 2, 'syncBump', NULL, 2, 0);
    INSERT INTO attachment (blobID, msgID, convID, size, chunks, chunkSize, updatedAt, thumbPath)
    VALUES (X'B1', X'10', X'01', 1, 1, 1, 1, 'thumb.jpg');
    CREATE TABLE momentKeyGrant (stale INTEGER);
  )sql");
  std::string before;
  // Taken with the stray table in place, so the comparison after the failed run also demands that
  // this table is still there.
  before = testing::DumpSchema(db.conn());
  // One row per message with all the values the repairs touch. The LEFT JOIN keeps message 11,
  // which has no attachment, so its removal shows up as a missing row.
  const char* kData =
      "SELECT hex(m.msgID), m.kind, m.outgoing, c.lastPreview, a.thumbPath FROM message m "
      "JOIN conversation c USING (convID) LEFT JOIN attachment a ON a.msgID = m.msgID "
      "ORDER BY m.msgID";
  const auto data_before = QueryRows(db.conn(), kData);

  StatementTrace trace(db.conn());
  auto failed = db.MigrateAll();
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error().Text(), ::testing::StartsWith("执行迁移 v19-moment-key-grants: "));
  // Entries 16 to 18 had run before v19 failed. Their keys, schema changes and data repairs must
  // all be gone, which the next three checks establish one by one.
  EXPECT_THAT(db.Versions(), ElementsAreArray(Keys(0, 15)));
  EXPECT_EQ(testing::DumpSchema(db.conn()), before);
  EXPECT_EQ(QueryRows(db.conn(), kData), data_before);

  // With the obstacle gone, the same connection must be able to migrate again; a transaction left
  // open by the failed run would break this.
  Exec(db, "DROP TABLE momentKeyGrant");
  ASSERT_TRUE(db.MigrateAll().has_value());
  EXPECT_THAT(db.Versions(), ElementsAreArray(Keys(0, 20)));
  // All repairs in one line: message 11 is gone, message 10 is now outgoing, the preview is
  // rebuilt from its body and the thumbnail path is NULL.
  EXPECT_THAT(QueryRows(db.conn(), kData), ElementsAre("10|text|1|from my laptop|NULL"));
  EXPECT_THAT(QueryRows(db.conn(),
                        "SELECT name FROM pragma_table_info('favorite') "
                        "WHERE name = 'pin'"),
              ElementsAre("pin"));

  int begins = 0;
  // The trace has covered both runs, the failed one and the successful one, so two transactions
  // are expected. A runner with a transaction per entry would give more, and could not undo the
  // earlier entries when v19 fails.
  for (const std::string& sql : trace.statements()) begins += sql.starts_with("BEGIN");
  EXPECT_EQ(begins, 2);  // one transaction per run
}

// The control-history cleanups: v10 with the first kind list, v16 with the second.
TEST_F(MigrateTest, ControlRowsLeaveTheHistory) {
  // Stops just before v10, so that the rows below are stored under the old schema and meet both
  // cleanups.
  PlainDatabase db(Path("a.db"));
  ASSERT_TRUE(db.MigrateTo(9).has_value());
  Exec(db, R"sql(
    INSERT INTO conversation (convID, kind, lastActivityAt, lastPreview)
    VALUES (X'0A', 0, 1, 'stale'), (X'0B', 0, 1, 'stale'), (X'0C', 0, 1, 'stale'),
           (X'0D', 0, 1, 'stale'), (X'0E', 0, 1, 'stale'), (X'0F', 0, 1, 'stale'),
           (X'1A', 0, 1, 'stale'), (X'1B', 0, 1, 'stale'), (X'1C', 0, 1, 'stale'),
           (X'1D', 0, 1, 'stale');
    INSERT INTO message (msgID, convID, senderUserID, senderDeviceID, sentAt, receivedAt, kind,
                         body, state, outgoing, recalled)
    VALUES
      -- 0A: a chat message under newer receipts and typing notices
      (X'A1', X'0A', X'01', X'02', 1, 1, 'text', 'hello', 1, 1, 0),
      (X'A2', X'0A', X'01', X'02', 5, 5, 'receipt', '{"r":1}', 1, 1, 0),
      (X'A3', X'0A', X'01', X'02', 6, 6, 'typing', NULL, 1, 1, 0),
      -- 0B: control rows only
      (X'B1', X'0B', X'01', X'02', 1, 1, 'recall', 'recall body', 1, 1, 0),
      (X'B2', X'0B', X'01', X'02', 2, 2, 'groupMeta', NULL, 1, 1, 0),
      (X'B3', X'0B', X'01', X'02', 3, 3, 'momentsKey', NULL, 1, 1, 0),
      -- 0C..1A: one chat message each
      (X'C1', X'0C', X'01', X'02', 1, 1, 'image', NULL, 1, 1, 0),
      (X'D1', X'0D', X'01', X'02', 1, 1, 'image', 'caption', 1, 1, 1),
      (X'E1', X'0E', X'01', X'02', 1, 1, 'voice', NULL, 1, 1, 0),
      (X'F1', X'0F', X'01', X'02', 1, 1, 'file', NULL, 1, 1, 0),
      (X'1A01', X'1A', X'01', X'02', 1, 1, 'callLog', NULL, 1, 1, 0),
      -- 1B: equal times: the greater message ID is the newer one
      (X'1B01', X'1B', X'01', X'02', 3, 3, 'text', 'first', 1, 1, 0),
      (X'1B02', X'1B', X'01', X'02', 3, 3, 'image', 'second', 1, 1, 0),
      -- 1C: control kinds only the second list names
      (X'1C01', X'1C', X'01', X'02', 1, 1, 'text', 'keep me', 1, 1, 0),
      (X'1C02', X'1C', X'01', X'02', 2, 2, 'syncBump', NULL, 1, 1, 0),
      (X'1C03', X'1C', X'01', X'02', 3, 3, 'deviceAdded', NULL, 1, 1, 0),
      (X'1C04', X'1C', X'01', X'02', 4, 4, 'profile', NULL, 1, 1, 0);
      -- 1D: no messages at all
    INSERT INTO attachment (blobID, msgID, convID, size, chunks, chunkSize, updatedAt)
    VALUES (X'FB01', X'B1', X'0B', 1, 1, 1, 1), (X'FA01', X'A1', X'0A', 1, 1, 1, 1);
    INSERT INTO outbox (msgID, convID, envelope, attempts, createdAt, lastAttemptAt, lastError)
    VALUES (X'A1', X'0A', X'E0A1', 0, 1, NULL, NULL),
           (X'A2', X'0A', X'E0A2', 3, 5, 7, 'timeout'),
           (X'A3', X'0A', X'E0A3', 0, 6, NULL, NULL),
           (X'1C04', X'1C', X'E1C4', 1, 4, 4, NULL);
    -- already moved by an earlier attempt: this copy wins
    INSERT INTO controlOutbox (msgID, convID, envelope, attempts, createdAt)
    VALUES (X'A3', X'0A', X'01D0', 9, 6);
  )sql");

  // These five queries run after each of the two cleanups. ifnull spells out NULL for the nullable
  // columns, and the fixed order makes the lists comparable; blobs sort by bytes, so 1A01 comes
  // before A1.
  const char* kPreviews =
      "SELECT hex(convID), ifnull(lastPreview, 'NULL') FROM conversation ORDER BY convID";
  const char* kMessages = "SELECT hex(msgID) FROM message ORDER BY msgID";
  const char* kOutbox = "SELECT hex(msgID), hex(envelope) FROM outbox ORDER BY msgID";
  const char* kControlOutbox =
      "SELECT hex(msgID), hex(convID), hex(envelope), attempts, createdAt, "
      "ifnull(lastAttemptAt, 'NULL'), ifnull(lastError, 'NULL') FROM controlOutbox ORDER BY msgID";
  const char* kAttachments = "SELECT hex(blobID) FROM attachment ORDER BY blobID";

  // Running v10 alone separates the effect of the first kind list from that of the second.
  ASSERT_TRUE(db.MigrateTo(10).has_value());
  // A preview is rebuilt from the newest remaining message: a recalled one gives the recall notice
  // even though it has a caption (0D), otherwise the body is used (1B, an image with text),
  // otherwise a label for the kind (0C, 0E, 0F). A callLog without a body gives NULL. So does 1C
  // for now, because its newest row is still the profile message.
  EXPECT_THAT(QueryRows(db.conn(), kPreviews),
              ElementsAre("0A|hello", "0B|NULL", "0C|[图片]", "0D|撤回了一条消息", "0E|[语音]",
                          "0F|[文件]", "1A|NULL", "1B|second", "1C|NULL", "1D|NULL"));
  // A2, A3 and B1 to B3 are gone. The three control rows of 1C stay, since their kinds are not in
  // the first list.
  EXPECT_THAT(QueryRows(db.conn(), kMessages),
              ElementsAre("1A01", "1B01", "1B02", "1C01", "1C02", "1C03", "1C04", "A1", "C1", "D1",
                          "E1", "F1"));
  // Only the entries of removed messages leave the outbox. 1C04 is still an ordinary message at
  // this point and keeps its place.
  EXPECT_THAT(QueryRows(db.conn(), kOutbox), ElementsAre("1C04|E1C4", "A1|E0A1"));
  // A2 moves with its retry state intact: 3 attempts, created at 5, last tried at 7, with its
  // error. For A3 the existing row stays, so envelope 01D0 with 9 attempts remains and E0A3 is
  // dropped.
  EXPECT_THAT(QueryRows(db.conn(), kControlOutbox),
              ElementsAre("A2|0A|E0A2|3|5|7|timeout", "A3|0A|01D0|9|6|NULL|NULL"));
  // FB01 belonged to the removed message B1 and goes with it, while FA01 hangs on the chat message
  // A1.
  EXPECT_THAT(QueryRows(db.conn(), kAttachments), ElementsAre("FA01"));

  // The remaining entries include v16, which removes 1C02 to 1C04. That uncovers 'keep me' as the
  // preview of 1C and moves 1C04 to the control outbox; results of the first cleanup must not
  // change.
  ASSERT_TRUE(db.MigrateAll().has_value());
  EXPECT_THAT(QueryRows(db.conn(), kPreviews),
              ElementsAre("0A|hello", "0B|NULL", "0C|[图片]", "0D|撤回了一条消息", "0E|[语音]",
                          "0F|[文件]", "1A|NULL", "1B|second", "1C|keep me", "1D|NULL"));
  EXPECT_THAT(QueryRows(db.conn(), kMessages),
              ElementsAre("1A01", "1B01", "1B02", "1C01", "A1", "C1", "D1", "E1", "F1"));
  EXPECT_THAT(QueryRows(db.conn(), kOutbox), ElementsAre("A1|E0A1"));
  EXPECT_THAT(QueryRows(db.conn(), kControlOutbox),
              ElementsAre("1C04|1C|E1C4|1|4|4|NULL", "A2|0A|E0A2|3|5|7|timeout",
                          "A3|0A|01D0|9|6|NULL|NULL"));

  // The removed rows left the full-text index through its delete trigger.
  EXPECT_TRUE(db.conn()
                  .ExecScript("INSERT INTO messageFTS(messageFTS) VALUES ('integrity-check')")
                  .has_value());
  // The quotes make this a phrase search. The words were the body of B1, so a hit would mean that
  // its index entry survived the row.
  EXPECT_THAT(QueryRows(db.conn(),
                        "SELECT rowid FROM messageFTS WHERE messageFTS MATCH "
                        "'\"recall body\"'"),
              IsEmpty());
  // The counterpart: the entry of the surviving message A1 is still found, so the index was not
  // simply emptied.
  EXPECT_THAT(QueryRows(db.conn(),
                        "SELECT count(*) FROM messageFTS WHERE messageFTS MATCH "
                        "'\"hello\"'"),
              ElementsAre("1"));
}

TEST_F(MigrateTest, OwnOtherDevicesMessagesBecomeOutgoing) {
  // IDs are written as hex text for X'..' literals: 32 digits make 16 bytes. The two devices
  // differ only in the last byte.
  const std::string me = std::string(32, 'A');
  const std::string this_device = std::string(30, 'D') + "01";
  const std::string laptop = std::string(30, 'D') + "02";
  const std::string zero = std::string(32, '0');
  const std::string friend_id = std::string(32, 'B');
  struct Case {
    const char* id;
    std::string sender, device;
    int outgoing, want;
  };
  // Outgoing is the stored flag and want the flag after migration with an account row present.
  // Case 05 is already right and must stay so.
  const Case cases[] = {
      {"01", me, laptop, 0, 1},         // sent by the account's other device
      {"02", me, this_device, 0, 0},    // this device's own: left as stored
      {"03", me, zero, 0, 0},           // no sender device
      {"04", friend_id, laptop, 0, 0},  // someone else
      {"05", me, laptop, 1, 1},
  };
  // The repair can recognise own messages only through the account row. Without one nothing may
  // change: case 01 goes from 0 to 1 in the first round and stays 0 in the second.
  for (bool with_account : {true, false}) {
    SCOPED_TRACE(with_account ? "with account" : "without account");
    PlainDatabase db(Path(with_account ? "a.db" : "b.db"));
    ASSERT_TRUE(db.MigrateTo(16).has_value());
    Exec(db, "INSERT INTO conversation (convID, kind, lastActivityAt) VALUES (X'01', 0, 1)");
    if (with_account) {
      // The values are given by position, so they depend on the column order the account table has
      // after 16 entries.
      Exec(db, fmt::format("INSERT INTO account VALUES (1, X'{}', 'me', X'{}', 'https://x', 1)", me,
                           this_device));
    }
    for (const Case& c : cases) {
      Exec(db, fmt::format("INSERT INTO message (msgID, convID, senderUserID, senderDeviceID, "
                           "sentAt, receivedAt, kind, state, outgoing) "
                           "VALUES (X'{}', X'01', X'{}', X'{}', 1, 1, 'text', 2, {})",
                           c.id, c.sender, c.device, c.outgoing));
    }
    ASSERT_TRUE(db.MigrateAll().has_value());
    for (const Case& c : cases) {
      // Without an account the expected value is simply the one that was inserted.
      const int want = with_account ? c.want : c.outgoing;
      EXPECT_THAT(QueryRows(db.conn(), fmt::format("SELECT outgoing FROM message "
                                                   "WHERE msgID = X'{}'",
                                                   c.id)),
                  ElementsAre(std::to_string(want)))
          << c.id;
    }
  }
}

TEST_F(MigrateTest, RelativeThumbnailPathsAreCleared) {
  struct Case {
    const char* path;  // nullptr: NULL
    bool kept;
  };
  // Kept are paths with a leading slash, with a letter, colon and either kind of slash, or with
  // two leading backslashes. A single backslash or a drive letter without a slash still depends on
  // the current drive or directory, and '1:' is no drive letter, so these are cleared.
  const Case cases[] = {
      {"/home/ann/.local/share/norvalet/cache/t.jpg", true},
      {"C:\\Users\\ann\\t.jpg", true},
      {"c:/Users/ann/t.jpg", true},
      {"z:\\t.jpg", true},
      {"\\\\server\\share\\t.jpg", true},
      {"t.jpg", false},
      {"cache/thumbs/t.jpg", false},
      {"cache\\thumbs\\t.jpg", false},
      {"\\t.jpg", false},
      {"C:t.jpg", false},
      {"1:\\t.jpg", false},
      {"", false},
      {nullptr, false},
  };
  PlainDatabase db(Path("a.db"));
  ASSERT_TRUE(db.MigrateTo(17).has_value());
  Exec(db, R"sql(
    INSERT INTO conversation (convID, kind, lastActivityAt) VALUES (X'01', 0, 1);
    INSERT INTO message (msgID, convID, senderUserID, senderDeviceID, sentAt, receivedAt, kind,
                         state, outgoing)
    VALUES (X'10', X'01', X'AA', X'D1', 1, 1, 'image', 2, 0);
  )sql");
  // The case index serves as blobID. It is bound as an integer and later looked up as an integer
  // literal, so each case reads back its own row.
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto s = db.conn().Prepare(
        "INSERT INTO attachment (blobID, msgID, convID, size, chunks, chunkSize, updatedAt, "
        "thumbPath) VALUES (?, X'10', X'01', 1, 1, 1, 1, ?)");
    ASSERT_TRUE(s.has_value());
    s->Bind(1, static_cast<int64_t>(i));
    // A null pointer needs its own bind call to store SQL NULL.
    if (cases[i].path) {
      s->Bind(2, cases[i].path);
    } else {
      s->BindNull(2);
    }
    ASSERT_TRUE(s->Run().has_value());
  }
  ASSERT_TRUE(db.MigrateAll().has_value());
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Cleared paths come back as the text "NULL". Only cases with a path are marked as kept, so no
    // null pointer reaches the string here.
    const std::string want = cases[i].kept ? cases[i].path : "NULL";
    EXPECT_THAT(
        QueryRows(db.conn(), fmt::format("SELECT thumbPath FROM attachment WHERE blobID = {}", i)),
        ElementsAre(want))
        << (cases[i].path ? cases[i].path : "NULL");
  }
}

}  // namespace
}  // namespace norvalet::store
