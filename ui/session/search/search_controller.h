// Search and chat history: the place of the message and moments searches, the paged history of
// one conversation and the location of one message in it. None of them is built yet, so it
// fills no slot and owns no load.
#pragma once

#include "ui/app/app_actions.h"
#include "ui/app/session_context.h"

namespace norvalet::ui {

class SearchController {
 public:
  explicit SearchController(SessionContext& context) : m_ctx(context) {}
  SearchController(const SearchController&) = delete;
  SearchController& operator=(const SearchController&) = delete;

  void install(AppActions& actions);

 private:
  [[maybe_unused]] SessionContext& m_ctx;
};

}  // namespace norvalet::ui
