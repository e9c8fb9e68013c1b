#include "core/rpc/frame_writer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/log.h"
#include "testing/support/lines.h"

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

}  // namespace
}  // namespace norvalet::rpc
