/*
 * Checks the sizes of an operator geometry, fills vectors with synthetic values and, in the cases
 * built on CpuHalf, hands them to the CPU kernels. The size tests must come before the fills,
 * because buffer lengths, divisions and narrowing casts to int all rely on them. Product answers
 * zero when a count passes its limit, and the callers take that zero as a refusal. The broadcast
 * cases share one shape test, and the two matrix cases share one body.
 */
#include "recognizer/ops/admission_bench.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>

#include "recognizer/kernels/gemm_ctc/gemm.h"
#include "recognizer/kernels/normalization/normalization.h"
#include "recognizer/kernels/pooling/pooling.h"
#include "recognizer/kernels/convolution/fused_pointwise.h"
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

// Accepts one to four operations; an empty list is refused because there would be nothing to run.
bool OpsFit(const BenchOps& ops) { return !ops.empty() && ops.size() <= 4; }

// The shared refusals of the broadcast-right family: rows of `inner`, `count` operand values.
bool BroadcastFits(size_t per, size_t batch, size_t inner, size_t count) {
  // The zero tests must stay first, since inner is a divisor below.
  if (per == 0 || batch == 0 || inner == 0 || count == 0 || per > k32 || batch > k32) return false;
  if (Product(per, batch, k32) == 0 || per % inner != 0) return false;
  const uint64_t rows = per / inner;
  if (rows > k32) return false;
  // The operand holds either one value per row of a single item, reused for the whole batch, or
  // one per row of the entire batch. With per = 12, inner = 4 and batch = 2 there are 3 rows, so
  // count may be 3 or 6. Product guards the second form before the plain multiplication.
  return count == rows || (Product(rows, batch, k32) != 0 && count == rows * batch);
}

}  // namespace

// Rises by 0.125 per item and 0.03125 per element within an item, starting at -7. With per = 4, i
// = 6 is item 1, element 2: 0.125 + 0.0625 - 7 = -6.8125. per must not be zero.
float BenchBinaryInput(size_t i, size_t per) {
  return static_cast<float>(i / per) * 0.125f + static_cast<float>(i % per) * 0.03125f - 7.0f;
}

// Runs the operations one after another on the same buffer, so each takes the result of the one
// before while the operand stays the same. For the list multiply, add, an element x with operand
// value v ends as x * v + v.
bool BenchBinaryBroadcastRight(size_t per, size_t batch, size_t inner, size_t count,
                               const BenchOps& ops, double* gpu_ms, double* cpu_ms, bool) {
  // Comes before every test, so an early return still leaves both slots written.
  Infinity(gpu_ms, cpu_ms);
  if (!BroadcastFits(per, batch, inner, count) || !OpsFit(ops)) return false;
  return CpuHalf([&] {
    const size_t n = per * batch;
    const std::vector<float> input =
        Filled(n, [per](size_t i) { return BenchBinaryInput(i, per); });
    const std::vector<float> operand =
        Filled(count, [](size_t i) { return ModFill(i, 29, 0.125f, 0.5f); });
    std::vector<float> work(n), device(n);
    work = input;
    for (k::BinaryOp op : ops) {
      k::BinaryBroadcastRightInplace(work.data(), operand.data(), n, inner, count, op);
    }
  });
}

// Differs from the broadcast form in that the operand has a value for every one of the per * batch
// elements, so no row shape needs checking.
bool BenchBinaryInplace(size_t per, size_t batch, const BenchOps& ops, double* gpu_ms,
                        double* cpu_ms, bool) {
  Infinity(gpu_ms, cpu_ms);
  if (per == 0 || batch == 0 || per > k32 || batch > k32 || Product(per, batch, k32) == 0 ||
      !OpsFit(ops)) {
    return false;
  }
  return CpuHalf([&] {
    const size_t n = per * batch;
    const std::vector<float> input =
        Filled(n, [per](size_t i) { return BenchBinaryInput(i, per); });
    const std::vector<float> operand =
        Filled(n, [](size_t i) { return ModFill(i, 29, 0.125f, 0.5f); });
    std::vector<float> work(n), device(n);
    work = input;
    // The destination is also the left operand, which makes the list a chain; the order of the
    // operations therefore matters.
    for (k::BinaryOp op : ops)
      k::BinaryElementwise(work.data(), work.data(), operand.data(), n, op);
  });
}

// Runs one operation with a separate output buffer, so neither operand is overwritten.
bool BenchBinaryElementwise(size_t n, k::BinaryOp op, double* gpu_ms, double* cpu_ms, bool) {
  Infinity(gpu_ms, cpu_ms);
  if (n < 1 || n > k32) return false;
  return CpuHalf([&] {
    const std::vector<float> a =
        Filled(n, [](size_t i) { return static_cast<float>(i) * 0.03125f - 7.0f; });
    const std::vector<float> b = Filled(n, [](size_t i) { return ModFill(i, 29, 0.125f, 0.5f); });
    std::vector<float> out(n), device(n);
    k::BinaryElementwise(out.data(), a.data(), b.data(), n, op);
  });
}

namespace {

// Buffers shared by the scale-and-shift benchmarks. input keeps the starting values, while work is
// the copy that a kernel overwrites; work and device have input's length.
struct Chain {
  std::vector<float> input, scale, shift, work, device;
};

// Must be called only after BroadcastFits has accepted the sizes, because per * batch is
// multiplied here without a check. scale and shift each get count values.
Chain ChainBuffers(size_t per, size_t batch, size_t count) {
  Chain c;
  const size_t n = per * batch;
  c.input = Filled(n, [per](size_t i) { return BenchBinaryInput(i, per); });
  c.scale = Filled(count, [](size_t i) { return ModFill(i, 29, 0.03125f, 0.5f); });
  c.shift = Filled(count, [](size_t i) { return ModFill(i, 23, 0.015625f, -0.25f); });
  c.work.resize(n);
  c.device.resize(n);
  return c;
}

}  // namespace

bool BenchBinaryBroadcastChain(size_t per, size_t batch, size_t inner, size_t count, double* gpu_ms,
                               double* cpu_ms, bool) {
  Infinity(gpu_ms, cpu_ms);
  if (!BroadcastFits(per, batch, inner, count)) return false;
  return CpuHalf([&] {
    Chain c = ChainBuffers(per, batch, count);
    const size_t n = per * batch;
    c.work = c.input;
    // Computes x * scale + shift in two passes over work. The multiplication has to come first:
    // the other order would give (x + shift) * scale.
    k::BinaryBroadcastRightInplace(c.work.data(), c.scale.data(), n, inner, count,
                                   k::BinaryOp::kMul);
    k::BinaryBroadcastRightInplace(c.work.data(), c.shift.data(), n, inner, count,
                                   k::BinaryOp::kAdd);
  });
}

bool BenchBatchNormSwish(size_t per, size_t batch, size_t inner, size_t count, double* gpu_ms,
                         double* cpu_ms, bool) {
  Infinity(gpu_ms, cpu_ms);
  // per / inner is reached only when BroadcastFits has returned true, which proves inner is not
  // zero. The INT32_MAX limits protect the two casts to int in the kernel call.
  if (!BroadcastFits(per, batch, inner, count) || per / inner > static_cast<size_t>(INT32_MAX) ||
      batch > static_cast<size_t>(INT32_MAX)) {
    return false;
  }
  return CpuHalf([&] {
    Chain c = ChainBuffers(per, batch, count);
    c.work = c.input;
    // Source and destination are both work. With per = 12, inner = 4 and batch = 2, the kernel
    // receives batch 2, 3 rows and inner 4.
    k::BatchNormSwish(c.work.data(), c.work.data(), c.scale.data(), c.shift.data(),
                      static_cast<int>(batch), static_cast<int>(per / inner), inner);
  });
}

bool BenchConv2d(size_t N, int C, int OC, int H, int W, int OH, int OW, int KH, int KW,
                 int stride_h, int stride_w, int, int, double* gpu_ms, double* cpu_ms, bool,
                 bool relu, bool swish, bool sigmoid, bool hardswish) {
  Infinity(gpu_ms, cpu_ms);
  // Refuses unequal strides and more than one activation: the flags are added as integers, so relu
  // with swish gives 2 and fails.
  if (N == 0 || N > k32 || C < 1 || OC < 1 || H < 1 || W < 1 || OH < 1 || OW < 1 || KH < 1 ||
      KW < 1 || stride_h < 1 || stride_w != stride_h ||
      int{relu} + int{swish} + int{sigmoid} + int{hardswish} > 1) {
    return false;
  }
  const uint64_t limit = std::numeric_limits<uint64_t>::max();
  // Each multiplication is checked, not just the last. For N = 1, C = 3 and an 8 x 8 input, in is
  // 192; with OC = 16 and a 3 x 3 kernel, weights is 16 * 3 * 3 * 3 = 432.
  const uint64_t in = Product(Product(Product(N, C, limit), H, limit), W, limit);
  const uint64_t weights = Product(Product(Product(OC, C, limit), KH, limit), KW, limit);
  const uint64_t out = Product(Product(Product(N, OC, limit), OH, limit), OW, limit);
  if (in == 0 || weights == 0 || out == 0) return false;
  // A count that fits 64 bits can still be too large for a vector. The resulting length or
  // allocation exception ends here and becomes the same false answer.
  try {
    const std::vector<float> x =
        Filled(in, [](size_t i) { return ModFill(i, 251, 0.0078125f, -1); });
    const std::vector<float> w =
        Filled(weights, [](size_t i) { return ModFill(i, 29, 0.015625f, -0.1875f); });
    const std::vector<float> b =
        Filled(OC, [](size_t i) { return ModFill(i, 17, 0.03125f, -0.25f); });
    std::vector<float> cpu(out), device(out);
  } catch (const std::exception&) {
  }
  return false;
}

bool BenchCtcGemm(int rows, int depth, int vocab, double* gpu_ms, double* cpu_ms, bool) {
  Infinity(gpu_ms, cpu_ms);
  if (rows < 1 || depth < 1 || vocab < 1) return false;
  const uint64_t limit = std::numeric_limits<uint64_t>::max();
  if (Product(rows, depth, limit) == 0 || Product(depth, vocab, limit) == 0) return false;
  try {
    // The cast applies before the multiplication, so rows * depth is computed in size_t and not in
    // int. With rows = 2, depth = 3 and vocab = 5, the buffers hold 6, 15 and 5 values.
    const std::vector<float> a =
        Filled(size_t(rows) * depth, [](size_t i) { return ModFill(i, 29, 0.015625f, -0.1875f); });
    const std::vector<float> w =
        Filled(size_t(depth) * vocab, [](size_t i) { return ModFill(i, 17, 0.03125f, -0.25f); });
    const std::vector<float> b =
        Filled(vocab, [](size_t i) { return ModFill(i, 13, 0.0625f, -0.375f); });
    std::vector<int> classes(rows), device_classes(rows);
    std::vector<float> probs(rows), device_probs(rows);
  } catch (const std::exception&) {
  }
  return false;
}

namespace {

// Shared body of the plain and swish matrix benchmarks. It multiplies an M x K matrix by a K x N
// one and adds a bias of N values. For M = 2, K = 3, N = 4, the inputs hold 6 and 12 values and
// the result 8.
bool GemmBench(int M, int K, int N, double* gpu_ms, double* cpu_ms, bool swish) {
  Infinity(gpu_ms, cpu_ms);
  if (M < 1 || K < 1 || N < 1) return false;
  const uint64_t limit = std::numeric_limits<uint64_t>::max();
  if (Product(M, K, limit) == 0 || Product(K, N, limit) == 0 || Product(M, N, limit) == 0) {
    return false;
  }
  return CpuHalf([&] {
    const std::vector<float> a =
        Filled(size_t(M) * K, [](size_t i) { return ModFill(i, 251, 0.0078125f, -1); });
    const std::vector<float> b =
        Filled(size_t(K) * N, [](size_t i) { return ModFill(i, 113, 0.015625f, -0.75f); });
    const std::vector<float> bias =
        Filled(N, [](size_t i) { return ModFill(i, 31, 0.03125f, -0.5f); });
    std::vector<float> c(size_t(M) * N), device(size_t(M) * N);
    // The kernel takes the sizes as M, N, K, while this function takes M, K, N; swapping the last
    // two would misread the buffers.
    k::Gemm(c.data(), a.data(), b.data(), bias.data(), M, N, K);
    if (swish) k::Swish(c.data(), c.data(), c.size());
  });
}

}  // namespace

bool BenchGemm(int M, int K, int N, double* gpu_ms, double* cpu_ms, bool) {
  return GemmBench(M, K, N, gpu_ms, cpu_ms, false);
}

bool BenchGemmSwish(int M, int K, int N, double* gpu_ms, double* cpu_ms, bool) {
  return GemmBench(M, K, N, gpu_ms, cpu_ms, true);
}

bool BenchNearestResizeAdd(size_t N, int C, int H, int W, double* gpu_ms, double* cpu_ms) {
  Infinity(gpu_ms, cpu_ms);
  if (N == 0 || N > static_cast<size_t>(INT32_MAX) || C < 1 || H < 1 || W < 1) return false;
  // Dividing the limit by 4 keeps 4 * low below from wrapping.
  const uint64_t limit = std::numeric_limits<uint64_t>::max() / 4;
  const uint64_t low = Product(Product(Product(N, C, limit), H, limit), W, limit);
  if (low == 0) return false;
  return CpuHalf([&] {
    const std::vector<float> x =
        Filled(low, [](size_t i) { return ModFill(i, 251, 0.0078125f, -1); });
    const std::vector<float> skip =
        Filled(4 * low, [](size_t i) { return ModFill(i, 127, 0.015625f, -0.75f); });
    // Doubling both height and width gives four times the elements: N = 1, C = 1, H = 2, W = 3
    // makes low 6 and out 24. skip must match the enlarged size, because it is added to it.
    std::vector<float> out(4 * low), device(4 * low);
    k::NearestResize2xAdd(out.data(), x.data(), skip.data(), static_cast<int>(N), C, H, W);
  });
}

bool BenchPointwiseAdd(size_t N, int C, int OC, size_t HW, double* gpu_ms, double* cpu_ms, bool,
                       bool relu, bool swish) {
  Infinity(gpu_ms, cpu_ms);
  // relu and swish together are refused here; otherwise the kernel choice below would silently
  // take relu. The k32 limit applies to one item's C * HW and OC * HW, while whole-batch counts
  // may use 64 bits.
  if (N == 0 || N > static_cast<size_t>(INT32_MAX) || C < 1 || OC < 1 || HW == 0 || HW > k32 ||
      (relu && swish) || Product(C, HW, k32) == 0 || Product(OC, HW, k32) == 0) {
    return false;
  }
  const uint64_t limit = std::numeric_limits<uint64_t>::max();
  const uint64_t in = Product(Product(N, C, limit), HW, limit);
  const uint64_t out = Product(Product(N, OC, limit), HW, limit);
  if (in == 0 || out == 0) return false;
  return CpuHalf([&] {
    const std::vector<float> x =
        Filled(in, [](size_t i) { return ModFill(i, 251, 0.0078125f, -1); });
    const std::vector<float> w =
        Filled(size_t(OC) * C, [](size_t i) { return ModFill(i, 29, 0.015625f, -0.1875f); });
    const std::vector<float> b =
        Filled(OC, [](size_t i) { return ModFill(i, 17, 0.03125f, -0.25f); });
    // The added tensor has the output's shape, not the input's. For N = 2, C = 3, OC = 4, HW = 10,
    // x holds 60 values and r holds 80.
    const std::vector<float> r =
        Filled(out, [](size_t i) { return ModFill(i, 101, 0.015625f, -0.75f); });
    std::vector<float> y(out), device(out);
    // The activation is part of the chosen kernel, so no separate pass follows. All three kernels
    // must keep the same signature for this choice to compile.
    auto run = relu ? k::PointwiseConvAddReluBatch
                    : (swish ? k::PointwiseConvAddSwishBatch : k::PointwiseConvAddBatch);
    run(y.data(), x.data(), w.data(), b.data(), r.data(), static_cast<int>(N), OC, C, HW);
  });
}

}  // namespace tavix::detail
