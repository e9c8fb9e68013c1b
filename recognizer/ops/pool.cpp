#include "recognizer/ops/pool.h"

#include "recognizer/kernels/normalization/normalization.h"
#include "recognizer/kernels/pooling/pooling.h"
#include "recognizer/ops/op_util.h"
#include "recognizer/runtime/activation_pool.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

constexpr const char* kInvalid = "invalid pool parameters";

// Attributes that would change the result are refused rather than ignored; implementing them
// is not asked of this operator.
void RefuseUnsupported(const Node& node, bool average, const std::vector<int64_t>& pads) {
  if (node.AttrInt("ceil_mode", 0) != 0) ThrowOnnxError("pool ceil_mode unsupported");
  for (int64_t d : node.AttrInts("dilations", {})) {
    if (d != 1) ThrowOnnxError("pool dilations unsupported");
  }
  if (!average && node.AttrInt("storage_order", 0) != 0) {
    ThrowOnnxError("pool storage_order unsupported");
  }
  bool padded = false;
  for (int64_t p : pads) padded |= p != 0;
  if (average && padded && node.AttrInt("count_include_pad", 0) != 0) {
    ThrowOnnxError("pool count_include_pad unsupported");
  }
}

}  // namespace

Tensor PoolOp(const Node& node, const Tensor& X, bool average) {
  if (X.shape.size() != 4) ThrowOnnxError("Pool needs NCHW");
  const std::vector<int64_t> kernel = node.AttrInts("kernel_shape", {});
  if (kernel.size() != 2) ThrowOnnxError("pool kernel missing");
  if (!Consistent(X)) ThrowOnnxError("invalid tensor shape");
  const std::vector<int64_t> strides = node.AttrInts("strides", {1, 1});
  std::vector<int64_t> pads = node.AttrInts("pads", {0, 0, 0, 0});
  const std::string auto_pad = node.AttrString("auto_pad", "NOTSET");
  const int64_t kh = kernel[0], kw = kernel[1];
  const int64_t sh = strides.size() > 0 ? strides[0] : 1;
  const int64_t sw = strides.size() > 1 ? strides[1] : 1;
  if (kh < 1 || kw < 1 || sh < 1 || sw < 1) ThrowOnnxError(kInvalid);
  pads.resize(4, 0);
  const int64_t N = X.shape[0], C = X.shape[1], H = X.shape[2], W = X.shape[3];
  int64_t oh, ow;
  if (auto_pad == "SAME_UPPER" || auto_pad == "SAME_LOWER") {
    oh = (H + sh - 1) / sh;
    ow = (W + sw - 1) / sw;
    const int64_t th = std::max<int64_t>(0, (oh - 1) * sh + kh - H);
    const int64_t tw = std::max<int64_t>(0, (ow - 1) * sw + kw - W);
    pads[0] = auto_pad == "SAME_LOWER" ? (th + 1) / 2 : th / 2;
    pads[1] = auto_pad == "SAME_LOWER" ? (tw + 1) / 2 : tw / 2;
    pads[2] = th - pads[0];
    pads[3] = tw - pads[1];
  } else {
    oh = (H + pads[0] + pads[2] - kh) / sh + 1;
    ow = (W + pads[1] + pads[3] - kw) / sw + 1;
  }
  for (int64_t p : pads) {
    if (p < 0) ThrowOnnxError(kInvalid);
  }
  if (oh < 1 || ow < 1) ThrowOnnxError(kInvalid);
  RefuseUnsupported(node, average, pads);
  for (int64_t d : {N, C, H, W, oh, ow, kh, kw, sh, sw}) DimAsInt(d, kInvalid);
  const std::vector<int64_t> out_shape = {N, C, oh, ow};
  Tensor out(out_shape, ActivationPool::Acquire(ShapeElementCount(out_shape)));
  const size_t planes = static_cast<size_t>(N) * C;
  const int h = static_cast<int>(H), w = static_cast<int>(W);
  if (!average && kh == 2 && kw == 2 && sh == 1 && sw == 1 && oh == H && ow == W &&
      pads == std::vector<int64_t>{0, 0, 1, 1}) {
    kernels::MaxPool2x2Same(out.data.data(), X.data.data(), planes, h, w);
    return out;
  }
  static const bool avg_fast_off =
      kernels::SwitchPresent(kernels::switches::kDisableAveragePool3x2Fastpath);
  if (!avg_fast_off && average && kh == 3 && kw == 2 && sh == 3 && sw == 2 && strides.size() == 2 &&
      pads == std::vector<int64_t>{0, 0, 0, 0} && oh == (H - 3) / 3 + 1 && ow == (W - 2) / 2 + 1) {
    kernels::AveragePool3x2Valid(out.data.data(), X.data.data(), planes, h, w);
    return out;
  }
  const float* x = X.data.data();
  float* y = out.data.data();
  for (size_t p = 0; p < planes; ++p) {
    const float* plane = x + p * H * W;
    for (int64_t oy = 0; oy < oh; ++oy) {
      for (int64_t ox = 0; ox < ow; ++ox) {
        float acc = average ? 0.0f : -3.4028235e38f;
        int count = 0;
        for (int64_t ky = 0; ky < kh; ++ky) {
          const int64_t iy = oy * sh + ky - pads[0];
          if (iy < 0 || iy >= H) continue;
          for (int64_t kx = 0; kx < kw; ++kx) {
            const int64_t ix = ox * sw + kx - pads[1];
            if (ix < 0 || ix >= W) continue;
            const float v = plane[iy * W + ix];
            acc = average ? acc + v : std::max(acc, v);
            ++count;
          }
        }
        // A window that covers padding only has no values: its average is 0, not 0 / 0.
        if (average) acc = count > 0 ? acc / static_cast<float>(count) : 0.0f;
        y[(p * oh + oy) * ow + ox] = acc;
      }
    }
  }
  return out;
}

Tensor GlobalAveragePoolOp(const Tensor& X) {
  if (X.shape.size() < 3) ThrowOnnxError("GlobalAveragePool rank");
  const std::vector<int64_t> spatial(X.shape.begin() + 2, X.shape.end());
  const uint64_t plane = ShapeElementCount(spatial);
  if (!Consistent(X)) ThrowOnnxError("invalid tensor shape");
  const std::vector<int64_t> out_shape = {X.shape[0], X.shape[1], 1, 1};
  const uint64_t planes = ShapeElementCount({X.shape[0], X.shape[1]});
  Tensor out(out_shape, std::vector<float>(planes, 0.0f));
  kernels::SpatialMean(out.data.data(), X.data.data(), planes, plane);
  return out;
}

}  // namespace tavix::detail
