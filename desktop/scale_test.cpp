// The main window's geometry under a scale factor (QT_SCALE_FACTOR set by the test's command):
// 1280 by 720 logical pixels at every scale, and the resize limits in logical pixels.
#include <gtest/gtest.h>

#include <QScreen>

#include "desktop/engine_window.h"
#include "testing/support/tree_paths.h"
#include "testing/ui/qt_wait.h"

namespace norvalet::desktop {
namespace {

TEST(Scale, LogicalGeometryAndResizeLimits) {
  bool ok = false;
  const double scale = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
  const double expected = ok ? scale : 1.0;
  auto entry = loadAppLibrary(NORVALET_TEST_APP);
  ASSERT_TRUE(entry.has_value());
  LaterIssueHosts hosts;
  EngineWindow window(*entry, {}, hosts);
  ASSERT_TRUE(window.create());
  ASSERT_TRUE(ui::testing::waitUntil([&] { return window.window().isVisible(); }));
  EXPECT_DOUBLE_EQ(window.window().devicePixelRatioF(), expected);
  EXPECT_EQ(window.window().size(), QSize(1280, 720));
  EXPECT_EQ(qRound(window.window().width() * window.window().devicePixelRatioF()),
            qRound(1280 * expected));

  std::optional<ui::ChannelReply> reply;
  window.hub().channel(kWindowBackdropChannel)->invoke(
      ui::ChannelSide::Interface, "getResizeLimits", {},
      [&](const ui::ChannelReply& r) { reply = r; });
  ASSERT_TRUE(ui::testing::waitUntil([&] { return reply.has_value(); }));
  ASSERT_TRUE(reply->isSuccess());
  EXPECT_NEAR(*reply->value().value("contentWidth").asDouble(), 1280.0, 0.01);
  // The right edge reaches the work area's right edge; the left edge stays.
  const QRect work = window.window().screen()->availableGeometry();
  const QRect frame = window.window().frameGeometry();
  const int frameWidth = frame.width() - window.window().width();
  EXPECT_NEAR(*reply->value().value("maximumWidth").asDouble(),
              work.x() + work.width() - frame.x() - frameWidth, 1.0);
}

}  // namespace
}  // namespace norvalet::desktop
