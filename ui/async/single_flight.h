// One run of a step at a time (see async.h): the owner keeps the running step's SharedFuture so
// that later callers await it instead of starting another, and the run lets go of it when it
// ends, unless a later run took its place meanwhile.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <qcoro/qcorotask.h>

#include "ui/async/shared_future.h"

namespace norvalet::ui {

template <typename T = void>
class SingleFlight {
 public:
  SingleFlight() : m_slot(std::make_shared<Slot>()) {}
  SingleFlight(const SingleFlight&) = delete;
  SingleFlight& operator=(const SingleFlight&) = delete;

  // Whether a run has started and not ended.
  bool running() const { return m_slot->future.isValid() && !m_slot->future.isDone(); }
  // The running step's future; invalid when none runs.
  SharedFuture<T> current() const { return running() ? m_slot->future : SharedFuture<T>(); }

  // Makes `task` (already started, as QCoro tasks are) the running step and awaits it; its
  // result or error is the caller's. The slot lives apart from the owner, so a run that ends
  // after its owner is gone touches nothing of it.
  QCoro::Task<T> run(QCoro::Task<T> task) {
    const std::shared_ptr<Slot> slot = m_slot;
    SharedFuture<T> future = SharedFuture<T>::fromTask(std::move(task));
    const quint64 id = ++slot->id;
    slot->future = future;
    std::exception_ptr failure;
    std::optional<Stored> value;
    try {
      if constexpr (std::is_void_v<T>) {
        co_await future;
      } else {
        value.emplace(co_await future);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (slot->id == id) slot->future = {};
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>) co_return std::move(*value);
  }

 private:
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  struct Slot {
    SharedFuture<T> future;
    quint64 id = 0;
  };
  std::shared_ptr<Slot> m_slot;
};

}  // namespace norvalet::ui
