#include "core/rpc/frame_writer.h"

#include <utility>

#include "core/base/log.h"

namespace norvalet::rpc {
namespace {

// A flush buffer that grew for one huge frame is not kept for the small ones after it.
constexpr size_t kKeptBufferBytes = 1 << 20;

}  // namespace

void FrameWriter::Write(std::string_view frame) {
  std::unique_lock lock(mu_);
  pending_.append(frame);
  if (busy_) return;
  busy_ = true;
  while (!pending_.empty()) {
    flushing_.swap(pending_);
    lock.unlock();
    const Status st = out_(flushing_);
    if (!st) log::Error("写出帧失败", {{"err", st.error()}});
    if (flushing_.capacity() > kKeptBufferBytes) {
      flushing_ = std::string();
    } else {
      flushing_.clear();
    }
    lock.lock();
  }
  busy_ = false;
}

}  // namespace norvalet::rpc
