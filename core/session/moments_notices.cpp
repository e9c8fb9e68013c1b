// The moments notices: the activity list (others' comments and likes on what concerns the user)
// and the reminder that points at the newest thing not yet acknowledged. The store keeps the
// events and viewed marks; here the trackers are switched on once, kept in line after every
// change, and the reminder is worked out and acknowledged.
#include <optional>
#include <string>

#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/session/account_sync.h"
#include "core/session/client.h"
#include "core/session/errors.h"
#include "core/session/moments.h"
#include "core/store/store.h"

namespace norvalet::session {

Status Moments::PrepareMomentNotices(const Context& ctx) {
  const int64_t now = core_.clock().NowUnixMillis();
  RETURN_IF_ERROR(core_.store().moment_activity().InitializeMomentActivity(ctx, now));
  return core_.store().moment_activity().InitializeMomentFeed(ctx, now);
}

void Moments::ReconcileMomentNotices(const Context& ctx) {
  const IdentityPtr id = core_.Identity();
  if (!id) return;
  store::MomentActivityTable& notices = core_.store().moment_activity();
  Status st = notices.ReconcileMomentActivity(ctx, id->UserID);
  if (st) st = notices.ReconcileMomentFeed(ctx, id->UserID);
  if (!st) {
    // Before the first refresh there is nothing to keep in line yet.
    if (st.error().Is(store::kErrMomentNoticesNotInitialized)) return;
    log::Warn("朋友圈提醒对账失败", {{"err", st.error()}});
    return;
  }
  core_.NotifyChanged("momentActivity");
}

Result<MomentReminderInfo> Moments::MomentReminder(const Context& ctx) {
  const IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  MomentReminderInfo out;
  ASSIGN_OR_RETURN(out.activity_unread, core_.store().moments().UnreadMomentActivityCount(ctx));
  ASSIGN_OR_RETURN(store::AccountSettings settings, owner_.account_sync().AccountSettings(ctx));
  if (!settings.moments_reminders.value_or(true)) return out;
  const bool only_direct = settings.moments_only_direct_interactions.value_or(false);

  store::MomentActivityTable& notices = core_.store().moment_activity();
  ASSIGN_OR_RETURN(int64_t acknowledged, notices.MomentReminderAcknowledgedAt(ctx));
  ASSIGN_OR_RETURN(
      std::optional<store::MomentActivity> activity,
      notices.LatestUnacknowledgedMomentActivity(ctx, acknowledged, only_direct, id->UserID));
  ASSIGN_OR_RETURN(std::optional<store::MomentPost> post,
                   notices.LatestUnseenMomentPost(ctx, id->UserID));
  // At equal times the interaction wins: it is about the user, the post only new.
  if (activity && (!post || activity->created_at >= post->created_at)) {
    out.actor_user_id = HexEncode(activity->actor_user_id);
  } else if (post) {
    out.actor_user_id = HexEncode(post->author_user_id);
  }
  return out;
}

Status Moments::AcknowledgeMomentReminder(const Context& ctx, std::span<const ID16> post_ids) {
  if (!core_.Identity()) return Fail(kErrNoIdentity);
  RETURN_IF_ERROR(PrepareMomentNotices(ctx));
  store::MomentActivityTable& notices = core_.store().moment_activity();
  ASSIGN_OR_RETURN(int64_t latest, notices.LatestMomentActivityAt(ctx));
  RETURN_IF_ERROR(notices.AcknowledgeMomentReminder(ctx, latest));
  RETURN_IF_ERROR(notices.MarkMomentFeedViewed(ctx, post_ids));
  core_.NotifyChanged("momentActivity");
  return Ok();
}

}  // namespace norvalet::session
