#include "desktop/file_drag_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>

#include "testing/ui/qt_wait.h"
#include "ui/app/private_temp_root.h"

namespace norvalet::desktop {
namespace {

using ui::ChannelReply;
using ui::ChannelValue;

QString writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
  return path;
}

void setAge(const QString& path, const QDateTime& now, qint64 seconds) {
  const qint64 when = now.toSecsSinceEpoch() - seconds;
  struct utimbuf times {
    when, when
  };
  ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

ino_t inodeOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

TEST(FileDragSource, NamesLoseWhatAFileManagerCannotTake) {
  const struct {
    QString in, out;
  } cases[] = {
      {"a/b:c?d.txt", "a_b_c_d.txt"},
      {"report. . ", "report"},
      {"", "附件"},
      {"...", "附件"},
      {"tab\there", "tab_here"},
      {"<*|\">\\", "______"},
      {"照片 1.png", "照片 1.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeDragName(c.in), c.out) << c.in.toStdString();
}

TEST(FileDragSource, StagingFoldersGoOnceAnHourOldOrFromTheFuture) {
  const QString root = *ui::privateTempFolder(kDragStagingFolder);
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const struct {
    const char* name;
    qint64 age;
    bool stays;
  } cases[] = {{"fresh", 59 * 60, true}, {"old", 60 * 60, false}, {"future", -120, false}};
  for (const auto& c : cases) {
    QDir(root).mkdir(c.name);
    writeFile(root + "/" + c.name + "/file", "x");
    setAge(root + "/" + c.name, now, c.age);
  }
  // Only what lies in the private root is ever removed.
  QTemporaryDir outside;
  QDir(outside.path()).mkdir("old");
  setAge(outside.filePath("old"), now, 7200);
  pruneDragStaging(outside.path(), now);
  EXPECT_TRUE(QFileInfo::exists(outside.filePath("old")));
  pruneDragStaging(root, now);
  for (const auto& c : cases) EXPECT_EQ(QFileInfo::exists(root + "/" + c.name), c.stays) << c.name;
}

TEST(FileDragSource, StagingLinksOnOneFileSystemAndCopiesAcrossTwo) {
  auto root = ui::privateTempFolder(kDragStagingFolder);
  ASSERT_TRUE(root);
  const QDateTime now = QDateTime::currentDateTimeUtc();
  // The runtime folder holds the source too: one file system, a hard link.
  const QString near = writeFile(*root + "/../near-source", "near bytes");
  auto linked = stageDragFile(near, "报告.pdf", *root, now);
  ASSERT_TRUE(linked);
  EXPECT_EQ(QFileInfo(*linked).fileName(), "报告.pdf");
  EXPECT_EQ(inodeOf(*linked), inodeOf(near));
  EXPECT_TRUE(QFileInfo(*linked).absolutePath().startsWith(*root + "/{"));

  // /dev/shm is a memory file system of its own: a copy.
  QTemporaryDir elsewhere("/dev/shm/norvalet-drag-test-XXXXXX");
  const QString far = writeFile(elsewhere.filePath("far"), "far bytes");
  struct stat a {
  }, b{};
  ::stat(QFile::encodeName(*root).constData(), &a);
  ::stat(QFile::encodeName(far).constData(), &b);
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "the build folder and the runtime folder share a disk";
  auto copied = stageDragFile(far, "far", *root, now);
  ASSERT_TRUE(copied);
  EXPECT_NE(inodeOf(*copied), inodeOf(far));
  QFile read(*copied);
  ASSERT_TRUE(read.open(QIODevice::ReadOnly));
  EXPECT_EQ(read.readAll(), "far bytes");
}

class FileDragChannelTest : public ::testing::Test {
 protected:
  ChannelReply start(ChannelValue arguments) {
    std::optional<ChannelReply> reply;
    m_channel->invoke(ui::ChannelSide::Interface, "start", std::move(arguments),
                      [&](const ChannelReply& r) { reply = r; });
    EXPECT_TRUE(ui::testing::waitUntil([&] { return reply.has_value(); }));
    return reply.value_or(ChannelReply::notImplemented());
  }
  int stagingFolders() {
    return QDir(*ui::privateTempFolder(kDragStagingFolder))
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
        .size();
  }

  ui::ChannelHub m_hub;
  ui::PlatformChannel* m_channel = m_hub.channel(kFileDragChannel);
  QWidget m_window;
  bool m_down = true;
  Qt::DropAction m_result = Qt::CopyAction;
  QList<QUrl> m_dragged;
  FileDragSource m_host{m_channel, &m_window, [this] { return m_down; },
                        [this](QMimeData* data) {
                          std::unique_ptr<QMimeData> owned(data);
                          m_dragged = data->urls();
                          return m_result;
                        }};
  QTemporaryDir m_dir;
};

TEST_F(FileDragChannelTest, ADragCarriesTheStagedCopysUrl) {
  const QString source = writeFile(m_dir.filePath("blob"), "payload");
  const ChannelValue args = ChannelValue::Map{{"path", source}, {"name", "a:b.txt"}};
  EXPECT_EQ(start(args), ChannelReply::success(true));
  ASSERT_EQ(m_dragged.size(), 1);
  EXPECT_EQ(QFileInfo(m_dragged[0].toLocalFile()).fileName(), "a_b.txt");
  m_result = Qt::IgnoreAction;
  EXPECT_EQ(start(args), ChannelReply::success(false));
  EXPECT_EQ(stagingFolders(), 2);

  m_down = false;
  m_dragged.clear();
  EXPECT_EQ(start(args), ChannelReply::success(false));
  EXPECT_TRUE(m_dragged.isEmpty());
  EXPECT_EQ(stagingFolders(), 2);
}

TEST_F(FileDragChannelTest, BadArgumentsAndAMissingSourceLeaveNothing) {
  const ChannelReply bad = ChannelReply::error("bad_args", "需要 path 与 name");
  EXPECT_EQ(start("just text"), bad);
  EXPECT_EQ(start(ChannelValue::Map{{"path", "/x"}}), bad);
  EXPECT_EQ(start(ChannelValue::Map{{"path", 5}, {"name", "n"}}), bad);
  const int before = stagingFolders();
  EXPECT_EQ(start(ChannelValue::Map{{"path", m_dir.filePath("gone")}, {"name", "n"}}),
            ChannelReply::error("prepare_failed", "无法准备拖出的文件"));
  EXPECT_EQ(stagingFolders(), before);
  EXPECT_TRUE(m_dragged.isEmpty());
}

}  // namespace
}  // namespace norvalet::desktop
