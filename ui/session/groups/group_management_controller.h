// Group management: the cached view of each group with its permission rules, the member lists,
// the explicit re-synchronisation with the server, group creation and the administration
// actions (leave, rename, administrators, adding and removing members). It writes the state's
// groups slice.
//
// Per group: no view -> (load) view -> (scoped notice) no view, and loaded again at once; an
// unscoped notice forgets every view and reloads the open group's; a failed load forgets it.
//
// Loads are keyed per conversation ("groupView:" and "groupMembers:" and the ID) through the
// refresh coordinator, one run per key at a time; a guard per key makes a load whose key was
// invalidated while it ran drop its answer. The administration actions check the cached view's
// rule for the signed-in user before they ask the core, answer true or false and report their
// own failures as banners; they reload nothing themselves (the core's notices do).
#pragma once

#include <qcoro/qcorotask.h>

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>

#include "ui/app/app_actions.h"
#include "ui/app/group_view.h"
#include "ui/app/session_context.h"
#include "ui/async/guards.h"
#include "ui/async/shared_future.h"

namespace norvalet::ui {

class GroupManagementController {
 public:
  using Permission = std::function<bool(const GroupView& view, const QString& user)>;

  explicit GroupManagementController(SessionContext& context) : m_ctx(context) {}
  GroupManagementController(const GroupManagementController&) = delete;
  GroupManagementController& operator=(const GroupManagementController&) = delete;

  void install(AppActions& actions);
  // The conversation list's reload, which a created group waits for before it is selected; the
  // owner hands it over once the conversations are built.
  void useConversationList(std::function<QCoro::Task<void>()> reload) {
    m_reloadConversations = std::move(reload);
  }

  QCoro::Task<void> refreshGroupView(QString convId);
  // The conversation's cached member list after a load (empty when none is cached).
  QCoro::Task<SharedList<GroupMember>> loadGroupMembers(QString convId);
  QCoro::Task<void> refreshGroup(QString convId);

  // Throws ActionRefused for an empty member list; selects the new group in the chats section.
  QCoro::Task<void> createGroup(QString name, QStringList members);
  QCoro::Task<bool> leaveGroup(QString convId);
  QCoro::Task<bool> renameGroup(QString convId, QString name);
  QCoro::Task<bool> setGroupAdmin(QString convId, QString userId, bool admin);
  QCoro::Task<bool> removeGroupMembers(QString convId, QStringList users);
  QCoro::Task<bool> addGroupMembers(QString convId, QStringList users);

  // A notice of the core's group-member table: the views first, then the member lists. An
  // empty scope means every group.
  void onGroupMemberChanged(const std::optional<QString>& scope);

 private:
  QCoro::Task<void> loadView(QString convId, Generation::Guard generation);
  QCoro::Task<void> loadMembersSnapshot(QString convId);
  void groupViewChanged(const QString& scope);
  SharedFuture<> requestView(const QString& convId);
  void requestMembers(const QString& convId);
  QCoro::Task<bool> runGroupAction(QString convId, QString label, QString method,
                                   QJsonObject extra, Permission allowed);
  Generation& viewGeneration(const QString& convId) { return m_viewGenerations[convId]; }
  Generation& memberGeneration(const QString& convId) { return m_memberGenerations[convId]; }

  SessionContext& m_ctx;
  std::map<QString, Generation> m_viewGenerations;
  std::map<QString, Generation> m_memberGenerations;
  std::function<QCoro::Task<void>()> m_reloadConversations;
};

}  // namespace norvalet::ui
