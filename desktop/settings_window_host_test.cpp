#include "desktop/settings_window_host.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QScreen>
#include <QTimer>

#include "testing/ui/qt_wait.h"
#include "desktop/window_placement.h"
#include "ui/engine/engine_host.h"

namespace norvalet::desktop {
namespace {

using ui::ChannelReply;
using ui::ChannelSide;
using ui::ChannelValue;

// The settings root as far as the host sees it: it shows something and counts its starts.
int g_starts = 0;
QPointer<ui::EngineHost> g_root;
int fakeSettingsMain(ui::EngineHost* host) {
  ++g_starts;
  g_root = host;
  host->window()->setContent(new QWidget);
  host->reportFirstFrame();
  return 0;
}

// An application told to exit leaves every later loop of the thread at once; a run of its own
// loop, ended again, lets the tests after this one wait as before.
void endedApplication() {
  QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();
}

class SettingsWindowHostTest : public ::testing::Test {
 protected:
  SettingsWindowHostTest() {
    g_starts = 0;
    mainWindow.create(QStringLiteral("norvalet"), QPoint(0, 0), QSize(900, 700));
    host = std::make_unique<SettingsWindowHost>(*hub, &mainWindow,
                                                AppEntryPoints{nullptr, nullptr, fakeSettingsMain},
                                                QStringList{});
  }
  ui::PlatformChannel* mainChannel() { return hub->channel(kSettingsWindowChannel); }
  ui::PlatformChannel* childChannel() { return host->childHub()->channel(kSettingsWindowChannel); }

  // A call from `side`'s far end of `channel`, answered later.
  std::shared_ptr<std::optional<ChannelReply>> call(ui::PlatformChannel* channel,
                                                     const QString& method,
                                                     ChannelValue arguments = {}) {
    auto reply = std::make_shared<std::optional<ChannelReply>>();
    channel->invoke(ChannelSide::Interface, method, std::move(arguments),
                    [reply](const ChannelReply& r) { *reply = r; });
    return reply;
  }
  bool answered(const std::shared_ptr<std::optional<ChannelReply>>& reply) {
    return ui::testing::waitUntil([&] { return reply->has_value(); });
  }

  HostWindow mainWindow;
  std::unique_ptr<ui::ChannelHub> hub = std::make_unique<ui::ChannelHub>();
  std::unique_ptr<SettingsWindowHost> host;
};

TEST_F(SettingsWindowHostTest, OpenTwiceGivesOneWindowAndAfterACloseAFreshRoot) {
  auto first = call(mainChannel(), "open");
  ASSERT_TRUE(answered(first));
  EXPECT_TRUE((*first)->isSuccess());
  HostWindow* window = host->window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), "设置");
  EXPECT_GE(window->minimumWidth(), 552);
  ASSERT_TRUE(ui::testing::waitUntil([&] { return window->isVisible(); }));
  auto second = call(mainChannel(), "open");
  ASSERT_TRUE(answered(second));
  EXPECT_EQ(host->window(), window);
  EXPECT_EQ(g_starts, 1);

  auto close = call(mainChannel(), "close");
  ASSERT_TRUE(answered(close));
  EXPECT_EQ(host->window(), nullptr);
  EXPECT_EQ(g_root, nullptr);
  ASSERT_TRUE(answered(call(mainChannel(), "open")));
  EXPECT_EQ(g_starts, 2);
}

// A box centred on what it opens over, cut to the work area and moved the least into it.
TEST(WindowPlacementTest, CentredOverTheOwnerAndWholeOnItsScreen) {
  const QRect work(0, 0, 1366, 728);
  struct Case {
    QRect over;
    QSize size;
    QRect box;
  };
  const Case cases[] = {
      // Over a main window in the screen's middle.
      {QRect(200, 50, 919, 640), QSize(552, 681), QRect(383, 30, 552, 681)},
      // A main window at the left edge: the settings window stays over it, at the area's left.
      {QRect(0, 0, 700, 560), QSize(552, 681), QRect(74, 0, 552, 681)},
      // Half off the right and bottom edges: moved in, whole.
      {QRect(1100, 500, 900, 700), QSize(552, 681), QRect(814, 47, 552, 681)},
      // Taller than the area: cut to it.
      {QRect(0, 0, 1366, 728), QSize(552, 900), QRect(407, 0, 552, 728)},
  };
  for (const Case& c : cases) EXPECT_EQ(centredOver(c.over, c.size, work), c.box) << c.over.x();
  // On a second screen to the right, whose area starts at 1366.
  const QRect right(1366, 0, 1920, 1040);
  EXPECT_EQ(centredOver(QRect(1500, 100, 900, 700), QSize(552, 681), right),
            QRect(1674, 109, 552, 681));
}

TEST_F(SettingsWindowHostTest, TheWindowOpensInTheMiddleOfItsMainWindowsWorkArea) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect work = screen->availableGeometry();
  // A main window off to one side: the settings still take the work area's middle.
  mainWindow.move(work.left() + 40, work.top() + 30);
  mainWindow.resize(700, 560);
  ASSERT_TRUE(answered(call(mainChannel(), "open")));
  HostWindow* window = host->window();
  ASSERT_NE(window, nullptr);
  const QRect box = window->geometry();
  EXPECT_TRUE(work.contains(box)) << box.x() << "," << box.y();
  EXPECT_LE(std::abs(box.center().x() - work.center().x()), 2);
  EXPECT_LE(std::abs(box.center().y() - work.center().y()), 2);
  EXPECT_EQ(box.size(), SettingsWindowHost::kSize.boundedTo(work.size()));
}

TEST_F(SettingsWindowHostTest, StateIsRelayedAndTheAppearanceSetsTheThemeHint) {
  std::vector<ChannelValue> relayed;
  ASSERT_TRUE(answered(call(mainChannel(), "stateChanged", ChannelValue::Map{})));
  ASSERT_TRUE(host->open());
  childChannel()->setHandler(ChannelSide::Interface,
                             [&](const ui::ChannelCall& c, const ui::ChannelResponder& r) {
                               relayed.push_back(c.arguments);
                               r.success();
                             });
  struct Case {
    ChannelValue appearance;
    bool dark;
  } cases[] = {{"dark", true}, {"light", false}, {"system", false}, {ChannelValue(), false}};
  for (const Case& c : cases) {
    const ChannelValue state = ChannelValue::Map{
        {"preferences", ChannelValue::Map{{"appearance", c.appearance}}}};
    ASSERT_TRUE(answered(call(mainChannel(), "stateChanged", state)));
    EXPECT_EQ(host->darkHint(), c.dark) << c.appearance.debugText().toStdString();
  }
  ASSERT_TRUE(ui::testing::waitUntil([&] { return relayed.size() == 4; }));
  EXPECT_EQ(relayed[0].value("preferences").value("appearance"), ChannelValue("dark"));
}

TEST_F(SettingsWindowHostTest, RelaysCallsAndFailsThoseStillPendingWhenTheWindowCloses) {
  std::vector<ui::ChannelResponder> held;
  mainChannel()->setHandler(ChannelSide::Interface,
                            [&](const ui::ChannelCall& c, const ui::ChannelResponder& r) {
                              if (c.method == "getSnapshot") {
                                r.success(ChannelValue::Map{{"phase", "ready"}});
                              } else {
                                held.push_back(r);
                              }
                            });
  ASSERT_TRUE(host->open());
  auto snapshot = call(childChannel(), "getSnapshot");
  ASSERT_TRUE(answered(snapshot));
  EXPECT_EQ((*snapshot)->value().value("phase"), ChannelValue("ready"));

  auto action = call(childChannel(), "action", ChannelValue::Map{{"name", "loadDevices"}});
  ASSERT_TRUE(ui::testing::waitUntil([&] { return held.size() == 1; }));
  EXPECT_EQ(host->pendingCount(), 1);
  auto close = call(childChannel(), "close");
  ASSERT_TRUE(answered(close));
  EXPECT_TRUE((*close)->isSuccess());
  ASSERT_TRUE(answered(action));
  EXPECT_EQ((*action)->errorCode(), "window_closed");
  EXPECT_EQ((*action)->errorMessage(), "设置窗口已关闭");
  ASSERT_TRUE(ui::testing::waitUntil([&] { return host->window() == nullptr; }));
  held[0].success(ChannelValue::List{});
  ui::testing::settle();
  EXPECT_EQ((*action)->errorCode(), "window_closed");
}

TEST_F(SettingsWindowHostTest, WithoutTheMainChannelRelayedCallsAreUnavailable) {
  ASSERT_TRUE(host->open());
  ui::ChannelHub* child = host->childHub();
  hub.reset();
  auto snapshot = call(child->channel(kSettingsWindowChannel), "getSnapshot");
  ASSERT_TRUE(answered(snapshot));
  EXPECT_EQ((*snapshot)->errorCode(), "unavailable");
  EXPECT_EQ((*snapshot)->errorMessage(), "主设置通道已关闭");
}

TEST_F(SettingsWindowHostTest, NoEntryPointIsOpenFailed) {
  host.reset();
  host = std::make_unique<SettingsWindowHost>(*hub, &mainWindow, AppEntryPoints{}, QStringList{});
  auto open = call(mainChannel(), "open");
  ASSERT_TRUE(answered(open));
  EXPECT_EQ((*open)->errorCode(), "open_failed");
  EXPECT_EQ(host->window(), nullptr);
}

TEST_F(SettingsWindowHostTest, TheHostsEndClosesAnOpenWindow) {
  ASSERT_TRUE(host->open());
  QPointer<ui::EngineHost> root = g_root;
  ASSERT_TRUE(root);
  host.reset();
  EXPECT_FALSE(root);
}

// The main window's quitting close ends the event loop while the settings window is open: the
// settings window declines a close until its own close has run, and a quit that asks every
// window first left a process without a window, deaf to SIGTERM.
TEST_F(SettingsWindowHostTest, TheMainWindowsCloseEndsTheLoopWithTheSettingsWindowOpen) {
  ASSERT_TRUE(answered(call(mainChannel(), "open")));
  ASSERT_TRUE(
      ui::testing::waitUntil([&] { return host->window() && host->window()->isVisible(); }));
  mainWindow.setQuitOnClose(true);
  mainWindow.show();
  QEventLoop loop;
  // 1 when the loop had to be ended from here.
  QTimer::singleShot(20000, &loop, [&loop] { loop.exit(1); });
  QTimer::singleShot(0, &mainWindow, [this] { mainWindow.closeForGood(); });
  EXPECT_EQ(loop.exec(), 0);
  endedApplication();
}

// SIGTERM after the window went (or any later request) finds nothing to wait for; the bound
// ends a program whose interface never finishes its close.
TEST_F(SettingsWindowHostTest, AQuitRequestEndsTheLoopWithinTheBound) {
  mainWindow.setQuitOnClose(true);
  // The interface's close handler that never completes.
  mainWindow.setPreventClose(true);
  mainWindow.show();
  QEventLoop loop;
  QTimer::singleShot(HostWindow::kQuitBoundMs + 20000, &loop, [&loop] { loop.exit(1); });
  QTimer::singleShot(0, &mainWindow, [this] { mainWindow.requestQuit(); });
  EXPECT_EQ(loop.exec(), 0);
  EXPECT_FALSE(mainWindow.isClosedForGood());
  endedApplication();
}

}  // namespace
}  // namespace norvalet::desktop
