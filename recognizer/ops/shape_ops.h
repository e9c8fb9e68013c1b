// "Shape", "Slice", "Squeeze"/"Unsqueeze", "Softmax", the element-wise maps and the two
// operators the exported models add to the set: "Clip" and "Cast".
#pragma once

#include <functional>
#include <vector>

#include "recognizer/model/graph.h"

namespace tavix::detail {

Tensor ShapeOp(const Tensor& input);
Tensor SliceOp(const Tensor& data, const std::vector<const Tensor*>& inputs);
Tensor SqueezeUnsqueezeOp(const Node& node, const std::vector<const Tensor*>& inputs,
                          bool unsqueeze);
Tensor SoftmaxOp(const Node& node, const Tensor& input, int opset);
Tensor MapUnary(const Tensor& input, const std::function<float(float)>& fn);

// min(max(x, lo), hi); an absent bound does not bound and NaN stays NaN.
Tensor ClipOp(const std::vector<const Tensor*>& inputs);
// "to" FLOAT copies; INT32 and INT64 truncate toward zero and saturate (NaN fails); any other
// target fails naming it.
Tensor CastOp(const Node& node, const Tensor& input);

// Truncation toward zero, saturated at [lo, hi]; NaN fails with `nan_message`.
int64_t SaturatingTruncate(float value, int64_t lo, int64_t hi, const char* nan_message);

}  // namespace tavix::detail
