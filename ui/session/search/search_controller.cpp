#include "ui/session/search/search_controller.h"

namespace norvalet::ui {

void SearchController::install(AppActions& actions) { Q_UNUSED(actions); }

}  // namespace norvalet::ui
