/*
 * Turns one sample's run of per-step classes into text and a score. The sample's range in the flat
 * arrays is worked out and bounds-checked first, from the step count or from explicit lengths and
 * offsets, and then a single pass emits the characters.
 */
#include "recognizer/ppocr/ctc_decode.h"

#include <algorithm>
#include <cstdint>

#include "recognizer/ppocr/engine_error.h"

namespace tavix::detail {

DecodedText DecodeCtc(const CtcOutput& out, size_t sample, const std::vector<std::string>& vocab) {
  if (out.batch < 0 || sample >= size_t(out.batch)) ThrowEngineError("unexpected recognizer output");
  // The shorter array sets the bound, because each emitted step reads both at the same index.
  const uint64_t available = std::min(out.classes.size(), out.probs.size());
  int64_t start = 0;
  int64_t count = 0;
  if (out.lengths.empty()) {
    count = out.steps;
    start = int64_t(sample) * count;
    // Every step read must exist in both arrays.
    if (count > 0 && uint64_t(start) + uint64_t(count) > available) {
      ThrowEngineError("unexpected recognizer output");
    }
  } else {
    if (out.lengths.size() != size_t(out.batch) || out.offsets.size() != size_t(out.batch)) {
      ThrowEngineError("invalid ragged recognizer output");
    }
    count = out.lengths[sample];
    start = out.offsets[sample];
    if (count > 0 && (start < 0 || uint64_t(start) + uint64_t(count) > available)) {
      ThrowEngineError("invalid ragged recognizer output");
    }
  }
  DecodedText result;
  if (count <= 0) return result;
  // Negative classes throw, so -1 matches no class and the first step cannot pass for a repeat.
  int32_t prev = -1;
  float sum = 0.0f;
  int emitted = 0;
  for (int64_t j = 0; j < count; ++j) {
    const int32_t k = out.classes[size_t(start + j)];
    if (k < 0 || size_t(k) >= vocab.size()) {
      ThrowEngineError("dictionary vocab does not match recognition model");
    }
    if (k != 0 && k != prev) {
      result.text += vocab[size_t(k)];
      sum += out.probs[size_t(start + j)];
      ++emitted;
    }
    // Blanks update it too: 3, 0, 3 emits twice, 3, 3 once.
    prev = k;
  }
  result.score = emitted > 0 ? sum / float(emitted) : 0.0f;
  return result;
}

}  // namespace tavix::detail
