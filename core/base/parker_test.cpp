#include "core/base/parker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/base/sync.h"

namespace norvalet {
namespace {

using namespace std::chrono_literals;

TEST(ParkerTest, APermitLeftBeforehandIsTakenWithoutWaitingAndTwoMerge) {
  Parker p;
  p.Unpark();
  p.Unpark();
  p.Park();  // returns: the permit was there
  // The second Unpark merged into the first: a third one lets the next Park go.
  std::atomic<bool> returned{false};
  std::jthread parked([&] {
    p.Park();
    returned = true;
  });
  p.Unpark();
  parked.join();
  EXPECT_TRUE(returned.load());
}

// Two threads hand one turn back and forth many times; a wake-up lost between a look and a sleep
// would stop the exchange, which the watch below reports instead of hanging.
TEST(ParkerTest, PingPongBetweenTwoThreadsLosesNoWakeUp) {
  constexpr int kRounds = 20000;
  Parker ping;
  Parker pong;
  std::atomic<int> turns{0};
  DoneSignal finished;
  std::jthread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      ping.Park();
      ++turns;
      pong.Unpark();
    }
  });
  std::jthread self([&] {
    for (int i = 0; i < kRounds; ++i) {
      ping.Unpark();
      pong.Park();
    }
    finished.Close();
  });
  ASSERT_TRUE(finished.WaitFor(60s)) << "stopped after " << turns.load() << " turns";
  EXPECT_EQ(turns.load(), kRounds);
}

}  // namespace
}  // namespace norvalet
