/*
 * Checks the catalogue and its search, the recent list, and the panel that joins them. Many
 * expectations name catalogue positions, so inserting or moving an entry means updating them. The
 * recent list outlives a single test, so the tests that fill it clear it before and after. The
 * panel tests send clicks and keys to a shown panel and wait where it defers work to the event
 * loop.
 */
#include "ui/media/emoji_picker.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSet>
#include <QTest>

#include "testing/ui/accessibility_walk.h"
#include "testing/ui/qt_wait.h"
#include "ui/icons/app_icon.h"

namespace norvalet::ui {
namespace {

// Items have no equality operator, so lists are compared through their emoji, order included.
QStringList emojiOf(const QVector<EmojiPickerItem>& items) {
  QStringList out;
  for (const auto& item : items) out << item.emoji;
  return out;
}

TEST(EmojiCatalogTest, TwoHundredFourteenUniqueItemsWithTheirSelectorsAndJoins) {
  const auto& catalog = emojiCatalog();
  ASSERT_EQ(catalog.size(), 214);
  QSet<QString> emoji, names;
  int selectors = 0, joined = 0;
  for (const auto& item : catalog) {
    emoji.insert(item.emoji);
    names.insert(item.name);
    // U+FE0F asks for the colour form of a character and U+200D joins several into one glyph. An
    // item counts once, however many of them it holds.
    if (item.emoji.contains(QChar(0xFE0F))) ++selectors;
    if (item.emoji.contains(QChar(0x200D))) ++joined;
    EXPECT_FALSE(item.keywords.isEmpty()) << item.name.toStdString();
  }
  EXPECT_EQ(emoji.size(), 214);
  EXPECT_EQ(names.size(), 214);
  EXPECT_EQ(selectors, 12);
  EXPECT_EQ(joined, 3);
  // Written as code points because joiners and selectors are invisible in a literal.
  EXPECT_EQ(catalog[30].emoji, QString::fromUcs4(U"\U0001F635\u200D\U0001F4AB"));
  EXPECT_EQ(catalog[41].emoji, QString::fromUcs4(U"\U0001F62E\u200D\U0001F4A8"));
  EXPECT_EQ(catalog[165].emoji, QString::fromUcs4(U"\U0001F9D1\u200D\U0001F680"));
  EXPECT_EQ(catalog[73].emoji, QString::fromUcs4(U"\u270C\uFE0F"));
  EXPECT_EQ(catalog[190].emoji, QString::fromUcs4(U"\u26BD")) << "no selector on the football";
  EXPECT_EQ(catalog[0].name, QStringLiteral("微笑"));
  EXPECT_EQ(catalog[213].name, QStringLiteral("铃铛"));
}

TEST(EmojiCatalogTest, SearchReadsNamesKeywordsInLowerCaseAndTheEmojiItself) {
  EXPECT_EQ(emojiOf(searchEmoji("Happy")),
            (QStringList{QString::fromUcs4(U"\U0001F600"), QString::fromUcs4(U"\U0001F604")}));
  EXPECT_EQ(searchEmoji(QStringLiteral("谢谢")).size(), 1);
  // The single hit is the joined item at index 30, whose second half is this code point.
  EXPECT_EQ(searchEmoji(QString::fromUcs4(U"\U0001F4AB")).size(), 1) << "inside a joined emoji";
  EXPECT_TRUE(searchEmoji("zzzq").isEmpty());
}

TEST(EmojiCatalogTest, AWordOfTheSameMeaningFindsTheEmojiNotItsWholeCategory) {
  const struct {
    const char* query;
    QStringList names;
  } cases[] = {
      {"晚安", {"睡觉", "月亮"}},
      {"害怕", {"惊恐", "恐惧"}},
      {"害羞", {"脸红", "愉快", "偷看"}},
      {"生日", {"庆祝", "蛋糕", "礼物", "气球"}},
      {"吃瓜", {"西瓜"}},
      {"国宝", {"熊猫"}},
  };
  for (const auto& c : cases) {
    QStringList names;
    for (const auto& item : searchEmoji(QString::fromUtf8(c.query))) names << item.name;
    // Compares the whole list in catalogue order, so a keyword that brings in one extra item fails
    // as well.
    EXPECT_EQ(names, c.names) << c.query;
  }
  // A word that only names a group of the grid is no synonym of any one of them.
  for (const char* category : {"表情", "食物", "动物", "人物", "符号", "天气"}) {
    EXPECT_TRUE(searchEmoji(QString::fromUtf8(category)).isEmpty()) << category;
  }
}

TEST(EmojiRecentTest, OneEntryPerEmojiMostRecentFirstAndAtMostTen) {
  EmojiRecentStore::clearForTesting();
  const auto& catalog = emojiCatalog();
  EmojiRecentStore::remember(catalog[0].emoji);
  EmojiRecentStore::remember(catalog[1].emoji);
  // A repeat moves the emoji ahead of catalog[1] without adding a second entry.
  EmojiRecentStore::remember(catalog[0].emoji);
  EmojiRecentStore::remember("not an emoji");
  EXPECT_EQ(emojiOf(EmojiRecentStore::items()), (QStringList{catalog[0].emoji, catalog[1].emoji}));
  // Eleven new picks on top of the two held make thirteen. The oldest three, 2, 0 and 1, fall off,
  // which leaves 12 down to 3.
  for (int i = 2; i < 13; ++i) EmojiRecentStore::remember(catalog[i].emoji);
  EXPECT_EQ(EmojiRecentStore::items().size(), 10);
  EXPECT_EQ(EmojiRecentStore::items().front().emoji, catalog[12].emoji);
  EXPECT_EQ(EmojiRecentStore::items().back().emoji, catalog[3].emoji);
  EmojiRecentStore::clearForTesting();
}

class EmojiPanelTest : public ::testing::Test {
 protected:
  EmojiPanelTest() {
    // The tabs and icons look up their glyphs in this table when they paint.
    EXPECT_TRUE(AppIconGlyphs::load());
    EmojiRecentStore::clearForTesting();
  }
  ~EmojiPanelTest() override { EmojiRecentStore::clearForTesting(); }
};

TEST_F(EmojiPanelTest, AFreshPanelShowsAllAndAPickLandsInTheRecentRow) {
  QStringList picked;
  EmojiPickerPanel panel([&](const QString& emoji) { picked << emoji; });
  panel.show();
  testing::settle();
  EXPECT_EQ(panel.headings(), QStringList{QStringLiteral("所有表情")});
  const auto cells = panel.cells();
  ASSERT_EQ(cells.size(), 214);
  // With no recent row yet, a cell's index equals its catalogue index.
  EXPECT_EQ(cells[14]->accessibleName(), QStringLiteral("惊讶"));
  QTest::mouseClick(cells[14], Qt::LeftButton);
  EXPECT_EQ(picked, QStringList{emojiCatalog()[14].emoji});
  // The callback has already run inside the click, but the recent row waits for the queued
  // rebuild. That rebuild deletes the old cells, so the pointers in cells must not be used after
  // this.
  ASSERT_TRUE(testing::waitUntil([&] { return panel.headings().size() == 2; }));
  EXPECT_EQ(panel.headings(), (QStringList{QStringLiteral("最近使用"), QStringLiteral("所有表情")}));
  // The 214 of the catalogue plus one recent cell.
  EXPECT_EQ(panel.cells().size(), 215);
  EXPECT_TRUE(testing::accessibilityFaults(&panel).isEmpty())
      << testing::accessibilityFaults(&panel).join("\n").toStdString();
}

TEST_F(EmojiPanelTest, SearchFindsNothingShowsItsTextAndCancelClearsTheQuery) {
  EmojiPickerPanel panel([](const QString&) {});
  panel.show();
  testing::settle();
  QTest::mouseClick(panel.searchTab(), Qt::LeftButton);
  // The field gets its focus from a zero timer, not within the click.
  ASSERT_TRUE(testing::waitUntil([&] { return panel.searchField()->hasFocus(); }));
  QTest::keyClicks(panel.searchField(), "   ");
  EXPECT_EQ(panel.headings(), QStringList{QStringLiteral("所有表情")}) << "blanks are empty";
  // setText() emits textChanged directly, so the grid is rebuilt by the time it returns and no
  // wait is needed.
  panel.searchField()->setText("Happy");
  EXPECT_EQ(panel.headings(), QStringList{QStringLiteral("搜索结果")});
  EXPECT_EQ(panel.cells().size(), 2);
  panel.searchField()->setText("zzzq");
  EXPECT_TRUE(panel.showsNothingFound());
  EXPECT_TRUE(panel.cells().isEmpty());
  EXPECT_TRUE(testing::accessibleNames(&panel).contains(QStringLiteral("清除表情搜索")));
  panel.cancelSearchButton()->click();
  EXPECT_FALSE(panel.searching());
  EXPECT_TRUE(panel.searchField()->text().isEmpty());
  // Searching again starts with an empty field, because leaving the search cleared it.
  panel.searchTab()->click();
  ASSERT_TRUE(testing::waitUntil([&] { return panel.searchField()->hasFocus(); }));
  EXPECT_TRUE(panel.searchField()->text().isEmpty());
}

}  // namespace
}  // namespace norvalet::ui
