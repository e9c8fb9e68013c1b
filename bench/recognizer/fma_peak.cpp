// The FMA peak: a register-only loop of independent 256-bit and 512-bit fused multiply-adds, on
// one thread and on two at once. Its GFLOP/s (two per multiply-add) are the reference for the
// kernels' figures: a kernel's share of the peak is its GFLOP/s over the peak of the same width
// and thread count. A width the processor lacks is reported as skipped.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "bench/recognizer/fma_peak/fma_peak.h"
#include "recognizer/runtime/cpu_features.h"

namespace {

constexpr int64_t kRounds = 20'000'000;

template <float (*Loop)(int64_t)>
void Peak(benchmark::State& state, bool supported, int lanes) {
  if (!supported) {
    state.SkipWithError("this processor lacks this vector width");
    return;
  }
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<std::thread> pool;
    std::vector<float> sink(threads);
    for (int t = 0; t < threads; ++t) pool.emplace_back([&, t] { sink[t] = Loop(kRounds); });
    for (std::thread& th : pool) th.join();
    benchmark::DoNotOptimize(sink.data());
  }
  const double flops = 2.0 * 12 * lanes * static_cast<double>(kRounds) * threads;
  state.counters["GFLOP/s"] =
      benchmark::Counter(flops * static_cast<double>(state.iterations()) / 1e9,
                         benchmark::Counter::kIsRate);
}

void Fma256(benchmark::State& state) {
  Peak<&fma_peak::Run256>(state, tavix::detail::kernels::CpuHasAvx2Fma(), 8);
}
void Fma512(benchmark::State& state) {
  Peak<&fma_peak::Run512>(state,
                          tavix::detail::kernels::CpuHasAvx512F() &&
                              tavix::detail::kernels::CpuHasAvx2Fma(),
                          16);
}

BENCHMARK(Fma256)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Fma512)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
