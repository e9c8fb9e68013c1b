// Between the text scale and the keepers of followed sizes: a change of the scale reaches every
// widget whose size is followed, which Qt's own font change does not (it passes a widget by when
// the widget set its own size).
#pragma once

namespace norvalet::ui::detail {

void refollowTextSizes();

}  // namespace norvalet::ui::detail
