/*
 * Validates and runs three fused blocks on NCHW tensors: depthwise then pointwise convolution, a
 * depthwise, expand, GELU, project and add block, and a max pool concatenated with a convolution.
 * Each operator checks ranks before it indexes shapes, then sizes and parameters, and only then
 * takes an output buffer from ActivationPool and hands raw pointers to the kernels. The first one
 * also chooses among device offload, a single-pass kernel and a two-stage fallback. Shared helpers
 * read strides and pads and treat an empty optional bias as absent.
 */
#include "recognizer/kernels/convolution/convolution.h"
#include "recognizer/kernels/elementwise/elementwise.h"
#include "recognizer/kernels/expand_gelu/expand_gelu_project.h"
#include "recognizer/kernels/pooling/pooling.h"
#include "recognizer/ops/fused_blocks.h"
#include "recognizer/ops/offload.h"
#include "recognizer/ops/op_util.h"
#include "recognizer/runtime/activation_pool.h"
#include "recognizer/kernels/convolution/fused_pointwise.h"
#include "recognizer/runtime/switches.h"
#include "recognizer/kernels/convolution/vector_only_convolutions.h"

namespace tavix::detail {
namespace {

// Says whether the single-pass kernel is worth trying for this shape. 5x5 kernels qualify by
// default, while 3x3 ones need the opt-in and a low, wide output: 24x160 passes, 32x160 does not.
// Both switches are read on the first call and kept for the process, so changing them later has no
// effect.
bool TryFusedKernelFor(int kh, int kw, int64_t OH, int64_t OW) {
  static const bool every_size = kernels::SwitchPresent(kernels::switches::kEnableAvx512DwpwFused);
  static const bool low_wide_3x3 = kernels::SwitchOptIn(kernels::switches::kEnableAvx512RecDwpw3,
                                                        kernels::switches::kDisableAvx512RecDwpw3);
  return every_size || (kh == 5 && kw == 5) ||
         (low_wide_3x3 && kh == 3 && kw == 3 && OH < 32 && OW >= 32);
}

struct DepthwiseGeometry {
  int64_t N, C, H, W, kh, kw, sh, sw, top, left, bottom, right;
};

// Strides and pads as the depthwise stage reads them; false when either list has the wrong
// length or a value the kernels cannot take.
bool ReadGeometry(const Node& node, const Tensor& X, const Tensor& Wd, DepthwiseGeometry* g) {
  // Missing attributes mean stride 1 and no padding. Pads are ordered top, left, bottom, right.
  // Callers must have checked that X and Wd have rank 4, since their shapes are indexed below.
  const std::vector<int64_t> s = node.AttrInts("strides", {1, 1});
  const std::vector<int64_t> p = node.AttrInts("pads", {0, 0, 0, 0});
  // On this return *g is left unset, so callers test the result first in their || chains and read
  // g only after it succeeded.
  if (s.size() != 2 || p.size() != 4) return false;
  *g = {X.shape[0], X.shape[1], X.shape[2], X.shape[3], Wd.shape[2], Wd.shape[3],
        s[0],       s[1],       p[0],       p[1],       p[2],        p[3]};
  return s[0] > 0 && s[1] > 0 && p[0] >= 0 && p[1] >= 0 && p[2] >= 0 && p[3] >= 0;
}

// Folds a null input and an input without data into one null pointer, so callers have a single
// test for "no bias".
const Tensor* Present(const Tensor* t) { return t != nullptr && !t->data.empty() ? t : nullptr; }

}  // namespace

// Activation codes are 0 none, 1 GELU, 2 hard swish and 3 ReLU. All three execution paths have to
// end with the same activation applied exactly once, so a new code needs handling in each of them.
Tensor FusedDepthwisePointwiseConvOp(const Node& node, const std::vector<const Tensor*>& inputs,
                                     Backend backend, bool constant_weights, int activation) {
  if (inputs.size() != 5) ThrowOnnxError("FusedDepthwisePointwiseConv inputs");
  for (const Tensor* t : inputs) {
    if (t == nullptr) ThrowOnnxError("FusedDepthwisePointwiseConv inputs");
  }
  const Tensor &X = *inputs[0], &Wd = *inputs[1], &Bd = *inputs[2], &Wp = *inputs[3],
               &Bp = *inputs[4];
  // Wd must have one weight plane per channel, and Wp must be a 1x1 convolution that takes the
  // channels of X. The rank tests come first because the later terms index the shapes.
  if (X.shape.size() != 4 || Wd.shape.size() != 4 || Wp.shape.size() != 4 || Wd.shape[1] != 1 ||
      Wp.shape[1] != X.shape[1] || Wp.shape[2] != 1 || Wp.shape[3] != 1) {
    ThrowOnnxError("invalid FusedDepthwisePointwiseConv shape");
  }
  const char* kParams = "invalid FusedDepthwisePointwiseConv parameters";
  DepthwiseGeometry g;
  const int64_t M = Wp.shape[0];
  // Biases are checked by element count, not by shape, because the kernels read them as flat
  // arrays of C and M floats.
  if (!ReadGeometry(node, X, Wd, &g) || g.N <= 0 || g.C <= 0 || M <= 0 || g.kh <= 0 || g.kw <= 0 ||
      Wd.shape[0] != g.C || static_cast<int64_t>(Bd.data.size()) != g.C ||
      static_cast<int64_t>(Bp.data.size()) != M || !Consistent(X) || !Consistent(Wd) ||
      !Consistent(Wp)) {
    ThrowOnnxError(kParams);
  }
  // For H = 48, a 5x5 kernel and pads of 2 on each side, stride 1 gives 47 / 1 + 1 = 48 and stride
  // 2 gives 47 / 2 + 1 = 24.
  const int64_t OH = (g.top + g.bottom + g.H - g.kh) / g.sh + 1;
  const int64_t OW = (g.left + g.right + g.W - g.kw) / g.sw + 1;
  // The padded size is compared with the kernel as well, since integer division rounds toward
  // zero. With a padded height of 1, kernel 2 and stride 2, the formula gives -1 / 2 + 1 = 1,
  // which OH < 1 alone would let through.
  if (g.H + g.top + g.bottom < g.kh || g.W + g.left + g.right < g.kw || OH < 1 || OW < 1) {
    ThrowOnnxError("invalid FusedDepthwisePointwiseConv output");
  }
  // Called for its range check alone; the plain casts to int further down depend on it. Bottom and
  // right are left out because they are never narrowed, having served only to compute OH and OW.
  for (int64_t d : {g.N, g.C, g.H, g.W, g.kh, g.kw, g.sh, g.sw, g.top, g.left, M, OH, OW}) {
    DimAsInt(d, kParams);
  }
  const std::vector<int64_t> shape = {g.N, M, OH, OW};
  Tensor out(shape, ActivationPool::Acquire(ShapeElementCount(shape)));
  if (TryOffloadDepthwisePointwiseConv(
          backend, out, X, Wd, Bd, Wp, Bp, static_cast<int>(g.sh), static_cast<int>(g.sw),
          static_cast<int>(g.top), static_cast<int>(g.left), constant_weights, activation == 1)) {
    // The device applies GELU only; the other fused activations follow here.
    float* o = out.data.data();
    // These passes work in place on the buffer the device filled. GELU has no line here because
    // the offload call was already told about it through its last argument.
    if (activation == 2) kernels::HardSwish(o, o, out.data.size());
    if (activation == 3) kernels::Relu(o, o, out.data.size());
    return out;
  }
  const int n = static_cast<int>(g.N), c = static_cast<int>(g.C), m = static_cast<int>(M);
  const int h = static_cast<int>(g.H), w = static_cast<int>(g.W);
  const int oh = static_cast<int>(OH), ow = static_cast<int>(OW);
  const int kh = static_cast<int>(g.kh), kw = static_cast<int>(g.kw);
  const int sh = static_cast<int>(g.sh), sw = static_cast<int>(g.sw);
  const int top = static_cast<int>(g.top), left = static_cast<int>(g.left);
  // The single-pass kernel numbers activations differently: GELU 1 becomes 3, hard swish 2 stays 2
  // and ReLU 3 becomes 1. Codes outside 0 to 3 run with none, as they do in the fallback below.
  static constexpr int kKernelActivation[4] = {0, 3, 2, 1};
  const int kernel_activation =
      activation >= 0 && activation < 4 ? kKernelActivation[activation] : 0;
  // This kernel is given only h and w, with no separate output size, so it is tried only when the
  // output matches the input. If it returns false, control falls through and the two-stage path
  // fills out.
  if (OH == g.H && OW == g.W && TryFusedKernelFor(kh, kw, OH, OW) &&
      kernels::DepthwisePointwiseConvFused(out.data.data(), X.data.data(), Wd.data.data(),
                                           Bd.data.data(), Wp.data.data(), Bp.data.data(), n, c, m,
                                           h, w, kh, kw, sh, sw, top, left, kernel_activation)) {
    return out;
  }
  // The cast makes the product size_t before multiplying, so a large plane does not overflow int.
  const size_t plane = static_cast<size_t>(oh) * ow;
  // Holds the depthwise result for the whole batch, with C channels at the output size, as input
  // to the pointwise stage.
  Tensor t({g.N, g.C, OH, OW}, ActivationPool::Acquire(static_cast<size_t>(n) * c * plane));
  kernels::DepthwiseConvBatch(t.data.data(), X.data.data(), Wd.data.data(), Bd.data.data(), n, c, h,
                              w, oh, ow, kh, kw, sh, sw, top, left);
  float* o = out.data.data();
  // Hard swish and ReLU have pointwise kernels that include them, so only GELU needs a second pass
  // over the output.
  if (activation == 2) {
    kernels::PointwiseConvHardSwishBatch(o, t.data.data(), Wp.data.data(), Bp.data.data(), n, m, c,
                                         plane);
  } else if (activation == 3) {
    kernels::PointwiseConvReluBatch(o, t.data.data(), Wp.data.data(), Bp.data.data(), n, m, c,
                                    plane);
  } else {
    kernels::PointwiseConvBatch(o, t.data.data(), Wp.data.data(), Bp.data.data(), n, m, c, plane);
    // The last argument is the element count of one image. The division relies on N > 0, which was
    // checked above.
    if (activation == 1) kernels::Gelu(o, o, out.data.size(), out.data.size() / n);
  }
  return out;
}

// The result has the shape of X, so the projection must return from E to the original C channels
// for the final add. Inputs are X, depthwise weights and bias, expand weights and bias, then
// project weights and bias.
Tensor FusedDepthwiseExpandGeluProjectAddOp(const Node& node,
                                            const std::vector<const Tensor*>& inputs) {
  const char* kInputs = "FusedDepthwiseExpandGeluProjectAdd inputs";
  if (inputs.size() != 7) ThrowOnnxError(kInputs);
  // Inputs 4 and 6, the expand and project biases, are left out because they may be null. The
  // depthwise bias at 2 is required.
  for (size_t i : {0, 1, 2, 3, 5}) {
    if (inputs[i] == nullptr) ThrowOnnxError(kInputs);
  }
  const Tensor &X = *inputs[0], &Wd = *inputs[1], &Bd = *inputs[2], &We = *inputs[3],
               &Wp = *inputs[5];
  const Tensor *Be = Present(inputs[4]), *Bp = Present(inputs[6]);
  if (X.shape.size() != 4 || Wd.shape.size() != 4 || We.shape.size() != 4 || Wp.shape.size() != 4 ||
      Wd.shape[1] != 1 || We.shape[2] != 1 || We.shape[3] != 1 || Wp.shape[2] != 1 ||
      Wp.shape[3] != 1) {
    ThrowOnnxError("invalid FusedDepthwiseExpandGeluProjectAdd shape");
  }
  DepthwiseGeometry g;
  const int64_t E = We.shape[0];
  // The operator keeps the input's size, which only the 3x3 stride-1 pad-1 depthwise stage the
  // rewrite makes does; any other geometry would be computed on the wrong windows.
  if (!ReadGeometry(node, X, Wd, &g) || g.N <= 0 || g.C <= 0 || E <= 0 || Wd.shape[0] != g.C ||
      We.shape[1] != g.C || Wp.shape[0] != g.C || Wp.shape[1] != E ||
      static_cast<int64_t>(Bd.data.size()) != g.C || g.kh != 3 || g.kw != 3 || g.sh != 1 ||
      g.sw != 1 || g.top != 1 || g.left != 1 || g.bottom != 1 || g.right != 1 || !Consistent(X) ||
      !Consistent(Wd) || !Consistent(We) || !Consistent(Wp)) {
    ThrowOnnxError("invalid FusedDepthwiseExpandGeluProjectAdd parameters");
  }
  // The optional biases are checked apart from the rest so that each reports its own message; an
  // absent one reaches the kernel as a null pointer.
  if (Be != nullptr && static_cast<int64_t>(Be->data.size()) != E) {
    ThrowOnnxError("expand bias shape");
  }
  if (Bp != nullptr && static_cast<int64_t>(Bp->data.size()) != g.C) {
    ThrowOnnxError("project bias shape");
  }
  const char* kParams = "invalid FusedDepthwiseExpandGeluProjectAdd parameters";
  Tensor out(X.shape, ActivationPool::Acquire(X.data.size()));
  kernels::DepthwiseExpandGeluProjectAdd(
      out.data.data(), X.data.data(), Wd.data.data(), Bd.data.data(), We.data.data(),
      Be != nullptr ? Be->data.data() : nullptr, Wp.data.data(),
      Bp != nullptr ? Bp->data.data() : nullptr, DimAsInt(g.N, kParams), DimAsInt(g.C, kParams),
      DimAsInt(E, kParams), DimAsInt(g.H, kParams), DimAsInt(g.W, kParams), 3, 3, 1, 1, 1, 1);
  return out;
}

// Output channels are the C1 pooled planes of P followed by the M convolution planes of X. The two
// inputs may differ in channels but must agree in batch size, height and width.
Tensor FusedConvMaxPoolConcatOp(const Node&, const std::vector<const Tensor*>& inputs) {
  if (inputs.size() < 3 || inputs[0] == nullptr || inputs[1] == nullptr || inputs[2] == nullptr) {
    ThrowOnnxError("FusedConvMaxPoolConcat inputs");
  }
  const Tensor &P = *inputs[0], &X = *inputs[1], &Wt = *inputs[2];
  // A bias is read only when there are exactly four inputs, and an empty one counts as none.
  const Tensor* bias = inputs.size() == 4 ? Present(inputs[3]) : nullptr;
  if (P.shape.size() != 4 || X.shape.size() != 4 || Wt.shape.size() != 4) {
    ThrowOnnxError("FusedConvMaxPoolConcat shape");
  }
  const int64_t N = P.shape[0], C1 = P.shape[1], H = P.shape[2], W = P.shape[3];
  const int64_t Ce = X.shape[1], M = Wt.shape[0];
  const char* kConv = "FusedConvMaxPoolConcat conv";
  if (X.shape[0] != N || X.shape[2] != H || X.shape[3] != W || Wt.shape[1] != Ce ||
      Wt.shape[2] != 2 || Wt.shape[3] != 2 || !Consistent(P) || !Consistent(X) || !Consistent(Wt) ||
      (bias != nullptr && static_cast<int64_t>(bias->data.size()) != M)) {
    ThrowOnnxError(kConv);
  }
  const std::vector<int64_t> shape = {N, C1 + M, H, W};
  Tensor out(shape, ActivationPool::Acquire(ShapeElementCount(shape)));
  const int h = DimAsInt(H, kConv), w = DimAsInt(W, kConv);
  const int ce = DimAsInt(Ce, kConv), m = DimAsInt(M, kConv);
  const size_t plane = static_cast<size_t>(h) * w;
  // Floats per output image. The inputs have other strides, C1 * plane for P and ce * plane for X,
  // so each pointer below advances by its own amount.
  const size_t image = static_cast<size_t>(C1 + M) * plane;
  // Image by image, its pooled planes and then its convolution planes: the channel
  // concatenation for every batch size.
  for (int64_t n = 0; n < N; ++n) {
    float* dst = out.data.data() + n * image;
    kernels::MaxPool2x2Same(dst, P.data.data() + n * C1 * plane, static_cast<size_t>(C1), h, w);
    // Writes straight after the pooled planes, so no separate concatenation copy is needed. With
    // C1 = 32, the first convolution plane of an image is its plane 32.
    kernels::Conv2d(dst + C1 * plane, X.data.data() + n * ce * plane, Wt.data.data(),
                    bias != nullptr ? bias->data.data() : nullptr, ce, m, h, w, h, w, 2, 2, 1, 1, 0,
                    0, true);
  }
  return out;
}

}  // namespace tavix::detail
