#include "ui/app/session_context.h"

#include <gtest/gtest.h>

#include "testing/ui/fake_core_link.h"
#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"

namespace norvalet::ui {
namespace {

// The features check the watch after each await: once the session ends, no watch holds, neither
// one taken before nor one taken after, and the coordinator runs nothing more.
TEST(SessionContextTest, EndingTheSessionEndsEveryWatchAndTheRefreshes) {
  testing::FakeScheduler clock;
  AppState state{clock};
  testing::FakeCoreLink link;
  SessionContext context(link, state, clock);
  const Liveness::Watch before = context.watch();
  EXPECT_TRUE(before.alive());
  EXPECT_FALSE(context.disposed());

  context.end();
  EXPECT_TRUE(context.disposed());
  EXPECT_FALSE(before.alive());
  EXPECT_FALSE(context.watch().alive());
  int runs = 0;
  SharedFuture<> done = context.refresh().request(QStringLiteral("contacts"), [&] {
    ++runs;
    return []() -> QCoro::Task<void> { co_return; }();
  });
  testing::settle();
  EXPECT_TRUE(done.isDone());
  EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace norvalet::ui
