// Documents, audio and video of messages and favorites in the desktop program's preview windows:
// the file is copied into a folder of its own under the private temporary root and the host is
// asked to show it; the page's buttons come back as the caller's actions.
//
// Design note. One open record per category (its staged folder, file, message ID and actions)
// from a successful open until that category's window closes or a newer open replaces it; the
// replaced folder is deleted once the newer open succeeded. Staged folders a crashed process left
// are swept at creation (the media viewer's are left alone). Availability is asked once.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <map>
#include <optional>

#include "ui/bridges/file_preview_channel.h"
#include "ui/bridges/preview_category.h"

namespace norvalet::ui {

struct FilePreviewActions {
  using Action = std::function<void(const QString& messageId)>;
  Action forward, saveAs, reveal, openExternal, favorite;
};

struct FilePreviewLauncherOptions {
  // The folder the staged copies live in; empty: "Norvalet-Preview" under the private root.
  QString stagingRoot;
  // The web view's data folder; empty: "WebEngine" beside the preferences file.
  QString userDataDir;
};

// The launcher's mode for a category and name: "pdf", "video", "audio", "doc" or "unsupported".
QString previewMode(PreviewCategory category, const QString& fileName);

class FilePreviewLauncher {
 public:
  FilePreviewLauncher(PlatformChannel* channel, FilePreviewLauncherOptions options = {});
  // The channel's document handlers go with it: a window closing later reaches nothing.
  ~FilePreviewLauncher();
  FilePreviewLauncher(const FilePreviewLauncher&) = delete;
  FilePreviewLauncher& operator=(const FilePreviewLauncher&) = delete;

  // The process's one launcher, made on first use over that channel.
  static FilePreviewLauncher& shared(PlatformChannel* channel);

  // True when the host took the preview; false when this file is not previewed here (an image,
  // no category, previews unavailable, the host "unavailable"). Other failures are thrown, the
  // staged folder removed first.
  QCoro::Task<bool> open(FilePreviewActions actions, std::optional<qint64> size, QString fileName,
                         QString messageId, QString path);

  // The staged folder of a category's open preview (tests look).
  std::optional<QString> stagedFolder(const QString& category) const;

 private:
  struct OpenPreview {
    QString folder;
    QString file;
    QString messageId;
    FilePreviewActions actions;
  };

  QString stagingRoot() const;
  void sweepStale() const;
  void onAction(const QString& category, const QString& action, const QString& messageId);
  void onClosed(const QString& category);

  FilePreviewChannel m_channel;
  FilePreviewLauncherOptions m_options;
  std::map<QString, OpenPreview> m_open;
  std::optional<bool> m_available;
};

}  // namespace norvalet::ui
