/*
 * Normalises each channel as x * scale + shift, alone or followed by an activation, on tensors
 * laid out as N items of C planes. Most Op forms allocate a result shaped like X and pass it to
 * their Into form, which validates the inputs, settles the coefficients and calls one kernel; the
 * HardSwish form does all of this itself. Coefficients arrive either already folded into scale and
 * shift or as scale, bias, mean and variance, which are folded here first. In the Into forms every
 * check precedes the kernel call, because the destination may be X itself.
 */
#include "recognizer/ops/batch_norm.h"

#include <cmath>

#include "recognizer/kernels/elementwise/elementwise.h"
#include "recognizer/kernels/normalization/normalization.h"
#include "recognizer/ops/op_util.h"

namespace tavix::detail {
namespace {

// plane is the number of values per channel of one item, so N * C * plane equals the data size.
// Shape {2, 5, 3, 4} gives N = 2, C = 5, plane = 12; a two-dim tensor gives plane = 1.
struct Planes {
  int N = 0, C = 0;
  size_t plane = 0;
};

// N, C and the plane size of X, which must have at least two dims and hold what its shape says.
Planes PlanesOf(const Tensor* X) {
  if (X == nullptr || X->shape.size() < 2) ThrowOnnxError("BatchNormalization rank");
  // This has to precede the division below, which comes out exact only when the data size matches
  // the shape.
  if (!Consistent(*X)) ThrowOnnxError("invalid tensor shape");
  Planes p;
  p.N = DimAsInt(X->shape[0], "invalid tensor shape");
  p.C = DimAsInt(X->shape[1], "invalid tensor shape");
  // The cast makes the product 64-bit: N = C = 65536 gives 2^32 rather than overflowing int.
  const uint64_t planes = static_cast<uint64_t>(p.N) * p.C;
  // An N or C of 0 would divide by zero, so such a tensor gets an empty plane instead.
  p.plane = planes == 0 ? 0 : X->data.size() / planes;
  return p;
}

// The kernels receive bare pointers, so the count is checked here. Only the number of values
// matters; a {1, C} tensor passes as well as a {C} one.
bool HoldsC(const Tensor* t, int C) {
  return t != nullptr && t->data.size() == static_cast<size_t>(C);
}

// Compares value counts only. The shape of out is neither checked nor set, so that stays with the
// caller.
void CheckOut(const Tensor& X, const Tensor& out) {
  if (out.data.size() != X.data.size()) ThrowOnnxError("invalid tensor shape");
}

// Coefficients of the five-input form without the input checks of BatchNormCoefficients, for
// the fused forms; the count checks stay, since reading past a short vector is never right.
void UnfoldedCoefficients(const Node& node, const std::vector<const Tensor*>& inputs, int C,
                          std::vector<float>& scale, std::vector<float>& shift) {
  // Inputs 1 to 4 are scale, bias, mean and variance. All are checked before the resizes below, so
  // a failure leaves the caller's vectors as they were.
  for (size_t i = 1; i <= 4; ++i) {
    if (!HoldsC(InputAt(inputs, i), C)) ThrowOnnxError("BatchNormalization coefficients");
  }
  const float eps = AttrFloat(node, "epsilon", 1e-5f);
  scale.resize(C);
  shift.resize(C);
  for (int c = 0; c < C; ++c) {
    // Rewrites (x - mean) / sqrt(var + eps) * s + b as x * scale + shift. With s = 2, b = 1, mean
    // = 3, var = 4 and eps near 0, scale is 1 and shift is 1 - 3 * 1 = -2, so x = 5 gives 3 both
    // ways. A positive eps keeps a variance of 0 from dividing by zero.
    scale[c] = inputs[1]->data[c] / std::sqrt(eps + inputs[4]->data[c]);
    // Uses the folded scale, so it must follow the line above.
    shift[c] = inputs[2]->data[c] - inputs[3]->data[c] * scale[c];
  }
}

using Kernel = void (*)(float*, const float*, const float*, const float*, int, int, size_t);

// The folded form (three inputs of C values) or the unfolded one, then the kernel into dst.
void FoldedOrUnfolded(const Node& node, const std::vector<const Tensor*>& inputs, Kernel kernel,
                      Tensor& dst) {
  const Tensor* X = InputAt(inputs, 0);
  const Planes p = PlanesOf(X);
  // X may be dereferenced here because PlanesOf has already thrown on null.
  CheckOut(*X, dst);
  // Declared outside the branch because s and t may point into these vectors until the kernel has
  // run.
  std::vector<float> scale, shift;
  const float* s = nullptr;
  const float* t = nullptr;
  // Three inputs with a wrong coefficient count fall through to the else branch and are rejected
  // there, since 3 is not 5.
  if (inputs.size() == 3 && HoldsC(inputs[1], p.C) && HoldsC(inputs[2], p.C)) {
    s = inputs[1]->data.data();
    t = inputs[2]->data.data();
  } else {
    if (inputs.size() != 5) ThrowOnnxError("BatchNormalization inputs");
    UnfoldedCoefficients(node, inputs, p.C, scale, shift);
    s = scale.data();
    t = shift.data();
  }
  kernel(dst.data.data(), X->data.data(), s, t, p.N, p.C, p.plane);
}

Tensor ResultLike(const Tensor& X) { return Tensor(X.shape, std::vector<float>(X.data.size())); }

}  // namespace

// Takes C from X's second dimension and reads nothing else of X, neither its data nor its size.
void BatchNormCoefficients(const Node& node, const std::vector<const Tensor*>& inputs,
                           std::vector<float>& scale, std::vector<float>& shift) {
  if (inputs.size() != 5) ThrowOnnxError("BatchNormalization inputs");
  for (const Tensor* t : inputs) {
    if (t == nullptr) ThrowOnnxError("BatchNormalization inputs");
  }
  if (inputs[0]->shape.size() < 2) ThrowOnnxError("BatchNormalization inputs");
  const int C = DimAsInt(inputs[0]->shape[1], "invalid tensor shape");
  UnfoldedCoefficients(node, inputs, C, scale, shift);
}

// inputs[0] may even be null here, because UnfoldedCoefficients starts at index 1. C comes from
// the caller, so it is range-checked instead.
void BatchNormCoefficients(const Node& node, const std::vector<const Tensor*>& inputs, int C,
                           std::vector<float>& scale, std::vector<float>& shift) {
  if (inputs.size() != 5 || C < 1) ThrowOnnxError("BatchNormalization inputs");
  UnfoldedCoefficients(node, inputs, C, scale, shift);
}

// Takes only the five-input form, unlike the Gelu and Swish versions, which also accept folded
// coefficients.
void BatchNormalizationInto(const Node& node, const std::vector<const Tensor*>& inputs,
                            Tensor& out) {
  const Tensor* X = InputAt(inputs, 0);
  const Planes p = PlanesOf(X);
  CheckOut(*X, out);
  std::vector<float> scale, shift;
  BatchNormCoefficients(node, inputs, scale, shift);
  kernels::BatchNormAffine(out.data.data(), X->data.data(), scale.data(), shift.data(), p.N, p.C,
                           p.plane);
}

Tensor BatchNormalizationOp(const Node& node, const std::vector<const Tensor*>& inputs) {
  // Called for its checks alone, so that the next line can dereference inputs[0]; the Into form
  // computes the sizes again.
  PlanesOf(InputAt(inputs, 0));
  Tensor out = ResultLike(*inputs[0]);
  BatchNormalizationInto(node, inputs, out);
  return out;
}

void FusedBatchNormGeluInto(const Node& node, const std::vector<const Tensor*>& inputs,
                            Tensor& out) {
  FoldedOrUnfolded(node, inputs, kernels::BatchNormGelu, out);
}

Tensor FusedBatchNormGeluOp(const Node& node, const std::vector<const Tensor*>& inputs) {
  PlanesOf(InputAt(inputs, 0));
  Tensor out = ResultLike(*inputs[0]);
  FusedBatchNormGeluInto(node, inputs, out);
  return out;
}

void FusedBatchNormSwishInto(const Node& node, const std::vector<const Tensor*>& inputs,
                             Tensor& out) {
  FoldedOrUnfolded(node, inputs, kernels::BatchNormSwish, out);
}

Tensor FusedBatchNormSwishOp(const Node& node, const std::vector<const Tensor*>& inputs) {
  PlanesOf(InputAt(inputs, 0));
  Tensor out = ResultLike(*inputs[0]);
  FusedBatchNormSwishInto(node, inputs, out);
  return out;
}

// Inputs are X, scale, shift and R, with the coefficients already folded; there is no five-input
// variant, so the node and its epsilon are not consulted.
void FusedBatchNormSwishAddInto(const Node& node, const std::vector<const Tensor*>& inputs,
                                Tensor& out) {
  (void)node;
  if (inputs.size() != 4) ThrowOnnxError("FusedBatchNormSwishAdd inputs");
  for (const Tensor* t : inputs) {
    if (t == nullptr) ThrowOnnxError("FusedBatchNormSwishAdd inputs");
  }
  const Tensor& X = *inputs[0];
  const Tensor& R = *inputs[3];
  // R must match X exactly, as no broadcasting is done, and X must have four dims.
  if (X.shape.size() != 4 || R.shape != X.shape) ThrowOnnxError("FusedBatchNormSwishAdd shape");
  if (!Consistent(X) || !Consistent(R)) ThrowOnnxError("invalid tensor shape");
  const Planes p = PlanesOf(&X);
  if (!HoldsC(inputs[1], p.C) || !HoldsC(inputs[2], p.C)) {
    ThrowOnnxError("FusedBatchNormSwishAdd coefficients");
  }
  CheckOut(X, out);
  kernels::BatchNormSwishBinary(out.data.data(), X.data.data(), inputs[1]->data.data(),
                                inputs[2]->data.data(), R.data.data(), p.N, p.C, p.plane,
                                kernels::BinaryOp::kAdd);
}

Tensor FusedBatchNormSwishAddOp(const Node& node, const std::vector<const Tensor*>& inputs) {
  const Tensor* X = InputAt(inputs, 0);
  // ResultLike needs a non-null X; the remaining checks run in the Into form, after the result has
  // been allocated.
  if (X == nullptr) ThrowOnnxError("FusedBatchNormSwishAdd inputs");
  Tensor out = ResultLike(*X);
  FusedBatchNormSwishAddInto(node, inputs, out);
  return out;
}

// Inputs past the third are ignored, since only a minimum count is required.
Tensor FusedBatchNormHardSwishOp(const Node& node, const std::vector<const Tensor*>& inputs) {
  (void)node;
  // The row reads inputs 1 and 2 as C coefficients each: check them before reading.
  if (inputs.size() < 3 || InputAt(inputs, 0) == nullptr) {
    ThrowOnnxError("FusedBatchNormHardSwish inputs");
  }
  const Planes p = PlanesOf(inputs[0]);
  if (!HoldsC(inputs[1], p.C) || !HoldsC(inputs[2], p.C)) {
    ThrowOnnxError("FusedBatchNormHardSwish coefficients");
  }
  Tensor out = ResultLike(*inputs[0]);
  kernels::BatchNormAffine(out.data.data(), inputs[0]->data.data(), inputs[1]->data.data(),
                           inputs[2]->data.data(), p.N, p.C, p.plane);
  // Runs in place over the normalised values, so it must come after the affine step.
  kernels::HardSwish(out.data.data(), out.data.data(), out.data.size());
  return out;
}

}  // namespace tavix::detail
