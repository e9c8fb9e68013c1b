// The desktop's own file dialogs. Qt shows them through the desktop portal only with the
// portal's platform theme, which has to be chosen before the application exists; it is chosen
// where a portal with a file chooser runs on the session bus and the person chose no theme of
// their own. Elsewhere Qt's own dialog stands in (in Chinese, ui/media/file_dialogs.h).
#pragma once

#include <optional>
#include <string>

namespace norvalet::desktop {

// The version of the file chooser that the portal on the bus at `address` offers; none when
// no portal runs there (none is started for the asking) or it does not answer within a second.
std::optional<unsigned> fileChooserPortalVersion(const std::string& address);

// Sets QT_QPA_PLATFORMTHEME to the portal's theme when it is not set, a session bus is named
// and its portal offers a file chooser. Called before the application is made.
void preferPortalFileDialogs();

}  // namespace norvalet::desktop
