#include "ui/session/groups/group_management_controller.h"

namespace norvalet::ui {

void GroupManagementController::install(AppActions& actions) { Q_UNUSED(actions); }

void GroupManagementController::onGroupMemberChanged(const std::optional<QString>& scope) {
  if (!scope.value_or(QString()).isEmpty()) return;
  m_ctx.state().groups().invalidateGroupMembers();
}

}  // namespace norvalet::ui
