/*
 * Finds a favorite's file on disk, downloading it if necessary, and hands it to a viewer or copies
 * it to a chosen place. Opening and saving both begin with favoriteLocalPath, which reports
 * problems by throwing a text for the user; the two callers catch it and show a banner. Because
 * the window and the application state can disappear during any co_await, both are held as
 * QPointer and checked again after waiting. The viewers come from one shared FavoriteViewers
 * object, and an unset one is passed over.
 */
#include "ui/favorites/favorite_files.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QWidget>
#include <stdexcept>

#include "core/paths/confined_folder.h"
#include "ui/app/app_state.h"
#include "ui/bridges/file_preview_channel.h"
#include "ui/bridges/preview_category.h"
#include "ui/favorites/favorite_rules.h"
#include "ui/media/file_dialogs.h"

namespace norvalet::ui {
namespace {

// Carries a user-facing text as UTF-8, which failureText decodes again, so Chinese text survives
// the trip through what().
struct Failure : std::runtime_error {
  explicit Failure(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// A recorded path may be out of date, so it counts only if a regular file is there now; a
// directory does not.
bool fileAt(const std::optional<QString>& path) {
  return path && !path->isEmpty() && QFileInfo(*path).isFile();
}

std::optional<paths::FileInfo> statOf(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
  paths::FileInfo info;
  info.dev = st.st_dev;
  info.ino = st.st_ino;
  return info;
}

bool sameFile(const QString& source, const QString& target) {
  const QFileInfo from(source);
  const QFileInfo to(target);
  if (from.absoluteFilePath() == to.absoluteFilePath()) return true;
  // A target that does not exist yet cannot be the source, and it has no canonical path to
  // compare.
  if (!to.exists()) return false;
  if (from.canonicalFilePath() == to.canonicalFilePath()) return true;
  // Hard links have different canonical paths, so the last test compares device and inode numbers.
  const auto a = statOf(source);
  const auto b = statOf(target);
  return a && b && a->SameFileAs(*b);
}

QString failureText(const std::exception& error) { return QString::fromUtf8(error.what()); }

}  // namespace

FavoriteViewers& FavoriteViewers::shared() {
  static FavoriteViewers viewers;
  return viewers;
}

QCoro::Task<QString> favoriteLocalPath(AppState& state, FavoriteSummary favorite) {
  if (fileAt(favorite.localPath)) co_return *favorite.localPath;
  if (favorite.blobId.isEmpty()) {
    throw Failure(QStringLiteral("本地文件已不存在，且没有可下载的附件。"));
  }
  QPointer<AppState> watched(&state);
  const AppActions& actions = state.actions();
  if (actions.attachmentLocalPath) {
    const std::optional<QString> known = co_await actions.attachmentLocalPath(favorite.blobId);
    if (fileAt(known)) co_return *known;
  }
  // The state is checked first because actions belongs to it and must not be touched once it is
  // gone.
  if (!watched || !actions.fetchAttachment || !actions.attachmentLocalPath) {
    throw Failure(QStringLiteral("附件下载暂不可用，请等待连接恢复后重试。"));
  }
  co_await actions.fetchAttachment(favorite.blobId);
  if (!watched) throw Failure(QStringLiteral("附件下载暂不可用，请等待连接恢复后重试。"));
  // The download's own result is not used for the path; the lookup is asked again and its answer
  // checked on disk.
  const std::optional<QString> fetched = co_await actions.attachmentLocalPath(favorite.blobId);
  if (fileAt(fetched)) co_return *fetched;
  throw Failure(QStringLiteral("下载后未找到文件，附件可能已过期或被清理。"));
}

QCoro::Task<void> openFavoriteAttachment(QPointer<QWidget> context, AppState& state,
                                         FavoriteSummary favorite) {
  QPointer<AppState> watched(&state);
  const QString failurePrefix = QStringLiteral("收藏附件打开失败：下载失败或附件已过期，请重试。");
  try {
    const QString path = co_await favoriteLocalPath(state, favorite);
    if (!context || !watched) co_return;
    const QString name = favoriteAttachmentName(favorite, path);
    const PreviewCategory category = previewCategoryOf(name);
    // Either sign is enough: the favorite's own kind, or the category of the file name. In the
    // branch below, whatever is not an image is thus a video.
    const bool image = favoriteIsImage(favorite) || category == PreviewCategory::image;
    FavoriteViewers& viewers = FavoriteViewers::shared();
    const auto saveAs = [context, watched, favorite] {
      if (watched) saveFavoriteAs(context, *watched, favorite);
    };
    if (image || category == PreviewCategory::video) {
      if (viewers.mediaViewer) {
        QString id;
        // Other characters are dropped, not converted: "AB12-cd" gives "12cd".
        for (const QChar c : favorite.favId) {
          if ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')) id.append(c);
        }
        // Named locals: temporaries built inside a co_await expression are destroyed twice by
        // some compilers.
        FavoriteViewers::MediaEntry entry{id, !image, name, favorite.sizeBytes, path};
        std::function<void()> save = saveAs;
        // Lets the viewer ask for the path again later. It holds no plain reference to the state,
        // which may be gone by then.
        std::function<QCoro::Task<QString>()> resolve = [watched,
                                                         favorite]() -> QCoro::Task<QString> {
          if (!watched) throw Failure(QStringLiteral("附件下载暂不可用，请等待连接恢复后重试。"));
          co_return co_await favoriteLocalPath(*watched, favorite);
        };
        auto viewing =
            viewers.mediaViewer(context, std::move(entry), std::move(save), std::move(resolve));
        const bool opened = co_await std::move(viewing);
        if (opened) co_return;
      }
      // Reached when the media viewer is missing or declined. An image still has the simpler
      // viewer; a video goes on to the banner. The context is tested again because the wait above
      // may have outlived it.
      if (image && context && viewers.imageViewer) {
        viewers.imageViewer(context, path);
        co_return;
      }
    } else if (viewers.documentPreview) {
      std::function<void()> save = saveAs;
      const QString key = QStringLiteral("favorite:") + favorite.favId;
      auto previewing =
          viewers.documentPreview(std::move(save), favorite.sizeBytes, name, key, path);
      const bool opened = co_await std::move(previewing);
      if (opened) co_return;
    }
    if (watched) {
      const QString unsupported =
          QStringLiteral("此文件暂不支持应用内预览，请使用「另存为」保存后查看。");
      // A stated reason why previews cannot open goes into the banner; without one the general
      // text is shown.
      const std::optional<QString> reason =
          viewers.previewNotice ? viewers.previewNotice() : std::nullopt;
      watched->showBanner(reason ? previewUnavailableText(*reason, unsupported) : unsupported);
    }
  } catch (const std::exception& error) {
    if (watched) watched->showBanner(failurePrefix + failureText(error));
  }
}

QCoro::Task<void> saveFavoriteAs(QPointer<QWidget> context, AppState& state,
                                 FavoriteSummary favorite) {
  QPointer<AppState> watched(&state);
  try {
    const QString path = co_await favoriteLocalPath(state, favorite);
    if (!watched) co_return;
    const QString suggested = previewSafeFileName(favoriteAttachmentName(favorite, path));
    // The context is not required here: if it has gone during the download, the file dialog is
    // opened without a parent.
    const std::optional<QString> chosen = co_await FileDialogs::instance().saveFile(
        context.data(), QStringLiteral("另存为"), suggested);
    if (!chosen || !watched) co_return;
    // Thrown so that a failed copy ends in the same banner as a failed download.
    if (const std::optional<QString> failure = copyFavoriteFile(path, *chosen)) {
      throw Failure(*failure);
    }
    watched->showSuccess(QStringLiteral("已保存"));
  } catch (const std::exception& error) {
    if (watched) {
      watched->showBanner(QStringLiteral("另存为失败：附件可能已过期或不可用。") +
                          failureText(error));
    }
  }
}

std::optional<QString> copyFavoriteFile(const QString& source, const QString& target) {
  if (sameFile(source, target)) return std::nullopt;
  QFile from(source);
  if (!from.open(QIODevice::ReadOnly)) return from.errorString();
  QSaveFile to(target);
  if (!to.open(QIODevice::WriteOnly)) return to.errorString();
  char buffer[64 * 1024];
  for (;;) {
    // Copies in blocks of 64 KiB: a file of 150000 bytes takes reads of 65536, 65536 and 18928
    // bytes, and a read of 0 then ends the loop.
    const qint64 read = from.read(buffer, sizeof buffer);
    if (read < 0) {
      to.cancelWriting();
      return from.errorString();
    }
    if (read == 0) break;
    // A short write counts as a failure, and cancelling leaves an existing target as it was.
    if (to.write(buffer, read) != read) {
      to.cancelWriting();
      return to.errorString();
    }
  }
  // The target is replaced only here, and errors held back until the final flush or rename also
  // surface here.
  if (!to.commit()) return to.errorString();
  return std::nullopt;
}

}  // namespace norvalet::ui
