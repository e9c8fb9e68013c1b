/*
 * Derives worker counts, spin time and chunks per thread from the hardware concurrency and the
 * process's switches. The rules are pure functions of their arguments, and thin wrappers pass them
 * the current switch text. KernelThreadCount also supplies the default for the overflow count.
 */
#include "recognizer/runtime/thread_settings.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "recognizer/runtime/switches.h"

namespace tavix::detail::kernels {

int KernelThreadCountFrom(unsigned hardware, const char* bench_threads) {
  int count = hardware == 0 ? 4 : static_cast<int>(std::min(hardware, 16u));
  // Applied after the cap of 16, so a forced count may exceed it: 64 hardware threads with "32"
  // give 32.
  if (auto forced = ParseWholeInt(bench_threads, 1, 1024)) count = static_cast<int>(*forced);
  return count;
}

int KernelThreadCount() {
  return KernelThreadCountFrom(std::thread::hardware_concurrency(),
                               SwitchText(switches::kBenchThreads));
}

int OverflowThreadCountFrom(int kernel_threads, const char* overflow_threads) {
  int count = kernel_threads;
  if (auto forced = ParseWholeInt(overflow_threads, 1, 1024)) count = static_cast<int>(*forced);
  // The floor also holds for a forced count: "1" gives 2.
  return std::max(count, 2);
}

int OverflowThreadCount() {
  return OverflowThreadCountFrom(KernelThreadCount(), SwitchText(switches::kOverflowThreads));
}

int ParallelSpinMicrosFrom(bool disable_present, const char* spin_us) {
  if (disable_present) return 0;
  if (spin_us == nullptr) return 200;
  // Only an unset switch gives 200; "abc" has no leading number and gives 0, as does "-5".
  return static_cast<int>(std::max(0L, ParseLeadingInt(spin_us)));
}

int ParallelSpinMicros() {
  static const int micros = ParallelSpinMicrosFrom(SwitchPresent(switches::kDisableParallelSpin),
                                                   SwitchText(switches::kParallelSpinUs));
  return micros;
}

int ChunksPerThreadFrom(const char* value) {
  const long c = ParseLeadingInt(value);
  // Out-of-range values are not clamped: 65 gives 2, not 64.
  return c >= 1 && c <= 64 ? static_cast<int>(c) : 2;
}

ThreadParallelState& CurrentThreadParallelState() {
  thread_local ThreadParallelState state;
  return state;
}

void SetLocalThreadLimit(int limit) {
  CurrentThreadParallelState().local_thread_limit = limit < 0 ? 0 : limit;
}

}  // namespace tavix::detail::kernels
