/*
 * Feeds hand-written archive lines to InsertHistoryRecord on the fixture's store and checks the
 * result, the refusal text and the rows left behind. The builders make a valid line as JSON text,
 * a test bends a field of it, Import runs it in a write transaction and Query reads the outcome
 * back as a string. Rows build on one another, since a message needs its conversation to be there
 * first. The last two tests leave Import aside, one to pass a reading connection, the other to run
 * many lines in one transaction.
 */
#include "core/store/history_import.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/store/store_test_util.h"

namespace norvalet::store {
namespace {

using testing::TestID;

std::string B64(const ID16& id) { return Base64Encode(id); }

// What SQLite's hex() answers.
std::string UpperHex(const ID16& id) {
  std::string h = HexEncode(id);
  for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return h;
}

class HistoryImportTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_TRUE(store().profile_assets().PrepareProfileAssets(ctx_).has_value());
  }

  // One line in a transaction of its own, committed whatever the line's fate.
  Result<HistoryRecordResult> Import(std::string_view line) {
    // Set from inside the callback. It stays empty if the transaction ends before calling it, and
    // value_or below then gives an error of another kind than a refusal.
    std::optional<Result<HistoryRecordResult>> got;
    auto st = store().WriteTransaction(ctx_, [&](SqlConnection& tx) -> Status {
      got = store().history_import().InsertHistoryRecord(ctx_, tx, AsBytes(line));
      return Ok();
    });
    EXPECT_TRUE(st.has_value()) << st.error().Text();
    return got.value_or(Fail(Error("no transaction")));
  }
  // For lines that must add a row: one whose key is already present succeeds with inserted false
  // and fails here. The ASSERTs return from this helper alone, so the calling test carries on with
  // the failure recorded.
  void MustImport(std::string_view line) {
    auto r = Import(line);
    ASSERT_TRUE(r.has_value()) << line << ": " << r.error().Text();
    ASSERT_TRUE(r->inserted) << line;
  }

  // Answers the first column of the first row as text, with "none" for no row, "NULL" for an SQL
  // NULL and "error" for a failed read. A query that joins columns must turn NULL into text
  // itself, because || with a NULL operand gives NULL for the whole.
  template <class... A>
  std::string Query(std::string_view sql, const A&... args) {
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

  // extra goes in just before the closing brace, so it has to begin with a comma. A key repeated
  // there replaces the earlier value: ,"kind":2 turns this valid line into one with kind 2.
  std::string Conversation(uint8_t seed, std::string_view extra = "") {
    return fmt::format(
        R"({{"t":"conversation","convID":"{}","kind":0,"pinned":false,"muted":false,)"
        R"("unreadCount":0,"lastActivityAt":5,"readWatermark":0,"groupEpoch":0{}}})",
        B64(TestID(seed)), extra);
  }
  std::string Message(uint8_t seed, uint8_t conv, std::string_view extra = "") {
    return fmt::format(
        R"({{"t":"message","msgID":"{}","convID":"{}","senderUserID":"{}",)"
        R"("senderDeviceID":"{}","sentAt":1,"receivedAt":2,"kind":"text","body":"hi",)"
        R"("state":2,"recalled":false,"outgoing":false,"verified":true{}}})",
        B64(TestID(seed)), B64(TestID(conv)), B64(TestID(8)), B64(TestID(9)), extra);
  }
  // blob is pasted in as raw JSON, so the caller passes either a quoted base64 id or the bare word
  // null; the descriptor is null when the blob is.
  std::string Profile(uint8_t user, int64_t changed_at, std::string_view blob) {
    return fmt::format(
        R"({{"t":"profileAsset","userID":"{}","kind":"avatar","blobID":{},)"
        R"("descriptor":{},"changedAt":{},"localPath":"/other/avatar","updatedAt":77}})",
        B64(TestID(user)), blob, blob == "null" ? "null" : R"("e30=")", changed_at);
  }
};

// The text carries no detail after the kind, even for the last two lines, where t names a known
// table: one is cut off before its closing brace and the other is not valid UTF-8, so neither
// parses.
TEST_F(HistoryImportTest, RefusesLinesThatNameNoKnownTable) {
  for (std::string_view line : {
           std::string_view(""),
           std::string_view("\n"),
           std::string_view("[]"),
           std::string_view(R"({"convID":"AAAA"})"),
           std::string_view(R"({"t":"outbox","msgID":"AAAA"})"),
           std::string_view(R"({"t":5})"),
           std::string_view(R"({"t":"message")"),
           std::string_view("{\"t\":\"contact\",\"username\":\"\xff\"}"),
       }) {
    auto r = Import(line);
    ASSERT_FALSE(r.has_value()) << line;
    EXPECT_TRUE(r.error().Is(kErrInvalidHistoryRecord));
    EXPECT_EQ(r.error().Text(), "历史记录无效") << line;
  }
}

// Every column is decoded strictly by its class; enumerated columns only take their values.
TEST_F(HistoryImportTest, DecodesEveryColumnStrictly) {
  // The message cases below name conversation 1 as their parent; without it even the valid ones
  // would be refused by the foreign key.
  MustImport(Conversation(1));
  struct Case {
    std::string line;
    std::string error;  // empty: imported
  };
  const std::string conv = B64(TestID(1));
  const std::string id15 = Base64Encode(Bytes(15, 1));
  // A hundred thousand nested arrays under a key that is no column. The line still has to import,
  // so unknown keys are passed over whatever their depth, and handling them must not exhaust the
  // stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // A refused message or conversation has an id that no accepted row uses, so one let in by
  // mistake would raise the counts below. Integers are tried at their edges: 5.0 and 1e3 are
  // refused although whole, 9223372036854775808 is one past the largest int64, and the smallest
  // int64 goes through. An empty payload is a value, while "AQ" lacks its padding.
  const std::vector<Case> cases = {
      {Conversation(5, R"(,"unknown":)" + deep), ""},
      {Message(20, 1), ""},
      {Message(21, 1, R"(,"payload":"AQ==","envID":-9223372036854775808)"), ""},
      {Message(22, 1, R"(,"payload":"")"), ""},
      {Message(23, 1, R"(,"state":-1)"), "历史记录无效: message.state 枚举值无效"},
      {Message(24, 1, R"(,"state":4)"), "历史记录无效: message.state 枚举值无效"},
      {Message(25, 1, R"(,"state":"2")"), "历史记录无效: message.state"},
      {Message(26, 1, R"(,"sentAt":5.0)"), "历史记录无效: message.sentAt"},
      {Message(27, 1, R"(,"sentAt":1e3)"), "历史记录无效: message.sentAt"},
      {Message(28, 1, R"(,"sentAt":9223372036854775808)"), "历史记录无效: message.sentAt"},
      {Message(29, 1, R"(,"sentAt":null)"), "历史记录无效: message.sentAt"},
      {Message(30, 1, R"(,"recalled":0)"), "历史记录无效: message.recalled"},
      {Message(31, 1, R"(,"body":5)"), "历史记录无效: message.body"},
      {Message(32, 1, R"(,"replyTo":")" + id15 + R"(")"), "历史记录无效: message.replyTo"},
      {Message(33, 1, R"(,"payload":"AQ")"), "历史记录无效: message.payload"},
      {Message(34, 1, R"(,"senderDeviceID":null)"), "历史记录无效: message.senderDeviceID"},
      {Conversation(2, R"(,"kind":2)"), "历史记录无效: conversation.kind 枚举值无效"},
      {Conversation(3, R"(,"peerUserID":")" + id15 + R"(")"),
       "历史记录无效: conversation.peerUserID"},
      {R"({"t":"conversation","convID":")" + B64(TestID(4)) + R"(","kind":1})",
       "历史记录无效: conversation.pinned"},
      {R"({"t":"groupOp","convID":")" + conv + R"(","epoch":3,"bytes":"","verifiedAt":1})", ""},
      {R"({"t":"groupMember","convID":")" + conv + R"(","userID":")" + B64(TestID(8)) +
           R"(","joinedEpoch":1,"isAdmin":true})",
       ""},
      {R"({"t":"momentEpochKey","ownerUserID":")" + B64(TestID(8)) + R"(","epochID":1,"mek":")" +
           Base64Encode(Bytes(32, 3)) + R"(","validFrom":1,"receivedAt":1})",
       ""},
      {R"({"t":"profileAsset","userID":")" + B64(TestID(8)) +
           R"(","kind":"banner","changedAt":1,)"
           R"("updatedAt":1})",
       "历史记录无效: profileAsset.kind 枚举值无效"},
      {R"({"t":"favorite","favID":")" + B64(TestID(60)) +
           R"(","kind":"video","createdAt":1,"updatedAt":1})",
       ""},
      {R"({"t":"favorite","favID":")" + B64(TestID(61)) +
           R"(","kind":"sticker","createdAt":1,"updatedAt":1})",
       "历史记录无效: favorite.kind 枚举值无效"},
      {R"({"t":"contact","userID":")" + B64(TestID(8)) +
           R"(","username":"u","ikSigPub":"AQ==","ikDhPub":"Ag==","pinnedAt":1,"verified":true,)"
           R"("note":null,"unknown":[[[]]]})",
       ""},
  };
  for (const Case& c : cases) {
    auto r = Import(c.line);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.line << ": " << r.error().Text();
      EXPECT_TRUE(r->inserted) << c.line;
    } else {
      ASSERT_FALSE(r.has_value()) << c.line;
      EXPECT_TRUE(r.error().Is(kErrInvalidHistoryRecord)) << c.line;
      EXPECT_EQ(r.error().Text(), c.error) << c.line;
    }
  }
  // Messages 20, 21 and 22 are the accepted ones; the two conversations counted below are 1 and 5.
  EXPECT_EQ(Query("SELECT count(*) FROM message"), "3");
  EXPECT_EQ(Query("SELECT length(payload) FROM message WHERE msgID = ?", TestID(21)), "1");
  EXPECT_EQ(Query("SELECT envID FROM message WHERE msgID = ?", TestID(21)), "-9223372036854775808");
  EXPECT_EQ(Query("SELECT count(*) FROM conversation"), "2");
  EXPECT_EQ(Query("SELECT kind FROM favorite WHERE favID = ?", TestID(60)), "video");
}

TEST_F(HistoryImportTest, ExistingRowsStayAsTheyWere) {
  MustImport(Conversation(1));
  MustImport(Message(20, 1));
  auto again = Import(Message(20, 1, R"(,"body":"changed","state":3)"));
  ASSERT_TRUE(again.has_value()) << again.error().Text();
  EXPECT_EQ(again->table, "message");
  EXPECT_FALSE(again->inserted);
  // body and state joined: hi and 2 from the first import. Had the second line overwritten the
  // row, this would read changed3.
  EXPECT_EQ(Query("SELECT body || state FROM message WHERE msgID = ?", TestID(20)), "hi2");

  // Surrounding white space and the line feed are part of a line as read.
  auto spaced = Import("  " + Conversation(1) + " \n");
  ASSERT_TRUE(spaced.has_value()) << spaced.error().Text();
  EXPECT_FALSE(spaced->inserted);
}

TEST_F(HistoryImportTest, ConstraintViolationsAreRefusals) {
  // Conversation 5 was not imported, so the line decodes well and fails in the database; SQLite's
  // own message follows the kind.
  auto orphan = Import(Message(20, 5));
  ASSERT_FALSE(orphan.has_value());
  EXPECT_TRUE(orphan.error().Is(kErrInvalidHistoryRecord));
  EXPECT_EQ(orphan.error().Text(), "历史记录无效: FOREIGN KEY constraint failed");

  // One byte of valid base64 gets past decoding, and the table's CHECK stops it. SQLite appends
  // the failed constraint to its message, so only the start of the text is compared.
  auto short_key = Import(R"({"t":"momentEpochKey","ownerUserID":")" + B64(TestID(8)) +
                          R"(","epochID":1,"mek":"AQ==","validFrom":1,"receivedAt":1})");
  ASSERT_FALSE(short_key.has_value());
  EXPECT_TRUE(short_key.error().Is(kErrInvalidHistoryRecord));
  EXPECT_TRUE(short_key.error().Text().starts_with("历史记录无效: CHECK constraint failed"))
      << short_key.error().Text();
  EXPECT_EQ(Query("SELECT count(*) FROM message") + Query("SELECT count(*) FROM momentEpochKey"),
            "00");
}

TEST_F(HistoryImportTest, LocalPathsAndDownloadStateAreNotCarriedOver) {
  MustImport(Conversation(1));
  MustImport(Message(20, 1));
  // The line claims state 2 and two paths from the other device. The row starts at state 0 with
  // both paths NULL, while name and hasThumb are kept.
  MustImport(R"({"t":"attachment","blobID":")" + B64(TestID(30)) + R"(","msgID":")" +
             B64(TestID(20)) + R"(","convID":")" + B64(TestID(1)) +
             R"(","idx":0,"name":"a.png","size":3,"chunks":1,"chunkSize":1048576,)"
             R"("localPath":"/other/a.png","state":2,"updatedAt":4,"thumbPath":"/other/t",)"
             R"("hasThumb":true})");
  EXPECT_EQ(Query("SELECT state || '|' || ifnull(localPath, 'NULL') || '|' || "
                  "ifnull(thumbPath, 'NULL') || '|' || hasThumb || '|' || name FROM attachment"),
            "0|NULL|NULL|1|a.png");

  // The state of a line is not stored, yet it is still checked, so 7 refuses the line.
  auto bad_state = Import(R"({"t":"attachment","blobID":")" + B64(TestID(31)) + R"(","msgID":")" +
                          B64(TestID(20)) + R"(","convID":")" + B64(TestID(1)) +
                          R"(","idx":0,"size":3,"chunks":1,"chunkSize":1,"state":7,)"
                          R"("updatedAt":4,"hasThumb":false})");
  ASSERT_FALSE(bad_state.has_value());
  EXPECT_EQ(bad_state.error().Text(), "历史记录无效: attachment.state 枚举值无效");

  MustImport(R"({"t":"favorite","favID":")" + B64(TestID(40)) + R"(","kind":"image","blobID":")" +
             B64(TestID(41)) + R"(","localPath":"/other/f","createdAt":1,"updatedAt":1})");
  EXPECT_EQ(Query("SELECT ifnull(localPath, 'NULL') FROM favorite"), "NULL");

  // localPath and retiredBlobID are left NULL, but changedAt 3 is kept, as later imports are
  // compared with it.
  MustImport(R"({"t":"profileAsset","userID":")" + B64(TestID(8)) +
             R"(","kind":"cover","blobID":")" + B64(TestID(50)) +
             R"(","descriptor":"e30=","changedAt":3,"localPath":"/other/c","retiredBlobID":")" +
             B64(TestID(51)) + R"(","updatedAt":4})");
  EXPECT_EQ(Query("SELECT ifnull(localPath, 'NULL') || ifnull(retiredBlobID, 'NULL') || "
                  "changedAt FROM profileAsset"),
            "NULLNULL3");
}

TEST_F(HistoryImportTest, ExistingProfileImagesAreStagedOnlyWhenNewer) {
  const std::string blob = "\"" + B64(TestID(50)) + "\"";
  MustImport(Profile(8, 100, blob));
  // hex() of NULL is an empty string, which nullif turns back into NULL and ifnull into the word.
  // pendingChangedAt needs none of this, being 0 here while nothing is staged.
  const auto row = [&] {
    return Query(
        "SELECT ifnull(nullif(hex(blobID), ''), 'NULL') || '|' || changedAt || '|' || "
        "ifnull(nullif(hex(pendingBlobID), ''), 'NULL') || '|' || pendingChangedAt || '|' || "
        "updatedAt "
        "FROM profileAsset WHERE userID = ?",
        TestID(8));
  };
  const std::string current = UpperHex(TestID(50));
  ASSERT_EQ(row(), current + "|100|NULL|0|77");

  struct Case {
    std::string name;
    int64_t changed_at;
    std::string blob;
    bool inserted;
    std::string row;
  };
  const std::string newer = UpperHex(TestID(52));
  // Order matters, since each case starts from the row the one before left. Against 100, changes
  // at 90, 100 and 0 do nothing. 150 is staged beside the current image, whose changedAt stays
  // 100; a second 150 is then not newer than the staged one. At 200 a null blob clears both images
  // and moves changedAt to 200.
  const std::vector<Case> cases = {
      {"earlier", 90, "\"" + B64(TestID(52)) + "\"", false, current + "|100|NULL|0|77"},
      {"equal", 100, "\"" + B64(TestID(52)) + "\"", false, current + "|100|NULL|0|77"},
      {"zero", 0, "null", false, current + "|100|NULL|0|77"},
      {"later stages", 150, "\"" + B64(TestID(52)) + "\"", true,
       current + "|100|" + newer + "|150|77"},
      {"not newer than the staged one", 150, "null", false, current + "|100|" + newer + "|150|77"},
      {"later and gone clears", 200, "null", true, "NULL|200|NULL|0|77"},
  };
  for (const Case& c : cases) {
    auto r = Import(Profile(8, c.changed_at, c.blob));
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().Text();
    EXPECT_EQ(r->table, "profileAsset");
    EXPECT_EQ(r->inserted, c.inserted) << c.name;
    EXPECT_EQ(row(), c.row) << c.name;
  }
}

TEST_F(HistoryImportTest, OtherDatabaseFailuresAreNotRefusals) {
  MustImport(Conversation(1));
  // A connection that cannot write fails the statement for a reason of its own.
  auto r = store().Read(ctx_, [&](SqlConnection& reader) -> Result<HistoryRecordResult> {
    // Conversation 2 is well formed and new, so the line itself gives no ground for a refusal and
    // the failed write is what comes back.
    return store().history_import().InsertHistoryRecord(ctx_, reader, AsBytes(Conversation(2)));
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().Is(kErrInvalidHistoryRecord)) << r.error().Text();
}

// The import of a whole archive inside one transaction, as the device-link service runs it.
TEST_F(HistoryImportTest, AnArchiveCountsImportedAndSkippedLines) {
  // Four lines add a row (conversations 1 and 3, messages 20 and 21) and three are refused. The
  // second message 20 falls in neither count, so the totals come to 7 for 8 lines.
  const std::vector<std::string> lines = {
      Conversation(1),
      Message(20, 1),
      Message(21, 1),
      Message(20, 1),       // already there
      Message(22, 7),       // no such conversation
      R"({"t":"outbox"})",  // not on the whitelist
      Conversation(2, R"(,"kind":9)"),
      Conversation(3) + "\n",
  };
  int imported = 0;
  int skipped = 0;
  auto st = store().WriteTransaction(ctx_, [&](SqlConnection& tx) -> Status {
    for (const std::string& line : lines) {
      auto r = store().history_import().InsertHistoryRecord(ctx_, tx, AsBytes(line));
      if (!r) {
        // Leaving the callback with the failure ends the loop and shows in st. After a refusal the
        // same transaction takes the next line, so a refused insert must not undo earlier ones.
        if (!r.error().Is(kErrInvalidHistoryRecord)) return Fail(r.error());
        ++skipped;
      } else if (r->inserted) {
        ++imported;
      }
    }
    return Ok();
  });
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  EXPECT_EQ(imported, 4);
  EXPECT_EQ(skipped, 3);
  EXPECT_EQ(Query("SELECT count(*) FROM conversation") + Query("SELECT count(*) FROM message"),
            "22");
}

}  // namespace
}  // namespace norvalet::store
