/*
 * Checks the naming rules with tables of names, then the copy against real files in a temporary
 * folder. The copy tests start with an empty set of taken names even where the folder already
 * holds a file or a link, so the exclusive create has to find the clash. Each of them then looks
 * at the disk or at the returned name or failure.
 */
#include "ui/media/message_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace norvalet::ui {
namespace {

// The separators in "../../etc/passwd" become underscores, which leaves one long name with
// harmless dots in it. "name. . " loses dots and blanks in turn until it ends in a letter, and a
// name made only of them ends up empty and gets the fallback.
TEST(MessageFileNameTest, PeersNamesCannotLeaveTheFolderOrBreakTheName) {
  const struct {
    QString name;
    QString safe;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {QStringLiteral("照片 1.jpg"), QStringLiteral("照片 1.jpg")},
      {".env", ".env"},
      {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
      {"..", "_"},
      {".", "_"},
      {"", QStringLiteral("附件")},
      {"   ", QStringLiteral("附件")},
      {"...", QStringLiteral("附件")},
      {"name. . ", "name"},
      {"tab\there\nnew", "tab_here_new"},
      {QString("nul") + QChar(0) + "x", "nul_x"},
      {"../../etc/passwd", ".._.._etc_passwd"},
  };
  for (const auto& c : cases) EXPECT_EQ(safeMessageFileName(c.name), c.safe) << c.name.toStdString();
}

// Only the last dot splits the name, so "archive.tar.gz" has the stem "archive.tar". With "a.txt"
// and "a(1).txt" both taken, the count goes on to 2.
TEST(MessageFileNameTest, UniqueNamesNumberTheStemBeforeTheLastExtension) {
  const struct {
    QString name;
    QSet<QString> taken;
    QString unique;
  } cases[] = {
      {"a.txt", {}, "a.txt"},
      {"a.txt", {"a.txt"}, "a(1).txt"},
      {"a.txt", {"a.txt", "a(1).txt"}, "a(2).txt"},
      {".env", {".env"}, ".env(1)"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar(1).gz"},
      {QStringLiteral("聊天记录.txt"), {QStringLiteral("聊天记录.txt")}, QStringLiteral("聊天记录(1).txt")},
      {"README", {"README"}, "README(1)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(uniqueMessageFileName(c.name, c.taken), c.unique) << c.name.toStdString();
}

class CopyIntoFolderTest : public ::testing::Test {
 protected:
  QString write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }
  QByteArray read(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as empty, so comparing it with expected text fails
    // instead of stopping the test.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  QTemporaryDir m_dir;
  QString source() { return write(m_dir.filePath("source.bin"), "peer bytes"); }
  QString target() {
    // Succeeds as well when the folder is already there, so a test may call this more than once.
    QDir().mkpath(m_dir.filePath("out"));
    return m_dir.filePath("out");
  }
};

TEST_F(CopyIntoFolderTest, AStaleListingNeverReplacesAFileThatAppearedMeanwhile) {
  const QString folder = target();
  write(folder + "/a.txt", "mine");
  QSet<QString> taken;  // listed before a.txt appeared
  // The first attempt at "a.txt" fails because the file exists; that name goes into the set, and
  // the second attempt creates "a(1).txt".
  const auto copied = copyIntoFolder(source(), folder, "a.txt", taken);
  ASSERT_TRUE(copied) << copied.error().toStdString();
  EXPECT_EQ(*copied, "a(1).txt");
  EXPECT_EQ(read(folder + "/a.txt"), "mine");
  EXPECT_EQ(read(folder + "/a(1).txt"), "peer bytes");
  EXPECT_TRUE(taken.contains("a(1).txt"));
}

TEST_F(CopyIntoFolderTest, APeersDotDotOrALinkedNameStaysInsideTheFolder) {
  const QString folder = target();
  const QString outside = write(m_dir.filePath("outside.txt"), "keep");
  ASSERT_TRUE(QFile::link(outside, folder + "/linked.txt"));
  QSet<QString> taken;
  const auto dots = copyIntoFolder(source(), folder, "..", taken);
  ASSERT_TRUE(dots);
  EXPECT_EQ(*dots, "_");
  // The link itself occupies the name, so the copy moves on to the next number and the file it
  // points to keeps its bytes.
  const auto linked = copyIntoFolder(source(), folder, "linked.txt", taken);
  ASSERT_TRUE(linked);
  EXPECT_EQ(*linked, "linked(1).txt");
  EXPECT_EQ(read(outside), "keep");
  const auto nested = copyIntoFolder(source(), folder, "../escape.txt", taken);
  ASSERT_TRUE(nested);
  EXPECT_EQ(*nested, ".._escape.txt");
  EXPECT_FALSE(QFile::exists(m_dir.filePath("escape.txt")));
}

TEST_F(CopyIntoFolderTest, AMissingSourceOrFolderIsAFailureWithItsText) {
  QSet<QString> taken;
  // The two calls fail at different points: this one on opening the source, the next on opening
  // the folder, which the copy does not create.
  EXPECT_FALSE(copyIntoFolder(m_dir.filePath("gone"), target(), "x", taken));
  EXPECT_FALSE(copyIntoFolder(source(), m_dir.filePath("no-folder"), "x", taken));
}

}  // namespace
}  // namespace norvalet::ui
