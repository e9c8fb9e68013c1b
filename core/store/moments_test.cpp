/*
 * Drives the moments operations of the store one behaviour at a time against a database that the
 * fixture supplies. Small builders turn one-byte numbers into IDs and fill in plausible rows, so
 * an expected result can be written as a short list of numbers. A typical test saves rows, changes
 * or deletes some, then reads them back through a different operation. Raw SQL steps in for bulk
 * rows, malformed rows and activity events, which the class under test has no method to write.
 * Several expectations rest on how IDs compare, since ID order breaks ties between equal times.
 */
#include "core/store/moments.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/store/store_test_util.h"
#include "core/base/test_bytes.h"

namespace norvalet::store {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using testbytes::Filled;

// Times are derived so a test can predict them: created_at 2000 gives fetched_at 2001. By default
// a post is verified and has no text, so a test that searches must pass some.
MomentPost Post(uint8_t id, uint8_t author, int64_t created_at,
                std::optional<std::string> text = std::nullopt, bool verified = true) {
  MomentPost p;
  p.post_id = Filled(id);
  p.author_user_id = Filled(author);
  p.epoch_id = 1;
  p.created_at = created_at;
  p.text = std::move(text);
  p.payload = ToBytes(R"({"v":1})");
  p.sig_verified = verified;
  p.fetched_at = created_at + 1;
  return p;
}

// Path, sizes and state stay at their defaults (absent, absent, 0), the shape of a row that knows
// nothing of a local copy.
MomentAttachment Media(uint8_t blob, uint8_t post, int64_t idx) {
  MomentAttachment a;
  a.blob_id = Filled(blob);
  a.post_id = Filled(post);
  a.idx = idx;
  return a;
}

// The times follow from the epoch: epoch 3 gives valid_from 300 and received_at 301. A test that
// must see the times overwritten has to set other values itself.
MomentEpochKey Key(uint8_t owner, int64_t epoch, uint8_t fill) {
  MomentEpochKey k;
  k.owner_user_id = Filled(owner);
  k.epoch_id = epoch;
  k.mek.fill(fill);
  k.valid_from = 100 * epoch;
  k.received_at = 100 * epoch + 1;
  return k;
}

// Keeps the order of the rows, so comparing the result checks the sorting as well as the
// selection.
std::vector<ID16> PostIDs(const std::vector<MomentPost>& posts) {
  std::vector<ID16> ids;
  for (const MomentPost& p : posts) ids.push_back(p.post_id);
  return ids;
}

// The helpers that return void stop at their first failed ASSERT, but this ends the helper and not
// the test that called it. Those that return a value have to use EXPECT, because ASSERT needs a
// void function.
class MomentsTest : public testing::StoreTest {
 protected:
  void Save(const MomentPost& post, std::vector<MomentAttachment> media = {}) {
    auto st = store().moments().SaveMomentPostWithAttachments(ctx_, post, media);
    ASSERT_TRUE(st.has_value()) << st.error().Text();
  }

  // Puts the script into the failure message, since the line number alone would point here and not
  // to the caller's SQL.
  void Exec(const std::string& sql) {
    auto st = store().Write(ctx_, [&](SqlConnection& conn) { return conn.ExecScript(sql); });
    ASSERT_TRUE(st.has_value()) << sql << ": " << st.error().Text();
  }

  // Stores just enough of a contact to be the target of a key grant's foreign key. Both key
  // columns get 32 zero bytes because their content plays no part here.
  void AddContact(const ID16& user) {
    auto st = store().Write(ctx_, [&](SqlConnection& conn) {
      return conn.Exec(
          "INSERT INTO contact (userID, username, ikSigPub, ikDhPub, pinnedAt) "
          "VALUES (?, 'someone', zeroblob(32), zeroblob(32), 0)",
          user);
    });
    ASSERT_TRUE(st.has_value()) << st.error().Text();
  }

  // A failed read is recorded as a test failure and then yields an empty list, so a caller
  // expecting nothing cannot pass by way of an error.
  std::vector<ID16> Timeline(std::optional<int64_t> before, int limit) {
    auto posts = store().moments().MomentTimeline(ctx_, before, limit);
    EXPECT_TRUE(posts.has_value()) << posts.error().Text();
    return posts ? PostIDs(*posts) : std::vector<ID16>{};
  }

  std::vector<ID16> Search(std::string_view query, int limit = 50) {
    auto posts = store().moments().SearchMoments(ctx_, query, limit);
    EXPECT_TRUE(posts.has_value()) << posts.error().Text();
    return posts ? PostIDs(*posts) : std::vector<ID16>{};
  }
};

TEST_F(MomentsTest, EpochKeysInsertMissingKeepsUpsertReplaces) {
  ASSERT_TRUE(store().moments().InsertMissingMomentEpochKey(ctx_, Key(1, 1, 0xaa)).has_value());
  // The second key differs in its bytes, so success here together with 0xaa read back below shows
  // that the insert was skipped, not applied or refused.
  ASSERT_TRUE(store().moments().InsertMissingMomentEpochKey(ctx_, Key(1, 1, 0xbb)).has_value());
  auto kept = store().moments().MomentEpochKey(ctx_, Filled(1), 1);
  ASSERT_TRUE(kept.has_value()) << kept.error().Text();
  ASSERT_TRUE(kept->has_value());
  EXPECT_EQ((*kept)->mek, Key(1, 1, 0xaa).mek);

  MomentEpochKey replaced = Key(1, 1, 0xcc);
  // 7 and 8 differ from the 100 and 101 the builder gives for epoch 1, which proves that the
  // upsert replaces the times along with the key.
  replaced.valid_from = 7;
  replaced.received_at = 8;
  ASSERT_TRUE(store().moments().UpsertMomentEpochKey(ctx_, replaced).has_value());
  auto got = store().moments().MomentEpochKey(ctx_, Filled(1), 1);
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ((*got)->owner_user_id, Filled(1));
  EXPECT_EQ((*got)->epoch_id, 1);
  EXPECT_EQ((*got)->mek, replaced.mek);
  EXPECT_EQ((*got)->valid_from, 7);
  EXPECT_EQ((*got)->received_at, 8);

  // Two layers are checked: the outer result holds no error, the inner optional is empty. An
  // absent key is an ordinary answer.
  auto missing = store().moments().MomentEpochKey(ctx_, Filled(1), 2);
  ASSERT_TRUE(missing.has_value()) << missing.error().Text();
  EXPECT_FALSE(missing->has_value());
}

TEST_F(MomentsTest, LatestEpochKeyIsTheHighestEpochOfThatOwner) {
  // Epoch 3 is stored in the middle, so a query that took the last key written would answer 2.
  for (int64_t epoch : {1, 3, 2}) {
    ASSERT_TRUE(
        store().moments().UpsertMomentEpochKey(ctx_, Key(1, epoch, uint8_t(epoch))).has_value());
  }
  // Another owner has a higher epoch. Without the owner filter the answer would be 9.
  ASSERT_TRUE(store().moments().UpsertMomentEpochKey(ctx_, Key(2, 9, 9)).has_value());
  auto latest = store().moments().LatestMomentEpochKey(ctx_, Filled(1));
  ASSERT_TRUE(latest.has_value() && latest->has_value());
  EXPECT_EQ((*latest)->epoch_id, 3);
  EXPECT_EQ((*latest)->mek, Key(1, 3, 3).mek);

  auto none = store().moments().LatestMomentEpochKey(ctx_, Filled(3));
  ASSERT_TRUE(none.has_value()) << none.error().Text();
  EXPECT_FALSE(none->has_value());
}

TEST_F(MomentsTest, KeyGrantsNeedAContactAndIgnoreRepeats) {
  AddContact(Filled(5));
  // The second round records the very same grant and must succeed as well.
  for (int i = 0; i < 2; ++i) {
    auto st = store().moments().RecordMomentKeyGrant(ctx_, Filled(1), 4, Filled(5));
    ASSERT_TRUE(st.has_value()) << st.error().Text();
  }
  struct Case {
    int64_t epoch;
    uint8_t recipient;
    bool want;
  } cases[] = {{4, 5, true}, {3, 5, false}, {4, 6, false}};
  // Each of the two negative cases changes one part of the stored grant, first the epoch, then the
  // recipient, so leaving either out of the lookup would show.
  for (const Case& c : cases) {
    auto has = store().moments().HasMomentKeyGrant(ctx_, Filled(1), c.epoch, Filled(c.recipient));
    ASSERT_TRUE(has.has_value()) << has.error().Text();
    EXPECT_EQ(*has, c.want) << c.epoch << "/" << int(c.recipient);
  }

  auto stranger = store().moments().RecordMomentKeyGrant(ctx_, Filled(1), 4, Filled(6));
  ASSERT_FALSE(stranger.has_value());
  // SQLite's extended code for a foreign-key failure is 787, and its low byte is the primary code
  // 19.
  EXPECT_EQ(PrimaryCode(stranger.error()), 19);  // SQLITE_CONSTRAINT
}

TEST_F(MomentsTest, SavedPostReadsBackAndIsReplacedInPlace) {
  MomentPost first = Post(1, 2, 1000, "first text");
  Save(first);
  // Same post ID, but every other field differs from the first save. The absent text matters most:
  // a post's text is overwritten with nothing, unlike attachment sizes, which survive an absent
  // value.
  MomentPost second = Post(1, 3, 2000, std::nullopt, false);
  second.epoch_id = 7;
  second.payload = ToBytes(R"({"v":2})");
  Save(second);

  auto got = store().moments().MomentPost(ctx_, Filled(1));
  ASSERT_TRUE(got.has_value() && got->has_value());
  const MomentPost& p = **got;
  EXPECT_EQ(p.post_id, Filled(1));
  EXPECT_EQ(p.author_user_id, Filled(3));
  EXPECT_EQ(p.epoch_id, 7);
  EXPECT_EQ(p.created_at, 2000);
  EXPECT_EQ(p.text, std::nullopt);
  EXPECT_EQ(p.payload, second.payload);
  EXPECT_FALSE(p.sig_verified);
  EXPECT_EQ(p.fetched_at, 2001);
  // The index follows the replaced text.
  EXPECT_THAT(Search("first"), IsEmpty());

  auto missing = store().moments().MomentPost(ctx_, Filled(9));
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
}

// A refresh from the server carries no local state; what the device downloaded must survive it.
TEST_F(MomentsTest, SavingAgainKeepsDownloadedCopiesAndKnownSizes) {
  // One set of the attachment columns that the merge decides on. Each case gives it three times:
  // what is stored, what the second save brings and what must be left.
  struct Side {
    std::optional<std::string> path;
    int64_t state;
    std::optional<int64_t> w, h;
  };
  struct Case {
    const char* name;
    Side stored, incoming, want;
  };
  // The merge goes column by column. A stored path protects both itself and its state, so /b.jpg
  // with state 0 does not take state 2 from /new.jpg. Width and height are merged apart from each
  // other: 30 by 40 followed by 31 and no height gives 31 by 40.
  const Case cases[] = {
      {"local copy kept", {"/a.jpg", 2, 10, 20}, {std::nullopt, 0, 10, 20}, {"/a.jpg", 2, 10, 20}},
      {"state 2 without path kept",
       {std::nullopt, 2, std::nullopt, std::nullopt},
       {std::nullopt, 0, std::nullopt, std::nullopt},
       {std::nullopt, 2, std::nullopt, std::nullopt}},
      {"stored path keeps its state",
       {"/b.jpg", 0, 1, 1},
       {"/new.jpg", 2, 1, 1},
       {"/b.jpg", 0, 1, 1}},
      {"sizes kept when none given",
       {std::nullopt, 0, 30, 40},
       {std::nullopt, 0, std::nullopt, std::nullopt},
       {std::nullopt, 0, 30, 40}},
      {"new sizes win",
       {std::nullopt, 0, 30, 40},
       {std::nullopt, 0, 31, std::nullopt},
       {std::nullopt, 0, 31, 40}},
      {"nothing local takes the new values",
       {std::nullopt, 0, std::nullopt, std::nullopt},
       {"/c.jpg", 2, 5, 6},
       {"/c.jpg", 2, 5, 6}},
  };
  uint8_t post = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Raised before use, so the six cases work on posts 11 to 16. The same number serves as blob
    // ID, which keeps a case from merging with the row of the one before.
    ++post;
    MomentAttachment stored = Media(post, post, 0);
    stored.local_path = c.stored.path;
    stored.state = c.stored.state;
    stored.w = c.stored.w;
    stored.h = c.stored.h;
    // The blob is new at this point, so its values go in as given. The merge happens at the second
    // save, which names the same blob and post.
    Save(Post(post, 1, post), {stored});
    MomentAttachment incoming = Media(post, post, 0);
    incoming.local_path = c.incoming.path;
    incoming.state = c.incoming.state;
    incoming.w = c.incoming.w;
    incoming.h = c.incoming.h;
    Save(Post(post, 1, post), {incoming});

    auto got = store().moments().MomentAttachments(ctx_, Filled(post));
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    ASSERT_EQ(got->size(), 1u);
    const MomentAttachment& a = got->front();
    EXPECT_EQ(a.local_path, c.want.path);
    EXPECT_EQ(a.state, c.want.state);
    EXPECT_EQ(a.w, c.want.w);
    EXPECT_EQ(a.h, c.want.h);
  }
}

TEST_F(MomentsTest, AttachmentsMoveBetweenPostsAndAreNeverDeletedBySaving) {
  MomentAttachment image = Media(20, 1, 0);
  MomentAttachment video = Media(21, 1, 1);
  // Video and poster share index 1 on purpose, to make the blob ID decide their order.
  MomentAttachment poster = Media(22, 1, 1);
  Save(Post(1, 1, 100), {image, video, poster});
  auto list = store().moments().MomentAttachments(ctx_, Filled(1));
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].blob_id, Filled(20));
  EXPECT_EQ((*list)[1].blob_id, Filled(21));  // equal idx: blob ID order
  EXPECT_EQ((*list)[2].blob_id, Filled(22));

  // Blob 21 now arrives under post 2 with index 5. The blob ID alone identifies the row, so it
  // moves instead of being copied, and post 1 keeps 20 and 22 although this save does not mention
  // them.
  Save(Post(2, 1, 200), {Media(21, 2, 5)});
  list = store().moments().MomentAttachments(ctx_, Filled(1));
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  auto moved = store().moments().MomentAttachments(ctx_, Filled(2));
  ASSERT_TRUE(moved.has_value());
  ASSERT_EQ(moved->size(), 1u);
  EXPECT_EQ(moved->front().idx, 5);

  ASSERT_TRUE(
      store().moments().SetMomentAttachmentLocalPath(ctx_, Filled(20), "/img.jpg", 2).has_value());
  // No attachment has blob 99. Setting its path changes nothing and still counts as success, so a
  // caller can't learn from the status whether the blob exists.
  ASSERT_TRUE(store().moments().SetMomentAttachmentLocalPath(ctx_, Filled(99), "/x", 2).has_value());
  list = store().moments().MomentAttachments(ctx_, Filled(1));
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->front().local_path, "/img.jpg");
  EXPECT_EQ(list->front().state, 2);
}

TEST_F(MomentsTest, FailedSaveLeavesNothingBehind) {
  Save(Post(1, 1, 100, "old"));
  // The second attachment names a post that does not exist: its foreign key fails.
  auto st = store().moments().SaveMomentPostWithAttachments(
      ctx_, Post(1, 1, 100, "new"), std::vector{Media(30, 1, 0), Media(31, 9, 0)});
  ASSERT_FALSE(st.has_value());
  auto got = store().moments().MomentPost(ctx_, Filled(1));
  ASSERT_TRUE(got.has_value() && got->has_value());
  // The post row and the first attachment were valid on their own. Finding the old text and no
  // media shows that the whole save is one transaction.
  EXPECT_EQ((*got)->text, "old");
  auto media = store().moments().MomentAttachments(ctx_, Filled(1));
  ASSERT_TRUE(media.has_value());
  EXPECT_THAT(*media, IsEmpty());
}

TEST_F(MomentsTest, TimelineOrderBoundAndLimits) {
  // 210 rows exceed both the default of 100 and the maximum of 200, so each limit yields its own
  // count. Their times run from 10001 to 10210, later than the posts saved below.
  Exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 210) "
      "INSERT INTO momentPost (postID, authorUserID, epochID, createdAt, sigVerified, fetchedAt) "
      "SELECT randomblob(16), zeroblob(16), 1, 10000 + i, i % 2, 0 FROM n");
  struct Case {
    int limit;
    // An out-of-range limit is not clamped to the nearest bound: 201 gives 100 rows, not 200.
    size_t want;
  } cases[] = {{0, 100}, {-5, 100}, {201, 100}, {1, 1}, {200, 200}};
  for (const Case& c : cases) EXPECT_EQ(Timeline(std::nullopt, c.limit).size(), c.want) << c.limit;

  Save(Post(1, 1, 500));
  Save(Post(2, 2, 500));
  Save(Post(3, 1, 400));
  Save(Post(4, 2, 600));
  // The bound is exclusive, so post 4 at exactly 600 is left out. Posts 1 and 2 share time 500,
  // and the higher ID comes first.
  EXPECT_THAT(Timeline(600, 10), ElementsAre(Filled(2), Filled(1), Filled(3)));

  auto by_author = store().moments().MomentTimelineByAuthor(ctx_, Filled(1), std::nullopt, 10);
  ASSERT_TRUE(by_author.has_value()) << by_author.error().Text();
  // The generated rows belong to the all-zero author, so they stay out of this list although they
  // are newer.
  EXPECT_THAT(PostIDs(*by_author), ElementsAre(Filled(1), Filled(3)));
  by_author = store().moments().MomentTimelineByAuthor(ctx_, Filled(1), 500, 10);
  ASSERT_TRUE(by_author.has_value());
  EXPECT_THAT(PostIDs(*by_author), ElementsAre(Filled(3)));

  auto ids = store().moments().AllMomentPostIDs(ctx_);
  ASSERT_TRUE(ids.has_value()) << ids.error().Text();
  ASSERT_EQ(ids->size(), 214u);
  // This list has no limit: 210 generated rows plus 4 saved ones. The generated IDs are random, so
  // just the tail is compared, which holds the older posts at 600, 500, 500 and 400.
  EXPECT_THAT(std::vector<ID16>(ids->begin() + 210, ids->end()),
              ElementsAre(Filled(4), Filled(2), Filled(1), Filled(3)));
}

TEST_F(MomentsTest, RowWithABadIDEndsTheQuery) {
  // This good row is newer than the bad one at time 50, so it is read first. The query must still
  // fail as a whole and not hand back the rows read so far.
  Save(Post(1, 1, 100));
  Exec(
      "INSERT INTO momentPost (postID, authorUserID, epochID, createdAt, fetchedAt) "
      "VALUES (randomblob(16), randomblob(15), 1, 50, 0)");
  auto posts = store().moments().MomentTimeline(ctx_, std::nullopt, 10);
  ASSERT_FALSE(posts.has_value());
  EXPECT_EQ(posts.error().Text(), "记录里的 ID 长度异常: 15");
}

TEST_F(MomentsTest, SearchTakesTheIndexFromThreeCodePoints) {
  Save(Post(1, 1, 100, "晚霞很美 sunset_glow"));
  Save(Post(2, 2, 200, "100% 晚霞"));
  Save(Post(3, 3, 300, R"(she said "hi" twice)"));
  Save(Post(4, 4, 400, "sunsetXglow", false));
  // Post 1 drops out of the trigram index only: a query that still finds it went through LIKE.
  auto dropped = store().Write(ctx_, [](SqlConnection& conn) {
    return conn.Exec(
        "INSERT INTO momentPostFTS (momentPostFTS, rowid, text) "
        "SELECT 'delete', rowid, text FROM momentPost WHERE postID = ?",
        Filled(1));
  });
  ASSERT_TRUE(dropped.has_value()) << dropped.error().Text();

  struct Case {
    const char* query;
    std::vector<ID16> want;
  };
  // Post 4 is the trap for "t_": as a wildcard the underscore would match the "tX" in sunsetXglow.
  // Post 3 holds both "said" and "twice" but not side by side, so the phrase finds nothing. The
  // blank query gives an empty list without an error.
  const Case cases[] = {
      {"晚霞", {Filled(2), Filled(1)}},  // two code points: LIKE
      {"  晚霞很  ", {}},        // three: the index, which no longer has post 1
      {"t_", {Filled(1)}},           // the underscore is literal
      {"0%", {Filled(2)}},
      {"sunset", {Filled(4)}},   // unverified posts are searched too
      {R"("hi")", {Filled(3)}},  // quotes are part of the phrase
      {"said twice", {}},    // one phrase, not two words
      {" \t ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Search(c.query), c.want) << c.query;

  // Posts 1 and 2 both match, and the limit of 1 keeps the newer.
  EXPECT_THAT(Search("晚", 1), ElementsAre(Filled(2)));
}

TEST_F(MomentsTest, SearchLimitFallsBackToTheDefault) {
  // 120 matches lie between the default and the maximum, so a fallback to 100 can be told from an
  // allowed limit of 200.
  Exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
      "INSERT INTO momentPost (postID, authorUserID, epochID, createdAt, text, fetchedAt) "
      "SELECT randomblob(16), zeroblob(16), 1, i, 'same words', 0 FROM n");
  EXPECT_EQ(Search("same", 0).size(), 100u);
  // Two letters go through LIKE and four through the index, so the fallback is checked on both
  // paths.
  EXPECT_EQ(Search("sa", 0).size(), 100u);
  EXPECT_EQ(Search("same", 200).size(), 120u);
}

TEST_F(MomentsTest, CommentsUpsertAndOrder) {
  Save(Post(1, 1, 100));
  MomentComment c;
  c.comment_id = Filled(40);
  c.post_id = Filled(1);
  c.commenter_user_id = Filled(2);
  // Comment 41 is not stored yet when this reply to it is saved. The save must succeed, so replies
  // may arrive before the comment they answer.
  c.reply_to_comment_id = Filled(41);
  c.created_at = 300;
  c.text = "first";
  c.sig_verified = true;
  c.attested = true;
  ASSERT_TRUE(store().moments().UpsertMomentComment(ctx_, c).has_value());
  MomentComment other = c;
  other.comment_id = Filled(41);
  other.reply_to_comment_id.reset();
  other.created_at = 200;
  other.sig_verified = false;
  ASSERT_TRUE(store().moments().UpsertMomentComment(ctx_, other).has_value());
  MomentComment tie = other;
  // Same time as comment 41 but a lower ID, so it must come first. With comment 40 at time 300 the
  // order is 39, 41, 40, which sorting by ID alone would not give.
  tie.comment_id = Filled(39);
  ASSERT_TRUE(store().moments().UpsertMomentComment(ctx_, tie).has_value());

  // Overwriting drops the absent reply and text.
  c.reply_to_comment_id.reset();
  c.text.reset();
  c.attested = false;
  ASSERT_TRUE(store().moments().UpsertMomentComment(ctx_, c).has_value());

  auto list = store().moments().MomentComments(ctx_, Filled(1));
  ASSERT_TRUE(list.has_value()) << list.error().Text();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].comment_id, Filled(39));
  EXPECT_EQ((*list)[1].comment_id, Filled(41));
  EXPECT_FALSE((*list)[1].sig_verified);
  const MomentComment& got = (*list)[2];
  EXPECT_EQ(got.comment_id, Filled(40));
  EXPECT_EQ(got.commenter_user_id, Filled(2));
  EXPECT_EQ(got.reply_to_comment_id, std::nullopt);
  EXPECT_EQ(got.text, std::nullopt);
  EXPECT_TRUE(got.sig_verified);
  EXPECT_FALSE(got.attested);

  ASSERT_TRUE(store().moments().DeleteMomentComment(ctx_, Filled(41)).has_value());
  // Deleting an unknown comment succeeds and removes nothing, which leaves two of the three.
  ASSERT_TRUE(store().moments().DeleteMomentComment(ctx_, Filled(77)).has_value());
  list = store().moments().MomentComments(ctx_, Filled(1));
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->size(), 2u);
}

// The fields are filled by position, and the first two have the same type. Swapping post and liker
// in the struct would still compile and quietly exchange them here.
MomentLike Like(uint8_t post, uint8_t liker, int64_t at) {
  return MomentLike{Filled(post), Filled(liker), at};
}

// Reduces each like to liker and time, in list order. The post ID is dropped, so this does not
// show whether a like belongs to the right post.
std::vector<std::pair<ID16, int64_t>> Likers(const std::vector<MomentLike>& likes) {
  std::vector<std::pair<ID16, int64_t>> out;
  for (const MomentLike& l : likes) out.emplace_back(l.liker_user_id, l.created_at);
  return out;
}

TEST_F(MomentsTest, LikesSetReplaceDelete) {
  Save(Post(1, 1, 100));
  Save(Post(2, 1, 100));
  ASSERT_TRUE(store().moments().SetMomentLike(ctx_, Like(1, 3, 50)).has_value());
  ASSERT_TRUE(store().moments().SetMomentLike(ctx_, Like(1, 2, 60)).has_value());
  ASSERT_TRUE(store().moments().SetMomentLike(ctx_, Like(1, 3, 70)).has_value());  // liked again
  auto likes = store().moments().MomentLikes(ctx_, Filled(1));
  ASSERT_TRUE(likes.has_value()) << likes.error().Text();
  // Likes come oldest first. Had the repeated like kept its time of 50, liker 3 would stand before
  // liker 2.
  EXPECT_THAT(Likers(*likes),
              ElementsAre(std::pair{Filled(2), int64_t{60}}, std::pair{Filled(3), int64_t{70}}));

  // The first entry is valid and the second belongs to post 2. The two old likes must remain and
  // liker 4 must not appear, so the snapshot is refused as a whole.
  auto mixed =
      store().moments().ReplaceMomentLikes(ctx_, Filled(1), std::vector{Like(1, 4, 1), Like(2, 5, 1)});
  ASSERT_FALSE(mixed.has_value());
  EXPECT_TRUE(mixed.error().Is(kErrMixedMomentLikes));
  EXPECT_EQ(mixed.error().Text(), "store: 点赞快照混入了其它动态");
  likes = store().moments().MomentLikes(ctx_, Filled(1));
  ASSERT_TRUE(likes.has_value());
  EXPECT_EQ(likes->size(), 2u);

  ASSERT_TRUE(store()
                  .moments()
                  .ReplaceMomentLikes(ctx_, Filled(1),
                                      std::vector{Like(1, 4, 10), Like(1, 5, 5), Like(1, 4, 20)})
                  .has_value());
  likes = store().moments().MomentLikes(ctx_, Filled(1));
  ASSERT_TRUE(likes.has_value());
  // Liker 4 came at 10 and again at 20, and the later entry wins. Likers 2 and 3 are not in the
  // snapshot, so their likes are gone.
  EXPECT_THAT(Likers(*likes),
              ElementsAre(std::pair{Filled(5), int64_t{5}}, std::pair{Filled(4), int64_t{20}}));

  ASSERT_TRUE(store().moments().DeleteMomentLike(ctx_, Filled(1), Filled(5)).has_value());
  ASSERT_TRUE(store().moments().DeleteMomentLike(ctx_, Filled(1), Filled(9)).has_value());
  likes = store().moments().MomentLikes(ctx_, Filled(1));
  ASSERT_TRUE(likes.has_value());
  EXPECT_EQ(likes->size(), 1u);

  // An empty snapshot is a valid one and clears the likes.
  ASSERT_TRUE(store().moments().ReplaceMomentLikes(ctx_, Filled(1), {}).has_value());
  likes = store().moments().MomentLikes(ctx_, Filled(1));
  ASSERT_TRUE(likes.has_value());
  EXPECT_THAT(*likes, IsEmpty());
}

TEST_F(MomentsTest, DeletingAPostTakesEverythingOfIt) {
  Save(Post(1, 1, 100, "gone with the post"), {Media(20, 1, 0)});
  Save(Post(2, 1, 100, "kept post"));
  MomentComment c;
  c.comment_id = Filled(40);
  c.post_id = Filled(1);
  c.commenter_user_id = Filled(2);
  ASSERT_TRUE(store().moments().UpsertMomentComment(ctx_, c).has_value());
  ASSERT_TRUE(store().moments().SetMomentLike(ctx_, Like(1, 2, 5)).has_value());
  // Selecting from momentPost copies the binary IDs without spelling them out in SQL. Both posts
  // have time 100, so the text condition is what picks post 1.
  Exec(
      "INSERT INTO momentActivityEvent (id, postID, actorUserID, kind, createdAt) "
      "SELECT 'x', postID, authorUserID, 'like', 1 FROM momentPost WHERE createdAt = 100 "
      "AND text LIKE 'gone%'");

  ASSERT_TRUE(store().moments().DeleteMomentPost(ctx_, Filled(1)).has_value());
  ASSERT_TRUE(store().moments().DeleteMomentPost(ctx_, Filled(9)).has_value());
  auto comments = store().moments().MomentComments(ctx_, Filled(1));
  auto likes = store().moments().MomentLikes(ctx_, Filled(1));
  auto media = store().moments().MomentAttachments(ctx_, Filled(1));
  ASSERT_TRUE(comments.has_value() && likes.has_value() && media.has_value());
  EXPECT_THAT(*comments, IsEmpty());
  EXPECT_THAT(*likes, IsEmpty());
  EXPECT_THAT(*media, IsEmpty());
  // Both texts contain the word, so a search that still returned the deleted post would show here.
  EXPECT_THAT(Search("post"), ElementsAre(Filled(2)));
  auto events = store().Read(ctx_, [](SqlConnection& conn) -> Result<std::optional<std::string>> {
    return conn.QueryText("SELECT count(*) FROM momentActivityEvent");
  });
  ASSERT_TRUE(events.has_value());
  EXPECT_EQ(events->value_or(""), "0");
}

TEST_F(MomentsTest, ActivityListUnreadFirstThenNewest) {
  Save(Post(1, 1, 100));
  struct Event {
    const char* id;
    const char* kind;
    std::optional<ID16> comment_id;
    std::optional<std::string> text;
    int64_t created_at;
    bool is_read, is_notifiable;
  };
  // Event a is newer than b and c but already read, so it comes last. The tie between b and c is
  // broken by ID, descending. Event d is the newest of all and is left out because it is not
  // notifiable.
  const Event events[] = {
      {"a", "comment", Filled(3), "hello", 9, true, true},
      {"b", "like", std::nullopt, std::nullopt, 1, false, true},
      {"c", "like", std::nullopt, std::nullopt, 1, false, true},
      {"d", "like", std::nullopt, std::nullopt, 50, true, false},
  };
  for (const Event& e : events) {
    auto st = store().Write(ctx_, [&](SqlConnection& conn) {
      return conn.Exec(
          "INSERT INTO momentActivityEvent (id, postID, actorUserID, kind, commentID, text, "
          "createdAt, isRead, isNotifiable) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
          e.id, Filled(1), Filled(2), e.kind, e.comment_id, e.text, e.created_at, e.is_read,
          e.is_notifiable);
    });
    ASSERT_TRUE(st.has_value()) << st.error().Text();
  }

  // Limit 0 falls back to the default, so all three notifiable events fit on the page.
  auto page = store().moments().MomentActivities(ctx_, 0);
  ASSERT_TRUE(page.has_value()) << page.error().Text();
  const std::vector<MomentActivity>& list = page->events;
  std::vector<std::string> ids;
  for (const MomentActivity& a : list) ids.push_back(a.id);
  EXPECT_THAT(ids, ElementsAre("c", "b", "a"));
  EXPECT_EQ(page->unread, 2);
  const MomentActivity& a = list.back();
  EXPECT_EQ(a.post_id, Filled(1));
  EXPECT_EQ(a.actor_user_id, Filled(2));
  EXPECT_EQ(a.kind, "comment");
  EXPECT_EQ(a.comment_id, Filled(3));
  EXPECT_EQ(a.text, "hello");
  EXPECT_EQ(a.created_at, 9);
  EXPECT_TRUE(a.is_read);
  EXPECT_TRUE(a.is_notifiable);
  EXPECT_EQ(list.front().comment_id, std::nullopt);

  // A short page still counts every unread event.
  auto one = store().moments().MomentActivities(ctx_, 1);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->events.size(), 1u);
  EXPECT_EQ(one->unread, 2);

  auto unread = store().moments().UnreadMomentActivityCount(ctx_);
  ASSERT_TRUE(unread.has_value());
  EXPECT_EQ(*unread, 2);
  ASSERT_TRUE(store().moments().MarkMomentActivityRead(ctx_).has_value());
  unread = store().moments().UnreadMomentActivityCount(ctx_);
  ASSERT_TRUE(unread.has_value());
  EXPECT_EQ(*unread, 0);
  auto d = store().Read(ctx_, [](SqlConnection& conn) {
    // In SQL, || joins strings: isRead 1 and isNotifiable 0 give "10". Marking the list read must
    // leave the flags of this hidden event as they were.
    return conn.QueryText("SELECT isRead || isNotifiable FROM momentActivityEvent WHERE id = 'd'");
  });
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->value_or(""), "10");
}

// A template because operations answer with different result types. has_value is tested first,
// since error() may be asked for just when there is one.
template <class R>
bool FailsLocked(const R& r) {
  return !r.has_value() && r.error().Is(kErrLocked);
}

TEST_F(MomentsTest, LockedStoreRefuses) {
  ASSERT_TRUE(store().Lock().has_value());
  EXPECT_TRUE(FailsLocked(store().moments().MomentPost(ctx_, Filled(1))));
  EXPECT_TRUE(
      FailsLocked(store().moments().SaveMomentPostWithAttachments(ctx_, Post(1, 1, 1), {})));
  EXPECT_TRUE(FailsLocked(store().moments().SearchMoments(ctx_, "abc", 10)));
  EXPECT_TRUE(FailsLocked(store().moments().ReplaceMomentLikes(ctx_, Filled(1), {})));
  EXPECT_TRUE(FailsLocked(store().moments().MomentActivities(ctx_, 10)));
  EXPECT_TRUE(FailsLocked(store().moments().HasMomentKeyGrant(ctx_, Filled(1), 1, Filled(2))));
}

}  // namespace
}  // namespace norvalet::store
