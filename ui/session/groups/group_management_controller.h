// Group management: the member lists and views of groups and their administration. Today it
// answers the notices of changed group members; its place holds, as they are built, the member
// and view loads, group creation, leaving, renaming, administrators and member changes. It
// writes the state's groups slice.
#pragma once

#include <QString>
#include <map>
#include <optional>

#include "ui/app/app_actions.h"
#include "ui/app/session_context.h"
#include "ui/async/guards.h"

namespace norvalet::ui {

class GroupManagementController {
 public:
  explicit GroupManagementController(SessionContext& context) : m_ctx(context) {}
  GroupManagementController(const GroupManagementController&) = delete;
  GroupManagementController& operator=(const GroupManagementController&) = delete;

  // None of the groups' slots is built yet.
  void install(AppActions& actions);

  // A notice of the core's group-member table; an empty scope means every group.
  void onGroupMemberChanged(const std::optional<QString>& scope);

 private:
  SessionContext& m_ctx;
  // Per conversation, the guard of its member load: every unscoped notice moves all of them on.
  std::map<QString, Generation> m_memberGenerations;
};

}  // namespace norvalet::ui
