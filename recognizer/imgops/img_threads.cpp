/*
 * Holds a process-wide thread count and a per-thread override, and splits row work over
 * short-lived threads accordingly. The exported setters write those two values, and ParallelRows
 * reads them once per call through EffectiveImgThreads, so a change made later affects only later
 * splits. The ranges cover [0, n) without gap or overlap.
 */
#include "recognizer/imgops/img_threads.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <system_error>
#include <thread>
#include <vector>

#include "recognizer/imgops/tavix_img.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

// Set before image work starts and only read during it, as the callers promise; relaxed atomics
// keep that contract free of data races.
std::atomic<int> img_thread_count{1};
thread_local int img_local_thread_count = 0;

}  // namespace

int ImgThreadCountFor(int requested, long hardware, std::optional<long> switch_value) {
  long count;
  if (switch_value) {
    // A present switch wins over both other inputs: 3 beats a request of 16, and 0 or -4 becomes 1
    // in the clamp below.
    count = *switch_value;
  } else {
    const long h = std::min(std::max(hardware, 1L), 8L);
    count = std::max(static_cast<long>(requested), h);
  }
  return static_cast<int>(std::clamp(count, 1L, static_cast<long>(INT_MAX)));
}

int EffectiveImgThreads() {
  if (img_local_thread_count > 0) return img_local_thread_count;
  return img_thread_count.load(std::memory_order_relaxed);
}

void ParallelRows(int n, int64_t cost, const std::function<void(int begin, int end)>& work) {
  const int64_t quotient = cost / 65536;
  int hint = quotient > INT_MAX ? INT_MAX : static_cast<int>(quotient);
  if (hint <= 1) hint = 1;
  const int k = std::min({hint, EffectiveImgThreads(), n});
  // With n = 0, k is 0 and work still runs once, on the empty range (0, 0).
  if (k <= 1) {
    work(0, n);
    return;
  }
  // The product needs 64 bits since i * n can pass INT_MAX; k <= n keeps each range nonempty.
  auto bound = [&](int i) { return static_cast<int>(static_cast<int64_t>(i) * n / k); };
  std::vector<std::thread> started;
  std::vector<int> left_to_caller;
  started.reserve(k - 1);
  for (int i = 1; i < k; ++i) {
    try {
      // Holding work by reference relies on the joins below finishing before this function
      // returns.
      started.emplace_back([&work, b = bound(i), e = bound(i + 1)] { work(b, e); });
    } catch (const std::system_error&) {
      left_to_caller.push_back(i);
    }
  }
  work(0, bound(1));
  for (int i : left_to_caller) work(bound(i), bound(i + 1));
  for (std::thread& t : started) t.join();
}

}  // namespace tavix::detail

extern "C" {

TAVIX_IMG_API int tavix_img_get_threads(void) {
  return tavix::detail::img_thread_count.load(std::memory_order_relaxed);
}

TAVIX_IMG_API int tavix_img_set_threads(int requested) {
  namespace kernels = tavix::detail::kernels;
  const std::optional<long> value = kernels::SwitchLeadingInt(kernels::switches::kImgThreads);
  const long hardware = static_cast<long>(std::thread::hardware_concurrency());
  tavix::detail::img_thread_count.store(
      tavix::detail::ImgThreadCountFor(requested, hardware, value), std::memory_order_relaxed);
  if (!value) return 0;
  // Returns the switch value, not the stored count: a switch of 0 returns 0 while the count
  // becomes 1.
  return static_cast<int>(
      std::clamp(*value, static_cast<long>(INT_MIN), static_cast<long>(INT_MAX)));
}

TAVIX_IMG_API void tavix_img_set_local_threads(int n) {
  tavix::detail::img_local_thread_count = std::max(n, 0);
}

}  // extern "C"
