// What the chat information panel of a group shows and allows, decided from the group's cached
// view and the signed-in user: the order of the member grid, which controls show and which are
// enabled, the candidates of the member picker, and when the rename dialog may save.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "ui/app/group_view.h"
#include "ui/app/models.h"

namespace norvalet::ui {

// Which group actions of the state are installed.
struct GroupActionsPresent {
  bool rename = false;
  bool add = false;
  bool remove = false;
  bool setAdmin = false;
  bool leave = false;
};

struct GroupControls {
  bool renameAllowed = false;  // the name row opens the rename dialog (and shows its chevron)
  bool showAdd = false;
  bool showRemove = false;
  bool showLeave = false;
  bool showCreatorNote = false;
  // Shown under the name row when the group cannot be changed; red for an unhealthy group.
  std::optional<QString> notice;
  bool noticeIsError = false;
};

// `members` are the user IDs the grid lists (the view's, or the cached ones without a view).
GroupControls groupControls(const GroupView* view, const std::optional<QString>& me,
                            const QStringList& members, const GroupActionsPresent& present);

struct GroupTileMember {
  QString userId;
  QString name;
  QString role;  // "群主", "管理员" or empty
};

// By rank (creator, administrators, the others), then by name in code-value order. Without a view
// the cached members that have not left are listed, all without a role.
std::vector<GroupTileMember> groupGridMembers(
    const GroupView* view, const std::vector<GroupMember>& cached,
    const std::function<QString(const QString& userId, const QString& fallback)>& currentName);

// A tap on a member's tile opens the administrator dialog (else the member's profile).
bool memberOpensAdminDialog(const GroupView* view, const std::optional<QString>& me,
                            const QString& member, const GroupActionsPresent& present);

struct PickerCandidate {
  QString userId;
  QString label;
};
// Remove mode: the members the user may remove; add mode: the contacts who are neither the user
// nor members. None unless the view exists and the user may change the group.
std::vector<PickerCandidate> groupPickerCandidates(
    const GroupView* view, const std::optional<QString>& me,
    const std::vector<ContactSummary>& contacts, bool removing,
    const std::function<QString(const QString&)>& displayNameOfUser);
// The ticked IDs that are still candidates, in the order they were ticked.
QStringList tickedCandidates(const QStringList& selected,
                             const std::vector<PickerCandidate>& candidates);

bool renameCanSave(const QString& text, const QString& initial, const GroupView* view,
                   const std::optional<QString>& me);

}  // namespace norvalet::ui
