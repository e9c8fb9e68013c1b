// The host side of "com.ostrand.norvalet/screenshot": the clipboard methods, and the checks and
// cancel of the capture and edit jobs. The capture overlay and the image editor that run those
// jobs are not part of this build yet: a well-formed capture or edit answers "not implemented",
// as the channel did before this host took it.
#pragma once

#include <QObject>
#include <memory>

#include "ui/engine/platform_channel.h"

class QClipboard;

namespace norvalet::desktop {

class ScreenCaptureHost final : public QObject {
  Q_OBJECT

 public:
  ScreenCaptureHost(ui::PlatformChannel* channel, QClipboard& clipboard, QObject* parent = nullptr);
  ~ScreenCaptureHost() override;

 private:
  void handle(const ui::ChannelCall& call, const ui::ChannelResponder& responder);

  ui::PlatformChannel* m_channel;
  QClipboard& m_clipboard;
};

// Serves the screenshot channel of hub until the answer is destroyed, on the application's
// clipboard.
std::unique_ptr<QObject> makeScreenCaptureHost(ui::ChannelHub& hub);

}  // namespace norvalet::desktop
