/*
 * Drives the coordinator with hand-operated loaders, so that the test decides when a load ends.
 * settle() lets queued work proceed: after a request it starts the run, and after a gate opens it
 * carries the run to its next stop. The recorded names then show which loaders ran, in which order
 * and how often.
 */
#include "ui/app/refresh_coordinator.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "testing/ui/qt_wait.h"

namespace norvalet::ui {
namespace {

using ::norvalet::ui::testing::settle;

// Loaders that record their runs and finish only when the test opens their gate.
class Loads {
 public:
  RefreshCoordinator::Loader loader(QString name, bool fail = false) {
    return [this, name, fail]() -> QCoro::Task<void> {
      runs.push_back(name);
      // The copy kept in gates shares its state with this one, so completing that copy releases
      // the wait.
      SharedPromise<> gate;
      gates.push_back(gate);
      co_await gate.future();
      if (fail) throw std::runtime_error("load failed");
    };
  }
  // Needs a load that has started: gates stays empty until a loader runs.
  void finishLatest() {
    gates.back().complete();
    settle();
  }
  std::vector<QString> runs;
  std::vector<SharedPromise<>> gates;
};

TEST(RefreshCoordinatorTest, RequestsDuringALoadCauseExactlyOneMoreRunWithTheLatestLoader) {
  RefreshCoordinator coordinator;
  Loads loads;
  auto first = coordinator.request("conversations", loads.loader("first"));
  settle();
  ASSERT_EQ(loads.runs, std::vector<QString>{"first"});
  // These three arrive during the first run and take the generation from 0 to 3. The run checks
  // only whether it moved, so a single repeat follows, with the last loader.
  auto second = coordinator.request("conversations", loads.loader("second"));
  coordinator.request("conversations", loads.loader("third"));
  auto fourth = coordinator.request("conversations", loads.loader("fourth"));
  loads.finishLatest();
  EXPECT_EQ(loads.runs, (std::vector<QString>{"first", "fourth"}));
  EXPECT_FALSE(first.isDone()) << "the work completes after its last run";
  loads.finishLatest();
  EXPECT_EQ(loads.runs.size(), 2u);
  EXPECT_TRUE(first.isDone());
  EXPECT_TRUE(fourth.isDone());
  EXPECT_FALSE(coordinator.isBusy("conversations"));
}

TEST(RefreshCoordinatorTest, TwoRequestsInOneTurnCauseOneLoad) {
  RefreshCoordinator coordinator;
  Loads loads;
  auto a = coordinator.request("contacts", loads.loader("a"));
  // Raises the generation before the queued run reads it, so it costs no repeat.
  auto b = coordinator.request("contacts", loads.loader("b"));
  EXPECT_TRUE(loads.runs.empty()) << "the run waits behind the current work";
  settle();
  EXPECT_EQ(loads.runs, std::vector<QString>{"b"});
  loads.finishLatest();
  EXPECT_TRUE(a.isDone() && b.isDone());
  EXPECT_FALSE(a.hasError());
  // Keys do not share works.
  coordinator.request("contacts", loads.loader("c"));
  coordinator.request("favorites", loads.loader("d"));
  settle();
  EXPECT_EQ(loads.runs, (std::vector<QString>{"b", "c", "d"}));
}

TEST(RefreshCoordinatorTest, AFailureReachesTheWaitersAndTheNextRequestStartsAfresh) {
  RefreshCoordinator coordinator;
  Loads loads;
  auto failing = coordinator.request("moments", loads.loader("bad", /*fail=*/true));
  settle();
  // Folded into the run that is about to fail, so its loader is dropped with the work.
  coordinator.request("moments", loads.loader("never"));
  loads.finishLatest();
  EXPECT_TRUE(failing.hasError());
  EXPECT_EQ(loads.runs, std::vector<QString>{"bad"}) << "no repetition after a failure";
  auto next = coordinator.request("moments", loads.loader("next"));
  settle();
  loads.finishLatest();
  EXPECT_EQ(loads.runs.back(), "next");
  EXPECT_TRUE(next.isDone() && !next.hasError());
}

TEST(RefreshCoordinatorTest, DisposeLetsTheRunningLoadFinishAndRunsNothingMore) {
  RefreshCoordinator coordinator;
  Loads loads;
  auto running = coordinator.request("messages", loads.loader("running", /*fail=*/true));
  settle();
  // Would cause a second run, were it not for the dispose that follows.
  coordinator.request("messages", loads.loader("queued"));
  coordinator.dispose();
  // The disposed flag is tested before the works are searched, so this request does not join the
  // load still running.
  auto late = coordinator.request("messages", loads.loader("late"));
  EXPECT_TRUE(late.isDone()) << "answered at once";
  loads.finishLatest();
  EXPECT_EQ(loads.runs, std::vector<QString>{"running"});
  EXPECT_TRUE(running.isDone());
  EXPECT_FALSE(running.hasError()) << "a failure after dispose completes normally";
}

}  // namespace
}  // namespace norvalet::ui
