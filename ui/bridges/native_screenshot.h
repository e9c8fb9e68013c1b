// The interface's way to the desktop program's screenshot channel: screenshots (hiding the main
// window first when asked), the image editor, and the clipboard. Every image that comes back is
// kept at once as a composer draft image, so callers get a file, not bytes. It keeps no state:
// the links it works over are handed in with each call.
#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

#include "ui/async/scheduler.h"
#include "ui/bridges/channel_failure.h"
#include "ui/engine/platform_channel.h"
#include "ui/engine/window_controller.h"

namespace norvalet::ui {

class RichComposerDrafts;

inline constexpr char kScreenshotChannelName[] = "com.ostrand.norvalet/screenshot";
// How long a hidden main window is given to leave the screen before the grab.
inline constexpr Millis kHideBeforeCapture{180};

struct NativeScreenshotLinks {
  PlatformChannel* channel;
  WindowController* window;
  RichComposerDrafts* drafts;
  Scheduler* scheduler;
};

// An image that cannot be read as one.
class ImageReadError : public std::runtime_error {
 public:
  ImageReadError() : std::runtime_error("无法读取图片") {}
  QString message() const { return QStringLiteral("无法读取图片"); }
};

class NativeScreenshot {
 public:
  // The stored draft image, or nothing when the user cancelled. Channel refusals throw
  // ChannelFailure (the window hidden for the grab is shown and focused all the same), a failed
  // store DraftsWriteError.
  static QCoro::Task<std::optional<QString>> capture(NativeScreenshotLinks links, bool hideWindow);
  static QCoro::Task<std::optional<QString>> edit(NativeScreenshotLinks links, QByteArray png);
  static QCoro::Task<void> cancel(NativeScreenshotLinks links);
  // The clipboard's map ("fragment", "files" or "png"), or nothing when it holds none of them.
  static QCoro::Task<std::optional<ChannelValue>> readClipboard(NativeScreenshotLinks links);
  static QCoro::Task<void> writeClipboard(NativeScreenshotLinks links, QByteArray png,
                                          QString text = {}, QString fragment = {},
                                          std::optional<QString> sourcePath = std::nullopt);
  static QCoro::Task<void> writeFilesClipboard(NativeScreenshotLinks links, QStringList paths);
  // The first frame of the file's image as PNG; throws ImageReadError.
  static QByteArray encodePng(const QString& path);
};

}  // namespace norvalet::ui
