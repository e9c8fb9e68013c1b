/*
 * Exercises the attachment lookup, viewer routing, file copy and save-as flow of favorites on real
 * files in a temporary directory, with the dialogs, viewers and app actions replaced by fakes. The
 * fixture installs its own save dialog and empties the process-wide viewers, then restores both
 * sides when it goes, so one test cannot leak hooks into the next. The flows under test are
 * coroutines started without being awaited. A test therefore calls settle() first and then reads
 * the banner, a call log or the files on disk.
 */
#include "ui/favorites/favorite_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <utility>

#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"
#include "ui/app/app_state.h"
#include "ui/bridges/file_preview_channel.h"
#include "ui/media/file_dialogs.h"

namespace norvalet::ui {
namespace {

using testing::settle;

// Returns the path so that a call can initialise a favorite directly. The open check is an EXPECT
// because gtest's ASSERT macros cannot be used in a function that returns a value. The QFile
// destructor closes the file, so the bytes are on disk for the next reader.
QString writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
  return path;
}

// The marker text keeps a file that cannot be opened apart from one that is merely empty.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A save dialog that answers what the test chose and notes the name it suggested.
class AnsweringSave final : public FileDialogs {
 public:
  QCoro::Task<QStringList> openFiles(QWidget*, QString) override { co_return QStringList(); }
  QCoro::Task<std::optional<QString>> chooseFolder(QWidget*, QString) override {
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<QString>> saveFile(QWidget*, QString, QString name,
                                               std::optional<SaveFileType>) override {
    suggested = name;
    // A copy: QCoro moves from a member named by co_return.
    const std::optional<QString> answer = chosen;
    co_return answer;
  }
  QString suggested;
  std::optional<QString> chosen;
};

class FavoriteFilesTest : public ::testing::Test {
 protected:
  FavoriteFilesTest() : state(scheduler) {
    FileDialogs::install(&dialogs);
    savedViewers = FavoriteViewers::shared();
    FavoriteViewers::shared() = {};
  }
  // This body runs before the members are destroyed, so the installed pointer is withdrawn while
  // the dialogs object still exists.
  ~FavoriteFilesTest() override {
    FileDialogs::install(nullptr);
    FavoriteViewers::shared() = savedViewers;
  }

  // The outcome of favoriteLocalPath: the path or the failure's text.
  QString localPath(const FavoriteSummary& favorite) {
    // Stays in place if the coroutine has not finished by the time settle() returns, so a lookup
    // that hangs shows up as a mismatch instead of an empty path.
    QString out = QStringLiteral("<pending>");
    // The lambda captures nothing and takes parameters, because a coroutine keeps its parameters
    // in its own frame, while captures would live in this temporary lambda and end with the
    // statement.
    [](AppState& state, FavoriteSummary favorite, QString* out) -> QCoro::Task<void> {
      try {
        *out = co_await favoriteLocalPath(state, favorite);
      } catch (const std::exception& error) {
        *out = QString::fromUtf8(error.what());
      }
    }(state, favorite, &out);
    settle();
    return out;
  }
  QString banner() const { return state.banner() ? state.banner()->text : QString(); }

  // Declared before the state built from it: members are destroyed in reverse order, so the
  // scheduler is still there while the state is torn down.
  testing::FakeScheduler scheduler;
  AppState state;
  QTemporaryDir dir;
  QWidget context;
  AnsweringSave dialogs;
  FavoriteViewers savedViewers;
};

TEST_F(FavoriteFilesTest, LocalPathFindsDownloadsOrNamesWhyNot) {
  const QString present = writeFile(dir.filePath("kept.bin"), "x");
  const QString fetchedPath = dir.filePath("fetched.bin");
  FavoriteSummary stored;
  stored.localPath = present;
  EXPECT_EQ(localPath(stored), present);

  FavoriteSummary gone;
  gone.localPath = dir.filePath("gone.bin");
  EXPECT_EQ(localPath(gone), "本地文件已不存在，且没有可下载的附件。");

  // With a blob id the failure is no longer a missing attachment but a download that cannot run,
  // as no action slot is set yet.
  gone.blobId = "b1";
  EXPECT_EQ(localPath(gone), "附件下载暂不可用，请等待连接恢复后重试。");

  QStringList calls;
  state.actions().attachmentLocalPath =
      [&](const QString& blob) -> QCoro::Task<std::optional<QString>> {
    calls << "where " + blob;
    co_return QFile::exists(fetchedPath) ? std::optional(fetchedPath) : std::nullopt;
  };
  // Being able to look up the blob is not enough: without a fetch slot the message stays the same.
  EXPECT_EQ(localPath(gone), "附件下载暂不可用，请等待连接恢复后重试。");
  // While false, the fetch ends normally but creates no file, which is the case of an attachment
  // that has expired.
  bool leaveFile = false;
  state.actions().fetchAttachment = [&](const QString& blob) -> QCoro::Task<void> {
    calls << "fetch " + blob;
    if (leaveFile) writeFile(fetchedPath, "y");
    co_return;
  };
  EXPECT_EQ(localPath(gone), "下载后未找到文件，附件可能已过期或被清理。");
  leaveFile = true;
  calls.clear();
  EXPECT_EQ(localPath(gone), fetchedPath);
  // The blob's place is asked for again after the fetch, since the fetch itself returns no path.
  // On the next call the first lookup already finds the file, so nothing is fetched.
  EXPECT_EQ(calls, (QStringList{"where b1", "fetch b1", "where b1"}));
  calls.clear();
  EXPECT_EQ(localPath(gone), fetchedPath);
  EXPECT_EQ(calls, (QStringList{"where b1"}));
}

TEST_F(FavoriteFilesTest, OpenRoutesEachKindToItsViewer) {
  QStringList log;
  // What the fake viewers answer; false means the viewer could not open the item, and the caller
  // must fall back.
  bool mediaOpens = true;
  bool documentOpens = true;
  FavoriteViewers& viewers = FavoriteViewers::shared();
  viewers.mediaViewer = [&](QWidget*, FavoriteViewers::MediaEntry entry, std::function<void()>,
                            std::function<QCoro::Task<QString>()>) -> QCoro::Task<bool> {
    log << QStringLiteral("media %1 %2 %3")
               .arg(entry.id, entry.video ? "video" : "image", entry.name);
    co_return mediaOpens;
  };
  viewers.imageViewer = [&](QWidget*, const QString& path) { log << "image " + path; };
  viewers.documentPreview = [&](std::function<void()>, std::optional<qint64>, QString name,
                                QString key, QString) -> QCoro::Task<bool> {
    log << "document " + name + " " + key;
    co_return documentOpens;
  };
  const auto open = [&](QString kind, QString title, QString file) {
    FavoriteSummary favorite;
    favorite.favId = "F-ab12";
    favorite.kind = kind;
    favorite.title = title;
    favorite.localPath = writeFile(dir.filePath(file), "z");
    openFavoriteAttachment(&context, state, favorite);
    settle();
  };
  open("image", "", "p.png");
  // The title decides the route, in any letter case: the stored name c.bin says nothing about
  // video.
  open("file", "clip.MP4", "c.bin");
  open("file", "Doc.PDF", "d.bin");
  // A refused image still reaches the plain image viewer with its path, while a refused video has
  // no second viewer and ends in the banner. The two refusals explain why five opens leave six log
  // entries. The media id is the favorite's id without its "F-", whereas the document key keeps it
  // whole.
  mediaOpens = false;
  open("image", "", "q.jpg");
  open("file", "clip.mp4", "e.bin");
  EXPECT_EQ(log, (QStringList{"media ab12 image p.png", "media ab12 video clip.MP4",
                              "document Doc.PDF favorite:F-ab12", "media ab12 image q.jpg",
                              "image " + dir.filePath("q.jpg"), "media ab12 video clip.mp4"}));
  EXPECT_EQ(banner(), "此文件暂不支持应用内预览，请使用「另存为」保存后查看。");
  // The next failure has the same text, so the old banner must go first or it would satisfy the
  // check by itself.
  state.dismissBanner();
  documentOpens = false;
  open("file", "a.zip", "f.bin");
  EXPECT_EQ(banner(), "此文件暂不支持应用内预览，请使用「另存为」保存后查看。");
  // Why the preview windows cannot open is said once, in the chat's words, before the rest.
  std::optional<QString> notice = QStringLiteral("网页引擎起不来");
  // The exchange hands the notice out once and leaves none behind, so b.pdf gets the longer banner
  // and c.pdf the plain one.
  viewers.previewNotice = [&] { return std::exchange(notice, std::nullopt); };
  open("file", "b.pdf", "g.bin");
  EXPECT_EQ(banner(), previewUnavailableText("网页引擎起不来",
                                             "此文件暂不支持应用内预览，请使用「另存为」保存后查看。"));
  EXPECT_EQ(banner(),
            "预览窗口打不开：网页引擎起不来。此文件暂不支持应用内预览，请使用「另存为」保存后查看。");
  open("file", "c.pdf", "h.bin");
  EXPECT_EQ(banner(), "此文件暂不支持应用内预览，请使用「另存为」保存后查看。");
  viewers.previewNotice = {};

  // Has neither a path nor a blob id, so the lookup fails and its own text is appended to the
  // general message.
  FavoriteSummary voice;
  voice.kind = "voice";
  openFavoriteAttachment(&context, state, voice);
  settle();
  EXPECT_EQ(banner(),
            "收藏附件打开失败：下载失败或附件已过期，请重试。"
            "本地文件已不存在，且没有可下载的附件。");
}

TEST_F(FavoriteFilesTest, SavingOntoTheSameFileThroughALinkCopiesAndDeletesNothing) {
  const QString source = writeFile(dir.filePath("orig.txt"), "original");
  ASSERT_TRUE(QFile::link(source, dir.filePath("link.txt")));
  // A symbolic link resolves to the source by its path, but a hard link is a second name of the
  // same file that comparing paths cannot reveal.
  ASSERT_EQ(::link(QFile::encodeName(source).constData(),
                   QFile::encodeName(dir.filePath("hard.txt")).constData()),
            0);
  // All four names lead to the source itself. Opening such a target for writing would truncate the
  // original before it was read, so the content is checked after every copy.
  for (const char* name : {"orig.txt", "link.txt", "hard.txt", "./orig.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(copyFavoriteFile(source, QDir(dir.path()).filePath(name)), std::nullopt);
    EXPECT_EQ(readFile(source), "original");
  }
  const QString other = writeFile(dir.filePath("other.txt"), "old");
  EXPECT_EQ(copyFavoriteFile(source, other), std::nullopt);
  EXPECT_EQ(readFile(other), "original");
  // The four are orig.txt, link.txt, hard.txt and other.txt.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 4);  // no temporary file left
}

TEST_F(FavoriteFilesTest, SaveAsSuggestsASafeNameAndReportsTheOutcome) {
  FavoriteSummary favorite;
  favorite.kind = "file";
  favorite.title = "re:port.pdf";
  favorite.localPath = writeFile(dir.filePath("stored.bin"), "data");
  dialogs.chosen = dir.filePath("copy.pdf");
  saveFavoriteAs(&context, state, favorite);
  settle();
  EXPECT_EQ(dialogs.suggested, "report.pdf");
  EXPECT_EQ(readFile(dir.filePath("copy.pdf")), "data");
  EXPECT_EQ(banner(), "已保存");

  // Choosing the stored file itself counts as saved and leaves its bytes alone.
  dialogs.chosen = *favorite.localPath;
  saveFavoriteAs(&context, state, favorite);
  settle();
  EXPECT_EQ(readFile(*favorite.localPath), "data");
  EXPECT_EQ(banner(), "已保存");

  // The folders do not exist, so the copy has to fail. Just the fixed beginning of the banner is
  // compared.
  dialogs.chosen = dir.filePath("no/such/folder/x.pdf");
  saveFavoriteAs(&context, state, favorite);
  settle();
  EXPECT_TRUE(banner().startsWith("另存为失败：附件可能已过期或不可用。"))
      << banner().toStdString();
}

}  // namespace
}  // namespace norvalet::ui
