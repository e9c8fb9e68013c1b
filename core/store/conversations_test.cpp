/*
 * Tests the conversation calls of the store against a real database, with each test building its
 * rows, running one operation and reading the result back. Rows are made with Make and Upsert or
 * with plain SQL, and AddMessage hangs messages and their dependent rows on a conversation.
 * Results come back through Get for what a Conversation carries and through count and column
 * queries for the rest, above all the cleared mark. The clearing tests rely on this second path,
 * since they must show which tables are emptied and which are left alone.
 */
#include "core/store/conversations.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/store/store_test_util.h"

namespace norvalet::store {
namespace {

using testing::TestID;

class ConversationsTest : public testing::StoreTest {
 protected:
  // The seed alone decides the ID, so two calls with the same seed name the same row: Make(1, 5)
  // after Make(1, 1234, true) overwrites the first when upserted. Fields not set here keep the
  // struct's defaults, which the overwrite test counts on.
  store::Conversation Make(uint8_t seed, int64_t activity = 0, bool pinned = false) {
    store::Conversation c;
    c.conv_id = TestID(seed);
    c.last_activity_at = activity;
    c.pinned = pinned;
    return c;
  }

  // The ASSERT inside ends only this helper, not the test that called it; the test runs on with
  // the failure recorded. The same holds for Exec.
  void Upsert(const store::Conversation& c) {
    auto st = store().conversations().UpsertConversation(ctx_, c);
    ASSERT_TRUE(st) << st.error().Text();
  }

  // A failed read and an unknown ID both come back as nullopt, but the failed read also fails the
  // test. A test that expects the read itself to fail has to call Conversation directly.
  std::optional<store::Conversation> Get(const ID16& id) {
    auto c = store().conversations().Conversation(ctx_, id);
    EXPECT_TRUE(c) << c.error().Text();
    return c ? *c : std::nullopt;
  }

  // Writes past the typed calls, so a test can set up states those calls cannot express, such as a
  // peer ID of five bytes.
  template <class... A>
  void Exec(std::string_view sql, const A&... args) {
    auto st = store().Write(ctx_, [&](SqlConnection& c) { return c.Exec(sql, args...); });
    ASSERT_TRUE(st) << sql << ": " << st.error().Text();
  }

  // Answers -1 when the query gives no row and -2 when the read fails. Both differ from the counts
  // and marks expected in these tests, so a missing row cannot pass for a zero.
  template <class... A>
  int64_t QueryInt(std::string_view sql, const A&... args) {
    auto r = store().Read(ctx_, [&](SqlConnection& c) -> Result<int64_t> {
      ASSIGN_OR_RETURN(Stmt s, c.Prepare(sql));
      s.BindAll(args...);
      ASSIGN_OR_RETURN(bool row, s.Step());
      return row ? s.Int(0) : -1;
    });
    EXPECT_TRUE(r) << r.error().Text();
    return r.value_or(-2);
  }

  // A message with an optional envelope ID, one attachment row, one outbox and one control
  // outbox entry, all written directly so the clearing tests depend on nothing else.
  void AddMessage(uint8_t seed, const ID16& conv, std::optional<int64_t> env_id) {
    // The conversation row is not created here; a test that checks its marks must upsert it first.
    const ID16 id = TestID(seed);
    Exec(
        "INSERT INTO message (msgID, convID, senderUserID, senderDeviceID, envID, sentAt, "
        "receivedAt, kind, body, state, outgoing) VALUES (?, ?, ?, ?, ?, 1, 1, 'text', 'b', 2, 0)",
        id, conv, TestID(200), TestID(201), env_id);
    // The blob ID is the message seed plus 100, so seeds 10 and 11 give 110 and 111, apart from
    // the message IDs. A seed above 155 would wrap around: 156 becomes 0.
    Exec(
        "INSERT INTO attachment (blobID, msgID, convID, size, chunks, chunkSize, updatedAt) "
        "VALUES (?, ?, ?, 1, 1, 1, 0)",
        TestID(static_cast<uint8_t>(seed + 100)), id, conv);
    Exec("INSERT INTO outbox (msgID, convID, envelope, createdAt) VALUES (?, ?, X'01', 0)", id,
         conv);
    Exec("INSERT INTO controlOutbox (msgID, convID, envelope, createdAt) VALUES (?, ?, X'01', 0)",
         id, conv);
  }

  // The table name is formatted into the text because an SQL placeholder can stand for a value but
  // not for a table. Callers pass fixed names.
  int64_t Count(std::string_view table, const ID16& conv) {
    return QueryInt(fmt::format("SELECT count(*) FROM {} WHERE convID = ?", table), conv);
  }
  // An expected 0 also proves that the conversation exists, since a missing row gives -1.
  int64_t ClearedThrough(const ID16& conv) {
    return QueryInt("SELECT clearedThroughEnvID FROM conversation WHERE convID = ?", conv);
  }
};

TEST_F(ConversationsTest, UpsertRoundTripsAndOverwritesAllButTheClearedMark) {
  store::Conversation c = Make(1, 1234, true);
  c.kind = ConversationKind::kGroup;
  c.peer_user_id = TestID(9);
  c.title = "群";
  c.muted = true;
  c.unread_count = 4;
  c.last_preview = "hi";
  c.draft = "draft";
  c.read_watermark = 77;
  c.group_epoch = 3;
  Upsert(c);

  std::optional<store::Conversation> got = Get(c.conv_id);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->conv_id, c.conv_id);
  EXPECT_EQ(got->kind, ConversationKind::kGroup);
  EXPECT_EQ(got->peer_user_id, TestID(9));
  EXPECT_EQ(got->title, "群");
  EXPECT_TRUE(got->pinned);
  EXPECT_TRUE(got->muted);
  EXPECT_EQ(got->unread_count, 4);
  EXPECT_EQ(got->last_activity_at, 1234);
  EXPECT_EQ(got->last_preview, "hi");
  EXPECT_EQ(got->draft, "draft");
  EXPECT_EQ(got->read_watermark, 77);
  EXPECT_EQ(got->group_epoch, 3);
  EXPECT_EQ(ClearedThrough(c.conv_id), 0);

  // The mark must be nonzero before the second upsert; at 0, a kept mark and a reset one would
  // look the same.
  Exec("UPDATE conversation SET clearedThroughEnvID = 50 WHERE convID = ?", c.conv_id);
  // Same ID, but with the optional fields absent: the upsert must write those absences over the
  // old title, draft, preview and peer instead of keeping the earlier values.
  store::Conversation plain = Make(1, 5);
  Upsert(plain);
  got = Get(c.conv_id);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->kind, ConversationKind::kDirect);
  EXPECT_FALSE(got->peer_user_id.has_value());
  EXPECT_FALSE(got->title.has_value());
  EXPECT_FALSE(got->pinned);
  EXPECT_FALSE(got->muted);
  EXPECT_EQ(got->unread_count, 0);
  EXPECT_EQ(got->last_activity_at, 5);
  EXPECT_FALSE(got->last_preview.has_value());
  EXPECT_FALSE(got->draft.has_value());
  EXPECT_EQ(got->read_watermark, 0);
  EXPECT_EQ(got->group_epoch, 0);
  EXPECT_EQ(ClearedThrough(c.conv_id), 50);
}

// Updating an unknown conversation counts as success, not as an error. The row count at the end
// catches a setter that would insert a row instead.
TEST_F(ConversationsTest, UnknownIdIsAbsentAndSettersChangeNothing) {
  const ID16 unknown = TestID(42);
  EXPECT_FALSE(Get(unknown).has_value());
  EXPECT_TRUE(store().conversations().SetPinned(ctx_, unknown, true));
  EXPECT_TRUE(store().conversations().SetMuted(ctx_, unknown, true));
  EXPECT_TRUE(store().conversations().SaveDraft(ctx_, unknown, "x"));
  EXPECT_TRUE(store().conversations().MarkRead(ctx_, unknown, 5));
  EXPECT_TRUE(store().conversations().SetConversationTitle(ctx_, unknown, "t"));
  EXPECT_TRUE(store().conversations().SetConversationPeer(ctx_, unknown, TestID(1)));
  EXPECT_TRUE(store().conversations().ClearConversationHistory(ctx_, unknown));
  EXPECT_EQ(QueryInt("SELECT count(*) FROM conversation"), 0);
  auto all = store().conversations().Conversations(ctx_);
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
}

TEST_F(ConversationsTest, SettersWriteTheirColumn) {
  const store::Conversation c = Make(1);
  Upsert(c);
  ASSERT_TRUE(store().conversations().SetPinned(ctx_, c.conv_id, true));
  ASSERT_TRUE(store().conversations().SetMuted(ctx_, c.conv_id, true));
  ASSERT_TRUE(store().conversations().SetConversationTitle(ctx_, c.conv_id, "Alice"));
  ASSERT_TRUE(store().conversations().SetConversationPeer(ctx_, c.conv_id, TestID(5)));
  std::optional<store::Conversation> got = Get(c.conv_id);
  EXPECT_TRUE(got->pinned);
  EXPECT_TRUE(got->muted);
  EXPECT_EQ(got->title, "Alice");
  EXPECT_EQ(got->peer_user_id, TestID(5));

  // The way back matters as much: nullopt must be written as an absent value, not read as "leave
  // unchanged".
  ASSERT_TRUE(store().conversations().SetPinned(ctx_, c.conv_id, false));
  ASSERT_TRUE(store().conversations().SetMuted(ctx_, c.conv_id, false));
  ASSERT_TRUE(store().conversations().SetConversationTitle(ctx_, c.conv_id, std::nullopt));
  ASSERT_TRUE(store().conversations().SetConversationPeer(ctx_, c.conv_id, std::nullopt));
  got = Get(c.conv_id);
  EXPECT_FALSE(got->pinned);
  EXPECT_FALSE(got->muted);
  EXPECT_FALSE(got->title.has_value());
  EXPECT_FALSE(got->peer_user_id.has_value());
}

TEST_F(ConversationsTest, DraftsKeepBlanksButNotEmptiness) {
  const store::Conversation c = Make(1);
  Upsert(c);
  struct Case {
    std::optional<std::string> draft;
    std::optional<std::string> stored;
  };
  // The cases run on one row, and their order matters. Both cases that must store nothing follow
  // one that stored text ("" comes after " ", nullopt after "x"), so a SaveDraft that skipped the
  // write would leave the old draft and fail.
  const Case cases[] = {
      {"hello", "hello"}, {" ", " "}, {"", std::nullopt}, {"x", "x"}, {std::nullopt, std::nullopt},
  };
  for (const Case& k : cases) {
    ASSERT_TRUE(store().conversations().SaveDraft(ctx_, c.conv_id, k.draft));
    EXPECT_EQ(Get(c.conv_id)->draft, k.stored) << k.draft.value_or("<absent>");
  }
}

TEST_F(ConversationsTest, MarkReadNeverLowersTheWatermark) {
  store::Conversation c = Make(1);
  c.unread_count = 3;
  c.read_watermark = 50;
  Upsert(c);
  // Marking read at 40 leaves the watermark at 50, the higher of the two, yet still clears the
  // unread count.
  ASSERT_TRUE(store().conversations().MarkRead(ctx_, c.conv_id, 40));
  EXPECT_EQ(Get(c.conv_id)->read_watermark, 50);
  EXPECT_EQ(Get(c.conv_id)->unread_count, 0);
  // Raised again so that the zero after the second call cannot be left over from the first.
  Exec("UPDATE conversation SET unreadCount = 2 WHERE convID = ?", c.conv_id);
  ASSERT_TRUE(store().conversations().MarkRead(ctx_, c.conv_id, 60));
  EXPECT_EQ(Get(c.conv_id)->read_watermark, 60);
  EXPECT_EQ(Get(c.conv_id)->unread_count, 0);
}

TEST_F(ConversationsTest, ListPutsPinnedFirstThenNewest) {
  // The activity times differ and so identify the rows. The newest, 20, is not pinned and comes
  // third, after the pinned 9 and 5, which shows that pinning outranks time.
  Upsert(Make(1, 5, true));
  Upsert(Make(2, 20, false));
  Upsert(Make(3, 9, true));
  Upsert(Make(4, 1, false));
  auto all = store().conversations().Conversations(ctx_);
  ASSERT_TRUE(all) << all.error().Text();
  std::vector<int64_t> times;
  for (const store::Conversation& c : *all) times.push_back(c.last_activity_at);
  EXPECT_THAT(times, ::testing::ElementsAre(9, 5, 20, 1));
}

TEST_F(ConversationsTest, MalformedPeerFailsBothReads) {
  Upsert(Make(1));
  // Five bytes where an ID needs sixteen; the 5 in the expected text is that length, as DecodeID
  // reports it. One such row fails the whole list instead of being left out of it.
  Exec("UPDATE conversation SET peerUserID = X'0102030405' WHERE convID = ?", TestID(1));
  auto one = store().conversations().Conversation(ctx_, TestID(1));
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().Text(), "记录里的 ID 长度异常: 5");
  auto all = store().conversations().Conversations(ctx_);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().Text(), "记录里的 ID 长度异常: 5");
}

TEST_F(ConversationsTest, ClearRaisesWatermarksAndTakesOnlyThatHistory) {
  store::Conversation a = Make(1, 700);
  a.read_watermark = 20;
  a.unread_count = 2;
  a.draft = "d";
  a.last_preview = "p";
  a.pinned = true;
  a.title = "t";
  Upsert(a);
  Upsert(Make(2));
  // The new mark is the highest envelope ID of this conversation: of 100, 60 and none it is 100,
  // which also lifts the read watermark from 20. The 500 belongs to the other conversation and
  // must not count.
  AddMessage(10, a.conv_id, 100);
  AddMessage(11, a.conv_id, 60);
  AddMessage(12, a.conv_id, std::nullopt);
  AddMessage(20, TestID(2), 500);

  ASSERT_TRUE(store().conversations().ClearConversationHistory(ctx_, a.conv_id));
  std::optional<store::Conversation> got = Get(a.conv_id);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->read_watermark, 100);
  EXPECT_EQ(ClearedThrough(a.conv_id), 100);
  EXPECT_EQ(got->unread_count, 0);
  EXPECT_FALSE(got->draft.has_value());
  EXPECT_FALSE(got->last_preview.has_value());
  EXPECT_TRUE(got->pinned);
  EXPECT_EQ(got->title, "t");
  EXPECT_EQ(got->last_activity_at, 700);
  for (const char* table : {"message", "attachment", "outbox"}) {
    EXPECT_EQ(Count(table, a.conv_id), 0) << table;
    EXPECT_EQ(Count(table, TestID(2)), 1) << table;
  }
  // Control entries outlive the clear, one for each of the three messages added above.
  EXPECT_EQ(Count("controlOutbox", a.conv_id), 3);
  EXPECT_EQ(ClearedThrough(TestID(2)), 0);
}

TEST_F(ConversationsTest, ClearWithoutEnvelopeIdsKeepsTheWatermarks) {
  // Case: no messages at all; case: only messages that were never accepted by the server.
  for (bool with_messages : {false, true}) {
    Exec("DELETE FROM conversation");
    store::Conversation c = Make(1);
    c.read_watermark = 30;
    c.unread_count = 5;
    c.draft = "d";
    c.last_preview = "p";
    Upsert(c);
    // Marks of 10 and 30 show that a clear that finds no envelope ID neither resets them to 0 nor
    // copies one into the other.
    Exec("UPDATE conversation SET clearedThroughEnvID = 10 WHERE convID = ?", c.conv_id);
    if (with_messages) {
      AddMessage(10, c.conv_id, std::nullopt);
      AddMessage(11, c.conv_id, std::nullopt);
    }
    ASSERT_TRUE(store().conversations().ClearConversationHistory(ctx_, c.conv_id));
    std::optional<store::Conversation> got = Get(c.conv_id);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->read_watermark, 30) << with_messages;
    EXPECT_EQ(ClearedThrough(c.conv_id), 10) << with_messages;
    EXPECT_EQ(got->unread_count, 0);
    EXPECT_FALSE(got->draft.has_value());
    EXPECT_FALSE(got->last_preview.has_value());
    EXPECT_EQ(Count("message", c.conv_id), 0);
    Exec("DELETE FROM controlOutbox");
  }
}

// Conversation 1 keeps its read watermark of 500 but gets a cleared mark of 100, so the two are
// raised separately. Conversation 2 gets 200, the higher of 200 and 150, and conversation 3,
// without messages, stays at 0. A single maximum over the whole table would give 200 to them all.
TEST_F(ConversationsTest, ClearAllComputesEachConversationsOwnMark) {
  store::Conversation a = Make(1);
  a.read_watermark = 500;
  a.draft = "d";
  Upsert(a);
  Upsert(Make(2));
  Upsert(Make(3));
  AddMessage(10, TestID(1), 100);
  AddMessage(20, TestID(2), 200);
  AddMessage(21, TestID(2), 150);
  // A favorite belongs to no conversation and must survive the clear.
  Exec("INSERT INTO favorite (favID, kind, createdAt, updatedAt) VALUES (?, 'text', 0, 0)",
       TestID(90));

  ASSERT_TRUE(store().conversations().ClearAllConversationHistory(ctx_));
  EXPECT_EQ(Get(TestID(1))->read_watermark, 500);
  EXPECT_EQ(ClearedThrough(TestID(1)), 100);
  EXPECT_FALSE(Get(TestID(1))->draft.has_value());
  EXPECT_EQ(Get(TestID(2))->read_watermark, 200);
  EXPECT_EQ(ClearedThrough(TestID(2)), 200);
  EXPECT_EQ(ClearedThrough(TestID(3)), 0);
  for (const char* table : {"message", "attachment", "outbox"}) {
    EXPECT_EQ(QueryInt(fmt::format("SELECT count(*) FROM {}", table)), 0) << table;
  }
  EXPECT_EQ(QueryInt("SELECT count(*) FROM controlOutbox"), 3);
  EXPECT_EQ(QueryInt("SELECT count(*) FROM favorite"), 1);
  EXPECT_EQ(QueryInt("SELECT count(*) FROM conversation"), 3);
}

TEST_F(ConversationsTest, FailedClearLeavesEverythingInPlace) {
  Upsert(Make(1));
  // The trigger below fires per deleted row, so without a message the clear would meet no failure.
  AddMessage(10, TestID(1), 100);
  // The last step of the clear fails; the earlier ones must not survive it.
  Exec(
      "CREATE TRIGGER refuse_message_delete BEFORE DELETE ON message "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // ABORT undoes only the failing statement and leaves the transaction open, so the earlier steps
  // vanish only if the store rolls back. Without that, the mark would read 100 here.
  EXPECT_FALSE(store().conversations().ClearConversationHistory(ctx_, TestID(1)));
  EXPECT_EQ(ClearedThrough(TestID(1)), 0);
  for (const char* table : {"message", "attachment", "outbox"}) {
    EXPECT_EQ(Count(table, TestID(1)), 1) << table;
  }
}

TEST_F(ConversationsTest, LockedStoreRefusesEveryOperation) {
  ASSERT_TRUE(store().Lock());
  EXPECT_TRUE(store().conversations().Conversations(ctx_).error().Is(kErrLocked));
  EXPECT_TRUE(store().conversations().UpsertConversation(ctx_, Make(1)).error().Is(kErrLocked));
  // The setters put their own context before the error, and Is must still recognise kErrLocked
  // beneath it.
  const Status title = store().conversations().SetConversationTitle(ctx_, TestID(1), "t");
  ASSERT_FALSE(title);
  EXPECT_TRUE(title.error().Is(kErrLocked));
  EXPECT_EQ(title.error().Text(), "设置会话标题: store: 本地库未解锁");
  const Status peer = store().conversations().SetConversationPeer(ctx_, TestID(1), std::nullopt);
  ASSERT_FALSE(peer);
  EXPECT_EQ(peer.error().Text(), "设置会话对端: store: 本地库未解锁");
  EXPECT_TRUE(store().conversations().ClearAllConversationHistory(ctx_).error().Is(kErrLocked));
}

}  // namespace
}  // namespace norvalet::store
