// Set-up steps of a benchmark that cannot go on without them: a failure prints what failed and
// ends the program, so no figure is ever printed for a run that did not happen.
#pragma once

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "core/base/error.h"

namespace norvalet::bench {

template <class T>
T Must(Result<T> r, std::string_view what) {
  if (!r) {
    fmt::print(stderr, "{}: {}\n", what, r.error().Text());
    std::exit(1);
  }
  return std::move(*r);
}

inline void Must(const Status& st, std::string_view what) {
  if (!st) {
    fmt::print(stderr, "{}: {}\n", what, st.error().Text());
    std::exit(1);
  }
}

}  // namespace norvalet::bench
