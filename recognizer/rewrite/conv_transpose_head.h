// The test both transposed-convolution head fusions, and the executors' head path, share. Their
// operators compute two 2x2 stride-2 stages without pads, group 1, with a bias each, so only pairs
// of exactly that geometry are taken, with rank-1 initializer biases of the right lengths.
#pragma once

#include "recognizer/rewrite/chain_scan.h"

namespace tavix::detail {

// `s` answers Initializer(name): a chain scan, or the executors' view of a loaded graph.
template <class Initializers>
bool IsStride2Upsampling(const Initializers& s, const Node& t) {
  if (t.inputs.size() != 3 || t.outputs.size() != 1) return false;
  const Tensor *w = s.Initializer(t.inputs[1]), *b = s.Initializer(t.inputs[2]);
  return w != nullptr && b != nullptr && w->shape.size() == 4 && w->shape[2] == 2 &&
         w->shape[3] == 2 && b->shape.size() == 1 && b->shape[0] == w->shape[1] &&
         static_cast<int64_t>(b->data.size()) == w->shape[1] &&
         t.AttrInts("strides", {1, 1}) == std::vector<int64_t>{2, 2} &&
         t.AttrInts("pads", {0, 0, 0, 0}) == std::vector<int64_t>{0, 0, 0, 0} &&
         t.AttrInt("group", 1) == 1 &&
         t.AttrInts("dilations", {1, 1}) == std::vector<int64_t>{1, 1} &&
         !t.attributes.contains("output_padding") && !t.attributes.contains("output_shape") &&
         t.AttrString("auto_pad", "NOTSET") == "NOTSET";
}

// B ("FusedConvTransposeRelu", private output) and C ("FusedConvTransposeSigmoid" reading it),
// whose channel counts chain.
inline bool IsUpsamplingPair(const ChainScan& s, const Node& b, const Node& c) {
  return b.op_type == "FusedConvTransposeRelu" && !b.outputs.empty() && s.Private(b.outputs[0]) &&
         c.op_type == "FusedConvTransposeSigmoid" && !c.inputs.empty() &&
         c.inputs[0] == b.outputs[0] && IsStride2Upsampling(s, b) && IsStride2Upsampling(s, c) &&
         s.Initializer(b.inputs[1])->shape[1] == s.Initializer(c.inputs[1])->shape[0];
}

}  // namespace tavix::detail
