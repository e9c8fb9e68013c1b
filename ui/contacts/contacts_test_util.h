// Calls whose answers a test releases when it chooses (each call makes one held promise), and
// small contacts for the tests of this folder.
#pragma once

#include <QStringList>
#include <vector>

#include <qcoro/qcorotask.h>

#include "testing/ui/qt_wait.h"
#include "ui/app/models.h"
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

// A contact whose user name is its display name in small letters.
inline ContactSummary testContact(const char* id, const char* name, bool starred = false,
                                  QStringList tags = {}) {
  ContactSummary out;
  out.userId = QString::fromLatin1(id);
  out.displayName = QString::fromUtf8(name);
  out.username = out.displayName.toLower();
  out.starred = starred;
  out.tags = std::move(tags);
  return out;
}

}  // namespace norvalet::ui::testing
