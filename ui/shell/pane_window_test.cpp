/*
 * Runs the channel controller against a faked native side, a host handler that computes the limits
 * from the fake window's rectangle. Because the handler reads that rectangle at every call, a
 * resize made by the controller shows up in its second read. `ensure` turns one request into a
 * plain optional so that the tests can compare numbers.
 */
#include "ui/shell/pane_window.h"

#include <gtest/gtest.h>

#include "testing/ui/fake_window_controller.h"
#include "testing/ui/qt_wait.h"
#include "ui/async/shared_future.h"
#include "ui/engine/platform_channel.h"

namespace norvalet::ui {
namespace {

class ChannelPaneControllerTest : public ::testing::Test {
 protected:
  ChannelPaneControllerTest() {
    m_backdrop = m_hub.channel(QStringLiteral("com.ostrand.norvalet/window_backdrop"));
    m_backdrop->setHandler(
        ChannelSide::Host, [this](const ChannelCall& call, const ChannelResponder& responder) {
          if (call.method != u"getResizeLimits") return responder.notImplemented();
          if (m_refuse) return responder.error("platform", "不可用");
          // A window of the given frame width on a work area that ends at m_edge.
          const double content = m_window.rect.width() - m_frame;
          // For a rectangle at 100 with width 1030, a frame of 30 and an edge of 1700, this
          // answers 1030 - 30 = 1000 and 1700 - 100 - 30 = 1570.
          responder.success(ChannelValue::Map{
              {"contentWidth", content},
              {"frameWidth", static_cast<double>(m_frame)},
              {"maximumWidth", static_cast<double>(m_edge - m_window.rect.left() - m_frame)}});
        });
  }
  // Waits for the request to finish before returning, since the coroutine still uses the local
  // controller. A failure gives nullopt and puts its text in `error`.
  std::optional<double> ensure(double required, std::string* error = nullptr) {
    ChannelPaneController controller(m_backdrop, &m_window);
    auto future = SharedFuture<double>::fromTask(controller.ensureContentWidth(required));
    EXPECT_TRUE(testing::waitUntil([&] { return future.isDone(); }));
    if (future.hasError()) {
      try {
        std::rethrow_exception(future.error());
      } catch (const std::exception& e) {
        if (error) *error = e.what();
      }
      return std::nullopt;
    }
    std::optional<double> out;
    // The finished future is unpacked by awaiting it. The lambda has no captures and takes the
    // future by value, so the coroutine keeps its own copy once the temporary lambda is gone.
    [](SharedFuture<double> f, std::optional<double>& o) -> QCoro::Task<> { o = co_await f; }(
                                                             future, out);
    testing::settle();
    return out;
  }

  ChannelHub m_hub;
  PlatformChannel* m_backdrop;
  testing::FakeWindowController m_window;
  int m_frame = 30;
  int m_edge = 1700;
  bool m_refuse = false;
};

TEST_F(ChannelPaneControllerTest, GrowsToTheRightUpToTheWorkArea) {
  m_window.rect = QRect(100, 50, 1030, 700);
  // Client 1000 wide, at most 1570.
  EXPECT_EQ(ensure(900), 1000);
  EXPECT_TRUE(m_window.log.filter("setSize").isEmpty());
  EXPECT_EQ(ensure(1200), 1200);
  EXPECT_EQ(m_window.log.filter("setSize"), QStringList{"setSize:1230x700"});
  // The wish is cut to 1570: with its frame the window is 1600 wide and ends at 100 + 1600 = 1700,
  // the edge.
  EXPECT_EQ(ensure(5000), 1570);
  EXPECT_EQ(m_window.rect.left(), 100) << "the left edge stays";
}

// There is room to grow in both states, so the unchanged 1000 comes from the state checks alone.
TEST_F(ChannelPaneControllerTest, MaximisedOrFullScreenWindowsAreNeverResized) {
  m_window.rect = QRect(100, 50, 1030, 700);
  m_window.maximizedState = true;
  EXPECT_EQ(ensure(1200), 1000);
  m_window.maximizedState = false;
  m_window.fullScreen = true;
  EXPECT_EQ(ensure(1200), 1000);
  EXPECT_TRUE(m_window.log.filter("setSize").isEmpty());
}

TEST_F(ChannelPaneControllerTest, UnreadableLimitsFailWithTheWorkAreaText) {
  m_refuse = true;
  std::string error;
  EXPECT_EQ(ensure(1200, &error), std::nullopt);
  EXPECT_EQ(error, "无法读取当前屏幕工作区");
  // With no handler on the host side, the caller has to see the same text as after a platform
  // error.
  m_backdrop->setHandler(ChannelSide::Host, {});
  EXPECT_EQ(ensure(1200, &error), std::nullopt);
  EXPECT_EQ(error, "无法读取当前屏幕工作区");
}

}  // namespace
}  // namespace norvalet::ui
