#include "desktop/desktop_hosts.h"

#include <QPointer>

#include "desktop/capture/screen_capture_host.h"
#include "desktop/file_drag_source.h"
#include "desktop/preview/file_preview_host.h"
#include "desktop/preview/preview_host.h"

namespace norvalet::desktop {

std::unique_ptr<QObject> DesktopHosts::create(HostKind kind, const HostContext& context) {
  switch (kind) {
    case HostKind::TrayAttention:
      return std::make_unique<TrayAttention>(context.hub->channel(kMessageAlertsChannel),
                                             context.window, trayParts());
    case HostKind::FileDragSource:
      return std::make_unique<FileDragSource>(context.hub->channel(kFileDragChannel),
                                              context.window);
    case HostKind::FilePreviewHost:
      return makeFilePreviewHost(*context.hub);
    case HostKind::ScreenCapture:
      return makeScreenCaptureHost(*context.hub);
    case HostKind::VoiceCapture:
    case HostKind::SettingsWindowHost:
      return nullptr;
  }
  return nullptr;
}

BackdropController::PreviewThemeSink DesktopHosts::previewThemeSink(QObject* previewHost) {
  FilePreviewHost* host = filePreviewHostOf(previewHost);
  if (!host) return {};
  // The backdrop goes before the hosts at teardown, but a guard costs nothing should that change.
  return [made = QPointer<QObject>(previewHost), host](bool dark) {
    if (made) host->setDarkMode(dark);
  };
}

}  // namespace norvalet::desktop
