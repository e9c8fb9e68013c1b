// Fuzz target of the model reader: any byte string is parsed, imported and rewritten; a bad file
// must end in the reader's error, never in a crash, a hang or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "recognizer/model/onnx_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    tavix::detail::ParseOnnxModel(data, size);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
