#include "recognizer/runtime/activation_pool.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

// Tensors held in statics or other thread-locals may die after this thread's pool: once the
// pool is gone they free their buffers themselves.
thread_local bool pool_torn_down = false;

struct PoolState {
  std::vector<std::vector<float>> free_list;
  std::vector<float> large;
  ~PoolState() { pool_torn_down = true; }
};

PoolState* State() {
  if (pool_torn_down) return nullptr;
  thread_local PoolState state;
  return &state;
}

bool PoolDisabled() {
  static const bool disabled = kernels::SwitchPresent(kernels::switches::kDisableActivationPool);
  return disabled;
}

// A detector's activations run to tens of megabytes, each touched first by the operator that
// writes it: in 4 KiB pages that is thousands of faults per tensor, and a kernel that reads 96
// planes at once reads from as many pages. The whole 2 MiB pages inside a large reservation are
// offered to the kernel as huge pages before anything touches them (a refusal changes nothing).
void AdviseHugePages(const std::vector<float>& reserved) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  const size_t bytes = reserved.capacity() * sizeof(float);
  if (bytes < 2 * kHuge) return;
  const auto begin = reinterpret_cast<uintptr_t>(reserved.data());
  const uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t last = (begin + bytes) & ~(kHuge - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Sets the size of `buffer` to n, at most its capacity, without writing the elements it adds.
// The standard vector cannot do this: its resize writes a zero into every new float, a serial
// pass on the calling thread over the whole buffer (at the detector's 960 x 960 input some 130 MB
// a run, about a tenth of the run's time on two threads) that the kernel then overwrites. Floats
// need no construction and the storage is the vector's own, so moving its end pointer is all a
// growing resize would do besides the zeros. libstdc++ and libc++ both keep a vector as three
// pointers (begin, end, end of storage); EndPointerMoves checks that once, on a vector of its
// own, and where it does not hold every call takes the ordinary resize.
bool EndPointerMoves() {
  if constexpr (sizeof(std::vector<float>) != 3 * sizeof(float*)) {
    return false;
  } else {
    std::vector<float> probe;
    probe.reserve(8);
    probe.push_back(1.0f);
    float* const begin = probe.data();
    float* slots[3];
    std::memcpy(slots, static_cast<void*>(&probe), sizeof slots);
    if (slots[0] != begin || slots[1] != begin + 1 || slots[2] != begin + probe.capacity()) {
      return false;
    }
    slots[1] = begin + 5;
    std::memcpy(static_cast<void*>(&probe), slots, sizeof slots);
    const bool moved = probe.size() == 5 && probe.data() == begin && probe[0] == 1.0f;
    probe.resize(1);
    return moved;
  }
}

void SizeWithinCapacity(std::vector<float>& buffer, size_t n) {
  static const bool end_pointer_moves = EndPointerMoves();
  if (n <= buffer.size() || !end_pointer_moves) {
    buffer.resize(n);
    return;
  }
  float* const end = buffer.data() + n;
  std::memcpy(reinterpret_cast<char*>(&buffer) + sizeof(float*), &end, sizeof end);
}

std::vector<float> Fresh(size_t count) {
  std::vector<float> buffer;
  buffer.reserve(count);
  AdviseHugePages(buffer);
  SizeWithinCapacity(buffer, count);
  return buffer;
}

}  // namespace

void ResizeUninitialized(std::vector<float>& buffer, size_t n) {
  if (n > buffer.capacity()) {
    std::vector<float> grown;
    grown.reserve(n);
    AdviseHugePages(grown);
    grown.assign(buffer.begin(), buffer.end());
    SizeWithinCapacity(grown, n);
    buffer.swap(grown);
    return;
  }
  SizeWithinCapacity(buffer, n);
}

size_t ActivationPoolBudgetFloats(const char* value) {
  constexpr uint64_t kDefaultMb = 8;
  constexpr uint64_t kMaxMb = (uint64_t{1} << 46) - 1;
  uint64_t mb = 0;
  bool valid = value != nullptr && *value != '\0';
  for (const char* p = value; valid && *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') {
      valid = false;
      break;
    }
    mb = mb * 10 + static_cast<uint64_t>(*p - '0');
    if (mb > kMaxMb) valid = false;
  }
  if (!valid) mb = kDefaultMb;
  return static_cast<size_t>(mb * 262144);
}

std::vector<float> ActivationPool::Acquire(size_t count) {
  PoolState* live = PoolDisabled() ? nullptr : State();
  if (live == nullptr) return Fresh(count);
  PoolState& state = *live;
  if (count >= kMinLarge && state.large.capacity() >= count) {
    std::vector<float> buffer = std::move(state.large);
    state.large = {};
    if (buffer.size() != count) ResizeUninitialized(buffer, count);
    return buffer;
  }
  auto& list = state.free_list;
  size_t chosen = list.size();
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].size() == count) {
      chosen = i;
      break;
    }
    if (list[i].capacity() >= count &&
        (chosen == list.size() || list[i].capacity() < list[chosen].capacity())) {
      chosen = i;
    }
  }
  if (chosen == list.size()) return Fresh(count);
  std::vector<float> buffer = std::move(list[chosen]);
  if (chosen + 1 != list.size()) list[chosen] = std::move(list.back());
  list.pop_back();
  if (buffer.size() != count) ResizeUninitialized(buffer, count);
  return buffer;
}

void ActivationPool::Release(std::vector<float>& buffer) {
  PoolState* live = PoolDisabled() ? nullptr : State();
  if (live == nullptr) return;
  PoolState& state = *live;
  const size_t c = buffer.capacity();
  if (c >= kMinLarge) {
    if (state.large.capacity() > c) return;
    state.large = std::move(buffer);
    buffer = {};
    return;
  }
  const size_t budget =
      ActivationPoolBudgetFloats(kernels::SwitchText(kernels::switches::kActivationPoolMaxMb));
  if (c < kMinSmall || c > kMaxSmall || c > budget) return;
  auto& list = state.free_list;
  auto kept = [&list] {
    size_t sum = 0;
    for (const auto& b : list) sum += b.capacity();
    return sum;
  };
  while (!list.empty() && (list.size() >= kMaxKept || kept() > budget - c)) {
    size_t largest = 0;
    for (size_t i = 1; i < list.size(); ++i) {
      if (list[i].capacity() > list[largest].capacity()) largest = i;
    }
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(largest));
  }
  list.push_back(std::move(buffer));
  buffer = {};
}

}  // namespace tavix::detail
