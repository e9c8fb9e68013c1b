// The media window's interface side: the conversation's images and videos staged into one
// session folder under the private temporary root, the page told what to show, the page's
// requests answered (a file still to fetch, OCR of an image, the clipboard) and its buttons
// handed to the caller.
//
// Design note.
// States: no session -> session (made by the first open, kept in place by every further open
// while the window stays) -> no session (the window closed, or an open failed).
// Invariants: the generation grows with every open and every clear; work that began under an
// older generation records nothing and sends nothing. At most one load and one recognition run
// per item. A session folder is deleted only when its window closed or its open failed; folders
// of a process that ended with the window open stay under the private root.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "ui/bridges/file_preview_channel.h"
#include "ui/bridges/local_recognition.h"
#include "ui/bridges/ocr_layout.h"

namespace norvalet::ui {

enum class MediaViewerKind { image, video };

struct MediaViewerEntry {
  QString id;  // the attachment's blob ID in hexadecimal, unique in the list
  QString name;
  MediaViewerKind kind = MediaViewerKind::image;
  std::optional<qint64> size;
  std::optional<QString> path;
  std::optional<QString> thumbPath;
};

struct MediaViewerActions {
  using Action = std::function<void(const MediaViewerEntry&)>;
  Action forward, favorite, saveAs, reveal, openExternal;
  // Not waited for.
  Action viewed;
  std::function<void(const MediaViewerEntry&, const QString& error)> copyFailed;
};

// The local file of an entry, fetched by the caller, or nothing.
using MediaViewerFetch =
    std::function<QCoro::Task<std::optional<QString>>(const MediaViewerEntry& entry)>;

struct MediaViewerOpenOptions {
  bool showOcrPanel = false;
};

// Refused entries: IDs not hexadecimal or repeated.
class MediaViewerArgumentError : public std::invalid_argument {
 public:
  MediaViewerArgumentError()
      : std::invalid_argument("entries: 媒体 ID 无效或重复"),
        m_name(QStringLiteral("entries")),
        m_message(QStringLiteral("媒体 ID 无效或重复")) {}
  const QString& name() const { return m_name; }
  const QString& message() const { return m_message; }

 private:
  QString m_name;
  QString m_message;
};

struct MediaViewerLauncherOptions {
  // The folder the session folders live in; empty: "Norvalet-Preview" under the private root.
  QString stagingRoot;
  // The web view's data folder; empty: "WebEngine" beside the preferences file.
  QString userDataDir;
  LocalRecognitionOptions recognition;
};

// The address of a staged file as the media page loads it.
QString mediaViewerItemUrl(const QString& fileName);
// ".jpg" for "a.JPG"; the source path's when the name has none; ".bin" for anything else.
QString mediaViewerExtension(const QString& name, const QString& fallbackPath);

class MediaViewerLauncher {
 public:
  // previewChannel: "norvalet/file_preview"; screenshotChannel: the clipboard's.
  MediaViewerLauncher(PlatformChannel* previewChannel, PlatformChannel* screenshotChannel,
                      MediaViewerLauncherOptions options = {});
  ~MediaViewerLauncher();
  MediaViewerLauncher(const MediaViewerLauncher&) = delete;
  MediaViewerLauncher& operator=(const MediaViewerLauncher&) = delete;

  // The process's one launcher, made on first use over the hub's two channels.
  static MediaViewerLauncher& shared(ChannelHub& hub);

  // True when the media window was asked to show the list; false when media previews are
  // unavailable. An index outside the list throws std::out_of_range, refused IDs
  // MediaViewerArgumentError (before anything is touched); other failures are thrown on.
  QCoro::Task<bool> open(MediaViewerActions actions, std::vector<MediaViewerEntry> entries,
                         MediaViewerFetch fetch, int index, MediaViewerOpenOptions options = {});

  // The current session folder (tests look).
  std::optional<QString> sessionFolder() const;
  int generation() const { return m_generation; }

 private:
  QString stagingRoot() const;
  void clearSession();
  void cancelRecognitions();
  const MediaViewerEntry* entry(const QString& id) const;
  QString stagedName(const MediaViewerEntry& entry, const QString& source) const;
  QCoro::Task<void> stage(MediaViewerEntry entry, QString source, int generation);
  QCoro::Task<void> load(MediaViewerEntry entry, int generation);
  QCoro::Task<void> recognize(MediaViewerEntry entry, int generation);
  QCoro::Task<void> copyImage(MediaViewerEntry entry);
  void onMessage(const QString& raw);
  void copyText(const QString& id, const QString& base64);
  void post(QString payload);
  QString itemsMessage(int index, bool showOcrPanel) const;

  FilePreviewChannel m_channel;
  PlatformChannel* m_screenshotChannel;
  MediaViewerLauncherOptions m_options;
  std::optional<bool> m_available;
  std::optional<QString> m_folder;
  int m_generation = 0;
  std::vector<MediaViewerEntry> m_entries;
  std::map<QString, QString> m_staged;  // by ID: the staged copy's path
  std::map<QString, QString> m_sources;
  std::map<QString, QString> m_thumbs;  // by ID: the thumbnail's URL
  std::set<QString> m_loads;
  std::set<QString> m_viewed;
  std::map<QString, OcrLayout> m_layouts;
  std::map<QString, std::shared_ptr<LocalRecognition>> m_recognitions;
  MediaViewerActions m_actions;
  MediaViewerFetch m_fetch;
  // Work still running after the launcher is gone checks this before touching it.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace norvalet::ui
