// Cancellation and deadlines for every blocking call of the core. A Context is a cheap handle
// to shared state; children end when their parent ends, never the other way round.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/base/error.h"

namespace norvalet {

inline const ErrorKind kErrCanceled{"context canceled"};
inline const ErrorKind kErrDeadlineExceeded{"context deadline exceeded"};

namespace detail {
struct ContextState;
}

// Keeps a callback registered with Context::OnDone; destroying it unregisters the callback and
// waits for it if it is running on another thread at that moment.
class DoneRegistration {
 public:
  DoneRegistration() = default;
  ~DoneRegistration();
  DoneRegistration(DoneRegistration&& o) noexcept;
  DoneRegistration& operator=(DoneRegistration&& o) noexcept;
  DoneRegistration(const DoneRegistration&) = delete;
  DoneRegistration& operator=(const DoneRegistration&) = delete;

 private:
  friend class Context;
  std::shared_ptr<detail::ContextState> state_;
  uint64_t id_ = 0;
};

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The root: never ends, holds no values.
  static Context Background();

  bool Done() const;
  // kErrCanceled or kErrDeadlineExceeded once ended; nullopt while live.
  std::optional<Error> Err() const;
  // Ok while live, the ending error afterwards.
  Status Check() const;
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until the context ends or d passes; true when it ended.
  bool WaitFor(Clock::duration d) const;
  void Wait() const;

  // Calls fn once when the context ends, on the thread that ends it (at once, on this thread,
  // when it already has). fn must not block.
  [[nodiscard]] DoneRegistration OnDone(std::function<void()> fn) const;

  // A value stored under key by WithValue on this context or an ancestor, or nullptr.
  const void* Value(const void* key) const;
  template <class T>
  const T* ValueAs(const void* key) const {
    return static_cast<const T*>(Value(key));
  }

 private:
  friend std::pair<Context, std::function<void()>> WithCancel(const Context&);
  friend std::pair<Context, std::function<void()>> WithDeadline(const Context&,
                                                                Clock::time_point);
  friend Context WithoutCancel(const Context&);
  friend Context WithValue(const Context&, const void*, std::shared_ptr<const void>);
  explicit Context(std::shared_ptr<detail::ContextState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ContextState> state_;
};

using CancelFunc = std::function<void()>;

// A child that ends when cancel is called or the parent ends. Calling cancel twice is harmless.
std::pair<Context, CancelFunc> WithCancel(const Context& parent);
// A child that also ends at the deadline (the earlier of its own and the parent's).
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point at);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Context::Clock::duration d);
// Keeps the parent's values but neither its cancellation nor its deadline.
Context WithoutCancel(const Context& parent);
Context WithValue(const Context& parent, const void* key, std::shared_ptr<const void> value);

}  // namespace norvalet
