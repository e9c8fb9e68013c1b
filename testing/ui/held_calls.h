// Calls whose answers a test releases when it chooses: each call makes one held promise, and the
// test answers or fails them by their order.
#pragma once

#include <qcoro/qcorotask.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "testing/ui/qt_wait.h"
#include "ui/async/shared_future.h"

namespace norvalet::ui::testing {

template <typename T>
class HeldCalls {
 public:
  QCoro::Task<T> next() {
    SharedPromise<T> promise;
    m_promises.push_back(promise);
    return promise.future().task();
  }
  int count() const { return int(m_promises.size()); }
  template <typename... Args>
  void answer(int index, Args&&... args) {
    m_promises.at(index).complete(std::forward<Args>(args)...);
    settle();
  }
  void fail(int index, const char* text) {
    m_promises.at(index).fail(std::make_exception_ptr(std::runtime_error(text)));
    settle();
  }

 private:
  std::vector<SharedPromise<T>> m_promises;
};

}  // namespace norvalet::ui::testing
