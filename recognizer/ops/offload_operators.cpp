// The admissions of the operators that carry their own: the products of MatMul and
// FusedMatMulBiasSwish, the 2x nearest resize with its addition, and the recogniser's terminal
// CTC product. Each keeps its decisions as a gate does, once per geometry and GPU configuration,
// and like every gate answers false without a device.
#include <cstdio>
#include <sstream>

#include "recognizer/ops/offload.h"
#include "recognizer/ops/offload_cache.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

using offload::AdmissionCache;
using offload::Admitted;
using offload::DeviceComputed;

uint64_t U(int64_t v) { return static_cast<uint64_t>(v); }

}  // namespace

bool GemmOffloadAdmitted(Backend backend, int64_t M, int64_t K, int64_t N, bool bias, bool swish,
                         bool constant) noexcept {
  // The smallest product that gets through is 32 x 64 by 64 x 256; anything smaller in one
  // dimension stays on the CPU without touching a cache.
  if (backend != Backend::Hybrid || M < 32 || N < 256 || K < 64) return false;
  // Keeps the narrowing to int below exact.
  if (M > INT32_MAX || K > INT32_MAX || N > INT32_MAX) return false;
  const int m = static_cast<int>(M), k = static_cast<int>(K), n = static_cast<int>(N);
  // N starts at bit 0, K at bit 21 and M at bit 42, so 32, 64, 256 gives 2^47 + 2^27 + 2^8.
  const uint64_t mix = U(N) ^ ((U(K) ^ (U(M) << 21)) << 21);
  // The Swish form ignores the bias flag and has its own cache; flipping the lowest bit maps
  // different mixes to different keys.
  if (swish) {
    static AdmissionCache cache;
    return Admitted(
               cache, mix ^ 1,
               [&](double* g, double* c) { return BenchGemmSwish(m, k, n, g, c, constant); }) &&
           DeviceComputed();
  }
  static AdmissionCache cache;
  // The shift frees bit 0 for the bias, so products with and without one are measured apart.
  return Admitted(cache, (mix << 1) ^ (bias ? 1 : 0),
                  [&](double* g, double* c) { return BenchGemm(m, k, n, g, c, constant); }) &&
         DeviceComputed();
}

bool NearestResizeAddOffloadAdmitted(Backend backend, int64_t N, int64_t C, int64_t H,
                                     int64_t W) noexcept {
  if (backend != Backend::Hybrid || N < 1 || C < 1 || H < 1 || W < 1) return false;
  // N has no upper limit here because it is passed on as size_t, not int.
  if (C > INT32_MAX || H > INT32_MAX || W > INT32_MAX) return false;
  static AdmissionCache cache;
  // W starts at bit 0, H at bit 16, C at bit 32 and N at bit 48.
  const uint64_t key = (((U(N) << 16 ^ U(C)) << 16 ^ U(H)) << 16) ^ U(W);
  return Admitted(cache, key,
                  [&](double* g, double* c) {
                    return BenchNearestResizeAdd(static_cast<size_t>(N), static_cast<int>(C),
                                                 static_cast<int>(H), static_cast<int>(W), g, c);
                  }) &&
         DeviceComputed();
}

bool CtcGemmOffloadAdmitted(Backend backend, int rows, int depth, int vocab,
                            bool constant) noexcept {
  if (backend != Backend::Hybrid) return false;
  // Read on each hybrid call before the cache, so the switch refuses even a geometry already
  // admitted and stores nothing.
  if (kernels::SwitchPresent(kernels::switches::kDisableVulkanGemmCtc)) return false;
  static AdmissionCache cache;
  const uint64_t key = ((U(rows) << 21 ^ U(depth)) << 21) ^ U(vocab);
  return Admitted(cache, key,
                  [&](double* g, double* c) {
                    const bool select = BenchCtcGemm(rows, depth, vocab, g, c, constant);
                    // Being inside the benchmark, the trace prints once per measured key and not
                    // on a cache hit. It must follow BenchCtcGemm, which fills in the two times.
                    if (kernels::SwitchPresent(kernels::switches::kHybridTrace)) {
                      std::ostringstream line;
                      line << "hybrid CTC GEMM rows=" << rows << " depth=" << depth
                           << " vocab=" << vocab << " gpu_ms=" << *g << " cpu_ms=" << *c
                           << " select=" << (select ? 1 : 0) << "\n";
                      std::fputs(line.str().c_str(), stderr);
                    }
                    return select;
                  }) &&
         DeviceComputed();
}

}  // namespace tavix::detail
