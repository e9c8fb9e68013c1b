#include <cstdio>

#include "recognizer/kernels/convolution/convolution.h"
#include "recognizer/ops/fused_blocks.h"
#include "recognizer/ops/op_util.h"
#include "recognizer/runtime/activation_pool.h"
#include "recognizer/kernels/convolution/fused_pointwise.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {

Tensor FusedPointwiseDepthwiseConvOp(const Node&, const std::vector<const Tensor*>& inputs,
                                     bool relu, Backend, bool) {
  if (inputs.size() != 5) ThrowOnnxError("FusedPointwiseDepthwiseConv inputs");
  for (const Tensor* t : inputs) {
    if (t == nullptr) ThrowOnnxError("FusedPointwiseDepthwiseConv inputs");
  }
  const Tensor &X = *inputs[0], &Wp = *inputs[1], &Bp = *inputs[2], &Wd = *inputs[3],
               &Bd = *inputs[4];
  if (X.shape.size() != 4 || Wp.shape.size() != 4 || Wd.shape.size() != 4 || Wp.shape[2] != 1 ||
      Wp.shape[3] != 1 || Wd.shape[1] != 1 || Wd.shape[2] != 3 || Wd.shape[3] != 3 ||
      Wp.shape[1] != X.shape[1] || Wd.shape[0] != Wp.shape[0]) {
    ThrowOnnxError("invalid FusedPointwiseDepthwiseConv shape");
  }
  const int64_t cout = Wp.shape[0];
  for (int64_t d : {X.shape[0], X.shape[1], cout, X.shape[2], X.shape[3]}) {
    if (d <= 0 || d > INT32_MAX) ThrowOnnxError("invalid FusedPointwiseDepthwiseConv parameters");
  }
  if (static_cast<int64_t>(Bp.data.size()) != cout ||
      static_cast<int64_t>(Bd.data.size()) != cout || !Consistent(X) || !Consistent(Wp) ||
      !Consistent(Wd)) {
    ThrowOnnxError("invalid FusedPointwiseDepthwiseConv parameters");
  }
  const int N = static_cast<int>(X.shape[0]), Cin = static_cast<int>(X.shape[1]);
  const int Cout = static_cast<int>(cout);
  const int H = static_cast<int>(X.shape[2]), W = static_cast<int>(X.shape[3]);
  const std::vector<int64_t> shape = {X.shape[0], cout, X.shape[2], X.shape[3]};
  const uint64_t count = ShapeElementCount(shape);
  Tensor out(shape, ActivationPool::Acquire(count));
  if (kernels::SwitchPresent(kernels::switches::kDumpShapes)) {
    std::fprintf(stderr, "pwdw%s %dx%dx%dx%d -> %dx%dx%d\n", relu ? "_relu" : "", N, Cin, H, W,
                 Cout, H, W);
  }
  if (kernels::PointwiseDepthwiseConvFused(out.data.data(), X.data.data(), Wp.data.data(),
                                           Bp.data.data(), Wd.data.data(), Bd.data.data(), N, Cin,
                                           Cout, H, W, relu)) {
    return out;
  }
  Tensor mid(shape, ActivationPool::Acquire(count));
  const size_t plane = static_cast<size_t>(H) * W;
  if (relu) {
    kernels::PointwiseConvReluBatch(mid.data.data(), X.data.data(), Wp.data.data(), Bp.data.data(),
                                    N, Cout, Cin, plane);
  } else {
    kernels::PointwiseConvBatch(mid.data.data(), X.data.data(), Wp.data.data(), Bp.data.data(), N,
                                Cout, Cin, plane);
  }
  kernels::DepthwiseConvBatch(out.data.data(), mid.data.data(), Wd.data.data(), Bd.data.data(), N,
                              Cout, H, W, H, W, 3, 3, 1, 1, 1, 1);
  return out;
}

}  // namespace tavix::detail
