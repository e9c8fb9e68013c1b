#include "ui/session/favorites/favorites_controller.h"

namespace norvalet::ui {

void FavoritesController::install(AppActions& actions) { Q_UNUSED(actions); }

void FavoritesController::signedOut() {
  m_ctx.state().favorites().setFavorites(makeList<FavoriteSummary>());
}

}  // namespace norvalet::ui
