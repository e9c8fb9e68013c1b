// Greedy CTC decoding of one sample of the recogniser's per-step best classes: blank 0, adjacent
// repeats collapsed, the score the mean probability of the emitted steps.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "recognizer/exec/ctc_output.h"

namespace tavix::detail {

struct DecodedText {
  std::string text;
  float score = 0.0f;
};

DecodedText DecodeCtc(const CtcOutput& out, size_t sample, const std::vector<std::string>& vocab);

}  // namespace tavix::detail
