/*
 * Makes the host object for a requested kind, wiring it to its channel on the hub and to what else
 * it needs from the context. The caller owns the result and sees it only as a QObject, so the
 * theme sink has to recover the preview and capture types before it can pass the dark flag on.
 */
#include "desktop/desktop_hosts.h"

#include <QPointer>

#include "desktop/capture/screen_capture_host.h"
#include "desktop/file_drag_source.h"
#include "desktop/preview/file_preview_host.h"
#include "desktop/preview/preview_host.h"
#include "desktop/settings_window_host.h"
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
      return makeFilePreviewHost(*context.hub);
    case HostKind::ScreenCapture:
      return makeScreenCaptureHost(*context.hub);
    case HostKind::SettingsWindowHost:
      return std::make_unique<SettingsWindowHost>(*context.hub, context.window, context.entry,
                                                  context.arguments);
  }
  // Reached for a kind without a case above; the caller must accept null.
  return nullptr;
}

BackdropController::PreviewThemeSink DesktopHosts::themeSink(QObject* previewHost,
                                                             QObject* captureHost) {
  FilePreviewHost* preview = filePreviewHostOf(previewHost);
  auto* capture = qobject_cast<ScreenCaptureHost*>(captureHost);
  // An empty function tells the caller that neither host takes the theme.
  if (!preview && !capture) return {};
  // The backdrop goes before the hosts at teardown, but a guard costs nothing should that change.
  return [previewMade = QPointer<QObject>(previewHost), preview,
          capture = QPointer<ScreenCaptureHost>(capture)](bool dark) {
    // preview is a plain pointer derived from previewHost; previewMade clears itself when that
    // object is destroyed and so must be tested with it.
    if (previewMade && preview) preview->setDarkMode(dark);
    if (capture) capture->setDarkMode(dark);
  };
}

}  // namespace norvalet::desktop
