/*
 * Runs a 2-D convolution by choosing among several implementations according to its geometry.
 * ConvOp has ConvShape derive and check the sizes, validates bias and options, allocates the
 * output and hands a ConvRun to the path that ChooseConvPath names. Each path reports whether it
 * already applied the ReLU and, through a shared flag, whether it applied the affine hard-swish.
 * ConvOp passes the first answer to its caller and uses the second to avoid applying that
 * activation twice.
 */
#include "recognizer/ops/conv.h"

#include <fmt/format.h>

#include <cstdio>

#include "recognizer/kernels/convolution/convolution.h"
#include "recognizer/kernels/convolution/fused_pointwise.h"
#include "recognizer/kernels/elementwise/elementwise.h"
#include "recognizer/ops/offload.h"
#include "recognizer/ops/op_util.h"
#include "recognizer/ops/small_conv_gemm.h"
#include "recognizer/runtime/activation_pool.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

constexpr const char* kInvalid = "invalid Conv parameters";

// Narrows without a check of its own. ValidateConv has to run first, since it puts the sizes,
// strides and leading pads through DimAsInt.
int AsInt(int64_t v) { return static_cast<int>(v); }

// The bias, the activation choice and the 32-bit sizes the drivers take; the output's element
// count.
uint64_t ValidateConv(const ConvGeometry& g, const Tensor* bias, const ConvOptions& options) {
  // One bias value belongs to each output channel; a shorter bias would be read past its end by
  // the paths.
  if (bias != nullptr && static_cast<int64_t>(bias->data.size()) != g.M) {
    ThrowOnnxError("Conv bias shape");
  }
  const FusedActivation& a = options.activation;
  // Counts the requested activations by adding the flags as integers, so ReLU together with swish
  // gives 2 and is refused. The later code depends on this: it can apply whichever one is set
  // without deciding an order.
  if (static_cast<int>(options.relu) + a.sigmoid + a.hard_sigmoid + a.swish + a.hard_swish +
          a.gelu + (options.affine_hard_swish != nullptr) >
      1) {
    ThrowOnnxError("incompatible fused Conv activations");
  }
  const uint64_t count = ShapeElementCount({g.N, g.M, g.OH, g.OW});
  for (int64_t d : {g.N, g.Cin, g.H, g.W, g.M, g.kh, g.kw, g.OH, g.OW, g.sh, g.sw, g.top, g.left}) {
    DimAsInt(d, kInvalid);
  }
  return count;
}

// Bundles what the paths need, as raw pointers for the kernels and as tensors for the offload
// calls, both referring to the same data. It holds references to ConvOp's locals and arguments and
// must not outlive that call. Without a bias, both bias fields are null.
struct ConvRun {
  const Node& node;
  const ConvGeometry& g;
  const float* x;
  const float* w;
  const float* bias;
  float* y;
  Tensor& Y;
  const Tensor& X;
  const Tensor& Wt;
  const Tensor* Bias;
  const ConvOptions& options;
  bool dump;
  bool* affine_applied;  // set by the paths that apply options.affine_hard_swish at their stores
  size_t in_plane() const { return static_cast<size_t>(g.H) * g.W; }
  size_t out_plane() const { return static_cast<size_t>(g.OH) * g.OW; }
};

// Each path answers whether it fused the ReLU.
bool RunSmallGemm(const ConvRun& r) {
  const ConvGeometry& g = r.g;
  const int images = AsInt(g.N);
  // Lists a pointer for each of the N * Cin input planes, image by image. The input is contiguous,
  // so plane p starts at p * H * W.
  std::vector<const float*> planes(static_cast<size_t>(images) * AsInt(g.Cin));
  for (size_t p = 0; p < planes.size(); ++p) planes[p] = r.x + p * r.in_plane();
  // The kernel size can be written as 3, 3 because ChooseConvPath selects this path for 3x3
  // kernels alone.
  SmallConvIm2colGemm(r.y, planes, images, r.w, r.bias, AsInt(g.M), AsInt(g.H), AsInt(g.W),
                      AsInt(g.OH), AsInt(g.OW), 3, 3, AsInt(g.sh), AsInt(g.sw), AsInt(g.top),
                      AsInt(g.left), r.options.relu);
  return r.options.relu;
}

// Uses the input plane size for the output too: a 1x1 kernel with stride 1 and no padding keeps
// height and width.
bool RunPointwise(const ConvRun& r) {
  const ConvGeometry& g = r.g;
  const bool relu = r.options.relu;
  const int n_i = AsInt(g.N), cin = AsInt(g.Cin), m_i = AsInt(g.M);
  const size_t in_plane = r.in_plane();
  const int g_count = AsInt(g.group);
  if (g_count > 1) {
    // Each group reads cg input channels and writes mg output channels. With M = 8, Cin = 4 and 2
    // groups, group 1 of image 1 writes from plane 1 * 8 + 4 = 12, reads from plane 1 * 4 + 2 = 6,
    // and uses weights from offset 1 * 4 * 2 = 8 and bias from offset 4.
    const int mg = m_i / g_count;
    const int cg = AsInt(g.Cg);
    for (int n = 0; n < n_i; ++n) {
      for (int k = 0; k < g_count; ++k) {
        float* dst = r.y + (static_cast<size_t>(n) * m_i + k * mg) * in_plane;
        const float* src = r.x + (static_cast<size_t>(n) * cin + k * cg) * in_plane;
        const float* wg = r.w + static_cast<size_t>(k) * mg * cg;
        const float* bg = r.bias != nullptr ? r.bias + k * mg : nullptr;
        if (relu) {
          kernels::PointwiseConvRelu(dst, src, wg, bg, mg, cg, in_plane);
        } else {
          kernels::PointwiseConv(dst, src, wg, bg, mg, cg, in_plane);
        }
      }
    }
  } else if (r.bias == nullptr ||
             !TryOffloadPointwiseConv(r.options.backend, r.Y, r.X, r.Wt, r.Bias, relu,
                                      r.options.constant_weights, false, false, false, 0.0f, 0.0f,
                                      false)) {
    // Reached when the offload declined or when there is no bias, in which case it is not asked at
    // all.
    if (r.dump) {
      std::fprintf(stderr, "pw %s %dx%dx%dx%d -> %dx%dx%d\n", r.node.name.c_str(), n_i, cin,
                   AsInt(g.H), AsInt(g.W), m_i, AsInt(g.H), AsInt(g.W));
    }
    if (relu) {
      kernels::PointwiseConvReluBatch(r.y, r.x, r.w, r.bias, n_i, m_i, cin, in_plane);
    } else if (r.options.affine_hard_swish != nullptr) {
      // Applies the activation while storing and sets the flag so that ConvOp skips its separate
      // pass. The grouped branch and the offload leave the flag unset and rely on that pass.
      kernels::PointwiseConvAffineHardSwishBatch(r.y, r.x, r.w, r.bias, n_i, m_i, cin, in_plane,
                                                 *r.options.affine_hard_swish);
      *r.affine_applied = true;
    } else {
      kernels::PointwiseConvBatch(r.y, r.x, r.w, r.bias, n_i, m_i, cin, in_plane);
    }
  }
  // Every pointwise variant fuses the ReLU; saying so keeps the dispatcher's decision on this
  // flag alone.
  return relu;
}

// Returns false on all routes because none of them receives the ReLU flag; the caller of ConvOp
// learns from relu_applied that it is still due.
bool RunDepthwise(const ConvRun& r) {
  const ConvGeometry& g = r.g;
  if (TryOffloadDepthwiseConv(r.options.backend, r.Y, r.X, r.Wt, r.Bias, AsInt(g.sh), AsInt(g.sw),
                              AsInt(g.top), AsInt(g.left), r.options.constant_weights, false, false,
                              false)) {
    return false;
  }
  if (r.dump) {
    std::fprintf(stderr, "dw %s %dx%dx%dx%d -> %dx%dx%d k=%d s=%d\n", r.node.name.c_str(),
                 AsInt(g.N), AsInt(g.Cin), AsInt(g.H), AsInt(g.W), AsInt(g.M), AsInt(g.OH),
                 AsInt(g.OW), AsInt(g.kh), AsInt(g.sh));
  }
  if (r.options.affine_hard_swish != nullptr) {
    kernels::DepthwiseConvAffineHardSwishBatch(
        r.y, r.x, r.w, r.bias, AsInt(g.N), AsInt(g.Cin), AsInt(g.H), AsInt(g.W), AsInt(g.OH),
        AsInt(g.OW), AsInt(g.kh), AsInt(g.kw), AsInt(g.sh), AsInt(g.sw), AsInt(g.top),
        AsInt(g.left), *r.options.affine_hard_swish);
    *r.affine_applied = true;
    return false;
  }
  kernels::DepthwiseConvBatch(r.y, r.x, r.w, r.bias, AsInt(g.N), AsInt(g.Cin), AsInt(g.H),
                              AsInt(g.W), AsInt(g.OH), AsInt(g.OW), AsInt(g.kh), AsInt(g.kw),
                              AsInt(g.sh), AsInt(g.sw), AsInt(g.top), AsInt(g.left));
  return false;
}

bool RunDirect(const ConvRun& r) {
  const ConvGeometry& g = r.g;
  const bool relu = r.options.relu;
  const int n_i = AsInt(g.N), cin = AsInt(g.Cin), m_i = AsInt(g.M);
  // With the switch present the kernels run without ReLU and the path reports false, which leaves
  // the ReLU to the caller.
  const bool relu_fused = relu && !kernels::SwitchPresent(kernels::switches::kDisableFusedConvRelu);
  if (r.dump) {
    std::fprintf(stderr, "conv %s %s%dx%dx%dx%d -> %dx%dx%d k=%d s=%d pad=%d\n",
                 r.node.name.c_str(), relu ? "relu " : "", n_i, cin, AsInt(g.H), AsInt(g.W), m_i,
                 AsInt(g.OH), AsInt(g.OW), AsInt(g.kh), AsInt(g.sh), AsInt(g.top));
  }
  if (TryOffloadConv2d(r.options.backend, r.Y, r.X, r.Wt, r.Bias, AsInt(g.sh), AsInt(g.sw),
                       AsInt(g.top), AsInt(g.left), r.options.constant_weights, relu_fused, false,
                       false, false)) {
    return relu_fused;
  }
  // A single image gains nothing from the batch driver, so it goes through Conv2d, as does a whole
  // batch when batching is switched off. Both calls get the same geometry and ReLU flag.
  if (n_i < 2 || kernels::SwitchPresent(kernels::switches::kDisableConvBatch)) {
    for (int n = 0; n < n_i; ++n) {
      kernels::Conv2d(r.y + static_cast<size_t>(n) * m_i * r.out_plane(),
                      r.x + static_cast<size_t>(n) * cin * r.in_plane(), r.w, r.bias, cin, m_i,
                      AsInt(g.H), AsInt(g.W), AsInt(g.OH), AsInt(g.OW), AsInt(g.kh), AsInt(g.kw),
                      AsInt(g.sh), AsInt(g.sw), AsInt(g.top), AsInt(g.left), relu_fused);
    }
  } else {
    kernels::Conv2dBatch(r.y, r.x, r.w, r.bias, n_i, cin, m_i, AsInt(g.H), AsInt(g.W), AsInt(g.OH),
                         AsInt(g.OW), AsInt(g.kh), AsInt(g.kw), AsInt(g.sh), AsInt(g.sw),
                         AsInt(g.top), AsInt(g.left), relu_fused);
  }
  // The kernel shapes whose ReLU the dispatcher may trust; for the others it applies ReLU once
  // more, which leaves a ReLU result unchanged.
  const bool known_shape = (g.kh == 2 && g.kw == 2 && g.sh == 1 && g.sw == 1 && g.top == 0 &&
                            g.left == 0 && g.bottom == 0 && g.right == 0) ||
                           (g.kh == 3 && g.kw == 3 && g.sh == 2 && g.sw == 2) ||
                           (g.kh == 3 && g.kw == 3 && g.sh == 1 && g.sw == 1 && g.M >= 4);
  return relu_fused && known_shape;
}

// Computes the convolution straight from its definition and so covers what the other paths do not,
// such as dilation or groups wider than one channel. ReLU and the affine activation are left to
// later steps.
bool RunGeneric(const ConvRun& r) {
  const ConvGeometry& g = r.g;
  const int64_t mg = g.M / g.group;
  const int64_t in_plane = static_cast<int64_t>(r.in_plane());
  for (int64_t n = 0; n < g.N; ++n) {
    for (int64_t oc = 0; oc < g.M; ++oc) {
      // Output channels are split evenly over the groups: with M = 6 and 3 groups, mg is 2, so
      // channel 5 belongs to group 2 and reads the input channels from 2 * Cg on.
      const int64_t k = oc / mg;
      for (int64_t oy = 0; oy < g.OH; ++oy) {
        for (int64_t ox = 0; ox < g.OW; ++ox) {
          float v = r.bias != nullptr ? r.bias[oc] : 0.0f;
          for (int64_t ic = 0; ic < g.Cg; ++ic) {
            const float* plane = r.x + ((n * g.Cin) + k * g.Cg + ic) * in_plane;
            for (int64_t ky = 0; ky < g.kh; ++ky) {
              // Maps a kernel row to an input row. With top = 1, the first output row and kernel
              // row 0 give -1, which lies in the padding; skipping it has the effect of adding
              // zero. With dilation 2, kernel row 2 lands on row 3.
              const int64_t iy = oy * g.sh + ky * g.dh - g.top;
              if (iy < 0 || iy >= g.H) continue;
              for (int64_t kx = 0; kx < g.kw; ++kx) {
                const int64_t ix = ox * g.sw + kx * g.dw - g.left;
                if (ix < 0 || ix >= g.W) continue;
                // The weights are laid out as output channel, channel within the group, kernel
                // row, kernel column.
                v += r.w[((oc * g.Cg + ic) * g.kh + ky) * g.kw + kx] * plane[iy * g.W + ix];
              }
            }
          }
          r.y[((n * g.M + oc) * g.OH + oy) * g.OW + ox] = v;
        }
      }
    }
  }
  return false;
}

}  // namespace

// Turns the node's attributes and the two shapes into one set of sizes that the paths use without
// testing again. It throws on geometry they could not handle, and it runs before any output is
// allocated.
ConvGeometry ConvShape(const Node& node, const Tensor& X, const Tensor& Wt) {
  if (X.shape.size() != 4 || Wt.shape.size() != 4) ThrowOnnxError("Conv needs NCHW");
  if (!Consistent(X) || !Consistent(Wt)) ThrowOnnxError("invalid tensor shape");
  const std::vector<int64_t> strides = node.AttrInts("strides", {1, 1});
  const std::vector<int64_t> pads = node.AttrInts("pads", {0, 0, 0, 0});
  const std::vector<int64_t> dilations = node.AttrInts("dilations", {1, 1});
  const std::string auto_pad = node.AttrString("auto_pad", "NOTSET");
  ConvGeometry g{};
  g.group = node.AttrInt("group", 1);
  g.sh = Pick(strides, 0, 1), g.sw = Pick(strides, 1, 1);
  g.dh = Pick(dilations, 0, 1), g.dw = Pick(dilations, 1, 1);
  // Strides and dilations below 1 would divide by zero or walk backwards out of the input.
  if (g.sh < 1 || g.sw < 1 || g.dh < 1 || g.dw < 1) ThrowOnnxError(kInvalid);
  g.N = X.shape[0], g.Cin = X.shape[1], g.H = X.shape[2], g.W = X.shape[3];
  g.M = Wt.shape[0], g.Cg = Wt.shape[1], g.kh = Wt.shape[2], g.kw = Wt.shape[3];
  if (g.kh < 1 || g.kw < 1) ThrowOnnxError(kInvalid);
  g.top = Pick(pads, 0, 0), g.left = Pick(pads, 1, 0);
  // Missing end pads repeat the start pads, so pads {1, 2} also give bottom 1 and right 2.
  g.bottom = Pick(pads, 2, g.top), g.right = Pick(pads, 3, g.left);
  if (auto_pad == "SAME_UPPER" || auto_pad == "SAME_LOWER") {
    // SAME padding fixes the output at the input size divided by the stride, rounded up, and
    // derives the padding from it. For height 32, kernel 3 and stride 2, OH is 16 and th is 15 * 2
    // + 3 - 32 = 1. The odd row goes to the bottom for SAME_UPPER and to the top for SAME_LOWER.
    // Any explicit pads are replaced.
    g.OH = (g.H + g.sh - 1) / g.sh;
    g.OW = (g.W + g.sw - 1) / g.sw;
    const int64_t th = std::max<int64_t>(0, (g.OH - 1) * g.sh + (g.kh - 1) * g.dh + 1 - g.H);
    const int64_t tw = std::max<int64_t>(0, (g.OW - 1) * g.sw + (g.kw - 1) * g.dw + 1 - g.W);
    g.top = auto_pad == "SAME_UPPER" ? th / 2 : (th + 1) / 2;
    g.left = auto_pad == "SAME_UPPER" ? tw / 2 : (tw + 1) / 2;
    g.bottom = th - g.top;
    g.right = tw - g.left;
  } else {
    // A dilated kernel spans (kh - 1) * dh + 1 rows, so kernel 3 with dilation 2 covers 5.
    g.OH = (g.H + g.top + g.bottom - (g.kh - 1) * g.dh - 1) / g.sh + 1;
    g.OW = (g.W + g.left + g.right - (g.kw - 1) * g.dw - 1) / g.sw + 1;
  }
  if (g.top < 0 || g.left < 0 || g.bottom < 0 || g.right < 0) ThrowOnnxError(kInvalid);
  // The group test has to come before the remainder, which would otherwise divide by zero. The
  // paths rely on M and Cin splitting evenly across the groups.
  if (g.OH < 1 || g.OW < 1 || g.group < 1 || g.Cg * g.group != g.Cin || g.M % g.group != 0) {
    ThrowOnnxError(kInvalid);
  }
  return g;
}

// The first match wins, so the order matters: a 1x1 convolution with one channel per group meets
// both the pointwise and the depthwise conditions and runs as pointwise. Whatever no special case
// accepts ends in kGeneric.
ConvPath ChooseConvPath(const ConvGeometry& g, Backend backend) {
  const bool unit_dilation = g.dh == 1 && g.dw == 1;
  const bool pointwise = g.kh == 1 && g.kw == 1 && g.sh == 1 && g.sw == 1 && unit_dilation &&
                         g.top == 0 && g.left == 0 && g.bottom == 0 && g.right == 0;
  if (g.N == 0 || g.M == 0) return ConvPath::kEmpty;
  // The last condition needs at least two input channels: one gives 9, below 16, and two give 18.
  if (SmallConvGemmEnabled() && backend == Backend::Cpu && g.group == 1 && g.kh == 3 && g.kw == 3 &&
      unit_dilation && g.H <= 48 && g.Cin * 9 >= 16) {
    return ConvPath::kSmallGemm;
  }
  if (pointwise) return ConvPath::kPointwise;
  // One filter per channel: each output channel reads exactly the input channel with the same
  // index.
  if (g.group == g.Cin && g.group == g.M && g.Cg == 1 && unit_dilation) {
    return ConvPath::kDepthwise;
  }
  if (g.group == 1 && unit_dilation) return ConvPath::kDirect;
  return ConvPath::kGeneric;
}

Tensor ConvOp(const Node& node, const std::vector<const Tensor*>& inputs,
              const ConvOptions& options, bool* relu_applied) {
  const Tensor* X = InputAt(inputs, 0);
  const Tensor* Wt = InputAt(inputs, 1);
  if (X == nullptr || Wt == nullptr) ThrowOnnxError("Conv needs NCHW");
  const ConvGeometry g = ConvShape(node, *X, *Wt);
  // The bias is optional: it may be absent from the list or present as null, and both are treated
  // alike.
  const Tensor* bias_tensor = inputs.size() >= 3 ? inputs[2] : nullptr;
  const uint64_t count = ValidateConv(g, bias_tensor, options);
  if (relu_applied != nullptr) *relu_applied = false;

  Tensor out({g.N, g.M, g.OH, g.OW}, ActivationPool::Acquire(count));
  bool affine_applied = false;
  const ConvRun run{node,
                    g,
                    X->data.data(),
                    Wt->data.data(),
                    bias_tensor != nullptr ? bias_tensor->data.data() : nullptr,
                    out.data.data(),
                    out,
                    *X,
                    *Wt,
                    bias_tensor,
                    options,
                    kernels::SwitchPresent(kernels::switches::kDumpShapes),
                    &affine_applied};
  bool fused_relu = false;
  // An empty result skips the kernels, yet the shape is still returned and the activation steps
  // below still run on it.
  switch (count == 0 ? ConvPath::kEmpty : ChooseConvPath(g, options.backend)) {
    case ConvPath::kEmpty:
      break;
    case ConvPath::kSmallGemm:
      fused_relu = RunSmallGemm(run);
      break;
    case ConvPath::kPointwise:
      fused_relu = RunPointwise(run);
      break;
    case ConvPath::kDepthwise:
      fused_relu = RunDepthwise(run);
      break;
    case ConvPath::kDirect:
      fused_relu = RunDirect(run);
      break;
    case ConvPath::kGeneric:
      fused_relu = RunGeneric(run);
      break;
  }
  if (relu_applied != nullptr) *relu_applied = fused_relu;
  // Runs after the path because these activations work on finished output. ValidateConv allows one
  // activation at most, so this call and the affine pass below cannot both have work to do.
  ApplyFusedActivation(out, options.activation);
  if (options.affine_hard_swish != nullptr && !affine_applied) {
    kernels::AffineHardSwishPass(out.data.data(), out.data.size(), *options.affine_hard_swish);
  }
  return out;
}

}  // namespace tavix::detail
