#include "recognizer/ops/fused_misc.h"

#include <cstring>

#include "recognizer/kernels/elementwise/elementwise.h"
#include "recognizer/kernels/normalization/normalization.h"
#include "recognizer/ops/op_util.h"

namespace tavix::detail {
namespace {

struct Qkv {
  uint64_t B, N, H, D;
};

bool QkvShape(const Tensor& x, Qkv* q) {
  if (x.shape.size() != 5 || x.shape[2] != 3 || !Consistent(x)) return false;
  *q = {static_cast<uint64_t>(x.shape[0]), static_cast<uint64_t>(x.shape[1]),
        static_cast<uint64_t>(x.shape[3]), static_cast<uint64_t>(x.shape[4])};
  return true;
}

Tensor QkvPart(const Tensor& x, const Qkv& q, uint64_t p, float scale) {
  const std::vector<int64_t> shape = {x.shape[0], x.shape[3], x.shape[1], x.shape[4]};
  Tensor out(shape, std::vector<float>(q.B * q.H * q.N * q.D, 0.0f));
  for (uint64_t b = 0; b < q.B; ++b) {
    for (uint64_t h = 0; h < q.H; ++h) {
      for (uint64_t n = 0; n < q.N; ++n) {
        const float* src = x.data.data() + ((b * q.N + n) * 3 + p) * q.H * q.D + h * q.D;
        float* dst = out.data.data() + ((b * q.H + h) * q.N + n) * q.D;
        if (scale != 1.0f) {
          kernels::BinaryScalar(dst, src, q.D, scale, kernels::BinaryOp::kMul, false);
        } else if (q.D > 0) {
          std::memcpy(dst, src, q.D * sizeof(float));
        }
      }
    }
  }
  return out;
}

}  // namespace

void FusedSEGateMulOp(const Node& node, const std::vector<const Tensor*>& inputs, Tensor& dst) {
  if (inputs.size() != 5) ThrowOnnxError("FusedSEGateMul inputs");
  for (const Tensor* t : inputs) {
    if (t == nullptr) ThrowOnnxError("FusedSEGateMul inputs");
  }
  const Tensor &x = *inputs[0], &w1 = *inputs[1], &b1 = *inputs[2], &w2 = *inputs[3],
               &b2 = *inputs[4];
  if (x.shape.size() != 4 || w1.shape.size() != 4 || w2.shape.size() != 4 || w1.shape[2] != 1 ||
      w1.shape[3] != 1 || w2.shape[2] != 1 || w2.shape[3] != 1) {
    ThrowOnnxError("FusedSEGateMul shape");
  }
  const int64_t N = x.shape[0], C = x.shape[1], H = x.shape[2], W = x.shape[3];
  const int64_t Cm = w1.shape[0];
  if (N <= 0 || C <= 0 || H <= 0 || W <= 0 || w1.shape[1] != C || w2.shape[0] != C ||
      w2.shape[1] != Cm || static_cast<int64_t>(b1.data.size()) != Cm ||
      static_cast<int64_t>(b2.data.size()) != C || !Consistent(w1) || !Consistent(w2) ||
      !Consistent(x)) {
    ThrowOnnxError("FusedSEGateMul channels");
  }
  if (dst.shape != x.shape || dst.data.size() != x.data.size()) {
    ThrowOnnxError("FusedSEGateMul destination");
  }
  for (int64_t d : {N, C, Cm}) DimAsInt(d, "FusedSEGateMul channels");
  kernels::SqueezeExcitationGateInplace(
      dst.data.data(), w1.data.data(), b1.data.data(), w2.data.data(), b2.data.data(),
      static_cast<int>(N), static_cast<int>(C), static_cast<int>(Cm),
      static_cast<size_t>(H) * static_cast<size_t>(W), node.Attr("alpha").f, node.Attr("beta").f,
      node.AttrInt("residual", 0) != 0);
}

std::vector<Tensor> FusedQkvSplitOp(const Node& node, const Tensor& input) {
  Qkv q;
  if (node.outputs.size() != 3 || !QkvShape(input, &q)) ThrowOnnxError("FusedQkvSplit shape");
  std::vector<Tensor> parts;
  for (uint64_t p = 0; p < 3; ++p) parts.push_back(QkvPart(input, q, p, 1.0f));
  return parts;
}

Tensor FusedQkvSliceOp(const Node& node, const Tensor& input) {
  Qkv q;
  if (!HasAttr(node, "__diruv_qkv_projection") || !QkvShape(input, &q) ||
      static_cast<uint64_t>(node.AttrInt("__diruv_qkv_projection", -1)) > 2) {
    ThrowOnnxError("FusedQkvSlice shape");
  }
  const uint64_t p = static_cast<uint64_t>(node.AttrInt("__diruv_qkv_projection", 0));
  return QkvPart(input, q, p, AttrFloat(node, "__diruv_qkv_scale", 1.0f));
}

}  // namespace tavix::detail
