/*
 * Drives the supervisor against a child process that really runs, while its timers stand still on
 * a fake clock, so back-off and close bounds are checked to the millisecond. Each test builds a
 * Supervised, whose callbacks append frames, error texts and states to vectors that the assertions
 * read. Two kinds of waiting alternate: waitUntil lets process events arrive, and `clock.advance`
 * moves the timers. A restart test therefore waits for Disconnected before it advances, since the
 * restart timer exists only from then on.
 */
#include "ui/rpc/core_process.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"
#include "ui/rpc/rpc_test_support.h"

namespace norvalet::ui {
namespace {

using namespace std::chrono_literals;
using testing::FakeScheduler;
using testing::fakeCoreOptions;
using testing::waitUntil;

// Rethrowing is how the message inside an exception_ptr is reached. The pointer must not be null,
// and an exception that is not a CoreLinkError leaves this function.
QString messageOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const CoreLinkError& e) {
    return e.message();
  }
  return {};
}

// A supervisor on the fake clock that records what it reports.
struct Supervised {
  explicit Supervised(CoreProcessOptions options) : process(clock, std::move(options)) {
    process.onFrame = [this](const QJsonObject& frame) { frames.push_back(frame); };
    process.onFrameError = [this](std::exception_ptr e) { errors.push_back(messageOf(e)); };
    process.onState = [this](CoreProcessState s) { states.push_back(s); };
  }
  ~Supervised() {
    // Five seconds exceed kCloseTimeout (2 s), so even a child that ignores the end of its input
    // is killed and the wait can end. Waiting here matters because the callbacks write to vectors
    // that are destroyed before `process`.
    auto closing = process.close();
    clock.advance(5s);
    waitUntil([&] { return closing.isDone(); });
  }

  // `hasError` is read only once the future is done; a wait that gives up counts as not started.
  bool waitStarted(SharedFuture<> started) {
    return waitUntil([&] { return started.isDone(); }) && !started.hasError();
  }
  int count(CoreProcessState state) const {
    return static_cast<int>(std::count(states.begin(), states.end(), state));
  }
  // Counts over the whole life of the supervisor, so callers pass a running total: 2 for the
  // second exit, not 1 again.
  bool waitFor(CoreProcessState state, int times) {
    return waitUntil([&] { return count(state) >= times; });
  }

  // Declared before `process`, which refers to it: members are destroyed in reverse order, so the
  // clock outlives the supervisor and its timers.
  FakeScheduler clock;
  CoreProcess process;
  std::vector<QJsonObject> frames;
  std::vector<QString> errors;
  std::vector<CoreProcessState> states;
};

TEST(CoreProcess, TwoStartsInOneTurnStartOneProcess) {
  Supervised s(fakeCoreOptions());
  SharedFuture<> first = s.process.start();
  SharedFuture<> second = s.process.start();
  ASSERT_TRUE(s.waitStarted(first));
  ASSERT_TRUE(s.waitStarted(second));
  const qint64 pid = s.process.childPid();
  // No events run between the call and the check, so the future has to be done on return. The
  // unchanged process ID and the single Started below show that the running child was kept.
  EXPECT_TRUE(s.process.start().isDone()) << "start while running starts nothing";
  testing::settle();
  EXPECT_EQ(s.process.childPid(), pid);
  EXPECT_EQ(s.states, std::vector<CoreProcessState>{CoreProcessState::Started});
}

TEST(CoreProcess, StartFailuresSayWhy) {
  struct Case {
    QString variable;
    QString message;
  } cases[] = {
      {"/nonexistent/core",
       "启动核心失败：NORVALET_CORE_BIN 指向的核心不存在："
       "/nonexistent/core"},
  };
  for (const Case& c : cases) {
    Supervised s(fakeCoreOptions({{"NORVALET_CORE_BIN", c.variable}}));
    SharedFuture<> started = s.process.start();
    ASSERT_TRUE(waitUntil([&] { return started.isDone(); }));
    ASSERT_TRUE(started.hasError());
    EXPECT_EQ(messageOf(started.error()), c.message);
    EXPECT_TRUE(s.states.empty());
    EXPECT_EQ(s.clock.pendingCount(), 0) << "a failed first start schedules nothing";
  }
}

TEST(CoreProcess, AnEmptyVariableFallsBackToTheProgramFolder) {
  QTemporaryDir empty;
  CoreProcessOptions options = fakeCoreOptions({{"NORVALET_CORE_BIN", ""}});
  // The lookup is pointed at an empty directory, so it has to fail, and the expected text names
  // the one path it tried there.
  options.programFolder = empty.path();
  Supervised s(options);
  SharedFuture<> started = s.process.start();
  ASSERT_TRUE(waitUntil([&] { return started.isDone(); }));
  EXPECT_EQ(messageOf(started.error()),
            "启动核心失败：找不到 norvalet-core，请设置 "
            "NORVALET_CORE_BIN。已检查：" +
                empty.path() + "/norvalet-core");
}

TEST(CoreProcess, ACoreThatExitsAtOnceIsRestartedWithBackOff) {
  Supervised s(fakeCoreOptions({{"FAKE_CORE_EXIT_AT_ONCE", "0"}}));
  ASSERT_TRUE(s.waitStarted(s.process.start()));
  // 100 ms doubles per attempt: attempt 4 gives 1600 ms, attempt 5 would give 3200 ms and is cut
  // to 3000 ms, as are later ones. The clock does not move while a child is up, so no run counts
  // as stable and the attempt keeps growing.
  const std::vector<Millis> expected{100ms, 200ms, 400ms, 800ms, 1600ms, 3000ms, 3000ms};
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(s.waitFor(CoreProcessState::Disconnected, int(i) + 1)) << i;
    // The restart timer has to be the only one left: the timer that measures a stable run must be
    // gone when Disconnected is reported.
    EXPECT_EQ(s.clock.pendingDelays(), std::vector<Millis>{expected[i]}) << i;
    // Stops 1 ms short of the delay, for example at 99 ms of 100, where a restart would be too
    // early; the next advance reaches it exactly.
    s.clock.advance(expected[i] - 1ms);
    testing::settle();
    EXPECT_EQ(s.count(CoreProcessState::Restarted), int(i));
    s.clock.advance(1ms);
    ASSERT_TRUE(s.waitFor(CoreProcessState::Restarted, int(i) + 1)) << i;
  }
  EXPECT_EQ(s.count(CoreProcessState::Started), 1);
}

TEST(CoreProcess, ACoreThatRefusesToRunIsReportedByItsExitNotByItsShutInput) {
  Supervised s(fakeCoreOptions({{"FAKE_CORE_REFUSE", "5"}}));
  ASSERT_TRUE(s.waitStarted(s.process.start()));
  // Requests keep coming while the core is going, so some meet its input already shut.
  ASSERT_TRUE(waitUntil([&] {
    // Checked before sending, so the loop ends at the first reported exit. The predicate runs
    // again on each poll, and a send that fails, on a shut pipe or without a child, is expected
    // and ignored.
    if (s.count(CoreProcessState::Disconnected) > 0) return true;
    try {
      s.process.send(R"({"t":"req","id":1,"m":"echo"})");
    } catch (const CoreLinkError&) {
    }
    return false;
  }));
  // The failed writes must not surface as frame errors; the reason has to come from the exit, as
  // the next check shows.
  EXPECT_EQ(s.errors, std::vector<QString>{});
  EXPECT_TRUE(s.process.lastExit().contains(QStringLiteral("另一个 Norvalet 窗口")))
      << s.process.lastExit().toStdString();
}

TEST(CoreProcess, ThreeStableSecondsResetTheBackOff) {
  Supervised s(fakeCoreOptions());
  ASSERT_TRUE(s.waitStarted(s.process.start()));
  // An ASSERT in a lambda leaves only the lambda, so the test body goes on after a failed step.
  auto exitAndExpect = [&](int exits, Millis delay) {
    s.process.send(R"({"t":"req","id":1,"m":"exit"})");
    ASSERT_TRUE(s.waitFor(CoreProcessState::Disconnected, exits));
    EXPECT_EQ(s.clock.pendingDelays(), std::vector<Millis>{delay});
    s.clock.advance(delay);
    ASSERT_TRUE(s.waitFor(CoreProcessState::Restarted, exits));
  };
  exitAndExpect(1, 100ms);
  exitAndExpect(2, 200ms);  // up for less than 3 s: the count keeps growing
  // The child is already up here, because the step before waited for Restarted. Three seconds set
  // the attempt back to 0, so the next delay is 100 ms again instead of 400 ms.
  s.clock.advance(3s);
  exitAndExpect(3, 100ms);
}

TEST(CoreProcess, ReadsFramesAndReportsBadLines) {
  QTemporaryDir dir;
  // CRLF ends the first object, and the empty line after it gives neither frame nor error. `[1]`
  // ends at a lone CR and is valid JSON but no object; `{bad` does not parse. That makes three
  // frames and two errors.
  const QByteArray output = "{\"a\":1}\r\n\n[1]\r{\"b\":\"文\"}\n{bad\r\n{\"c\":3}";
  Supervised s(fakeCoreOptions({{"FAKE_CORE_OUTPUT", testing::rawOutputFile(dir, output)},
                                {"FAKE_CORE_EXIT_AT_ONCE", "0"}}));
  ASSERT_TRUE(s.waitStarted(s.process.start()));
  // The frames can be counted once Disconnected is in, as the rest of the output, including the
  // unterminated last line, is delivered before that state.
  ASSERT_TRUE(s.waitFor(CoreProcessState::Disconnected, 1));
  ASSERT_EQ(s.frames.size(), 3u);
  EXPECT_EQ(s.frames[0].value("a").toInt(), 1);
  EXPECT_EQ(s.frames[1].value("b").toString(), "文");
  EXPECT_EQ(s.frames[2].value("c").toInt(), 3) << "the last line without its line end";
  ASSERT_EQ(s.errors.size(), 2u);
  EXPECT_EQ(s.errors[0], "核心协议帧必须是 JSON 对象");
  EXPECT_FALSE(s.errors[1].isEmpty());
}

TEST(CoreProcess, InvalidUtf8IsAStreamError) {
  QTemporaryDir dir;
  Supervised s(fakeCoreOptions(
      {{"FAKE_CORE_OUTPUT", testing::rawOutputFile(dir, "{\"a\":\"\xff\"}\n{\"b\":2}\n")},
       {"FAKE_CORE_EXIT_AT_ONCE", "0"}}));
  ASSERT_TRUE(s.waitStarted(s.process.start()));
  ASSERT_TRUE(s.waitFor(CoreProcessState::Disconnected, 1));
  // Only the error is pinned down. LineReader drops the whole read that holds a bad byte, so
  // whether the second line arrives depends on how the pipe splits the output.
  EXPECT_EQ(s.errors, std::vector<QString>{"核心输出不是有效的 UTF-8"});
}

TEST(CoreProcess, StandardErrorBlocksNothingAndReachesNoListener) {
  Supervised s(fakeCoreOptions({{"FAKE_CORE_FLOOD_STDERR", "16"}}));
  ASSERT_TRUE(s.waitStarted(s.process.start()));
  // Sixteen MiB is far more than a pipe holds: if standard error were left unread, the child would
  // block while writing and the echo after it would stay unanswered.
  s.process.send(R"({"t":"req","id":1,"m":"stderr","p":{"mib":16}})");
  s.process.send(R"({"t":"req","id":2,"m":"echo"})");
  ASSERT_TRUE(waitUntil([&] { return s.frames.size() == 2; }));
  EXPECT_TRUE(s.errors.empty());
  EXPECT_EQ(s.frames[1].value("p").toObject().value("id").toInt(), 2);
}

TEST(CoreProcess, ACoreThatIgnoresEndOfInputIsKilledAfterTwoSeconds) {
  Supervised s(fakeCoreOptions({{"FAKE_CORE_IGNORE_EOF", "1"}}));
  ASSERT_TRUE(s.waitStarted(s.process.start()));
  SharedFuture<> closing = s.process.close();
  testing::settle();
  EXPECT_FALSE(closing.isDone());
  // Together with the 1 ms below this makes exactly kCloseTimeout, so the kill must come neither
  // early nor late.
  s.clock.advance(1999ms);
  testing::settle();
  EXPECT_FALSE(closing.isDone());
  s.clock.advance(1ms);
  ASSERT_TRUE(waitUntil([&] { return closing.isDone(); }));
  EXPECT_FALSE(closing.hasError());
  EXPECT_FALSE(s.process.isRunning());
  // Disconnected is absent: an exit during a close is not reported as a lost core.
  EXPECT_EQ(s.states, (std::vector<CoreProcessState>{CoreProcessState::Started,
                                                     CoreProcessState::Closed}));
}

TEST(CoreProcess, AnOrderlyCoreEndsAtEndOfInput) {
  Supervised s(fakeCoreOptions());
  ASSERT_TRUE(s.waitStarted(s.process.start()));
  SharedFuture<> closing = s.process.close();
  EXPECT_EQ(s.process.close().isDone(), closing.isDone()) << "one close";
  // The clock has not moved, so the kill bound cannot have fired and the child must have ended by
  // itself.
  ASSERT_TRUE(waitUntil([&] { return closing.isDone(); }));
  EXPECT_EQ(s.count(CoreProcessState::Disconnected), 0);
}

TEST(CoreProcess, CloseDuringAPendingRestartEmitsOnlyClosed) {
  Supervised s(fakeCoreOptions({{"FAKE_CORE_EXIT_AT_ONCE", "0"}}));
  ASSERT_TRUE(s.waitStarted(s.process.start()));
  ASSERT_TRUE(s.waitFor(CoreProcessState::Disconnected, 1));
  SharedFuture<> closing = s.process.close();
  ASSERT_TRUE(waitUntil([&] { return closing.isDone(); }));
  // Ten seconds exceed the longest restart delay of 3 s, so a restart timer that survived the
  // close would show up here.
  s.clock.advance(10s);
  testing::settle();
  EXPECT_EQ(s.states, (std::vector<CoreProcessState>{CoreProcessState::Started,
                                                     CoreProcessState::Disconnected,
                                                     CoreProcessState::Closed}));
  // After a close, `start` does not throw but returns a future that has already failed, hence no
  // wait.
  SharedFuture<> again = s.process.start();
  ASSERT_TRUE(again.hasError());
  EXPECT_EQ(messageOf(again.error()), "核心进程管理器已关闭");
}

TEST(CoreProcess, SendNeedsARunningCore) {
  Supervised s(fakeCoreOptions());
  try {
    s.process.send("{}");
    ADD_FAILURE() << "sent without a core";
  } catch (const CoreProcessException& e) {
    EXPECT_EQ(e.failure(), CoreProcessFailure::NotRunning);
    EXPECT_EQ(e.message(), "核心尚未启动或正在重启");
  }
  // A close without a child has to complete too. Afterwards the core is both closed and not
  // running, and Closed is the failure that must win.
  SharedFuture<> closing = s.process.close();
  ASSERT_TRUE(waitUntil([&] { return closing.isDone(); }));
  try {
    s.process.send("{}");
    ADD_FAILURE() << "sent after close";
  } catch (const CoreProcessException& e) {
    EXPECT_EQ(e.failure(), CoreProcessFailure::Closed);
  }
}

}  // namespace
}  // namespace norvalet::ui
