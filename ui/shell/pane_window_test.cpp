#include "ui/shell/pane_window.h"

#include <gtest/gtest.h>

#include "testing/ui/qt_wait.h"
#include "ui/async/shared_future.h"
#include "ui/engine/platform_channel.h"
#include "ui/shell/fake_window_controller_test.h"

namespace norvalet::ui {
namespace {

class ChannelPaneControllerTest : public ::testing::Test {
 protected:
  ChannelPaneControllerTest() {
    m_backdrop = m_hub.channel(QStringLiteral("com.ostrand.norvalet/window_backdrop"));
    m_backdrop->setHandler(ChannelSide::Host, [this](const ChannelCall& call,
                                                     const ChannelResponder& responder) {
      if (call.method != u"getResizeLimits") return responder.notImplemented();
      if (m_refuse) return responder.error("platform", "不可用");
      const double content = m_window.outer.width() - m_window.frame;
      responder.success(ChannelValue::Map{
          {"contentWidth", content},
          {"frameWidth", static_cast<double>(m_window.frame)},
          {"maximumWidth", static_cast<double>(m_window.edge - m_window.outer.left() - m_window.frame)}});
    });
  }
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
    [](SharedFuture<double> f, std::optional<double>& o) -> QCoro::Task<> { o = co_await f; }(
        future, out);
    testing::settle();
    return out;
  }

  ChannelHub m_hub;
  PlatformChannel* m_backdrop;
  testing::FakeWindow m_window;
  bool m_refuse = false;
};

TEST_F(ChannelPaneControllerTest, GrowsToTheRightUpToTheWorkArea) {
  // Client 1000 wide, at most 1570.
  EXPECT_EQ(ensure(900), 1000);
  EXPECT_TRUE(m_window.sizes.empty());
  EXPECT_EQ(ensure(1200), 1200);
  ASSERT_EQ(m_window.sizes.size(), 1u);
  EXPECT_EQ(m_window.sizes[0], QSize(1230, 700));
  EXPECT_EQ(ensure(5000), 1570);
  EXPECT_EQ(m_window.outer.left(), 100) << "the left edge stays";
}

TEST_F(ChannelPaneControllerTest, MaximisedOrFullScreenWindowsAreNeverResized) {
  m_window.maximised = true;
  EXPECT_EQ(ensure(1200), 1000);
  m_window.maximised = false;
  m_window.fullScreen = true;
  EXPECT_EQ(ensure(1200), 1000);
  EXPECT_TRUE(m_window.sizes.empty());
}

TEST_F(ChannelPaneControllerTest, UnreadableLimitsFailWithTheWorkAreaText) {
  m_refuse = true;
  std::string error;
  EXPECT_EQ(ensure(1200, &error), std::nullopt);
  EXPECT_EQ(error, "无法读取当前屏幕工作区");
  m_backdrop->setHandler(ChannelSide::Host, {});
  EXPECT_EQ(ensure(1200, &error), std::nullopt);
  EXPECT_EQ(error, "无法读取当前屏幕工作区");
}

}  // namespace
}  // namespace norvalet::ui
