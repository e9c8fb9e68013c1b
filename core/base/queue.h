// A bounded queue whose producers never block: when full it drops its oldest entry or refuses
// the newest, as the owner chose. Consumers may block with a Context.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "core/base/context.h"

namespace norvalet {

enum class DropPolicy { kDropOldest, kDropNewest };

template <class T>
class BoundedQueue {
 public:
  BoundedQueue(size_t capacity, DropPolicy policy) : capacity_(capacity), policy_(policy) {}

  // Never blocks. kDropOldest: a full queue drops its oldest entry and takes v (true).
  // kDropNewest: a full queue refuses v (false). A closed queue refuses everything.
  bool Offer(T v) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return false;
      if (items_.size() >= capacity_) {
        ++dropped_;
        if (policy_ == DropPolicy::kDropNewest || capacity_ == 0) return false;
        items_.pop_front();
      }
      items_.push_back(std::move(v));
    }
    cv_.notify_one();
    return true;
  }

  std::optional<T> TryPop() {
    std::lock_guard lock(mu_);
    return PopLocked();
  }

  // Waits for an entry; nullopt when ctx ends, or when the queue is closed and empty.
  std::optional<T> Pop(const Context& ctx) {
    auto reg = ctx.OnDone([this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !items_.empty() || closed_ || ctx.Done(); });
    return PopLocked();
  }

  // Wakes every waiter; entries already queued can still be popped.
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }
  size_t capacity() const { return capacity_; }
  uint64_t dropped() const {
    std::lock_guard lock(mu_);
    return dropped_;
  }

 private:
  std::optional<T> PopLocked() {
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }

  const size_t capacity_;
  const DropPolicy policy_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
  bool closed_ = false;
  uint64_t dropped_ = 0;
};

}  // namespace norvalet
