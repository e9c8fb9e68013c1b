/*
 * Checks the favorite rules as plain functions, without widgets, app state or an event loop,
 * mostly by running tables of cases through several rules at once. The tables include the awkward
 * inputs, such as unknown kinds, a trailing dot and an empty path, where the rules fall back to
 * another source.
 */
#include "ui/favorites/favorite_rules.h"

#include <gtest/gtest.h>

namespace norvalet::ui {
namespace {

// Builds a summary with just the fields a case names. Leaving out the path means no path at all,
// while passing QString() gives one that is present but empty. The id is fixed because the rules
// under test do not read it.
FavoriteSummary favorite(QString kind, QString title = {}, std::optional<QString> path = {},
                         QString blob = {}) {
  FavoriteSummary out;
  out.favId = QStringLiteral("f1");
  out.kind = std::move(kind);
  out.title = std::move(title);
  out.localPath = std::move(path);
  out.blobId = std::move(blob);
  return out;
}

TEST(FavoriteRulesTest, TitleSourceAndIconByKind) {
  struct Case {
    const char* kind;
    const char* title;
    AppIcon icon;
  };
  // The "other" row stands for a kind the rules do not know, which must read like a text.
  for (const Case& c :
       {Case{"image", "图片与视频", AppIcon::photo}, Case{"file", "文件", AppIcon::folder},
        Case{"voice", "语音", AppIcon::waveform}, Case{"link", "链接", AppIcon::link},
        Case{"moment", "朋友圈", AppIcon::moments}, Case{"text", "文本", AppIcon::docText},
        Case{"other", "文本", AppIcon::docText}}) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(favoriteTitleOf(favorite(c.kind)), QString::fromUtf8(c.title));
    EXPECT_EQ(favoriteIconOf(QString::fromUtf8(c.kind)), c.icon);
  }
  EXPECT_EQ(favoriteTitleOf(favorite("image", "Trip")), "Trip");

  const auto names = [](const QString& id) { return "name of " + id; };
  FavoriteSummary voice = favorite("voice");
  voice.sourceSenderId = "u7";
  EXPECT_EQ(favoriteSourceOf(voice, names), "name of u7");
  EXPECT_EQ(favoriteSourceOf(favorite("text"), names), "我的笔记");
  // Given a sender on purpose, to show that the kind wins over it.
  FavoriteSummary moment = favorite("moment");
  moment.sourceSenderId = "u7";
  EXPECT_EQ(favoriteSourceOf(moment, names), "朋友圈收藏");
}

TEST(FavoriteRulesTest, AttachmentNameHasAttachmentAndIsImage) {
  struct Case {
    FavoriteSummary favorite;
    std::optional<QString> path;
    const char* name;
    bool attachment;
    bool image;
  };
  // The "memo." row shows that an overriding path supplies the name but not an attachment, since
  // it is not stored in the favorite. The last row has an engaged empty path, which is no
  // attachment either.
  const std::vector<Case> cases = {
      {favorite("file", "REPORT.PDF"), std::nullopt, "REPORT.PDF", true, false},
      {favorite("image", {}, "/a/b/shot.png"), std::nullopt, "shot.png", true, true},
      {favorite("image"), std::nullopt, "图片与视频", true, true},
      {favorite("text", {}, "C:\\x\\y\\note.txt"), std::nullopt, "note.txt", true, false},
      {favorite("text", {}, "/a/b/plain"), std::nullopt, "文本", true, false},
      {favorite("text", "memo"), std::nullopt, "memo", false, false},
      {favorite("text", "memo."), QString("/d/pic.jpg"), "pic.jpg", false, true},
      {favorite("voice"), std::nullopt, "语音", true, false},
      {favorite("link", {}, {}, "blob1"), std::nullopt, "链接", true, false},
      {favorite("moment", {}, QString()), std::nullopt, "朋友圈", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(favoriteAttachmentName(c.favorite, c.path), QString::fromUtf8(c.name));
    EXPECT_EQ(favoriteHasAttachment(c.favorite), c.attachment);
    // favoriteIsImage() takes no path, so a row that overrides the path is not compared.
    if (!c.path) EXPECT_EQ(favoriteIsImage(c.favorite), c.image);
  }
}

TEST(FavoriteRulesTest, NoteDraftTakesTheFirstLineOfATrimmedBodyAsItsTitle) {
  // The title is blank rather than empty, so it must be trimmed before the body's first line can
  // replace it. The inner line break of the body survives the trimming.
  const auto draft = favoriteNoteDraft("  ", "  first line\nsecond  \n");
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->title, "first line");
  EXPECT_EQ(draft->body, "first line\nsecond");
  EXPECT_EQ(favoriteNoteDraft(" T ", "b")->title, "T");
  EXPECT_FALSE(favoriteNoteDraft("title", "   \n "));
}

TEST(FavoriteRulesTest, TagPiecesSplitAtBothCommasAndQueriesMatchTagsCaseBlind) {
  // The space before b and the empty piece between the two commas are kept, as the split neither
  // trims nor drops anything.
  EXPECT_EQ(favoriteTagPieces("a, b，,c"), (QStringList{"a", " b", "", "c"}));
  FavoriteSummary tagged = favorite("text", "Title");
  tagged.tags = {"Work"};
  // Neither the title nor the body holds "wor", so this passes through the tag, once the spaces
  // are cut and the case is ignored.
  EXPECT_TRUE(favoriteMatchesQuery(tagged, " wor "));
  EXPECT_TRUE(favoriteMatchesQuery(tagged, "TITLE"));
  EXPECT_FALSE(favoriteMatchesQuery(tagged, "home"));
  EXPECT_TRUE(favoriteMatchesQuery(tagged, "   "));
}

TEST(FavoriteRulesTest, CategoriesInTheirOrderWithTheirKinds) {
  QStringList labels;
  for (const auto& entry : favoriteCategories()) labels << entry.label;
  EXPECT_EQ(labels, (QStringList{"全部收藏", "链接", "图片", "朋友圈", "文字", "文件", "语音"}));
  EXPECT_FALSE(favoriteCategoryEntry(FavoriteCategory::all).kind);
  // The comparison with an optional holds only if a kind is present and equal.
  EXPECT_EQ(favoriteCategoryEntry(FavoriteCategory::image).kind, QString("image"));
}

}  // namespace
}  // namespace norvalet::ui
