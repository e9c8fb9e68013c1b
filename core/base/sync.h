// Small synchronisation pieces: a one-slot wake signal, a wait group, a one-shot done signal and
// the wait for an answer given through a callback.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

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

// Calls start with a callback that takes the answer (once, from any thread, now or later) and
// waits for it. For the blocking form of a call that answers through a callback.
template <class T, class Start>
T AwaitAnswer(Start&& start) {
  // Shared with the callback, which may still be closing the signal when the wait ends.
  struct Waiter {
    std::optional<T> answer;
    DoneSignal done;
  };
  auto w = std::make_shared<Waiter>();
  std::forward<Start>(start)([w](T answer) {
    w->answer.emplace(std::move(answer));
    w->done.Close();
  });
  w->done.Wait(Context::Background());
  return std::move(*w->answer);
}

}  // namespace norvalet
