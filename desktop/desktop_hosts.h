// The channel hosts the desktop program runs: one case per host kind, so the program, its tests
// and the end-to-end harness all make the same hosts. A kind that has no host in this build
// gets none, and its channel answers "not implemented".
#pragma once

#include <functional>
#include <memory>

#include "desktop/engine_window.h"
#include "desktop/tray_attention.h"
#include "desktop/voice/pcm_source.h"

namespace norvalet::desktop {

class DesktopHosts final : public ChannelHostFactory {
 public:
  // The tray's parts; tests hand in fakes (a sound player that counts, say).
  std::function<TrayAttentionParts()> trayParts = desktopTrayParts;
  PcmSourceFactory voiceSource = makeAlsaPcmSource;

  std::unique_ptr<QObject> create(HostKind kind, const HostContext& context) override;
  BackdropController::PreviewThemeSink themeSink(QObject* previewHost,
                                                 QObject* captureHost) override;
};

}  // namespace norvalet::desktop
