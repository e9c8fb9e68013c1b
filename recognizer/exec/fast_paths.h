// The executors' fast paths, offered every node before the ordinary dispatch. Most compute the
// node in place: when the node is the last reader of its target input (input 0 unless a path
// says otherwise) and its single output is not a graph output, the result is written over the
// target's buffer and the target's table entry is moved to the output's name. A path that does
// not apply changes nothing and the node goes on to the dispatch, which gives the same values;
// every malformed case (a Reshape target shape with two -1 entries, a Squeeze of a dimension
// that is not 1, ...) is left to the dispatch as well, so one rule decides it on both paths. The
// 3x2 average pooling writes a buffer of its own (its kernel's threads would overwrite input
// planes still to be read), which then takes the input's entry.
#pragma once

#include <cstddef>

#include "recognizer/exec/run_state.h"

namespace tavix::detail {

// The whole-graph executor's paths; answers whether the node is complete.
bool TryGraphFastPaths(RunState& state, const Node& node, size_t position);
// Up to 8 independent pointwise convolutions side by side, from the node at `position` on; opt-in
// (DIRUV_ENABLE_CONV_WAVE unless DIRUV_DISABLE_CONV_WAVE, read once per process).
bool TryConvolutionWave(RunState& state, const Node& node, size_t position);
// The recogniser executor's paths, in its own order; answers whether the node is complete.
bool TryRecognizerFastPaths(RunState& state, const Node& node, size_t position);

// The kernel-size and padding test of a 2x2 stride-1 SAME_UPPER convolution.
bool IsConv2x2SameUpper(const Node& node);
// A "Conv" or "FusedConvRelu" with one output whose weight is a [M, C, 1, 1] initializer, group 1.
bool IsPointwiseConv(const RunState& state, const Node& node);
// Every named input is an initializer or a computed value.
bool InputsAvailable(RunState& state, const Node& node);

}  // namespace tavix::detail
