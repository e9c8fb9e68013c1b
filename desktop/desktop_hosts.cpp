#include "desktop/desktop_hosts.h"

namespace norvalet::desktop {

std::unique_ptr<QObject> DesktopHosts::create(HostKind kind, const HostContext& context) {
  (void)context;
  switch (kind) {
    case HostKind::TrayAttention:
    case HostKind::FileDragSource:
    case HostKind::VoiceCapture:
    case HostKind::FilePreviewHost:
    case HostKind::ScreenCapture:
    case HostKind::SettingsWindowHost:
      return nullptr;
  }
  return nullptr;
}

}  // namespace norvalet::desktop
