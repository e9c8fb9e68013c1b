// The small-convolution GEMM (im2col tiles of up to 64 positions times the weights) at the
// installed recogniser's shapes, in GFLOP/s (two flops per multiply-add): its 1x3 convolution
// over the two concatenated 480-channel maps at 1 x 40, for one image and a batch of eight, and
// its 3x3 stem.
// The kernel pool's size is DIRUV_BENCH_THREADS, fixed per process: run once with 1, once with 2.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "recognizer/kernels/kernel_values.h"
#include "recognizer/ops/small_conv_gemm.h"
#include "recognizer/runtime/weight_owners.h"

namespace {

std::vector<float> Values(size_t n) { return tavix::detail::kernels::KernelValues(n, 7); }

struct Shape {
  int images, c, m, h, w, kh, kw, sh, sw, pad_top, pad_left, oh, ow;
};

void Run(benchmark::State& state, const Shape& s) {
  const size_t plane = static_cast<size_t>(s.h) * s.w;
  const std::vector<float> x = Values(static_cast<size_t>(s.images) * s.c * plane);
  const std::vector<float> w = Values(static_cast<size_t>(s.m) * s.c * s.kh * s.kw);
  const std::vector<float> bias = Values(static_cast<size_t>(s.m));
  // Owned as a loaded model owns its weights, so that their packing is made once, not per call.
  const tavix::detail::kernels::WeightRegistration owner(w.data(), w.size());
  std::vector<float> out(static_cast<size_t>(s.images) * s.m * s.oh * s.ow);
  std::vector<const float*> planes;
  for (int p = 0; p < s.images * s.c; ++p) planes.push_back(x.data() + p * plane);
  for (auto _ : state) {
    tavix::detail::SmallConvIm2colGemm(out.data(), planes, s.images, w.data(), bias.data(), s.m,
                                       s.h, s.w, s.oh, s.ow, s.kh, s.kw, s.sh, s.sw, s.pad_top,
                                       s.pad_left, false);
    benchmark::DoNotOptimize(out.data());
  }
  const double flops = 2.0 * s.images * s.m * s.c * s.kh * s.kw * s.oh * s.ow;
  state.counters["GFLOP/s"] = benchmark::Counter(
      flops, benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1000);
}

// 2 x 480 channels, 1x3 with pads [0,1,0,1], to 60 channels on 1 x 40.
void BM_RecConcat1x3_960to60_1x40(benchmark::State& state) {
  Run(state, {static_cast<int>(state.range(0)), 960, 60, 1, 40, 1, 3, 1, 1, 0, 1, 1, 40});
}
BENCHMARK(BM_RecConcat1x3_960to60_1x40)->Arg(1)->Arg(8)->UseRealTime();

// The stem's first layer: RGB to 16 channels, 3x3 stride 2 with pad 1, 48 x 320 to 24 x 160.
void BM_RecStem3x3s2_3to16_48x320(benchmark::State& state) {
  Run(state, {static_cast<int>(state.range(0)), 3, 16, 48, 320, 3, 3, 2, 2, 1, 1, 24, 160});
}
BENCHMARK(BM_RecStem3x3s2_3to16_48x320)->Arg(1)->Arg(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
