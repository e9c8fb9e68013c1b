#include "ui/shell/app_host.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "testing/ui/fake_core_link.h"
#include "testing/ui/fake_scheduler.h"
#include "testing/ui/fake_window_controller.h"
#include "testing/ui/qt_wait.h"

namespace norvalet::ui {
namespace {

TEST(AppHostTest, PerformanceLogSitsInDiagnosticsBesideThePreferences) {
  EXPECT_EQ(AppHost::performanceLogFile("/home/u/.local/share/Norvalet/preferences.json"),
            "/home/u/.local/share/Norvalet/Diagnostics/ui-performance.jsonl");
}

TEST(AppHostTest, TwoClosesFlushOnceAndDestroyTheWindowOnce) {
  QTemporaryDir dir;
  testing::FakeScheduler clock;
  testing::FakeWindowController window;
  AppPreferences preferences(dir.filePath("preferences.json"), false);
  auto link = std::make_unique<testing::FakeCoreLink>();
  AppHost host(preferences, &window, clock, std::move(link));
  emit window.closeRequested();
  emit window.closeRequested();
  EXPECT_TRUE(testing::waitUntil([&] { return window.destroyed; }));
  testing::settle();
  EXPECT_EQ(window.log.filter("destroy").size(), 1);
  emit window.closeRequested();  // the window is gone: nothing more happens
  testing::settle();
  EXPECT_EQ(window.log.filter("destroy").size(), 1);
  EXPECT_FALSE(host.closing());
  host.dispose();
  testing::settle();
}

}  // namespace
}  // namespace norvalet::ui
