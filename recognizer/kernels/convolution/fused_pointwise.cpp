// The fused pointwise drivers: the argument checks each form promises, then the chosen row.
#include "recognizer/kernels/convolution/fused_pointwise.h"

#include "recognizer/kernels/convolution/convolution_variants.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels {
namespace {

// Every form but the depthwise block ends here; a null affine means no affine chain.
void Run(float* out, const float* X, const float* W, const float* bias, const float* R, int N,
         int Cout, int Cin, size_t plane, PointwiseTail tail,
         const AffineHardSwish* affine = nullptr) {
  Traced(ChosenConvolutionVariant(), __func__)
      .pointwise_conv_fused(out, X, W, bias, R, N, Cout, Cin, plane, tail, affine);
}

}  // namespace

// The single-image add forms take a null residual as none; the Swish one and the batch forms
// write nothing without one.
void PointwiseConvAdd(float* out, const float* X, const float* W, const float* bias, const float* R,
                      int Cout, int Cin, size_t plane) {
  // With N = 1 the scalar row takes its single-image path, which has its own split threshold and
  // splits by output channel alone.
  Run(out, X, W, bias, R, 1, Cout, Cin, plane, PointwiseTail::kNone);
}
void PointwiseConvAddRelu(float* out, const float* X, const float* W, const float* bias,
                          const float* R, int Cout, int Cin, size_t plane) {
  Run(out, X, W, bias, R, 1, Cout, Cin, plane, PointwiseTail::kRelu);
}
void PointwiseConvAddSwish(float* out, const float* X, const float* W, const float* bias,
                           const float* R, int Cout, int Cin, size_t plane) {
  // The row reads a null residual as no residual, so without this return out would receive the
  // Swish of the bare convolution.
  if (R == nullptr) return;
  Run(out, X, W, bias, R, 1, Cout, Cin, plane, PointwiseTail::kSwish);
}
void PointwiseConvAddBatch(float* out, const float* X, const float* W, const float* bias,
                           const float* R, int N, int Cout, int Cin, size_t plane) {
  // The test has to stand here, since the scalar row accepts a null residual in a batch and would
  // write the convolution alone.
  if (R == nullptr) return;
  Run(out, X, W, bias, R, N, Cout, Cin, plane, PointwiseTail::kNone);
}
void PointwiseConvAddReluBatch(float* out, const float* X, const float* W, const float* bias,
                               const float* R, int N, int Cout, int Cin, size_t plane) {
  if (R == nullptr) return;
  Run(out, X, W, bias, R, N, Cout, Cin, plane, PointwiseTail::kRelu);
}
void PointwiseConvAddSwishBatch(float* out, const float* X, const float* W, const float* bias,
                                const float* R, int N, int Cout, int Cin, size_t plane) {
  if (R == nullptr) return;
  Run(out, X, W, bias, R, N, Cout, Cin, plane, PointwiseTail::kSwish);
}
void PointwiseConvHardSwishBatch(float* out, const float* X, const float* W, const float* bias,
                                 int N, int Cout, int Cin, size_t plane) {
  // The null is deliberate: this form has no residual, and the row then skips the add.
  Run(out, X, W, bias, nullptr, N, Cout, Cin, plane, PointwiseTail::kHardSwish);
}
void PointwiseConvAffineHardSwishBatch(float* out, const float* X, const float* W,
                                       const float* bias, int N, int Cout, int Cin, size_t plane,
                                       const AffineHardSwish& affine) {
  // The tail stays kNone because the affine chain is the activation here; the scalar row applies a
  // tail first and the chain after it, so naming both would run both.
  Run(out, X, W, bias, nullptr, N, Cout, Cin, plane, PointwiseTail::kNone, &affine);
}

// W is the image width here, not a weight as in the forms above; the weights are Wp and Wd. A
// false answer leaves out unwritten, so the caller must then compute the block another way.
bool PointwiseDepthwiseConvFused(float* out, const float* X, const float* Wp, const float* Bp,
                                 const float* Wd, const float* Bd, int N, int Cin, int Cout, int H,
                                 int W, bool relu) {
  // The chosen row lends its own pointwise and depthwise functions to the shared block loop, so
  // both halves come from the same row.
  return RunPointwiseDepthwise(Traced(ChosenConvolutionVariant(), __func__), out, X, Wp, Bp, Wd, Bd,
                               N, Cin, Cout, H, W, relu);
}

}  // namespace tavix::detail::kernels
