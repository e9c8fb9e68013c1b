// The preview windows on the real web engine, under an X server: a person's clicks and keys reach
// the pages' buttons through the window, and the host hears what the pages post.
#include "desktop/preview/webengine_preview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "desktop/preview/file_preview_host.h"
#include "desktop/preview/preview_host.h"
#include "desktop/preview/preview_schemes.h"
#include "desktop/preview/preview_test_util.h"
#include "desktop/preview/web_view_test_util.h"
#include "desktop/window_driver_test_util.h"
#include "testing/support/tree_paths.h"
#include "testing/ui/gtest_qt_main.h"
#include "testing/ui/qt_wait.h"
#include "ui/bridges/media_viewer_launcher.h"
#include "ui/bridges/native_screenshot.h"

namespace norvalet::desktop {
namespace {

// Built before main runs, and so before the application exists; Qt WebEngine needs custom URL
// schemes to be registered before that.
const ui::testing::BeforeApplication schemes(&prepareWebEngineTests);

using ui::ChannelReply;
using ui::ChannelSide;
using ui::ChannelValue;
using ui::testing::waitUntil;

// The test plays the interface: call sends a method over the channel to a real FilePreviewHost,
// and the calls the host makes back are kept in received, in order. The windows are real, so the
// effects of clicks and scripts come through the event loop and have to be waited for.
class PreviewWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(staged.isValid());
    channel = hub.channel(QString::fromLatin1(kFilePreviewChannel));
    // The handler notes each call and leaves its responder unused, so the host gets no answer to
    // what it sends.
    channel->setHandler(ChannelSide::Interface,
                        [this](const ui::ChannelCall& call, const ui::ChannelResponder&) {
                          received.push_back({call.method, call.arguments});
                        });
    host = std::make_unique<FilePreviewHost>(channel, engine, shell);
    // The width of 64 is what the media tests later wait for as naturalWidth, to know that this
    // image was loaded.
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(staged.filePath("0a1b2c.png")));
    QFile secret(data.filePath("secret.txt"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("secret");
  }
  // The host was given the channel, engine and shell, so it goes first, while they are still
  // alive.
  void TearDown() override { host.reset(); }

  ChannelReply call(const QString& method, ChannelValue arguments) {
    // Shared with the callback, so an answer that comes after the wait gave up does not write to a
    // dead stack frame. In that case notImplemented is returned, and a comparison with success
    // fails too.
    auto reply = std::make_shared<std::optional<ChannelReply>>();
    channel->invoke(ChannelSide::Interface, method, std::move(arguments),
                    [reply](const ChannelReply& r) { *reply = r; });
    EXPECT_TRUE(waitUntil([&] { return reply->has_value(); }));
    return reply->value_or(ChannelReply::notImplemented());
  }
  // Looked up anew on each use and null while no window is shown; the helpers below use it without
  // a check, so a test has to wait for a view first.
  QWebEngineView* view() { return shownWebView(); }
  QVariant evaluate(const QString& script) { return evaluateIn(view(), script); }
  bool waitFor(const QString& condition) { return waitForScript(view(), condition); }
  bool waitForFrames() { return desktop::waitForFrames(view()); }
  // The centre of a page element in the window's coordinates.
  QPoint elementCentre(const QString& selector) {
    const QVariantList box =
        evaluate(
            QStringLiteral("(function(){var r=document.querySelector('%1')"
                           ".getBoundingClientRect();return [r.x+r.width/2,r.y+r.height/2];})()")
                .arg(selector))
            .toList();
    // Without a matching element the script throws and gives no list, and the click would aim at
    // (0, 0). Fractions are cut: a left edge of 10 and a width of 25 give 22.
    if (box.size() != 2) return {};
    return QPoint(int(box[0].toDouble()), int(box[1].toDouble()));
  }
  bool clickElement(const QString& selector) {
    QWidget* window = view()->window();
    // A window whose flags changed has a new native window; it takes input once it is shown.
    if (!waitUntil(
            [window] { return window->windowHandle() && window->windowHandle()->isExposed(); }))
      return false;
    e2e::WindowDriver driver(window);
    return driver.click(view(), elementCentre(selector));
  }
  void shoot(const QString& name) { ASSERT_TRUE(shootWindow(view()->window(), name)); }
  std::vector<QString> methods() const {
    std::vector<QString> names;
    for (const auto& [method, arguments] : received) names.push_back(method);
    return names;
  }
  // Looks through all calls so far, so a method heard earlier is found at once; it cannot tell a
  // second call from the first.
  bool heard(const QString& method) {
    return waitUntil([&] {
      for (const auto& [name, arguments] : received) {
        if (name == method) return true;
      }
      return false;
    });
  }

  QTemporaryDir staged;
  QTemporaryDir data;
  // Made with its default argument, so the pages come from data/preview beside the test program.
  WebEnginePreviewEngine engine;
  NoShell shell;
  ui::ChannelHub hub;
  ui::PlatformChannel* channel = nullptr;
  std::vector<std::pair<QString, ChannelValue>> received;
  std::unique_ptr<FilePreviewHost> host;
};

TEST_F(PreviewWindows, ADocumentButtonReachesTheInterfaceAndOtherOriginsAreBlocked) {
  QFile text(staged.filePath("notes.txt"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  // Nine characters of three UTF-8 bytes each: the 27 B given as sizeText below.
  text.write("晨间列车每小时一班");
  text.close();
  ASSERT_EQ(call("open", ChannelValue::Map{{"category", "text"},
                                           {"dir", staged.path()},
                                           {"fileName", "notes.txt"},
                                           {"title", "notes.txt"},
                                           {"sizeText", "27 B"},
                                           {"mode", "doc"},
                                           {"messageId", "msg-7"},
                                           {"userDataDir", data.filePath("WebEngine")}}),
            ChannelReply::success());
  ASSERT_TRUE(waitUntil([&] { return view() != nullptr; }));
  // A loaded document is not enough: the click below needs the bridge, through which the button's
  // message leaves the page.
  ASSERT_TRUE(waitFor("document.readyState === 'complete' && !!window.chrome.webview"));
  EXPECT_EQ(evaluate("document.getElementById('name').textContent").toString(), "notes.txt");

  ASSERT_TRUE(clickElement("button[data-action=saveAs]"));
  ASSERT_TRUE(heard("onAction"));
  // The messageId given to open comes back with the action, so the interface can tell which
  // message it belongs to.
  EXPECT_EQ(received.back().second,
            ChannelValue(ChannelValue::Map{
                {"category", "text"}, {"action", "saveAs"}, {"messageId", "msg-7"}}));

  // An outside address and a way out of the staged folder load nothing; the staged image does.
  const QString probe =
      QStringLiteral(
          "(function(){window.probe={};['https://example.org/x.png','http://127.0.0.1:1/x.png',"
          "'norvalet-file://staged/0a1b2c.png','norvalet-file://staged/..%2F'+"
          "encodeURIComponent('%1')].forEach(function(src,i){var im=new Image();"
          "im.onload=function(){window.probe[i]='loaded';};im.onerror=function(){"
          "window.probe[i]='blocked';};im.src=src;});return true;})()")
          .arg(QDir(data.path()).dirName() + "/secret.txt");
  // The images load after the script has returned, and each writes its result under its own index,
  // so the wait is for four keys. The last address steps from the staged folder to its sibling
  // data folder with an encoded slash (..%2F), so that the step is still in the address when it is
  // requested.
  evaluate(probe);
  ASSERT_TRUE(waitFor("Object.keys(window.probe).length === 4"));
  EXPECT_EQ(evaluate("JSON.stringify(window.probe)").toString(),
            R"({"0":"blocked","1":"blocked","2":"loaded","3":"blocked"})");

  shoot("preview_text");

  // Ctrl+W closes the window and the interface hears of it.
  e2e::WindowDriver driver(view()->window());
  // A click near the lower left corner gives the page the keyboard, so the shortcut is tried while
  // the web view has the focus.
  ASSERT_TRUE(driver.click(view(), QPoint(5, view()->height() - 5)));
  ASSERT_TRUE(driver.key("ctrl+w"));
  ASSERT_TRUE(heard("onClosed"));
  // The count is read without a further wait, so the host must have let go of the window by the
  // time onClosed is heard.
  EXPECT_EQ(host->windowCount(), 0);
}

TEST_F(PreviewWindows, TheMediaPageGetsItsPayloadAndPinsTheWindow) {
  const QString payload =
      R"({"type":"items","ocrPanel":false,"ocrEnabled":true,"index":0,"items":[{"id":"0a1b2c",)"
      R"("kind":"image","name":"a.png","size":"","url":"norvalet-file://staged/0a1b2c.png",)"
      R"("thumb":null,"state":"ready"}]})";
  ASSERT_EQ(call("openMedia", ChannelValue::Map{{"dir", staged.path()},
                                                {"userDataDir", data.filePath("WebEngine")},
                                                {"payload", payload}}),
            ChannelReply::success());
  ASSERT_TRUE(heard("onMediaMessage"));
  // The page speaks first: the host's first call carries the page's mediaReady as raw text, not as
  // parsed fields.
  EXPECT_EQ(received.front().second,
            ChannelValue(ChannelValue::Map{{"raw", R"({"type":"mediaReady"})"}}));
  // The shown image reports itself viewed once it is really on screen.
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& [name, arguments] : received) {
      if (arguments ==
          ChannelValue(ChannelValue::Map{{"raw", R"({"type":"viewed","id":"0a1b2c"})"}}))
        return true;
    }
    return false;
  }));
  EXPECT_EQ(view()->window()->windowTitle(), "1 / 1");

  ASSERT_TRUE(clickElement("#pin"));
  EXPECT_TRUE(waitFor("document.getElementById('pin').getAttribute('aria-pressed') === 'true'"));
  // Read from the native window, because setStaysOnTop sets the flag there and leaves the widget's
  // own flags alone.
  EXPECT_TRUE(view()->window()->windowHandle()->flags() & Qt::WindowStaysOnTopHint);

  ASSERT_TRUE(waitFor("document.getElementById('image').naturalWidth === 64"));
  shoot("preview_media");
  ASSERT_TRUE(clickElement("#close"));
  ASSERT_TRUE(heard("onClosed"));
}

// The interface's launcher over the same channels: the first image is staged before the window
// opens, the second is fetched when the page pages to it, and the OCR panel shows what the real
// recognition program read.
TEST_F(PreviewWindows, TheMediaViewerPagesThroughTheListAndReadsAnImagesText) {
#ifndef NORVALET_RECOGNITION
  GTEST_SKIP() << "norvalet-recognition is not built";
#else
  ui::MediaViewerLauncherOptions options;
  options.stagingRoot = data.filePath("staging");
  options.userDataDir = data.filePath("WebEngine");
  options.recognition.executable = QString::fromUtf8(NORVALET_RECOGNITION);
  ui::MediaViewerLauncher launcher(channel, hub.channel(ui::kScreenshotChannelName), options);
  const ui::MediaViewerEntry line = latinLineEntry();
  // Has no local path, unlike the first entry, so its file has to come from fetch.
  ui::MediaViewerEntry fetched{"0a1b2c", "cyan.png",   ui::MediaViewerKind::image,
                               100,      std::nullopt, std::nullopt};
  QStringList viewed;
  ui::MediaViewerActions actions;
  actions.viewed = [&](const ui::MediaViewerEntry& e) { viewed << e.id; };
  const QString fetchedPath = staged.filePath("0a1b2c.png");
  ui::MediaViewerFetch fetch =
      [fetchedPath](const ui::MediaViewerEntry&) -> QCoro::Task<std::optional<QString>> {
    co_return fetchedPath;
  };
  bool opened = false;
  // The lambda captures nothing and takes all it needs as parameters: those are kept in the
  // coroutine's frame, while captures would die with the temporary lambda at the end of this
  // statement, even with the coroutine still suspended. launcher and opened are locals of the
  // test, which stay valid while it waits for opened.
  [](ui::MediaViewerLauncher& launcher, ui::MediaViewerActions actions,
     std::vector<ui::MediaViewerEntry> entries, ui::MediaViewerFetch fetch,
     bool* opened) -> QCoro::Task<void> {
    *opened = co_await launcher.open(std::move(actions), std::move(entries), std::move(fetch), 0,
                                     ui::MediaViewerOpenOptions{true});
  }(launcher, actions, {line, fetched}, fetch, &opened);
  ASSERT_TRUE(waitUntil([&] { return opened && view() != nullptr; }));
  // 640 is the first image's width; the second is 64 wide, so the width tells which one is shown.
  ASSERT_TRUE(waitFor("document.getElementById('image').naturalWidth === 640"));
  EXPECT_EQ(view()->window()->windowTitle(), "1 / 2");
  // Recognition runs in a separate program, hence the long limit of 120000 ms, two minutes.
  ASSERT_TRUE(waitUntil(
      [&] {
        return evaluate("document.getElementById('ocrLines').textContent")
            .toString()
            .contains("Morning");
      },
      120000));
  EXPECT_EQ(evaluate("document.getElementById('ocrLines').textContent").toString(),
            "Morning trains run every hour");
  ASSERT_TRUE(waitForFrames());
  shoot("media_ocr");

  ASSERT_TRUE(clickElement("#ocrCopy"));
  // The page fills the clipboard some time after the click has been delivered, so it is polled.
  ASSERT_TRUE(waitUntil(
      [] { return QApplication::clipboard()->text() == "Morning trains run every hour"; }));
  ASSERT_TRUE(waitFor("document.getElementById('ocrState').textContent === '已复制'"));

  ASSERT_TRUE(clickElement("#next"));
  ASSERT_TRUE(waitFor("document.getElementById('image').naturalWidth === 64"));
  // Exact equality also checks the order, and that neither image has been reported twice up to
  // now.
  EXPECT_TRUE(waitUntil([&] {
    return viewed == QStringList{"0f1e", "0a1b2c"};
  })) << viewed.join(",").toStdString();
  EXPECT_EQ(view()->window()->windowTitle(), "2 / 2");
  ASSERT_TRUE(clickElement("#zoomIn"));
  ASSERT_TRUE(clickElement("#zoomIn"));
  // Two clicks at a factor of 1.25 each: 1.25 * 1.25 = 1.5625.
  EXPECT_TRUE(waitFor("document.getElementById('image').style.transform === 'scale(1.5625)'"));
  ASSERT_TRUE(waitForFrames());
  shoot("media_second");

  // Read before the window closes, since closing ends the session whose folder is then expected to
  // vanish.
  const QString folder = launcher.sessionFolder().value_or("");
  ASSERT_TRUE(QDir(folder).exists());
  ASSERT_TRUE(clickElement("#close"));
  EXPECT_TRUE(waitUntil([&] { return !QDir(folder).exists(); }));
#endif
}

// A new window is 900 by 680 and at least 520 (media 720) by 420 logical pixels, centred in the
// screen's free area: at 1.5 device pixels each (144 DPI, its own CTest entry) 1350 by 1020.
TEST_F(PreviewWindows, NewWindowsFollowTheScreensScale) {
  QFile text(staged.filePath("notes.txt"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.close();
  ASSERT_EQ(call("open", ChannelValue::Map{{"category", "text"},
                                           {"dir", staged.path()},
                                           {"fileName", "notes.txt"},
                                           {"title", "notes.txt"},
                                           {"sizeText", "0 B"},
                                           {"mode", "doc"},
                                           {"messageId", "m-1"},
                                           {"userDataDir", data.filePath("WebEngine")}}),
            ChannelReply::success());
  ASSERT_TRUE(waitUntil([&] { return view() != nullptr; }));
  QWidget* window = view()->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  const qreal ratio = window->devicePixelRatioF();
  const auto device = [ratio](QSize logical) {
    return QSize(qRound(logical.width() * ratio), qRound(logical.height() * ratio));
  };
  // Both sides are scaled by the same ratio, so this checks the logical size at whatever scale the
  // test runs.
  EXPECT_EQ(device(window->size()), device(QSize(900, 680))) << ratio;
  EXPECT_EQ(device(window->minimumSize()), device(QSize(520, 420)));
  // Absolute numbers are compared at this scale alone: 900 * 1.5 = 1350, 680 * 1.5 = 1020, 520 *
  // 1.5 = 780 and 420 * 1.5 = 630.
  if (qEnvironmentVariable("QT_SCALE_FACTOR") == "1.5") {
    EXPECT_EQ(device(window->size()), QSize(1350, 1020));
    EXPECT_EQ(device(window->minimumSize()), QSize(780, 630));
  }
  const QRect area = window->screen()->availableGeometry();
  // Halving absorbs a rounding difference within a pair: centres at 958 and 959 both give 479. The
  // vertical centre is not compared.
  EXPECT_EQ(window->geometry().center().x() / 2, area.center().x() / 2) << "centred";
}

TEST_F(PreviewWindows, APdfShowsInTheWebEnginesViewer) {
  writeTrainsPdf(staged.filePath("trains.pdf"));
  ASSERT_EQ(call("open", trainsPdfOpen(staged.path(), data.filePath("WebEngine"))),
            ChannelReply::success());
  ASSERT_TRUE(waitUntil([&] { return view() != nullptr; }));
  ASSERT_TRUE(waitFor("document.readyState === 'complete' && !!document.querySelector('iframe')"));
  // The frame's content is of the staged origin and not readable from the page: what a person
  // sees is the test. The viewer has drawn the page once a white page with dark text is on screen.
  QWidget* window = view()->window();
  EXPECT_TRUE(waitUntil([window] { return showsDrawnPdfPage(window); }))
      << "the PDF's page was never drawn";
  shoot("preview_pdf");
}

TEST(PreviewHostBundle, ServesTheChannelWithTheInstalledPages) {
  ui::ChannelHub hub;
  // Has to stay alive until the reply has come, as it holds the host that answers on the channel.
  std::unique_ptr<QObject> made = makeFilePreviewHost(hub);
  ASSERT_NE(filePreviewHostOf(made.get()), nullptr);
  QObject other;
  EXPECT_EQ(filePreviewHostOf(&other), nullptr);
  std::optional<ChannelReply> reply;
  hub.channel(QString::fromLatin1(kFilePreviewChannel))
      ->invoke(ChannelSide::Interface, "isAvailable", {},
               [&reply](const ChannelReply& r) { reply = r; });
  ASSERT_TRUE(waitUntil([&] { return reply.has_value(); }));
  EXPECT_EQ(*reply, ChannelReply::success(true));
}

}  // namespace
}  // namespace norvalet::desktop
