#include "core/rpc/frame_writer.h"

#include <utility>

#include "core/base/log.h"

namespace norvalet::rpc {
namespace {

// A flush buffer that grew for one huge frame is not kept for the small ones after it.
constexpr size_t kKeptBufferBytes = 1 << 20;

}  // namespace

void FrameWriter::Write(std::string_view frames) {
  if (TryBecomeFlusher()) {
    if (!has_pending_.load()) {
      Output(frames);
      return FlushPending();
    }
    // Frames left earlier go first: one of them may be this thread's own.
    {
      std::lock_guard lock(mu_);
      pending_.append(frames);
    }
    return FlushPending();
  }
  {
    std::lock_guard lock(mu_);
    pending_.append(frames);
    has_pending_.store(true);
  }
  // The flusher may have gone idle before it could see this frame: then this thread writes it.
  if (TryBecomeFlusher()) FlushPending();
}

bool FrameWriter::TryBecomeFlusher() {
  bool idle = false;
  return busy_.compare_exchange_strong(idle, true);
}

void FrameWriter::FlushPending() {
  for (;;) {
    while (has_pending_.load()) {
      {
        std::lock_guard lock(mu_);
        flushing_.swap(pending_);
        has_pending_.store(false);
      }
      Output(flushing_);
      if (flushing_.capacity() > kKeptBufferBytes) {
        flushing_ = std::string();
      } else {
        flushing_.clear();
      }
    }
    busy_.store(false);
    // A frame appended after the last look but before the writer went idle: its writer may have
    // failed to become the flusher, so this one takes it on again, unless someone else did.
    if (!has_pending_.load() || !TryBecomeFlusher()) return;
  }
}

void FrameWriter::Output(std::string_view text) {
  if (text.empty()) return;
  const Status st = out_(text);
  if (!st) log::Error("写出帧失败", {{"err", st.error()}});
}

}  // namespace norvalet::rpc
