/*
 * Replaces the held moments values and then calls notify(), the assignment coming first so that a
 * listener reads the new value.
 */
#include "ui/app/moments_state.h"

namespace norvalet::ui {

void MomentsState::setMoments(SharedList<MomentPost> list) {
  // A fresh list object, never the caller's, so a comparison by identity sees a change even when
  // the same list is set again; `list` must not be null.
  m_moments = makeList(std::vector<Shared<MomentPost>>(*list));
  notify({AppAspect::moments});
}

void MomentsState::setMomentPaging(std::optional<bool> hasMore, std::optional<bool> loading) {
  if (hasMore) m_momentsHasMore = *hasMore;
  if (loading) m_momentsLoading = *loading;
  notify({AppAspect::moments});
}

void MomentsState::setMomentActivities(SharedList<MomentActivity> list) {
  m_momentActivities = makeList(std::vector<Shared<MomentActivity>>(*list));
  notify({AppAspect::moments});
}

void MomentsState::setMomentActivityUnread(qint64 count) {
  if (count == m_momentActivityUnread) return;
  m_momentActivityUnread = count;
  notify({AppAspect::moments});
}

void MomentsState::setMomentReminderActor(std::optional<QString> userId) {
  if (userId == m_momentReminderActor) return;
  m_momentReminderActor = std::move(userId);
  notify({AppAspect::shell, AppAspect::moments});
}

}  // namespace norvalet::ui
