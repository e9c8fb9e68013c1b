// What the chat's attachments reach outside the window: the desktop program's channels (dragging
// files out, the preview windows), the media window's launcher, the system's default program and
// file manager, and the recognition program that plays voice messages. The main window installs
// them on its root; a chat view looks them up above itself, and every part may be absent (tests,
// a window without a desktop program).
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/bridges/media_viewer_launcher.h"
#include "ui/bridges/voice_playback.h"
#include "ui/engine/platform_channel.h"

class QWidget;

namespace norvalet::ui {

// What the chat asks the media window to show: the launcher's entries, actions and fetch, the
// clicked entry's place and whether its text panel opens at once.
struct MediaViewerRequest {
  MediaViewerActions actions;
  std::vector<MediaViewerEntry> entries;
  MediaViewerFetch fetch;
  int startIndex = 0;
  bool showOcrPanel = false;
};

struct AttachmentHosts {
  QPointer<PlatformChannel> fileDrag;
  QPointer<PlatformChannel> filePreview;
  // The media window; true when it opened. Absent, or false, without a desktop program that
  // offers one: the in-window image viewer then stands in.
  std::function<QCoro::Task<bool>(MediaViewerRequest)> openMediaViewer;
  // The system's default program for a file URL (the desktop services by default).
  std::function<bool(const QUrl&)> openUrl;
  // Shows the file selected in the file manager; false when nothing could show it.
  std::function<QCoro::Task<bool>(QString path)> showInFileManager;
  RecognitionFactory voiceEngines;
  // Why the preview windows cannot open, once per process (see FilePreviewChannel); absent or
  // nothing when they can, or once it has been told.
  std::function<std::optional<QString>()> takePreviewNotice;

  // The desktop program's channels of the hub, the default program and file manager of the
  // desktop.
  static std::shared_ptr<AttachmentHosts> forHub(ChannelHub* hub);
};

class AttachmentHostsScope {
 public:
  static void install(QWidget* root, std::shared_ptr<AttachmentHosts> hosts);
  // The hosts of the nearest scope above (or at) view; the desktop's defaults, without any
  // channel, when none is installed.
  static std::shared_ptr<AttachmentHosts> of(const QWidget* view);
};

// The freedesktop file manager's ShowItems with the file's URI over the session bus; the
// containing folder through the default program when no file manager answers.
QCoro::Task<bool> showInDesktopFileManager(QString path, std::function<bool(const QUrl&)> openUrl);

}  // namespace norvalet::ui
