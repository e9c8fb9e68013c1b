// The device buffers one step of the GPU-only page road allocated, released on every way out
// (an exception included) unless the step hands one on.
#pragma once

#include <cstddef>
#include <vector>

#include "recognizer/runtime/gpu_device.h"

namespace tavix::detail {

class OwnedBuffers {
 public:
  OwnedBuffers() = default;
  OwnedBuffers(const OwnedBuffers&) = delete;
  OwnedBuffers& operator=(const OwnedBuffers&) = delete;
  ~OwnedBuffers() {
    for (GpuBufferRef& b : buffers_) {
      if (b.valid()) ActiveGpuDevice().Release(b);
    }
  }
  GpuBufferRef Allocate(size_t bytes, const char* label) {
    const GpuBufferRef b = ActiveGpuDevice().Allocate(bytes, label, false);
    buffers_.push_back(b);
    return b;
  }
  void Release(GpuBufferRef buffer) {
    if (Forget(buffer)) ActiveGpuDevice().Release(buffer);
  }
  // A buffer someone else allocated, released with these from now on.
  void Adopt(GpuBufferRef buffer) { buffers_.push_back(buffer); }
  bool Holds(GpuBufferRef buffer) const {
    for (const GpuBufferRef& b : buffers_) {
      if (b.valid() && b.id == buffer.id) return true;
    }
    return false;
  }
  // The buffer is someone else's from now on; true when it was one of these.
  bool Forget(GpuBufferRef buffer) {
    bool found = false;
    for (GpuBufferRef& b : buffers_) {
      if (b.valid() && b.id == buffer.id) b = {}, found = true;
    }
    return found;
  }

 private:
  std::vector<GpuBufferRef> buffers_;
};

}  // namespace tavix::detail
