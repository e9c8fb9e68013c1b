// Runs a coroutine to its end in the background and keeps what it ended with, so a test can
// drive the loop and the fake clock and then look.
#pragma once

#include <QString>
#include <exception>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <type_traits>

#include "ui/rpc/rpc_errors.h"

namespace norvalet::ui::testing {

template <typename T>
struct Outcome {
  bool done = false;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  std::exception_ptr error;

  bool succeeded() const { return done && !error; }
  // The failure's message (CoreLinkError::message, or what()), empty without failure.
  QString errorMessage() const {
    if (!error) return {};
    try {
      std::rethrow_exception(error);
    } catch (const CoreLinkError& e) {
      return e.message();
    } catch (const std::exception& e) {
      return QString::fromUtf8(e.what());
    } catch (...) {
      return QStringLiteral("?");
    }
  }
  template <typename E>
  const E* errorAs() const {
    if (!error) return nullptr;
    try {
      std::rethrow_exception(error);
    } catch (const E& e) {
      // The exception object lives as long as the exception_ptr that holds it.
      return &e;
    } catch (...) {
      return nullptr;
    }
  }
};

namespace detail {
template <typename T>
QCoro::Task<> runInto(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      outcome->value = true;
    } else {
      outcome->value = co_await task;
    }
  } catch (...) {
    outcome->error = std::current_exception();
  }
  outcome->done = true;
}
}  // namespace detail

template <typename T>
std::shared_ptr<Outcome<T>> probe(QCoro::Task<T> task) {
  auto outcome = std::make_shared<Outcome<T>>();
  detail::runInto<T>(std::move(task), outcome);
  return outcome;
}

}  // namespace norvalet::ui::testing
