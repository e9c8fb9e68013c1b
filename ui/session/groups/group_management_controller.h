// Group management: the member lists and views of groups and their administration. Today it
// answers the notices of changed group members; its place holds, as they are built, the member
// and view loads, group creation, leaving, renaming, administrators and member changes. It
// writes the state's groups slice.
#pragma once

#include <QString>
#include <optional>

#include "ui/app/app_actions.h"
#include "ui/app/session_context.h"

namespace norvalet::ui {

class GroupManagementController {
 public:
  explicit GroupManagementController(SessionContext& context) : m_ctx(context) {}
  GroupManagementController(const GroupManagementController&) = delete;
  GroupManagementController& operator=(const GroupManagementController&) = delete;

  // None of the groups' slots is built yet.
  void install(AppActions& actions);

  // A notice of the core's group-member table; an empty scope means every group, whose cached
  // member lists are dropped. (The member loads, once built, keep a guard per conversation here
  // that such a notice moves on.)
  void onGroupMemberChanged(const std::optional<QString>& scope);

 private:
  SessionContext& m_ctx;
};

}  // namespace norvalet::ui
