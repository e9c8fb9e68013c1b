/*
 * Exercises the message table through an open store: rows go in by the public insert, one
 * operation runs, and the result is read back from the message, its conversation row or a raw
 * count. Two conversations are created before each test, since an insert needs an existing
 * conversation row. Message numbers are packed into IDs and unpacked again from result lists, so
 * an expected page or search result is a list of small integers in order. Helpers record a failure
 * on any store error and then return a harmless value, which lets a test go on without reading an
 * empty result. Tests for locking lock the store first and expect the locked error.
 */
#include "core/store/messages.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/store/store_test_util.h"

namespace norvalet::store {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// IDs whose byte order follows n, so (sentAt, msgID) orders are easy to state.
ID16 Id(uint32_t n, uint8_t tag = 0xA0) {
  // The tag in byte 0 keeps kinds of ID apart, and n sits big-endian in the last four bytes. A
  // bytewise comparison therefore follows n: Id(258) ends in 00 00 01 02 and sorts after Id(255),
  // which ends in 00 00 00 FF.
  ID16 id{};
  id[0] = tag;
  id[12] = static_cast<uint8_t>(n >> 24);
  id[13] = static_cast<uint8_t>(n >> 16);
  id[14] = static_cast<uint8_t>(n >> 8);
  id[15] = static_cast<uint8_t>(n);
  return id;
}

// These tags differ from the message tag 0xA0, so a conversation or user can share its n with a
// message and still have another ID.
const ID16 kConvA = Id(1, 0xC0);
const ID16 kConvB = Id(2, 0xC0);
const ID16 kPeer = Id(7, 0x50);
const ID16 kPeerDevice = Id(8, 0x50);

class MessagesTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    // The base class goes first because AddConversation already writes through store() with ctx_.
    StoreTest::SetUp();
    AddConversation(kConvA);
    AddConversation(kConvB);
  }

  // An activity of 0 lets the first message with a positive send time move it. A failing ASSERT
  // here leaves only this helper, not the calling test.
  void AddConversation(const ID16& id, int64_t activity = 0) {
    store::Conversation c;
    c.conv_id = id;
    c.last_activity_at = activity;
    auto st = store().conversations().UpsertConversation(ctx_, c);
    ASSERT_TRUE(st) << st.error().Text();
  }

  // An incoming, delivered message without an envelope ID, so neither watermark holds it back
  // unless a test sets one. received_at is one more than sent_at, which makes a mix-up of the two
  // columns visible.
  static store::Message Msg(uint32_t n, const ID16& conv, int64_t sent_at,
                            std::string kind = "text",
                            std::optional<std::string> body = std::nullopt) {
    store::Message m;
    m.msg_id = Id(n);
    m.conv_id = conv;
    m.sender_user_id = kPeer;
    m.sender_device_id = kPeerDevice;
    m.sent_at = sent_at;
    m.received_at = sent_at + 1;
    m.kind = std::move(kind);
    m.body = std::move(body);
    m.state = MessageState::kDelivered;
    m.verified = true;
    return m;
  }

  bool Insert(const store::Message& m, std::optional<std::string> preview = std::nullopt,
              bool unread = false) {
    auto r = store().messages().InsertMessage(ctx_, m, preview, unread);
    EXPECT_TRUE(r) << r.error().Text();
    // False has two sources: a message that was not stored, which is no failure, and an error,
    // which the line above has already recorded as one.
    return r.value_or(false);
  }

  // Many rows at once, in one transaction, through the same insert.
  void InsertMany(const ID16& conv, uint32_t first, uint32_t count, int64_t sent_at_base) {
    // ID and send time rise together, so ordering by either gives the same list. With first 1 and
    // base 1000, message 300 is sent at 1299.
    for (uint32_t i = 0; i < count; ++i) {
      ASSERT_TRUE(Insert(Msg(first + i, conv, sent_at_base + i, "text", "m")));
    }
  }

  template <class... A>
  void Exec(std::string_view sql, const A&... args) {
    // Raw SQL in a write transaction, for rows and states that the tests do not reach through the
    // table's own methods, such as an ID of the wrong length.
    auto st = store().Write(ctx_, [&](SqlConnection& c) { return c.Exec(sql, args...); });
    ASSERT_TRUE(st) << sql << ": " << st.error().Text();
  }

  template <class... A>
  int64_t QueryInt(std::string_view sql, const A&... args) {
    // Gives the first column of the first row. No row gives -1 and an error -2, so neither can be
    // mistaken for a count. The arguments have to be bound before the first Step.
    auto r = store().Read(ctx_, [&](SqlConnection& c) -> Result<int64_t> {
      ASSIGN_OR_RETURN(Stmt s, c.Prepare(sql));
      s.BindAll(args...);
      ASSIGN_OR_RETURN(bool row, s.Step());
      return row ? s.Int(0) : -1;
    });
    EXPECT_TRUE(r) << r.error().Text();
    return r.value_or(-2);
  }

  void AddAttachment(uint32_t n, const ID16& msg, const ID16& conv, std::optional<std::string> name,
                     std::optional<std::string> mime) {
    // Name and type are the parts the tests vary; both may be NULL. The blob ID gets its own tag,
    // so attachment n and message n never share an ID.
    Exec(
        "INSERT INTO attachment (blobID, msgID, convID, name, mime, size, chunks, chunkSize, "
        "updatedAt) VALUES (?, ?, ?, ?, ?, 10, 1, 10, 0)",
        Id(n, 0xB0), msg, conv, name, mime);
  }

  store::Conversation Conv(const ID16& id) {
    auto c = store().conversations().Conversation(ctx_, id);
    EXPECT_TRUE(c) << c.error().Text();
    EXPECT_TRUE(c && c->has_value());
    // A missing row has already been recorded as a failure, and the default conversation only
    // spares the caller a dereference of nothing.
    return c && *c ? **c : store::Conversation{};
  }

  std::optional<store::Message> Get(uint32_t n) {
    auto m = store().messages().Message(ctx_, Id(n));
    EXPECT_TRUE(m) << m.error().Text();
    // An absent message is a normal answer here and records no failure. Tests that write Get(n)->
    // directly rely on the message being there.
    return m ? *m : std::nullopt;
  }

  // The n of every message of a list, in list order.
  static std::vector<uint32_t> Ns(const Result<std::vector<store::Message>>& list) {
    // Without this check an error would come back as an empty list and satisfy a test that expects
    // IsEmpty().
    EXPECT_TRUE(list) << list.error().Text();
    std::vector<uint32_t> out;
    if (!list) return out;
    for (const store::Message& m : *list) {
      // Undoes Id() and drops the tag. The bytes are widened to uint32_t before the shift, because
      // a byte promotes to int and a value of 0x80 or more shifted by 24 would not fit a signed
      // int.
      out.push_back(static_cast<uint32_t>(m.msg_id[12]) << 24 |
                    static_cast<uint32_t>(m.msg_id[13]) << 16 |
                    static_cast<uint32_t>(m.msg_id[14]) << 8 | m.msg_id[15]);
    }
    return out;
  }
};

// --- insertion --------------------------------------------------------------------------------

TEST_F(MessagesTest, InsertRoundTripsEveryColumn) {
  // The values set here differ from what Msg() fills in, so a column that is not written or not
  // read shows up. Message 99 is not stored: a reply may point at a message this device does not
  // have.
  store::Message m = Msg(1, kConvA, 1000, "text", "hello");
  m.env_id = 42;
  m.payload = Bytes{1, 2, 3};
  m.state = MessageState::kFailed;
  m.reply_to = Id(99);
  m.mentions = "[\"u\"]";
  m.outgoing = true;
  m.verified = false;
  m.sender_device_id = ID16{};
  ASSERT_TRUE(Insert(m));

  std::optional<store::Message> got = Get(1);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->msg_id, m.msg_id);
  EXPECT_EQ(got->conv_id, kConvA);
  EXPECT_EQ(got->sender_user_id, kPeer);
  EXPECT_EQ(got->sender_device_id, ID16{});
  EXPECT_EQ(got->env_id, 42);
  EXPECT_EQ(got->sent_at, 1000);
  EXPECT_EQ(got->received_at, 1001);
  EXPECT_EQ(got->kind, "text");
  EXPECT_EQ(got->body, "hello");
  EXPECT_EQ(got->payload, (Bytes{1, 2, 3}));
  EXPECT_EQ(got->state, MessageState::kFailed);
  EXPECT_FALSE(got->recalled);
  EXPECT_EQ(got->reply_to, Id(99));
  EXPECT_EQ(got->mentions, "[\"u\"]");
  EXPECT_TRUE(got->outgoing);
  EXPECT_FALSE(got->verified);

  // Absent values stay absent; an empty payload reads back like NULL.
  store::Message bare = Msg(2, kConvA, 1001);
  bare.payload = Bytes{};
  ASSERT_TRUE(Insert(bare));
  got = Get(2);
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->env_id.has_value());
  EXPECT_FALSE(got->body.has_value());
  EXPECT_FALSE(got->payload.has_value());
  EXPECT_FALSE(got->reply_to.has_value());
  EXPECT_FALSE(got->mentions.has_value());

  EXPECT_FALSE(Get(3).has_value());
}

TEST_F(MessagesTest, InsertMovesTheConversationOnce) {
  ASSERT_TRUE(Insert(Msg(1, kConvA, 500), "first", true));
  // Same ID, but a later time and another preview. The answer is false without an error, and the
  // checks below show that neither the conversation nor the stored row took anything from the
  // second attempt.
  EXPECT_FALSE(Insert(Msg(1, kConvA, 900), "again", true));
  store::Conversation c = Conv(kConvA);
  EXPECT_EQ(c.unread_count, 1);
  EXPECT_EQ(c.last_preview, "first");
  EXPECT_EQ(c.last_activity_at, 500);
  EXPECT_EQ(Get(1)->sent_at, 500);

  // An older message keeps the newer activity time but still sets a given preview; no preview
  // and no unread flag leave both as they are.
  ASSERT_TRUE(Insert(Msg(2, kConvA, 100), "older", false));
  c = Conv(kConvA);
  EXPECT_EQ(c.last_activity_at, 500);
  EXPECT_EQ(c.last_preview, "older");
  EXPECT_EQ(c.unread_count, 1);
  ASSERT_TRUE(Insert(Msg(3, kConvA, 800)));
  c = Conv(kConvA);
  EXPECT_EQ(c.last_activity_at, 800);
  EXPECT_EQ(c.last_preview, "older");
  EXPECT_EQ(c.unread_count, 1);
}

TEST_F(MessagesTest, GroupNoticeIsStoredButLeavesTheConversation) {
  ASSERT_TRUE(Insert(Msg(1, kConvA, 50), "text", true));
  // The notice is newer, brings a preview and asks to be counted, so each of the three
  // conversation fields would change if notices were treated like other messages.
  ASSERT_TRUE(Insert(Msg(2, kConvA, 999, "groupNotice", "x joined"), "notice", true));
  EXPECT_TRUE(Get(2).has_value());
  store::Conversation c = Conv(kConvA);
  EXPECT_EQ(c.last_activity_at, 50);
  EXPECT_EQ(c.last_preview, "text");
  EXPECT_EQ(c.unread_count, 1);
}

TEST_F(MessagesTest, InsertIntoMissingConversationFailsAndStoresNothing) {
  // Calls the table directly because Insert() would record the expected error as a test failure.
  auto r = store().messages().InsertMessage(ctx_, Msg(1, Id(77, 0xC0), 1), "p", true);
  EXPECT_FALSE(r);
  EXPECT_FALSE(Get(1).has_value());
}

TEST_F(MessagesTest, ClearedWatermarkHoldsBackOldEnvelopes) {
  store::Message old = Msg(1, kConvA, 1);
  // Envelope 100 is the highest one in the conversation when its history is cleared, so the
  // watermark ends up at 100.
  old.env_id = 100;
  ASSERT_TRUE(Insert(old));
  ASSERT_TRUE(store().conversations().ClearConversationHistory(ctx_, kConvA));

  struct Case {
    uint32_t n;
    std::optional<int64_t> env_id;
    bool stored;
  };
  // The watermark itself is held back (100) and the next envelope is not (101). A missing envelope
  // ID and 0 both pass, as they give nothing to compare.
  const Case cases[] = {
      {10, 99, false}, {11, 100, false}, {12, 101, true}, {13, std::nullopt, true}, {14, 0, true},
  };
  for (const Case& c : cases) {
    // Send time and body are the same in all cases, which leaves the envelope ID as the only thing
    // that can decide.
    store::Message m = Msg(c.n, kConvA, 10, "text", "b");
    m.env_id = c.env_id;
    EXPECT_EQ(Insert(m, "p", true), c.stored) << c.n;
    EXPECT_EQ(Get(c.n).has_value(), c.stored) << c.n;
  }
  // Messages 12, 13 and 14 count; the two that were held back add nothing.
  EXPECT_EQ(Conv(kConvA).unread_count, 3);
}

TEST_F(MessagesTest, EnvelopesAtOrBelowTheReadWatermarkArriveRead) {
  ASSERT_TRUE(store().conversations().MarkRead(ctx_, kConvA, 200));
  struct Case {
    uint32_t n;
    std::optional<int64_t> env_id;
    int unread_after;
  };
  // The counts add up from case to case. Envelopes 150 and 200 are stored but arrive read; 201
  // raises the count to 1, and the two messages without a usable envelope ID raise it to 2 and 3.
  // Unlike the cleared watermark, this one never refuses a message.
  const Case cases[] = {
      {1, 150, 0}, {2, 200, 0}, {3, 201, 1}, {4, std::nullopt, 2}, {5, 0, 3},
  };
  for (const Case& c : cases) {
    store::Message m = Msg(c.n, kConvA, 10, "text", "b");
    m.env_id = c.env_id;
    EXPECT_TRUE(Insert(m, "p", true)) << c.n;
    EXPECT_EQ(Conv(kConvA).unread_count, c.unread_after) << c.n;
  }
}

TEST_F(MessagesTest, ConcurrentInsertsOfOneIdStoreItOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> inserted{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      auto r = store().messages().InsertMessage(ctx_, Msg(1, kConvA, 5), "p", true);
      // Counts an insert only when it answers true, so losing the race does not count whichever
      // way it is reported.
      if (r && *r) ++inserted;
    });
  }
  // The threads hold references to inserted and to the fixture, so they have to end before either
  // is read or goes out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(inserted.load(), 1);
  EXPECT_EQ(Conv(kConvA).unread_count, 1);
}

TEST_F(MessagesTest, MalformedIdsFailTheRead) {
  struct Case {
    const char* column;
    Bytes value;
    const char* text;
  };
  const Case cases[] = {
      {"senderDeviceID", Bytes(3, 1), "记录里的 ID 长度异常: 3"},
      {"senderUserID", Bytes(17, 1), "记录里的 ID 长度异常: 17"},
      {"replyTo", Bytes(5, 1), "记录里的 ID 长度异常: 5"},
  };
  uint32_t n = 1;
  for (const Case& c : cases) {
    ASSERT_TRUE(Insert(Msg(n, kConvA, n)));
    // A placeholder can stand for a value but not for a column name, so only the column is
    // formatted into the statement; the malformed bytes are bound.
    Exec(fmt::format("UPDATE message SET {} = ? WHERE msgID = ?", c.column), c.value, Id(n));
    auto one = store().messages().Message(ctx_, Id(n));
    ASSERT_FALSE(one) << c.column;
    EXPECT_EQ(one.error().Text(), c.text);
    // One unreadable row fails the whole page; it is not skipped.
    auto page = store().messages().Messages(ctx_, kConvA, std::nullopt, 10);
    ASSERT_FALSE(page) << c.column;
    EXPECT_EQ(page.error().Text(), c.text);
    // The bad row has to go before the next case, or the next page would run into it too and could
    // report the wrong length.
    Exec("DELETE FROM message WHERE msgID = ?", Id(n));
    ++n;
  }
}

// --- pages ------------------------------------------------------------------------------------

TEST_F(MessagesTest, PagesAreKeysetOnTimeThenId) {
  // Messages 1..6 where 2, 3 and 4 share one send time; one of another conversation between.
  const int64_t times[] = {10, 20, 20, 20, 30, 40};
  for (uint32_t i = 0; i < 6; ++i) ASSERT_TRUE(Insert(Msg(i + 1, kConvA, times[i])));
  ASSERT_TRUE(Insert(Msg(50, kConvB, 25)));

  EXPECT_THAT(Ns(store().messages().Messages(ctx_, kConvA, std::nullopt, 10)),
              ElementsAre(6, 5, 4, 3, 2, 1));
  // The bound is strict: message 5, sent at exactly 30, is left out.
  EXPECT_THAT(Ns(store().messages().Messages(ctx_, kConvA, 30, 10)), ElementsAre(4, 3, 2, 1));
  EXPECT_THAT(Ns(store().messages().Messages(ctx_, kConvA, 30, 2)), ElementsAre(4, 3));
  EXPECT_THAT(Ns(store().messages().Messages(ctx_, kConvA, std::nullopt, 0)), IsEmpty());

  // Message 4 has the same send time as the cursor but a higher ID, so it counts as newer and is
  // not on this page. Messages 2 and 1 remain.
  EXPECT_THAT(Ns(store().messages().MessagesBefore(ctx_, kConvA, {20, Id(3)}, 10)),
              ElementsAre(2, 1));
  EXPECT_THAT(Ns(store().messages().MessagesBefore(ctx_, kConvA, {20, Id(4)}, 1)), ElementsAre(3));

  // Walking page by page from the newest sees every message exactly once.
  std::vector<uint32_t> walked;
  // All messages here are older than the largest possible time, so this cursor starts at the
  // newest one.
  ChatHistoryCursor cursor{INT64_MAX, ID16{}};
  for (;;) {
    // Two per page gives (6, 5), (4, 3), (2, 1). The second page ends inside the group sent at 20,
    // where a cursor holding the time alone would either skip message 2 or repeat 4 and 3.
    auto page = store().messages().MessagesBefore(ctx_, kConvA, cursor, 2);
    ASSERT_TRUE(page);
    if (page->empty()) break;
    for (uint32_t n : Ns(page)) walked.push_back(n);
    // A page is newest first, so its last message is the oldest and marks where the next page
    // begins.
    cursor = {page->back().sent_at, page->back().msg_id};
  }
  EXPECT_THAT(walked, ElementsAre(6, 5, 4, 3, 2, 1));
}

TEST_F(MessagesTest, MessagesAroundTakesAWindowAroundTheAnchor) {
  InsertMany(kConvA, 1, 600, 1000);
  // Its time falls between those of the other conversation's messages, so a window that ignored
  // the conversation would include it.
  ASSERT_TRUE(Insert(Msg(9000, kConvB, 1300)));

  struct Case {
    uint32_t anchor;
    int limit;
    uint32_t first;
    size_t count;
  };
  // With limit 500, (500 - 1) / 2 = 249 messages come before the anchor, so the window runs from
  // 51 to 550. A limit of 0 becomes 1 and 1000 becomes 500. Places that cannot be filled on one
  // side are not given to the other: anchor 2 with limit 10 could have 4 before it, has 1, and
  // still gets just 5 after it, which makes 7.
  const Case cases[] = {
      {300, 0, 300, 1},     {300, 1, 300, 1}, {300, 2, 300, 2},
      {300, 3, 299, 3},     {300, 4, 299, 4}, {300, 500, 51, 500},
      {300, 1000, 51, 500}, {2, 10, 1, 7},  // only one message before the anchor
      {599, 10, 595, 6},                    // one after
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> want;
    for (size_t i = 0; i < c.count; ++i) want.push_back(c.first + static_cast<uint32_t>(i));
    EXPECT_THAT(Ns(store().messages().MessagesAround(ctx_, kConvA, Id(c.anchor), c.limit)),
                ElementsAreArray(want))
        << "anchor " << c.anchor << " limit " << c.limit;
  }
  // Message 9000 exists but belongs to the other conversation; 12345 does not exist. Both give an
  // empty list, not an error.
  EXPECT_THAT(Ns(store().messages().MessagesAround(ctx_, kConvA, Id(9000), 10)), IsEmpty());
  EXPECT_THAT(Ns(store().messages().MessagesAround(ctx_, kConvA, Id(12345), 10)), IsEmpty());
}

TEST_F(MessagesTest, PendingOutgoingPagesFollowTheCursor) {
  struct Row {
    uint32_t n;
    int64_t sent_at;
    bool outgoing;
    MessageState state;
    bool recalled;
  };
  // Messages 3 and 4 were accepted, 5 is incoming and 6 is recalled, so none of these is offered
  // for sending again. That leaves 7 at time 3, then 1 and 2 at time 10.
  const Row rows[] = {
      {1, 10, true, MessageState::kPending, false}, {2, 10, true, MessageState::kFailed, false},
      {3, 5, true, MessageState::kSent, false},     {4, 5, true, MessageState::kDelivered, false},
      {5, 7, false, MessageState::kPending, false}, {6, 8, true, MessageState::kPending, true},
      {7, 3, true, MessageState::kFailed, false},
  };
  for (const Row& r : rows) {
    // Odd numbers go to one conversation and even ones to the other, so the expected lists show
    // that a page spans both.
    store::Message m = Msg(r.n, r.n % 2 ? kConvA : kConvB, r.sent_at);
    m.outgoing = r.outgoing;
    m.state = r.state;
    m.recalled = r.recalled;
    ASSERT_TRUE(Insert(m));
  }
  EXPECT_THAT(Ns(store().messages().PendingOutgoingMessagesAfter(ctx_, 0, ID16{}, 10)),
              ElementsAre(7, 1, 2));
  // Messages 1 and 2 share the time 10. The ID in the cursor is what moves past 1 without losing
  // 2.
  EXPECT_THAT(Ns(store().messages().PendingOutgoingMessagesAfter(ctx_, 10, Id(1), 10)),
              ElementsAre(2));
  EXPECT_THAT(Ns(store().messages().PendingOutgoingMessagesAfter(ctx_, 3, Id(7), 1)),
              ElementsAre(1));
}

// --- states and recall ------------------------------------------------------------------------

TEST_F(MessagesTest, SendStatesNeverUndoAnAcceptance) {
  struct Case {
    MessageState before;
    MessageState after_failed;
  };
  const Case cases[] = {
      {MessageState::kPending, MessageState::kFailed},
      {MessageState::kFailed, MessageState::kFailed},
      {MessageState::kSent, MessageState::kSent},
      {MessageState::kDelivered, MessageState::kDelivered},
  };
  uint32_t n = 1;
  for (const Case& c : cases) {
    store::Message m = Msg(n, kConvA, n);
    m.state = c.before;
    ASSERT_TRUE(Insert(m));
    ASSERT_TRUE(store().messages().MarkMessageFailed(ctx_, Id(n)));
    EXPECT_EQ(Get(n)->state, c.after_failed) << static_cast<int>(c.before);
    ++n;
  }

  // Message 2 was inserted as failed. An acceptance overrides a failure, while the cases above
  // show that a failure does not override an acceptance.
  ASSERT_TRUE(store().messages().MarkMessageSent(ctx_, Id(2), 77));
  EXPECT_EQ(Get(2)->state, MessageState::kSent);
  EXPECT_EQ(Get(2)->env_id, 77);
  // Marking an unknown message changes no row and still succeeds.
  EXPECT_TRUE(store().messages().MarkMessageSent(ctx_, Id(404), 1));
  EXPECT_TRUE(store().messages().MarkMessageFailed(ctx_, Id(404)));
}

TEST_F(MessagesTest, RecallShowsOnlyOnTheNewestMessage) {
  store::Message old = Msg(1, kConvA, 10, "image", "caption one");
  old.payload = Bytes{9};
  ASSERT_TRUE(Insert(old, "[图片]"));
  ASSERT_TRUE(Insert(Msg(2, kConvA, 20, "text", "latest"), "latest"));
  AddAttachment(1, Id(1), kConvA, "a.png", "image/png");

  ASSERT_TRUE(store().messages().MarkRecalled(ctx_, Id(1)));
  std::optional<store::Message> m = Get(1);
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(m->recalled);
  EXPECT_FALSE(m->body.has_value());
  EXPECT_FALSE(m->payload.has_value());
  EXPECT_EQ(QueryInt("SELECT count(*) FROM attachment WHERE msgID = ?", Id(1)), 1);
  // Message 1 was not the newest, so the preview keeps the text of message 2.
  EXPECT_EQ(Conv(kConvA).last_preview, "latest");

  // A newer group notice does not hide that the recalled message is the newest chat message.
  ASSERT_TRUE(Insert(Msg(3, kConvA, 30, "groupNotice", "n")));
  ASSERT_TRUE(store().messages().MarkRecalled(ctx_, Id(2)));
  EXPECT_EQ(Conv(kConvA).last_preview, std::string(kPreviewRecalled));

  // The recalled text is gone from both kinds of search.
  EXPECT_THAT(Ns(store().messages().SearchMessagesIn(ctx_, kConvA, "caption", 10)), IsEmpty());
  EXPECT_THAT(Ns(store().messages().SearchMessagesIn(ctx_, kConvA, "la", 10)), IsEmpty());
}

// The unread count gives back a recalled message that it still counted, and only such a one.
TEST_F(MessagesTest, ARecalledUnreadMessageLeavesTheUnreadCount) {
  // The watermark has to be in place before the inserts, because each insert compares its own
  // envelope with it to decide whether the message counts.
  ASSERT_TRUE(store().conversations().MarkRead(ctx_, kConvA, 200));
  store::Message readBefore = Msg(1, kConvA, 10, "text", "read");
  readBefore.env_id = 150;
  ASSERT_TRUE(Insert(readBefore, "p", true));
  store::Message mine = Msg(2, kConvA, 11, "text", "mine");
  mine.outgoing = true;
  ASSERT_TRUE(Insert(mine, "p", false));
  // Envelopes 203, 204 and 205 lie above the watermark of 200, so these three make up the whole
  // unread count.
  for (uint32_t n : {3u, 4u, 5u}) {
    store::Message m = Msg(n, kConvA, 10 + n, "text", "new");
    m.env_id = 200 + n;
    ASSERT_TRUE(Insert(m, "p", true));
  }
  ASSERT_EQ(Conv(kConvA).unread_count, 3);
  struct Case {
    uint32_t recalled;
    int unread_after;
  };
  // The cases run in this order and each count builds on the one before: 3, 3, 3, then 2, 2, 2,
  // then 1 and 0.
  const Case cases[] = {
      {1, 3},  // read before it was recalled
      {2, 3},  // the user's own
      {4, 2},  {4, 2},  // a second recall of the same message counts once
      {404, 2},         // no such message
      {3, 1},  {5, 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(store().messages().MarkRecalled(ctx_, Id(c.recalled)));
    EXPECT_EQ(Conv(kConvA).unread_count, c.unread_after) << c.recalled;
  }
  EXPECT_EQ(Conv(kConvB).unread_count, 0);
}

// --- search -----------------------------------------------------------------------------------

TEST_F(MessagesTest, SearchRoutesByLengthAndEscapes) {
  const struct {
    uint32_t n;
    const ID16& conv;
    const char* kind;
    const char* body;
  } rows[] = {
      {1, kConvA, "text", "xa_y"},
      {2, kConvA, "text", "xaby"},
      {3, kConvA, "text", "100% sure"},
      {4, kConvA, "text", "back\\slash"},
      {5, kConvA, "text", "they say \"hi\" now"},
      {6, kConvA, "text", "say hi"},
      {7, kConvA, "text", "你好世界"},
      {8, kConvB, "text", "äöü und mehr"},
      {9, kConvB, "groupNotice", "xa_y joined"},
      {10, kConvB, "text", "AB upper"},
      {11, kConvA, "text", "OR NOT"},
  };
  // The number also serves as the send time, so results that are newest first appear below in
  // falling order.
  for (const auto& r : rows) ASSERT_TRUE(Insert(Msg(r.n, r.conv, r.n, r.kind, r.body)));

  struct Case {
    std::optional<ID16> conv;
    std::string query;
    std::vector<uint32_t> want;
  };
  // Length is counted in code points, not bytes: "好世" is two and goes to LIKE, "你好世" is three and
  // goes to the index. A lone quote is one code point and so also takes the LIKE path. "a_" finds
  // "xa_y" but not "xaby", which it would match if "_" were a wildcard. The phrase with quotes
  // finds message 5 and not "say hi", because the quotes are part of the text to match.
  const std::vector<Case> cases = {
      // Two characters: LIKE, anywhere in the body, ASCII case folded, wildcards literal.
      {std::nullopt, "xa", {2, 1}},
      {std::nullopt, "a_", {1}},
      {std::nullopt, "0%", {3}},
      {std::nullopt, "k\\", {4}},
      {std::nullopt, "ab", {10, 2}},
      {std::nullopt, "好世", {7}},
      // LIKE folds ASCII only; the trigram index folds Unicode case too.
      {std::nullopt, "ÄÖ", {}},
      {std::nullopt, "ÄÖÜ", {8}},
      // Three or more: one phrase of the index, quotes and operators taken literally.
      {std::nullopt, "a_y", {1}},
      {std::nullopt, "say \"hi\"", {5}},
      {std::nullopt, "say", {6, 5}},
      {std::nullopt, "OR NOT", {11}},
      {std::nullopt, "\"", {5}},
      {std::nullopt, "你好世", {7}},
      {std::nullopt, "  xaby  ", {2}},
      // Restricted to a conversation; group notices never.
      {kConvA, "xa_", {1}},
      {kConvB, "xa_", {}},
      {kConvB, "_y", {}},
      {kConvB, "", {10, 8}},
      {std::nullopt, "", {}},
      {std::nullopt, "   ", {}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(Ns(store().messages().SearchMessagesIn(ctx_, c.conv, c.query, 50)),
                ElementsAreArray(c.want))
        << "query [" << c.query << "]";
  }
  EXPECT_THAT(Ns(store().messages().SearchMessagesIn(ctx_, std::nullopt, "say", 1)),
              ElementsAre(6));
  EXPECT_THAT(Ns(store().messages().SearchMessagesIn(ctx_, std::nullopt, "xa", 0)), IsEmpty());
}

TEST_F(MessagesTest, EmptySearchListsTheVisibleMessages) {
  ASSERT_TRUE(Insert(Msg(1, kConvA, 1, "text", "a")));
  ASSERT_TRUE(Insert(Msg(2, kConvA, 2, "groupNotice", "n")));
  // This message has no body, yet an empty query lists it: the listing depends on visibility, not
  // on text.
  ASSERT_TRUE(Insert(Msg(3, kConvA, 3, "image")));
  ASSERT_TRUE(Insert(Msg(4, kConvA, 4, "text", "gone")));
  ASSERT_TRUE(store().messages().MarkRecalled(ctx_, Id(4)));
  EXPECT_THAT(Ns(store().messages().SearchMessagesIn(ctx_, kConvA, " ", 10)), ElementsAre(3, 1));
}

// --- history browser --------------------------------------------------------------------------

TEST_F(MessagesTest, ChatHistoryFiltersByCategoryAndQuery) {
  ASSERT_TRUE(Insert(Msg(1, kConvA, 1, "text", "see https://example.org")));
  ASSERT_TRUE(Insert(Msg(2, kConvA, 2, "text", "www.example.org")));
  ASSERT_TRUE(Insert(Msg(3, kConvA, 3, "text", "plain words")));
  ASSERT_TRUE(Insert(Msg(4, kConvA, 4, "image")));
  ASSERT_TRUE(Insert(Msg(5, kConvA, 5, "file")));
  AddAttachment(5, Id(5), kConvA, "report_2024.pdf", "application/pdf");
  ASSERT_TRUE(Insert(Msg(6, kConvA, 6, "file")));
  // The kind is "file" but the attachment is a video, and that moves the message from "files" to
  // "media".
  AddAttachment(6, Id(6), kConvA, "clip.mp4", "video/mp4");
  ASSERT_TRUE(Insert(Msg(7, kConvA, 7, "video")));
  // From here on, the notice, the recalled message and the one in the other conversation each
  // contain a link, yet none may appear under "links" or in any other list.
  ASSERT_TRUE(Insert(Msg(8, kConvA, 8, "groupNotice", "https://notice")));
  ASSERT_TRUE(Insert(Msg(9, kConvA, 9, "text", "http://recalled")));
  ASSERT_TRUE(store().messages().MarkRecalled(ctx_, Id(9)));
  ASSERT_TRUE(Insert(Msg(10, kConvB, 10, "text", "http://other")));

  struct Case {
    std::string category;
    std::string query;
    std::vector<uint32_t> want;
  };
  // A video message counts as media even without an attachment row, as message 7 shows. The query
  // is trimmed and ignores case, so "  WORDS " finds "plain words". Category and query must both
  // hold: "clip" names the attachment of message 6, which "files" leaves out and "media" lets in.
  const std::vector<Case> cases = {
      {"", "", {7, 6, 5, 4, 3, 2, 1}},
      {"all", "", {7, 6, 5, 4, 3, 2, 1}},
      {"files", "", {5}},
      {"links", "", {2, 1}},
      {"media", "", {7, 6, 4}},
      {"", "example", {2, 1}},
      {"", "  WORDS ", {3}},
      {"", "_2024", {5}},  // the attachment's name, underscore literal
      {"", "po_t", {}},    // would match "port" if "_" were a wildcard
      {"files", "clip", {}},
      {"media", "clip", {6}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(Ns(store().messages().ChatHistory(ctx_, kConvA, c.category, c.query, std::nullopt,
                                                  std::nullopt, std::nullopt, 50)),
                ElementsAreArray(c.want))
        << "category [" << c.category << "] query [" << c.query << "]";
  }

  // The category is matched exactly: neither case nor a leading space is forgiven, although the
  // query beside it is trimmed.
  for (const char* bad : {"Media", "photos", " all"}) {
    auto r = store().messages().ChatHistory(ctx_, kConvA, bad, "", std::nullopt, std::nullopt,
                                            std::nullopt, 50);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Is(kErrUnknownHistoryCategory));
    EXPECT_EQ(r.error().Text(), "未知聊天历史分类");
  }
}

TEST_F(MessagesTest, ChatHistoryPagesByTimeRangeAndCursor) {
  const int64_t times[] = {10, 20, 20, 30, 40};
  for (uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(Insert(Msg(i + 1, kConvA, times[i], "text", "b")));
  const auto page = [&](std::optional<int64_t> from, std::optional<int64_t> until,
                        std::optional<ChatHistoryCursor> cursor, int limit) {
    return Ns(store().messages().ChatHistory(ctx_, kConvA, "all", "", from, until, cursor, limit));
  };
  // The range includes its start and excludes its end: messages 2 and 3 at 20 are in, message 5 at
  // 40 is out.
  EXPECT_THAT(page(20, 40, std::nullopt, 50), ElementsAre(4, 3, 2));
  EXPECT_THAT(page(std::nullopt, std::nullopt, ChatHistoryCursor{20, Id(3)}, 50),
              ElementsAre(2, 1));
  // Range and cursor apply together. The cursor drops 4 and everything newer, and the start of 15
  // drops message 1 at 10.
  EXPECT_THAT(page(15, std::nullopt, ChatHistoryCursor{30, Id(4)}, 50), ElementsAre(3, 2));
  // Zero and negative limits are raised to 1 here, whereas Messages() returns no rows for 0.
  EXPECT_THAT(page(std::nullopt, std::nullopt, std::nullopt, 0), ElementsAre(5));
  EXPECT_THAT(page(std::nullopt, std::nullopt, std::nullopt, -3), ElementsAre(5));
  EXPECT_THAT(page(std::nullopt, std::nullopt, std::nullopt, 2), ElementsAre(5, 4));
}

TEST_F(MessagesTest, ChatHistoryCapsItsLimit) {
  // One message more than the cap of 500, so a missing clamp would return 501.
  InsertMany(kConvA, 1, 501, 0);
  auto r = store().messages().ChatHistory(ctx_, kConvA, "", "", std::nullopt, std::nullopt,
                                          std::nullopt, 1000);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->size(), 500u);
}

// --- deletion ---------------------------------------------------------------------------------

TEST_F(MessagesTest, DeleteRecomputesThePreviewFromWhatRemains) {
  // Each case: the newest remaining message after deleting message 2 (the newest).
  struct Case {
    const char* kind;
    std::optional<std::string> body;
    bool recalled;
    std::optional<std::string> want;
  };
  // A recall decides first, then the message's own text, then the label for its kind. An image
  // with a caption therefore shows the caption, and a kind with neither text nor label leaves the
  // preview empty.
  const std::vector<Case> cases = {
      {"text", "hello", false, "hello"},
      {"text", "hello", true, std::string(kPreviewRecalled)},
      {"image", std::nullopt, false, std::string(kPreviewImage)},
      {"image", "caption", false, "caption"},
      {"voice", std::nullopt, false, std::string(kPreviewVoice)},
      {"file", std::nullopt, false, std::string(kPreviewFile)},
      {"callLog", std::nullopt, false, std::string(kPreviewCallLog)},
      {"sticker", std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    // Message IDs repeat in every case. Without this the next insert would find message 1 already
    // stored, answer false and stop the test.
    Exec("DELETE FROM message");
    ASSERT_TRUE(Insert(Msg(1, kConvA, 10, c.kind, c.body)));
    if (c.recalled) {
      ASSERT_TRUE(store().messages().MarkRecalled(ctx_, Id(1)));
    }
    ASSERT_TRUE(Insert(Msg(3, kConvA, 30, "groupNotice", "notice")));  // never the preview
    // Sets the preview to "newest", so an expected value can only come from recomputing it after
    // the delete.
    ASSERT_TRUE(Insert(Msg(2, kConvA, 20, "text", "newest"), "newest", true));
    const std::vector<ID16> ids{Id(2)};
    ASSERT_TRUE(store().messages().DeleteMessages(ctx_, ids));
    EXPECT_EQ(Conv(kConvA).last_preview, c.want) << c.kind;
  }

  // Deleting the last message leaves no preview; unread count and activity time stay.
  const store::Conversation before = Conv(kConvA);
  // Message 404 is not stored; an unknown ID in the list does not make the delete fail.
  const std::vector<ID16> ids{Id(1), Id(3), Id(404)};
  ASSERT_TRUE(store().messages().DeleteMessages(ctx_, ids));
  const store::Conversation after = Conv(kConvA);
  EXPECT_FALSE(after.last_preview.has_value());
  EXPECT_EQ(after.unread_count, before.unread_count);
  EXPECT_EQ(after.last_activity_at, before.last_activity_at);
}

TEST_F(MessagesTest, DeleteTakesAttachmentsAndOutboxEntriesAlong) {
  ASSERT_TRUE(Insert(Msg(1, kConvA, 1, "file")));
  ASSERT_TRUE(Insert(Msg(2, kConvB, 2, "text", "keep me"), "keep me"));
  ASSERT_TRUE(Insert(Msg(3, kConvB, 3, "image")));
  AddAttachment(1, Id(1), kConvA, "f", "application/pdf");
  AddAttachment(3, Id(3), kConvB, "i", "image/png");
  for (uint32_t n : {1u, 2u, 3u}) {
    store::Outbox e;
    e.msg_id = Id(n);
    e.conv_id = n == 1 ? kConvA : kConvB;
    e.envelope = Bytes{1};
    // Each message is queued in both outboxes under the same ID, to show which of the two a delete
    // reaches.
    ASSERT_TRUE(store().outbox().EnqueueOutbox(ctx_, e));
    ASSERT_TRUE(store().outbox().EnqueueControlOutbox(ctx_, e));
  }

  const std::vector<ID16> ids{Id(1), Id(3)};
  ASSERT_TRUE(store().messages().DeleteMessages(ctx_, ids));
  EXPECT_FALSE(Get(1).has_value());
  EXPECT_TRUE(Get(2).has_value());
  EXPECT_FALSE(Get(3).has_value());
  EXPECT_EQ(QueryInt("SELECT count(*) FROM attachment"), 0);
  EXPECT_EQ(QueryInt("SELECT count(*) FROM outbox"), 1);
  EXPECT_EQ(QueryInt("SELECT count(*) FROM outbox WHERE msgID = ?", Id(2)), 1);
  // Control entries outlive the message they name, so all three are still queued, while the
  // ordinary outbox keeps only the entry of message 2.
  EXPECT_EQ(QueryInt("SELECT count(*) FROM controlOutbox"), 3);
  EXPECT_FALSE(Conv(kConvA).last_preview.has_value());
  // The preview is recomputed for this conversation as well, since message 3 was in it, and
  // message 2 supplies it again.
  EXPECT_EQ(Conv(kConvB).last_preview, "keep me");
  EXPECT_THAT(Ns(store().messages().SearchMessagesIn(ctx_, std::nullopt, "keep", 10)),
              ElementsAre(2));
}

TEST_F(MessagesTest, EmptyDeleteOpensNoTransaction) {
  // A locked store turns any transaction into an error. The empty list succeeds all the same,
  // which shows that it returns before opening one; a list with one ID is refused.
  ASSERT_TRUE(store().Lock());
  EXPECT_TRUE(store().messages().DeleteMessages(ctx_, {}));
  auto r = store().messages().DeleteMessages(ctx_, std::vector<ID16>{Id(1)});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kErrLocked));
}

// --- repair -----------------------------------------------------------------------------------

TEST_F(MessagesTest, RepairMarksOnlyTheAccountsOtherDevices) {
  const ID16 me = Id(1, 0x60), this_device = Id(2, 0x60), other_device = Id(3, 0x60);
  struct Case {
    uint32_t n;
    ID16 user;
    ID16 device;
    bool outgoing_after;
  };
  // The user must match and the device must be a real one other than this one. Message 4 comes
  // from the same device ID as message 1 but from another user, so it stays incoming.
  const Case cases[] = {
      {1, me, other_device, true},
      {2, me, this_device, false},
      {3, me, ID16{}, false},
      {4, kPeer, other_device, false},
  };
  for (const Case& c : cases) {
    store::Message m = Msg(c.n, kConvA, c.n);
    m.sender_user_id = c.user;
    m.sender_device_id = c.device;
    ASSERT_TRUE(Insert(m));
  }
  ASSERT_TRUE(store().messages().RepairSelfSyncDirections(ctx_, me, this_device));
  for (const Case& c : cases) EXPECT_EQ(Get(c.n)->outgoing, c.outgoing_after) << c.n;
}

TEST_F(MessagesTest, LockedStoreRefusesEveryOperation) {
  ASSERT_TRUE(store().Lock());
  EXPECT_TRUE(store()
                  .messages()
                  .InsertMessage(ctx_, Msg(1, kConvA, 1), std::nullopt, false)
                  .error()
                  .Is(kErrLocked));
  EXPECT_TRUE(store().messages().Message(ctx_, Id(1)).error().Is(kErrLocked));
  EXPECT_TRUE(store().messages().SearchMessagesIn(ctx_, kConvA, "abc", 5).error().Is(kErrLocked));
  // On an open store, recalling an unknown message succeeds, so the error here comes from the lock
  // and not from the missing row.
  EXPECT_TRUE(store().messages().MarkRecalled(ctx_, Id(1)).error().Is(kErrLocked));
}

}  // namespace
}  // namespace norvalet::store
