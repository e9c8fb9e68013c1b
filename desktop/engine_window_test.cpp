#include "desktop/engine_window.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QTimer>

#include "desktop/desktop_hosts.h"
#include "desktop/desktop_program.h"
#include "desktop/host_window.h"
#include "testing/support/tree_paths.h"
#include "testing/ui/qt_wait.h"

namespace norvalet::desktop {
namespace {

// Hosts that record when they are made and when they go.
class RecordingHosts : public ChannelHostFactory {
 public:
  explicit RecordingHosts(std::vector<QString>& log) : m_log(log) {}

  std::unique_ptr<QObject> create(HostKind kind, const HostContext&) override {
    const QString name = QString::fromLatin1(hostKindName(kind));
    m_log.push_back("create " + name);
    auto host = std::make_unique<QObject>();
    QObject::connect(host.get(), &QObject::destroyed,
                     [this, name] { m_log.push_back("destroy " + name); });
    return host;
  }

 private:
  std::vector<QString>& m_log;
};

AppEntryPoints testApp() {
  auto entry = loadAppLibrary(NORVALET_TEST_APP);
  EXPECT_TRUE(entry.has_value()) << entry.error().toStdString();
  return entry.value_or(AppEntryPoints{});
}

TEST(EngineWindow, HostsAreMadeAndDestroyedInOrder) {
  std::vector<QString> log;
  RecordingHosts hosts(log);
  {
    EngineWindow window(testApp(), {"--a"}, hosts);
    window.trace = [&](const QString& step) { log.push_back("drop " + step); };
    ASSERT_TRUE(window.create());
    EXPECT_EQ(window.engineHost()->arguments(), QStringList{"--a"});
    window.teardown();
    window.teardown();  // a second run finds nothing to do
  }
  EXPECT_EQ(log, (std::vector<QString>{
                     "create TrayAttention", "create FileDragSource", "create FilePreviewHost",
                     "create VoiceCapture", "create SettingsWindowHost", "create ScreenCapture",
                     "drop power_events", "drop window_backdrop", "destroy TrayAttention",
                     "destroy VoiceCapture", "destroy SettingsWindowHost", "destroy ScreenCapture",
                     "drop screenshot", "destroy FilePreviewHost", "destroy FileDragSource",
                     "drop engine"}));
}

TEST(EngineWindow, HiddenUntilTheFirstFrame) {
  LaterIssueHosts hosts;
  EngineWindow window(testApp(), {}, hosts);
  ASSERT_TRUE(window.create());
  EXPECT_FALSE(window.window().isVisible());
  EXPECT_EQ(window.window().windowTitle(), "norvalet");
  EXPECT_EQ(window.window().size(), QSize(1280, 720));
  EXPECT_EQ(window.window().pos(), QPoint(10, 10));
  ASSERT_NE(window.window().childContent(), nullptr);
  ASSERT_TRUE(ui::testing::waitUntil([&] { return window.engineHost()->firstFrameReported(); }));
  EXPECT_TRUE(window.window().isVisible());
}

TEST(EngineWindow, ChannelsOfLaterHostsAnswerNotImplemented) {
  LaterIssueHosts hosts;
  EngineWindow window(testApp(), {}, hosts);
  ASSERT_TRUE(window.create());
  std::optional<ui::ChannelReply> reply;
  window.hub()
      .channel(kScreenshotChannel)
      ->invoke(ui::ChannelSide::Interface, "capture", {},
               [&](const ui::ChannelReply& r) { reply = r; });
  ASSERT_TRUE(ui::testing::waitUntil([&] { return reply.has_value(); }));
  EXPECT_EQ(reply->kind(), ui::ChannelReply::Kind::NotImplemented);
}

// Hosts of which the preview and capture hosts take the window's dark flag.
class ThemedPreviewHosts : public ChannelHostFactory {
 public:
  std::unique_ptr<QObject> create(HostKind kind, const HostContext&) override {
    if (kind != HostKind::FilePreviewHost && kind != HostKind::ScreenCapture) return nullptr;
    auto host = std::make_unique<QObject>();
    (kind == HostKind::FilePreviewHost ? preview : capture) = host.get();
    return host;
  }
  BackdropController::PreviewThemeSink themeSink(QObject* previewHost,
                                                 QObject* captureHost) override {
    sinkFor = {previewHost, captureHost};
    return [this](bool dark) { themes.push_back(dark); };
  }
  QObject* preview = nullptr;
  QObject* capture = nullptr;
  std::pair<QObject*, QObject*> sinkFor;
  std::vector<bool> themes;
};

TEST(EngineWindow, TheDarkFlagReachesThePreviewAndCaptureHosts) {
  ThemedPreviewHosts hosts;
  EngineWindow window(testApp(), {}, hosts);
  ASSERT_TRUE(window.create());
  ASSERT_NE(hosts.preview, nullptr);
  EXPECT_EQ(hosts.sinkFor, std::make_pair(hosts.preview, hosts.capture));
  for (bool dark : {true, false}) {
    bool answered = false;
    window.hub()
        .channel(kWindowBackdropChannel)
        ->invoke(ui::ChannelSide::Interface, "setDarkMode", ui::ChannelValue(dark),
                 [&](const ui::ChannelReply&) { answered = true; });
    ASSERT_TRUE(ui::testing::waitUntil([&] { return answered; }));
  }
  EXPECT_EQ(hosts.themes, (std::vector<bool>{true, false}));
}

TEST(DesktopHosts, OnlyThePreviewAndCaptureHostsTakeATheme) {
  DesktopHosts hosts;
  QObject other;
  EXPECT_FALSE(hosts.themeSink(nullptr, nullptr));
  EXPECT_FALSE(hosts.themeSink(&other, &other));
}

TEST(EngineWindow, AnOwnerThatClosesAtOnceOnTheRequestClosesTheWindow) {
  LaterIssueHosts hosts;
  EngineWindow window(testApp(), {}, hosts);
  ASSERT_TRUE(window.create());
  ui::WindowController* controller = window.engineHost()->window();
  controller->setPreventClose(true);
  // An owner with nothing to wait for (no core, no drafts) destroys the window inside the request.
  QObject::connect(controller, &ui::WindowController::closeRequested,
                   [&] { controller->destroy(); });
  window.window().close();
  EXPECT_TRUE(window.window().isClosedForGood());
  EXPECT_FALSE(window.window().isVisible());
}

TEST(HostWindowTest, TheWindowReadsAsAFrameNamedByItsTitle) {
  HostWindow window;
  window.create(QStringLiteral("Norvalet — alice"), QPoint(0, 0), QSize(300, 200));
  QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(&window);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->role(), QAccessible::Window);
  EXPECT_EQ(frame->text(QAccessible::Name), QString::fromUtf8("Norvalet — alice"));
}

TEST(EngineWindow, PreventCloseTurnsACloseIntoARequest) {
  LaterIssueHosts hosts;
  EngineWindow window(testApp(), {}, hosts);
  ASSERT_TRUE(window.create());
  ui::WindowController* controller = window.engineHost()->window();
  int requests = 0;
  QObject::connect(controller, &ui::WindowController::closeRequested, [&] { ++requests; });
  controller->setPreventClose(true);
  window.window().close();
  EXPECT_EQ(requests, 1);
  EXPECT_FALSE(window.window().isClosedForGood());
  controller->destroy();
  EXPECT_TRUE(window.window().isClosedForGood());
}

TEST(DesktopProgram, ExitCodes) {
  struct Case {
    QString library;
    int code;
  } cases[] = {
      {QString::fromStdString(::norvalet::testsupport::BinaryDir()) + "/no-such/libnorvalet-app.so",
       1},
      {NORVALET_TEST_APP_NOMAIN, 1},
      {NORVALET_TEST_APP, 0},
  };
  for (const Case& c : cases) {
    DesktopOptions options;
    options.libraryPath = c.library;
    options.onCreated = [](EngineWindow& window) {
      // Close once the window has been shown, as a user would.
      QObject::connect(
          window.engineHost(), &ui::EngineHost::firstFrame, &window.window(), [&window] {
            QTimer::singleShot(0, &window.window(), [&window] { window.window().close(); });
          });
    };
    EXPECT_EQ(runDesktop(options), c.code) << c.library.toStdString();
  }
}

}  // namespace
}  // namespace norvalet::desktop
