#include "core/rpc/frame_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/log.h"
#include "testing/support/lines.h"
#include "testing/support/wait.h"

namespace norvalet::rpc {
namespace {

// An output whose first call waits until Release, so that a test can hold a flush open.
class GatedOutput {
 public:
  Writer writer() {
    return [this](std::string_view text) -> Status {
      std::unique_lock lock(mu_);
      calls_.emplace_back(text);
      cv_.notify_all();
      if (calls_.size() == 1) cv_.wait(lock, [&] { return released_; });
      if (fail_) return Fail(Error("输出已断开"));
      return Ok();
    };
  }
  void AwaitCalls(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return calls_.size() >= n; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  void FailFromNowOn() {
    std::lock_guard lock(mu_);
    fail_ = true;
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
  bool released_ = false;
  bool fail_ = false;
};

TEST(FrameWriterTest, FramesWrittenDuringAFlushGoOutTogetherInOrderWithTheFlusherBack) {
  GatedOutput out;
  FrameWriter writer(out.writer());
  std::thread flusher([&] { writer.Write("first\n"); });
  out.AwaitCalls(1);
  // Each returns at once: the thread inside the output will write their frames.
  writer.Write("second\n");
  writer.Write("third\n");
  writer.Write("fourth\n");
  EXPECT_EQ(out.calls().size(), 1u);
  out.Release();
  flusher.join();
  EXPECT_EQ(out.calls(), (std::vector<std::string>{"first\n", "second\nthird\nfourth\n"}));
  writer.Write("fifth\n");
  EXPECT_EQ(out.calls().back(), "fifth\n");
}

TEST(FrameWriterTest, ManyThreadsEachFrameWholeAndEachThreadsInOrder) {
  std::mutex mu;
  std::vector<std::string> lines;
  FrameWriter writer([&](std::string_view text) -> Status {
    EXPECT_TRUE(text.ends_with('\n'));
    std::lock_guard lock(mu);
    for (std::string& l : testsupport::SplitLines(text)) lines.push_back(std::move(l));
    return Ok();
  });
  constexpr int kThreads = 8;
  constexpr int kFrames = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFrames; ++i) {
        writer.Write(std::to_string(t) + ":" + std::to_string(i) + ":" + std::string(t * 7, 'x') +
                     "\n");
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_EQ(lines.size(), size_t{kThreads * kFrames});
  std::vector<int> next(kThreads, 0);
  for (const std::string& l : lines) {
    const size_t a = l.find(':');
    const size_t b = l.find(':', a + 1);
    ASSERT_NE(b, std::string::npos) << l;
    const int t = std::stoi(l.substr(0, a));
    EXPECT_EQ(std::stoi(l.substr(a + 1, b - a - 1)), next[t]++) << "out of order for " << t;
    EXPECT_EQ(l.substr(b + 1), std::string(t * 7, 'x')) << "a torn frame";
  }
}

TEST(FrameWriterTest, AFailedOutputIsLoggedAndLaterFramesStillTryToGoOut) {
  std::vector<std::string> logged;
  log::SetSink([&](std::string_view line) { logged.emplace_back(line); });
  GatedOutput out;
  out.Release();
  out.FailFromNowOn();
  FrameWriter writer(out.writer());
  writer.Write("lost\n");
  writer.Write("also lost\n");
  log::SetSink({});
  EXPECT_EQ(out.calls(), (std::vector<std::string>{"lost\n", "also lost\n"}));
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_NE(logged[0].find("写出帧失败"), std::string::npos);
  EXPECT_NE(logged[0].find("输出已断开"), std::string::npos);
}

// A pipe whose read end the test reads when it chooses; the writer gets an output over the write
// end as the core gets its standard output.
class OutputPipe {
 public:
  OutputPipe() {
    EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0);
    output_ = OpenOutput(fds_[1]);
    lines_ = testsupport::FdLines(fds_[0]);
  }
  ~OutputPipe() {
    CloseRead();
    ::close(fds_[1]);
  }
  std::unique_ptr<Output> TakeOutput() { return std::move(output_); }
  std::vector<std::string> ReadLines(size_t n) { return lines_.Read(n); }
  void CloseRead() {
    if (fds_[0] >= 0) ::close(std::exchange(fds_[0], -1));
  }

 private:
  int fds_[2] = {-1, -1};
  std::unique_ptr<Output> output_;
  testsupport::FdLines lines_{-1};
};

std::string Frame(int i) { return std::to_string(i) + ":" + std::string(1000, 'f') + "\n"; }

// A megabyte of frames into a pipe of 64 KiB that nobody reads: every Write returns, the output
// thread holds what the pipe could not take, and once the pipe is read every frame comes out
// whole and in order.
TEST(FrameWriterTest, AFullPipeHoldsUpOnlyTheOutputThread) {
  constexpr int kFrames = 1000;
  OutputPipe pipe;
  FrameWriter writer(pipe.TakeOutput());
  for (int i = 0; i < kFrames; ++i) writer.Write(Frame(i));
  EXPECT_GT(writer.Backlog(), size_t{512 * 1024});
  EXPECT_FALSE(writer.AwaitBacklogBelow(1, std::chrono::milliseconds(10)));

  const std::vector<std::string> lines = pipe.ReadLines(kFrames);
  ASSERT_EQ(lines.size(), size_t{kFrames});
  for (int i = 0; i < kFrames; ++i) ASSERT_EQ(lines[i] + "\n", Frame(i)) << i;
  EXPECT_TRUE(writer.AwaitBacklogBelow(1, testsupport::kDefaultWait));
  EXPECT_TRUE(writer.Drain(FrameWriter::kStuckAfter));
  // Idle again: the next frame goes out directly.
  writer.Write("after\n");
  EXPECT_EQ(pipe.ReadLines(1), std::vector<std::string>{"after"});
}

// A pipe that is never read does not hold up the end: Drain gives up once nothing has gone out
// for its limit, and the writer goes with the frames still queued.
TEST(FrameWriterTest, AStuckOutputDoesNotHoldUpTheEnd) {
  OutputPipe pipe;
  {
    FrameWriter writer(pipe.TakeOutput());
    for (int i = 0; i < 200; ++i) writer.Write(Frame(i));
    EXPECT_FALSE(writer.Drain(std::chrono::milliseconds(50)));
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::thread waiter([&, ctx = ctx] { EXPECT_FALSE(writer.AwaitBacklogBelow(1, ctx)); });
    cancel();
    waiter.join();
  }
  // The frames the pipe took before it filled are there, whole.
  EXPECT_FALSE(pipe.ReadLines(1).empty());
}

// A reader that has gone fails the writes: they are logged and dropped, and nothing waits.
TEST(FrameWriterTest, AReaderThatHasGoneDrainsTheOutput) {
  // Like the core, ignore SIGPIPE so a vanished reader is only a failed write.
  auto old = ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> logged;
  std::mutex mu;
  log::SetSink([&](std::string_view line) {
    std::lock_guard lock(mu);
    logged.emplace_back(line);
  });
  {
    OutputPipe pipe;
    FrameWriter writer(pipe.TakeOutput());
    for (int i = 0; i < 200; ++i) writer.Write(Frame(i));
    pipe.CloseRead();
    writer.Write(Frame(200));
    EXPECT_TRUE(writer.AwaitBacklogBelow(1, testsupport::kDefaultWait));
    EXPECT_TRUE(writer.Drain(FrameWriter::kStuckAfter));
  }
  log::SetSink({});
  ::signal(SIGPIPE, old);
  ASSERT_FALSE(logged.empty());
  EXPECT_NE(logged[0].find("写出帧失败"), std::string::npos) << logged[0];
}

}  // namespace
}  // namespace norvalet::rpc
