#include "recognizer/ppocr/engine_error.h"

#include <stdexcept>

namespace tavix::detail {

void ThrowEngineError(const std::string& message) { throw std::runtime_error("diruv: " + message); }

}  // namespace tavix::detail
