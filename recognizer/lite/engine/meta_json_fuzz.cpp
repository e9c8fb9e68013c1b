// Any bytes as meta.json: the reader either gives a value or throws one of its own errors, and
// the vocabulary loader sees whatever string "vocab" holds.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "recognizer/lite/engine/meta_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const tavix::vesk::MetaValue root = tavix::vesk::ParseMetaJson(text);
    tavix::vesk::LiteVocab vocab;
    tavix::vesk::LoadVocab(vocab, root.At("vocab").string);
  } catch (const std::runtime_error&) {
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
