// Pictures of the window for a person to look at, never compared: the onboarding form and the
// conversation list, light and dark, on a real X server (xcb) at the scale the test is given; and,
// in an entry of its own on two screens with openbox, the preview windows, the capture overlay
// and the image editor, light and dark.
// They land in NORVALET_SCREENSHOT_DIR, else in the build folder's "screenshots".
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QListView>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>

#include "desktop/capture/capture_x11_test_util.h"
#include "desktop/capture/screen_capture_host.h"
#include "desktop/e2e_support.h"
#include "desktop/preview/file_preview_host.h"
#include "desktop/preview/preview_test_util.h"
#include "desktop/preview/web_view_test_util.h"
#include "desktop/preview/webengine_preview.h"
#include "desktop/screenshot_test_util.h"
#include "desktop/window_placement.h"
#include "testing/support/tree_paths.h"
#include "testing/ui/gtest_qt_main.h"
#include "testing/ui/png_test_util.h"
#include "ui/bridges/media_viewer_launcher.h"
#include "ui/bridges/native_screenshot.h"

namespace norvalet::desktop::e2e {
namespace {

// The preview schemes before the application exists, and the two screens with their window
// manager where the entry asks for them.
void prepareProgram() {
  prepareWebEngineTests();
  prepareTwoScreenDisplay();
}
const ui::testing::BeforeApplication program(&prepareProgram);

class Screenshots : public EndToEndTest {
 protected:
  // Paints the window as it is now into <dir>/<name>.png.
  void shoot(Interface& ui, const QString& name) { shoot(ui.root(), name); }
  void shoot(QWidget* window, const QString& name) {
    ui::testing::settle();
    QString dir = QString::fromLocal8Bit(qgetenv("NORVALET_SCREENSHOT_DIR"));
    if (dir.isEmpty())
      dir = QString::fromStdString(::norvalet::testsupport::BinaryDir()) +
            QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    const QPixmap picture = window->grab();
    ASSERT_FALSE(picture.isNull());
    const QString file = QDir(dir).filePath(name + ".png");
    ASSERT_TRUE(picture.save(file)) << file.toStdString();
    std::cout << "screenshot " << file.toStdString() << " " << picture.width() << "x"
              << picture.height() << "\n";
  }

  bool appearance(Interface& ui, const char* name) {
    if (!ui.setPreference(QStringLiteral("appearance"), ui::ChannelValue(name))) return false;
    // The palette moves over 200 ms; the picture waits for the end of the move.
    const QColor target =
        QString(name) == "dark" ? QColor(0x22, 0x22, 0x22) : QColor(0xFA, 0xFA, 0xFA);
    return waitFor([&] { return QGuiApplication::palette().color(QPalette::Window) == target; });
  }
};

TEST_F(Screenshots, OnboardingAndTheListLightAndDark) {
  EXPECT_EQ(QGuiApplication::platformName(), "xcb");
  useAccountEnvironment(root_.path() / "alice", url_, ca_);
  Interface ui;
  ASSERT_TRUE(ui.start());
  ASSERT_TRUE(waitFor(
      [&] { return findNamed<QLineEdit>(ui.root(), QStringLiteral("用户名")) != nullptr; }));
  ASSERT_TRUE(appearance(ui, "light"));
  shoot(ui, "onboarding-light");
  ASSERT_TRUE(appearance(ui, "dark"));
  shoot(ui, "onboarding-dark");
  ASSERT_TRUE(appearance(ui, "light"));

  ASSERT_TRUE(ui.registerThroughForm("alice"));
  const Json alice = ui.identity();
  startPeer();
  peerSends(alice["userId"], "你好，alice 👋");
  ASSERT_TRUE(waitFor([&] { return showsConversationRow(ui.root(), "bob，1条未读"); }));
  shoot(ui, "list-light");
  ASSERT_TRUE(appearance(ui, "dark"));
  shoot(ui, "list-dark");
  ASSERT_TRUE(appearance(ui, "light"));

  // The open chat, then the same window at its narrowest: the chat alone with its way back, and
  // the list alone after it.
  auto* list = findNamed<QListView>(ui.root(), QStringLiteral("会话列表"));
  ASSERT_NE(list, nullptr);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualRect(list->model()->index(0, 0)).center());
  ASSERT_TRUE(waitFor([&] {
    auto* row = ui.root()->findChild<QWidget*>(QStringLiteral("message-row"));
    return row && row->isVisible();
  }));
  shoot(ui, "chat-light");
  ui.root()->resize(700, ui.root()->height());
  QAbstractButton* back = nullptr;
  ASSERT_TRUE(waitFor([&] {
    back = findNamed<QAbstractButton>(ui.root(), QStringLiteral("返回会话列表"));
    return back != nullptr;
  }));
  shoot(ui, "narrow-chat");
  QTest::mouseClick(back, Qt::LeftButton);
  ASSERT_TRUE(waitFor(
      [&] { return findNamed<QListView>(ui.root(), QStringLiteral("会话列表")) != nullptr; }));
  shoot(ui, "narrow-list");

  // Ctrl+comma: the desktop program opens its settings window beside the main one.
  ui.root()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(ui.root()));
  QTest::keyClick(ui.root(), Qt::Key_Comma, Qt::ControlModifier);
  QWidget* settings = nullptr;
  ASSERT_TRUE(waitFor([&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top != ui.root() && top->isVisible() && top->windowTitle() == QStringLiteral("设置")) {
        settings = top;
      }
    }
    return settings && findNamed<QAbstractButton>(settings, QStringLiteral("通用")) != nullptr;
  }));
  shoot(settings, "settings-window");
  ASSERT_TRUE(ui.closeAndTearDown());
  stopPeer();
}

// A picture with detail for the mosaic to hide: a gradient, diagonal lines and a line of text.
QByteArray editorSourcePng() {
  QImage image(880, 520, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      image.setPixelColor(x, y, QColor(120 + x * 100 / image.width(), 170, 200 + y * 50 / 520));
    }
  }
  QPainter painter(&image);
  // Diagonal lines, so that no block size lines up with them.
  painter.setClipRect(0, 380, image.width(), 140);
  painter.setPen(QPen(QColor(40, 60, 90), 3));
  for (int x = -140; x < image.width(); x += 17) painter.drawLine(x, 520, x + 140, 380);
  painter.setClipping(false);
  QFont font("Noto Sans CJK SC");
  font.setPixelSize(40);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(QRect(0, 0, image.width(), 120), Qt::AlignCenter, "Morning trains 晨间列车");
  painter.end();
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "png");
  return png;
}

class PreviewAndCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIntValue("NORVALET_TEST_SPLIT_MONITORS") <= 0) {
      GTEST_SKIP() << "runs in its own entry, desktop_screenshots_preview_capture, on two screens";
    }
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    ASSERT_TRUE(ui::testing::waitUntil(&windowManagerRuns)) << "no window manager";
    ASSERT_TRUE(staged.isValid() && data.isValid());
  }
  void TearDown() override {
    launcher.reset();
    capture.reset();
    preview.reset();
  }
  ui::PlatformChannel* previewChannel() {
    return hub.channel(QString::fromLatin1(kFilePreviewChannel));
  }
  ui::PlatformChannel* screenshotChannel() { return hub.channel(ui::kScreenshotChannelName); }
  std::shared_ptr<std::optional<ui::ChannelReply>> invoke(ui::PlatformChannel* channel,
                                                          const QString& method,
                                                          ui::ChannelValue arguments) {
    auto reply = std::make_shared<std::optional<ui::ChannelReply>>();
    channel->invoke(ui::ChannelSide::Interface, method, std::move(arguments),
                    [reply](const ui::ChannelReply& r) { *reply = r; });
    return reply;
  }
  // The media window follows at once; the next capture or edit job takes it.
  void setDark(bool dark) {
    preview->setDarkMode(dark);
    capture->setDarkMode(dark);
  }
  static const char* themeName(bool dark) { return dark ? "dark" : "light"; }
  bool pageShowsTheme(QWebEngineView* view, bool dark) {
    return waitForScript(view, QStringLiteral("document.documentElement.dataset.theme === '%1'")
                                   .arg(themeName(dark))) &&
           waitForFrames(view);
  }
  // The whole virtual desktop, both screens.
  void shootDesktop(const QString& name) {
    const QRect all = virtualGeometry(QGuiApplication::screens());
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, all.x(), all.y(),
                                                                      all.width(), all.height());
    ASSERT_TRUE(shot.save(screenshotPath(name)));
  }

  QTemporaryDir staged;
  QTemporaryDir data;
  ui::ChannelHub hub;
  NoShell shell;
  NoDialogs dialogs;
  WebEnginePreviewEngine engine;
  std::unique_ptr<FilePreviewHost> preview =
      std::make_unique<FilePreviewHost>(previewChannel(), engine, shell);
  std::unique_ptr<ScreenCaptureHost> capture = std::make_unique<ScreenCaptureHost>(
      screenshotChannel(), *QGuiApplication::clipboard(), &dialogs);
  std::unique_ptr<ui::MediaViewerLauncher> launcher;
};

TEST_F(PreviewAndCapture, MediaPdfOverlayAndEditorLightAndDark) {
  // The media window with the recognised line in its OCR panel, on the first screen.
  ui::MediaViewerLauncherOptions options;
  options.stagingRoot = data.filePath("staging");
  options.userDataDir = data.filePath("WebEngine");
#ifdef NORVALET_RECOGNITION
  options.recognition.executable = QString::fromUtf8(NORVALET_RECOGNITION);
#endif
  launcher =
      std::make_unique<ui::MediaViewerLauncher>(previewChannel(), screenshotChannel(), options);
  const ui::MediaViewerEntry line = latinLineEntry();
  bool opened = false;
  ui::MediaViewerFetch none =
      [](const ui::MediaViewerEntry&) -> QCoro::Task<std::optional<QString>> {
    co_return std::nullopt;
  };
  [](ui::MediaViewerLauncher& launcher, std::vector<ui::MediaViewerEntry> entries,
     ui::MediaViewerFetch fetch, bool* opened) -> QCoro::Task<void> {
    *opened = co_await launcher.open(ui::MediaViewerActions{}, std::move(entries), std::move(fetch),
                                     0, ui::MediaViewerOpenOptions{true});
  }(*launcher, {line}, none, &opened);
  QWebEngineView* media = nullptr;
  ASSERT_TRUE(ui::testing::waitUntil([&] { return opened && (media = shownWebView("1 / 1")); }));
  ASSERT_TRUE(waitForScript(media, "document.getElementById('image').naturalWidth === 640"));
#ifdef NORVALET_RECOGNITION
  ASSERT_TRUE(waitForScript(
      media, "document.getElementById('ocrLines').textContent === 'Morning trains run every hour'",
      120000));
#else
  std::cout << "norvalet-recognition is not built: the OCR panel shows no text\n";
#endif
  media->window()->move(QGuiApplication::screens()[0]->geometry().topLeft() + QPoint(40, 40));

  // The PDF in the preview window, on the second screen.
  writeTrainsPdf(staged.filePath("trains.pdf"));
  auto pdfOpened =
      invoke(previewChannel(), "open", trainsPdfOpen(staged.path(), data.filePath("WebEngine")));
  QWebEngineView* pdf = nullptr;
  ASSERT_TRUE(ui::testing::waitUntil([&] { return (pdf = shownWebView(".pdf")) != nullptr; }));
  EXPECT_EQ(**pdfOpened, ui::ChannelReply::success());
  QScreen* second = QGuiApplication::screens()[1];
  pdf->window()->move(second->geometry().topLeft() + QPoint(40, 40));
  // The window manager moves the window when it gets to it, and the viewer draws its page again
  // on the new screen: a page seen drawn before the move says nothing about the picture taken
  // after it. Under load the software renderer takes its time over the second drawing.
  ASSERT_TRUE(ui::testing::waitUntil([&] { return pdf->window()->screen() == second; }));
  ASSERT_TRUE(ui::testing::waitUntil([&] { return showsDrawnPdfPage(pdf->window()); }, 60000))
      << "the PDF's page was never drawn";

  // A document's window is framed by the window manager and follows the desktop's theme, so it
  // has one picture; the frameless media window follows the main window's flag.
  ASSERT_TRUE(ui::testing::waitUntil([&] { return showsDrawnPdfPage(pdf->window()); }, 60000));
  ASSERT_TRUE(shootWindow(pdf->window(), QStringLiteral("preview_pdf")));
  for (bool dark : {false, true}) {
    setDark(dark);
    ASSERT_TRUE(pageShowsTheme(media, dark));
    ASSERT_TRUE(shootWindow(media->window(), QStringLiteral("media_ocr_%1").arg(themeName(dark))));
  }

  // The overlay over both screens, both preview windows frozen under it: a region across the
  // screens' border with a rectangle in it.
  const int border = QGuiApplication::screens()[1]->geometry().x();
  for (bool dark : {false, true}) {
    setDark(dark);
    // The capture freezes the screens as they are: the media window in the theme first.
    ASSERT_TRUE(pageShowsTheme(media, dark));
    auto captured = invoke(screenshotChannel(), "capture", ui::ChannelValue());
    ASSERT_TRUE(ui::testing::waitUntil([&] { return capture->captureOverlay() != nullptr; }));
    CaptureOverlay* overlay = capture->captureOverlay();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(overlay));
    ASSERT_TRUE(ui::testing::waitUntil([overlay] { return overlay->hasFocus(); }));
    drag(QPoint(border - 420, 160), QPoint(border + 380, 620));
    ASSERT_TRUE(ui::testing::waitUntil([&] { return overlay->toolbar()->isVisible(); }));
    xdotool({"key", "r"});
    drag(QPoint(border - 300, 260), QPoint(border + 200, 480));
    shootDesktop(QStringLiteral("capture_overlay_two_screens_%1").arg(themeName(dark)));
    xdotool({"key", "Escape"});
    ASSERT_TRUE(ui::testing::waitUntil([&] { return captured->has_value(); }));
  }

  // The editor with one mark of every tool: each chosen by its key, drawn by the pointer.
  const QByteArray source = editorSourcePng();
  for (bool dark : {false, true}) {
    setDark(dark);
    auto edited = invoke(screenshotChannel(), "edit", ui::ChannelValue(source));
    ASSERT_TRUE(ui::testing::waitUntil([&] { return capture->editorWindow() != nullptr; }));
    ImageEditorWindow* window = capture->editorWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const QRectF r = window->fit().imageRect;
    const auto at = [&](qreal fx, qreal fy) {
      return window->mapToGlobal(
          QPointF(r.x() + r.width() * fx, r.y() + r.height() * fy).toPoint());
    };
    struct Stroke {
      const char* key;
      QPointF from, to;
    };
    const Stroke strokes[] = {
        {"r", {0.04, 0.28}, {0.22, 0.48}}, {"o", {0.26, 0.28}, {0.44, 0.48}},
        {"l", {0.48, 0.30}, {0.64, 0.46}}, {"a", {0.68, 0.46}, {0.84, 0.30}},
        {"h", {0.20, 0.10}, {0.80, 0.10}}, {"m", {0.30, 0.74}, {0.50, 0.96}},
        {"b", {0.56, 0.74}, {0.74, 0.96}},
    };
    for (const Stroke& stroke : strokes) {
      xdotool({"key", stroke.key});
      drag(at(stroke.from.x(), stroke.from.y()), at(stroke.to.x(), stroke.to.y()));
    }
    // The pen through three points.
    xdotool({"key", "p"});
    xdotool(moveTo(at(0.04, 0.62)) + QStringList{"mousedown", "1"});
    xdotool(moveTo(at(0.12, 0.54)));
    xdotool(moveTo(at(0.18, 0.68)));
    xdotool(moveTo(at(0.24, 0.58)) + QStringList{"mouseup", "1"});
    // Three number discs.
    xdotool({"key", "n"});
    for (qreal x : {0.80, 0.86, 0.92}) xdotool(moveTo(at(x, 0.62)) + QStringList{"click", "1"});
    // A note, typed and committed with Enter.
    xdotool({"key", "t"});
    xdotool(moveTo(at(0.30, 0.56)) + QStringList{"click", "1"});
    ASSERT_TRUE(ui::testing::waitUntil([&] { return window->noteField() != nullptr; }));
    xdotool({"type", "--delay", "20", "Platform 4"});
    xdotool({"key", "Return"});
    ASSERT_TRUE(ui::testing::waitUntil([&] { return window->noteField() == nullptr; }));
    ui::testing::settle();
    ASSERT_TRUE(shootWindow(window, QStringLiteral("image_editor_tools_%1").arg(themeName(dark))));

    clickAt(window, window->button(16)->geometry().center());  // 完成
    ASSERT_TRUE(ui::testing::waitUntil([&] { return edited->has_value(); }));
    ASSERT_EQ((*edited)->kind(), ui::ChannelReply::Kind::Success);
  }
}

// A preview and an edit asked for from a main window on the second screen open on that screen,
// centred in its work area, where they took the primary screen's.
TEST_F(PreviewAndCapture, PreviewAndEditorOpenOnTheMainWindowsScreen) {
  QScreen* second = QGuiApplication::screens()[1];
  const QRect work = second->availableGeometry();
  QWidget main;
  main.setWindowTitle(QStringLiteral("norvalet"));
  main.resize(919, 700);
  main.move(work.topLeft() + QPoint(60, 40));
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  ASSERT_TRUE(ui::testing::waitUntil([&] { return main.screen() == second; }));
  placementOwner() = &main;

  writeTrainsPdf(staged.filePath("trains.pdf"));
  auto opened =
      invoke(previewChannel(), "open", trainsPdfOpen(staged.path(), data.filePath("WebEngine")));
  QWebEngineView* pdf = nullptr;
  ASSERT_TRUE(ui::testing::waitUntil([&] { return (pdf = shownWebView(".pdf")) != nullptr; }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(pdf->window()));
  const QRect preview = pdf->window()->geometry();
  EXPECT_TRUE(work.contains(preview.center()))
      << preview.x() << "," << preview.y() << " on " << work.x() << "," << work.y();
  EXPECT_LE(std::abs(preview.center().x() - work.center().x()), 2);
  EXPECT_EQ(preview.size(), QSize(900, 680));

  auto edited = invoke(screenshotChannel(), "edit", ui::ChannelValue(editorSourcePng()));
  ASSERT_TRUE(ui::testing::waitUntil([&] { return capture->editorWindow() != nullptr; }));
  ImageEditorWindow* editor = capture->editorWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
  const QRect box = editor->geometry();
  EXPECT_TRUE(work.contains(box.center())) << box.x() << "," << box.y();
  // The start size from that screen's work area: 32 less than it, at most 1100 by 760.
  EXPECT_EQ(box.width(), std::max(std::min(work.width() - 32, 1100), 722));
  EXPECT_EQ(box.height(), std::max(std::min(work.height() - 32, 760), 501));
  // Its close button cancels the job.
  QToolButton* close = editor->button(editor_button::kClose);
  ASSERT_NE(close, nullptr);
  clickAt(editor, close->mapTo(editor, close->rect().center()));
  ASSERT_TRUE(ui::testing::waitUntil([&] { return edited->has_value(); }));
  placementOwner() = nullptr;
}

}  // namespace
}  // namespace norvalet::desktop::e2e
