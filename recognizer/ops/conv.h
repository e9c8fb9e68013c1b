// The convolution operator ("Conv" and the fused convolutions that differ only in activation).
#pragma once

#include <cstdint>
#include <vector>

#include "recognizer/kernels/convolution/affine_hard_swish.h"
#include "recognizer/model/backend.h"
#include "recognizer/model/graph.h"

namespace tavix::detail {

struct ConvOptions {
  // ReLU fused into the convolution where the chosen path can (see relu_applied below).
  bool relu = false;
  // At most one activation applied to the result afterwards; with relu none may be set.
  FusedActivation activation;
  Backend backend = Backend::Cpu;
  bool constant_weights = false;
  // An affine-HardSwish chain after everything else (none with relu): at the stores of the 1x1
  // and depthwise drivers, as a pass over the result on the other paths.
  const kernels::AffineHardSwish* affine_hard_swish = nullptr;
};

// The sizes of one convolution, its attributes resolved (auto_pad included) and checked.
struct ConvGeometry {
  int64_t N, Cin, H, W;    // input
  int64_t M, Cg, kh, kw;   // weight [M, Cg, kh, kw]
  int64_t sh, sw, dh, dw;  // strides, dilations
  int64_t top, left, bottom, right;
  int64_t OH, OW;
  int64_t group;
};

// How the convolution is computed; every path gives the values of the plain loop.
enum class ConvPath {
  kEmpty,      // no output value
  kSmallGemm,  // small 3x3 images: im2col and a product
  kPointwise,  // 1x1, stride 1, no padding (grouped too)
  kDepthwise,  // one channel per group
  kDirect,     // group 1: the direct kernels
  kGeneric,    // everything else: the plain loop
};

// "Conv needs NCHW", "invalid tensor shape" or "invalid Conv parameters" for what cannot run.
ConvGeometry ConvShape(const Node& node, const Tensor& X, const Tensor& W);
ConvPath ChooseConvPath(const ConvGeometry& g, Backend backend);

// relu_applied (may be null) reports whether the chosen path fused the ReLU; every 1x1 path
// fuses it and reports it.
Tensor ConvOp(const Node& node, const std::vector<const Tensor*>& inputs,
              const ConvOptions& options, bool* relu_applied = nullptr);

}  // namespace tavix::detail
