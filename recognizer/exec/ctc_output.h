// The recogniser executor's result: the top-1 class of every time step and its probability.
#pragma once

#include <cstdint>
#include <vector>

namespace tavix::detail {

struct CtcOutput {
  int32_t batch = 0;
  int32_t steps = 0;
  std::vector<int32_t> classes;  // batch * steps, sequence-major
  // The class's probability where the class is not the blank (0) and differs from the previous
  // step's class of the same sequence; 0 elsewhere.
  std::vector<float> probs;
  std::vector<int32_t> lengths;  // a ragged result only; this executor leaves both empty
  std::vector<int64_t> offsets;

  CtcOutput() = default;
  CtcOutput(CtcOutput&&) noexcept = default;
  CtcOutput& operator=(CtcOutput&&) noexcept = default;
  CtcOutput(const CtcOutput&) = delete;
  CtcOutput& operator=(const CtcOutput&) = delete;
};

}  // namespace tavix::detail
