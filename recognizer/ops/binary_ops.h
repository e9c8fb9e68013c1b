// Two-operand element-wise operators with broadcasting ("Add", "Sub", "Mul", "Div", "Pow").
#pragma once

#include <functional>

#include "recognizer/kernels/elementwise/elementwise.h"
#include "recognizer/model/graph.h"

namespace tavix::detail {

using kernels::BinaryOp;

// A op B with broadcasting; A is input 0, B input 1.
Tensor BinaryElementwiseOp(const Tensor& A, const Tensor& B, BinaryOp op);

// fn(a, b) for every element of the broadcast result, on the calling thread.
Tensor BroadcastBinaryMap(const Tensor& A, const Tensor& B,
                          const std::function<float(float, float)>& fn);

}  // namespace tavix::detail
