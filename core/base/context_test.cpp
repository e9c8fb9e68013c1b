/*
 * Drives Context through its public interface and checks how contexts end, in what order and with
 * which error. A typical test derives contexts from Background, ends one by its cancel function or
 * a deadline, then asks EndedWith whether the handles agree. Callbacks registered with OnDone
 * record what ran and on which thread, and the returned registration must stay alive for as long
 * as the callback is wanted. Tests with threads use latches and joins to fix the order they depend
 * on, so plain variables are read only after the writer is known to have finished.
 */
#include "core/base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace norvalet {
namespace {

using namespace std::chrono_literals;

// Demands that Done, Err and Check tell the same story. The order of the operands matters: err is
// tested before it is dereferenced, and Check must hold no value before error() is read.
bool EndedWith(const Context& ctx, const ErrorKind& kind) {
  const auto err = ctx.Err();
  return ctx.Done() && err && err->Is(kind) && !ctx.Check().has_value() &&
         ctx.Check().error().Is(kind);
}

TEST(ContextTest, BackgroundNeverEnds) {
  const Context bg = Context::Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_EQ(bg.Err(), std::nullopt);
  EXPECT_TRUE(bg.Check().has_value());
  EXPECT_EQ(bg.Deadline(), std::nullopt);
  EXPECT_FALSE(bg.WaitFor(0s));
  bool called = false;
  auto reg = bg.OnDone([&] { called = true; });
  EXPECT_FALSE(called);
}

TEST(ContextTest, CancelEndsTheContextOnceAndRunsCallbacksOnce) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  EXPECT_FALSE(ctx.Done());
  EXPECT_FALSE(ctx.WaitFor(0s));
  int calls = 0;
  std::thread::id ran_on;
  auto reg = ctx.OnDone([&] {
    ++calls;
    ran_on = std::this_thread::get_id();
  });
  // The join orders the callback's writes before the reads below, so calls and ran_on need no
  // atomics. The second cancel runs on this thread; had it run the callback again, calls would be
  // 2 and ran_on would be this thread.
  std::thread([cancel = cancel] { cancel(); }).join();
  cancel();
  EXPECT_TRUE(EndedWith(ctx, kErrCanceled));
  EXPECT_EQ(calls, 1);
  EXPECT_NE(ran_on, std::this_thread::get_id());
  // An ended context must return from both waits at once; a lost ending would show here as a hang.
  EXPECT_TRUE(ctx.WaitFor(1h));
  ctx.Wait();

  // Registering on an ended context runs the callback at once, here.
  auto late = ctx.OnDone([&] {
    ++calls;
    ran_on = std::this_thread::get_id();
  });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(ContextTest, ReleasedRegistrationIsNeverCalled) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  bool called = false;
  {
    auto reg = ctx.OnDone([&] { called = true; });
    // Ownership goes from reg to moved to assigned, covering both move construction and move
    // assignment. The callback is unregistered when assigned dies at the closing brace, before
    // cancel is called.
    DoneRegistration moved = std::move(reg);
    DoneRegistration assigned;
    assigned = std::move(moved);
  }
  cancel();
  EXPECT_FALSE(called);
}

TEST(ContextTest, ParentEndsChildrenButChildNeverEndsParent) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  auto [grandchild, cancel_grandchild] = WithCancel(child);
  auto [sibling, cancel_sibling] = WithCancel(parent);

  // Cancelling the middle of the tree must reach down to grandchild but neither up to parent nor
  // across to sibling.
  cancel_child();
  EXPECT_TRUE(EndedWith(child, kErrCanceled));
  EXPECT_TRUE(EndedWith(grandchild, kErrCanceled));
  EXPECT_FALSE(parent.Done());
  EXPECT_FALSE(sibling.Done());

  bool sibling_called = false;
  auto reg = sibling.OnDone([&] { sibling_called = true; });
  cancel_parent();
  EXPECT_TRUE(EndedWith(sibling, kErrCanceled));
  EXPECT_TRUE(sibling_called);

  // A child of an ended parent is born ended.
  auto [late, cancel_late] = WithCancel(parent);
  EXPECT_TRUE(EndedWith(late, kErrCanceled));
}

TEST(ContextTest, ChildTakesTheParentsReasonForEnding) {
  // A negative timeout puts the deadline in the past, so the context has to be ended on return,
  // with no wait.
  auto [parent, cancel_parent] = WithTimeout(Context::Background(), -1s);
  EXPECT_TRUE(EndedWith(parent, kErrDeadlineExceeded));
  auto [child, cancel_child] = WithCancel(parent);
  EXPECT_TRUE(EndedWith(child, kErrDeadlineExceeded));
  // The first reason sticks: a cancel after the ending must not turn the deadline error into
  // kErrCanceled.
  cancel_child();
  EXPECT_TRUE(EndedWith(child, kErrDeadlineExceeded));
}

TEST(ContextTest, DeadlineFiresCallbacksAndWakesWaiters) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  ASSERT_TRUE(ctx.Deadline().has_value());
  // Declared before reg, so that reg is destroyed first and the callback can't touch a dead latch
  // or ran_on. The count_down after the write also makes ran_on readable once called.wait()
  // returns.
  std::latch called(1);
  std::thread::id ran_on;
  auto reg = ctx.OnDone([&] {
    ran_on = std::this_thread::get_id();
    called.count_down();
  });
  // Two threads block on the same context, so the deadline has to wake every waiter and not just
  // one.
  std::thread waiter([ctx = ctx] { ctx.Wait(); });
  ctx.Wait();
  waiter.join();
  EXPECT_TRUE(EndedWith(ctx, kErrDeadlineExceeded));
  // Waiters may wake before the callbacks have run; the callback still comes.
  called.wait();
  EXPECT_NE(ran_on, std::this_thread::get_id());
  cancel();
  EXPECT_TRUE(EndedWith(ctx, kErrDeadlineExceeded));
}

TEST(ContextTest, DeadlinesFireInAnyOrderOfCreation) {
  std::vector<std::pair<Context, CancelFunc>> ctxs;
  for (int i = 0; i < 50; ++i) {
    // Gives 0, 7, 14, 21, 28, 4 ms and so on, so a later context often expires before an earlier
    // one. From i = 31 the delays repeat, which adds equal timeouts to the mix.
    ctxs.push_back(WithTimeout(Context::Background(), std::chrono::milliseconds((i * 7) % 31)));
  }
  for (auto& [ctx, cancel] : ctxs) {
    ctx.Wait();
    EXPECT_TRUE(EndedWith(ctx, kErrDeadlineExceeded));
  }
}

TEST(ContextTest, ChildDeadlineIsTheEarlierOfItsOwnAndItsParents) {
  // Far enough ahead that none of these deadlines passes during the test; only the reported values
  // matter.
  const auto soon = Context::Clock::now() + 1h;
  const auto later = soon + 1h;
  auto [parent, cancel_parent] = WithDeadline(Context::Background(), soon);
  auto [tighter, c1] = WithDeadline(parent, soon - 1min);
  auto [looser, c2] = WithDeadline(parent, later);
  auto [plain, c3] = WithCancel(parent);
  EXPECT_EQ(parent.Deadline(), soon);
  EXPECT_EQ(tighter.Deadline(), soon - 1min);
  // It asked for two hours but is capped at the parent's one.
  EXPECT_EQ(looser.Deadline(), soon);
  EXPECT_EQ(plain.Deadline(), soon);

  auto [expired, c4] = WithDeadline(parent, Context::Clock::now() - 1s);
  EXPECT_TRUE(EndedWith(expired, kErrDeadlineExceeded));
  EXPECT_FALSE(parent.Done());

  // A parent's deadline ends its children with the same reason.
  auto [short_parent, c5] = WithTimeout(Context::Background(), 5ms);
  auto [long_child, c6] = WithTimeout(short_parent, 1h);
  long_child.Wait();
  EXPECT_TRUE(EndedWith(long_child, kErrDeadlineExceeded));
}

// Counts this process's threads: Linux keeps one directory under /proc/self/task for each.
size_t ThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    ++n;
  }
  return n;
}

TEST(ContextTest, DeadlinesShareOneTimerThread) {
  // Starts the shared timer if no earlier test has.
  { auto warm = WithTimeout(Context::Background(), 1h); }
  // Sampled after the warm-up, so the timer thread is already in the count. A thread per deadline
  // would raise it by 100 below.
  const size_t before = ThreadCount();
  std::vector<std::pair<Context, CancelFunc>> ctxs;
  for (int i = 0; i < 100; ++i) ctxs.push_back(WithTimeout(Context::Background(), 1h + 1s * i));
  EXPECT_EQ(ThreadCount(), before);
  for (auto& [ctx, cancel] : ctxs) {
    cancel();
    EXPECT_TRUE(EndedWith(ctx, kErrCanceled));
  }
}

TEST(ContextTest, WithoutCancelKeepsValuesButNotEnding) {
  static const int kUser = 0;
  auto [parent, cancel] = WithTimeout(
      WithValue(Context::Background(), &kUser, std::make_shared<std::string>("alice")), 1h);
  // Detached while the parent is still live, so the later cancel tests that no link remains.
  const Context detached = WithoutCancel(parent);
  cancel();
  EXPECT_TRUE(parent.Done());
  EXPECT_FALSE(detached.Done());
  EXPECT_EQ(detached.Deadline(), std::nullopt);
  ASSERT_NE(detached.ValueAs<std::string>(&kUser), nullptr);
  EXPECT_EQ(*detached.ValueAs<std::string>(&kUser), "alice");

  auto [child, cancel_child] = WithCancel(detached);
  EXPECT_FALSE(child.Done());
  EXPECT_EQ(*child.ValueAs<std::string>(&kUser), "alice");
}

TEST(ContextTest, ValuesResolveToTheNearestAndShareCancellation) {
  // Both keys hold 0, so a lookup that compared contents would mix them up; the address is the
  // key.
  static const int kA = 0;
  static const int kB = 0;
  auto [base, cancel] = WithCancel(Context::Background());
  const Context outer = WithValue(base, &kA, std::make_shared<int>(1));
  // From inner the chain reads kA=3, kB=2, kA=1, then base. A lookup of kA stops at 3, and kB is
  // found one step further; outer sits above kB and can't see it.
  const Context inner =
      WithValue(WithValue(outer, &kB, std::make_shared<int>(2)), &kA, std::make_shared<int>(3));
  EXPECT_EQ(*inner.ValueAs<int>(&kA), 3);
  EXPECT_EQ(*inner.ValueAs<int>(&kB), 2);
  EXPECT_EQ(*outer.ValueAs<int>(&kA), 1);
  EXPECT_EQ(outer.Value(&kB), nullptr);
  EXPECT_EQ(Context::Background().Value(&kA), nullptr);

  bool called = false;
  // No value context has a cancel of its own, so the ending must travel from base through three of
  // them.
  auto reg = inner.OnDone([&] { called = true; });
  cancel();
  EXPECT_TRUE(EndedWith(inner, kErrCanceled));
  EXPECT_TRUE(called);
}

TEST(ContextTest, CallbackMayReleaseItsOwnRegistration) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::optional<DoneRegistration> reg;
  int calls = 0;
  reg = ctx.OnDone([&] {
    ++calls;
    // Destroys the registration from inside its own callback. The destructor waits only for a
    // callback running on another thread; waiting here would deadlock.
    reg.reset();
  });
  cancel();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(reg.has_value());
}

TEST(ContextTest, ReleasingARegistrationWaitsForItsCallbackInFlight) {
  // Repeated because the interleaving of releaser and callback differs from round to round.
  for (int round = 0; round < 20; ++round) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    auto target = std::make_unique<std::atomic<int>>(0);
    std::latch entered(1);
    std::atomic<bool> release{false};
    // The callback holds the raw pointer by value, since releaser later resets the unique_ptr
    // itself.
    auto reg = std::make_unique<DoneRegistration>(ctx.OnDone([&, t = target.get()] {
      entered.count_down();
      while (!release) std::this_thread::yield();
      t->store(1);
    }));
    std::thread canceller([cancel = cancel] { cancel(); });
    // From here the callback is known to be running, and it spins until release is set, so
    // reg.reset() can meet it in flight.
    entered.wait();
    std::thread releaser([&] {
      reg.reset();
      // Were the release not to wait, the callback would write to freed memory below.
      EXPECT_EQ(target->load(), 1);
      target.reset();
    });
    release = true;
    releaser.join();
    canceller.join();
  }
}

TEST(ContextTest, ConcurrentChildrenAllEndWithTheirParent) {
  auto [parent, cancel] = WithCancel(Context::Background());
  constexpr int kThreads = 6;
  constexpr int kPerThread = 300;
  // Atomic because callbacks may run on the worker threads and on the cancelling thread at the
  // same time.
  std::atomic<int> ended{0};
  std::vector<std::thread> threads;
  // Sized up front so that each worker touches only its own slot t and the outer vectors need no
  // lock.
  std::vector<std::vector<std::pair<Context, CancelFunc>>> kept(kThreads);
  std::vector<std::vector<DoneRegistration>> regs(kThreads);
  std::latch started(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t, parent = parent] {
      started.count_down();
      for (int i = 0; i < kPerThread; ++i) {
        // One third of the children are cancelled here, one third are kept, and for i % 3 == 2
        // both handle and cancel function are dropped at once. The registration alone must still
        // get its callback.
        auto child = WithCancel(parent);
        regs[t].push_back(child.first.OnDone([&] { ++ended; }));
        if (i % 3 == 0) {
          child.second();  // some leave early, and must not be ended twice
        } else if (i % 3 == 1) {
          kept[t].push_back(std::move(child));
        }
      }
    });
  }
  // Lets cancel race with the loops, so children may be created before, during and after the
  // parent's ending.
  started.wait();
  cancel();
  for (auto& th : threads) th.join();
  // 6 * 300 = 1800: a smaller count means a missed child, a larger one a callback run twice.
  EXPECT_EQ(ended.load(), kThreads * kPerThread);
  for (auto& list : kept) {
    for (auto& [ctx, c] : list) EXPECT_TRUE(ctx.Done());
  }
}

}  // namespace
}  // namespace norvalet
