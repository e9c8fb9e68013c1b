/*
 * Checks a one-slot gate: Acquire takes the slot under a Context or returns that Context's error,
 * and a GateHold gives the slot back through Release or its destructor. The tests use TryAcquire
 * as a probe, since it shows at once whether the slot is taken. A probe that succeeds returns a
 * temporary hold that dies at the end of its statement, so probing leaves the gate as it was.
 */
#include "core/base/gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace norvalet {
namespace {

using namespace std::chrono_literals;

TEST(CancellableGateTest, AcquireOnAFreeGateFollowsTheContext) {
  struct Case {
    const char* name;
    int ctx_kind;  // 0 live, 1 cancelled, 2 past its deadline
    const ErrorKind* want;
  };
  const Case cases[] = {
      {"live", 0, nullptr},
      {"cancelled", 1, &kErrCanceled},
      {"deadline", 2, &kErrDeadlineExceeded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CancellableGate gate;
    Context ctx = Context::Background();
    // A callable no-op, so the cancel() at the end of the loop body also works for the live case.
    CancelFunc cancel = [] {};
    if (c.ctx_kind == 1) {
      std::tie(ctx, cancel) = WithCancel(Context::Background());
      cancel();
    } else if (c.ctx_kind == 2) {
      std::tie(ctx, cancel) = WithTimeout(Context::Background(), -1s);
    }
    Result<GateHold> hold = gate.Acquire(ctx);
    if (!c.want) {
      ASSERT_TRUE(hold.has_value());
      EXPECT_TRUE(hold->held());
      EXPECT_FALSE(gate.TryAcquire().has_value());
    } else {
      ASSERT_FALSE(hold.has_value());
      EXPECT_TRUE(hold.error().Is(*c.want)) << hold.error().Text();
      // The ended context took nothing: the slot is still free.
      EXPECT_TRUE(gate.TryAcquire().has_value());
    }
    cancel();
  }
}

TEST(CancellableGateTest, AWaiterThatGivesUpLeavesTheSlotToOthers) {
  CancellableGate gate;
  Result<GateHold> held = gate.Acquire(Context::Background());
  ASSERT_TRUE(held.has_value());

  auto [ctx, cancel] = WithCancel(Context::Background());
  auto waiter = std::async(std::launch::async, [&gate, ctx = ctx] { return gate.Acquire(ctx); });
  auto live = std::async(std::launch::async, [&gate] {
    Result<GateHold> h = gate.Acquire(Context::Background());
    return h.has_value();
  });
  // May land before or after the waiter starts waiting. The main thread still holds the slot, so
  // the waiter's Acquire can only end through the cancellation.
  cancel();
  Result<GateHold> gave_up = waiter.get();
  ASSERT_FALSE(gave_up.has_value());
  EXPECT_TRUE(gave_up.error().Is(kErrCanceled));

  // Still held: the live waiter is waiting, not through.
  EXPECT_FALSE(gate.TryAcquire().has_value());
  held->Release();
  EXPECT_TRUE(live.get());
  // The live task's hold was destroyed when its lambda returned, before the future became ready,
  // so the slot is free by now.
  EXPECT_TRUE(gate.TryAcquire().has_value());
}

TEST(CancellableGateTest, HoldsReleaseOnceWhateverTheirPath) {
  CancellableGate gate;
  {
    Result<GateHold> a = gate.Acquire(Context::Background());
    ASSERT_TRUE(a.has_value());
    GateHold moved = std::move(*a);
    EXPECT_FALSE(a->held());
    a->Release();  // the moved-from hold gives nothing back
    EXPECT_FALSE(gate.TryAcquire().has_value());
    moved.Release();
    moved.Release();
    Result<GateHold> b = gate.TryAcquire();
    ASSERT_TRUE(b.has_value());
    GateHold other;
    other = std::move(*b);
    // Also covers the double Release above: had it freed two slots, this probe would succeed.
    EXPECT_FALSE(gate.TryAcquire().has_value());
  }  // other's destructor gives the slot back
  EXPECT_TRUE(gate.TryAcquire().has_value());
}

TEST(CancellableGateTest, OneHolderAtATime) {
  CancellableGate gate;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> entries{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        Result<GateHold> h = gate.Acquire(Context::Background());
        ASSERT_TRUE(h.has_value());
        const int now = ++inside;
        int seen = most.load();
        // A failed exchange reloads seen, so the loop ends once most is at least now.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        ++entries;
        // Must run while h still holds the slot: counting down after the release could let the
        // next holder see 2.
        --inside;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(entries.load(), 8 * 200);
}

}  // namespace
}  // namespace norvalet
