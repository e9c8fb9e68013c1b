/*
 * Drives the preview host through a channel hub, with fakes in place of the web engine, its pages
 * and the desktop. Tests call the host as the interface would, release the environment by hand,
 * and play the page by invoking the event closures the host gave to the engine. What the host did
 * to a page is read back as an ordered list of short texts; what it told the interface is
 * collected separately. The helpers for calls and page messages settle the event loop before they
 * return, so results can be checked on the next line.
 */
#include "desktop/preview/file_preview_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "testing/ui/channel_reply_print.h"
#include "testing/ui/qt_wait.h"

namespace norvalet::desktop {
namespace {

using ::testing::ElementsAre;
using ui::ChannelReply;
using ui::ChannelSide;
using ui::ChannelValue;

// Shared by the fake page and the test, so the operations and the destroyed flag can still be read
// after the host has deleted the page.
struct PageRecord {
  PreviewPageSetup setup;
  PreviewPageEvents events;
  std::vector<QString> ops;
  bool destroyed = false;
  // Can be switched on while the window is open, to make its next folder mapping fail.
  bool mapFails = false;
};

class FakePage final : public PreviewPage {
 public:
  explicit FakePage(std::shared_ptr<PageRecord> record) : m_record(std::move(record)) {}
  ~FakePage() override { m_record->destroyed = true; }
  // Fixed, distinct numbers: a later window set up with them must have got them from the bounds
  // the host saved.
  QRect normalBounds() const override { return QRect(11, 22, 333, 444); }
  // The attempt is recorded even when it is set to fail.
  bool mapFileFolder(const QString& folder) override {
    op("map " + folder);
    return !m_record->mapFails;
  }
  bool navigate(const QUrl& url) override {
    op("navigate " + url.toString(QUrl::FullyEncoded));
    return true;
  }
  void postMessage(const QString& text) override { op("post " + text); }
  void runScript(const QString& script) override {
    // The long report script is reduced to a label, recognised by the variable it sets on the
    // page's window; other scripts are kept in full.
    op(script.contains("nrvlAttachmentViewsInstalled") ? QStringLiteral("script viewed")
                                                       : "script " + script);
  }
  void setTitle(const QString& title) override { op("title " + title); }
  void setDarkFrame(bool dark) override { op(dark ? "frame dark" : "frame light"); }
  void raise() override { op("raise"); }
  void minimize() override { op("minimize"); }
  void toggleMaximized() override { op("maximize"); }
  void startMove() override { op("move"); }
  void setStaysOnTop(bool onTop) override { op(onTop ? "top on" : "top off"); }
  void print() override { op("print"); }

 private:
  void op(const QString& text) { m_record->ops.push_back(text); }
  std::shared_ptr<PageRecord> m_record;
};

class FakeEngine final : public PreviewEngine {
 public:
  // Reads the flag at each call, so a test can block the engine and unblock it again.
  std::optional<QString> runtimeBlocker() override {
    return available ? std::nullopt : std::optional<QString>(QStringLiteral("没有网页引擎"));
  }
  void createEnvironment(const QString& folder,
                         std::function<void(std::optional<QString>)> done) override {
    // Nothing completes here. The callback is held until finishEnvironment, which keeps the host
    // pending for as long as a test needs.
    environmentFolders.push_back(folder);
    pendingEnvironment = std::move(done);
  }
  std::unique_ptr<PreviewPage> createPage(const PreviewPageSetup& setup,
                                          PreviewPageEvents events) override {
    // Fails before a record is made, so a refused page doesn't shift the indexes tests use.
    if (failPages) return nullptr;
    auto record = std::make_shared<PageRecord>();
    record->setup = setup;
    record->events = std::move(events);
    pages.push_back(record);
    return std::make_unique<FakePage>(record);
  }
  void finishEnvironment(std::optional<QString> failure = std::nullopt) {
    // Moved into a local first, so a new request made from inside the callback would not overwrite
    // the function that is running. The host must have asked for an environment before this is
    // called.
    auto done = std::move(pendingEnvironment);
    done(std::move(failure));
  }

  bool available = true;
  bool failPages = false;
  std::vector<QString> environmentFolders;
  std::function<void(std::optional<QString>)> pendingEnvironment;
  std::vector<std::shared_ptr<PageRecord>> pages;
};

class FakeShell final : public PreviewShell {
 public:
  std::optional<QString> defaultAppName(const QString& path) override {
    // The comparison is case-sensitive: "报告 1.PDF" gets no program, which is why the expected
    // address has an empty app.
    if (path.endsWith(".pdf")) return QStringLiteral("文档查看器");
    return std::nullopt;
  }
  void openWith(const QString& path) override { openedWith.push_back(path); }
  // One path succeeds and the rest fail, so both answers can be seen through the channel.
  bool copyFile(const QString& path) override { return path == "/ok"; }
  std::vector<QString> openedWith;
};

struct Received {
  QString method;
  ChannelValue arguments;
};

class FilePreviewHostTest : public ::testing::Test {
 protected:
  FilePreviewHostTest() {
    channel = hub.channel(QString::fromLatin1(kFilePreviewChannel));
    // The test takes the interface's side of the channel and keeps what the host sends there.
    channel->setHandler(ChannelSide::Interface,
                        [this](const ui::ChannelCall& call, const ui::ChannelResponder&) {
                          received.push_back({call.method, call.arguments});
                        });
    host = std::make_unique<FilePreviewHost>(channel, engine, shell);
  }

  // The pointer is shared with the reply callback, so a late answer still has a place to go. The
  // optional inside stays empty until then: *reply asks whether there is an answer, **reply reads
  // it and is valid only once there is one.
  std::shared_ptr<std::optional<ChannelReply>> call(const QString& method,
                                                    ChannelValue arguments = {}) {
    auto reply = std::make_shared<std::optional<ChannelReply>>();
    channel->invoke(ChannelSide::Interface, method, std::move(arguments),
                    [reply](const ChannelReply& r) { *reply = r; });
    ui::testing::settle();
    return reply;
  }
  // A valid document request for tests to alter. Its file name has non-ASCII letters, a space and
  // a capital extension, which all show in the page address.
  ChannelValue::Map doc(const QString& category, const QString& messageId = "m1") {
    return {{"category", category},   {"dir", data.path()},      {"fileName", "报告 1.PDF"},
            {"title", "报告 1.PDF"},  {"sizeText", "1.5 KB"},    {"mode", "pdf"},
            {"messageId", messageId}, {"userDataDir", webData()}};
  }
  // No category is given, since the host sets it for openMedia.
  ChannelValue::Map media(const QString& payload, const QString& dir = {}) {
    return {{"dir", dir.isEmpty() ? data.path() : dir},
            {"userDataDir", webData()},
            {"payload", payload}};
  }
  QString webData() { return data.filePath("WebEngine"); }
  // The page posts a message from the given address.
  void pagePosts(size_t page, const QString& text,
                 const QString& source = "norvalet-page://preview/media.html?windowChrome=1") {
    // The index counts pages in order of creation, closed ones included, so a reopened category
    // gets a new number.
    auto record = engine.pages.at(page);
    record->events.message(source, text);
    ui::testing::settle();
  }
  std::vector<QString> receivedMethods() const {
    std::vector<QString> methods;
    for (const Received& r : received) methods.push_back(r.method);
    return methods;
  }

  QTemporaryDir data;
  FakeEngine engine;
  FakeShell shell;
  ui::ChannelHub hub;
  ui::PlatformChannel* channel = nullptr;
  std::vector<Received> received;
  // Declared last and so destroyed first, while the channel, engine and shell it refers to still
  // exist.
  std::unique_ptr<FilePreviewHost> host;
};

const ChannelReply kInvalid =
    ChannelReply::error(QStringLiteral("invalid_args"), QStringLiteral("预览参数无效"));

TEST_F(FilePreviewHostTest, OpenAndOpenMediaCheckEveryArgument) {
  struct Case {
    const char* name;
    const char* method;
    std::function<void(ChannelValue::Map&)> change;
  };
  // Each case breaks one entry of a request that is otherwise valid, so the refusal can be put
  // down to that entry.
  const std::vector<Case> cases = {
      {"two dots", "open", [](auto& m) { m["fileName"] = ".."; }},
      {"one dot", "open", [](auto& m) { m["fileName"] = "."; }},
      {"a slash", "open", [](auto& m) { m["fileName"] = "a/b.pdf"; }},
      {"a backslash", "open", [](auto& m) { m["fileName"] = "a\\b.pdf"; }},
      {"no file name", "open", [](auto& m) { m.erase("fileName"); }},
      {"mode image", "open", [](auto& m) { m["mode"] = "image"; }},
      {"category media", "open", [](auto& m) { m["category"] = "media"; }},
      {"empty title", "open", [](auto& m) { m["title"] = ""; }},
      {"no folder", "open", [](auto& m) { m.erase("dir"); }},
      {"folder not text", "open", [](auto& m) { m["dir"] = 7; }},
      {"no data folder", "open", [](auto& m) { m["userDataDir"] = ""; }},
      {"no category", "open", [](auto& m) { m.erase("category"); }},
      {"empty payload", "openMedia", [](auto& m) { m["payload"] = ""; }},
      {"media without folder", "openMedia", [](auto& m) { m.erase("dir"); }},
  };
  for (const Case& c : cases) {
    ChannelValue::Map arguments =
        QLatin1String(c.method) == QLatin1String("open") ? doc("pdf") : media("{}");
    c.change(arguments);
    EXPECT_EQ(**call(c.method, arguments), kInvalid) << c.name;
  }
  // Refused requests must not start the web engine.
  EXPECT_TRUE(engine.environmentFolders.empty());

  const ChannelReply notMap = ChannelReply::error(QStringLiteral("invalid_args"),
                                                  QStringLiteral("参数必须是字符串键的 Map"));
  EXPECT_EQ(**call("copyFile"), notMap);
  EXPECT_EQ(**call("open", ChannelValue("x")), notMap);
  // Answered without a map, unlike the two calls above.
  EXPECT_EQ(**call("isAvailable"), ChannelReply::success(true));
  // Sent with a valid map, so the answer is about the name alone.
  EXPECT_EQ(**call("somethingElse", ChannelValue::Map{}), ChannelReply::notImplemented());
  EXPECT_EQ(**call("copyFile", ChannelValue::Map{{"path", ""}}), ChannelReply::success(false));
  EXPECT_EQ(**call("copyFile", ChannelValue::Map{{"path", "/ok"}}), ChannelReply::success(true));
  // The fake knows no program for this path; that is a success without a value, not an error.
  EXPECT_EQ(**call("defaultAppName", ChannelValue::Map{{"path", "/a.dir/file"}}),
            ChannelReply::success());
}

TEST_F(FilePreviewHostTest, OneEnvironmentServesTheQueueInOrder) {
  auto first = call("open", doc("pdf", "m1"));
  auto second = call("openMedia", media("{\"items\":1}"));
  // openMedia ignores a category argument.
  EXPECT_EQ(engine.environmentFolders, std::vector<QString>{webData()});
  // Still empty: neither request is answered while the environment is pending, and the second open
  // asked for no environment of its own.
  EXPECT_FALSE(*first);
  EXPECT_FALSE(*second);

  engine.finishEnvironment();
  ui::testing::settle();
  EXPECT_EQ(**first, ChannelReply::success());
  EXPECT_EQ(**second, ChannelReply::success());
  ASSERT_EQ(engine.pages.size(), 2u);
  EXPECT_FALSE(engine.pages[0]->setup.media);
  EXPECT_EQ(engine.pages[0]->setup.title, "报告 1.PDF");
  // The folder is mapped before the page is loaded. The two Chinese letters become six encoded
  // UTF-8 bytes and the space %20, while ext comes out in lower case.
  EXPECT_THAT(engine.pages[0]->ops,
              ElementsAre("map " + data.path(),
                          "navigate norvalet-page://preview/shell.html?cat=pdf"
                          "&file=%E6%8A%A5%E5%91%8A%201.PDF&name=%E6%8A%A5%E5%91%8A%201.PDF"
                          "&size=1.5%20KB&mode=pdf&app=&ext=pdf"));
  EXPECT_TRUE(engine.pages[1]->setup.media);
  EXPECT_EQ(engine.pages[1]->setup.title, "1 / 1");
  // The frame is themed at once, but there is no theme script and no payload yet, because the page
  // has not posted mediaReady.
  EXPECT_THAT(engine.pages[1]->ops,
              ElementsAre("frame light", "map " + data.path(),
                          "navigate norvalet-page://preview/media.html?windowChrome=1"));
  EXPECT_EQ(host->windowCount(), 2);
}

TEST_F(FilePreviewHostTest, AFailedEnvironmentFailsEveryQueuedRequestAndStaysFailed) {
  auto first = call("open", doc("pdf"));
  auto second = call("open", doc("word"));
  engine.finishEnvironment(QStringLiteral("profile folder not writable"));
  ui::testing::settle();
  const ChannelReply failed =
      ChannelReply::error(QStringLiteral("unavailable"), QStringLiteral("WebView2 环境创建失败"));
  EXPECT_EQ(**first, failed);
  EXPECT_EQ(**second, failed);
  QFile log(QDir(webData()).filePath("preview.log"));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  // Two lines, one for each queued request, though both name the same data folder.
  EXPECT_EQ(log.readAll().count("profile folder not writable\r\n"), 2);

  EXPECT_EQ(**call("isAvailable"), ChannelReply::success(false));
  EXPECT_EQ(**call("unavailableReason"),
            ChannelReply::success(QStringLiteral("网页引擎的环境创建失败")));
  // This open is refused before it reaches the queue, hence another message than the queued ones
  // got, and no second environment.
  EXPECT_EQ(**call("open", doc("pdf")),
            ChannelReply::error(QStringLiteral("unavailable"),
                                QStringLiteral("WebView2 Runtime 不可用")));
  EXPECT_EQ(engine.environmentFolders.size(), 1u);
}

// An engine that cannot start here is never asked to: no environment, every open unavailable,
// and the reason for the interface's banner.
TEST_F(FilePreviewHostTest, ABlockedEngineIsUnavailableFromTheStartAndSaysWhy) {
  engine.available = false;
  EXPECT_EQ(**call("isAvailable"), ChannelReply::success(false));
  EXPECT_EQ(**call("unavailableReason"), ChannelReply::success(QStringLiteral("没有网页引擎")));
  EXPECT_EQ((**call("open", doc("pdf"))).errorCode(), QStringLiteral("unavailable"));
  EXPECT_TRUE(engine.environmentFolders.empty());
  // A blocker is not remembered, unlike a failed environment: once it is lifted, the reason is
  // empty again.
  engine.available = true;
  EXPECT_EQ(**call("unavailableReason"), ChannelReply::success(ChannelValue()));
}

TEST_F(FilePreviewHostTest, CloseAnswersOnlyItsCategoryAndTeardownTheRest) {
  // All three wait in the queue. Closing pdf must take out the first and the third and leave the
  // one between them.
  auto pdf = call("open", doc("pdf"));
  auto word = call("open", doc("word"));
  auto pdfAgain = call("open", doc("pdf"));
  EXPECT_EQ(**call("close", ChannelValue::Map{{"category", "pdf"}}), ChannelReply::success());
  const ChannelReply closed =
      ChannelReply::error(QStringLiteral("unavailable"), QStringLiteral("预览已关闭"));
  EXPECT_EQ(**pdf, closed);
  EXPECT_EQ(**pdfAgain, closed);
  EXPECT_FALSE(*word);

  // Called directly here, and once more by the host's destructor when the fixture goes, so it has
  // to bear a second run.
  host->shutdown();
  ui::testing::settle();
  EXPECT_EQ(**word,
            ChannelReply::error(QStringLiteral("unavailable"), QStringLiteral("预览宿主已关闭")));
  // The host's handler is off the channel by now, so even this question goes unanswered by it.
  EXPECT_EQ(**call("isAvailable"), ChannelReply::notImplemented());
  // A late environment finds the host gone and does nothing.
  engine.finishEnvironment();
  EXPECT_TRUE(engine.pages.empty());
}

class OpenPreviewTest : public FilePreviewHostTest {
 protected:
  // Leaves one open document window, category pdf with message m1, as page 0; windows opened by
  // the tests count from 1.
  void SetUp() override {
    call("open", doc("pdf", "m1"));
    engine.finishEnvironment();
    ui::testing::settle();
    ASSERT_EQ(engine.pages.size(), 1u);
  }
  std::shared_ptr<PageRecord> page(size_t index) { return engine.pages.at(index); }
};

TEST_F(OpenPreviewTest, DocumentActionsCarryTheShownMessageId) {
  const QString shellPage = "norvalet-page://preview/shell.html?cat=pdf";
  pagePosts(0, R"({"type":"action","action":"saveAs"})", shellPage);
  // Reopening replaces the window's request, so actions from here on must carry m2.
  EXPECT_EQ(**call("open", doc("pdf", "m2")), ChannelReply::success());
  EXPECT_EQ(engine.pages.size(), 1u) << "the category's window is reused";
  pagePosts(0, R"({"type":"action","action":"forward"})", shellPage);
  // This and the next three must be ignored: an action outside the forwarded list, a media message
  // in a document window, the file origin, and an address that merely begins with the page
  // origin's text.
  pagePosts(0, R"({"type":"action","action":"delete"})", shellPage);
  pagePosts(0, R"({"type":"windowAction","action":"minimize"})", shellPage);
  pagePosts(0, R"({"type":"action","action":"copy"})", "norvalet-file://staged/x.html");
  pagePosts(0, R"({"type":"action","action":"copy"})", "norvalet-page://previewer/x");

  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].arguments,
            ChannelValue(
                ChannelValue::Map{{"category", "pdf"}, {"action", "saveAs"}, {"messageId", "m1"}}));
  EXPECT_EQ(received[1].arguments,
            ChannelValue(ChannelValue::Map{
                {"category", "pdf"}, {"action", "forward"}, {"messageId", "m2"}}));

  // The host handles these two itself, so neither is sent to the interface.
  pagePosts(0, R"({"type":"action","action":"openWith"})", shellPage);
  pagePosts(0, R"({"type":"print"})", shellPage);
  EXPECT_EQ(shell.openedWith, std::vector<QString>{data.path() + "/报告 1.PDF"});
  EXPECT_EQ(page(0)->ops.back(), "print");
}

TEST_F(OpenPreviewTest, ClosingByPageShortcutOrChannelTellsTheInterfaceAndKeepsBounds) {
  // First way to close: the page's own message. The closeRequested event and the channel's close
  // follow below, and each must report onClosed once.
  pagePosts(0, R"({"type":"close"})", "norvalet-page://preview/shell.html");
  EXPECT_TRUE(page(0)->destroyed);
  EXPECT_THAT(receivedMethods(), ElementsAre("onClosed"));
  EXPECT_EQ(received[0].arguments, ChannelValue(ChannelValue::Map{{"category", "pdf"}}));

  call("open", doc("pdf"));
  ASSERT_EQ(engine.pages.size(), 2u);
  EXPECT_EQ(page(1)->setup.bounds, QRect(11, 22, 333, 444)) << "the last normal bounds";
  page(1)->events.closeRequested();
  ui::testing::settle();
  EXPECT_TRUE(page(1)->destroyed);

  call("open", doc("word"));
  // Bounds are kept by category, so those saved for pdf don't reach the word window.
  EXPECT_FALSE(page(2)->setup.bounds) << "another category opens centred";
  call("close", ChannelValue::Map{{"category", "word"}});
  EXPECT_THAT(receivedMethods(), ElementsAre("onClosed", "onClosed", "onClosed"));
  EXPECT_EQ(host->windowCount(), 0);
}

TEST_F(OpenPreviewTest, MediaMessagesPinTitleAndForward) {
  call("openMedia", media("shown"));
  // The page has not posted mediaReady, so both payloads have to wait.
  call("postMedia", ChannelValue::Map{{"payload", "q1"}});
  call("postMedia", ChannelValue::Map{{"payload", "q2"}});
  auto media = page(1);
  // Drops the frame, map and navigate entries left by the opening.
  media->ops.clear();

  pagePosts(1, R"({"type":"mediaReady"})");
  EXPECT_THAT(media->ops, ElementsAre("frame light",
                                      "script document.documentElement.dataset.theme='light';"
                                      "document.documentElement.style.colorScheme='light';",
                                      "post shown", "post q1", "post q2"));
  media->ops.clear();
  // Posts the shown payload again, as after a reload; q1 and q2 left the queue the first time.
  pagePosts(1, R"({"type":"mediaReady"})");
  call("postMedia", ChannelValue::Map{{"payload", "q3"}});
  EXPECT_THAT(media->ops, ::testing::Contains("post shown"));
  EXPECT_EQ(media->ops.back(), "post q3") << "ready: posted at once";

  media->ops.clear();
  // A bare true and the text "false" are both taken, while "yes" changes nothing and gets no
  // reply.
  pagePosts(1, R"({"type":"pin","on":true})");
  pagePosts(1, R"({"type":"pin","on":"false"})");
  pagePosts(1, R"({"type":"pin","on":"yes"})");
  pagePosts(1, R"({"type":"current","index":"3","total":"12"})");
  // Numbers without quotes leave no trace: the title and the report script appear once, from the
  // line before.
  pagePosts(1, R"({"type":"current","index":3,"total":12})");
  // Printing belongs to document windows, so a media window ignores it.
  pagePosts(1, R"({"type":"print"})");
  pagePosts(1, R"({"type":"windowAction","action":"drag"})");
  EXPECT_THAT(media->ops, ElementsAre("top on", R"(post {"type":"pinned","on":true})", "top off",
                                      R"(post {"type":"pinned","on":false})", "title 3 / 12",
                                      "script viewed", "move"));

  // The two mediaReady messages were forwarded as well and would upset the count below.
  received.clear();
  // The odd spacing would be lost if the host wrote the message anew instead of passing it on as
  // it came.
  const QString viewed = R"({ "type":"viewed", "id":"abc" })";
  pagePosts(1, viewed);
  pagePosts(1, R"({"type":"need","index":"4"})");
  // An unknown type is dropped, so just the two messages before it arrive.
  pagePosts(1, R"({"type":"other"})");
  ASSERT_THAT(receivedMethods(), ElementsAre("onMediaMessage", "onMediaMessage"));
  EXPECT_EQ(received[0].arguments, ChannelValue(ChannelValue::Map{{"raw", viewed}}));

  // Navigating back to the bare page address makes it not ready until it says so again.
  media->events.navigationStarted(QUrl("norvalet-page://preview/media.html"));
  media->ops.clear();
  call("postMedia", ChannelValue::Map{{"payload", "q4"}});
  EXPECT_TRUE(media->ops.empty());
}

TEST_F(OpenPreviewTest, ReopeningMediaMapsOnlyAnotherFolder) {
  call("openMedia", this->media("one"));
  auto media = page(1);
  pagePosts(1, R"({"type":"mediaReady"})");
  media->ops.clear();
  // Same folder and a ready page: the payload is posted without mapping or navigating. The local
  // variable hides the fixture's method, hence this->.
  EXPECT_EQ(**call("openMedia", this->media("two")), ChannelReply::success());
  EXPECT_THAT(media->ops, ElementsAre("post two", "raise"));

  media->ops.clear();
  QTemporaryDir other;
  // Another folder is mapped first, and then the payload follows; the page is still not loaded
  // again.
  EXPECT_EQ(**call("openMedia", this->media("three", other.path())), ChannelReply::success());
  EXPECT_THAT(media->ops, ElementsAre("map " + other.path(), "post three", "raise"));

  // A failed mapping ends the window instead of leaving it open with a request it can't show.
  media->mapFails = true;
  QTemporaryDir third;
  EXPECT_EQ(**call("openMedia", this->media("four", third.path())),
            ChannelReply::error(QStringLiteral("unavailable"), QStringLiteral("媒体目录映射失败")));
  EXPECT_TRUE(media->destroyed);
}

TEST_F(OpenPreviewTest, AWindowThatCannotBeMadeFailsItsRequest) {
  engine.failPages = true;
  EXPECT_EQ(**call("open", doc("word")),
            ChannelReply::error(QStringLiteral("unavailable"), QStringLiteral("无法创建预览窗口")));
  // The one left is the pdf window from SetUp; the entry made for word is gone.
  EXPECT_EQ(host->windowCount(), 1);
  EXPECT_TRUE(received.empty()) << "no window was shown, so none is reported closed";
}

}  // namespace
}  // namespace norvalet::desktop
