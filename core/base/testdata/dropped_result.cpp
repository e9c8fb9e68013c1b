// Compiled by the build's checked-results test: each DROP_* variant must fail to compile, because
// it drops a failure nobody looked at; the plain file must compile.
#include "core/base/error.h"

namespace {

norvalet::Status Save() { return norvalet::Ok(); }
norvalet::Result<int> Count() { return 1; }

}  // namespace

int main() {
#if defined(DROP_STATUS)
  Save();
#elif defined(DROP_RESULT)
  Count();
#else
  // Looked at, or dropped on purpose.
  if (!Save()) return 1;
  (void)Count();
#endif
  return 0;
}
