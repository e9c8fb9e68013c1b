#include "ui/chat/attachment_opening.h"

#include <gtest/gtest.h>

#include <QFile>

#include "testing/support/temp_dir.h"
#include "testing/ui/fake_scheduler.h"
#include "testing/ui/png_test_util.h"
#include "testing/ui/qt_wait.h"
#include "ui/icons/app_icon.h"
#include "ui/media/image_viewer.h"
#include "ui/rpc/rpc_errors.h"

namespace norvalet::ui {
namespace {

// Message n is sent n seconds after this base, so order by time equals order by number, and the
// scripted history can turn a time back into a number.
constexpr qint64 kStart = 1'767'600'000'000;

// IDs are zero-padded to five digits (1 gives "m00001"), so they also sort as text in number
// order. An empty name leaves the attachment's name unset rather than set to an empty string.
Shared<MessageSummary> media(int id, const QString& kind, std::vector<QString> blobs,
                             bool recalled = false, const QString& name = QString()) {
  auto m = std::make_shared<MessageSummary>();
  m->msgId = QStringLiteral("m%1").arg(id, 5, 10, QLatin1Char('0'));
  m->kind = kind;
  m->recalled = recalled;
  m->sentAt = timeFromMillis(kStart + id * 1000);
  for (const QString& blob : blobs) {
    auto a = std::make_shared<MessageAttachment>();
    a->blobId = blob;
    if (!name.isEmpty()) a->name = name;
    m->attachments.push_back(a);
  }
  return m;
}

class AttachmentOpeningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(AppIconGlyphs::load().has_value());
    hosts = std::make_shared<AttachmentHosts>();
    hosts->openUrl = [this](const QUrl& url) {
      opened.push_back(url);
      return true;
    };
    hosts->showInFileManager = [this](QString path) -> QCoro::Task<bool> {
      revealed.push_back(path);
      co_return true;
    };
    view.resize(800, 600);
    view.show();
    opener = std::make_unique<AttachmentOpener>(state, &view, QStringLiteral("c1"), hosts);
  }
  // The QFile closes when it leaves scope, so the bytes are on disk before the caller uses the
  // path.
  QString write(const QString& name, const QByteArray& bytes) {
    const QString path = QString::fromStdString(dir.path().string()) + "/" + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }
  QString banner() const { return state.banner() ? state.banner()->text : QString(); }

  testsupport::TempDir dir;
  testing::FakeScheduler clock;
  // Holds a reference to the clock, which therefore has to be declared first. The opener in turn
  // comes after state and view, so it is destroyed before them.
  AppState state{clock};
  QWidget view;
  std::shared_ptr<AttachmentHosts> hosts;
  std::unique_ptr<AttachmentOpener> opener;
  std::vector<QUrl> opened;
  std::vector<QString> revealed;
};

// Message 3 is passed first but comes out last of the images, recalled message 2 is dropped, and
// of the two files the name ending in .mp4 counts as a video while the PDF does not.
TEST_F(AttachmentOpeningTest, MediaItemsAreSortedWithoutRecalledAndKeepVideosSentAsFiles) {
  const auto items =
      mediaItems({media(3, "image", {"c"}), media(1, "image", {"a", "b"}),
                  media(2, "image", {"x"}, true), media(4, "file", {"v"}, false, "clip.mp4"),
                  media(5, "file", {"d"}, false, "doc.pdf"), media(6, "voice", {"s"})});
  QStringList blobs;
  for (const auto& item : items) blobs << item.attachment->blobId + ":" + item.kind;
  EXPECT_EQ(blobs, QStringList({"a:image", "b:image", "c:image", "v:video"}));
  // Message, blob and position must all match: "b" is the second attachment, so position 1 finds
  // it and position 0 does not.
  EXPECT_EQ(mediaIndex(items, "m00001", "b", 1), 1);
  EXPECT_EQ(mediaIndex(items, "m00001", "b", 0), -1);
}

TEST_F(AttachmentOpeningTest, The2500MediaMessagesArePagedAtMost1000AndABlobSeenTwiceOnce) {
  int pages = 0;
  state.actions().chatHistory =
      [&](const QString&,
          const ChatHistoryQuery& query) -> QCoro::Task<SharedList<MessageSummary>> {
    ++pages;
    EXPECT_EQ(query.category, "media");
    // Newest first: page p holds messages 2500 - 100p down to 2401 - 100p.
    const int top =
        query.before ? static_cast<int>((query.before->sentAt - kStart) / 1000) - 1 : 2500;
    std::vector<Shared<MessageSummary>> page;
    // Pages join without gap or overlap: the first ends at message 2401, whose time as cursor
    // gives 2401 - 1 = 2400 as the next top.
    for (int id = top; id > top - 100 && id >= 1; --id) {
      // Message 2500 forwards the picture of message 2499: one blob in two messages.
      page.push_back(media(id, "image",
                           {id == 2500 ? QStringLiteral("b2499") : QStringLiteral("b%1").arg(id)}));
    }
    co_return makeList(page);
  };
  std::optional<MediaViewerRequest> request;
  hosts->openMediaViewer = [&](MediaViewerRequest r) -> QCoro::Task<bool> {
    request = std::move(r);
    co_return true;
  };
  const auto clicked = media(2450, "image", {"b2450"});
  bool answer = false;
  // A QCoro task starts at once and runs on when its return value is dropped, so the answer
  // arrives through the captured variable.
  [&]() -> QCoro::Task<> {
    answer = co_await opener->openMediaAttachment(*clicked, *clicked->attachments[0]);
  }();
  ASSERT_TRUE(testing::waitUntil([&] { return request.has_value(); }));
  EXPECT_TRUE(answer);
  EXPECT_EQ(pages, 10);
  // 1000 items, the clicked one 50 from the newest: 200 before it and 50 after, less the
  // repeated blob.
  EXPECT_EQ(request->entries.size(), 250u);
  // The window covers messages 2250 to 2500, and the start index must still point at the clicked
  // picture after the repeated blob is taken out.
  EXPECT_EQ(request->entries[static_cast<size_t>(request->startIndex)].id, "b2450");
  EXPECT_EQ(request->entries.front().name, QStringLiteral("图片"));
}

// No media window host is set here, and the attachment already has a local path, so nothing has to
// be fetched before the fallback viewer opens.
TEST_F(AttachmentOpeningTest, WithoutTheMediaWindowAPictureOpensInTheWindowsViewer) {
  const QString picture = write("p.png", testing::pngOf(QSize(20, 20), Qt::blue));
  auto message = std::make_shared<MessageSummary>(*media(1, "image", {"b1"}));
  auto attachment = std::make_shared<MessageAttachment>(*message->attachments[0]);
  attachment->localPath = picture;
  message->attachments = {attachment};
  opener->onAttachmentTap(*attachment, "image", *message);
  ASSERT_TRUE(testing::waitUntil([&] { return view.findChild<ImageViewer*>() != nullptr; }));
  view.findChild<ImageViewer*>()->close();
}

TEST_F(AttachmentOpeningTest, ASecondClickWhileDownloadingDoesNothingAndAFailureGivesABanner) {
  int fetches = 0;
  std::optional<std::coroutine_handle<>> held;
  bool fail = false;
  // Suspends the fetch and hands its handle to the test, which decides when the download ends.
  struct Hold {
    std::optional<std::coroutine_handle<>>* slot;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) noexcept { *slot = h; }
    void await_resume() const noexcept {}
  };
  state.actions().fetchAttachment = [&](const QString&) -> QCoro::Task<void> {
    ++fetches;
    co_await Hold{&held};
    if (fail) throw CoreLinkError(QStringLiteral("没有这个附件"));
  };
  state.actions().attachmentLocalPath = [](const QString&) -> QCoro::Task<std::optional<QString>> {
    co_return std::nullopt;
  };
  auto message = media(1, "file", {"f1"}, false, "a.txt");
  opener->onAttachmentTap(*message->attachments[0], "file", *message);
  // The tap runs synchronously up to the held fetch, so the blob is already marked when the call
  // returns.
  EXPECT_TRUE(opener->opening().contains("f1"));
  opener->onAttachmentTap(*message->attachments[0], "file", *message);
  EXPECT_EQ(fetches, 1);
  fail = true;
  // The flag is read only after resumption, so setting it just before makes this fetch throw. The
  // whole failure path, banner included, runs inside this call.
  held.value().resume();
  EXPECT_FALSE(opener->opening().contains("f1"));
  EXPECT_EQ(banner(), QStringLiteral("下载失败：没有这个附件"));
  EXPECT_TRUE(opened.empty());
}

TEST_F(AttachmentOpeningTest, FilesThatCanRunAreRevealedAndOthersGoOutAsOneUrl) {
  // The names with spaces, quotes and a leading dash must survive the trip into a URL and back.
  // The ELF start is split into two literals because a hex escape would otherwise swallow the E as
  // another digit.
  const struct {
    const char* name;
    QByteArray bytes;
    bool executable;
    bool revealed;
  } cases[] = {
      {"notes.txt", "plain", false, false},
      {"with spaces \"and\" quotes.txt", "plain", false, false},
      {"-leading dash.txt", "plain", false, false},
      {"script", "#!/bin/sh\necho hi\n", false, true},
      {"program",
       QByteArray("\x7f"
                  "ELF\x02\x01",
                  6),
       false, true},
      {"tool", "plain", true, true},
      {"launcher.desktop", "[Desktop Entry]", false, true},
      {"app.AppImage", "x", false, true},
      {"run.sh", "x", false, true},
      {"setup.run", "x", false, true},
      {"lib.jar", "x", false, true},
  };
  for (const auto& c : cases) {
    opened.clear();
    revealed.clear();
    const QString path = write(c.name, c.bytes);
    // Neither name nor content of "tool" gives it away, so the permission bit alone must decide.
    if (c.executable) QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
    opener->openAttachmentFile(path);
    testing::settle();
    if (c.revealed) {
      EXPECT_TRUE(opened.empty()) << c.name;
      EXPECT_EQ(revealed, std::vector<QString>{path}) << c.name;
    } else {
      ASSERT_EQ(opened.size(), 1u) << c.name;
      EXPECT_EQ(opened[0].toLocalFile(), path) << c.name;
      EXPECT_TRUE(revealed.empty()) << c.name;
    }
  }
}

// The kind passed with the click decides, not the content: a real PNG sent as "file" goes to the
// default program.
TEST_F(AttachmentOpeningTest, AnImageSentAsAFileOpensOutside) {
  const QString picture = write("photo.png", testing::pngOf(QSize(10, 10), Qt::red));
  auto message = media(1, "file", {"f1"}, false, "photo.png");
  auto attachment = std::make_shared<MessageAttachment>(*message->attachments[0]);
  attachment->localPath = picture;
  opener->onAttachmentTap(*attachment, "file", *message);
  ASSERT_TRUE(testing::waitUntil([&] { return opened.size() == 1; }));
  EXPECT_EQ(opened[0].toLocalFile(), picture);
  EXPECT_EQ(view.findChild<ImageViewer*>(), nullptr);
}

TEST_F(AttachmentOpeningTest, EnsureLocalPathReportsWhatIsMissing) {
  auto message = media(1, "file", {"f1"}, false, "a.txt");
  // Starts with a value, so finding it empty later proves that the coroutine ran to its end.
  std::optional<QString> got = QStringLiteral("unset");
  [&]() -> QCoro::Task<> { got = co_await opener->ensureLocalPath(*message->attachments[0]); }();
  testing::settle();
  EXPECT_EQ(got, std::nullopt);
  EXPECT_EQ(banner(), QStringLiteral("附件尚未下载"));
}

}  // namespace
}  // namespace norvalet::ui
