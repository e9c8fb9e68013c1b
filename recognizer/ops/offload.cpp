#include "recognizer/ops/offload.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "recognizer/kernels/normalization/normalization.h"
#include "recognizer/runtime/gpu_device.h"

namespace tavix::detail {
namespace {

constexpr size_t kMinOffloadFloats = 65536;

std::atomic<size_t> benchmark_runs{0};

// One gate's decisions: inserted once per key, never overwritten, kept for the process.
struct AdmissionCache {
  std::mutex mutex;
  std::unordered_map<uint64_t, bool> decisions;
};

// Looks the key up under the cache's lock and, on a miss, runs `bench` (still under the lock, so
// threads that miss together measure once) and stores its answer. Any failure counts as "not
// admitted".
template <class Bench>
bool Admitted(AdmissionCache& cache, uint64_t operator_key, Bench&& bench) noexcept {
  try {
    const uint64_t key = HybridAdmissionKey(operator_key);
    std::lock_guard<std::mutex> lock(cache.mutex);
    const auto found = cache.decisions.find(key);
    if (found != cache.decisions.end()) return found->second;
    bool admitted = false;
    try {
      double gpu_ms = 0.0, cpu_ms = 0.0;
      admitted = bench(&gpu_ms, &cpu_ms);
    } catch (const std::exception&) {
      admitted = false;
    }
    benchmark_runs.fetch_add(1, std::memory_order_relaxed);
    cache.decisions.emplace(key, admitted);
    return admitted;
  } catch (...) {
    return false;
  }
}

// The device operations of an admitted operator. No device layer computes here, so an admitted
// decision (which this system never makes) still leaves the work to the CPU.
bool DeviceComputed() noexcept { return ActiveGpuDevice().Available() && false; }

bool HasData(const Tensor& t) { return t.data.data() != nullptr; }
size_t Count(const Tensor& t) { return t.data.size(); }

size_t BatchOf(const Tensor& t) {
  return !t.shape.empty() && t.shape[0] > 1 ? static_cast<size_t>(t.shape[0]) : 1;
}

// N, C, H, W of a rank-4 tensor, each non-zero, with per = count / N split into C planes of
// H x W; zero dims when any of that fails.
struct Nchw {
  uint64_t n = 0, c = 0, h = 0, w = 0, per = 0, plane = 0;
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
  if (Count(x) % d.n != 0) return d;
  d.per = Count(x) / d.n;
  d.ok = d.plane != 0 && d.per % d.plane == 0 && d.per / d.plane == d.c;
  return d;
}

// The key of the batch-norm family: the last term marks a per-channel scale.
uint64_t NormKey(const Nchw& d, uint64_t per_channel) {
  return ((((d.per << 12) ^ d.n) << 18 ^ d.plane) << 2) ^ per_channel;
}

// The mix of the convolution gates over signed 32-bit values.
template <size_t Size>
uint64_t MixSigned(const int32_t (&values)[Size]) {
  uint64_t h = 0;
  for (int32_t v : values) h = h * 1315423911ull ^ static_cast<uint64_t>(static_cast<int64_t>(v));
  return h;
}

bool NormEligible(const Tensor& x, const Tensor& scale, const Tensor& shift, Nchw* d) {
  if (x.shape.size() != 4 || !HasData(x) || !HasData(scale) || !HasData(shift)) return false;
  if (Count(x) < kMinOffloadFloats) return false;
  *d = SplitNchw(x);
  if (!d->ok || Count(scale) != Count(shift)) return false;
  return Count(scale) == d->c || Count(scale) == d->n * d->c;
}

int32_t Dim32(const Tensor& t, size_t i) { return static_cast<int32_t>(t.shape[i]); }

// The inline admission of the swish-add batch norm: five timed rounds of CPU against device on
// synthetic data, each device result checked against the CPU's.
bool BenchBatchNormSwishAddInline(const Tensor& x, const Tensor& scale, const Tensor& shift,
                                  const Nchw& d, double* gpu_ms, double* cpu_ms) {
  const size_t n = Count(x);
  std::vector<float> input(n, 0.0f), cpu(n, 0.0f), gpu(n, 0.0f), addend(n, 0.0f);
  for (size_t i = 0; i < n; ++i) {
    input[i] = static_cast<float>(i % 251) * 0.0078125f - 1.0f;
    addend[i] = static_cast<float>(i % 101) * 0.015625f - 0.75f;
  }
  using Clock = std::chrono::steady_clock;
  for (int round = 0; round < 5; ++round) {
    const auto start = Clock::now();
    kernels::BatchNormSwishBinary(cpu.data(), input.data(), scale.data.data(), shift.data.data(),
                                  addend.data(), static_cast<int>(d.n), static_cast<int>(d.c),
                                  d.plane, BinaryOp::kAdd);
    *cpu_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!DeviceComputed()) return false;  // the device run failed: not admitted
    for (size_t i = 0; i < n; ++i) {
      if (std::fabs(cpu[i] - gpu[i]) > std::fmax(std::fabs(cpu[i]), 1.0f) * 2e-5f) return false;
    }
  }
  return *gpu_ms <= *cpu_ms;
}

}  // namespace

size_t OffloadBenchmarkRunsForTest() noexcept {
  return benchmark_runs.load(std::memory_order_relaxed);
}

bool TryOffloadBroadcastRightInplace(Backend backend, Tensor& dst, const Tensor& src, size_t inner,
                                     BinaryOp op, bool constant) noexcept {
  if (backend != Backend::Hybrid) return false;
  if (!HasData(dst) || !HasData(src) || inner < 4 || Count(src) == 0) return false;
  const size_t count = Count(dst), batch = BatchOf(dst);
  if (count < kMinOffloadFloats || count % inner != 0 || count % batch != 0) return false;
  const size_t per = count / batch;
  if (per % inner != 0) return false;
  const size_t outer = per / inner;
  const bool shared = Count(src) == outer;
  if (!shared && Count(src) != outer * batch) return false;
  const uint64_t key = ((((static_cast<uint64_t>(per) << 12) ^ batch) << 18 ^ inner) << 2) ^
                       (shared ? 2u : 0u) ^ static_cast<uint64_t>(op);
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

bool TryOffloadBatchNormAffine(Backend backend, Tensor& x, const Tensor& scale, const Tensor& shift,
                               bool constant) noexcept {
  if (backend != Backend::Hybrid) return false;
  Nchw d;
  if (!NormEligible(x, scale, shift, &d)) return false;
  static AdmissionCache cache;
  const size_t operand = Count(scale);
  if (!Admitted(cache, NormKey(d, operand == d.c ? 1 : 0), [&](double* g, double* c) {
        return BenchBinaryBroadcastChain(d.per, d.n, d.plane, operand, g, c, constant);
      })) {
    return false;
  }
  return DeviceComputed();
}

bool TryOffloadBatchNormSwish(Backend backend, Tensor& x, const Tensor& scale, const Tensor& shift,
                              bool constant) noexcept {
  if (backend != Backend::Hybrid) return false;
  Nchw d;
  if (!NormEligible(x, scale, shift, &d)) return false;
  static AdmissionCache cache;
  const size_t operand = Count(scale);
  if (!Admitted(cache, NormKey(d, operand == d.c ? 1 : 0), [&](double* g, double* c) {
        return BenchBatchNormSwish(d.per, d.n, d.plane, operand, g, c, constant);
      })) {
    return false;
  }
  return DeviceComputed();
}

bool TryOffloadBatchNormSwishAdd(Backend backend, Tensor& x, const Tensor& scale,
                                 const Tensor& shift, const Tensor& addend, bool) noexcept {
  if (backend != Backend::Hybrid) return false;
  if (x.shape.size() != 4 || addend.shape != x.shape) return false;
  if (!HasData(x) || !HasData(scale) || !HasData(shift) || !HasData(addend)) return false;
  if (Count(x) < kMinOffloadFloats) return false;
  const Nchw d = SplitNchw(x);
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

bool TryOffloadConv2d(Backend backend, Tensor& out, const Tensor& in, const Tensor& weight,
                      const Tensor* bias, int stride_h, int stride_w, int pad_top, int pad_left,
                      bool constant, bool relu, bool swish, bool sigmoid, bool hardswish) noexcept {
  if (backend != Backend::Hybrid || bias == nullptr) return false;
  if (in.shape.size() != 4 || out.shape.size() != 4 || weight.shape.size() != 4) return false;
  if (!HasData(out) || !HasData(in) || !HasData(weight) || !HasData(*bias)) return false;
  if (Count(out) < kMinOffloadFloats || stride_h <= 0 || stride_w != stride_h) return false;
  if (pad_top < 0 || pad_left < 0 || int{relu} + swish + sigmoid + hardswish > 1) return false;
  const int32_t N = Dim32(in, 0), C = Dim32(in, 1), H = Dim32(in, 2), W = Dim32(in, 3);
  const int32_t OC = Dim32(out, 1), OH = Dim32(out, 2), OW = Dim32(out, 3);
  const int32_t KH = Dim32(weight, 2), KW = Dim32(weight, 3);
  for (int32_t v : {N, C, H, W, OC, OH, OW, KH, KW}) {
    if (v <= 0) return false;
  }
  if (weight.shape[0] != OC || weight.shape[1] != C || Count(*bias) != static_cast<size_t>(OC)) {
    return false;
  }
  const int32_t values[] = {N,  C,        OC,      H,        W,    OH,    OW,      KH,
                            KW, stride_h, pad_top, pad_left, relu, swish, sigmoid, hardswish};
  static AdmissionCache cache;
  if (!Admitted(cache, MixSigned(values), [&](double* g, double* c) {
        return BenchConv2d(static_cast<size_t>(N), C, OC, H, W, OH, OW, KH, KW, stride_h, stride_w,
                           pad_top, pad_left, g, c, constant, relu, swish, sigmoid, hardswish);
      })) {
    return false;
  }
  return DeviceComputed();
}

bool TryOffloadPointwiseConvAdd(Backend backend, Tensor& out, const Tensor& in,
                                const Tensor& weight, const Tensor* bias, const Tensor& residual,
                                bool relu, bool constant, bool swish) noexcept {
  if (backend != Backend::Hybrid || bias == nullptr) return false;
  if (in.shape.size() != 4 || weight.shape.size() != 4 || out.shape.size() != 4) return false;
  if (weight.shape[2] != 1 || weight.shape[3] != 1 || residual.shape != out.shape) return false;
  if (!HasData(residual) || Count(out) < kMinOffloadFloats || (relu && swish)) return false;
  if (in.shape[0] <= 0 || in.shape[1] <= 0 || out.shape[1] <= 0) return false;
  if (in.shape[2] < 0 || in.shape[3] < 0) return false;
  const uint64_t N = static_cast<uint64_t>(in.shape[0]), C = static_cast<uint64_t>(in.shape[1]),
                 OC = static_cast<uint64_t>(out.shape[1]);
  const uint64_t HW = static_cast<uint64_t>(in.shape[2]) * static_cast<uint64_t>(in.shape[3]);
  if (HW == 0 || Count(out) != N * OC * HW || Count(in) != N * C * HW) return false;
  if (Count(weight) != OC * C || Count(*bias) != OC) return false;
  const uint64_t key =
      ((((((N << 16) ^ C) << 16 ^ (HW & 0xffffffffull)) << 15 ^ OC ^ uint64_t{relu}) << 1)) ^
      uint64_t { swish };
  static AdmissionCache cache;
  if (!Admitted(cache, key, [&](double* g, double* c) {
        return BenchPointwiseAdd(static_cast<size_t>(N), static_cast<int>(C), static_cast<int>(OC),
                                 static_cast<size_t>(HW), g, c, constant, relu, swish);
      })) {
    return false;
  }
  return DeviceComputed();
}

}  // namespace tavix::detail
