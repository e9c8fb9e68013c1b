/*
 * Stores and reads epoch keys, key grants, posts with their attachments, comments, likes and the
 * activity list in SQLite. Queries pair a column list with a scan function that reads columns by
 * position, so the two must change together. Writes of one statement go through ExecWrite, while
 * saving a post and replacing a post's likes take several statements and run in a transaction.
 * Rows are updated in place where possible, because the search index and the activity events react
 * to changes in these tables. Activity events are listed, counted and marked read here, not
 * raised.
 */
#include "core/store/moments.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/secret.h"
#include "core/base/text.h"
#include "core/store/favorites.h"

namespace norvalet::store {

namespace detail {

// A limit out of range falls back to the default and is not clamped: 0, -1 and kMaxMomentListLimit
// + 1 all give kDefaultMomentListLimit, while kMaxMomentListLimit itself is kept.
int MomentListLimit(int limit) {
  return limit < 1 || limit > kMaxMomentListLimit ? kDefaultMomentListLimit : limit;
}

// The indexes follow the order of detail::kMomentPostColumns. An ID that fails to decode ends the
// scan with its error, so no half-filled post is returned.
Result<MomentPost> ScanMomentPost(const Stmt& s) {
  MomentPost p;
  RETURN_IF_ERROR(DecodeID(s.Blob(0), p.post_id));
  RETURN_IF_ERROR(DecodeID(s.Blob(1), p.author_user_id));
  p.epoch_id = s.Int(2);
  p.created_at = s.Int(3);
  // NULL stays distinct from an empty text here, while a NULL payload on the next line becomes
  // empty bytes.
  p.text = s.OptText(4);
  p.payload = s.Blob(5).value_or(Bytes());
  p.sig_verified = s.Bool(6);
  p.fetched_at = s.Int(7);
  return p;
}

// Reads columns in the order of detail::kMomentActivityColumns.
Result<MomentActivity> ScanMomentActivity(const Stmt& s) {
  MomentActivity a;
  a.id = s.Text(0);
  RETURN_IF_ERROR(DecodeID(s.Blob(1), a.post_id));
  RETURN_IF_ERROR(DecodeID(s.Blob(2), a.actor_user_id));
  a.kind = s.Text(3);
  // A NULL comment ID leaves the field absent. One that is present but does not decode fails the
  // scan instead of passing for absent.
  if (auto raw = s.Blob(4)) {
    ID16 id;
    RETURN_IF_ERROR(DecodeID(raw, id));
    a.comment_id = id;
  }
  a.text = s.OptText(5);
  a.created_at = s.Int(6);
  a.is_read = s.Bool(7);
  a.is_notifiable = s.Bool(8);
  return a;
}

}  // namespace detail

namespace {

// These lists fix the column positions that the scan functions below rely on. Inserting a name in
// the middle shifts the later indexes, so add new columns at the end or renumber the scanner.
constexpr std::string_view kEpochKeyColumns = "ownerUserID, epochID, mek, validFrom, receivedAt";
constexpr std::string_view kAttachmentColumns = "blobID, postID, idx, localPath, state, w, h";
constexpr std::string_view kCommentColumns =
    "commentID, postID, commenterUserID, replyToCommentID, createdAt, text, sigVerified, attested";
constexpr std::string_view kLikeColumns = "postID, likerUserID, createdAt";

// Accepts a key only at exactly the length of the fixed array it is copied into. A NULL key counts
// as length 0 and takes the same error path.
Result<MomentEpochKey> ScanMomentEpochKey(const Stmt& s) {
  MomentEpochKey k;
  RETURN_IF_ERROR(DecodeID(s.Blob(0), k.owner_user_id));
  k.epoch_id = s.Int(1);
  std::optional<Bytes> mek = s.Blob(2);
  const size_t n = mek ? mek->size() : 0;
  const bool ok = n == k.mek.size();
  // Copying only after the length check keeps a longer stored value from running past the end of
  // k.mek.
  if (ok) std::copy(mek->begin(), mek->end(), k.mek.begin());
  // Wiped before the error return below, so the temporary copy of the key is cleared on both
  // paths. Moving the return above this line would leave the bytes in freed memory.
  if (mek) Wipe(*mek);
  // Reports the length only; the key bytes must stay out of error texts.
  if (!ok) return Fail(Error(fmt::format("记录里的朋友圈密钥长度异常: {}", n)));
  k.valid_from = s.Int(3);
  k.received_at = s.Int(4);
  return k;
}

Result<MomentAttachment> ScanMomentAttachment(const Stmt& s) {
  MomentAttachment a;
  RETURN_IF_ERROR(DecodeID(s.Blob(0), a.blob_id));
  RETURN_IF_ERROR(DecodeID(s.Blob(1), a.post_id));
  a.idx = s.Int(2);
  a.local_path = s.OptText(3);
  a.state = s.Int(4);
  a.w = s.OptInt(5);
  a.h = s.OptInt(6);
  return a;
}

Result<MomentComment> ScanMomentComment(const Stmt& s) {
  MomentComment c;
  RETURN_IF_ERROR(DecodeID(s.Blob(0), c.comment_id));
  RETURN_IF_ERROR(DecodeID(s.Blob(1), c.post_id));
  RETURN_IF_ERROR(DecodeID(s.Blob(2), c.commenter_user_id));
  // NULL means that the comment answers no other comment. As with the other optional ID, a present
  // value that does not decode is an error.
  if (auto raw = s.Blob(3)) {
    ID16 id;
    RETURN_IF_ERROR(DecodeID(raw, id));
    c.reply_to_comment_id = id;
  }
  c.created_at = s.Int(4);
  c.text = s.OptText(5);
  c.sig_verified = s.Bool(6);
  c.attested = s.Bool(7);
  return c;
}

Result<MomentLike> ScanMomentLike(const Stmt& s) {
  MomentLike l;
  RETURN_IF_ERROR(DecodeID(s.Blob(0), l.post_id));
  RETURN_IF_ERROR(DecodeID(s.Blob(1), l.liker_user_id));
  l.created_at = s.Int(2);
  return l;
}

template <class... A>
Result<std::vector<MomentPost>> QueryMomentPosts(Database& db, const Context& ctx,
                                                 std::string_view sql, const A&... args) {
  return detail::QueryMomentRows(db, ctx, sql, detail::ScanMomentPost, args...);
}

// Runs one statement as a write. The arguments bind to the question marks in order, so a call must
// list them just as its SQL does.
template <class... A>
Status ExecWrite(Database& db, const Context& ctx, std::string_view sql, const A&... args) {
  return db.Write(ctx, [&](SqlConnection& conn) { return conn.Exec(sql, args...); });
}

// Ends in a space so that callers can append WHERE, ORDER BY or JOIN directly. The text is built
// once, on first use.
const std::string& PostSelect() {
  static const std::string sql =
      fmt::format("SELECT {} FROM momentPost ", detail::kMomentPostColumns);
  return sql;
}

}  // namespace

// --- epoch keys and grants --------------------------------------------------------------------

Status MomentTable::UpsertMomentEpochKey(const Context& ctx, const store::MomentEpochKey& key) {
  // Replaces the key and both times when this owner and epoch are already stored.
  // InsertMissingMomentEpochKey is the variant that leaves a stored key alone.
  return ExecWrite(db_, ctx,
                   "INSERT INTO momentEpochKey (ownerUserID, epochID, mek, validFrom, receivedAt) "
                   "VALUES (?, ?, ?, ?, ?) "
                   "ON CONFLICT (ownerUserID, epochID) DO UPDATE SET mek = excluded.mek, "
                   "validFrom = excluded.validFrom, receivedAt = excluded.receivedAt",
                   key.owner_user_id, key.epoch_id, key.mek, key.valid_from, key.received_at);
}

// Succeeds whether or not a row was added, so a caller that needs the key in effect has to read it
// back.
Status MomentTable::InsertMissingMomentEpochKey(const Context& ctx,
                                                const store::MomentEpochKey& key) {
  return ExecWrite(db_, ctx,
                   "INSERT INTO momentEpochKey (ownerUserID, epochID, mek, validFrom, receivedAt) "
                   "VALUES (?, ?, ?, ?, ?) ON CONFLICT (ownerUserID, epochID) DO NOTHING",
                   key.owner_user_id, key.epoch_id, key.mek, key.valid_from, key.received_at);
}

// The return type is written with store:: because inside the class the plain name means this
// method. The same holds for MomentPost below.
Result<std::optional<store::MomentEpochKey>> MomentTable::MomentEpochKey(const Context& ctx,
                                                                         const ID16& owner_user_id,
                                                                         int64_t epoch_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM momentEpochKey WHERE ownerUserID = ? AND epochID = ?", kEpochKeyColumns);
  return detail::QueryMomentRow(db_, ctx, sql, ScanMomentEpochKey, owner_user_id, epoch_id);
}

// Latest means the highest epoch number, not the newest time. Of epochs 3 and 5 it picks 5, even
// if 3 was received later.
Result<std::optional<store::MomentEpochKey>> MomentTable::LatestMomentEpochKey(
    const Context& ctx, const ID16& owner_user_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM momentEpochKey WHERE ownerUserID = ? ORDER BY epochID DESC LIMIT 1",
      kEpochKeyColumns);
  return detail::QueryMomentRow(db_, ctx, sql, ScanMomentEpochKey, owner_user_id);
}

// Recording the same grant again does nothing and succeeds, so callers may repeat it.
Status MomentTable::RecordMomentKeyGrant(const Context& ctx, const ID16& owner_user_id,
                                         int64_t epoch_id, const ID16& recipient_user_id) {
  return ExecWrite(db_, ctx,
                   "INSERT INTO momentKeyGrant (ownerUserID, epochID, recipientUserID) "
                   "VALUES (?, ?, ?) ON CONFLICT DO NOTHING",
                   owner_user_id, epoch_id, recipient_user_id);
}

Result<bool> MomentTable::HasMomentKeyGrant(const Context& ctx, const ID16& owner_user_id,
                                            int64_t epoch_id, const ID16& recipient_user_id) {
  return db_.Read(ctx, [&](SqlConnection& conn) -> Result<bool> {
    ASSIGN_OR_RETURN(Stmt s, conn.Prepare("SELECT 1 FROM momentKeyGrant WHERE ownerUserID = ? "
                                          "AND epochID = ? AND recipientUserID = ?"));
    s.BindAll(owner_user_id, epoch_id, recipient_user_id);
    // The row's content is not needed: Step gives true exactly when a matching grant exists.
    return s.Step();
  });
}

// --- posts ----------------------------------------------------------------------------------

Status MomentTable::SaveMomentPostWithAttachments(const Context& ctx, const store::MomentPost& post,
                                                  std::span<const MomentAttachment> attachments) {
  // One transaction covers the post and its attachments, so a failing attachment also undoes the
  // change to the post. Attachments stored earlier but not passed now are left as they are.
  return db_.WriteTransaction(ctx, [&](SqlConnection& conn) -> Status {
    // An upsert updates in place, so the row keeps its row number, its children and its feed
    // entry, and the update trigger re-indexes the text.
    RETURN_IF_ERROR(conn.Exec(
        "INSERT INTO momentPost (postID, authorUserID, epochID, createdAt, text, payload, "
        "sigVerified, fetchedAt) VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT (postID) DO UPDATE SET authorUserID = excluded.authorUserID, "
        "epochID = excluded.epochID, createdAt = excluded.createdAt, text = excluded.text, "
        "payload = excluded.payload, sigVerified = excluded.sigVerified, "
        "fetchedAt = excluded.fetchedAt",
        post.post_id, post.author_user_id, post.epoch_id, post.created_at, post.text, post.payload,
        post.sig_verified, post.fetched_at));
    for (const MomentAttachment& a : attachments) {
      // Merges so that a download already made survives saving the post again. A stored localPath
      // wins over the incoming one, and a row with a path or in the local state keeps its state.
      // Position and post are always taken from the new data, while w and h change only if the new
      // value is not NULL. Example: a row with path "a" that is saved again with no path and
      // another state keeps "a" and its old state.
      RETURN_IF_ERROR(conn.Exec(
          "INSERT INTO momentAttachment (blobID, postID, idx, localPath, state, w, h) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
          "ON CONFLICT (blobID) DO UPDATE SET postID = excluded.postID, idx = excluded.idx, "
          "localPath = coalesce(momentAttachment.localPath, excluded.localPath), "
          "state = CASE WHEN momentAttachment.localPath IS NOT NULL OR momentAttachment.state = ?8 "
          "THEN momentAttachment.state ELSE excluded.state END, "
          "w = coalesce(excluded.w, momentAttachment.w), "
          "h = coalesce(excluded.h, momentAttachment.h)",
          a.blob_id, a.post_id, a.idx, a.local_path, a.state, a.w, a.h, kMomentAttachmentLocal));
    }
    return Ok();
  });
}

Result<std::optional<store::MomentPost>> MomentTable::MomentPost(const Context& ctx,
                                                                 const ID16& post_id) {
  static const std::string sql = PostSelect() + "WHERE postID = ?";
  return detail::QueryMomentRow(db_, ctx, sql, detail::ScanMomentPost, post_id);
}

// Newest first, with the post ID deciding between equal times so that the order is stable. The
// bound is strict: before = 2000 leaves out a post created at exactly 2000.
Result<std::vector<store::MomentPost>> MomentTable::MomentTimeline(const Context& ctx,
                                                                   std::optional<int64_t> before,
                                                                   int limit) {
  static const std::string all = PostSelect() + "ORDER BY createdAt DESC, postID DESC LIMIT ?";
  static const std::string bounded =
      PostSelect() + "WHERE createdAt < ? ORDER BY createdAt DESC, postID DESC LIMIT ?";
  // Bound as the last value in both statements, after the time bound if there is one.
  const int n = detail::MomentListLimit(limit);
  if (before) return QueryMomentPosts(db_, ctx, bounded, *before, n);
  return QueryMomentPosts(db_, ctx, all, n);
}

Result<std::vector<store::MomentPost>> MomentTable::MomentTimelineByAuthor(
    const Context& ctx, const ID16& author_user_id, std::optional<int64_t> before, int limit) {
  static const std::string all =
      PostSelect() + "WHERE authorUserID = ? ORDER BY createdAt DESC, postID DESC LIMIT ?";
  static const std::string bounded =
      PostSelect() +
      "WHERE authorUserID = ? AND createdAt < ? ORDER BY createdAt DESC, postID DESC LIMIT ?";
  const int n = detail::MomentListLimit(limit);
  if (before) return QueryMomentPosts(db_, ctx, bounded, author_user_id, *before, n);
  return QueryMomentPosts(db_, ctx, all, author_user_id, n);
}

Status MomentTable::DeleteMomentPost(const Context& ctx, const ID16& post_id) {
  return ExecWrite(db_, ctx, "DELETE FROM momentPost WHERE postID = ?", post_id);
}

// Has no limit, unlike the timelines, and uses the same order as they do.
Result<std::vector<ID16>> MomentTable::AllMomentPostIDs(const Context& ctx) {
  return detail::QueryMomentRows(
      db_, ctx, "SELECT postID FROM momentPost ORDER BY createdAt DESC, postID DESC",
      [](const Stmt& s) -> Result<ID16> {
        ID16 id;
        RETURN_IF_ERROR(DecodeID(s.Blob(0), id));
        return id;
      });
}

// Picks between two ways to search. Queries that suit the index are narrowed down there first,
// others are tested against the stored texts one post at a time. Both give newest posts first and
// cut off at the limit after sorting.
Result<std::vector<store::MomentPost>> MomentTable::SearchMoments(const Context& ctx,
                                                                  std::string_view query,
                                                                  int limit) {
  const std::string_view q = TrimSpace(query);
  // A query of nothing but spaces finds nothing, instead of matching every post.
  if (q.empty()) return std::vector<store::MomentPost>();
  const int n = detail::MomentListLimit(limit);
  if (detail::UsesFullTextIndex(q)) {
    const std::optional<std::string> terms = detail::TrigramPrefilter(q);
    // With no terms to look up there is nothing to match, so the result is empty and not an error.
    if (!terms) return std::vector<store::MomentPost>();
    // The index match only preselects; trigram_contains then tests the query itself against the
    // post's text. The join is on the row number, which is why saving a post must update the row
    // and not replace it: a new row number would part the post from its index entry.
    static const std::string sql = PostSelect() +
                                   "JOIN momentPostFTS ON momentPostFTS.rowid = momentPost.rowid "
                                   "WHERE momentPostFTS MATCH ? "
                                   "AND trigram_contains(momentPost.text, ?) "
                                   "ORDER BY momentPost.createdAt DESC, momentPost.postID DESC "
                                   "LIMIT ?";
    return QueryMomentPosts(db_, ctx, sql, *terms, q, n);
  }
  static const std::string sql = PostSelect() +
                                 "WHERE text_contains(momentPost.text, ?) "
                                 "ORDER BY momentPost.createdAt DESC, momentPost.postID DESC "
                                 "LIMIT ?";
  return QueryMomentPosts(db_, ctx, sql, q, n);
}

// --- media, comments, likes -----------------------------------------------------------------

Result<std::vector<MomentAttachment>> MomentTable::MomentAttachments(const Context& ctx,
                                                                     const ID16& post_id) {
  // The blob ID settles the order of attachments that share an idx.
  static const std::string sql = fmt::format(
      "SELECT {} FROM momentAttachment WHERE postID = ? ORDER BY idx, blobID", kAttachmentColumns);
  return detail::QueryMomentRows(db_, ctx, sql, ScanMomentAttachment, post_id);
}

Status MomentTable::SetMomentAttachmentLocalPath(const Context& ctx, const ID16& blob_id,
                                                 std::string_view local_path, int64_t state) {
  // Sets path and state unconditionally, so this is the way to change or replace a stored path,
  // which saving the post again would keep. An unknown blob ID matches no row, and none is
  // created.
  return ExecWrite(db_, ctx,
                   "UPDATE momentAttachment SET localPath = ?, state = ? WHERE blobID = ?",
                   local_path, state, blob_id);
}

Status MomentTable::UpsertMomentComment(const Context& ctx, const MomentComment& comment) {
  // Updates in place and does not delete and insert, because deleting a comment withdraws its
  // activity event for good. The reply link is overwritten too, so a comment saved without one
  // loses it.
  return ExecWrite(
      db_, ctx,
      "INSERT INTO momentComment (commentID, postID, commenterUserID, replyToCommentID, "
      "createdAt, text, sigVerified, attested) VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (commentID) DO UPDATE SET postID = excluded.postID, "
      "commenterUserID = excluded.commenterUserID, replyToCommentID = excluded.replyToCommentID, "
      "createdAt = excluded.createdAt, text = excluded.text, sigVerified = excluded.sigVerified, "
      "attested = excluded.attested",
      comment.comment_id, comment.post_id, comment.commenter_user_id, comment.reply_to_comment_id,
      comment.created_at, comment.text, comment.sig_verified, comment.attested);
}

Result<std::vector<MomentComment>> MomentTable::MomentComments(const Context& ctx,
                                                               const ID16& post_id) {
  // Oldest first, so a thread reads from top to bottom; the comment ID settles equal times.
  static const std::string sql =
      fmt::format("SELECT {} FROM momentComment WHERE postID = ? ORDER BY createdAt, commentID",
                  kCommentColumns);
  return detail::QueryMomentRows(db_, ctx, sql, ScanMomentComment, post_id);
}

// The comment's activity event is withdrawn along with it, without waiting for a reconcile, and
// storing the same comment again does not bring it back.
Status MomentTable::DeleteMomentComment(const Context& ctx, const ID16& comment_id) {
  return ExecWrite(db_, ctx, "DELETE FROM momentComment WHERE commentID = ?", comment_id);
}

namespace {
// Post and liker together identify a like, so a user has at most one per post and liking again
// only moves its time. Setting one like and storing a snapshot share this statement.
constexpr std::string_view kUpsertLike =
    "INSERT INTO momentLike (postID, likerUserID, createdAt) VALUES (?, ?, ?) "
    "ON CONFLICT (postID, likerUserID) DO UPDATE SET createdAt = excluded.createdAt";
}  // namespace

// A changed time also changes the ID of the like's activity event, so the next reconcile may raise
// a new one.
Status MomentTable::SetMomentLike(const Context& ctx, const MomentLike& like) {
  return ExecWrite(db_, ctx, kUpsertLike, like.post_id, like.liker_user_id, like.created_at);
}

Status MomentTable::ReplaceMomentLikes(const Context& ctx, const ID16& post_id,
                                       std::span<const MomentLike> likes) {
  // Read with the post's ID before anything is written, to find out which stored likes the
  // snapshot drops.
  static const std::string stored_sql =
      fmt::format("SELECT {} FROM momentLike WHERE postID = ?", kLikeColumns);
  // The snapshot is taken as complete: an empty one removes all likes of the post. The transaction
  // keeps readers from seeing the likes between deletion and insertion.
  return db_.WriteTransaction(ctx, [&](SqlConnection& conn) -> Status {
    // The snapshot's time of each liker; a liker named twice keeps the later entry's time.
    std::vector<MomentLike> wanted;
    for (const MomentLike& like : likes) {
      // Checked while the list is being built, before the first write, so a snapshot that mixes
      // posts changes nothing.
      if (like.post_id != post_id) return Fail(kErrMixedMomentLikes);
      auto same = std::find_if(wanted.begin(), wanted.end(), [&](const MomentLike& w) {
        return w.liker_user_id == like.liker_user_id;
      });
      if (same == wanted.end()) {
        wanted.push_back(like);
      } else {
        // The position in the list decides, not the time: entries at 2500 and then 2400 for one
        // liker leave 2400.
        same->created_at = like.created_at;
      }
    }
    // Only a like the snapshot no longer holds at its time is deleted, so the like trigger
    // withdraws its event. A like put back as it was keeps its event as it stands: an unread one
    // stays unread and listed, where deleting everything first withdrew it at every reload of
    // the post's interactions, after it had already lit the unread mark.
    ASSIGN_OR_RETURN(std::vector<MomentLike> stored,
                     detail::MomentRowsOn(conn, stored_sql, ScanMomentLike, post_id));
    for (const MomentLike& old : stored) {
      // Both liker and time must match. With Ann at 2200 and Bob at 2300 stored, and a snapshot of
      // Ann at 2200 and Carol at 2500, Ann stays and Bob is deleted. Had Ann come with 2600, her
      // old row would be deleted here and inserted anew below.
      const bool kept = std::any_of(wanted.begin(), wanted.end(), [&](const MomentLike& w) {
        return w.liker_user_id == old.liker_user_id && w.created_at == old.created_at;
      });
      if (kept) continue;
      RETURN_IF_ERROR(conn.Exec("DELETE FROM momentLike WHERE postID = ? AND likerUserID = ?",
                                post_id, old.liker_user_id));
    }
    // Runs after the deletions, so a like with a new time goes in as a new row. For a kept like it
    // writes the time already stored.
    for (const MomentLike& like : wanted) {
      RETURN_IF_ERROR(conn.Exec(kUpsertLike, like.post_id, like.liker_user_id, like.created_at));
    }
    return Ok();
  });
}

Status MomentTable::DeleteMomentLike(const Context& ctx, const ID16& post_id,
                                     const ID16& liker_user_id) {
  // Deleting the like also withdraws its event at once; liking again at the same time does not
  // raise that event again.
  return ExecWrite(db_, ctx, "DELETE FROM momentLike WHERE postID = ? AND likerUserID = ?", post_id,
                   liker_user_id);
}

Result<std::vector<MomentLike>> MomentTable::MomentLikes(const Context& ctx, const ID16& post_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM momentLike WHERE postID = ? ORDER BY createdAt, likerUserID", kLikeColumns);
  return detail::QueryMomentRows(db_, ctx, sql, ScanMomentLike, post_id);
}

// --- activity list --------------------------------------------------------------------------

namespace {

// Takes a connection and not the database, so that MomentActivities can count inside its own read
// transaction.
Result<int64_t> UnreadMomentActivityOn(SqlConnection& conn) {
  ASSIGN_OR_RETURN(Stmt s, conn.Prepare("SELECT count(*) FROM momentActivityEvent "
                                        "WHERE isNotifiable = 1 AND isRead = 0"));
  ASSIGN_OR_RETURN(bool row, s.Step());
  return row ? s.Int(0) : 0;
}

}  // namespace

Result<MomentActivityPage> MomentTable::MomentActivities(const Context& ctx, int limit) {
  // isRead sorts first, so unread events come before read ones whatever their age; within each
  // group the newest come first, and the ID settles equal times.
  static const std::string sql = fmt::format(
      "SELECT {} FROM momentActivityEvent WHERE isNotifiable = 1 "
      "ORDER BY isRead, createdAt DESC, id DESC LIMIT ?",
      detail::kMomentActivityColumns);
  // List and count are read in one transaction, so a write in between cannot make them disagree.
  // The count ignores the limit: with 3 unread events and a limit of 2, the page holds 2 events
  // and unread is 3.
  return db_.ReadTransaction(ctx, [&](SqlConnection& conn) -> Result<MomentActivityPage> {
    MomentActivityPage page;
    ASSIGN_OR_RETURN(page.events, detail::MomentRowsOn(conn, sql, detail::ScanMomentActivity,
                                                       detail::MomentListLimit(limit)));
    ASSIGN_OR_RETURN(page.unread, UnreadMomentActivityOn(conn));
    return page;
  });
}

Result<int64_t> MomentTable::UnreadMomentActivityCount(const Context& ctx) {
  return db_.Read(ctx, UnreadMomentActivityOn);
}

Status MomentTable::MarkMomentActivityRead(const Context& ctx) {
  // Marks unread events beyond the listed page too. Events that are not notifiable are left alone,
  // and the isRead condition avoids rewriting rows that are already read.
  return ExecWrite(
      db_, ctx, "UPDATE momentActivityEvent SET isRead = 1 WHERE isNotifiable = 1 AND isRead = 0");
}

}  // namespace norvalet::store
