// The preview pages' two URL schemes. The web engine takes custom schemes only before the
// application object exists, so every program that makes a preview window calls this first.
#pragma once

namespace norvalet::desktop {

void registerPreviewSchemes();

}  // namespace norvalet::desktop
