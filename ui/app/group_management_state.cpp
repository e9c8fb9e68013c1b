/*
 * Caches group views and member lists by conversation ID and notifies when they change. Members
 * live in a map plus a vector that records the order in which conversations were first cached;
 * both must always hold the same IDs, so every insertion and removal touches the two together.
 */
#include "ui/app/group_management_state.h"

#include <algorithm>

namespace norvalet::ui {
namespace {

// Compares position by position, so the same members in another order count as a change.
bool sameMembers(const std::vector<Shared<GroupMember>>& a,
                 const std::vector<Shared<GroupMember>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const GroupMember& x = *a[i];
    const GroupMember& y = *b[i];
    if (x.userId != y.userId || x.displayName != y.displayName || x.joinedEpoch != y.joinedEpoch ||
        x.leftEpoch != y.leftEpoch || x.isAdmin != y.isAdmin) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::shared_ptr<const GroupView> GroupManagementState::groupViewOf(const QString& convId) const {
  // Null means that nothing is cached for this conversation.
  const auto found = m_groupViews.find(convId);
  return found == m_groupViews.end() ? nullptr : found->second;
}

SharedList<GroupMember> GroupManagementState::groupMembersOf(const QString& convId) const {
  const auto found = m_groupMembers.find(convId);
  return found == m_groupMembers.end() ? nullptr : found->second;
}

std::optional<QString> GroupManagementState::memberDisplayName(const QString& userId) const {
  // The earliest cached group with a non-empty name wins: if g1 was cached before g2 and both name
  // the user, g1's name is returned. The at() below throws if an ID here has no entry in the map.
  for (const QString& convId : m_groupMemberOrder) {
    for (const auto& member : *m_groupMembers.at(convId)) {
      if (member->userId == userId && !member->displayName.isEmpty()) return member->displayName;
    }
  }
  return std::nullopt;
}

void GroupManagementState::setGroupView(const QString& convId,
                                        std::shared_ptr<const GroupView> view) {
  if (!view) {
    // A null view removes the entry, and removing one that was not there stays silent.
    if (m_groupViews.erase(convId) == 0) return;
  } else {
    m_groupViews[convId] = std::move(view);
  }
  notify({AppAspect::chat, AppAspect::conversations});
}

void GroupManagementState::invalidateGroupViews() {
  if (m_groupViews.empty()) return;
  m_groupViews.clear();
  notify({AppAspect::chat, AppAspect::conversations});
}

void GroupManagementState::setGroupMembers(const QString& convId, SharedList<GroupMember> members) {
  const auto cached = m_groupMembers.find(convId);
  if (cached != m_groupMembers.end() && sameMembers(*cached->second, *members)) return;
  // Only a new conversation is appended; refreshing a cached one keeps its place, so name lookups
  // stay stable.
  if (cached == m_groupMembers.end()) m_groupMemberOrder.push_back(convId);
  m_groupMembers[convId] = makeList(std::vector<Shared<GroupMember>>(*members));
  notify({AppAspect::conversations, AppAspect::chat, AppAspect::rowEnvironment});
}

void GroupManagementState::invalidateOtherGroupMembers(const QString& convId) {
  const bool othersCached = std::any_of(m_groupMembers.begin(), m_groupMembers.end(),
                                        [&](const auto& entry) { return entry.first != convId; });
  // Without this, a call with only convId cached, or nothing at all, would send a notice for no
  // change.
  if (!othersCached) return;
  std::erase_if(m_groupMembers, [&](const auto& entry) { return entry.first != convId; });
  // Drops the same IDs from the order as from the map, which keeps memberDisplayName's lookups
  // valid.
  std::erase_if(m_groupMemberOrder, [&](const QString& id) { return id != convId; });
  notify({AppAspect::conversations, AppAspect::rowEnvironment});
}

void GroupManagementState::invalidateGroupMembers() {
  if (m_groupMembers.empty()) return;
  m_groupMembers.clear();
  m_groupMemberOrder.clear();
  notify({AppAspect::conversations, AppAspect::rowEnvironment});
}

}  // namespace norvalet::ui
