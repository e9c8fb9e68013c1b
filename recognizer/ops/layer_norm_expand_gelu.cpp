#include "recognizer/kernels/expand_gelu/expand_gelu_project.h"
#include "recognizer/kernels/normalization/layer_norm.h"
#include "recognizer/ops/fused_blocks.h"
#include "recognizer/ops/op_util.h"
#include "recognizer/runtime/activation_pool.h"

namespace tavix::detail {

Tensor FusedLayerNormOp(const Node& node, const std::vector<const Tensor*>& inputs) {
  if (inputs.size() != 3 || inputs[0] == nullptr || inputs[1] == nullptr || inputs[2] == nullptr ||
      inputs[0]->shape.empty()) {
    ThrowOnnxError("FusedLayerNorm inputs");
  }
  const Tensor &X = *inputs[0], &gamma = *inputs[1], &beta = *inputs[2];
  const int64_t cols = X.shape.back();
  if (cols <= 0 || static_cast<int64_t>(gamma.data.size()) != cols ||
      static_cast<int64_t>(beta.data.size()) != cols || !Consistent(X) ||
      X.data.size() % static_cast<size_t>(cols) != 0) {
    ThrowOnnxError("FusedLayerNorm shape");
  }
  Tensor out(X.shape, std::vector<float>(X.data.size(), 0.0f));
  kernels::LayerNorm(out.data.data(), X.data.data(), gamma.data.data(), beta.data.data(),
                     X.data.size() / static_cast<size_t>(cols), static_cast<size_t>(cols),
                     node.Attr("epsilon").f);
  return out;
}

Tensor FusedExpandGeluProjectAddOp(const Node& node, const std::vector<const Tensor*>& inputs) {
  if (inputs.size() < 5 || inputs[0] == nullptr || inputs[1] == nullptr || inputs[3] == nullptr) {
    ThrowOnnxError("FusedExpandGeluProjectAdd inputs");
  }
  const Tensor &X = *inputs[0], &W1 = *inputs[1], &W2 = *inputs[3];
  const Tensor* B1 = inputs[2] != nullptr && !inputs[2]->data.empty() ? inputs[2] : nullptr;
  const Tensor* B2 = inputs[4] != nullptr && !inputs[4]->data.empty() ? inputs[4] : nullptr;
  if (X.shape.size() != 4 || W1.shape.size() != 4 || W2.shape.size() != 4 || W1.shape[2] != 1 ||
      W1.shape[3] != 1 || W2.shape[2] != 1 || W2.shape[3] != 1 || node.AttrInt("group", 1) != 1 ||
      node.AttrString("auto_pad", "NOTSET") != "NOTSET") {
    ThrowOnnxError("FusedExpandGeluProjectAdd expects 1x1 invert residual");
  }
  const int64_t C = X.shape[1], E = W1.shape[0];
  if (node.AttrInts("strides", {1, 1}) != std::vector<int64_t>{1, 1} ||
      node.AttrInts("pads", {0, 0, 0, 0}) != std::vector<int64_t>{0, 0, 0, 0} ||
      node.AttrInts("dilations", {1, 1}) != std::vector<int64_t>{1, 1} || W1.shape[1] != C ||
      W2.shape[0] != C || W2.shape[1] != E || E <= 0 || !Consistent(X) || !Consistent(W1) ||
      !Consistent(W2)) {
    ThrowOnnxError("FusedExpandGeluProjectAdd weight shape");
  }
  if (B1 != nullptr && static_cast<int64_t>(B1->data.size()) != E) {
    ThrowOnnxError("expand bias shape");
  }
  if (B2 != nullptr && static_cast<int64_t>(B2->data.size()) != C) {
    ThrowOnnxError("project bias shape");
  }
  const int c = DimAsInt(C, "FusedExpandGeluProjectAdd weight shape");
  const int e = DimAsInt(E, "FusedExpandGeluProjectAdd weight shape");
  Tensor out(X.shape, ActivationPool::Acquire(X.data.size()));
  const size_t plane = static_cast<size_t>(X.shape[2]) * static_cast<size_t>(X.shape[3]);
  const size_t image = static_cast<size_t>(c) * plane;
  for (int64_t n = 0; n < X.shape[0]; ++n) {
    kernels::ExpandGeluProjectAdd(out.data.data() + n * image, X.data.data() + n * image,
                                  W1.data.data(), B1 != nullptr ? B1->data.data() : nullptr,
                                  W2.data.data(), B2 != nullptr ? B2->data.data() : nullptr, c, e,
                                  plane);
  }
  return out;
}

}  // namespace tavix::detail
