// How a favorite reads in the favorites pane, its preview and the search hits: its title, its
// source line, its icon, whether it carries a file and under which name, the sidebar's
// categories, and the rules of the tag and note editors.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <span>

#include "ui/app/models.h"
#include "ui/icons/app_icon.h"

namespace norvalet::ui {

enum class FavoriteCategory { all, link, image, moment, text, file, voice };

struct FavoriteCategoryEntry {
  FavoriteCategory category;
  QString label;
  AppIcon icon;
  std::optional<QString> kind;  // none for every favorite
};

// The sidebar's rows, in their order.
std::span<const FavoriteCategoryEntry> favoriteCategories();
const FavoriteCategoryEntry& favoriteCategoryEntry(FavoriteCategory category);

QString favoriteTitleOf(const FavoriteSummary& favorite);
// The display name of the saved message's sender, "朋友圈收藏" or "我的笔记".
QString favoriteSourceOf(const FavoriteSummary& favorite,
                         const std::function<QString(const QString& userId)>& displayNameOfUser);
AppIcon favoriteIconOf(const QString& kind);

bool favoriteHasAttachment(const FavoriteSummary& favorite);
bool favoriteIsImage(const FavoriteSummary& favorite);
// The name the attachment is shown and saved under; `path` overrides the stored local path.
QString favoriteAttachmentName(const FavoriteSummary& favorite,
                               const std::optional<QString>& path = std::nullopt);

// Whether the local filter of a typed query keeps this favorite (title, body or a tag).
bool favoriteMatchesQuery(const FavoriteSummary& favorite, const QString& query);
// Whether one of its tags, written as the card shows it ("#" in front), holds the typed query.
bool favoriteTagMatchesQuery(const FavoriteSummary& favorite, const QString& query);

// The tag field's text cut at either comma; the session controller trims and deduplicates.
QStringList favoriteTagPieces(const QString& text);

struct FavoriteNoteDraft {
  QString title;
  QString body;
};
// The note to store, or none when the body is blank. An empty title takes the body's first line.
std::optional<FavoriteNoteDraft> favoriteNoteDraft(const QString& title, const QString& body);

}  // namespace norvalet::ui
