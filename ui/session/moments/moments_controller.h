// The moments. Today it resets the state's moments slice when the account signs out; its place
// holds, as they are built, the feed and its pages, publishing, comments, likes, the activity
// list and the reminder.
#pragma once

#include "ui/app/app_actions.h"
#include "ui/app/session_context.h"

namespace norvalet::ui {

class MomentsController {
 public:
  explicit MomentsController(SessionContext& context) : m_ctx(context) {}
  MomentsController(const MomentsController&) = delete;
  MomentsController& operator=(const MomentsController&) = delete;

  // None of the moments' slots is built yet.
  void install(AppActions& actions);
  void signedOut();

 private:
  SessionContext& m_ctx;
};

}  // namespace norvalet::ui
