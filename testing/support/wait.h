// Waiting for a condition that another thread or process makes true, with a deadline instead of
// a sleep: the condition is tried at once, then at growing intervals (up to 50 ms) until it
// holds or the time is up.
#pragma once

#include <chrono>
#include <functional>

namespace norvalet::testsupport {

// Generous by default: a loaded CI machine can stall a thread for seconds.
inline constexpr std::chrono::seconds kDefaultWait{30};

// True as soon as done() returns true; false when it still does not once timeout has passed
// (done is tried once more at the deadline).
bool Eventually(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = kDefaultWait);

}  // namespace norvalet::testsupport
