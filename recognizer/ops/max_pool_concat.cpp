#include <cstring>

#include "recognizer/kernels/pooling/pooling.h"
#include "recognizer/ops/concat.h"
#include "recognizer/ops/op_util.h"
#include "recognizer/ops/pool.h"
#include "recognizer/ops/shape_rules.h"
#include "recognizer/runtime/activation_pool.h"

namespace tavix::detail {
namespace {

using PoolKernel = void (*)(float*, const float*, size_t, int, int);

// Image by image: the pooled planes of X, then each peer's planes of that image.
Tensor PooledConcat(const Tensor& X, const std::vector<const Tensor*>& inputs, int64_t OH,
                    int64_t OW, PoolKernel pool, const char* peer_error) {
  const int64_t N = X.shape[0], C = X.shape[1];
  int64_t channels = C;
  for (size_t i = 1; i < inputs.size(); ++i) {
    const Tensor* p = inputs[i];
    if (p == nullptr || p->shape.size() != 4 || p->shape[0] != N || p->shape[2] != OH ||
        p->shape[3] != OW || !Consistent(*p)) {
      ThrowOnnxError(peer_error);
    }
    channels += p->shape[1];
  }
  const std::vector<int64_t> shape = {N, channels, OH, OW};
  Tensor out(shape, ActivationPool::Acquire(ShapeElementCount(shape)));
  const size_t in_plane = static_cast<size_t>(X.shape[2]) * X.shape[3];
  const size_t out_plane = static_cast<size_t>(OH) * OW;
  float* dst = out.data.data();
  for (int64_t n = 0; n < N; ++n) {
    pool(dst, X.data.data() + n * C * in_plane, static_cast<size_t>(C),
         static_cast<int>(X.shape[2]), static_cast<int>(X.shape[3]));
    dst += C * out_plane;
    for (size_t i = 1; i < inputs.size(); ++i) {
      const size_t block = static_cast<size_t>(inputs[i]->shape[1]) * out_plane;
      if (block == 0) continue;
      std::memcpy(dst, inputs[i]->data.data() + n * block, block * sizeof(float));
      dst += block;
    }
  }
  return out;
}

}  // namespace

Tensor FusedMaxPoolConcatOp(const Node& node, const std::vector<const Tensor*>& inputs) {
  if (inputs.size() < 2 || inputs[0] == nullptr || inputs[1] == nullptr) {
    ThrowOnnxError("FusedMaxPoolConcat inputs");
  }
  const Tensor& X = *inputs[0];
  if (X.shape.size() != 4 || !Consistent(X)) ThrowOnnxError("FusedMaxPoolConcat shape");
  const int64_t H = X.shape[2], W = X.shape[3];
  const int axis = NormalizeAxis(static_cast<int>(node.AttrInt("axis", 1)), 4);
  const bool window = node.AttrInts("kernel_shape", {}) == std::vector<int64_t>{2, 2} &&
                      node.AttrInts("strides", {1, 1}) == std::vector<int64_t>{1, 1} && axis == 1 &&
                      H <= INT32_MAX && W <= INT32_MAX;
  const std::string auto_pad = node.AttrString("auto_pad", "NOTSET");
  if (window && auto_pad == "SAME_UPPER" && H >= 1 && W >= 1) {
    return PooledConcat(X, inputs, H, W, kernels::MaxPool2x2Same,
                        "FusedMaxPoolConcat same peer shape");
  }
  if (window && auto_pad == "NOTSET" &&
      node.AttrInts("pads", {0, 0, 0, 0}) == std::vector<int64_t>{0, 0, 0, 0} && H >= 2 && W >= 2) {
    return PooledConcat(X, inputs, H - 1, W - 1, kernels::MaxPool2x2Valid,
                        "FusedMaxPoolConcat peer shape");
  }
  Tensor pooled = PoolOp(node, X, false);
  Node concat = node;
  concat.op_type = "Concat";
  // The fused node's axis defaults to 1, Concat's to 0.
  if (!HasAttr(concat, "axis")) concat.attributes["axis"].i = 1;
  std::vector<const Tensor*> parts(inputs);
  parts[0] = &pooled;
  return ConcatOp(concat, parts);
}

}  // namespace tavix::detail
