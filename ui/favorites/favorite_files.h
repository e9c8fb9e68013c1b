// The file of a favorite: finding or downloading it, opening it in a viewer and saving a copy
// under a name the user chooses. Nothing here writes into the core's folders.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "ui/app/models.h"

class QWidget;

namespace norvalet::ui {

class AppState;

// The viewers a favorite opens in. Each is empty until the program installs it: the media
// viewer and the in-window image viewer live with the chat screens, the document preview behind
// the desktop program's preview windows.
struct FavoriteViewers {
  struct MediaEntry {
    QString id;  // the favorite ID without anything but lower-case hexadecimal digits
    bool video = false;
    QString name;
    std::optional<qint64> size;
    QString path;
  };
  // Answers true when the viewer opened.
  std::function<QCoro::Task<bool>(QWidget* context, MediaEntry entry, std::function<void()> saveAs,
                                  std::function<QCoro::Task<QString>()> resolvePath)>
      mediaViewer;
  std::function<void(QWidget* context, const QString& path)> imageViewer;
  std::function<QCoro::Task<bool>(std::function<void()> saveAs, std::optional<qint64> size,
                                  QString name, QString sourceKey, QString path)>
      documentPreview;
  // Why the preview windows cannot open, once per process and shared with the chat (which may
  // have told it already); nothing when they can.
  std::function<std::optional<QString>()> previewNotice;

  static FavoriteViewers& shared();
};

// The local path of the favorite's file, downloading it when needed; throws the text to show.
QCoro::Task<QString> favoriteLocalPath(AppState& state, FavoriteSummary favorite);

// Opens the file in the media viewer, the image viewer or the document preview; failures become
// banners. Stops quietly when `context` is gone by the time the file is there.
QCoro::Task<void> openFavoriteAttachment(QPointer<QWidget> context, AppState& state,
                                         FavoriteSummary favorite);

// Asks for a place and copies the file there; "已保存" or a banner.
QCoro::Task<void> saveFavoriteAs(QPointer<QWidget> context, AppState& state,
                                 FavoriteSummary favorite);

// Copies source to target through a temporary file beside the target, renamed over it only once
// complete. When target is source under any name (the same path, a symbolic or a hard link)
// nothing is copied. Answers none on success or the failure text.
std::optional<QString> copyFavoriteFile(const QString& source, const QString& target);

}  // namespace norvalet::ui
