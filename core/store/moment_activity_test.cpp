/*
 * Checks activity events and feed entries by writing posts, comments and likes into an SQLite
 * store and comparing what the notices make of them. Most activity tests enable tracking, store
 * content, reconcile, and compare the event table with an expected map, so a row too many fails
 * just like a missing one. The small times matter: their order relative to the enabling time and
 * to my first part in a post decides the outcome. Withdrawn events remain as rows, so tests look
 * for a changed state and not for a deletion.
 */
#include "core/store/moment_activity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/store/store_test_util.h"
#include "core/base/test_bytes.h"

namespace norvalet::store {
namespace {

using ::testing::IsEmpty;

using testbytes::Filled;

// The account's own user, and two others.
const ID16 kMe = Filled(0xe0);
const ID16 kAnn = Filled(0xa0);
const ID16 kBob = Filled(0xb0);

// Content created earlier than this gives no notice even when it is stored after enabling. Tests
// place times on both sides of it, such as 500 and 2300 in WhoGetsNotified.
constexpr int64_t kEnabled = 1000;

// The columns that tell an unread event from a seen one. Post, actor and time are left out; a
// like's ID carries these three anyway. The defaulted equality lets a whole map be compared in one
// expectation.
struct Event {
  bool notifiable;
  bool read;
  // NULL for likes, and also for comments whose event was seeded, never qualified or was
  // withdrawn. Only a notifiable comment event shows its text here.
  std::optional<std::string> text;
  bool operator==(const Event&) const = default;
};

// gtest picks this up to print a failed map comparison in words. Without it the output would be
// the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << "{notifiable " << e.notifiable << ", read " << e.read << ", text "
            << e.text.value_or("NULL") << "}";
}

// The ID under which a like's event is stored. The time is part of it, so liking again at a new
// time yields a second event, whereas a comment's event is keyed by the comment ID alone.
std::string LikeID(const ID16& post, const ID16& liker, int64_t at) {
  return "like:" + HexEncode(post) + ":" + HexEncode(liker) + ":" + std::to_string(at);
}

// Wraps the store calls that the tests repeat. The saving helpers upsert, so calling one again
// with the same ID edits the stored row; the tests use this to take a verification away or to move
// a time.
class MomentActivityTest : public testing::StoreTest {
 protected:
  // Saving the same id again with verified set to false withdraws the post's verification, which
  // in turn disqualifies the events on it. No attachments are passed, as notices do not depend on
  // them here.
  void SavePost(uint8_t id, const ID16& author, int64_t created_at, bool verified = true) {
    MomentPost p;
    p.post_id = Filled(id);
    p.author_user_id = author;
    p.created_at = created_at;
    p.sig_verified = verified;
    auto st = store().moments().SaveMomentPostWithAttachments(ctx_, p, {});
    ASSERT_TRUE(st.has_value()) << st.error().Text();
  }

  // The text is built from the ID, so the event of comment 11 is expected to hold "comment 11".
  // Calling again without reply_to clears a reply link stored before.
  void Comment(uint8_t id, uint8_t post, const ID16& by, int64_t at, bool verified = true,
               std::optional<uint8_t> reply_to = std::nullopt) {
    MomentComment c;
    c.comment_id = Filled(id);
    c.post_id = Filled(post);
    c.commenter_user_id = by;
    c.created_at = at;
    c.text = "comment " + std::to_string(id);
    c.sig_verified = verified;
    if (reply_to) c.reply_to_comment_id = Filled(*reply_to);
    auto st = store().moments().UpsertMomentComment(ctx_, c);
    ASSERT_TRUE(st.has_value()) << st.error().Text();
  }

  // A user has one like per post, so a second call for the same pair moves its time and adds no
  // row.
  void Like(uint8_t post, const ID16& by, int64_t at) {
    auto st = store().moments().SetMomentLike(ctx_, MomentLike{Filled(post), by, at});
    ASSERT_TRUE(st.has_value()) << st.error().Text();
  }

  // Acts as kMe throughout, and fails the test when EnableActivity has not run first.
  void Reconcile() {
    auto st = store().moment_activity().ReconcileMomentActivity(ctx_, kMe);
    ASSERT_TRUE(st.has_value()) << st.error().Text();
  }

  void EnableActivity(int64_t at = kEnabled) {
    auto st = store().moment_activity().InitializeMomentActivity(ctx_, at);
    ASSERT_TRUE(st.has_value()) << st.error().Text();
  }

  // Every stored event by ID.
  std::map<std::string, Event> Events() {
    std::map<std::string, Event> out;
    auto st = store().Read(ctx_, [&](SqlConnection& conn) -> Status {
      ASSIGN_OR_RETURN(
          Stmt s, conn.Prepare("SELECT id, isNotifiable, isRead, text FROM momentActivityEvent"));
      for (;;) {
        ASSIGN_OR_RETURN(bool row, s.Step());
        if (!row) return Ok();
        // Keyed by ID, so the order in which SQLite returns the rows does not matter to the
        // comparisons.
        out[s.Text(0)] = Event{s.Bool(1), s.Bool(2), s.OptText(3)};
      }
    });
    // ASSERT_TRUE would not compile in a function that returns a value, hence EXPECT_TRUE here and
    // in QueryText.
    EXPECT_TRUE(st.has_value()) << st.error().Text();
    return out;
  }

  // Numbers come back as text too, so expectations are written as strings, such as "1000" for an
  // enabling time.
  std::optional<std::string> QueryText(const std::string& sql) {
    auto v = store().Read(ctx_, [&](SqlConnection& conn) { return conn.QueryText(sql); });
    EXPECT_TRUE(v.has_value()) << v.error().Text();
    return v ? *v : std::nullopt;
  }
};

// The state shared by seeded events, events that never qualified and withdrawn ones. The text is
// NULL even when the comment itself has one.
const Event kSeen{false, true, std::nullopt};
// A fresh like event; likes carry no text. Comment events use Unread with their text.
const Event kUnread{true, false, std::nullopt};
Event Unread(std::string text) { return Event{true, false, std::move(text)}; }

TEST_F(MomentActivityTest, BothReconcilesNeedTheirKindEnabled) {
  auto activity = store().moment_activity().ReconcileMomentActivity(ctx_, kMe);
  ASSERT_FALSE(activity.has_value());
  EXPECT_TRUE(activity.error().Is(kErrMomentNoticesNotInitialized));
  // Pins the message itself, so rewording the error kind breaks this test on purpose.
  EXPECT_EQ(activity.error().Text(), "store: 朋友圈提醒尚未初始化");
  auto feed = store().moment_activity().ReconcileMomentFeed(ctx_, kMe);
  ASSERT_FALSE(feed.has_value());
  EXPECT_TRUE(feed.error().Is(kErrMomentNoticesNotInitialized));

  // Enabling one kind does not enable the other.
  ASSERT_TRUE(store().moment_activity().InitializeMomentFeed(ctx_, kEnabled).has_value());
  activity = store().moment_activity().ReconcileMomentActivity(ctx_, kMe);
  ASSERT_FALSE(activity.has_value());
  EXPECT_TRUE(activity.error().Is(kErrMomentNoticesNotInitialized));
}

// Seeding takes only verified content on verified posts. Of three comments and two likes, comment
// 10 and the like on post 1 get rows; comment 11 is unverified, and comment 12 and the other like
// belong to the unverified post 2.
TEST_F(MomentActivityTest, EnablingSeedsExistingContentAsSeenOnce) {
  SavePost(1, kMe, 10);
  SavePost(2, kMe, 10, /*verified=*/false);
  Comment(10, 1, kAnn, 20);
  Comment(11, 1, kAnn, 21, /*verified=*/false);
  Comment(12, 2, kAnn, 22);
  Like(1, kBob, 30);
  Like(2, kBob, 31);

  EnableActivity();
  const std::map<std::string, Event> seeded{{HexEncode(Filled(10)), kSeen},
                                            {LikeID(Filled(1), kBob, 30), kSeen}};
  EXPECT_EQ(Events(), seeded);

  // Stored after enabling, so a second seeding would add it as a seen event. The later call with
  // 5000 must neither do that nor move enabledAt away from 1000.
  Comment(13, 1, kAnn, 2000);
  ASSERT_TRUE(store().moment_activity().InitializeMomentActivity(ctx_, 5000).has_value());
  EXPECT_EQ(QueryText("SELECT enabledAt FROM momentActivityMetadata"), "1000");
  EXPECT_EQ(Events(), seeded);

  auto list = store().moments().MomentActivities(ctx_, 10);
  ASSERT_TRUE(list.has_value());
  // The seeded rows exist, but the list selects on isNotifiable, so they are neither shown nor
  // counted.
  EXPECT_THAT(list->events, IsEmpty());
  EXPECT_EQ(list->unread, 0);
}

// On my own post, what others add notifies me. On another user's post that holds only from my
// first like or comment there, which for post 2 is my like at 3000: comment 20 at 2900 is seen,
// comment 21 at 3000 is unread.
TEST_F(MomentActivityTest, WhoGetsNotified) {
  EnableActivity();
  SavePost(1, kMe, 2000);   // mine
  SavePost(2, kAnn, 2000);  // Ann's; I like it at 3000
  SavePost(3, kAnn, 2000, false);
  SavePost(4, kAnn, 2000);  // Ann's; I never take part
  Like(1, kBob, 2100);
  Like(1, kMe, 2200);
  // Sits on my own post, yet 500 is before the enabling time of 1000, so its event is stored as
  // seen.
  Comment(10, 1, kBob, 500);  // before enabling
  Comment(11, 1, kBob, 2300);
  Comment(12, 1, kBob, 2400, /*verified=*/false);
  Comment(20, 2, kBob, 2900);  // before my first part in post 2
  Like(2, kMe, 3000);
  Comment(21, 2, kBob, 3000);  // at my first part
  Comment(22, 2, kBob, 3100);
  Comment(23, 2, kMe, 3200);
  Comment(30, 3, kBob, 3000);  // unverified post
  Like(3, kBob, 3000);
  Comment(40, 4, kBob, 3000);
  Reconcile();

  // Comment 12, comment 30 and the like on post 3 have no row at all, because they or their post
  // are unverified. Verified content that does not concern me, such as comment 40, does get a row,
  // but as seen.
  const std::map<std::string, Event> want{
      {LikeID(Filled(1), kBob, 2100), kUnread},
      {LikeID(Filled(1), kMe, 2200), kSeen},
      {HexEncode(Filled(10)), kSeen},
      {HexEncode(Filled(11)), Unread("comment 11")},
      {HexEncode(Filled(20)), kSeen},
      {LikeID(Filled(2), kMe, 3000), kSeen},
      {HexEncode(Filled(21)), Unread("comment 21")},
      {HexEncode(Filled(22)), Unread("comment 22")},
      {HexEncode(Filled(23)), kSeen},
      {HexEncode(Filled(40)), kSeen},
  };
  EXPECT_EQ(Events(), want);

  auto count = store().moments().UnreadMomentActivityCount(ctx_);
  ASSERT_TRUE(count.has_value());
  // Bob's like on post 1 and comments 11, 21 and 22.
  EXPECT_EQ(*count, 4);

  // A second run changes nothing.
  Reconcile();
  EXPECT_EQ(Events(), want);
}

TEST_F(MomentActivityTest, ReconcileWithdrawsWhatNoLongerQualifies) {
  EnableActivity();
  SavePost(1, kMe, 2000);
  Comment(10, 1, kBob, 2100);
  Comment(11, 1, kBob, 2200);
  Like(1, kAnn, 2300);
  Like(1, kBob, 2400);
  Reconcile();
  // Confirms the starting point of four rows, so that the fifth one expected below can only come
  // from the repeated like.
  ASSERT_EQ(Events().size(), 4u);

  // The event ID does not contain the time, so moving the comment from 2100 to 2150 cannot raise a
  // second event. The stored one no longer matches its comment and is withdrawn.
  Comment(10, 1, kBob, 2150);         // its time changed
  Comment(11, 1, kBob, 2200, false);  // no longer verified
  Like(1, kAnn, 2500);                // liked again: a new event
  ASSERT_TRUE(store().moments().DeleteMomentLike(ctx_, Filled(1), kBob).has_value());
  Reconcile();

  const std::map<std::string, Event> want{
      {HexEncode(Filled(10)), kSeen},         {HexEncode(Filled(11)), kSeen},
      {LikeID(Filled(1), kAnn, 2300), kSeen}, {LikeID(Filled(1), kAnn, 2500), kUnread},
      {LikeID(Filled(1), kBob, 2400), kSeen},
  };
  EXPECT_EQ(Events(), want);

  // The post losing its verification withdraws the rest.
  SavePost(1, kMe, 2000, false);
  // The like at 2500 was the only event still unread, so it is the one that shows whether the
  // post's verification counts.
  Reconcile();
  EXPECT_EQ(Events().at(LikeID(Filled(1), kAnn, 2500)), kSeen);
}

TEST_F(MomentActivityTest, AWithdrawnEventIsNeverRaisedAgain) {
  EnableActivity();
  SavePost(1, kMe, 2000);
  Comment(10, 1, kBob, 2100);
  Like(1, kAnn, 2200);
  Reconcile();
  ASSERT_EQ(Events().at(HexEncode(Filled(10))), Unread("comment 10"));

  // Deleting withdraws at once; storing the same comment again keeps it withdrawn.
  ASSERT_TRUE(store().moments().DeleteMomentComment(ctx_, Filled(10)).has_value());
  EXPECT_EQ(Events().at(HexEncode(Filled(10))), kSeen);
  // Same ID, time and text as before the deletion, so only the remembered withdrawal can keep it
  // from being raised.
  Comment(10, 1, kBob, 2100);
  // A withdrawn like that a likes snapshot puts back with the same time stays withdrawn too.
  ASSERT_TRUE(store().moments().DeleteMomentLike(ctx_, Filled(1), kAnn).has_value());
  EXPECT_EQ(Events().at(LikeID(Filled(1), kAnn, 2200)), kSeen);
  ASSERT_TRUE(store()
                  .moments()
                  .ReplaceMomentLikes(ctx_, Filled(1), std::vector{MomentLike{Filled(1), kAnn, 2200}})
                  .has_value());
  // Judged by content alone, both the comment and the like qualify again at this point. The run
  // shows that the seen state in the event table outweighs that.
  Reconcile();
  EXPECT_EQ(Events().at(HexEncode(Filled(10))), kSeen);
  EXPECT_EQ(Events().at(LikeID(Filled(1), kAnn, 2200)), kSeen);
}

// Reloading a post's interactions stores their likes as a snapshot again: a like it holds as it
// was keeps its unread event, the one it lacks is withdrawn, the one at a new time is a new event.
TEST_F(MomentActivityTest, ALikesSnapshotKeepsTheEventsOfTheLikesItPutsBack) {
  EnableActivity();
  SavePost(1, kMe, 2000);
  Like(1, kAnn, 2200);
  Like(1, kBob, 2300);
  Reconcile();
  ASSERT_EQ(Events().at(LikeID(Filled(1), kAnn, 2200)), kUnread);
  ASSERT_EQ(Events().at(LikeID(Filled(1), kBob, 2300)), kUnread);

  const ID16 carol = Filled(0xc0);
  // Carol appears twice, and the later entry counts: she gets an event for 2500 and none for 2400.
  // Bob is missing from the snapshot, so his like and its notice go.
  ASSERT_TRUE(store()
                  .moments()
                  .ReplaceMomentLikes(ctx_, Filled(1),
                                      std::vector{MomentLike{Filled(1), kAnn, 2200},
                                                  MomentLike{Filled(1), carol, 2400},
                                                  MomentLike{Filled(1), carol, 2500}})
                  .has_value());
  Reconcile();
  const std::map<std::string, Event> want{
      {LikeID(Filled(1), kAnn, 2200), kUnread},
      {LikeID(Filled(1), kBob, 2300), kSeen},
      {LikeID(Filled(1), carol, 2500), kUnread},
  };
  EXPECT_EQ(Events(), want);
  auto page = store().moments().MomentActivities(ctx_, 10);
  ASSERT_TRUE(page.has_value()) << page.error().Text();
  // Three rows are stored, but Bob's withdrawn one is not notifiable, so two are listed and
  // counted.
  EXPECT_EQ(page->unread, 2);
  std::vector<std::string> listed;
  for (const MomentActivity& a : page->events) listed.push_back(a.id);
  EXPECT_THAT(listed, ::testing::UnorderedElementsAre(LikeID(Filled(1), kAnn, 2200),
                                                      LikeID(Filled(1), carol, 2500)));

  // The same snapshot again changes nothing.
  ASSERT_TRUE(store()
                  .moments()
                  .ReplaceMomentLikes(ctx_, Filled(1),
                                      std::vector{MomentLike{Filled(1), kAnn, 2200},
                                                  MomentLike{Filled(1), carol, 2500}})
                  .has_value());
  Reconcile();
  EXPECT_EQ(Events(), want);
}

// Covers which posts enter the feed, which of them start as viewed, and how marking moves the
// newest unseen post from 6 to 5 to none.
TEST_F(MomentActivityTest, FeedEntries) {
  SavePost(1, kAnn, 500);
  SavePost(2, kAnn, 600, false);
  ASSERT_TRUE(store().moment_activity().InitializeMomentFeed(ctx_, kEnabled).has_value());
  // The second call must not move the enabling time. With 9000 in effect, posts 5 and 6, created
  // at 2000, would count as old.
  ASSERT_TRUE(store().moment_activity().InitializeMomentFeed(ctx_, 9000).has_value());
  EXPECT_EQ(QueryText("SELECT enabledAt FROM momentFeedMetadata"), "1000");

  SavePost(3, kAnn, 900);  // stored later, created before enabling
  SavePost(4, kMe, 2000);
  SavePost(5, kAnn, 2000);
  SavePost(6, kBob, 2000);
  SavePost(7, kBob, 3000, false);
  ASSERT_TRUE(store().moment_activity().ReconcileMomentFeed(ctx_, kMe).has_value());

  // Posts 1 and 2 existed at enabling and are viewed, even the unverified 2. Post 3 dates from
  // 900, before 1000, and post 4 is mine, so both are viewed. Posts 5 and 6 are unviewed, and post
  // 7, unverified and stored later, has no row.
  const std::vector<std::string> want{HexEncode(Filled(1)) + "|1", HexEncode(Filled(2)) + "|1",
                                      HexEncode(Filled(3)) + "|1", HexEncode(Filled(4)) + "|1",
                                      HexEncode(Filled(5)) + "|0", HexEncode(Filled(6)) + "|0"};
  auto rows = store().Read(ctx_, [](SqlConnection& conn) -> Result<std::vector<std::string>> {
    // SQLite's hex() gives upper case, while the expected IDs are in lower case.
    ASSIGN_OR_RETURN(
        Stmt s, conn.Prepare("SELECT lower(hex(postID)) || '|' || isViewed FROM momentFeedPost "
                             "ORDER BY postID"));
    std::vector<std::string> out;
    for (;;) {
      ASSIGN_OR_RETURN(bool row, s.Step());
      if (!row) return out;
      out.push_back(s.Text(0));
    }
  });
  ASSERT_TRUE(rows.has_value()) << rows.error().Text();
  EXPECT_EQ(*rows, want);

  auto unseen = store().moment_activity().LatestUnseenMomentPost(ctx_, kMe);
  ASSERT_TRUE(unseen.has_value() && unseen->has_value());
  EXPECT_EQ((*unseen)->post_id, Filled(6));  // equal times: the higher post ID

  // Posts 7 (unverified) and 99 (not stored) are skipped without failing the call, and post 6 is
  // still marked.
  ASSERT_TRUE(store()
                  .moment_activity()
                  .MarkMomentFeedViewed(ctx_, std::vector{Filled(6), Filled(7), Filled(99)})
                  .has_value());
  unseen = store().moment_activity().LatestUnseenMomentPost(ctx_, kMe);
  ASSERT_TRUE(unseen.has_value() && unseen->has_value());
  EXPECT_EQ((*unseen)->post_id, Filled(5));
  // Being skipped means that no feed row was created for them either.
  EXPECT_EQ(QueryText("SELECT count(*) FROM momentFeedPost WHERE postID IN (" + std::string("X'") +
                      HexEncode(Filled(7)) + "', X'" + HexEncode(Filled(99)) + "')"),
            "0");

  ASSERT_TRUE(store().moment_activity().MarkMomentFeedViewed(ctx_, std::vector{Filled(5)}).has_value());
  unseen = store().moment_activity().LatestUnseenMomentPost(ctx_, kMe);
  ASSERT_TRUE(unseen.has_value());
  EXPECT_FALSE(unseen->has_value());
}

TEST_F(MomentActivityTest, NoUnseenPostBeforeTheFeedIsEnabled) {
  SavePost(1, kAnn, 2000);
  // The unviewed row is inserted by hand, so the post would be found if only its row and
  // verification counted. The empty result therefore comes from the feed not being enabled.
  ASSERT_TRUE(store()
                  .Write(ctx_,
                         [](SqlConnection& conn) {
                           return conn.Exec(
                               "INSERT INTO momentFeedPost (postID, isViewed) VALUES (?, 0)",
                               Filled(1));
                         })
                  .has_value());
  auto unseen = store().moment_activity().LatestUnseenMomentPost(ctx_, kMe);
  ASSERT_TRUE(unseen.has_value()) << unseen.error().Text();
  EXPECT_FALSE(unseen->has_value());
}

// Counts how many times the feed insert starts. SQLite passes the statement's SQL text, so
// matching its beginning leaves out other statements run by the same call.
int CountFeedStatements(void* counter, const char* sql) {
  if (std::string_view(sql).starts_with("INSERT INTO momentFeedPost"))
    ++*static_cast<int*>(counter);
  return 0;
}

// 1200 IDs split into batches of 500, 500 and 200, which makes three statements.
TEST_F(MomentActivityTest, MarkingViewedBindsAtMost500IDsPerStatement) {
  SavePost(1, kAnn, 2000);
  SavePost(2, kAnn, 2000, false);
  std::vector<ID16> ids;
  for (int i = 0; i < 1200; ++i) {
    ID16 id{};
    id[0] = 0x77;
    // The index is spread over two bytes, since one would repeat after 256 IDs. For example, 1100
    // is stored as 0x04 and 0x4c.
    id[14] = static_cast<uint8_t>(i >> 8);
    id[15] = static_cast<uint8_t>(i);
    ids.push_back(id);
  }
  // The two stored posts sit past index 1000, in the third batch, so the viewed row proves that
  // the last, shorter batch is applied too.
  ids[1100] = Filled(1);
  ids[1101] = Filled(2);

  int statements = 0;
  // Goes through Write to set the trace on the connection that carries out the writes.
  auto trace = [&](bool on) {
    auto st = store().Write(ctx_, [&](SqlConnection& conn) -> Status {
      if (on) {
        sqlite3_trace_v2(
            conn.raw(), SQLITE_TRACE_STMT,
            [](unsigned, void* counter, void*, void* sql) {
              return CountFeedStatements(counter, static_cast<const char*>(sql));
            },
            &statements);
      } else {
        // SQLite keeps the pointer to the local counter, so the trace has to be removed before the
        // test returns.
        sqlite3_trace_v2(conn.raw(), 0, nullptr, nullptr);
      }
      return Ok();
    });
    ASSERT_TRUE(st.has_value());
  };
  trace(true);
  ASSERT_TRUE(store().moment_activity().MarkMomentFeedViewed(ctx_, ids).has_value());
  trace(false);
  EXPECT_EQ(statements, 3);
  // group_concat folds the table into one string, so this also shows that post 1 is the only row;
  // the unverified post 2 got none.
  EXPECT_EQ(QueryText("SELECT group_concat(lower(hex(postID)) || isViewed) FROM momentFeedPost"),
            HexEncode(Filled(1)) + "1");

  // An empty list must not run a statement with no values bound.
  statements = 0;
  trace(true);
  ASSERT_TRUE(store().moment_activity().MarkMomentFeedViewed(ctx_, {}).has_value());
  trace(false);
  EXPECT_EQ(statements, 0);
}

TEST_F(MomentActivityTest, ReminderAcknowledgementOnlyRises) {
  auto before = store().moment_activity().MomentReminderAcknowledgedAt(ctx_);
  ASSERT_TRUE(before.has_value()) << before.error().Text();
  EXPECT_EQ(*before, 0);
  // The column and its migration entry are there although the feed has not been enabled in this
  // test.
  EXPECT_EQ(QueryText("SELECT count(*) FROM pragma_table_info('momentFeedMetadata') "
                      "WHERE name = 'reminderAcknowledgedAt'"),
            "1");
  EXPECT_EQ(
      QueryText("SELECT count(*) FROM schema_migrations WHERE version = 'go-moment-reminder-ack'"),
      "1");

  // Acknowledging before the feed is enabled counts as success, not as an error.
  ASSERT_TRUE(store()
                  .moment_activity()
                  .AcknowledgeMomentReminder(ctx_, 100)
                  .has_value());  // feed not enabled
  ASSERT_TRUE(store().moment_activity().InitializeMomentFeed(ctx_, kEnabled).has_value());
  // The steps run on one store, so each builds on the last: 50 after 100 leaves 100, and 150
  // raises it.
  struct Step {
    int64_t ack;
    int64_t want;
  } steps[] = {{100, 100}, {50, 100}, {100, 100}, {150, 150}};
  for (const Step& s : steps) {
    ASSERT_TRUE(store().moment_activity().AcknowledgeMomentReminder(ctx_, s.ack).has_value());
    auto at = store().moment_activity().MomentReminderAcknowledgedAt(ctx_);
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(*at, s.want) << s.ack;
  }
}

// My own like at 9000 has the newest time but is not notifiable, so Bob's comment at 4000 wins
// over Ann's like at 3000. Before enabling the call gives 0, where a reconcile would fail.
TEST_F(MomentActivityTest, LatestNotifiableActivityTime) {
  auto none = store().moment_activity().LatestMomentActivityAt(ctx_);
  ASSERT_TRUE(none.has_value()) << none.error().Text();
  EXPECT_EQ(*none, 0);

  EnableActivity();
  SavePost(1, kMe, 2000);
  Like(1, kMe, 9000);  // not notifiable
  Like(1, kAnn, 3000);
  Comment(10, 1, kBob, 4000);
  Reconcile();
  auto latest = store().moment_activity().LatestMomentActivityAt(ctx_);
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(*latest, 4000);
}

TEST_F(MomentActivityTest, LatestUnacknowledgedActivity) {
  EnableActivity();
  SavePost(1, kMe, 2000);
  SavePost(2, kAnn, 2000);
  // Makes me take part in post 2 from 2100 on; without it, later activity on Ann's post would not
  // notify me.
  Comment(20, 2, kMe, 2100);              // my comment on Ann's post
  Comment(21, 2, kBob, 2200, true, 20);   // a reply to it
  Comment(22, 2, kBob, 2300);             // not a reply to me
  Like(2, kBob, 2400);                    // a like on Ann's post
  Like(1, kAnn, 2050);                    // a like on my post
  Comment(23, 2, kAnn, 2250, false, 20);  // unverified reply: no event at all
  Reconcile();

  struct Case {
    int64_t after;
    bool only_direct;
    std::optional<std::string> want;
  };
  // With only_direct, the like at 2400 and comment 22 drop out because they are on Ann's post and
  // not replies to me. That leaves the reply at 2200 and the like on my post at 2050. The bound is
  // strict: 2199 still finds the reply and 2200 finds nothing, as 2050 is older still.
  const Case cases[] = {
      {0, false, LikeID(Filled(2), kBob, 2400)},
      {2300, false, LikeID(Filled(2), kBob, 2400)},
      {2400, false, std::nullopt},  // strictly after the bound
      {0, true, HexEncode(Filled(21))},
      {2199, true, HexEncode(Filled(21))},
      {2200, true, std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = store().moment_activity().LatestUnacknowledgedMomentActivity(ctx_, c.after,
                                                                            c.only_direct, kMe);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    std::optional<std::string> id;
    if (*got) id = (*got)->id;
    EXPECT_EQ(id, c.want) << c.after << " " << c.only_direct;
  }
  // Only the like on my own post is left once the reply is read.
  ASSERT_TRUE(store()
                  .Write(ctx_,
                         [](SqlConnection& conn) {
                           // Updates the one row directly, since MarkMomentActivityRead would mark
                           // the like on my post as read as well.
                           return conn.Exec(
                               "UPDATE momentActivityEvent SET isRead = 1 WHERE id = ?",
                               HexEncode(Filled(21)));
                         })
                  .has_value());
  auto got = store().moment_activity().LatestUnacknowledgedMomentActivity(ctx_, 0, true, kMe);
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ((*got)->id, LikeID(Filled(1), kAnn, 2050));
  EXPECT_EQ((*got)->kind, "like");
}

}  // namespace
}  // namespace norvalet::store
