// Matrix products: "MatMul", "FusedMatMulBias" and "FusedMatMulBiasSwish".
#pragma once

#include "recognizer/model/backend.h"
#include "recognizer/model/graph.h"

namespace tavix::detail {

Tensor MatMulOp(const Tensor& A, const Tensor& B, const Tensor* bias, Backend backend,
                bool constant_weights);
Tensor FusedMatMulBiasSwishOp(const Tensor& A, const Tensor& B, const Tensor& bias, Backend backend,
                              bool constant_weights);

}  // namespace tavix::detail
