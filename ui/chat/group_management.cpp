/*
 * Turns a group's view, the signed-in user and the installed actions into plain values that the UI
 * can show. The functions keep no state and change none of their inputs, so each answer holds just
 * for the view passed in and must be asked for again when the view changes. Permission questions
 * go to GroupView; this code combines its answers with the missing-view and signed-out cases. The
 * picker's two steps belong together: groupPickerCandidates gives the current choices, and
 * tickedCandidates cuts an earlier selection down to them.
 */
#include "ui/chat/group_management.h"

#include <algorithm>

namespace norvalet::ui {

GroupControls groupControls(const GroupView* view, const std::optional<QString>& me,
                            const QStringList& members, const GroupActionsPresent& present) {
  GroupControls out;
  if (!view) {
    out.notice = QStringLiteral("群信息暂不可用，请稍后重新打开。");
    return out;
  }
  const QString actor = me.value_or(QString());
  // Without a signed-in user this is false, so the empty actor is not used for any later
  // permission check.
  const bool canChange = me && view->canChange(actor);
  // Health is tested first, so an unhealthy group shows the error even when the user may not
  // change it.
  if (!view->healthy) {
    out.notice = QStringLiteral("群状态异常：成员记录校验不通过，暂不可管理群聊。");
    out.noticeIsError = true;
  } else if (!canChange) {
    out.notice = QStringLiteral("你已不在此群聊中");
  }
  if (!canChange) return out;
  out.renameAllowed = present.rename;
  out.showAdd = present.add;
  // The control needs at least one member this user can remove, not just the right to manage.
  out.showRemove = present.remove && view->canManage(actor) &&
                   std::any_of(members.begin(), members.end(), [&](const QString& member) {
                     return view->canRemove(actor, member);
                   });
  // The creator gets a note in place of the leave control.
  if (view->isCreator(actor)) {
    out.showCreatorNote = true;
  } else {
    out.showLeave = present.leave && view->canLeave(actor);
  }
  return out;
}

std::vector<GroupTileMember> groupGridMembers(
    const GroupView* view, const std::vector<GroupMember>& cached,
    const std::function<QString(const QString&, const QString&)>& currentName) {
  // The rank is kept beside the tile just for sorting: creator 0, administrator 1, anyone else 2.
  // The creator test comes first, so a creator who is also in the admin list gets 0.
  std::vector<std::pair<int, GroupTileMember>> ranked;
  if (view) {
    for (const QString& id : view->members) {
      const int rank = view->isCreator(id) ? 0 : view->isAdmin(id) ? 1 : 2;
      const QString role = rank == 0   ? QStringLiteral("群主")
                           : rank == 1 ? QStringLiteral("管理员")
                                       : QString();
      ranked.push_back({rank, {id, currentName(id, view->displayNames.value(id)), role}});
    }
  } else {
    for (const GroupMember& member : cached) {
      if (member.leftEpoch) continue;
      // Without a view the cached row's own name is the fallback, so no tile goes nameless.
      ranked.push_back(
          {2, {member.userId, currentName(member.userId, member.displayName), QString()}});
    }
  }
  // Case-sensitive, so within a rank "Zed" comes before "alice". Members equal in rank and name
  // keep their source order.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return QString::compare(a.second.name, b.second.name, Qt::CaseSensitive) < 0;
  });
  std::vector<GroupTileMember> out;
  for (auto& [rank, member] : ranked) out.push_back(std::move(member));
  return out;
}

bool memberOpensAdminDialog(const GroupView* view, const std::optional<QString>& me,
                            const QString& member, const GroupActionsPresent& present) {
  return view && me && present.setAdmin && view->canSetAdmin(*me, member);
}

std::vector<PickerCandidate> groupPickerCandidates(
    const GroupView* view, const std::optional<QString>& me,
    const std::vector<ContactSummary>& contacts, bool removing,
    const std::function<QString(const QString&)>& displayNameOfUser) {
  std::vector<PickerCandidate> out;
  if (!view || !me || !view->canChange(*me)) return out;
  if (removing) {
    for (const QString& id : view->members) {
      if (!view->canRemove(*me, id)) continue;
      QString label = view->displayNames.value(id);
      // The lookup is used when the view has no name for the member; an empty function leaves the
      // label empty.
      if (label.isEmpty() && displayNameOfUser) label = displayNameOfUser(id);
      out.push_back({id, label});
    }
    return out;
  }
  for (const ContactSummary& contact : contacts) {
    if (contact.userId == *me || view->isMember(contact.userId)) continue;
    out.push_back({contact.userId, contact.displayName});
  }
  return out;
}

// Selected {"a2", "n", "m"} against candidates m and a2 gives {"a2", "m"}.
QStringList tickedCandidates(const QStringList& selected,
                             const std::vector<PickerCandidate>& candidates) {
  QStringList out;
  for (const QString& id : selected) {
    const bool still = std::any_of(candidates.begin(), candidates.end(),
                                   [&](const PickerCandidate& c) { return c.userId == id; });
    if (still) out << id;
  }
  return out;
}

// The typed text is trimmed but `initial` is compared as it stands: " Team " against "Team" cannot
// be saved, while "Team" against an initial "Team " can.
bool renameCanSave(const QString& text, const QString& initial, const GroupView* view,
                   const std::optional<QString>& me) {
  const QString name = text.trimmed();
  return !name.isEmpty() && name != initial && view && me && view->canChange(*me);
}

}  // namespace norvalet::ui
