// Small synchronisation pieces: a one-slot wake signal, a wait group and a one-shot done signal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "core/base/context.h"

namespace norvalet {

// Holds at most one pending wake-up: notifications that arrive while one is pending merge.
class WakeSignal {
 public:
  void Notify();
  // Takes the pending wake-up without waiting; true when there was one.
  bool TryTake();
  // Waits for a wake-up and takes it; false when ctx ended first.
  bool Wait(const Context& ctx);

  // Calls fn on every Notify until the returned id is unsubscribed; used by clocks that must
  // end a sleep early on a wake-up. fn runs on the notifying thread and must neither notify
  // nor unsubscribe from this signal; Unsubscribe waits for a call in flight.
  uint64_t Subscribe(std::function<void()> fn);
  void Unsubscribe(uint64_t id);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
  std::mutex subscribers_mu_;  // guards next_id_ and subscribers_; held while they run
  uint64_t next_id_ = 1;
  std::map<uint64_t, std::function<void()>> subscribers_;
};

class WaitGroup {
 public:
  void Add(int n = 1);
  void Done();
  void Wait();
  // True when the count reached zero within d.
  bool WaitFor(std::chrono::steady_clock::duration d);
  int count() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

// Closed once, observed many times.
class DoneSignal {
 public:
  void Close();
  bool IsClosed() const;
  // True when closed; false when ctx ended first.
  bool Wait(const Context& ctx) const;
  bool WaitFor(std::chrono::steady_clock::duration d) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closed_ = false;
};

}  // namespace norvalet
