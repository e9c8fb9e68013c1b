// Any bytes as a model file: the reader either gives a model or throws its own error, and never
// reads outside the buffer.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "recognizer/lite/engine/lite_onnx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    tavix::vesk::DecodeLiteModel(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const std::runtime_error&) {
  }
  return 0;
}
