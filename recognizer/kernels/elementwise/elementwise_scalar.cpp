/*
 * Supplies the plain element-wise loops and the shared drivers that wrap kernels passed in as
 * function pointers. A driver picks a kernel or the plain loop, and the larger jobs are cut into
 * blocks or runs that write disjoint parts of the output. The per-row entry points only bind
 * kernels to a driver: the scalar ones pass null or the plain loops, the vector ones their own
 * kernels. Switches held in a driver's local statics are read on its first call and then apply to
 * every row that uses it, whereas the approximate GELU gate is evaluated again on each call that
 * reaches it.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "recognizer/kernels/elementwise/approx_gelu.h"
#include "recognizer/kernels/elementwise/elementwise_variants.h"
#include "recognizer/runtime/parallel_executor.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail::kernels {

// Only values strictly above zero pass through, so -0.0 comes out as +0.0.
void ReluScalar(float* out, const float* in, size_t n) {
  // A NaN input gives 0, as the vector kernels' max does.
  for (size_t i = 0; i < n; ++i) out[i] = in[i] > 0.0f ? in[i] : 0.0f;
}

// Either kernel may be null, which removes that choice. From 131072 values the work is cut into
// blocks of 16384: 200000 values make 13 blocks, the last holding 3392.
void RunSigmoid(UnaryKernel avx512, UnaryKernel avx2, float* out, const float* in, size_t n) {
  constexpr size_t kBlock = 16384;
  static const bool split_off = SwitchPresent(switches::kDisableSigmoidPf);
  static const bool avx512_on =
      SwitchOptIn(switches::kEnableAvx512Sigmoid, switches::kDisableAvx512Sigmoid);
  static const bool avx2_on =
      SwitchOptIn(switches::kEnableAvx2Sigmoid, switches::kDisableAvx2Sigmoid);
  const bool parallel = !split_off && n >= 131072;
  const size_t blocks = parallel ? (n + kBlock - 1) / kBlock : 1;
  RunSplitIf(parallel, static_cast<int>(blocks), [&](int begin, int end) {
    // Begin and end count blocks, not values. Clamping to n matters for the last block, which is
    // usually short; without a split the single block stands for all n values.
    const size_t lo = parallel ? static_cast<size_t>(begin) * kBlock : 0;
    const size_t hi = parallel ? std::min(n, static_cast<size_t>(end) * kBlock) : n;
    // The length test is on this part, not on n, so parts of one call can take different branches.
    // With n = 131073 the ninth block has one value, and if it is handed out alone it goes to the
    // plain loop.
    if (avx512 != nullptr && avx512_on && hi - lo >= 16) {
      avx512(out + lo, in + lo, hi - lo);
    } else if (avx2 != nullptr && avx2_on && hi - lo >= 8) {
      avx2(out + lo, in + lo, hi - lo);
    } else {
      for (size_t i = lo; i < hi; ++i) out[i] = SigmoidOf(in[i]);
    }
  });
}

void SigmoidScalar(float* out, const float* in, size_t n) {
  RunSigmoid(nullptr, nullptr, out, in, n);
}

void SigmoidRowAvx2(float* out, const float* in, size_t n) {
  RunSigmoid(nullptr, &SigmoidAvx2, out, in, n);
}

void SigmoidRowAvx512(float* out, const float* in, size_t n) {
  RunSigmoid(&SigmoidAvx512, &SigmoidAvx2, out, in, n);
}

// A NaN fails both comparisons and gives 0. With alpha 0.2 and beta 0.5, an input of 1 gives 0.7,
// while 3 gives 1.1 and is cut to 1.
void HardSigmoidScalar(float* out, const float* in, size_t n, float alpha, float beta) {
  for (size_t i = 0; i < n; ++i) {
    const float y = alpha * in[i] + beta;
    out[i] = y > 1.0f ? 1.0f : (y > 0.0f ? y : 0.0f);
  }
}

// The gate g is limited to [0, 1] before it multiplies x: 6 has g = 1.5 and returns 6, -6 has g =
// -0.5 and returns a zero. A NaN input stays NaN through the final product.
void HardSwishScalar(float* out, const float* in, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const float x = in[i];
    const float g = x * 0.1666666716337204f + 0.5f;
    out[i] = (g > 1.0f ? 1.0f : std::max(g, 0.0f)) * x;
  }
}

void SwishScalar(float* out, const float* in, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = SwishOf(in[i]);
}

// Work is split from 65536 values, in blocks of 32768; 70000 values make 3 blocks, the last with
// 4464. Unlike the sigmoid driver there is no minimum length here, so a kernel must cope with any
// count from 1 up.
void RunExactGelu(UnaryKernel kernel, float* out, const float* in, size_t n) {
  if (out == nullptr || in == nullptr || n == 0) return;
  constexpr size_t kBlock = 32768;
  static const bool simd_off = SwitchPresent(switches::kDisableExactGeluSimd);
  const size_t blocks = (n + kBlock - 1) / kBlock;
  const bool parallel = n >= 65536 && blocks > 1;
  RunSplitIf(parallel, static_cast<int>(parallel ? blocks : 1), [&](int begin, int end) {
    const size_t lo = parallel ? static_cast<size_t>(begin) * kBlock : 0;
    const size_t hi = parallel ? std::min(n, static_cast<size_t>(end) * kBlock) : n;
    if (kernel != nullptr && !simd_off) {
      kernel(out + lo, in + lo, hi - lo);
    } else {
      for (size_t i = lo; i < hi; ++i) out[i] = GeluOf(in[i]);
    }
  });
}

// The group only chooses the tanh form, over all n on the calling thread, for groups large enough
// that its error is worth the time; the scalar row has no tanh form (ApproxGeluEnabled is false
// without a vector instruction set).
namespace {
void RunGelu(UnaryKernel exact, UnaryKernel approx, float* out, const float* in, size_t n,
             size_t group) {
  // The zero test comes first so that n % group never divides by zero. For n = 1000000, a group of
  // 300000 does not divide n and becomes 1000000, while a group of 100 is kept and is then too
  // small for the approximate form.
  if (group == 0 || group > n || n % group != 0) group = n;
  // The gate is asked last because it looks up switches on every call. Null pointers and n = 0
  // fall through to the exact driver, which returns without writing.
  if (approx != nullptr && n > 0 && out != nullptr && in != nullptr && ApproxGeluEnabled(group)) {
    approx(out, in, n);
    return;
  }
  RunExactGelu(exact, out, in, n);
}
}  // namespace

void GeluScalar(float* out, const float* in, size_t n, size_t group) {
  RunGelu(nullptr, nullptr, out, in, n, group);
}

void GeluRowAvx2(float* out, const float* in, size_t n, size_t group) {
  RunGelu(&ExactGeluAvx2, &ApproxGeluAvx2, out, in, n, group);
}

void GeluRowAvx512(float* out, const float* in, size_t n, size_t group) {
  RunGelu(&ExactGeluAvx512, &ApproxGeluAvx512, out, in, n, group);
}

void SquareScalar(float* out, const float* in, size_t n) {
  if (out == nullptr || in == nullptr) return;
  for (size_t i = 0; i < n; ++i) out[i] = in[i] * in[i];
}

void AxpyScalar(float* y, const float* x, float a, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const float product = a * x[i];
    y[i] = y[i] + product;
  }
}

void ScaleShiftScalar(float* out, const float* in, size_t n, float scale, float shift) {
  for (size_t i = 0; i < n; ++i) out[i] = in[i] * scale + shift;
}

// The argument order decides what a NaN bound does: std::max and std::min return their first
// argument when the comparison is false, so x survives. If lo exceeds hi, hi wins: x = 3 with lo =
// 5 and hi = 2 gives 2.
void ClipScalar(float* out, const float* in, size_t n, float lo, float hi) {
  for (size_t i = 0; i < n; ++i) {
    const float x = in[i];
    out[i] = std::isnan(x) ? x : std::min(std::max(x, lo), hi);
  }
}

void BinaryElementwiseScalar(float* out, const float* a, const float* b, size_t n, BinaryOp op) {
  for (size_t i = 0; i < n; ++i) out[i] = ApplyBinary(a[i], b[i], op);
}

// The swap matters for subtraction and division: with s = 1 and an input of 4, kSub gives 3, or -3
// when swapped.
void BinaryScalarScalar(float* out, const float* in, size_t n, float s, BinaryOp op, bool swapped) {
  if (swapped) {
    for (size_t i = 0; i < n; ++i) out[i] = ApplyBinary(s, in[i], op);
  } else {
    for (size_t i = 0; i < n; ++i) out[i] = ApplyBinary(in[i], s, op);
  }
}

// Both repeats must be at least 1, as they serve as loop steps and divisors. With a_repeat 1,
// b_repeat 4 and n = 10, b[0] covers 0 to 3, b[1] covers 4 to 7 and b[2] the last two.
void RunBinaryBroadcast(BinaryElementwiseKernel elementwise, BinaryScalarKernel scalar, float* out,
                        const float* a, const float* b, size_t n, size_t a_repeat, size_t b_repeat,
                        BinaryOp op) {
  if (a_repeat == 1 && b_repeat == 1) {
    elementwise(out, a, b, n, op);
  } else if (a_repeat == 1) {
    for (size_t start = 0, r = 0; start < n; start += b_repeat, ++r) {
      scalar(out + start, a + start, std::min(b_repeat, n - start), b[r], op, false);
    }
  } else if (b_repeat == 1) {
    for (size_t start = 0, r = 0; start < n; start += a_repeat, ++r) {
      // The repeated value is the left operand here, so the swapped form is needed to compute a op
      // b rather than b op a.
      scalar(out + start, b + start, std::min(a_repeat, n - start), a[r], op, true);
    }
  } else {
    // With both sides repeating, neither kernel's shape fits, so each element looks up its own
    // pair.
    for (size_t i = 0; i < n; ++i) out[i] = ApplyBinary(a[i / a_repeat], b[i / b_repeat], op);
  }
}

// a is both output and left operand, so the kernel passed in must tolerate out == a.
void RunBinaryInplace(BinaryElementwiseKernel elementwise, float* a, const float* b, size_t n,
                      BinaryOp op) {
  if (a == nullptr || b == nullptr || n == 0) return;
  elementwise(a, a, b, n, op);
}

void RunBinaryBroadcastRightInplace(BinaryElementwiseKernel elementwise, BinaryScalarKernel scalar,
                                    float* a, const float* b, size_t n, size_t run, size_t count,
                                    BinaryOp op) {
  if (a == nullptr || b == nullptr || n == 0 || run == 0 || count == 0) return;
  // Here r % count would always equal r, so one element-wise call replaces n calls of length 1.
  if (run == 1 && count >= n) {
    elementwise(a, a, b, n, op);
    return;
  }
  // Rounds up so that a short last run is kept: n = 10 and run = 4 give 3 runs, starting at 0, 4
  // and 8. With count = 2 they use b[0], b[1] and b[0].
  const size_t rows = (n + run - 1) / run;
  static const bool split_off = SwitchPresent(switches::kDisableAvx512BroadcastParallel);
  // A run is the smallest unit of the split, so a few long runs are not divided: 65536 values in
  // runs of 16384 make only 4 rows and stay unsplit.
  const bool parallel = !split_off && n >= 65536 && rows >= 8;
  RunSplitIf(parallel, static_cast<int>(rows), [&](int begin, int end) {
    for (size_t r = static_cast<size_t>(begin); r < static_cast<size_t>(end); ++r) {
      const size_t start = r * run;
      scalar(a + start, a + start, std::min(run, n - start), b[r % count], op, false);
    }
  });
}

void BinaryBroadcastScalar(float* out, const float* a, const float* b, size_t n, size_t a_repeat,
                           size_t b_repeat, BinaryOp op) {
  RunBinaryBroadcast(&BinaryElementwiseScalar, &BinaryScalarScalar, out, a, b, n, a_repeat,
                     b_repeat, op);
}

void BinaryInplaceScalar(float* a, const float* b, size_t n, BinaryOp op) {
  RunBinaryInplace(&BinaryElementwiseScalar, a, b, n, op);
}

void BinaryBroadcastRightInplaceScalar(float* a, const float* b, size_t n, size_t run, size_t count,
                                       BinaryOp op) {
  RunBinaryBroadcastRightInplace(&BinaryElementwiseScalar, &BinaryScalarScalar, a, b, n, run, count,
                                 op);
}

// The high half is dropped without a range check: 4294967298 becomes 2, while -1 stays -1.
void NarrowInt64ToInt32Scalar(int32_t* out, const int64_t* in, int n) {
  if (out == nullptr || in == nullptr || n <= 0) return;
  // Only the low half of each value is read: the gather's last 32-bit value may end its buffer.
  static_assert(std::endian::native == std::endian::little, "the low half comes first");
  const auto* bytes = reinterpret_cast<const unsigned char*>(in);
  for (int i = 0; i < n; ++i) {
    uint32_t low;
    std::memcpy(&low, bytes + static_cast<size_t>(i) * sizeof(int64_t), sizeof low);
    out[i] = static_cast<int32_t>(low);
  }
}

}  // namespace tavix::detail::kernels
