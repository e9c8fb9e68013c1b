/*
 * Finds a picture for a favorite asynchronously and paints it, or a placeholder as long as there
 * is none. The constructor starts lookUp(), which awaits favoriteThumbnailPath(), decodes the file
 * near the needed size, stores it and asks for a repaint. The path search goes from the cheapest
 * source to the dearest: the stored path, the local copy known for the blob, then a fetched
 * thumbnail. A failure at any step leaves the picture null, which paintEvent() takes as the sign
 * to draw an icon.
 */
#include "ui/favorites/favorite_thumbnail.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include "ui/app/app_state.h"
#include "ui/bridges/preview_category.h"
#include "ui/design/ds_tokens.h"
#include "ui/design/painting.h"
#include "ui/favorites/favorite_rules.h"
#include "ui/icons/app_icon.h"
#include "ui/media/decode_width.h"
#include "ui/media/file_kind.h"
#include "ui/media/file_type_icon.h"

namespace norvalet::ui {
namespace {

bool fileAt(const std::optional<QString>& path) {
  return path && !path->isEmpty() && QFileInfo(*path).isFile();
}

bool wantsPicture(const FavoriteSummary& favorite) {
  return favoriteIsImage(favorite) || favorite.kind == u"moment";
}

}  // namespace

QCoro::Task<std::optional<QString>> favoriteThumbnailPath(AppState& state,
                                                          FavoriteSummary favorite) {
  if (!wantsPicture(favorite)) co_return std::nullopt;
  const bool image = favoriteIsImage(favorite);
  // A moment may hold something other than a picture, so its file must have an image type. An
  // image favorite is accepted under any file name.
  const auto pictureOrNone = [image](const QString& path) -> std::optional<QString> {
    if (image || previewCategoryOf(path) == PreviewCategory::image) return path;
    return std::nullopt;
  };
  // An existing local file settles the matter, even when it is not a picture: the blob is not
  // asked for then.
  if (fileAt(favorite.localPath)) co_return pictureOrNone(*favorite.localPath);
  if (favorite.blobId.isEmpty()) co_return std::nullopt;
  // The app state can be destroyed while a lookup is suspended, so it is reached through this
  // pointer afterwards.
  QPointer<AppState> watched(&state);
  try {
    if (state.actions().attachmentLocalPath) {
      const auto known = co_await state.actions().attachmentLocalPath(favorite.blobId);
      if (fileAt(known)) co_return pictureOrNone(*known);
    }
    if (watched && watched->actions().fetchAttachmentThumb) {
      const auto thumb = co_await watched->actions().fetchAttachmentThumb(favorite.blobId);
      if (fileAt(thumb)) co_return thumb;
    }
  } catch (const std::exception&) {
  }
  co_return std::nullopt;
}

FavoriteThumbnail::FavoriteThumbnail(FavoriteSummary favorite, AppState& state, QWidget* parent)
    : QWidget(parent), m_favorite(std::move(favorite)), m_state(&state) {
  setFixedSize(kSide, kSide);
  // Lets a click on the picture reach the card beneath it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  if (wantsPicture(m_favorite)) lookUp();
}

QCoro::Task<void> FavoriteThumbnail::lookUp() {
  // Watches for the widget's deletion during the wait, which happens whenever the list rebuilds
  // its cards.
  QPointer<FavoriteThumbnail> self(this);
  const std::optional<QString> path = co_await favoriteThumbnailPath(*m_state, m_favorite);
  if (!self || !path) co_return;
  QImageReader reader(*path);
  reader.setAutoTransform(true);
  // Read without decoding the picture. Where the format does not tell its size, the image is
  // decoded in full.
  const QSize source = reader.size();
  if (source.isValid()) {
    const int width = coverCacheWidth(kSide, devicePixelRatioF(), source.width(), source.height());
    // Reduces but does not enlarge: a source at or below the needed width is read as it is.
    if (width < source.width()) {
      // A width of 176 for a source of 1000 by 500 gives 500 * 176 / 1000 = 88. For a very flat
      // source the division can reach 0, hence the minimum of 1.
      reader.setScaledSize(QSize(width, qMax(1, source.height() * width / source.width())));
    }
  }
  const QImage image = reader.read();
  if (image.isNull()) co_return;
  m_picture = image;
  update();
}

void FavoriteThumbnail::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF box = rect();
  fillRoundedBox(painter, box, 4, QColor::fromRgba(DSColors::of(palette()).chatBackground()));
  if (!m_picture.isNull()) {
    QPainterPath clip;
    clip.addRoundedRect(box, 4, 4);
    painter.setClipPath(clip);
    // Covers the box instead of fitting inside it: a picture of 176 by 88 keeps that size in the
    // box of 88, starts at x = 44 - 88 = -44, and the clip cuts 44 from either side.
    const QSizeF size =
        m_picture.size().scaled(box.size().toSize(), Qt::KeepAspectRatioByExpanding);
    const QRectF target(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2,
                        size.width(), size.height());
    painter.drawImage(target, m_picture);
    return;
  }
  // A voice favorite lands here as well, since its kind alone counts as an attachment. The glyph
  // below is left for images without a picture and for favorites that carry no file.
  const bool fileIcon = m_favorite.kind == u"file" ||
                        (favoriteHasAttachment(m_favorite) && !favoriteIsImage(m_favorite));
  if (fileIcon) {
    paintFileTypeIcon(painter, box, fileKindFromFileName(favoriteAttachmentName(m_favorite)), true);
    return;
  }
  if (const IconGlyph* glyph =
          AppIconGlyphs::glyph(favoriteIconOf(m_favorite.kind), AppIconVariant::outline)) {
    paintAppIcon(painter, QRectF(box.center().x() - 11, box.center().y() - 11, 22, 22), *glyph,
                 textInk(this, 0.6));
  }
}

}  // namespace norvalet::ui
