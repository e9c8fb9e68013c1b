/*
 * Runs the exports of selected messages and checks what they leave behind: files on disk,
 * clipboard text and the banner in the app state. The fixture builds messages, some with an
 * attachment stored on disk, and keeps the folders it makes inside one temporary directory.
 * Exports that return a task go through run(), which waits for the task to finish before the test
 * looks at the results. The environment and the clipboard belong to the whole process, so the test
 * that changes the environment puts it back.
 */
#include "ui/chat/selection_exports.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"
#include "testing/ui/task_probe.h"
#include "ui/app/app_state.h"
#include "ui/app/json_fields.h"

namespace norvalet::ui {
namespace {

class SelectionExportsTest : public ::testing::Test {
 protected:
  Shared<MessageSummary> text(QString id, QString body) {
    auto m = std::make_shared<MessageSummary>();
    m->msgId = std::move(id);
    m->body = std::move(body);
    m->senderName = QStringLiteral("甲");
    // QDateTime reads these fields as local time, so the mail test can expect the same
    // 09:30:05.042 in whatever time zone it runs.
    m->sentAt = timeFromMillis(QDateTime(QDate(2026, 12, 15), QTime(9, 30, 5, 42)).toMSecsSinceEpoch());
    return m;
  }
  Shared<MessageSummary> withFile(QString id, QString kind, QString name, bool downloaded,
                                  QString mime = {}) {
    auto m = std::const_pointer_cast<MessageSummary>(text(std::move(id), ""));
    m->kind = std::move(kind);
    auto a = std::make_shared<MessageAttachment>();
    a->blobId = "b-" + m->msgId;
    a->name = name;
    if (!mime.isEmpty()) a->mime = mime;
    // Only a downloaded attachment gets a localPath. The stored name is built from the message id,
    // such as i.bin, so an exported photo.png shows that the name came from the attachment.
    if (downloaded) {
      const QString path = m_dir.filePath("store/" + m->msgId + ".bin");
      QDir().mkpath(m_dir.filePath("store"));
      QFile file(path);
      EXPECT_TRUE(file.open(QIODevice::WriteOnly));
      file.write("bytes of " + name.toUtf8());
      a->localPath = path;
    }
    m->attachments.push_back(a);
    return m;
  }
  QString folder(const QString& name) {
    QDir().mkpath(m_dir.filePath(name));
    return m_dir.filePath(name);
  }
  void run(QCoro::Task<> task) {
    auto outcome = testing::probe(std::move(task));
    // A failed ASSERT here returns from run() only; the test goes on with its next line.
    ASSERT_TRUE(testing::waitUntil([&] { return outcome->done; }));
  }
  QString banner() const { return state.banner() ? state.banner()->text : QString(); }

  QTemporaryDir m_dir;
  // Declared before state, which is built from it and destroyed first.
  testing::FakeScheduler clock;
  AppState state{clock};
};

TEST_F(SelectionExportsTest, TwoTextsGoToTheChatTextFileNumberedWhenTheNameIsTaken) {
  const QString out = folder("out");
  run(saveSelectionToFolder(state, {text("a", "one"), text("b", "two")}, out));
  EXPECT_EQ(banner(), QStringLiteral("已保存"));
  run(saveSelectionToFolder(state, {text("a", "one"), text("b", "")}, out));
  QFile first(out + QStringLiteral("/聊天记录.txt"));
  ASSERT_TRUE(first.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(first.readAll()), "one\ntwo");
  QFile second(out + QStringLiteral("/聊天记录(1).txt"));
  ASSERT_TRUE(second.open(QIODevice::ReadOnly));
  // An empty body still takes its place in the join, so the newline before it stays.
  EXPECT_EQ(QString::fromUtf8(second.readAll()), "one\n");
}

TEST_F(SelectionExportsTest, ATextAndAnImageCopyOnlyTheImageAndAMissingFileIsSkipped) {
  const QString out = folder("out");
  run(saveSelectionToFolder(state, {text("a", "one"), withFile("i", "image", "photo.png", true)}, out));
  EXPECT_EQ(QDir(out).entryList(QDir::Files), QStringList{"photo.png"});
  EXPECT_EQ(banner(), QStringLiteral("已保存"));
  run(saveSelectionToFolder(state, {withFile("j", "file", "..", true),
                                    withFile("k", "file", "later.pdf", false)}, out));
  EXPECT_TRUE(QDir(out).entryList(QDir::Files).contains("_")) << "a peer's '..' stays inside";
  // One file was saved and one was not downloaded: the banner reports the skip, not the success.
  EXPECT_EQ(banner(), QStringLiteral("部分附件尚未下载，已跳过"));
}

TEST_F(SelectionExportsTest, PicturesGoToTheUsersFolderWhichIsNeverMade) {
  run(saveSelectionImages(state, {withFile("i", "image", "a.png", true)}, m_dir.filePath("none")));
  EXPECT_EQ(banner(), QStringLiteral("找不到图片文件夹"));
  EXPECT_FALSE(QFileInfo::exists(m_dir.filePath("none")));
  const QString pictures = folder("Pictures");
  // The cases share one folder, and the listing after the loop holds only the last case's files,
  // so the first two wrote nothing. In the last case clip.MOV counts through its upper-case
  // extension and x, which has none, through its mime type.
  const struct {
    std::vector<Shared<MessageSummary>> messages;
    QString banner;
  } cases[] = {
      {{withFile("p", "file", "doc.pdf", true)}, QStringLiteral("所选消息里没有图片或视频")},
      {{withFile("i", "image", "shot", false)}, QStringLiteral("部分附件尚未下载，已跳过")},
      {{withFile("v", "file", "clip.MOV", true), withFile("m", "file", "x", true, "image/png")},
       QStringLiteral("已保存到图片")},
  };
  for (const auto& c : cases) {
    run(saveSelectionImages(state, c.messages, pictures));
    EXPECT_EQ(banner(), c.banner);
  }
  EXPECT_EQ(QDir(pictures).entryList(QDir::Files), (QStringList{"clip.MOV", "x"}));
}

TEST_F(SelectionExportsTest, ThePicturesFolderIsTheUsersXdgOne) {
  const QString pictures = folder("Bilder");
  const QString config = folder("config");
  QFile dirs(config + "/user-dirs.dirs");
  ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
  dirs.write("XDG_PICTURES_DIR=\"" + pictures.toUtf8() + "\"\n");
  dirs.close();
  const QByteArray before = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", config.toUtf8());
  run(saveSelectionImages(state, {withFile("i", "image", "a.png", true)}));
  // Restored before the checks. qgetenv gives an empty value for an unset variable too, so an
  // empty one is unset.
  if (before.isEmpty()) qunsetenv("XDG_CONFIG_HOME"); else qputenv("XDG_CONFIG_HOME", before);
  EXPECT_EQ(banner(), QStringLiteral("已保存到图片"));
  EXPECT_EQ(QDir(pictures).entryList(QDir::Files), QStringList{"a.png"});
}

TEST_F(SelectionExportsTest, TheMailTextNamesEachSenderAndTimeAndGoesToTheClipboard) {
  // An outgoing message is headed 我 instead of its sender name.
  auto own = std::const_pointer_cast<MessageSummary>(text("o", "mine"));
  own->outgoing = true;
  const QString expected = QStringLiteral("甲 2026-12-15 09:30:05.042\nhello\n\n我 2026-12-15 09:30:05.042\nmine");
  EXPECT_EQ(emailSelectionText({text("a", "hello"), own}), expected);
  emailSelection(state, {text("a", "hello"), own});
  EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
  EXPECT_EQ(banner(), QStringLiteral("正文已复制到剪贴板；附件请先保存到文件夹再手动添加"));
}

}  // namespace
}  // namespace norvalet::ui
