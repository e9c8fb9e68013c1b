// The moments' part of the application state: the feed and its paging, the activity list, its
// unread count and reminder, and the composer's unsent draft (which belongs to one account only).
#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "ui/app/state_slice.h"

namespace norvalet::ui {

struct MomentComposerDraft;

class MomentsState : public StateSlice {
 public:
  explicit MomentsState(AppState& state) : StateSlice(state) {}

  const SharedList<MomentPost>& moments() const { return m_moments; }
  bool momentsLoading() const { return m_momentsLoading; }
  bool momentsHasMore() const { return m_momentsHasMore; }
  const SharedList<MomentActivity>& momentActivities() const { return m_momentActivities; }
  qint64 momentActivityUnread() const { return m_momentActivityUnread; }
  const std::optional<QString>& momentReminderActor() const { return m_momentReminderActor; }
  const std::shared_ptr<const MomentComposerDraft>& momentDraft() const { return m_momentDraft; }

  void setMoments(SharedList<MomentPost> list);
  void setMomentPaging(std::optional<bool> hasMore = std::nullopt,
                       std::optional<bool> loading = std::nullopt);
  void setMomentActivities(SharedList<MomentActivity> list);
  void setMomentActivityUnread(qint64 count);
  void setMomentReminderActor(std::optional<QString> userId);
  // Kept without a notification: only the composer reads it, when it opens.
  void setMomentDraft(std::shared_ptr<const MomentComposerDraft> draft) {
    m_momentDraft = std::move(draft);
  }

 private:
  SharedList<MomentPost> m_moments = makeList<MomentPost>();
  bool m_momentsLoading = false;
  bool m_momentsHasMore = true;
  SharedList<MomentActivity> m_momentActivities = makeList<MomentActivity>();
  qint64 m_momentActivityUnread = 0;
  std::optional<QString> m_momentReminderActor;
  std::shared_ptr<const MomentComposerDraft> m_momentDraft;
};

}  // namespace norvalet::ui
