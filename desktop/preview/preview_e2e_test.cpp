// The preview and screenshot bridges end to end with real processes: this process runs the
// session over its own norvalet-core, the peer is a second core over its pipes, both meet at the
// loopback test server. The peer's image and PDF are fetched through the real core and shown in
// the desktop program's own preview hosts on an X server, the image's text is read by the real
// recognition program, and a region taken through the capture overlay lands in the drafts store.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPainter>
#include <QPdfWriter>
#include <QScreen>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <iostream>

#include "desktop/capture/capture_x11_test_util.h"
#include "desktop/capture/screen_capture_host.h"
#include "desktop/e2e_support.h"
#include "desktop/preview/file_preview_host.h"
#include "desktop/preview/preview_schemes.h"
#include "desktop/preview/preview_test_util.h"
#include "desktop/preview/web_view_test_util.h"
#include "desktop/preview/webengine_preview.h"
#include "desktop/window_driver_test_util.h"
#include "testing/ui/fake_window_controller.h"
#include "testing/ui/gtest_qt_main.h"
#include "ui/app/app_state.h"
#include "ui/app/preferences.h"
#include "ui/async/scheduler.h"
#include "ui/bridges/file_preview_launcher.h"
#include "ui/bridges/media_viewer_launcher.h"
#include "ui/bridges/native_screenshot.h"
#include "ui/composer/rich_composer_drafts.h"
#include "ui/session/session_controller.h"

namespace norvalet::desktop::e2e {
namespace {

// Built during static initialisation, so the function is handed over before main creates the
// application object.
const ui::testing::BeforeApplication schemes(&prepareWebEngineTests);

template <typename T>
T await(QCoro::Task<T> task) {
  // Blocks the test body but keeps a nested event loop running, which lets the hosts and the
  // session in this same thread make progress while the task is pending.
  return QCoro::waitFor(std::move(task));
}

// The window as the X server shows it, after two frames of its page, for a person to look at.
void shoot(QWebEngineView* view, const QString& name) {
  // A failed assertion here returns from this helper alone; the calling test goes on with its next
  // line.
  ASSERT_TRUE(waitForFrames(view));
  ASSERT_TRUE(shootWindow(view->window(), name));
}

// Holds both ends of the bridges in one process: the launchers that tests create and the hosts
// below talk through channels of the same hub, while the session supplies the account, contacts
// and attachments.
class PreviewEndToEnd : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    // The tests drive the pointer with xdotool and grab windows from the X server, so another Qt
    // platform could not run them.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    // Set before the session is started, so that the account's directory, server address and
    // certificate are in place by then.
    useAccountEnvironment(root_.path() / "alice", url_, ca_);
    state_ = std::make_unique<ui::AppState>();
    preferences_ = std::make_unique<ui::AppPreferences>(QString(), /*persist=*/false);
    session_ = std::make_unique<ui::SessionController>(*preferences_, *state_);
    QCoro::waitFor(session_->start());
    // The action returns an optional error, so an empty result means success.
    ASSERT_EQ(await(state_->actions().registerAccount(QString::fromLatin1(kInvite), "alice")),
              std::nullopt);
    ASSERT_EQ(state_->phase(), ui::AppPhase::ready);
  }
  void TearDown() override {
    // The hosts go first, while the hub, engine, shell and dialogs they were given still exist;
    // those are members and outlive this method.
    previewHost_.reset();
    captureHost_.reset();
    // The pointer is null when setup stopped at an earlier assertion, because teardown runs even
    // then. Disposal is awaited before the session is destroyed, and the session goes before the
    // state it was built on.
    if (session_) QCoro::waitFor(session_->dispose());
    session_.reset();
    state_.reset();
    stopPeer();
    EndToEndTest::TearDown();
  }
  ui::AppActions& actions() { return state_->actions(); }
  // The attachment of the open conversation's message whose name ends so, once it is there.
  std::shared_ptr<const ui::MessageAttachment> attachmentNamed(const QString& suffix) {
    std::shared_ptr<const ui::MessageAttachment> found;
    // The result of the wait is dropped: after 60 seconds without a match the method returns null,
    // so callers must check the pointer. Messages are read afresh on each poll, an attachment
    // without a name counts as an empty name, and if several match in one pass the last one wins.
    waitFor(
        [&] {
          for (const auto& message : *state_->chat().messages()) {
            for (const auto& a : message->attachments) {
              if (a->name.value_or(QString()).endsWith(suffix)) found = a;
            }
          }
          return found != nullptr;
        },
        60000);
    return found;
  }

  // Bob, a contact of the user and the user of his; his user ID.
  std::string befriendPeer() {
    const Json bob = startPeer();
    const std::string bobId = bob.value("userId", "");
    const Json card = ok(*peer_, "contact.card", Json{{"userId", bobId}});
    // The expectation is non-fatal because a fatal assertion cannot be used in a function that
    // returns a value. The peer must be running before it can give out its card, and it refreshes
    // its view of the user only after the user has added it.
    EXPECT_EQ(await(actions().addByCard(QString::fromStdString(card.value("card", "")))),
              std::nullopt);
    ok(*peer_, "contact.refreshPeer", Json{{"userId", state_->identity()->userId.toStdString()}});
    return bobId;
  }
  // A one-page PDF with a line of Latin and Chinese text.
  QString writePdf() {
    const QString pdf = QString::fromStdString((root_.path() / "trains.pdf").string());
    QPdfWriter writer(pdf);
    // Declared after the writer, so it is destroyed first when the method returns. That ends the
    // document, and the file is complete before a caller sends it.
    QPainter painter(&writer);
    painter.setFont(QFont("Noto Sans CJK SC", 28));
    painter.drawText(QRect(0, 0, writer.width(), writer.height() / 4), Qt::AlignCenter,
                     "Morning trains 晨间列车");
    return pdf;
  }
  ui::MediaViewerLauncherOptions mediaOptions() {
    ui::MediaViewerLauncherOptions options;
    // The browser profile goes under the test's own root directory; the document launcher is given
    // the same path in both tests.
    options.userDataDir = QString::fromStdString((root_.path() / "WebEngine").string());
#ifdef NORVALET_RECOGNITION
    options.recognition.executable = QString::fromUtf8(NORVALET_RECOGNITION);
#endif
    return options;
  }
  // The chat's fetch: the attachment downloaded through the core, then its local file.
  ui::MediaViewerFetch coreFetch() {
    ui::AppActions* acts = &actions();
    // The pointer is stored in the closure, not in the coroutine, so the returned function must
    // stay alive until each task it started has finished. The tests keep it in a local that
    // outlives their waits.
    return [acts](const ui::MediaViewerEntry& entry) -> QCoro::Task<std::optional<QString>> {
      // Copied before the first suspension, because the entry is a reference that may no longer be
      // valid when the coroutine resumes.
      const QString id = entry.id;
      co_await acts->fetchAttachment(id);
      co_return co_await acts->attachmentLocalPath(id);
    };
  }

  std::unique_ptr<ui::AppState> state_;
  std::unique_ptr<ui::AppPreferences> preferences_;
  std::unique_ptr<ui::SessionController> session_;
  ui::ChannelHub hub_;
  WebEnginePreviewEngine engine_;
  NoShell shell_;
  NoDialogs dialogs_;
  // Member initialisers run in declaration order, so the hub, engine, shell and dialogs must stay
  // declared above the two hosts that receive them. The hosts therefore exist before setup runs
  // and are listening before a launcher sends anything.
  std::unique_ptr<FilePreviewHost> previewHost_ = std::make_unique<FilePreviewHost>(
      hub_.channel(QString::fromLatin1(kFilePreviewChannel)), engine_, shell_);
  std::unique_ptr<ScreenCaptureHost> captureHost_ = std::make_unique<ScreenCaptureHost>(
      hub_.channel(ui::kScreenshotChannelName), *QGuiApplication::clipboard(), &dialogs_);
};

TEST_F(PreviewEndToEnd, ThePeersImageAndPdfOpenFromTheCoreAndACaptureLandsInTheDrafts) {
#ifndef NORVALET_RECOGNITION
  GTEST_SKIP() << "norvalet-recognition is not built";
#else
  const std::string bobId = befriendPeer();
  const std::string aliceId = state_->identity()->userId.toStdString();
  const std::string image =
      ::norvalet::testsupport::SourceDir() + "/recognizer/testdata/latin_line.png";
  const QString pdf = writePdf();
  // The image goes through a call that takes a list of paths, the PDF through one that takes a
  // single path. Both are sent before the conversation is opened, and the lookups below wait for
  // them to show up.
  ok(*peer_, "attachment.sendImages", Json{{"peerUserId", aliceId}, {"filePaths", {image}}});
  ok(*peer_, "attachment.send", Json{{"peerUserId", aliceId}, {"filePath", pdf.toStdString()}});
  ASSERT_EQ(await(actions().openConversationWithPeer(QString::fromStdString(bobId))), std::nullopt);
  const auto picture = attachmentNamed(".png");
  const auto document = attachmentNamed(".pdf");
  ASSERT_TRUE(picture && document);

  // The media viewer fetches the image through the core and shows it; its text is read.
  const ui::MediaViewerLauncherOptions options = mediaOptions();
  ui::MediaViewerLauncher media(hub_.channel(QString::fromLatin1(kFilePreviewChannel)),
                                hub_.channel(ui::kScreenshotChannelName), options);
  ui::AppActions& acts = actions();
  const ui::MediaViewerFetch fetch = coreFetch();
  QStringList viewed;
  ui::MediaViewerActions buttons;
  buttons.viewed = [&](const ui::MediaViewerEntry& entry) {
    viewed << entry.id;
    acts.markAttachmentViewed(entry.id);
  };
  // The blob ID serves as the entry's ID, which is what the fetch function passes to the core and
  // what the viewed callback reports back.
  ui::MediaViewerEntry entry{picture->blobId,
                             picture->name.value_or("image.png"),
                             ui::MediaViewerKind::image,
                             picture->size,
                             std::nullopt,
                             std::nullopt};
  EXPECT_TRUE(await(media.open(buttons, {entry}, fetch, 0, ui::MediaViewerOpenOptions{true})));
  QWebEngineView* view = nullptr;
  // The assignment inside the condition keeps the view for the steps below. The title fragment
  // follows from opening index 0 of a list with one entry.
  ASSERT_TRUE(waitFor([&] { return (view = shownWebView("1 / 1")) != nullptr; }, 60000));
  ASSERT_TRUE(waitFor(
      [&] {
        // The natural width is 0 until the browser has decoded the picture, so reaching 640 proves
        // that the image itself arrived and not just the page.
        return evaluateIn(view, "document.getElementById('image').naturalWidth").toInt() == 640;
      },
      60000));
  // Comparing the whole list also checks the count: a second report for the same picture arriving
  // before the first would have been seen makes the lists differ.
  EXPECT_TRUE(waitFor([&] { return viewed == QStringList{picture->blobId}; }));
  ASSERT_TRUE(waitFor(
      [&] {
        return evaluateIn(view, "document.getElementById('ocrLines').textContent").toString() ==
               "Morning trains run every hour";
      },
      120000));
  shoot(view, "e2e_media_ocr");
  // The core has the file where it said, and the staged copy is the same bytes.
  const std::optional<QString> local = await(actions().attachmentLocalPath(picture->blobId));
  ASSERT_TRUE(local);
  QFile fetched(*local), original(QString::fromStdString(image));
  ASSERT_TRUE(fetched.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
  EXPECT_EQ(fetched.readAll(), original.readAll());

  // The document preview opens the PDF the core fetched.
  await(actions().fetchAttachment(document->blobId));
  const std::optional<QString> pdfPath = await(actions().attachmentLocalPath(document->blobId));
  ASSERT_TRUE(pdfPath);
  ui::FilePreviewLauncher documents(hub_.channel(QString::fromLatin1(kFilePreviewChannel)),
                                    {QString(), options.userDataDir});
  EXPECT_TRUE(await(documents.open({}, document->size, document->name.value_or("trains.pdf"),
                                   "m-pdf", *pdfPath)));
  QWebEngineView* pdfView = nullptr;
  ASSERT_TRUE(waitFor([&] { return (pdfView = shownWebView(".pdf")) != nullptr; }, 60000));
  // The double negation turns the element into a plain boolean, which can be carried back from the
  // page. A frame in the page does not yet mean a drawn page, so the window's pixels are checked
  // next.
  EXPECT_TRUE(waitFor(
      [&] { return evaluateIn(pdfView, "!!document.querySelector('iframe')").toBool(); }, 60000));
  QWidget* pdfWindow = pdfView->window();
  EXPECT_TRUE(waitFor([pdfWindow] { return showsDrawnPdfPage(pdfWindow); }, 60000))
      << "the PDF's page was never drawn";
  shoot(pdfView, "e2e_pdf");

  // A capture of a region of a window, through the overlay with the pointer, lands in the drafts
  // store; the bridge hides nothing it was not asked to.
  QWidget target;
  target.setWindowTitle("Target");
  target.setStyleSheet("background: #3060c0;");
  // Large enough to hold the whole dragged region: it starts at (40, 30) and ends at (160, 120),
  // inside 320 by 240, so the capture contains nothing but the background colour.
  target.setGeometry(300, 200, 320, 240);
  target.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&target));
  ui::testing::FakeWindowController window;
  ui::RichComposerDrafts drafts(QString::fromStdString((root_.path() / "drafts").string()));
  const ui::NativeScreenshotLinks links{hub_.channel(ui::kScreenshotChannelName), &window, &drafts,
                                        &ui::QtScheduler::instance()};
  // Two levels tell three states apart: outer empty while the capture is running, inner empty when
  // it ended without a picture, and a path when one was stored. Shared ownership keeps the slot
  // valid if the test returns early while the coroutine is still suspended.
  auto stored = std::make_shared<std::optional<std::optional<QString>>>();
  // Started without waiting, because the test itself must play the user while the capture is
  // pending. Everything is passed as a by-value parameter, which the coroutine frame keeps;
  // captures would vanish with this temporary lambda at the end of the statement.
  [](ui::NativeScreenshotLinks links, auto stored) -> QCoro::Task<void> {
    *stored = co_await ui::NativeScreenshot::capture(links, true);
  }(links, stored);
  // The overlay appears some time after the request. It must be on screen to get the pointer
  // events and have the focus to get the Return key, so input sent earlier could reach another
  // window.
  ASSERT_TRUE(waitFor([&] {
    CaptureOverlay* overlay = captureHost_->captureOverlay();
    return overlay && overlay->windowHandle() && overlay->windowHandle()->isExposed() &&
           overlay->hasFocus();
  }));
  const QPoint from = target.mapToGlobal(QPoint(40, 30));
  const WindowDriver hands(&target);
  ASSERT_TRUE(hands.xdotool(moveTo(from) + QStringList{"mousedown", "1"}));
  // A stop partway, at an offset of (60, 40), gives the overlay a pointer move with the button
  // held before the one that ends the drag.
  ASSERT_TRUE(hands.xdotool(moveTo(from + QPoint(60, 40))));
  ASSERT_TRUE(hands.xdotool(moveTo(from + QPoint(120, 90)) + QStringList{"mouseup", "1"}));
  ASSERT_TRUE(hands.xdotool({"key", "Return"}));
  ASSERT_TRUE(waitFor([&] { return stored->has_value(); }));
  // The wait above proves that the capture ended; this checks the inner value, so a cancelled
  // capture fails here before its path is used.
  ASSERT_TRUE(stored->value());
  const QImage kept(*stored->value());
  // The size equals the drag from start to release, 120 by 90, and (60, 45) is its centre, well
  // away from anything drawn along the region's border.
  EXPECT_EQ(kept.size(), QSize(120, 90));
  EXPECT_EQ(kept.pixelColor(60, 45), QColor("#3060c0"));
  EXPECT_FALSE(window.log.contains("hide")) << "the main window was not visible: nothing hidden";
  EXPECT_FALSE(window.log.contains("show"));
#endif
}

// For a person on their own desktop (not under Xvfb), run by name with
// --gtest_also_run_disabled_tests: every window waits for the person, who closes it when done.
TEST_F(PreviewEndToEnd, DISABLED_APersonUsesThePreviewsAndTheCaptureOnTheirDesktop) {
  // 15 minutes, or 900000 milliseconds, as the limit for each window the person has to close.
  constexpr int kPersonMs = 15 * 60 * 1000;
  const auto say = [](const char* text) { std::cout << "\n>>> " << text << std::endl; };
  const std::string bobId = befriendPeer();
  const std::string aliceId = state_->identity()->userId.toStdString();
  const std::string testdata = ::norvalet::testsupport::SourceDir() + "/recognizer/testdata/";
  const QString pdf = writePdf();
  ok(*peer_, "attachment.sendImages",
     Json{{"peerUserId", aliceId},
          {"filePaths", {testdata + "latin_line.png", testdata + "chinese_line.png"}}});
  ok(*peer_, "attachment.send", Json{{"peerUserId", aliceId}, {"filePath", pdf.toStdString()}});
  ASSERT_EQ(await(actions().openConversationWithPeer(QString::fromStdString(bobId))), std::nullopt);
  const auto document = attachmentNamed(".pdf");
  // Both images are awaited before the messages are walked, so the list built below cannot miss
  // one that is still on its way.
  ASSERT_TRUE(document && attachmentNamed("chinese_line.png") && attachmentNamed("latin_line.png"));
  std::vector<ui::MediaViewerEntry> entries;
  for (const auto& message : *state_->chat().messages()) {
    for (const auto& a : message->attachments) {
      if (!a->name.value_or(QString()).endsWith(".png")) continue;
      entries.push_back({a->blobId, a->name.value_or("image.png"), ui::MediaViewerKind::image,
                         a->size, std::nullopt, std::nullopt});
    }
  }

  const ui::MediaViewerLauncherOptions options = mediaOptions();
  ui::MediaViewerLauncher media(hub_.channel(QString::fromLatin1(kFilePreviewChannel)),
                                hub_.channel(ui::kScreenshotChannelName), options);
  const ui::MediaViewerFetch fetch = coreFetch();
  say("The media window shows the peer's images: page with ‹ ›, zoom with + − or the wheel, read "
      "an image's text with 提取文字 and copy it. Close the window when done.");
  ASSERT_TRUE(await(media.open({}, entries, fetch, 0, ui::MediaViewerOpenOptions{true})));
  // The session folder is used as the sign that the window is open: the wait ends once the
  // launcher no longer reports one.
  ASSERT_TRUE(waitFor([&] { return !media.sessionFolder(); }, kPersonMs));

  say("The PDF opens in the preview window: save it with 另存为, then close the window.");
  await(actions().fetchAttachment(document->blobId));
  const std::optional<QString> pdfPath = await(actions().attachmentLocalPath(document->blobId));
  ASSERT_TRUE(pdfPath);
  ui::FilePreviewLauncher documents(hub_.channel(QString::fromLatin1(kFilePreviewChannel)),
                                    {QString(), options.userDataDir});
  ui::FilePreviewActions buttons;
  // The callback captures the path by reference and is called while the wait below runs, so that
  // local must outlive the window. A cancelled dialog yields an empty name, and the line is
  // printed only after a successful copy.
  buttons.saveAs = [&](const QString&) {
    const QString to = QFileDialog::getSaveFileName(nullptr, "另存为", "trains.pdf");
    if (!to.isEmpty() && QFile::copy(*pdfPath, to))
      std::cout << "saved " << to.toStdString() << "\n";
  };
  ASSERT_TRUE(await(documents.open(buttons, document->size, "trains.pdf", "m-pdf", *pdfPath)));
  // As with the media window, the staged folder for this kind of document disappearing is what
  // ends the wait.
  ASSERT_TRUE(waitFor([&] { return !documents.stagedFolder("pdf"); }, kPersonMs));

  ui::testing::FakeWindowController window;
  ui::RichComposerDrafts drafts(QString::fromStdString((root_.path() / "drafts").string()));
  const ui::NativeScreenshotLinks links{hub_.channel(ui::kScreenshotChannelName), &window, &drafts,
                                        &ui::QtScheduler::instance()};
  say("Take a region of your screen, mark it with every tool, then press 完成.");
  // Awaited directly, unlike in the automated test, because the person operates the overlay while
  // the nested event loop runs. An empty result is reported as a cancellation and does not fail
  // the case.
  const std::optional<QString> shot = await(ui::NativeScreenshot::capture(links, false));
  std::cout << "drafts file: " << shot.value_or("(cancelled)").toStdString() << std::endl;

  say("The peer's image opens in the editor: copy it there (复制), then paste it into another "
      "program.");
  const QByteArray png =
      ui::NativeScreenshot::encodePng(QString::fromStdString(testdata) + "latin_line.png");
  // The editor starts from encoded PNG bytes, not from a path. No path comes back when the person
  // copies the picture instead of finishing, so an empty result is normal here.
  const std::optional<QString> edited = await(ui::NativeScreenshot::edit(links, png));
  std::cout << "edited: " << edited.value_or("(copied or cancelled)").toStdString() << std::endl;
  say("Paste it now into another program; the case ends in 30 seconds.");
  // The condition is never true, so this just lets events run for 30 seconds. On X11 the program
  // that owns the clipboard serves each paste itself, so this process has to stay alive and
  // responsive while the person pastes.
  waitFor([] { return false; }, 30000);
}

}  // namespace
}  // namespace norvalet::desktop::e2e
