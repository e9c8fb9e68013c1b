/*
 * Checks how a composer fragment, a text with image paths bound to offsets in it, turns into a
 * send plan, a list of paths and a draft text, and how it is cut. The slice checks compare whole
 * fragments, so a wrong image offset fails them as surely as a wrong text.
 */
#include "ui/composer/composer_fragment.h"
#include "ui/composer/composer_test_text.h"

#include <gtest/gtest.h>

namespace norvalet::ui {
namespace {

using composer_test::kObj;

using composer_test::s;

TEST(ComposerFragmentTest, SendPlanSplitsTextAroundImages) {
  // Two letters, two images, one letter.
  const ComposerFragment f(s(u"ab") + kObj + kObj + s(u"c"), {{2, "/a.png"}, {3, "/b.png"}});
  // The first number of an entry is the offset where its piece ends in the whole text: "ab" ends
  // at 2, the two placeholders at 3 and 4, "c" at 5.
  const QList<SendPlanEntry> expected = {
      {2, std::nullopt, QString("ab")},
      {3, QString("/a.png"), std::nullopt},
      {4, QString("/b.png"), std::nullopt},
      {5, std::nullopt, QString("c")},
  };
  EXPECT_EQ(f.messages(), expected);
  EXPECT_EQ(f.paths(), (QList<QString>{"/a.png", "/b.png"}));
  EXPECT_TRUE(ComposerFragment().messages().isEmpty());
  // Text runs keep their spaces; trimming is the sender's.
  const ComposerFragment spaced(s(u" x ") + kObj, {{3, "/a.png"}});
  EXPECT_EQ(spaced.messages().first().text, QString(" x "));
}

TEST(ComposerFragmentTest, PathsRepeatAPathBoundTwice) {
  const ComposerFragment f(kObj + kObj, {{1, "/a.png"}, {0, "/a.png"}});
  EXPECT_EQ(f.paths(), (QList<QString>{"/a.png", "/a.png"}));
}

TEST(ComposerFragmentTest, DraftTextMarksBoundAndTypedObjectCharacters) {
  const ComposerFragment bound(s(u"a") + kObj + s(u"b"), {{1, "/a.png"}});
  EXPECT_EQ(bound.draftText(), s(u"a[图片]b"));
  // No image is bound here, yet the bare placeholder gets the same mark as a bound one.
  const ComposerFragment typed(s(u"a") + kObj, {});
  EXPECT_EQ(typed.draftText(), s(u"a[图片]"));
}

TEST(ComposerFragmentTest, SliceKeepsImagesInsideAndRebasesThem) {
  const ComposerFragment f(s(u"ab") + kObj + s(u"c"), {{2, "/a.png"}});
  // Cutting off two units moves the image from offset 2 to 0.
  EXPECT_EQ(f.slice(2), ComposerFragment(kObj + s(u"c"), {{0, "/a.png"}}));
  EXPECT_EQ(f.slice(0, 2), ComposerFragment(s(u"ab"), {}));
  EXPECT_EQ(f.slice(3, 4), ComposerFragment(s(u"c"), {}));
  // Offsets are UTF-16 units: a surrogate pair counts two.
  const ComposerFragment emoji(s(u"😀") + kObj, {{2, "/a.png"}});
  EXPECT_EQ(emoji.slice(2), ComposerFragment(kObj, {{0, "/a.png"}}));
}

}  // namespace
}  // namespace norvalet::ui
