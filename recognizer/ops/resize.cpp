#include "recognizer/ops/resize.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "recognizer/kernels/elementwise/elementwise.h"
#include "recognizer/kernels/pooling/pooling.h"
#include "recognizer/ops/offload.h"
#include "recognizer/ops/op_util.h"
#include "recognizer/runtime/activation_pool.h"

namespace tavix::detail {
namespace {

// Positions are 32-bit: both tensors must stay below 2^31 values.
constexpr uint64_t kMaxValues = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());

struct Modes {
  bool nearest;
  bool align_corners;
  bool asymmetric;
  bool floor_rounding;
};

Modes ModesOf(const Node& node) {
  Modes m;
  m.nearest = node.AttrString("mode", "nearest") == "nearest";
  const std::string transform = node.AttrString("coordinate_transformation_mode", "half_pixel");
  m.align_corners = transform == "align_corners";
  m.asymmetric = transform == "asymmetric";
  m.floor_rounding = node.AttrString("nearest_mode", "round_prefer_floor") == "floor";
  return m;
}

int64_t SizeValue(float v) {
  const int64_t s = SaturatingInt64(v, "Resize sizes/scales invalid");
  if (s < 0) ThrowOnnxError("Resize sizes/scales invalid");
  return s;
}

}  // namespace

Tensor ResizeOp(const Node& node, const std::vector<const Tensor*>& inputs) {
  const Tensor* X = InputAt(inputs, 0);
  if (X == nullptr || X->shape.size() != 4) ThrowOnnxError("Resize needs NCHW");
  if (!Consistent(*X) || X->data.size() > kMaxValues) ThrowOnnxError("invalid tensor shape");
  const int64_t N = X->shape[0], C = X->shape[1], H = X->shape[2], W = X->shape[3];
  int64_t out_h, out_w;
  float scale_h, scale_w;
  const Tensor* sizes = InputAt(inputs, 3);
  const Tensor* scales = InputAt(inputs, 2);
  if (inputs.size() >= 4 && sizes != nullptr && !sizes->data.empty()) {
    if (sizes->data.size() < 4) ThrowOnnxError("Resize sizes/scales invalid");
    out_h = SizeValue(sizes->data[2]);
    out_w = SizeValue(sizes->data[3]);
    scale_h = static_cast<float>(out_h) / static_cast<float>(H);
    scale_w = static_cast<float>(out_w) / static_cast<float>(W);
  } else {
    if (scales == nullptr) ThrowOnnxError("Resize sizes/scales missing");
    if (scales->data.size() < 4) ThrowOnnxError("Resize sizes/scales invalid");
    scale_h = scales->data[2];
    scale_w = scales->data[3];
    // A negative or NaN scale has no size.
    if (!(scale_h >= 0.0f) || !(scale_w >= 0.0f)) ThrowOnnxError("Resize sizes/scales invalid");
    out_h = SizeValue(std::floor(static_cast<float>(H) * scale_h));
    out_w = SizeValue(std::floor(static_cast<float>(W) * scale_w));
  }
  const std::vector<int64_t> out_shape = {N, C, out_h, out_w};
  const uint64_t count = ShapeElementCount(out_shape);
  if (count > kMaxValues) ThrowOnnxError("invalid tensor shape");
  Tensor out(out_shape, ActivationPool::Acquire(count));
  if (count == 0) return out;
  const Modes m = ModesOf(node);
  const float* x = X->data.data();
  float* y = out.data.data();
  const int64_t planes = N * C;
  if (m.nearest && m.asymmetric && m.floor_rounding && scale_h >= 1.0f && scale_w >= 1.0f &&
      scale_h == std::floor(scale_h) && scale_w == std::floor(scale_w) &&
      static_cast<int64_t>(std::lround(scale_h)) * H == out_h &&
      static_cast<int64_t>(std::lround(scale_w)) * W == out_w) {
    const int64_t fh = std::lround(scale_h), fw = std::lround(scale_w);
    for (int64_t p = 0; p < planes; ++p) {
      for (int64_t iy = 0; iy < H; ++iy) {
        const float* src = x + (p * H + iy) * W;
        float* first = y + (p * out_h + iy * fh) * out_w;
        for (int64_t ix = 0; ix < W; ++ix) {
          for (int64_t r = 0; r < fw; ++r) first[ix * fw + r] = src[ix];
        }
        for (int64_t r = 1; r < fh; ++r) {
          std::memcpy(first + r * out_w, first, sizeof(float) * out_w);
        }
      }
    }
    return out;
  }
  auto source = [&](int64_t o, int64_t in, int64_t out_n, float scale) {
    if (m.align_corners) {
      return out_n == 1 ? 0.0f
                        : static_cast<float>(in - 1) * static_cast<float>(o) /
                              static_cast<float>(out_n - 1);
    }
    if (m.asymmetric) return static_cast<float>(o) / scale;
    return (static_cast<float>(o) + 0.5f) / scale - 0.5f;
  };
  auto clamp = [](int64_t v, int64_t n) { return std::min(std::max<int64_t>(v, 0), n - 1); };
  for (int64_t p = 0; p < planes; ++p) {
    const float* plane = x + p * H * W;
    for (int64_t oy = 0; oy < out_h; ++oy) {
      const float sy = source(oy, H, out_h, scale_h);
      for (int64_t ox = 0; ox < out_w; ++ox) {
        const float sx = source(ox, W, out_w, scale_w);
        float v;
        if (m.nearest) {
          const float ry = m.floor_rounding ? std::floor(sy) : std::floor(sy + 0.5f);
          const float rx = m.floor_rounding ? std::floor(sx) : std::floor(sx + 0.5f);
          v = plane[clamp(static_cast<int64_t>(ry), H) * W + clamp(static_cast<int64_t>(rx), W)];
        } else {
          const float fy0 = std::floor(sy), fx0 = std::floor(sx);
          const float fy = sy - fy0, fx = sx - fx0;
          const int64_t y0 = clamp(static_cast<int64_t>(fy0), H);
          const int64_t y1 = clamp(static_cast<int64_t>(fy0) + 1, H);
          const int64_t x0 = clamp(static_cast<int64_t>(fx0), W);
          const int64_t x1 = clamp(static_cast<int64_t>(fx0) + 1, W);
          v = (fx * plane[y0 * W + x1] + (1 - fx) * plane[y0 * W + x0]) * (1 - fy) +
              (fx * plane[y1 * W + x1] + (1 - fx) * plane[y1 * W + x0]) * fy;
        }
        y[(p * out_h + oy) * out_w + ox] = v;
      }
    }
  }
  return out;
}

Tensor FusedNearestResizeAddOp(const Node& node, const std::vector<const Tensor*>& inputs,
                               Backend backend) {
  if (node.inputs.size() < 2 || inputs.size() != node.inputs.size() || inputs.front() == nullptr ||
      inputs.back() == nullptr) {
    ThrowOnnxError("FusedNearestResizeAdd inputs");
  }
  const Tensor& X = *inputs.front();
  const Tensor& S = *inputs.back();
  const std::vector<const Tensor*> resize_inputs(inputs.begin(), inputs.end() - 1);
  const Modes m = ModesOf(node);
  if (X.shape.size() == 4 && S.shape.size() == 4 && m.nearest && m.asymmetric && m.floor_rounding &&
      Consistent(X) && Consistent(S)) {
    const int64_t N = X.shape[0], C = X.shape[1], H = X.shape[2], W = X.shape[3];
    const Tensor* sizes = InputAt(resize_inputs, 3);
    const Tensor* scales = InputAt(resize_inputs, 2);
    bool doubling = false;
    if (sizes != nullptr && sizes->data.size() >= 4) {
      doubling = SizeValue(sizes->data[2]) == 2 * H && SizeValue(sizes->data[3]) == 2 * W;
    } else if (scales != nullptr && scales->data.size() >= 4) {
      doubling = scales->data[2] == 2.0f && scales->data[3] == 2.0f;
    }
    const std::vector<int64_t> want = {N, C, 2 * H, 2 * W};
    if (doubling && S.shape == want && S.data.size() <= kMaxValues) {
      // An admitted device would compute the sum; none does here, so the CPU kernel follows.
      static_cast<void>(NearestResizeAddOffloadAdmitted(backend, N, C, H, W));
      Tensor out(S.shape, ActivationPool::Acquire(S.data.size()));
      kernels::NearestResize2xAdd(out.data.data(), X.data.data(), S.data.data(),
                                  static_cast<int>(N), static_cast<int>(C), static_cast<int>(H),
                                  static_cast<int>(W));
      return out;
    }
  }
  Tensor out = ResizeOp(node, resize_inputs);
  if (out.shape != S.shape || S.data.size() != out.data.size()) {
    ThrowOnnxError("FusedNearestResizeAdd shape");
  }
  kernels::BinaryInplace(out.data.data(), S.data.data(), out.data.size(), kernels::BinaryOp::kAdd);
  return out;
}

}  // namespace tavix::detail
