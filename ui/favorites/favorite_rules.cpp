/*
 * Derives what the interface shows for a favorite, and which favorites a query keeps, from the
 * fields of the summary alone. The functions build on one another: the attachment name falls back
 * to the title rule, the image test reads the attachment name, and the query filter adds the tag
 * match to title and body. Nothing here changes after its first use, so results depend on the
 * arguments only. A kind that is not listed gets the title and icon of a text.
 */
#include "ui/favorites/favorite_rules.h"

#include <QRegularExpression>
#include <vector>

#include "ui/bridges/preview_category.h"

namespace norvalet::ui {

// The table is static, so the span and the references into it stay valid for the whole run. The
// "all" entry must stay first, as favoriteCategoryEntry() falls back to it.
std::span<const FavoriteCategoryEntry> favoriteCategories() {
  // The icon set has no grid and no text-box glyph: "all" shows the favorites star, "text" the
  // text document.
  static const std::vector<FavoriteCategoryEntry> table = {
      {FavoriteCategory::all, QStringLiteral("全部收藏"), AppIcon::favorites, std::nullopt},
      {FavoriteCategory::link, QStringLiteral("链接"), AppIcon::link, QStringLiteral("link")},
      {FavoriteCategory::image, QStringLiteral("图片"), AppIcon::photo, QStringLiteral("image")},
      {FavoriteCategory::moment, QStringLiteral("朋友圈"), AppIcon::moments,
       QStringLiteral("moment")},
      {FavoriteCategory::text, QStringLiteral("文字"), AppIcon::docText, QStringLiteral("text")},
      {FavoriteCategory::file, QStringLiteral("文件"), AppIcon::doc, QStringLiteral("file")},
      {FavoriteCategory::voice, QStringLiteral("语音"), AppIcon::waveform, QStringLiteral("voice")},
  };
  return table;
}

const FavoriteCategoryEntry& favoriteCategoryEntry(FavoriteCategory category) {
  for (const FavoriteCategoryEntry& entry : favoriteCategories()) {
    if (entry.category == category) return entry;
  }
  return favoriteCategories().front();
}

QString favoriteTitleOf(const FavoriteSummary& favorite) {
  if (!favorite.title.isEmpty()) return favorite.title;
  const QString& kind = favorite.kind;
  if (kind == u"image") return QStringLiteral("图片与视频");
  if (kind == u"file") return QStringLiteral("文件");
  if (kind == u"voice") return QStringLiteral("语音");
  if (kind == u"link") return QStringLiteral("链接");
  if (kind == u"moment") return QStringLiteral("朋友圈");
  return QStringLiteral("文本");
}

QString favoriteSourceOf(const FavoriteSummary& favorite,
                         const std::function<QString(const QString& userId)>& displayNameOfUser) {
  // Tested before the sender, so a moment keeps this line even when its sender is known.
  if (favorite.kind == u"moment") return QStringLiteral("朋友圈收藏");
  // The function is tested too, because calling an empty std::function throws.
  if (!favorite.sourceSenderId.isEmpty() && displayNameOfUser) {
    return displayNameOfUser(favorite.sourceSenderId);
  }
  return QStringLiteral("我的笔记");
}

// A file gets the folder here, while its sidebar category shows the document icon.
AppIcon favoriteIconOf(const QString& kind) {
  if (kind == u"image") return AppIcon::photo;
  if (kind == u"file") return AppIcon::folder;
  if (kind == u"voice") return AppIcon::waveform;
  if (kind == u"link") return AppIcon::link;
  if (kind == u"moment") return AppIcon::moments;
  return AppIcon::docText;
}

// For image, file and voice the kind alone is enough, even with no blob id and no path. An engaged
// but empty path does not count.
bool favoriteHasAttachment(const FavoriteSummary& favorite) {
  return !favorite.blobId.isEmpty() || (favorite.localPath && !favorite.localPath->isEmpty()) ||
         favorite.kind == u"image" || favorite.kind == u"file" || favorite.kind == u"voice";
}

// No path is passed on, so an untitled text favorite whose stored path names an image file counts
// as an image too.
bool favoriteIsImage(const FavoriteSummary& favorite) {
  return favorite.kind == u"image" ||
         previewCategoryOf(favoriteAttachmentName(favorite)) == PreviewCategory::image;
}

QString favoriteAttachmentName(const FavoriteSummary& favorite,
                               const std::optional<QString>& path) {
  const int dot = favorite.title.lastIndexOf(u'.');
  // A dot counts as an extension only with something after it: "REPORT.PDF" is taken as it is, but
  // in "memo." the dot is the last character, so the path is tried next.
  if (dot >= 0 && dot + 1 < favorite.title.size()) return favorite.title;
  const std::optional<QString> p = path ? path : favorite.localPath;
  // A path of no known preview type gives no better name: an untitled text stored at /a/b/plain is
  // called "文本".
  if (!p || previewCategoryOf(*p) == PreviewCategory::none) return favoriteTitleOf(favorite);
  QString normal = *p;
  // Lets a Windows path be cut as well: C:\x\y\note.txt becomes note.txt on any platform.
  normal.replace(u'\\', u'/');
  return normal.section(u'/', -1);
}

bool favoriteMatchesQuery(const FavoriteSummary& favorite, const QString& query) {
  const QString needle = query.trimmed().toLower();
  if (needle.isEmpty()) return true;
  if (favorite.title.toLower().contains(needle) || favorite.body.toLower().contains(needle)) {
    return true;
  }
  return favoriteTagMatchesQuery(favorite, query);
}

bool favoriteTagMatchesQuery(const FavoriteSummary& favorite, const QString& query) {
  const QString needle = query.trimmed().toLower();
  // A blank query matches no tag, although favoriteMatchesQuery() lets it match everything.
  // Without this test an empty needle would be found in every tag.
  if (needle.isEmpty()) return false;
  // Matched as the card shows the tag, "#" in front, so "#问候" finds it as "问候" does.
  for (const QString& tag : favorite.tags) {
    if ((QStringLiteral("#") + tag).toLower().contains(needle)) return true;
  }
  return false;
}

QStringList favoriteTagPieces(const QString& text) {
  // Covers the ASCII and the full-width comma. Empty pieces are kept, so "a,,b" gives three.
  static const QRegularExpression commas(QStringLiteral("[,，]"));
  return text.split(commas);
}

std::optional<FavoriteNoteDraft> favoriteNoteDraft(const QString& title, const QString& body) {
  const QString trimmedBody = body.trimmed();
  if (trimmedBody.isEmpty()) return std::nullopt;
  QString trimmedTitle = title.trimmed();
  // The body is already trimmed and not empty, so its first line cannot be blank.
  if (trimmedTitle.isEmpty()) trimmedTitle = trimmedBody.section(u'\n', 0, 0);
  return FavoriteNoteDraft{trimmedTitle, trimmedBody};
}

}  // namespace norvalet::ui
