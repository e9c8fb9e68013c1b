// The favorites. Today it empties the state's favorites slice when the account signs out; its
// place holds, as they are built, the favorite loads, edits, tags, notes and search.
#pragma once

#include "ui/app/app_actions.h"
#include "ui/app/session_context.h"

namespace norvalet::ui {

class FavoritesController {
 public:
  explicit FavoritesController(SessionContext& context) : m_ctx(context) {}
  FavoritesController(const FavoritesController&) = delete;
  FavoritesController& operator=(const FavoritesController&) = delete;

  // None of the favorites' slots is built yet.
  void install(AppActions& actions);
  void signedOut();

 private:
  SessionContext& m_ctx;
};

}  // namespace norvalet::ui
