/*
 * Decides whether a batch norm or an in-place binary operation on a large tensor may go to the
 * device instead of the CPU. A gate tests the backend, the data and the sizes, packs the geometry
 * into a 64-bit key and hands Admitted that key, a static cache of its own and a lambda that runs
 * the benchmark on a miss. A refusal returns false; an admission passes on to DeviceComputed,
 * whose answer becomes the gate's, so false means the caller still has to compute. The affine and
 * swish batch norms go through one shared helper, while the swish-add form brings its own
 * benchmark.
 */
#include "recognizer/ops/offload.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <vector>

#include "recognizer/kernels/normalization/normalization.h"
#include "recognizer/ops/offload_cache.h"

namespace tavix::detail {

namespace offload {

// Admitted raises this once per measured key, also when the benchmark threw a std::exception; a
// cache hit leaves it alone. Relaxed order is enough because the count publishes no other data.
std::atomic<size_t> benchmark_runs{0};

void CountBenchmarkRun() noexcept { benchmark_runs.fetch_add(1, std::memory_order_relaxed); }

}  // namespace offload

// The count covers the whole process and is not reset here, so a test has to compare the values
// before and after a call.
size_t OffloadBenchmarkRunsForTest() noexcept {
  return offload::benchmark_runs.load(std::memory_order_relaxed);
}

namespace {

using offload::AdmissionCache;
using offload::Admitted;
using offload::Count;
using offload::DeviceComputed;
using offload::HasData;
using offload::kMinOffloadFloats;

// An empty shape or a leading dimension of 1 or less gives 1, so the gates can divide by the
// result without a zero test.
size_t BatchOf(const Tensor& t) {
  return !t.shape.empty() && t.shape[0] > 1 ? static_cast<size_t>(t.shape[0]) : 1;
}

// N, C, H, W of a rank-4 tensor, each non-zero, with per = count / N split into C planes of
// H x W; zero dims when any of that fails.
struct Nchw {
  uint64_t n = 0, c = 0, h = 0, w = 0, per = 0, plane = 0;
  // Stays false on each early return of SplitNchw, when the other fields may be only partly
  // filled; read them only once this is true.
  bool ok = false;
};

Nchw SplitNchw(const Tensor& x) {
  Nchw d;
  if (x.shape.size() != 4) return d;
  for (int64_t v : x.shape) {
    if (v <= 0) return d;
  }
  d.n = static_cast<uint64_t>(x.shape[0]);
  d.c = static_cast<uint64_t>(x.shape[1]);
  d.h = static_cast<uint64_t>(x.shape[2]);
  d.w = static_cast<uint64_t>(x.shape[3]);
  d.plane = d.h * d.w;
  // Count is the size of the data, not the product of the shape, so this and the test below catch
  // a buffer that disagrees with its shape. The loop above has already ruled out n = 0.
  if (Count(x) % d.n != 0) return d;
  d.per = Count(x) / d.n;
  // The zero test comes first because h * w can wrap to 0 in 64 bits, and the remainder after it
  // would then divide by zero.
  d.ok = d.plane != 0 && d.per % d.plane == 0 && d.per / d.plane == d.c;
  return d;
}

// The key of the batch-norm family: the last term marks a per-channel scale.
uint64_t NormKey(const Nchw& d, uint64_t per_channel) {
  // The flag sits in bit 0, plane starts at bit 2, n at bit 20 and per at bit 32. The channel
  // count needs no term of its own, being per / plane.
  return ((((d.per << 12) ^ d.n) << 18 ^ d.plane) << 2) ^ per_channel;
}

// Fills *d only after the rank, data and size tests pass, so a caller may use it only when the
// answer is true.
bool NormEligible(const Tensor& x, const Tensor& scale, const Tensor& shift, Nchw* d) {
  if (x.shape.size() != 4 || !HasData(x) || !HasData(scale) || !HasData(shift)) return false;
  if (Count(x) < kMinOffloadFloats) return false;
  *d = SplitNchw(x);
  if (!d->ok || Count(scale) != Count(shift)) return false;
  // Accepts one value per channel or one per image and channel: for a 2 x 64 x 32 x 32 input, 64
  // or 128 values.
  return Count(scale) == d->c || Count(scale) == d->n * d->c;
}

// The inline admission of the swish-add batch norm: five timed rounds of CPU against device on
// synthetic data, each device result checked against the CPU's.
bool BenchBatchNormSwishAddInline(const Tensor& x, const Tensor& scale, const Tensor& shift,
                                  const Nchw& d, double* gpu_ms, double* cpu_ms) {
  const size_t n = Count(x);
  std::vector<float> input(n, 0.0f), cpu(n, 0.0f), gpu(n, 0.0f), addend(n, 0.0f);
  for (size_t i = 0; i < n; ++i) {
    // Input runs from -1 to 0.953125 and the addend from -0.75 to 0.8125. Their periods, 251 and
    // 101, share no factor, so a pair of values recurs only after 25351 elements.
    input[i] = static_cast<float>(i % 251) * 0.0078125f - 1.0f;
    addend[i] = static_cast<float>(i % 101) * 0.015625f - 0.75f;
  }
  using Clock = std::chrono::steady_clock;
  for (int round = 0; round < 5; ++round) {
    const auto start = Clock::now();
    // Only input and addend are synthetic; scale and shift are the caller's own tensors and must
    // hold c values each. The time is added to *cpu_ms, which Admitted starts at zero.
    kernels::BatchNormSwishBinary(cpu.data(), input.data(), scale.data.data(), shift.data.data(),
                                  addend.data(), static_cast<int>(d.n), static_cast<int>(d.c),
                                  d.plane, BinaryOp::kAdd);
    *cpu_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!DeviceComputed()) return false;  // the device run failed: not admitted
    for (size_t i = 0; i < n; ++i) {
      // The tolerance is relative above magnitude 1 and absolute below it: a CPU value of 10
      // allows 2e-4, a value of 0.01 allows 2e-5.
      if (std::fabs(cpu[i] - gpu[i]) > std::fmax(std::fabs(cpu[i]), 1.0f) * 2e-5f) return false;
    }
  }
  return *gpu_ms <= *cpu_ms;
}

}  // namespace

bool TryOffloadBroadcastRightInplace(Backend backend, Tensor& dst, const Tensor& src, size_t inner,
                                     BinaryOp op, bool constant) noexcept {
  if (backend != Backend::Hybrid) return false;
  // The lower bound on inner also keeps zero out of the remainders below.
  if (!HasData(dst) || !HasData(src) || inner < 4 || Count(src) == 0) return false;
  const size_t count = Count(dst), batch = BatchOf(dst);
  if (count < kMinOffloadFloats || count % inner != 0 || count % batch != 0) return false;
  const size_t per = count / batch;
  if (per % inner != 0) return false;
  const size_t outer = per / inner;
  // Each src value spreads over inner neighbouring dst values. With dst 2 x 64 x 32 x 32 and inner
  // 1024, per is 65536 and outer 64, so src holds either 64 values shared by both images or 128, a
  // set for each.
  const bool shared = Count(src) == outer;
  if (!shared && Count(src) != outer * batch) return false;
  const uint64_t key = ((((static_cast<uint64_t>(per) << 12) ^ batch) << 18 ^ inner) << 2) ^
                       (shared ? 2u : 0u) ^ static_cast<uint64_t>(op);
  // Static and local to the gate, so equal keys from different gates cannot mix their decisions;
  // the language makes its first construction thread-safe.
  static AdmissionCache cache;
  const size_t operand = Count(src);
  if (!Admitted(cache, key, [&](double* g, double* c) {
        return BenchBinaryBroadcastRight(per, batch, inner, operand, {op}, g, c, constant);
      })) {
    return false;
  }
  return DeviceComputed();
}

bool TryOffloadBinaryInplace(Backend backend, Tensor& dst, const Tensor& src, BinaryOp op,
                             bool constant) noexcept {
  if (backend != Backend::Hybrid) return false;
  if (dst.shape != src.shape || !HasData(dst) || !HasData(src)) return false;
  const size_t count = Count(dst), batch = BatchOf(dst);
  if (count < kMinOffloadFloats || count % batch != 0) return false;
  const size_t per = count / batch;
  // For dst 2 x 3 x 128 x 128, per is 49152 and batch 2, which gives 12582920 before the operation
  // is merged into the low bits.
  const uint64_t key =
      (((static_cast<uint64_t>(per) << 6) | batch) << 2) | static_cast<uint64_t>(op);
  static AdmissionCache cache;
  if (!Admitted(cache, key, [&](double* g, double* c) {
        return batch == 1 ? BenchBinaryElementwise(per, op, g, c, constant)
                          : BenchBinaryInplace(per, batch, {op}, g, c, constant);
      })) {
    return false;
  }
  return DeviceComputed();
}

namespace {

using NormBench = bool (*)(size_t per, size_t batch, size_t inner, size_t count, double* gpu_ms,
                           double* cpu_ms, bool constant);

// The affine and swish batch norms share their tests and key; each keeps its own cache.
bool NormGate(AdmissionCache& cache, NormBench bench, const Tensor& x, const Tensor& scale,
              const Tensor& shift, bool constant) noexcept {
  Nchw d;
  if (!NormEligible(x, scale, shift, &d)) return false;
  const size_t operand = Count(scale);
  // With a single image c and n * c are equal, and the scale then counts as per-channel.
  if (!Admitted(cache, NormKey(d, operand == d.c ? 1 : 0), [&](double* g, double* c) {
        return bench(d.per, d.n, d.plane, operand, g, c, constant);
      })) {
    return false;
  }
  return DeviceComputed();
}

}  // namespace

bool TryOffloadBatchNormAffine(Backend backend, Tensor& x, const Tensor& scale, const Tensor& shift,
                               bool constant) noexcept {
  if (backend != Backend::Hybrid) return false;
  // Affine and swish calls of one geometry produce the same key, so sharing a cache would let one
  // operator's race decide for the other.
  static AdmissionCache cache;
  return NormGate(cache, BenchBinaryBroadcastChain, x, scale, shift, constant);
}

bool TryOffloadBatchNormSwish(Backend backend, Tensor& x, const Tensor& scale, const Tensor& shift,
                              bool constant) noexcept {
  if (backend != Backend::Hybrid) return false;
  static AdmissionCache cache;
  return NormGate(cache, BenchBatchNormSwish, x, scale, shift, constant);
}

bool TryOffloadBatchNormSwishAdd(Backend backend, Tensor& x, const Tensor& scale,
                                 const Tensor& shift, const Tensor& addend, bool) noexcept {
  if (backend != Backend::Hybrid) return false;
  if (x.shape.size() != 4 || addend.shape != x.shape) return false;
  if (!HasData(x) || !HasData(scale) || !HasData(shift) || !HasData(addend)) return false;
  if (Count(x) < kMinOffloadFloats) return false;
  const Nchw d = SplitNchw(x);
  // Unlike NormEligible this takes only one scale and shift value per channel, which is why the
  // flag passed to NormKey below is fixed at 1.
  if (!d.ok || Count(addend) != Count(x) || Count(scale) != d.c || Count(shift) != d.c) {
    return false;
  }
  static AdmissionCache cache;
  if (!Admitted(cache, NormKey(d, 1), [&](double* g, double* c) {
        return BenchBatchNormSwishAddInline(x, scale, shift, d, g, c);
      })) {
    return false;
  }
  return DeviceComputed();
}

}  // namespace tavix::detail
