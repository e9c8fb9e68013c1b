// The operations on moments posts, epoch keys and their grants, post media, comments, likes and
// the activity list. Every read hands back fresh values owned by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/store/database.h"
#include "core/store/sql.h"

namespace norvalet::store {

inline const ErrorKind kErrMixedMomentLikes{"store: 点赞快照混入了其它动态"};

// Timeline, search and activity limits outside 1..kMaxMomentListLimit fall back to this.
inline constexpr int kDefaultMomentListLimit = 100;
inline constexpr int kMaxMomentListLimit = 200;

// The state of a moment attachment whose decrypted local copy is present. A save never
// downgrades it (SaveMomentPostWithAttachments).
inline constexpr int64_t kMomentAttachmentLocal = 2;

struct MomentEpochKey {
  ID16 owner_user_id{};
  int64_t epoch_id = 0;  // an owner's later keys have higher epochs
  Key32 mek{};
  int64_t valid_from = 0;   // ms since the Unix epoch
  int64_t received_at = 0;  // ms: when this device stored the key
};

struct MomentPost {
  ID16 post_id{};
  ID16 author_user_id{};
  int64_t epoch_id = 0;    // epoch of the author's key that sealed the post
  int64_t created_at = 0;  // the author's time; the timeline order
  std::optional<std::string> text;
  Bytes payload;  // the opened post body, JSON text of the moments service
  bool sig_verified = false;
  int64_t fetched_at = 0;
};

struct MomentAttachment {
  ID16 blob_id{};
  ID16 post_id{};
  int64_t idx = 0;  // images first from 0, then the video and its poster
  std::optional<std::string> local_path;
  int64_t state = 0;  // 0 no local copy, kMomentAttachmentLocal
  std::optional<int64_t> w;
  std::optional<int64_t> h;
};

struct MomentComment {
  ID16 comment_id{};
  ID16 post_id{};
  ID16 commenter_user_id{};
  std::optional<ID16> reply_to_comment_id;
  int64_t created_at = 0;
  std::optional<std::string> text;
  bool sig_verified = false;
  bool attested = false;  // the post author's attestation over the comment verified
};

struct MomentLike {
  ID16 post_id{};
  ID16 liker_user_id{};
  int64_t created_at = 0;
};

// An event of momentActivityEvent, written by the activity reconciling only.
struct MomentActivity {
  // A comment's ID in lower-case hex, or "like:<post hex>:<liker hex>:<like time>".
  std::string id;
  ID16 post_id{};
  ID16 actor_user_id{};
  std::string kind;  // "comment" or "like"
  std::optional<ID16> comment_id;
  std::optional<std::string> text;  // kept only while the event is notifiable
  int64_t created_at = 0;
  bool is_read = false;
  bool is_notifiable = false;
};

struct MomentActivityPage {
  std::vector<MomentActivity> events;
  int64_t unread = 0;
};

class MomentTable {
 public:
  // Epoch keys and grants.
  Status UpsertMomentEpochKey(const Context& ctx, const store::MomentEpochKey& key);
  // An existing key of the owner and epoch stays as it is; that is no failure.
  Status InsertMissingMomentEpochKey(const Context& ctx, const store::MomentEpochKey& key);
  Result<std::optional<store::MomentEpochKey>> MomentEpochKey(const Context& ctx,
                                                              const ID16& owner_user_id,
                                                              int64_t epoch_id);
  // The owner's key with the highest epoch.
  Result<std::optional<store::MomentEpochKey>> LatestMomentEpochKey(const Context& ctx,
                                                                    const ID16& owner_user_id);
  // The recipient must be a stored contact (the database's foreign-key failure otherwise).
  Status RecordMomentKeyGrant(const Context& ctx, const ID16& owner_user_id, int64_t epoch_id,
                              const ID16& recipient_user_id);
  Result<bool> HasMomentKeyGrant(const Context& ctx, const ID16& owner_user_id, int64_t epoch_id,
                                 const ID16& recipient_user_id);

  // Posts. Saving refreshes the post in place and never loses a downloaded local copy: a stored
  // path stays, a stored local state stays, and known sizes stay when the new row has none.
  // Attachments missing from the list are left alone.
  Status SaveMomentPostWithAttachments(const Context& ctx, const store::MomentPost& post,
                                       std::span<const MomentAttachment> attachments);
  Result<std::optional<store::MomentPost>> MomentPost(const Context& ctx, const ID16& post_id);
  // Newest first (createdAt, then postID, descending), of every author, verified or not; only
  // posts created strictly before `before` when one is given.
  Result<std::vector<store::MomentPost>> MomentTimeline(const Context& ctx,
                                                        std::optional<int64_t> before, int limit);
  Result<std::vector<store::MomentPost>> MomentTimelineByAuthor(const Context& ctx,
                                                                const ID16& author_user_id,
                                                                std::optional<int64_t> before,
                                                                int limit);
  // Its media, comments, likes, activity events and feed entry go with it.
  Status DeleteMomentPost(const Context& ctx, const ID16& post_id);
  Result<std::vector<ID16>> AllMomentPostIDs(const Context& ctx);
  // The trimmed query: 3 or more code points as one phrase of the trigram index, shorter ones
  // as a literal substring of the text; newest first.
  Result<std::vector<store::MomentPost>> SearchMoments(const Context& ctx, std::string_view query,
                                                       int limit);

  // Media, comments, likes.
  Result<std::vector<MomentAttachment>> MomentAttachments(const Context& ctx, const ID16& post_id);
  Status SetMomentAttachmentLocalPath(const Context& ctx, const ID16& blob_id,
                                      std::string_view local_path, int64_t state);
  Status UpsertMomentComment(const Context& ctx, const MomentComment& comment);
  // Oldest first, verified or not.
  Result<std::vector<MomentComment>> MomentComments(const Context& ctx, const ID16& post_id);
  Status DeleteMomentComment(const Context& ctx, const ID16& comment_id);
  // A like given again moves to the new time.
  Status SetMomentLike(const Context& ctx, const MomentLike& like);
  // The post's likes become exactly the snapshot (a liker listed twice keeps the later entry);
  // a like of another post fails with kErrMixedMomentLikes and keeps the old likes.
  Status ReplaceMomentLikes(const Context& ctx, const ID16& post_id,
                            std::span<const MomentLike> likes);
  Status DeleteMomentLike(const Context& ctx, const ID16& post_id, const ID16& liker_user_id);
  Result<std::vector<MomentLike>> MomentLikes(const Context& ctx, const ID16& post_id);

  // The activity list (notifiable events, unread before read, each newest first) and the count of
  // its unread events, read in one snapshot: read apart, an event stored between the two reads
  // showed in the count and not in the list.
  Result<MomentActivityPage> MomentActivities(const Context& ctx, int limit);
  Result<int64_t> UnreadMomentActivityCount(const Context& ctx);
  Status MarkMomentActivityRead(const Context& ctx);

  explicit MomentTable(Database& db) : db_(db) {}

 private:
  Database& db_;
};

namespace detail {

// Row readers shared with the activity and feed queries. The columns come in the order of the
// row type's fields; every ID must be 16 bytes and a mek 32 bytes.
inline constexpr std::string_view kMomentPostColumns =
    "momentPost.postID, momentPost.authorUserID, momentPost.epochID, momentPost.createdAt, "
    "momentPost.text, momentPost.payload, momentPost.sigVerified, momentPost.fetchedAt";
inline constexpr std::string_view kMomentActivityColumns =
    "momentActivityEvent.id, momentActivityEvent.postID, momentActivityEvent.actorUserID, "
    "momentActivityEvent.kind, momentActivityEvent.commentID, momentActivityEvent.text, "
    "momentActivityEvent.createdAt, momentActivityEvent.isRead, momentActivityEvent.isNotifiable";

Result<MomentPost> ScanMomentPost(const Stmt& s);
Result<MomentActivity> ScanMomentActivity(const Stmt& s);

// A limit outside 1..kMaxMomentListLimit becomes kDefaultMomentListLimit.
int MomentListLimit(int limit);

// Runs one SELECT on conn and reads every row with scan (a function of the statement answering
// Result<Row>); the first row that fails to read ends the query with that error.
template <class Scan, class... A>
auto MomentRowsOn(SqlConnection& conn, std::string_view sql, Scan scan, const A&... args)
    -> Result<std::vector<typename std::invoke_result_t<Scan, const Stmt&>::value_type>> {
  using Row = typename std::invoke_result_t<Scan, const Stmt&>::value_type;
  ASSIGN_OR_RETURN(Stmt s, conn.Prepare(sql));
  s.BindAll(args...);
  std::vector<Row> rows;
  for (;;) {
    ASSIGN_OR_RETURN(bool more, s.Step());
    if (!more) return rows;
    ASSIGN_OR_RETURN(Row row, scan(s));
    rows.push_back(std::move(row));
  }
}

// The same on the reader pool.
template <class Scan, class... A>
auto QueryMomentRows(Database& db, const Context& ctx, std::string_view sql, Scan scan,
                     const A&... args) {
  return db.Read(ctx, [&](SqlConnection& conn) { return MomentRowsOn(conn, sql, scan, args...); });
}

// The first row of such a query; absent, without error, when there is none.
template <class Scan, class... A>
auto QueryMomentRow(Database& db, const Context& ctx, std::string_view sql, Scan scan,
                    const A&... args)
    -> Result<std::optional<typename std::invoke_result_t<Scan, const Stmt&>::value_type>> {
  using Row = typename std::invoke_result_t<Scan, const Stmt&>::value_type;
  return db.Read(ctx, [&](SqlConnection& conn) -> Result<std::optional<Row>> {
    ASSIGN_OR_RETURN(Stmt s, conn.Prepare(sql));
    s.BindAll(args...);
    ASSIGN_OR_RETURN(bool found, s.Step());
    if (!found) return std::optional<Row>();
    ASSIGN_OR_RETURN(Row row, scan(s));
    return std::optional<Row>(std::move(row));
  });
}

}  // namespace detail

}  // namespace norvalet::store
