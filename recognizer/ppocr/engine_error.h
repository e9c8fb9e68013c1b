// The error helper of the pipeline: every engine failure is a std::runtime_error whose text begins
// "diruv: ", so callers can tell pipeline errors from model-loading ones.
#pragma once

#include <string>

namespace tavix::detail {

[[noreturn]] void ThrowEngineError(const std::string& message);

}  // namespace tavix::detail
