/*
 * Drives a RichComposerController with whole values, as a text field would, and checks where the
 * image bindings, the caret and the notifications end up. The edit table sets a text with its
 * images, then the old selection, then the edited value, because setValue reads the edit from the
 * old selection as well as from the two texts. Other tests cover insert, restore and fragments,
 * the caret's image, and display sizes, for which real image files are written to a temporary
 * folder.
 */
#include "ui/composer/rich_composer_controller.h"
#include "ui/composer/composer_test_text.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <cmath>
#include <limits>

namespace norvalet::ui {
namespace {

using composer_test::kObj;

using composer_test::s;

ComposerValue at(const QString& text, int caret) { return ComposerValue::collapsed(text, caret); }

// A controller holding `text` with `images` bound and the caret at `caret`.
void load(RichComposerController& c, const QString& text, QMap<int, QString> images, int caret) {
  // restore leaves the caret at the end of the text. The setValue after it brings an equal text,
  // so it moves the caret and leaves the bindings as they are.
  c.restore(ComposerFragment(text, std::move(images)));
  c.setValue(at(text, caret));
}

// One edit: text, bindings and selection before it, the value the field reports after it, and the
// bindings expected then. Selection offsets of -1 stand for no selection.
struct EditCase {
  const char* what;
  QString text;
  QMap<int, QString> images;
  int selectionStart;
  int selectionEnd;
  ComposerValue edited;
  QMap<int, QString> expected;
};

TEST(RichComposerControllerTest, EditsMoveAndDropImageBindings) {
  const QString abcImg = s(u"abc") + kObj;
  const QString abImgImg = s(u"ab") + kObj + kObj;
  // An image counts as one character. In the paste over 0 to 2, four characters replace two, so
  // the image moves from 3 to 5. In the change without an old selection, comparison finds one
  // character added at 0, and the image moves from 3 to 4.
  const EditCase cases[] = {
      {"typing two characters before the image",
       abcImg,
       {{3, "/p"}},
       3,
       3,
       at(s(u"abcxy") + kObj, 5),
       {{5, "/p"}}},
      {"typing after the image", abcImg, {{3, "/p"}}, 4, 4, at(abcImg + "z", 5), {{3, "/p"}}},
      {"a letter typed over a selection holding the image",
       abcImg,
       {{3, "/p"}},
       2,
       4,
       at(s(u"abq"), 3),
       {}},
      {"an edit that leaves the text equal keeps the bindings",
       abcImg,
       {{3, "/p"}},
       3,
       4,
       at(abcImg, 4),
       {{3, "/p"}}},
      {"backspace after two adjacent images",
       abImgImg,
       {{2, "/a"}, {3, "/b"}},
       4,
       4,
       at(s(u"ab") + kObj, 3),
       {{2, "/a"}}},
      {"backspace between two adjacent images",
       abImgImg,
       {{2, "/a"}, {3, "/b"}},
       3,
       3,
       at(s(u"ab") + kObj, 2),
       {{2, "/b"}}},
      {"a paste replacing text before the image",
       abcImg,
       {{3, "/p"}},
       0,
       2,
       at(s(u"long") + s(u"c") + kObj, 4),
       {{5, "/p"}}},
      {"a change without a valid old selection",
       abcImg,
       {{3, "/p"}},
       -1,
       -1,
       at(s(u"xabc") + kObj, 1),
       {{4, "/p"}}},
      {"deleting everything", abcImg, {{3, "/p"}}, 0, 4, at(QString(), 0), {}},
  };
  for (const EditCase& c : cases) {
    RichComposerController controller;
    controller.restore(ComposerFragment(c.text, c.images));
    ComposerValue before = at(c.text, 0);
    before.selectionStart = c.selectionStart;
    before.selectionEnd = c.selectionEnd;
    // The text is the same, so this sets just the selection that the next call measures the edit
    // against.
    controller.setValue(before);
    controller.setValue(c.edited);
    EXPECT_EQ(controller.images(), c.expected) << c.what;
    EXPECT_EQ(controller.value(), c.edited) << c.what;
  }
}

TEST(RichComposerControllerTest, InsertReplacesTheSelectionAndPlacesTheCaret) {
  RichComposerController c;
  load(c, s(u"hello world"), {}, 5);
  // The fragment's image at 1 lands at 5 + 1 = 6, and the caret at 5 + 2 = 7.
  c.insert(ComposerFragment(s(u"x") + kObj, {{1, "/p"}}));
  EXPECT_EQ(c.images(), (QMap<int, QString>{{6, "/p"}}));
  EXPECT_EQ(c.value(), at(s(u"hellox") + kObj + s(u" world"), 7));

  // With an image selected, inserting another replaces it.
  ComposerValue selectImage = c.value();
  selectImage.selectionStart = 6;
  selectImage.selectionEnd = 7;
  c.setValue(selectImage);
  c.insertImage("/q");
  EXPECT_EQ(c.images(), (QMap<int, QString>{{6, "/q"}}));
  EXPECT_EQ(c.value().text, s(u"hellox") + kObj + s(u" world"));

  // Without a valid selection the fragment goes to the end.
  ComposerValue none = c.value();
  none.selectionStart = none.selectionEnd = -1;
  c.setValue(none);
  c.insertImage("/r");
  // The text was 13 characters long before this insertion, which makes 13 the new image's offset.
  EXPECT_EQ(c.images(), (QMap<int, QString>{{6, "/q"}, {13, "/r"}}));
  EXPECT_EQ(c.value().selectionStart, 14);
}

TEST(RichComposerControllerTest, RestoreAndFragmentsRoundTrip) {
  RichComposerController c;
  QSignalSpy changed(&c, &RichComposerController::changed);
  const ComposerFragment draft(s(u"a") + kObj + s(u"b"), {{1, "/p"}});
  c.restore(draft);
  EXPECT_EQ(c.fragment(), draft);
  EXPECT_EQ(c.value(), at(draft.text(), 3));
  EXPECT_EQ(changed.count(), 1);
  // Restoring the same text still notifies: the images alone may have changed.
  c.restore(ComposerFragment(draft.text(), {}));
  EXPECT_EQ(changed.count(), 2);
  // The object character is still in the text; its binding went, as restore replaces the whole
  // map.
  EXPECT_TRUE(c.fragment().images().isEmpty());

  c.restore(draft);
  ComposerValue selection = c.value();
  selection.selectionStart = 1;
  selection.selectionEnd = 3;
  c.setValue(selection);
  // The slice begins at 1, so the image at 1 in the text is at 0 in the fragment.
  EXPECT_EQ(c.selectedFragment(), ComposerFragment(kObj + s(u"b"), {{0, "/p"}}));
  // One negative end is enough to make the selection absent, although the other is still 3.
  selection.selectionStart = -1;
  c.setValue(selection);
  EXPECT_EQ(c.selectedFragment(), ComposerFragment());
}

TEST(RichComposerControllerTest, DisplaySizes) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The longer side becomes 200: 4000 by 1000 is scaled by 0.05, 50 by 100 by 2. The 10 by 10
  // image reaches 200 by 200 by scaling, while sizes with a zero, negative, infinite or NaN side
  // get the fixed size for invalid images, which is also 200 by 200.
  struct Case {
    QSizeF pixels;
    QSizeF display;
  } cases[] = {
      {{4000, 1000}, {200, 50}}, {{50, 100}, {100, 200}}, {{10, 10}, {200, 200}},
      {{0, 10}, {200, 200}},     {{-5, 10}, {200, 200}},  {{inf, 10}, {200, 200}},
      {{10, nan}, {200, 200}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RichComposerController::displayImageSize(c.pixels), c.display) << c.pixels.width();
  }
}

TEST(RichComposerControllerTest, PrepareImagesReadsHeadersOnceAndDefaultsOnFailure) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString wide = dir.filePath("wide.png");
  ASSERT_TRUE(QImage(400, 100, QImage::Format_RGB32).save(wide));
  const QString broken = dir.filePath("broken.png");
  QFile file(broken);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("not an image");
  file.close();
  const QString missing = dir.filePath("missing.png");

  RichComposerController c;
  EXPECT_EQ(c.imageSize(wide), QSizeF(200, 150));
  QCoro::waitFor(c.prepareImages(ComposerFragment(
      kObj + kObj + kObj + kObj, {{0, wide}, {1, broken}, {2, missing}, {3, wide}})));
  EXPECT_EQ(c.imageSize(wide), QSizeF(200, 50));
  EXPECT_EQ(c.imageSize(broken), QSizeF(200, 150));
  EXPECT_EQ(c.imageSize(missing), QSizeF(200, 150));

  // A cached size is not read again, even when the file changes.
  ASSERT_TRUE(QImage(100, 400, QImage::Format_RGB32).save(wide));
  QCoro::waitFor(c.prepareImages(ComposerFragment(kObj, {{0, wide}})));
  // A second read would have given 50 by 200.
  EXPECT_EQ(c.imageSize(wide), QSizeF(200, 50));
}

TEST(RichComposerControllerTest, CaretImageIsTheImageAfterThenBeforeTheCaret) {
  RichComposerController c;
  const QString text = s(u"ab") + kObj + kObj + s(u"c");
  load(c, text, {{2, "/a"}, {3, "/b"}}, 3);
  EXPECT_EQ(c.caretImageOffset(), 3);  // between the two: the later one
  c.setValue(at(text, 2));
  EXPECT_EQ(c.caretImageOffset(), 2);
  c.setValue(at(text, 4));
  // No image is bound at 4, so the one just before the caret is taken.
  EXPECT_EQ(c.caretImageOffset(), 3);
  // No size was prepared for /b, so this is the height of the unknown size, 200 by 150.
  EXPECT_EQ(c.caretImageHeight(), 150.0);
  c.setValue(at(text, 1));
  EXPECT_EQ(c.caretImageOffset(), std::nullopt);
  EXPECT_EQ(c.caretImageHeight(), std::nullopt);
  ComposerValue range = at(text, 2);
  // A selection has no caret image, even when it spans exactly one image.
  range.selectionEnd = 3;
  c.setValue(range);
  EXPECT_EQ(c.caretImageOffset(), std::nullopt);
}

}  // namespace
}  // namespace norvalet::ui
