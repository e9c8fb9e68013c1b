// The groups' part of the application state: the group-management views and the member lists
// cached per conversation. Member lists keep the order in which they were first cached, since the
// first list that names a user gives that user's display name.
#pragma once

#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "ui/app/state_slice.h"

namespace norvalet::ui {

struct GroupView;

class GroupManagementState : public StateSlice {
 public:
  explicit GroupManagementState(AppState& state) : StateSlice(state) {}

  const std::map<QString, std::shared_ptr<const GroupView>>& groupViews() const {
    return m_groupViews;
  }
  // The group-management views' cache; none when no view is loaded.
  std::shared_ptr<const GroupView> groupViewOf(const QString& convId) const;
  const std::map<QString, SharedList<GroupMember>>& groupMembers() const { return m_groupMembers; }
  SharedList<GroupMember> groupMembersOf(const QString& convId) const;
  // The first non-empty name a cached member list gives the user, in caching order.
  std::optional<QString> memberDisplayName(const QString& userId) const;

  // Stores the view, or forgets it for none; notifies chat and conversations when anything changed.
  void setGroupView(const QString& convId, std::shared_ptr<const GroupView> view);
  // Forgets every view; nothing is notified when none was cached.
  void invalidateGroupViews();
  // Notifies only when a row differs in a field the screens show.
  void setGroupMembers(const QString& convId, SharedList<GroupMember> members);
  void invalidateOtherGroupMembers(const QString& convId);
  void invalidateGroupMembers();

 private:
  std::map<QString, std::shared_ptr<const GroupView>> m_groupViews;
  std::map<QString, SharedList<GroupMember>> m_groupMembers;
  std::vector<QString> m_groupMemberOrder;
};

}  // namespace norvalet::ui
