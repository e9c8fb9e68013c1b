// One result that several callers await (see async.h).
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <qcoro/qcorotask.h>

#include "ui/async/microtask_queue.h"

namespace norvalet::ui {

// Declared ahead because SharedFuture names it as a friend.
template <typename T>
class SharedPromise;

template <typename T = void>
class SharedFuture {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

 public:
  // Shared by the promise and every copy of its future. Once done is set it does not go back, and
  // the outcome is either the value or the error; a void result stores an empty monostate.
  struct State {
    bool done = false;
    std::optional<Stored> value;
    std::exception_ptr error;
    std::vector<std::function<void()>> callbacks;
  };

  SharedFuture() = default;

  // Drives the task to its end and keeps its outcome.
  static SharedFuture fromTask(QCoro::Task<T> task);
  static SharedFuture ready()
    requires std::is_void_v<T>;
  static SharedFuture failed(std::exception_ptr error);

  // A default-made future has no state. The queries here accept that, but onDone() and co_await
  // use the state unchecked and need a valid future.
  bool isValid() const { return static_cast<bool>(m_state); }
  bool isDone() const { return m_state && m_state->done; }
  bool hasError() const { return isDone() && m_state->error; }
  std::exception_ptr error() const { return m_state ? m_state->error : nullptr; }

  // Runs callback on the microtask queue once the future is done (at once queued when it is).
  void onDone(std::function<void()> callback) const {
    if (m_state->done) {
      queueMicrotask(std::move(callback));
    } else {
      m_state->callbacks.push_back(std::move(callback));
    }
  }

  auto operator co_await() const {
    struct Awaiter {
      // Its own reference keeps the state alive while the caller is suspended, even if the future
      // was a temporary.
      std::shared_ptr<State> state;
      // When the future is done the caller goes on inline, without a turn of the microtask queue.
      bool await_ready() const noexcept { return state->done; }
      void await_suspend(std::coroutine_handle<> handle) {
        // finish() hands this to the microtask queue, so the caller resumes there and not inside
        // complete() or fail().
        state->callbacks.push_back([handle] { handle.resume(); });
      }
      T await_resume() const {
        if (state->error) std::rethrow_exception(state->error);
        // Returns a copy, since other callers may still read the stored value.
        if constexpr (!std::is_void_v<T>) return *state->value;
      }
    };
    return Awaiter{m_state};
  }

  // A task that awaits this future (for QCoro helpers that want a Task).
  QCoro::Task<T> task() const {
    if constexpr (std::is_void_v<T>) {
      co_await *this;
    } else {
      co_return co_await *this;
    }
  }

 private:
  friend class SharedPromise<T>;
  explicit SharedFuture(std::shared_ptr<State> state) : m_state(std::move(state)) {}

  std::shared_ptr<State> m_state;
};

// The completing side of a SharedFuture. Only the first completion counts.
template <typename T = void>
class SharedPromise {
  using State = typename SharedFuture<T>::State;

 public:
  SharedPromise() : m_state(std::make_shared<State>()) {}

  SharedFuture<T> future() const { return SharedFuture<T>(m_state); }
  bool isDone() const { return m_state->done; }

  // Builds the value in place from the arguments, none for void. Returns false and changes nothing
  // when an outcome is already set.
  template <typename... Args>
  bool complete(Args&&... args) {
    if (m_state->done) return false;
    m_state->value.emplace(std::forward<Args>(args)...);
    finish();
    return true;
  }

  bool fail(std::exception_ptr error) {
    if (m_state->done) return false;
    m_state->error = std::move(error);
    finish();
    return true;
  }

 private:
  void finish() {
    // Set before the callbacks are queued, so each of them finds the future done. The exchange
    // leaves the list empty, and onDone() calls made from now on go straight to the queue.
    m_state->done = true;
    for (auto& callback : std::exchange(m_state->callbacks, {})) {
      queueMicrotask(std::move(callback));
    }
  }

  std::shared_ptr<State> m_state;
};

namespace detail {

// Takes both by value so that the coroutine's frame owns them until the task ends. An exception of
// the task becomes the future's error and does not leave this coroutine.
template <typename T>
QCoro::Task<> driveIntoPromise(QCoro::Task<T> task, SharedPromise<T> promise) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      promise.complete();
    } else {
      promise.complete(co_await task);
    }
  } catch (...) {
    promise.fail(std::current_exception());
  }
}

}  // namespace detail

template <typename T>
SharedFuture<T> SharedFuture<T>::fromTask(QCoro::Task<T> task) {
  SharedPromise<T> promise;
  // The returned task is dropped on purpose; the coroutine runs on without it. If the task ends
  // without suspending, the future is already done on return.
  detail::driveIntoPromise<T>(std::move(task), promise);
  return promise.future();
}

template <typename T>
SharedFuture<T> SharedFuture<T>::ready()
  requires std::is_void_v<T>
{
  SharedPromise<void> promise;
  promise.complete();
  return promise.future();
}

// The future is done from the start, so awaiting it rethrows the error without suspending.
template <typename T>
SharedFuture<T> SharedFuture<T>::failed(std::exception_ptr error) {
  SharedPromise<T> promise;
  promise.fail(std::move(error));
  return promise.future();
}

}  // namespace norvalet::ui
