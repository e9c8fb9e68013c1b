// Per-thread reuse of activation buffers: a run frees most operator outputs a few operators
// later, and keeping a handful of them lets steady runs stop going back to the heap.
// Thread-local state only; nothing is shared or locked.
#pragma once

#include <cstddef>
#include <vector>

namespace tavix::detail {

struct ActivationPool {
  // A buffer of exactly `count` floats with unspecified contents.
  static std::vector<float> Acquire(size_t count);
  // Takes the storage over (leaving `buffer` empty) or leaves `buffer` untouched.
  static void Release(std::vector<float>& buffer);

  static constexpr size_t kMinSmall = 4096;
  static constexpr size_t kMaxSmall = 0x200000;
  static constexpr size_t kMinLarge = 0x400000;
  static constexpr size_t kMaxKept = 8;
};

// Shrinking lowers the size only; growing past the capacity reallocates to exactly n, keeping
// the values there were. The elements it adds are not written: their contents are unspecified.
void ResizeUninitialized(std::vector<float>& buffer, size_t n);

// The free-list budget in floats from DIRUV_ACTIVATION_POOL_MAX_MB (absent or malformed: 8 MiB).
size_t ActivationPoolBudgetFloats(const char* value);

}  // namespace tavix::detail
