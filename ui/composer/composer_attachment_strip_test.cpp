/*
 * Tests the staged-file draft with real files in a temporary directory, then the strip that shows
 * it. The draft cases cover how many files are accepted, when two paths count as one file, what an
 * unreadable path leaves behind and which cards a deletion takes. The strip case clicks a card and
 * its remove button in a shown window, then reads the outcome back from the draft, which the strip
 * and the test share.
 */
#include "ui/composer/composer_attachment_strip.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include "testing/ui/accessibility_walk.h"
#include "testing/ui/qt_wait.h"
#include "ui/icons/app_icon.h"

namespace norvalet::ui {
namespace {

class AttachmentDraftTest : public ::testing::Test {
 protected:
  // Writes `bytes` letters and returns the path; asking for the same name again overwrites the
  // file.
  QString file(const QString& name, int bytes = 3) {
    const QString path = m_dir.filePath(name);
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArray(bytes, 'x'));
    return path;
  }

  QTemporaryDir m_dir;
  ComposerAttachmentDraft m_draft;
};

TEST_F(AttachmentDraftTest, TwelveFilesStageNineAndAFullDraftTakesNoMore) {
  QStringList paths;
  // f0 to f11 are offered in order and the first nine stay, so the last one staged is f8.
  for (int i = 0; i < 12; ++i) paths << file(QStringLiteral("f%1.txt").arg(i));
  EXPECT_EQ(m_draft.add(paths), 9);
  EXPECT_EQ(m_draft.items().size(), 9);
  EXPECT_EQ(m_draft.items().back().name, "f8.txt");
  EXPECT_EQ(m_draft.add({file("more.txt")}), 0);
}

TEST_F(AttachmentDraftTest, OneFileStagesOnceButFilesThatDifferInCaseStageTwice) {
  const QString lower = file("a.txt");
  const QString upper = file("A.txt");
  const QString relative = QDir::current().relativeFilePath(lower);
  // Three spellings of one path in a single call: duplicates are caught within a call as well as
  // against what is already staged.
  EXPECT_EQ(m_draft.add({lower, relative, m_dir.path() + "/./a.txt"}), 1);
  EXPECT_EQ(m_draft.add({lower}), 0);
  EXPECT_EQ(m_draft.add({upper}), 1);
  ASSERT_EQ(m_draft.items().size(), 2);
  EXPECT_EQ(m_draft.items()[1].name, "A.txt");
  EXPECT_LT(m_draft.items()[0].id, m_draft.items()[1].id);
  EXPECT_TRUE(QFile::link(lower, m_dir.filePath("link.txt")));
  EXPECT_EQ(m_draft.add({m_dir.filePath("link.txt")}), 0) << "a link is the file it names";
}

TEST_F(AttachmentDraftTest, AnUnreadableFileIsStagedWithNoSize) {
  // gone.pdf is never created, yet it counts as staged.
  EXPECT_EQ(m_draft.add({m_dir.filePath("gone.pdf"), file("photo.JPG", 2048)}), 2);
  EXPECT_EQ(m_draft.items()[0].size, 0);
  EXPECT_FALSE(m_draft.items()[0].isImage);
  EXPECT_EQ(m_draft.items()[1].size, 2048);
  EXPECT_TRUE(m_draft.items()[1].isImage);
}

TEST_F(AttachmentDraftTest, BackspaceTakesTheSelectionElseTheLastCard) {
  EXPECT_TRUE(m_draft.deletionTargets().isEmpty());
  m_draft.add({file("1.txt"), file("2.txt"), file("3.txt")});
  // A copy, so the ids stay at hand after the draft has changed.
  const auto items = m_draft.items();
  EXPECT_EQ(m_draft.deletionTargets(), QSet<qint64>{items[2].id});
  m_draft.select(items[0].id);
  EXPECT_EQ(m_draft.deletionTargets(), QSet<qint64>{items[0].id});
  m_draft.remove(m_draft.deletionTargets());
  EXPECT_TRUE(m_draft.selection().isEmpty());
  EXPECT_EQ(m_draft.items().size(), 2);
  // An empty set removes nothing; it does not fall back to the last card.
  m_draft.remove({});
  EXPECT_EQ(m_draft.items().size(), 2);
}

// From one unit upward a size has one decimal below ten units and none from ten on: 10239 bytes
// are 9.999K and round to 10.0K, while 10240 are exactly ten and read 10K. Gigabytes are the
// largest unit here, so two tebibytes read 2048G. A name that is just "png" counts as an image.
TEST(AttachmentSizeTest, SizesReadAsTheCardsShowThem) {
  const struct {
    qint64 bytes;
    const char* text;
  } cases[] = {{0, ""},        {-5, ""},           {1, "1B"},
               {1023, "1023B"}, {1024, "1.0K"},     {1536, "1.5K"},
               {10239, "10.0K"}, {10240, "10K"},    {5 * 1024 * 1024, "5.0M"},
               {2048LL * 1024 * 1024 * 1024, "2048G"}};
  for (const auto& c : cases) EXPECT_EQ(displaySize(c.bytes), c.text) << c.bytes;
  for (const char* path : {"a.PNG", "b.jpeg", "c.heic", "png"}) EXPECT_TRUE(isImagePath(path)) << path;
  for (const char* path : {"a.pdf", "b.png.txt", "photo"}) EXPECT_FALSE(isImagePath(path)) << path;
}

class AttachmentStripTest : public AttachmentDraftTest {
 protected:
  AttachmentStripTest() { EXPECT_TRUE(AppIconGlyphs::load()); }
};

TEST_F(AttachmentStripTest, ACardSelectsOnAClickAndItsCornerButtonRemovesIt) {
  QImage picture(40, 30, QImage::Format_RGB32);
  picture.fill(Qt::red);
  const QString image = m_dir.filePath("shot.png");
  ASSERT_TRUE(picture.save(image));
  m_draft.add({file("report.pdf", 1536), image});
  int changes = 0;
  QWidget window;
  auto* strip = new ComposerAttachmentStrip(m_draft, [&] { ++changes; }, &window);
  strip->resize(600, ComposerAttachmentStrip::kHeight + 8);
  window.resize(600, 100);
  window.show();
  testing::settle();
  ASSERT_EQ(strip->cards().size(), 2);
  EXPECT_EQ(strip->cards()[0]->toolTip(), "report.pdf");
  QTest::mouseClick(strip->cards()[0], Qt::LeftButton, {}, QPoint(40, 30));
  // Waiting for the count keeps the test valid whether the change is reported at once or from the
  // event loop.
  ASSERT_TRUE(testing::waitUntil([&] { return changes == 1; }));
  EXPECT_EQ(m_draft.selection(), QSet<qint64>{m_draft.items()[0].id});
  // The cards are rebuilt from the draft on a sync, so the card is fetched again instead of
  // keeping the pointer that was clicked.
  ComposerAttachmentCard* selected = strip->cards()[0];
  EXPECT_TRUE(selected->selected());
  EXPECT_TRUE(selected->removeButton()->isVisible());
  EXPECT_TRUE(testing::accessibilityFaults(&window).isEmpty())
      << testing::accessibilityFaults(&window).join("\n").toStdString();
  const QStringList names = testing::accessibleNames(&window);
  EXPECT_TRUE(names.contains(QStringLiteral("待发送附件 report.pdf")));
  EXPECT_TRUE(names.contains(QStringLiteral("待发送附件 shot.png")));
  EXPECT_TRUE(names.contains(QStringLiteral("移除附件")));
  selected->removeButton()->click();
  ASSERT_TRUE(testing::waitUntil([&] { return changes == 2; }));
  ASSERT_EQ(strip->cards().size(), 1);
  EXPECT_EQ(strip->cards()[0]->item().name, "shot.png");
  // Removing a selected card takes its id out of the selection too.
  EXPECT_TRUE(m_draft.selection().isEmpty());
}

}  // namespace
}  // namespace norvalet::ui
