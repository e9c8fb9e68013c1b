#include "core/rpc/frame_writer.h"

#include <utility>

#include "core/base/log.h"

namespace norvalet::rpc {
namespace {

// A buffer that grew for one huge frame is not kept for the small ones after it.
constexpr size_t kKeptBufferBytes = 1 << 20;

}  // namespace

FrameWriter::FrameWriter(std::unique_ptr<Output> out) : out_(std::move(out)) {}

FrameWriter::FrameWriter(Writer out)
    : FrameWriter(std::make_unique<BlockingOutput>(std::move(out))) {}

FrameWriter::~FrameWriter() {
  (void)Drain(kStuckAfter);
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    handed_cv_.notify_all();
  }
  out_->Interrupt();
  if (thread_.joinable()) thread_.join();
}

void FrameWriter::Write(std::string_view frames) {
  std::unique_lock lock(mu_);
  if (role_ != Role::kIdle) {
    pending_.append(frames);
    backlog_ += frames.size();
    return;
  }
  role_ = Role::kDirect;
  lock.unlock();
  const size_t n = Put(frames);
  lock.lock();
  if (n > 0) last_progress_ = SteadyClock::now();
  if (n < frames.size()) {
    head_.assign(frames.substr(n));
    head_pos_ = 0;
    backlog_ += head_.size();
    return HandOver(lock);
  }
  WriteQueued(lock);
}

size_t FrameWriter::Put(std::string_view text) {
  if (text.empty()) return 0;
  Result<size_t> n = out_->TryWrite(text);
  if (!n) {
    log::Error("写出帧失败", {{"err", n.error()}});
    return text.size();
  }
  return *n;
}

void FrameWriter::Written(size_t n) {
  if (n == 0) return;
  head_pos_ += n;
  backlog_ -= n;
  last_progress_ = SteadyClock::now();
  progress_cv_.notify_all();
}

void FrameWriter::ClearHead() {
  if (head_.capacity() > kKeptBufferBytes) {
    head_ = std::string();
  } else {
    head_.clear();
  }
  head_pos_ = 0;
}

void FrameWriter::WriteQueued(std::unique_lock<std::mutex>& lock) {
  while (!pending_.empty()) {
    head_.swap(pending_);
    head_pos_ = 0;
    lock.unlock();
    const size_t n = Put(head_);
    lock.lock();
    Written(n);
    if (head_pos_ < head_.size()) return HandOver(lock);
    ClearHead();
  }
  role_ = Role::kIdle;
  progress_cv_.notify_all();
}

void FrameWriter::HandOver(std::unique_lock<std::mutex>&) {
  role_ = Role::kWaiting;
  if (!thread_.joinable() && !stopping_) thread_ = std::thread([this] { RunOutput(); });
  handed_cv_.notify_all();
  // A Drain that waited for a direct writer now watches the output thread's progress instead.
  progress_cv_.notify_all();
}

void FrameWriter::RunOutput() {
  std::unique_lock lock(mu_);
  for (;;) {
    handed_cv_.wait(lock, [&] { return role_ == Role::kWaiting || stopping_; });
    if (role_ != Role::kWaiting) return;
    for (;;) {
      if (head_pos_ == head_.size()) {
        ClearHead();
        if (pending_.empty()) break;
        head_.swap(pending_);
      }
      lock.unlock();
      const size_t n = Put(std::string_view(head_).substr(head_pos_));
      if (n == 0) out_->AwaitRoom();
      lock.lock();
      Written(n);
      // Whoever stops the writer has waited for a stuck output already: what is left is lost.
      if (n == 0 && stopping_) {
        ClearHead();
        backlog_ -= pending_.size();
        pending_.clear();
        break;
      }
    }
    role_ = Role::kIdle;
    progress_cv_.notify_all();
  }
}

size_t FrameWriter::Backlog() const {
  std::lock_guard lock(mu_);
  return backlog_;
}

bool FrameWriter::AwaitBacklogBelow(size_t bytes, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return progress_cv_.wait_for(lock, timeout, [&] { return backlog_ < bytes; });
}

bool FrameWriter::AwaitBacklogBelow(size_t bytes, const Context& ctx) {
  if (Backlog() < bytes) return true;
  // Registered before the lock is taken: for an ended context it runs at once, here.
  auto reg = ctx.OnDone([this] {
    std::lock_guard lock(mu_);
    progress_cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  progress_cv_.wait(lock, [&] { return backlog_ < bytes || ctx.Done(); });
  return backlog_ < bytes;
}

bool FrameWriter::Drain(std::chrono::milliseconds stuck) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (role_ == Role::kIdle) return true;
    // A direct writer never waits, so only a waiting one can be stuck.
    if (role_ == Role::kWaiting) {
      const auto since = SteadyClock::now() - last_progress_;
      if (since >= stuck) return false;
      progress_cv_.wait_for(lock, stuck - since);
    } else {
      progress_cv_.wait(lock);
    }
  }
}

}  // namespace norvalet::rpc
