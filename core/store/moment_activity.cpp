/*
 * Keeps two sets of notices about moments in the database: events for comments and likes, and a
 * viewed mark per post. Each set is switched on once by its Initialize method, which stores the
 * enabling time and marks what already exists as seen. The Reconcile methods then bring the
 * notices in line with the posts, comments and likes, and fail while that time is missing. The
 * Latest methods only read what reconciling has left, so they are as current as its last run. The
 * reminder methods share the feed's metadata row and apply a late migration before they use it.
 */
#include "core/store/moment_activity.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "core/store/profile_assets.h"
#include "core/store/schema.h"

namespace norvalet::store {

namespace {

// Event IDs of a comment row and a like row (by alias), as the schema's delete triggers compute
// them.
std::string CommentEventID(std::string_view c) {
  // Returns an SQL expression, not an ID. For a commentID of X'0AFF' it evaluates to '0aff'.
  return fmt::format("lower(hex({}.commentID))", c);
}
// A like on post X'0A' by user X'0B' at time 5 becomes 'like:0a:0b:5'. The time is part of the ID,
// so a like that is withdrawn and given again later counts as a new event. The prefix keeps likes
// apart from comment IDs, which are plain hex.
std::string LikeEventID(std::string_view l) {
  return fmt::format(
      "'like:' || lower(hex({0}.postID)) || ':' || lower(hex({0}.likerUserID)) || ':' || "
      "CAST({0}.createdAt AS TEXT)",
      l);
}

// Per post, the earliest time the user (?1) took part in it: a verified comment or a like.
constexpr std::string_view kParticipation =
    "participation (postID, firstAt) AS ("
    " SELECT postID, min(t) FROM ("
    "  SELECT postID, createdAt AS t FROM momentComment"
    "   WHERE commenterUserID = ?1 AND sigVerified = 1"
    "  UNION ALL"
    "  SELECT postID, createdAt AS t FROM momentLike WHERE likerUserID = ?1"
    " ) GROUP BY postID)";

// An empty optional means that the metadata row does not exist, which stays distinct from a stored
// time of 0 and from a failed query.
Result<std::optional<int64_t>> ReadEnabledAt(SqlConnection& conn, std::string_view sql) {
  ASSIGN_OR_RETURN(Stmt s, conn.Prepare(sql));
  ASSIGN_OR_RETURN(bool found, s.Step());
  if (!found) return std::optional<int64_t>();
  return std::optional<int64_t>(s.Int(0));
}

constexpr std::string_view kActivityEnabledAt =
    "SELECT enabledAt FROM momentActivityMetadata WHERE id = 1";
// The feed has its own metadata row, so it can be enabled at another time than the activity
// events.
constexpr std::string_view kFeedEnabledAt = "SELECT enabledAt FROM momentFeedMetadata WHERE id = 1";

// Both reminder methods call this before their own statement, because that statement needs
// reminderAcknowledgedAt to exist.
Status PrepareMomentReminder(const Context& ctx, Database& db) {
  return detail::ApplyLateMigration(ctx, db, kMomentReminderMigration);
}

}  // namespace

// Only the first call has an effect. After a call with 100, a call with 200 leaves the time at 100
// and seeds nothing, so events that arrived in between are not marked as read.
Status MomentActivityTable::InitializeMomentActivity(const Context& ctx, int64_t enabled_at) {
  // What exists at enabling counts as seen: read, not notifiable, no text.
  static const std::string seed_comments = fmt::format(
      "INSERT INTO momentActivityEvent (id, postID, actorUserID, kind, commentID, text, "
      "createdAt, isRead, isNotifiable) "
      "SELECT {}, c.postID, c.commenterUserID, 'comment', c.commentID, NULL, c.createdAt, 1, 0 "
      "FROM momentComment c JOIN momentPost p ON p.postID = c.postID "
      "WHERE c.sigVerified = 1 AND p.sigVerified = 1 "
      "ON CONFLICT (id) DO NOTHING",
      CommentEventID("c"));
  // Likes carry no signature flag of their own here, so only the post has to be verified.
  static const std::string seed_likes = fmt::format(
      "INSERT INTO momentActivityEvent (id, postID, actorUserID, kind, commentID, text, "
      "createdAt, isRead, isNotifiable) "
      "SELECT {}, l.postID, l.likerUserID, 'like', NULL, NULL, l.createdAt, 1, 0 "
      "FROM momentLike l JOIN momentPost p ON p.postID = l.postID "
      "WHERE p.sigVerified = 1 "
      "ON CONFLICT (id) DO NOTHING",
      LikeEventID("l"));
  // The metadata row and the seeds belong in one transaction. If the row were stored alone, the
  // next call would find it, return early and never seed.
  return db_.WriteTransaction(ctx, [&](SqlConnection& conn) -> Status {
    RETURN_IF_ERROR(
        conn.Exec("INSERT INTO momentActivityMetadata (id, enabledAt) VALUES (1, ?) "
                  "ON CONFLICT (id) DO NOTHING",
                  enabled_at));
    // Zero changes means the row was already there. This has to be asked right after the insert,
    // as the next statement would overwrite the count.
    if (conn.Changes() == 0) return Ok();
    RETURN_IF_ERROR(conn.Exec(seed_comments));
    return conn.Exec(seed_likes);
  });
}

// Uses the same one-time gate as InitializeMomentActivity. It marks every stored post as viewed,
// verified or not, so a post whose signature is verified only later does not turn up as new.
Status MomentActivityTable::InitializeMomentFeed(const Context& ctx, int64_t enabled_at) {
  return db_.WriteTransaction(ctx, [&](SqlConnection& conn) -> Status {
    RETURN_IF_ERROR(
        conn.Exec("INSERT INTO momentFeedMetadata (id, enabledAt) VALUES (1, ?) "
                  "ON CONFLICT (id) DO NOTHING",
                  enabled_at));
    if (conn.Changes() == 0) return Ok();
    // SQLite needs the WHERE true: without it, the ON of ON CONFLICT after a SELECT would be
    // parsed as a join condition.
    return conn.Exec(
        "INSERT INTO momentFeedPost (postID, isViewed) SELECT postID, 1 FROM momentPost "
        "WHERE true ON CONFLICT (postID) DO NOTHING");
  });
}

// Adds the missing events, then withdraws notices that no longer hold. With enabling at 100 and
// the user's first comment on a friend's post at 120, a like by someone else at 110 is stored as
// read and not notifiable, one at 130 as unread and notifiable. On the user's own post both would
// notify. Known IDs are skipped, so an existing event keeps its read state and is never raised to
// notifiable here.
Status MomentActivityTable::ReconcileMomentActivity(const Context& ctx, const ID16& own_user_id) {
  // ?1 is the own user, ?2 the enabling time. A candidate is every verified comment and every
  // like on a verified post; it is notifiable when someone else made it after enabling and the
  // post is the user's, or the user had taken part in the post by then.
  static const std::string insert = fmt::format(
      "WITH {}, candidate (id, postID, actor, kind, commentID, text, createdAt, author) AS ("
      " SELECT {}, c.postID, c.commenterUserID, 'comment',"
      "  c.commentID, c.text, c.createdAt, p.authorUserID"
      " FROM momentComment c JOIN momentPost p ON p.postID = c.postID"
      " WHERE c.sigVerified = 1 AND p.sigVerified = 1"
      " UNION ALL"
      " SELECT {}, l.postID, l.likerUserID, 'like', NULL, NULL,"
      "  l.createdAt, p.authorUserID"
      " FROM momentLike l JOIN momentPost p ON p.postID = l.postID"
      " WHERE p.sigVerified = 1), "
      "judged AS ("
      " SELECT cand.*, (cand.actor <> ?1 AND cand.createdAt >= ?2 AND (cand.author = ?1 OR"
      "  (pa.firstAt IS NOT NULL AND cand.createdAt >= pa.firstAt))) AS notifiable"
      " FROM candidate cand LEFT JOIN participation pa ON pa.postID = cand.postID) "
      "INSERT INTO momentActivityEvent (id, postID, actorUserID, kind, commentID, text, "
      "createdAt, isRead, isNotifiable) "
      "SELECT id, postID, actor, kind, commentID, CASE WHEN notifiable THEN text END, createdAt,"
      " NOT notifiable, notifiable FROM judged WHERE true "
      "ON CONFLICT (id) DO NOTHING",
      kParticipation, CommentEventID("c"), LikeEventID("l"));
  // Repeats the conditions of the insert against the current rows, for events that are still
  // notifiable. If the user's comment at 120 is deleted and a like at 140 remains, participation
  // now starts at 140 and an event at 130 is withdrawn. The row itself stays, without text: its ID
  // then keeps the insert from creating the notice again.
  static const std::string downgrade = fmt::format(
      "WITH {} "
      "UPDATE momentActivityEvent SET isNotifiable = 0, isRead = 1, text = NULL "
      "WHERE isNotifiable = 1 AND ("
      " actorUserID = ?1 OR createdAt < ?2"
      " OR NOT EXISTS (SELECT 1 FROM momentPost p LEFT JOIN participation pa"
      "  ON pa.postID = p.postID"
      "  WHERE p.postID = momentActivityEvent.postID AND p.sigVerified = 1"
      "   AND (p.authorUserID = ?1 OR pa.firstAt <= momentActivityEvent.createdAt))"
      " OR (kind = 'comment' AND NOT EXISTS (SELECT 1 FROM momentComment c"
      "  WHERE c.commentID = momentActivityEvent.commentID"
      "   AND c.postID = momentActivityEvent.postID"
      "   AND c.commenterUserID = momentActivityEvent.actorUserID"
      "   AND c.createdAt = momentActivityEvent.createdAt AND c.sigVerified = 1))"
      " OR (kind = 'like' AND NOT EXISTS (SELECT 1 FROM momentLike l"
      "  WHERE l.postID = momentActivityEvent.postID"
      "   AND l.likerUserID = momentActivityEvent.actorUserID"
      "   AND l.createdAt = momentActivityEvent.createdAt)))",
      kParticipation);
  return db_.WriteTransaction(ctx, [&](SqlConnection& conn) -> Status {
    ASSIGN_OR_RETURN(std::optional<int64_t> enabled_at, ReadEnabledAt(conn, kActivityEnabledAt));
    // Without the enabling time, old and new events cannot be told apart, so nothing is written.
    if (!enabled_at) return Fail(kErrMomentNoticesNotInitialized);
    RETURN_IF_ERROR(conn.Exec(insert, own_user_id, *enabled_at));
    return conn.Exec(downgrade, own_user_id, *enabled_at);
  });
}

// A new feed row starts as viewed when the post is the user's own or older than enabling. With
// enabling at 100, a friend's post at 99 gets 1 and one at 100 gets 0. Rows that exist keep their
// mark.
Status MomentActivityTable::ReconcileMomentFeed(const Context& ctx, const ID16& own_user_id) {
  // Reading the time outside the write is enough, since InitializeMomentFeed never changes a time
  // once it is stored.
  ASSIGN_OR_RETURN(std::optional<int64_t> enabled_at, db_.Read(ctx, [](SqlConnection& conn) {
    return ReadEnabledAt(conn, kFeedEnabledAt);
  }));
  if (!enabled_at) return Fail(kErrMomentNoticesNotInitialized);
  return db_.Write(ctx, [&](SqlConnection& conn) {
    return conn.Exec(
        "INSERT INTO momentFeedPost (postID, isViewed) "
        "SELECT postID, authorUserID = ?1 OR createdAt < ?2 FROM momentPost "
        "WHERE sigVerified = 1 ON CONFLICT (postID) DO NOTHING",
        own_user_id, *enabled_at);
  });
}

// The join requires a feed row, so a post is found only after ReconcileMomentFeed has seen it.
// Before the feed is enabled the subquery gives NULL, no row matches and the result is empty
// rather than an error. For equal times the greater postID wins.
Result<std::optional<MomentPost>> MomentActivityTable::LatestUnseenMomentPost(
    const Context& ctx, const ID16& own_user_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM momentPost JOIN momentFeedPost ON momentFeedPost.postID = momentPost.postID "
      "WHERE momentFeedPost.isViewed = 0 AND momentPost.sigVerified = 1 "
      "AND momentPost.authorUserID <> ? "
      "AND momentPost.createdAt >= (SELECT enabledAt FROM momentFeedMetadata WHERE id = 1) "
      "ORDER BY momentPost.createdAt DESC, momentPost.postID DESC LIMIT 1",
      detail::kMomentPostColumns);
  return detail::QueryMomentRow(db_, ctx, sql, detail::ScanMomentPost, own_user_id);
}

Status MomentActivityTable::MarkMomentFeedViewed(const Context& ctx,
                                                 std::span<const ID16> post_ids) {
  // Batches bound the number of parameters per statement; seven IDs with a batch size of three
  // would go as 3, 3 and 1. Each batch is its own write, so a failure leaves earlier batches
  // stored, and repeating the call just sets the same marks again. An empty list writes nothing.
  for (size_t start = 0; start < post_ids.size(); start += kMomentFeedBatchSize) {
    const std::span<const ID16> batch =
        post_ids.subspan(start, std::min(kMomentFeedBatchSize, post_ids.size() - start));
    // Selecting from momentPost drops IDs that are unknown or unverified, and an ID given twice
    // still yields one row. The first placeholder is fixed because the loop condition guarantees
    // at least one ID.
    std::string sql =
        "INSERT INTO momentFeedPost (postID, isViewed) SELECT postID, 1 FROM momentPost "
        "WHERE sigVerified = 1 AND postID IN (?";
    for (size_t i = 1; i < batch.size(); ++i) sql += ", ?";
    sql += ") ON CONFLICT (postID) DO UPDATE SET isViewed = 1";
    RETURN_IF_ERROR(db_.Write(ctx, [&](SqlConnection& conn) -> Status {
      ASSIGN_OR_RETURN(Stmt s, conn.Prepare(sql));
      // SQL parameters count from 1, the span from 0.
      for (size_t i = 0; i < batch.size(); ++i) s.Bind(static_cast<int>(i + 1), batch[i]);
      return s.Run();
    }));
  }
  return Ok();
}

Result<int64_t> MomentActivityTable::MomentReminderAcknowledgedAt(const Context& ctx) {
  RETURN_IF_ERROR(PrepareMomentReminder(ctx, db_));
  return db_.Read(ctx, [](SqlConnection& conn) -> Result<int64_t> {
    ASSIGN_OR_RETURN(
        Stmt s, conn.Prepare("SELECT reminderAcknowledgedAt FROM momentFeedMetadata WHERE id = 1"));
    ASSIGN_OR_RETURN(bool found, s.Step());
    // A feed that is not enabled yet has no row and reads as never acknowledged, that is 0.
    return found ? s.Int(0) : 0;
  });
}

// The time only moves forward: with 50 stored, 40 changes nothing and 60 is taken. Without a
// metadata row the update matches nothing, and no row is created.
Status MomentActivityTable::AcknowledgeMomentReminder(const Context& ctx, int64_t acknowledged_at) {
  RETURN_IF_ERROR(PrepareMomentReminder(ctx, db_));
  return db_.Write(ctx, [&](SqlConnection& conn) {
    return conn.Exec(
        "UPDATE momentFeedMetadata SET reminderAcknowledgedAt = ?1 "
        "WHERE id = 1 AND reminderAcknowledgedAt < ?1",
        acknowledged_at);
  });
}

// Includes events that are already read, unlike LatestUnacknowledgedMomentActivity. The aggregate
// returns a row even for an empty table, where coalesce turns the NULL maximum into 0.
Result<int64_t> MomentActivityTable::LatestMomentActivityAt(const Context& ctx) {
  return db_.Read(ctx, [](SqlConnection& conn) -> Result<int64_t> {
    ASSIGN_OR_RETURN(Stmt s, conn.Prepare("SELECT coalesce(max(createdAt), 0) "
                                          "FROM momentActivityEvent WHERE isNotifiable = 1"));
    ASSIGN_OR_RETURN(bool found, s.Step());
    return found ? s.Int(0) : 0;
  });
}

// The newest unread event strictly later than after; one at exactly that time is left out. With
// only_direct, an event counts if it is on the user's own post, or if it is a comment replying to
// a verified comment of the user on the same post. A like on someone else's post therefore drops
// out, even when the user took part there.
Result<std::optional<MomentActivity>> MomentActivityTable::LatestUnacknowledgedMomentActivity(
    const Context& ctx, int64_t after, bool only_direct, const ID16& own_user_id) {
  // ?2 is the only-direct flag, ?3 the own user.
  static const std::string sql = fmt::format(
      "SELECT {} FROM momentActivityEvent "
      "JOIN momentPost p ON p.postID = momentActivityEvent.postID "
      "WHERE momentActivityEvent.isNotifiable = 1 AND momentActivityEvent.isRead = 0 "
      "AND momentActivityEvent.createdAt > ?1 "
      "AND (?2 = 0 OR p.authorUserID = ?3 OR (momentActivityEvent.kind = 'comment' AND EXISTS ("
      " SELECT 1 FROM momentComment c JOIN momentComment parent"
      "  ON parent.commentID = c.replyToCommentID"
      " WHERE c.commentID = momentActivityEvent.commentID AND c.sigVerified = 1"
      "  AND c.postID = momentActivityEvent.postID"
      "  AND parent.postID = momentActivityEvent.postID AND parent.commenterUserID = ?3"
      "  AND parent.sigVerified = 1))) "
      "ORDER BY momentActivityEvent.createdAt DESC, momentActivityEvent.id DESC LIMIT 1",
      detail::kMomentActivityColumns);
  // The arguments bind by position to ?1, ?2 and ?3, so their order has to follow the numbering in
  // the SQL.
  return detail::QueryMomentRow(db_, ctx, sql, detail::ScanMomentActivity, after, only_direct,
                                own_user_id);
}

}  // namespace norvalet::store
