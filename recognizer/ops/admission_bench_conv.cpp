// The CPU halves of the convolution-family admission benchmarks that the other file lacks:
// concatenated, transposed, depthwise and activated pointwise convolutions.
#include <cstdint>
#include <limits>

#include "recognizer/kernels/conv_transpose/conv_transpose.h"
#include "recognizer/kernels/convolution/convolution.h"
#include "recognizer/kernels/elementwise/elementwise.h"
#include "recognizer/kernels/pooling/pooling.h"
#include "recognizer/ops/admission_bench.h"
#include "recognizer/ops/admission_bench_util.h"

namespace tavix::detail {
namespace {

namespace k = kernels;
using bench::CpuHalf;
using bench::Filled;
using bench::Infinity;
using bench::k32;
using bench::ModFill;
using bench::Product;

// The loosest limit for Product, used where a count only has to fit 64 bits.
constexpr uint64_t kAny = std::numeric_limits<uint64_t>::max();

// The product of every size, 0 when one is not positive or the product overflows.
uint64_t Size(std::initializer_list<int64_t> dims) {
  uint64_t n = 1;
  for (int64_t d : dims) {
    // The sign must be tested before the cast, which would turn -1 into the largest 64-bit value.
    if (d <= 0) return 0;
    // For {2, 3, 4}, n goes 2, 6, 24. Checking at each step catches an overflow before a later
    // factor can hide it.
    n = Product(n, static_cast<uint64_t>(d), kAny);
    if (n == 0) return 0;
  }
  return n;
}

// These fills take only an index, so they can be passed to Filled by name. Sharing them gives the
// convolution benchmarks here the same input, weight and bias patterns.
float InputFill(size_t i) { return ModFill(i, 251, 0.0078125f, -1); }
float WeightFill(size_t i) { return ModFill(i, 29, 0.015625f, -0.1875f); }
float BiasFill(size_t i) { return ModFill(i, 17, 0.03125f, -0.25f); }

// Shared body of the two transposed-convolution benchmarks; residual adds a second tensor to the
// result.
bool TransposeBench(size_t N, int IC, int OC, int H, int W, double* gpu_ms, double* cpu_ms,
                    bool residual) {
  Infinity(gpu_ms, cpu_ms);
  // This range makes both later casts of N, to int64_t and to int, exact.
  if (N == 0 || N > static_cast<size_t>(INT32_MAX)) return false;
  const int64_t n = static_cast<int64_t>(N);
  // The 4 in weights is the 2 x 2 kernel, and the 4 in out comes from doubling H and W. With N =
  // 1, IC = 2, OC = 3, H = 4, W = 5, in is 40, weights 24 and out 240.
  const uint64_t in = Size({n, IC, H, W}), weights = Size({4, IC, OC});
  const uint64_t out = Size({4, n, OC, H, W});
  if (in == 0 || weights == 0 || out == 0) return false;
  return CpuHalf([&] {
    const std::vector<float> x = Filled(in, InputFill), w = Filled(weights, WeightFill),
                             b = Filled(OC, BiasFill);
    std::vector<float> r;
    // Filled only when it will be added, so the plain case does not pay for another output-sized
    // buffer.
    if (residual) r = Filled(out, [](size_t i) { return ModFill(i, 41, 0.03125f, -0.625f); });
    std::vector<float> y(out), device(out);
    k::ConvTranspose2x2Batch(y.data(), x.data(), w.data(), b.data(), static_cast<int>(N), IC, OC, H,
                             W, 0);
    // Runs after the convolution has written y, since it adds to y in place.
    if (residual) k::BinaryInplace(y.data(), r.data(), out, k::BinaryOp::kAdd);
  });
}

// Element counts of a depthwise convolution. Zero marks a refused size, so the defaults mean that
// nothing was accepted.
struct Depthwise {
  uint64_t in = 0, weights = 0, out = 0;
};

// Returns all zeros for a bad batch or stride; otherwise each count can be zero on its own, so
// callers must test all three. Weights have no output-channel factor: 8 channels with a 3 x 3
// kernel need 72 values.
Depthwise DepthwiseSizes(size_t N, int C, int H, int W, int OH, int OW, int KH, int KW,
                         int stride_h, int stride_w) {
  if (N == 0 || N > static_cast<size_t>(INT32_MAX) || stride_h < 1 || stride_w < 1) return {};
  const int64_t n = static_cast<int64_t>(N);
  return {Size({n, C, H, W}), Size({C, KH, KW}), Size({n, C, OH, OW})};
}

}  // namespace

// Accepts two to four inputs that share a height and width but may differ in channels, and sizes
// the weights for their channels taken together.
bool BenchMaxPoolConcatConv(const int* channels, int count, int out_channels, int in_h, int in_w,
                            int out_h, int out_w, int kh, int kw, int stride_h, int stride_w, int,
                            int, bool, bool pooled, double* gpu_ms, double* cpu_ms, bool) {
  Infinity(gpu_ms, cpu_ms);
  if (channels == nullptr || count < 2 || count > 4 || stride_h < 1 || stride_w < 1) return false;
  // The sum is 64-bit because up to four int channel counts can exceed an int. Channels 8 and 16
  // give total 24; a 3 x 3 kernel with 4 output channels then needs 3 * 24 * 3 * 4 = 864 weights.
  int64_t total = 0;
  for (int j = 0; j < count; ++j) {
    if (channels[j] < 1) return false;
    total += channels[j];
  }
  const uint64_t weights = Size({kh, total, kw, out_channels});
  const uint64_t out = Size({out_channels, out_h, out_w});
  // Checking the combined input also covers the single ones: no channel count is larger than
  // total, so the Size calls in the loop below cannot overflow.
  if (weights == 0 || out == 0 || Size({in_h, in_w, total}) == 0) return false;
  try {
    std::vector<std::vector<float>> inputs;
    for (int j = 0; j < count; ++j) {
      inputs.push_back(Filled(Size({in_h, in_w, channels[j]}), [j](size_t i) {
        // Each input starts 17 indices further into the pattern than the one before: 0, 17, 34,
        // 51.
        return ModFill(17 * static_cast<size_t>(j) + i, 251, 0.0078125f, -1);
      }));
    }
    const std::vector<float> w = Filled(weights, WeightFill), b = Filled(out_channels, BiasFill);
    std::vector<float> y(out), device(out);
    if (pooled) {
      // Only the first input is pooled. The result goes to a separate buffer of the same length,
      // which then replaces the input by a move, without copying the elements.
      std::vector<float> pooled_input(inputs[0].size());
      k::MaxPool2x2Same(pooled_input.data(), inputs[0].data(), static_cast<size_t>(channels[0]),
                        in_h, in_w);
      inputs[0] = std::move(pooled_input);
    }
  } catch (const std::exception&) {
  }
  return false;
}

bool BenchConvTranspose2x2(size_t N, int IC, int OC, int H, int W, double* gpu_ms, double* cpu_ms,
                           bool) {
  return TransposeBench(N, IC, OC, H, W, gpu_ms, cpu_ms, false);
}

bool BenchConvTransposeAdd(size_t N, int IC, int OC, int H, int W, double* gpu_ms, double* cpu_ms,
                           bool) {
  return TransposeBench(N, IC, OC, H, W, gpu_ms, cpu_ms, true);
}

bool BenchDepthwiseActivation(size_t N, int C, int H, int W, int OH, int OW, int KH, int KW,
                              int stride_h, int stride_w, int pad_top, int pad_left, double* gpu_ms,
                              double* cpu_ms, bool, bool relu, bool swish, bool hardswish) {
  Infinity(gpu_ms, cpu_ms);
  const Depthwise d = DepthwiseSizes(N, C, H, W, OH, OW, KH, KW, stride_h, stride_w);
  // A single zero count refuses the geometry, as does more than one activation flag.
  if (d.in == 0 || d.weights == 0 || d.out == 0 || int{relu} + swish + hardswish > 1) {
    return false;
  }
  return CpuHalf([&] {
    const std::vector<float> x = Filled(d.in, InputFill), w = Filled(d.weights, WeightFill),
                             b = Filled(C, BiasFill);
    std::vector<float> y(d.out), device(d.out);
    k::DepthwiseConvBatch(y.data(), x.data(), w.data(), b.data(), static_cast<int>(N), C, H, W, OH,
                          OW, KH, KW, stride_h, stride_w, pad_top, pad_left);
    // At most one of these runs, given the flag test above, and it overwrites the convolution
    // result in place. With no flag set, y stays the plain convolution output.
    if (relu) k::Relu(y.data(), y.data(), y.size());
    if (swish) k::Swish(y.data(), y.data(), y.size());
    if (hardswish) k::HardSwish(y.data(), y.data(), y.size());
  });
}

// Chains two convolutions: the depthwise one keeps C channels and changes the plane to OH x OW,
// then the pointwise one turns C channels into OC on that plane.
bool BenchDepthwisePointwise(size_t N, int C, int OC, int H, int W, int OH, int OW, int KH, int KW,
                             int stride_h, int stride_w, int pad_top, int pad_left, double* gpu_ms,
                             double* cpu_ms, bool, bool gelu) {
  Infinity(gpu_ms, cpu_ms);
  const Depthwise d = DepthwiseSizes(N, C, H, W, OH, OW, KH, KW, stride_h, stride_w);
  // Computed before N is known to be in range; this does no harm because an N above INT32_MAX
  // leaves d all zero and is refused on the next line.
  const uint64_t out = Size({static_cast<int64_t>(N), OC, OH, OW});
  if (d.in == 0 || d.weights == 0 || d.out == 0 || out == 0 || Size({OC, C}) == 0) return false;
  return CpuHalf([&] {
    const std::vector<float> x = Filled(d.in, InputFill), dw = Filled(d.weights, WeightFill),
                             db = Filled(C, BiasFill);
    const std::vector<float> pw =
        Filled(Size({OC, C}), [](size_t i) { return ModFill(i, 31, 0.015625f, -0.21875f); });
    const std::vector<float> pb =
        Filled(OC, [](size_t i) { return ModFill(i, 13, 0.03125f, -0.1875f); });
    // middle carries the first result to the second kernel, so it has d.out elements with C
    // channels, while y has OC.
    std::vector<float> middle(d.out), y(out), device(out);
    k::DepthwiseConvBatch(middle.data(), x.data(), dw.data(), db.data(), static_cast<int>(N), C, H,
                          W, OH, OW, KH, KW, stride_h, stride_w, pad_top, pad_left);
    // Both factors are widened first, so the product is not computed in int.
    const size_t plane = static_cast<size_t>(OH) * static_cast<size_t>(OW);
    k::PointwiseConvBatch(y.data(), middle.data(), pw.data(), pb.data(), static_cast<int>(N), OC, C,
                          plane);
    // The last argument is the element count of one batch item: an 8 x 8 plane with OC = 16 gives
    // 1024, whatever N is.
    if (gelu) k::Gelu(y.data(), y.data(), y.size(), plane * static_cast<size_t>(OC));
  });
}

// Runs a pointwise convolution with at most one activation; alpha and beta are read only when
// hardsigmoid is set.
bool BenchPointwiseActivation(size_t N, int C, int OC, size_t HW, double* gpu_ms, double* cpu_ms,
                              bool, bool relu, bool swish, bool sigmoid, bool hardsigmoid,
                              float alpha, float beta, bool hardswish) {
  Infinity(gpu_ms, cpu_ms);
  if (N == 0 || N > static_cast<size_t>(INT32_MAX) || C < 1 || OC < 1 || HW == 0 || HW > k32 ||
      Product(C, HW, k32) == 0 || Product(OC, HW, k32) == 0 ||
      int{relu} + swish + sigmoid + hardsigmoid + hardswish > 1) {
    return false;
  }
  const uint64_t in = Product(Product(N, C, kAny), HW, kAny);
  const uint64_t out = Product(Product(N, OC, kAny), HW, kAny);
  if (in == 0 || out == 0) return false;
  return CpuHalf([&] {
    const std::vector<float> x = Filled(in, InputFill), w = Filled(size_t(OC) * C, WeightFill),
                             b = Filled(OC, BiasFill);
    std::vector<float> y(out), device(out);
    // relu has a kernel that includes it, so it has no step below; the other activations follow
    // the plain kernel as a separate in-place pass over y.
    auto run = relu ? k::PointwiseConvReluBatch : k::PointwiseConvBatch;
    run(y.data(), x.data(), w.data(), b.data(), static_cast<int>(N), OC, C, HW);
    if (swish) k::Swish(y.data(), y.data(), y.size());
    if (sigmoid) k::Sigmoid(y.data(), y.data(), y.size());
    if (hardsigmoid) k::HardSigmoid(y.data(), y.data(), y.size(), alpha, beta);
    if (hardswish) k::HardSwish(y.data(), y.data(), y.size());
  });
}

}  // namespace tavix::detail
