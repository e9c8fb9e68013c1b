#include "desktop/desktop_hosts.h"

#include "desktop/file_drag_source.h"
#include "desktop/voice/voice_capture.h"

namespace norvalet::desktop {

std::unique_ptr<QObject> DesktopHosts::create(HostKind kind, const HostContext& context) {
  switch (kind) {
    case HostKind::TrayAttention:
      return std::make_unique<TrayAttention>(context.hub->channel(kMessageAlertsChannel),
                                             context.window, trayParts());
    case HostKind::FileDragSource:
      return std::make_unique<FileDragSource>(context.hub->channel(kFileDragChannel),
                                              context.window);
    case HostKind::VoiceCapture:
      return std::make_unique<VoiceCapture>(context.hub->channel(kVoiceChannel), voiceSource);
    case HostKind::FilePreviewHost:
    case HostKind::ScreenCapture:
    case HostKind::SettingsWindowHost:
      return nullptr;
  }
  return nullptr;
}

}  // namespace norvalet::desktop
