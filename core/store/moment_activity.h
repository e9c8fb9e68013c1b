// The moments notices: activity events (someone commented on or liked a post that concerns the
// user) and the new-post feed (another user's post not looked at yet), both derived from the
// stored posts, comments and likes, plus the reminder bookkeeping.
//
// Each kind is enabled once per database; content that existed at enabling never produces a
// notice. After that every reconcile adds what is new and withdraws what no longer qualifies. An
// event once stored as not notifiable stays so: no reconcile raises it again.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/store/database.h"
#include "core/store/moments.h"

namespace norvalet::store {

// Reconciling a kind of notice that has not been enabled; callers take it as nothing to do.
inline const ErrorKind kErrMomentNoticesNotInitialized{"store: 朋友圈提醒尚未初始化"};

// MarkMomentFeedViewed binds at most this many IDs per statement.
inline constexpr size_t kMomentFeedBatchSize = 500;

class MomentActivityTable {
 public:
  // Enables activity tracking once at enabled_at (ms); the comments and likes stored by then
  // are recorded as read, not notifiable events. Later calls change nothing.
  Status InitializeMomentActivity(const Context& ctx, int64_t enabled_at);
  // Enables the feed once; every post stored by then counts as viewed.
  Status InitializeMomentFeed(const Context& ctx, int64_t enabled_at);

  // own_user_id is the account's own user ID. Both fail with kErrMomentNoticesNotInitialized
  // before their kind is enabled.
  Status ReconcileMomentActivity(const Context& ctx, const ID16& own_user_id);
  Status ReconcileMomentFeed(const Context& ctx, const ID16& own_user_id);

  // The newest verified post of another user, created at or after the feed's enabling, that
  // the feed holds unviewed; absent when none or the feed is not enabled.
  Result<std::optional<MomentPost>> LatestUnseenMomentPost(const Context& ctx,
                                                           const ID16& own_user_id);
  // Stored verified posts among the IDs become viewed; others are skipped. Batches of
  // kMomentFeedBatchSize; the first failing batch ends the call, earlier ones stay applied.
  Status MarkMomentFeedViewed(const Context& ctx, std::span<const ID16> post_ids);

  // The time (ms) up to which the user acknowledged reminders; 0 before the feed is enabled.
  Result<int64_t> MomentReminderAcknowledgedAt(const Context& ctx);
  // Only ever raises the acknowledged time.
  Status AcknowledgeMomentReminder(const Context& ctx, int64_t acknowledged_at);
  // The newest time of a notifiable event; 0 when there is none.
  Result<int64_t> LatestMomentActivityAt(const Context& ctx);
  // The newest notifiable unread event created strictly after `after` whose post is still
  // stored. only_direct keeps events on the user's own posts and comments that verifiably reply
  // to a verified comment of the user on the same post.
  Result<std::optional<MomentActivity>> LatestUnacknowledgedMomentActivity(const Context& ctx,
                                                                           int64_t after,
                                                                           bool only_direct,
                                                                           const ID16& own_user_id);

  explicit MomentActivityTable(Database& db) : db_(db) {}

 private:
  Database& db_;
};

}  // namespace norvalet::store
