// The desktop's services around a previewed file on Linux: the type's default program from
// GIO, "open with" through the desktop portal's chooser, and the file on the clipboard.
#pragma once

#include "desktop/preview/preview_page.h"

namespace norvalet::desktop {

// The display name of the default program for the file's type (GIO, from the name alone);
// nothing when there is none, or when it is this program (by name or by executable).
std::optional<QString> defaultProgramName(const QString& path, const QString& ownExecutable);

class DesktopPreviewShell final : public PreviewShell {
 public:
  std::optional<QString> defaultAppName(const QString& path) override;
  // The portal's OpenURI.OpenFile with its chooser ("ask"); without a portal, the default
  // program through the desktop services. No shell is ever run.
  void openWith(const QString& path) override;
  bool copyFile(const QString& path) override;
};

}  // namespace norvalet::desktop
