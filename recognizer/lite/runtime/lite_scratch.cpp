/*
 * Recycles float buffers through a free list that BeginScope installs for the current thread and
 * EndScope removes. Acquire moves a buffer out of the list and Release moves it back, so it has
 * one owner at a time. The list pointer and byte counters are thread-local and nothing is locked,
 * so one list must not be installed on two threads at once, and it has to outlive its scope.
 */
#include "recognizer/lite/runtime/lite_scratch.h"

#include <algorithm>
#include <cstdio>

#include "recognizer/lite/lite_switches.h"

namespace tavix::vesk {
namespace {

constexpr size_t kKeptFloats = 4096;
constexpr int64_t kMinBudgetBytes = 64ll << 20;

thread_local LiteFreeList* t_free_list = nullptr;
thread_local int64_t t_live_bytes = 0;
thread_local int64_t t_peak_bytes = 0;

int64_t CapacityBytes(const std::vector<float>& buffer) {
  return static_cast<int64_t>(buffer.capacity() * sizeof(float));
}

}  // namespace

std::vector<float> LiteScratchAllocator::Acquire(size_t count, bool zero) {
  std::vector<float> out;
  if (t_free_list != nullptr) {
    LiteFreeList& list = *t_free_list;
    size_t best = list.size();
    for (size_t k = 0; k < list.size(); ++k) {
      // The strict < keeps the first of equally large buffers.
      if (list[k].capacity() >= count &&
          (best == list.size() || list[k].capacity() < list[best].capacity())) {
        best = k;
      }
    }
    if (best != list.size()) {
      out = std::move(list[best]);
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(best));
    }
  }
  if (out.capacity() < count && VeskDebugAllocOn()) {
    std::fprintf(stderr, "alloc miss %zu MB\n", (count * 4) >> 20);
  }
  if (zero) {
    out.assign(count, 0.0f);
  } else {
    // A recycled buffer keeps its old values here; only elements past its former size become 0.
    out.resize(count);
  }
  t_live_bytes += CapacityBytes(out);
  t_peak_bytes = std::max(t_peak_bytes, t_live_bytes);
  return out;
}

void LiteScratchAllocator::Release(std::vector<float>& buffer) {
  // The clamp covers buffers that did not come from Acquire in this scope, which could otherwise
  // push the count below zero.
  t_live_bytes -= std::min(CapacityBytes(buffer), t_live_bytes);
  if (t_free_list == nullptr || buffer.capacity() <= kKeptFloats) return;
  t_free_list->push_back(std::move(buffer));
  buffer = std::vector<float>();
}

void LiteScratchAllocator::BeginScope(LiteFreeList* list) {
  t_free_list = list;
  t_live_bytes = 0;
  t_peak_bytes = 0;
}

void LiteScratchAllocator::EndScope() {
  LiteFreeList* list = t_free_list;
  t_free_list = nullptr;
  if (list == nullptr) return;
  std::stable_sort(list->begin(), list->end(),
                   [](const auto& a, const auto& b) { return a.capacity() > b.capacity(); });
  const int64_t budget = std::max(2 * t_peak_bytes, kMinBudgetBytes);
  int64_t sum = 0;
  for (size_t k = 0; k < list->size(); ++k) {
    sum += CapacityBytes((*list)[k]);
    // The first buffer over the budget is dropped with all that follow, even a smaller one that
    // would still fit.
    if (sum > budget) {
      list->resize(k);
      break;
    }
  }
}

int64_t LiteScratchAllocator::live_bytes() { return t_live_bytes; }
int64_t LiteScratchAllocator::peak_bytes() { return t_peak_bytes; }

}  // namespace tavix::vesk
