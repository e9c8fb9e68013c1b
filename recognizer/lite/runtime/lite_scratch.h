// A per-thread recycler of the detector's float buffers. A scope (one detector run on one
// thread) installs the net's free list; inside it, buffers of more than 4096 floats go back to
// the list on release and requests take the best fitting one. At the end of the scope the list
// is trimmed to max(2 x the scope's peak, 64 MiB), largest buffers kept first. Outside a scope
// every request allocates and a release only adjusts the counters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavix::vesk {

using LiteFreeList = std::vector<std::vector<float>>;

class LiteScratchAllocator {
 public:
  static std::vector<float> Acquire(size_t count, bool zero);
  static void Release(std::vector<float>& buffer);

  static void BeginScope(LiteFreeList* list);
  static void EndScope();

  static int64_t live_bytes();
  static int64_t peak_bytes();
};

// Begins a scope on this thread and ends it however the enclosing block is left.
class LiteScratchScope {
 public:
  explicit LiteScratchScope(LiteFreeList* list) { LiteScratchAllocator::BeginScope(list); }
  ~LiteScratchScope() { LiteScratchAllocator::EndScope(); }
  LiteScratchScope(const LiteScratchScope&) = delete;
  LiteScratchScope& operator=(const LiteScratchScope&) = delete;
};

}  // namespace tavix::vesk
