// The favorites' part of the application state: the account's favorites as last loaded.
#pragma once

#include "ui/app/state_slice.h"

namespace norvalet::ui {

class FavoritesState : public StateSlice {
 public:
  explicit FavoritesState(AppState& state) : StateSlice(state) {}

  const SharedList<FavoriteSummary>& favorites() const { return m_favorites; }
  void setFavorites(SharedList<FavoriteSummary> list);

 private:
  SharedList<FavoriteSummary> m_favorites = makeList<FavoriteSummary>();
};

}  // namespace norvalet::ui
