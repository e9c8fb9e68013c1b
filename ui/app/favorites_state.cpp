/*
 * Replaces the favorites with a new list sharing the same rows, and notifies every time.
 */
#include "ui/app/favorites_state.h"

namespace norvalet::ui {

void FavoritesState::setFavorites(SharedList<FavoriteSummary> list) {
  m_favorites = makeList(std::vector<Shared<FavoriteSummary>>(*list));
  notify({AppAspect::favorites});
}

}  // namespace norvalet::ui
