/*
 * Carries connection events from producers to a reader through one deque guarded by one mutex.
 * When the queue is full, Offer drops or overfills, TryPush hands the event back, and Push sleeps
 * until there is room. Both pop calls go through PopLocked, whose signal on writable_ is what lets
 * a sleeping Push go on.
 */
#include "core/transport/conn_events.h"

#include <algorithm>

namespace norvalet::transport {

std::string_view String(ConnState state) {
  switch (state) {
    case ConnState::kIdle:
      return "idle";
    case ConnState::kConnecting:
      return "connecting";
    case ConnState::kConnected:
      return "connected";
    case ConnState::kWaitingToReconnect:
      return "waitingToReconnect";
    case ConnState::kStopped:
      return "stopped";
  }
  return "unknown";
}

bool MustDeliver(const ConnEvent& event) {
  switch (event.Kind) {
    case ConnEventKind::kInbound:
    case ConnEventKind::kAuthFailed:
      return true;
    case ConnEventKind::kState:
      return event.State == ConnState::kConnected;
    case ConnEventKind::kError:
      return false;
  }
  return false;
}

bool ConnEventQueue::Offer(ConnEvent event) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    // With capacity 2 holding two frames, a state change finds no victim and becomes the third
    // entry; the next one erases it and goes to the back, so the size stays 3 and dropped_ grows
    // by 1.
    if (items_.size() >= capacity_ && !MustDeliver(event)) {
      const bool is_error = event.Kind == ConnEventKind::kError;
      auto victim = std::find_if(items_.begin(), items_.end(), [&](const ConnEvent& e) {
        return is_error ? e.Kind == ConnEventKind::kError : !MustDeliver(e);
      });
      if (victim != items_.end()) {
        items_.erase(victim);
        ++dropped_;
      } else if (is_error) {
        ++dropped_;
        return false;
      }
    }
    items_.push_back(std::move(event));
  }
  readable_.notify_one();
  return true;
}

bool ConnEventQueue::TryPush(ConnEvent& event) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(event));
  }
  readable_.notify_one();
  return true;
}

bool ConnEventQueue::Push(ConnEvent event, const Context& ctx) {
  // The callback takes mu_ before notifying: without it the signal could fall between the waiter's
  // check of ctx.Done() and its sleep, and be lost.
  auto reg = ctx.OnDone([this] {
    std::lock_guard lock(mu_);
    writable_.notify_all();
  });
  {
    std::unique_lock lock(mu_);
    writable_.wait(lock, [&] { return closed_ || ctx.Done() || items_.size() < capacity_; });
    // Room decides here, not the reason for waking: the event is still taken when ctx has ended
    // but there is space.
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(event));
  }
  readable_.notify_one();
  return true;
}

std::optional<ConnEvent> ConnEventQueue::Pop(const Context& ctx) {
  auto reg = ctx.OnDone([this] {
    std::lock_guard lock(mu_);
    readable_.notify_all();
  });
  // Declared after reg, so mu_ is released before reg is destroyed.
  std::unique_lock lock(mu_);
  readable_.wait(lock, [&] { return !items_.empty() || closed_ || ctx.Done(); });
  return PopLocked();
}

std::optional<ConnEvent> ConnEventQueue::TryPop() {
  std::lock_guard lock(mu_);
  return PopLocked();
}

std::optional<ConnEvent> ConnEventQueue::PopLocked() {
  if (items_.empty()) return std::nullopt;
  ConnEvent v = std::move(items_.front());
  items_.pop_front();
  writable_.notify_one();
  return v;
}

void ConnEventQueue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  readable_.notify_all();
  writable_.notify_all();
}

size_t ConnEventQueue::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

uint64_t ConnEventQueue::dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

}  // namespace norvalet::transport
