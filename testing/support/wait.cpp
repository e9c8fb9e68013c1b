/*
 * Polls a condition against the steady clock, which changes of the system time do not move.
 */
#include "testing/support/wait.h"

#include <algorithm>
#include <thread>

namespace norvalet::testsupport {

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  std::chrono::microseconds pause{100};
  for (;;) {
    if (done()) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    // Cut to the time left, so the last try comes at the deadline and not a full pause later.
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace norvalet::testsupport
