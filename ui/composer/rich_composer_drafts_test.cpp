/*
 * Exercises the image store on real files in a temporary folder. The tests make images through the
 * store's coroutine, save fragments that name them, then look at the disk or open a second store
 * on the same folder. A second instance matters because a store reads drafts.json once: what it
 * restores came from the disk, not from the first one's memory. Failing disks are played by
 * passing a write function that sets errno and returns false.
 */
#include "ui/composer/rich_composer_drafts.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace norvalet::ui {
namespace {

// Four characters long in the stored text, where the live fragment has a single U+FFFC, so
// positions in the two forms differ after the first image.
const QString kMarker = QString::fromUtf16(kImageDraftMarker);

// A file that cannot be opened reads as empty, so a missing file fails a comparison with non-empty
// bytes instead of stopping the test.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the parent folders too. The ASSERT leaves this helper alone; the calling test runs on.
void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// The failure text of a write, or the path it made.
QCoro::Task<QString> writeOutcome(RichComposerDrafts& store, QByteArray bytes) {
  // Turning the exception into text lets one helper serve both outcomes: a test that expected a
  // path gets "failed: ..." instead, which names no existing file.
  try {
    co_return co_await store.writeImage(bytes);
  } catch (const DraftsWriteError& error) {
    co_return QStringLiteral("failed: ") + error.message();
  }
}

// m_dir stands before m_store because folder() reads it while m_store is being built; in reverse
// order at the end, the directory outlives the store.
class RichComposerDraftsTest : public ::testing::Test {
 protected:
  QString folder() const { return m_dir.filePath("composer-drafts"); }
  QString image(const QByteArray& bytes = "png") {
    return QCoro::waitFor(writeOutcome(m_store, bytes));
  }
  // "a" U+FFFC "b" U+FFFC with the two paths.
  static ComposerFragment twoImages(const QString& first, const QString& second) {
    // The positions count UTF-16 units: "a" is 0, the first image 1, "b" 2, the second image 3.
    return ComposerFragment(QString("a") + kObjectCharacter + "b" + kObjectCharacter,
                            {{1, first}, {3, second}});
  }

  QTemporaryDir m_dir;
  RichComposerDrafts m_store{folder()};
};

TEST_F(RichComposerDraftsTest, ImagesComeBackOnlyWhileTheDraftAndItsFilesAreUnchanged) {
  const QString first = image();
  const QString second = image();
  m_store.save("c1", twoImages(first, second));
  const QString stored = "a" + kMarker + "b" + kMarker;

  // A fresh store has nothing in memory, so the images below must come from drafts.json.
  RichComposerDrafts reopened(folder());
  EXPECT_EQ(reopened.restore("c1", stored), twoImages(first, second));
  // One character more than the stored text is enough to give up the images.
  EXPECT_EQ(reopened.restore("c1", stored + "x").images().size(), 0);
  // A marker the user typed has no image behind it and stays text.
  const QString typed = "typed " + kMarker;
  EXPECT_EQ(reopened.restore("c2", typed), ComposerFragment(typed, {}));
  QFile::remove(second);
  // One missing file costs the draft both images, not just the lost one; the markers stay as text.
  EXPECT_EQ(reopened.restore("c1", stored), ComposerFragment(stored, {}));
}

TEST_F(RichComposerDraftsTest, ASaveWithoutImagesTouchesNoDisk) {
  m_store.save("c1", ComposerFragment("plain words", {}));
  // Not even the folder may appear when there was no image entry to write or remove.
  EXPECT_FALSE(QFileInfo::exists(folder()));
}

TEST_F(RichComposerDraftsTest, OnlyTheImagesADraftDroppedAreDeleted) {
  const QString kept = image();
  const QString dropped = image();
  m_store.save("c1", twoImages(kept, dropped));
  // The second save replaces the entry, so nothing names `dropped` any longer and its whole folder
  // goes, while `kept` is named by old and new entry alike.
  m_store.save("c1", ComposerFragment(QString(kObjectCharacter), {{0, kept}}));
  EXPECT_TRUE(QFileInfo::exists(kept));
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(dropped).absolutePath()));
  m_store.save("c1", ComposerFragment("gone", {}));
  EXPECT_FALSE(QFileInfo::exists(kept));
  // Removing the last entry leaves an empty object in the file, not a missing file.
  EXPECT_EQ(readFile(folder() + "/drafts.json"), "{}");
}

TEST_F(RichComposerDraftsTest, DiscardKeepsWhatIsNotCertainlyTheStoresOwn) {
  QTemporaryDir outside;
  const QString foreign = outside.filePath("image-1/图片.png");
  const QString unprefixed = folder() + "/other-1/图片.png";
  writeFile(foreign, "x");
  writeFile(unprefixed, "x");
  // The link has the accepted prefix and lies in the store's folder, but leads outside: a deletion
  // that followed it would take `foreign` along.
  ASSERT_TRUE(QFile::link(outside.filePath("image-1"), folder() + "/image-link"));
  // The prefix is right here, but the file lies one level too deep to be an image of the store.
  const QString nested = folder() + "/image-a/deeper/图片.png";
  writeFile(nested, "x");

  for (const QString& path :
       {foreign, unprefixed, folder() + "/image-link/图片.png", nested, folder()}) {
    m_store.discard(path);
  }
  EXPECT_TRUE(QFileInfo::exists(foreign));
  EXPECT_TRUE(QFileInfo::exists(unprefixed));
  EXPECT_TRUE(QFileInfo::exists(nested));
  EXPECT_FALSE(QFileInfo(folder() + "/image-link").isSymLink());  // the link went, not its target

  // The counter-check: without it, a discard that deleted nothing would pass the file checks
  // above.
  const QString mine = image();
  m_store.discard(mine);
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(mine).absolutePath()));
}

TEST_F(RichComposerDraftsTest, ASendInFlightKeepsItsImagesUntilTheLastRelease) {
  const QString path = image();
  // The same path twice counts as two holds. The discard is refused, the first release brings the
  // count from 2 to 1, and the second brings it to 0 and deletes the file with no further discard.
  m_store.retain({path, path});
  m_store.discard(path);
  m_store.release({path});
  EXPECT_TRUE(QFileInfo::exists(path));
  m_store.release({path});
  EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(RichComposerDraftsTest, MembersKeepTheirOrderAndWhatWeDoNotKnow) {
  const QString first = image();
  const QString second = image();
  const QString file = folder() + "/drafts.json";
  // Must be on disk before m_store first reads its drafts, as the file is read once. "bad" is no
  // object and "c" has a number for its text, so both are malformed entries.
  writeFile(file, QString(R"({"b":{"text":"old","paths":[],"pinned":true},"bad":5,)"
                          R"("c":{"text":1,"paths":[]},"a":{"text":"x","paths":["%1"]}})")
                      .arg(first)
                      .toUtf8());
  m_store.save("b", twoImages(first, second));
  m_store.save("z", ComposerFragment(QString(kObjectCharacter), {{0, second}}));
  // "b" keeps its place and its unknown "pinned" though its text and paths changed, the two
  // malformed entries are gone, and the new "z" comes last.
  EXPECT_EQ(QString::fromUtf8(readFile(file)),
            QString(R"({"b":{"text":"a%1b%1","paths":["%2","%3"],"pinned":true},)"
                    R"("a":{"text":"x","paths":["%2"]},"z":{"text":"%1","paths":["%3"]}})")
                .arg(kMarker, first, second));
}

TEST_F(RichComposerDraftsTest, AWriteThatFailsPartWayLosesNoDraft) {
  const QString path = image();
  m_store.save("c1", ComposerFragment(QString(kObjectCharacter), {{0, path}}));
  const QByteArray before = readFile(folder() + "/drafts.json");

  // Half of the bytes reach the file before the error, as on a disk that fills up mid-write.
  RichComposerDrafts failing(folder(), [](int fd, const QByteArray& data) {
    (void)writeAll(fd, data.left(data.size() / 2));
    errno = ENOSPC;
    return false;
  });
  EXPECT_THROW(failing.save("c1", ComposerFragment("no image now", {})), DraftsWriteError);
  EXPECT_EQ(readFile(folder() + "/drafts.json"), before);
  EXPECT_TRUE(QFileInfo::exists(path));  // still named by the draft on disk
  // The one file is drafts.json. Hidden files are counted as well, so a temporary file left behind
  // under a dot name would show.
  EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden).size(), 1);
  EXPECT_EQ(RichComposerDrafts(folder()).restore("c1", kMarker).images().size(), 1);
}

TEST_F(RichComposerDraftsTest, EveryImageGetsItsOwnPrivateFolderAndAFailedWriteLeavesNone) {
  const QString first = image("first");
  const QString second = image("second");
  EXPECT_NE(QFileInfo(first).absolutePath(), QFileInfo(second).absolutePath());
  EXPECT_TRUE(QFileInfo(QFileInfo(first).absolutePath()).fileName().startsWith("image-"));
  EXPECT_EQ(QFileInfo(first).fileName(), "图片.png");
  EXPECT_EQ(readFile(second), "second");
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(first).constData(), &st), 0);
  // Read and write for the owner alone; the folder below adds the owner's search bit.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(first).absolutePath()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700);

  RichComposerDrafts failing(folder(), [](int, const QByteArray&) {
    errno = EIO;
    return false;
  });
  const QString outcome = QCoro::waitFor(writeOutcome(failing, "bytes"));
  // Just the start is compared, since what follows may depend on the system's error text.
  EXPECT_TRUE(outcome.startsWith("failed: 写入失败")) << outcome.toStdString();
  // The two folders are those of `first` and `second`; the failed write has taken its own away
  // again.
  EXPECT_EQ(QDir(folder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 2);
}

}  // namespace
}  // namespace norvalet::ui
