#include "recognizer/ops/conv.h"

#include <fmt/format.h>

#include <cstdio>

#include "recognizer/kernels/convolution/convolution.h"
#include "recognizer/kernels/elementwise/elementwise.h"
#include "recognizer/ops/offload.h"
#include "recognizer/ops/op_util.h"
#include "recognizer/ops/small_conv_gemm.h"
#include "recognizer/runtime/activation_pool.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

constexpr const char* kInvalid = "invalid Conv parameters";

}  // namespace

Tensor ConvOp(const Node& node, const std::vector<const Tensor*>& inputs, bool relu, bool sigmoid,
              bool hard_sigmoid, float alpha, float beta, bool* relu_applied, Backend backend,
              bool constant_weights, bool swish, bool hard_swish, bool gelu) {
  const Tensor* X = InputAt(inputs, 0);
  const Tensor* Wt = InputAt(inputs, 1);
  if (X == nullptr || Wt == nullptr || X->shape.size() != 4 || Wt->shape.size() != 4) {
    ThrowOnnxError("Conv needs NCHW");
  }
  if (!Consistent(*X) || !Consistent(*Wt)) ThrowOnnxError("invalid tensor shape");
  const std::vector<int64_t> strides = node.AttrInts("strides", {1, 1});
  const std::vector<int64_t> pads = node.AttrInts("pads", {0, 0, 0, 0});
  const std::vector<int64_t> dilations = node.AttrInts("dilations", {1, 1});
  const int64_t group = node.AttrInt("group", 1);
  const std::string auto_pad = node.AttrString("auto_pad", "NOTSET");
  const int64_t sh = Pick(strides, 0, 1), sw = Pick(strides, 1, 1);
  const int64_t dh = Pick(dilations, 0, 1), dw = Pick(dilations, 1, 1);
  // Strides and dilations below 1 would divide by zero or walk backwards out of the input.
  if (sh < 1 || sw < 1 || dh < 1 || dw < 1) ThrowOnnxError(kInvalid);
  const int64_t N = X->shape[0], Cin = X->shape[1], H = X->shape[2], W = X->shape[3];
  const int64_t M = Wt->shape[0], Cg = Wt->shape[1], kh = Wt->shape[2], kw = Wt->shape[3];
  if (kh < 1 || kw < 1) ThrowOnnxError(kInvalid);
  int64_t top = Pick(pads, 0, 0), left = Pick(pads, 1, 0);
  int64_t bottom = Pick(pads, 2, top), right = Pick(pads, 3, left);
  int64_t OH, OW;
  if (auto_pad == "SAME_UPPER" || auto_pad == "SAME_LOWER") {
    OH = (H + sh - 1) / sh;
    OW = (W + sw - 1) / sw;
    const int64_t th = std::max<int64_t>(0, (OH - 1) * sh + (kh - 1) * dh + 1 - H);
    const int64_t tw = std::max<int64_t>(0, (OW - 1) * sw + (kw - 1) * dw + 1 - W);
    top = auto_pad == "SAME_UPPER" ? th / 2 : (th + 1) / 2;
    left = auto_pad == "SAME_UPPER" ? tw / 2 : (tw + 1) / 2;
    bottom = th - top;
    right = tw - left;
  } else {
    OH = (H + top + bottom - (kh - 1) * dh - 1) / sh + 1;
    OW = (W + left + right - (kw - 1) * dw - 1) / sw + 1;
  }
  if (top < 0 || left < 0 || bottom < 0 || right < 0) ThrowOnnxError(kInvalid);
  if (OH < 1 || OW < 1 || group < 1 || Cg * group != Cin || M % group != 0) {
    ThrowOnnxError(kInvalid);
  }
  const Tensor* bias_tensor = inputs.size() >= 3 ? inputs[2] : nullptr;
  if (bias_tensor != nullptr && static_cast<int64_t>(bias_tensor->data.size()) != M) {
    ThrowOnnxError("Conv bias shape");
  }
  if (static_cast<int>(relu) + sigmoid + hard_sigmoid + swish + hard_swish + gelu > 1) {
    ThrowOnnxError("incompatible fused Conv activations");
  }
  const std::vector<int64_t> out_shape = {N, M, OH, OW};
  const uint64_t count = ShapeElementCount(out_shape);
  // The drivers take 32-bit sizes.
  for (int64_t d : {N, Cin, H, W, M, kh, kw, OH, OW, sh, sw, top, left}) DimAsInt(d, kInvalid);
  if (relu_applied != nullptr) *relu_applied = false;

  Tensor out(out_shape, ActivationPool::Acquire(count));
  const float* x = X->data.data();
  const float* w = Wt->data.data();
  const float* bias = bias_tensor != nullptr ? bias_tensor->data.data() : nullptr;
  float* y = out.data.data();
  const int n_i = static_cast<int>(N), cin = static_cast<int>(Cin), h = static_cast<int>(H),
            wd = static_cast<int>(W), m_i = static_cast<int>(M), oh = static_cast<int>(OH),
            ow = static_cast<int>(OW), kh_i = static_cast<int>(kh), kw_i = static_cast<int>(kw),
            sh_i = static_cast<int>(sh), sw_i = static_cast<int>(sw), top_i = static_cast<int>(top),
            left_i = static_cast<int>(left);
  const size_t in_plane = static_cast<size_t>(H) * W;
  const size_t out_plane = static_cast<size_t>(OH) * OW;
  const bool dump = kernels::SwitchPresent(kernels::switches::kDumpShapes);
  const bool unit_dilation = dh == 1 && dw == 1;
  const bool pointwise = kh == 1 && kw == 1 && sh == 1 && sw == 1 && unit_dilation && top == 0 &&
                         left == 0 && bottom == 0 && right == 0;

  if (count == 0) {
    // Nothing to compute.
  } else if (SmallConvGemmEnabled() && backend == Backend::Cpu && group == 1 && kh == 3 &&
             kw == 3 && unit_dilation && H <= 48 && Cin * 9 >= 16) {
    for (int n = 0; n < n_i; ++n) {
      std::vector<const float*> planes(cin);
      for (int c = 0; c < cin; ++c) planes[c] = x + (static_cast<size_t>(n) * cin + c) * in_plane;
      SmallConvIm2colGemm(y + static_cast<size_t>(n) * m_i * out_plane, planes, w, bias, m_i, h, wd,
                          oh, ow, 3, 3, sh_i, sw_i, top_i, left_i, relu);
    }
    if (relu_applied != nullptr) *relu_applied = relu;
  } else if (pointwise) {
    const int g_count = static_cast<int>(group);
    const int mg = m_i / g_count;
    const int cg = static_cast<int>(Cg);
    if (g_count > 1) {
      for (int n = 0; n < n_i; ++n) {
        for (int g = 0; g < g_count; ++g) {
          float* dst = y + (static_cast<size_t>(n) * m_i + g * mg) * in_plane;
          const float* src = x + (static_cast<size_t>(n) * cin + g * cg) * in_plane;
          const float* wg = w + static_cast<size_t>(g) * mg * cg;
          const float* bg = bias != nullptr ? bias + g * mg : nullptr;
          if (relu) {
            kernels::PointwiseConvRelu(dst, src, wg, bg, mg, cg, in_plane);
          } else {
            kernels::PointwiseConv(dst, src, wg, bg, mg, cg, in_plane);
          }
        }
      }
    } else {
      if (bias == nullptr || !TryOffloadPointwiseConv(backend, constant_weights, *X, *Wt)) {
        if (dump) {
          std::fprintf(stderr, "pw %s %dx%dx%dx%d -> %dx%dx%d\n", node.name.c_str(), n_i, cin, h,
                       wd, m_i, h, wd);
        }
        if (relu) {
          kernels::PointwiseConvReluBatch(y, x, w, bias, n_i, m_i, cin, in_plane);
        } else {
          kernels::PointwiseConvBatch(y, x, w, bias, n_i, m_i, cin, in_plane);
        }
      }
    }
    // Every pointwise variant fuses the ReLU; saying so keeps the dispatcher's decision on this
    // flag alone.
    if (relu_applied != nullptr) *relu_applied = relu;
  } else if (group == Cin && group == M && Cg == 1 && unit_dilation) {
    if (dump) {
      std::fprintf(stderr, "dw %s %dx%dx%dx%d -> %dx%dx%d k=%d s=%d\n", node.name.c_str(), n_i, cin,
                   h, wd, m_i, oh, ow, kh_i, sh_i);
    }
    kernels::DepthwiseConvBatch(y, x, w, bias, n_i, cin, h, wd, oh, ow, kh_i, kw_i, sh_i, sw_i,
                                top_i, left_i);
  } else if (group == 1 && unit_dilation) {
    const bool relu_fused =
        relu && !kernels::SwitchPresent(kernels::switches::kDisableFusedConvRelu);
    if (dump) {
      std::fprintf(stderr, "conv %s %s%dx%dx%dx%d -> %dx%dx%d k=%d s=%d pad=%d\n",
                   node.name.c_str(), relu ? "relu " : "", n_i, cin, h, wd, m_i, oh, ow, kh_i, sh_i,
                   top_i);
    }
    if (n_i < 2 || kernels::SwitchPresent(kernels::switches::kDisableConvBatch)) {
      for (int n = 0; n < n_i; ++n) {
        kernels::Conv2d(y + static_cast<size_t>(n) * m_i * out_plane,
                        x + static_cast<size_t>(n) * cin * in_plane, w, bias, cin, m_i, h, wd, oh,
                        ow, kh_i, kw_i, sh_i, sw_i, top_i, left_i, relu_fused);
      }
    } else {
      kernels::Conv2dBatch(y, x, w, bias, n_i, cin, m_i, h, wd, oh, ow, kh_i, kw_i, sh_i, sw_i,
                           top_i, left_i, relu_fused);
    }
    const bool known_shape = (kh == 2 && kw == 2 && sh == 1 && sw == 1 && top == 0 && left == 0 &&
                              bottom == 0 && right == 0) ||
                             (kh == 3 && kw == 3 && sh == 2 && sw == 2) ||
                             (kh == 3 && kw == 3 && sh == 1 && sw == 1 && M >= 4);
    if (relu_applied != nullptr) *relu_applied = relu_fused && known_shape;
  } else {
    const int64_t mg = M / group;
    for (int64_t n = 0; n < N; ++n) {
      for (int64_t oc = 0; oc < M; ++oc) {
        const int64_t g = oc / mg;
        for (int64_t oy = 0; oy < OH; ++oy) {
          for (int64_t ox = 0; ox < OW; ++ox) {
            float v = bias != nullptr ? bias[oc] : 0.0f;
            for (int64_t ic = 0; ic < Cg; ++ic) {
              const float* plane = x + ((n * Cin) + g * Cg + ic) * static_cast<int64_t>(in_plane);
              for (int64_t ky = 0; ky < kh; ++ky) {
                const int64_t iy = oy * sh + ky * dh - top;
                if (iy < 0 || iy >= H) continue;
                for (int64_t kx = 0; kx < kw; ++kx) {
                  const int64_t ix = ox * sw + kx * dw - left;
                  if (ix < 0 || ix >= W) continue;
                  v += w[((oc * Cg + ic) * kh + ky) * kw + kx] * plane[iy * W + ix];
                }
              }
            }
            y[((n * M + oc) * OH + oy) * OW + ox] = v;
          }
        }
      }
    }
  }
  FusedActivation activation;
  activation.sigmoid = sigmoid;
  activation.hard_sigmoid = hard_sigmoid;
  activation.alpha = alpha;
  activation.beta = beta;
  activation.swish = swish;
  activation.hard_swish = hard_swish;
  activation.gelu = gelu;
  ApplyFusedActivation(out, activation);
  return out;
}

}  // namespace tavix::detail
