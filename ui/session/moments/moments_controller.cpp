#include "ui/session/moments/moments_controller.h"

namespace norvalet::ui {

void MomentsController::install(AppActions& actions) { Q_UNUSED(actions); }

void MomentsController::signedOut() {
  MomentsState& moments = m_ctx.state().moments();
  moments.setMoments(makeList<MomentPost>());
  moments.setMomentActivities(makeList<MomentActivity>());
  moments.setMomentPaging(/*hasMore=*/true, /*loading=*/false);
  moments.setMomentReminderActor(std::nullopt);
  moments.setMomentActivityUnread(0);
}

}  // namespace norvalet::ui
