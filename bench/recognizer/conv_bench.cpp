// Every row of the convolution table at the installed models' own layer shapes, and every named
// kernel of the 2x2 SAME table beside them, in GFLOP/s (two flops per multiply-add) and as a share
// of the FMA peak probed between the layer's runs, beside the machine's FMA peak: a register-only
// loop of independent 256-bit and 512-bit fused multiply-adds on one thread and on two
// (BM_FmaPeak/<isa>/<threads>).
// The kernel pool's size is DIRUV_BENCH_THREADS, fixed per process: run once with 1, once with 2.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "recognizer/kernels/convolution/affine_hard_swish.h"
#include "recognizer/kernels/convolution/conv2x2_same.h"
#include "recognizer/kernels/convolution/convolution_variants.h"
#include "recognizer/kernels/convolution/convolution_vector.h"
#include "recognizer/kernels/convolution/depthwise_kernels.h"
#include "recognizer/kernels/convolution/depthwise_pointwise.h"
#include "recognizer/kernels/convolution/direct_avx2.h"
#include "recognizer/kernels/convolution/direct_conv.h"
#include "recognizer/kernels/convolution/pointwise_avx2.h"
#include "recognizer/kernels/convolution/pointwise_blocks.h"
#include "recognizer/kernels/convolution/pointwise_epilogue.h"
#include "recognizer/kernels/elementwise/elementwise.h"
#include "recognizer/kernels/kernel_values.h"
#include "recognizer/runtime/parallel_executor.h"
#include "recognizer/runtime/thread_settings.h"
#include "recognizer/runtime/weight_owners.h"

namespace {

using namespace tavix::detail::kernels;

std::vector<float> Values(size_t n) { return KernelValues(n, 11); }

// Twelve independent chains cover the latency of two FMA ports. The inner loops are unrolled in
// full, so that the chains stay in registers: otherwise each one goes through memory and the
// probe measures store forwarding instead of the FMA ports.
__attribute__((target("avx2,fma"))) float PeakAvx2(int64_t rounds) {
  __m256 acc[12];
  for (int i = 0; i < 12; ++i) acc[i] = _mm256_set1_ps(static_cast<float>(i));
  const __m256 a = _mm256_set1_ps(0.999f), b = _mm256_set1_ps(0.001f);
  for (int64_t r = 0; r < rounds; ++r) {
#pragma GCC unroll 12
    for (int i = 0; i < 12; ++i) acc[i] = _mm256_fmadd_ps(acc[i], a, b);
  }
  __m256 s = acc[0];
  for (int i = 1; i < 12; ++i) s = _mm256_add_ps(s, acc[i]);
  return _mm256_cvtss_f32(s);
}

__attribute__((target("avx512f"))) float PeakAvx512(int64_t rounds) {
  __m512 acc[12];
  for (int i = 0; i < 12; ++i) acc[i] = _mm512_set1_ps(static_cast<float>(i));
  const __m512 a = _mm512_set1_ps(0.999f), b = _mm512_set1_ps(0.001f);
  for (int64_t r = 0; r < rounds; ++r) {
#pragma GCC unroll 12
    for (int i = 0; i < 12; ++i) acc[i] = _mm512_fmadd_ps(acc[i], a, b);
  }
  __m512 s = acc[0];
  for (int i = 1; i < 12; ++i) s = _mm512_add_ps(s, acc[i]);
  alignas(64) float lanes[16];
  _mm512_store_ps(lanes, s);
  return lanes[0] + lanes[15];
}

// Two flops per fused multiply-add, on twelve chains of `lanes` floats, `rounds` times.
double PeakFlops(int lanes, int64_t rounds) { return 2.0 * lanes * 12 * rounds; }

void RegisterPeak(const char* isa, bool supported, float (*probe)(int64_t), int lanes) {
  for (int threads : {1, 2}) {
    const std::string name = fmt::format("BM_FmaPeak/{}/{}", isa, threads);
    benchmark::RegisterBenchmark(
        name.c_str(),
        [=](benchmark::State& state) {
          if (!supported) {
            state.SkipWithError("this processor cannot run this instruction set");
            return;
          }
          constexpr int64_t kRounds = 1 << 22;
          for (auto _ : state) {
            std::vector<std::thread> pool;
            for (int t = 0; t < threads; ++t) {
              pool.emplace_back([&] { benchmark::DoNotOptimize(probe(kRounds)); });
            }
            for (auto& t : pool) t.join();
          }
          const double flops = PeakFlops(lanes, kRounds) * threads;
          state.counters["GFLOPs"] =
              benchmark::Counter(flops * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

// The FMA rate of one thread of `isa`, from a probe short enough to run between two runs of a
// layer (some 20 us); zero for the scalar row, which has no vector peak.
double ProbeRate(Isa isa) {
  constexpr int64_t kRounds = 1 << 12;
  const int lanes = isa == Isa::kAvx512 ? 16 : isa == Isa::kAvx2 ? 8 : 0;
  if (lanes == 0) return 0;
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(isa == Isa::kAvx512 ? PeakAvx512(kRounds) : PeakAvx2(kRounds));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return PeakFlops(lanes, kRounds) / took.count();
}

// Registers `name`: body() runs the layer once; macs its multiply-adds. Beside GFLOP/s,
// `peak_share`: the layer's rate over the FMA peak of the row's instruction set times the pool's
// threads, the peak probed between the layer's runs (outside their timing). This machine's speed
// moves by up to half from one second to the next, so a peak measured once, apart, misstates the
// share by as much.
template <class Body>
void Measure(const std::string& name, Isa isa, bool (*supported)(), int64_t macs, Body body) {
  benchmark::RegisterBenchmark(
      name.c_str(),
      [=](benchmark::State& state) {
        if (!supported()) {
          state.SkipWithError("this processor cannot run this row");
          return;
        }
        double peak = 0;
        std::chrono::duration<double> busy{};
        for (auto _ : state) {
          const auto start = std::chrono::steady_clock::now();
          body();
          busy += std::chrono::steady_clock::now() - start;
          state.PauseTiming();
          peak += ProbeRate(isa);
          state.ResumeTiming();
        }
        state.counters["GFLOPs"] =
            benchmark::Counter(2.0 * macs * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
        if (peak > 0 && busy.count() > 0) {
          const double rate = 2.0 * macs * state.iterations() / busy.count();
          state.counters["peak_share"] = rate / (peak / state.iterations() * KernelThreadCount());
        }
      })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

// Registers layer/row for every row of a table; body(row) runs the layer once.
template <class Variant, class Body>
void LayerOf(std::span<const Variant> rows, const char* layer, int64_t macs, Body body) {
  for (const Variant& row : rows) {
    Measure(fmt::format("BM_Conv/{}/{}", layer, row.name), row.isa, row.supported, macs,
            [&row, body] { body(row); });
  }
}

template <class Body>
void Layer(const char* layer, int64_t macs, Body body) {
  LayerOf(ConvolutionVariants(), layer, macs, body);
}

// One dense layer's tensors, kept for the process.
struct DenseTensors {
  const float *in, *weight, *bias;
  float* out;
};

DenseTensors KeptDense(int cin, int m, int h, int w, int kh, int kw, int oh, int ow) {
  static std::vector<std::vector<float>> keep;
  DenseTensors t;
  keep.push_back(Values(size_t(cin) * h * w));
  t.in = keep.back().data();
  keep.push_back(Values(size_t(m) * cin * kh * kw));
  t.weight = keep.back().data();
  keep.push_back(Values(m));
  t.bias = keep.back().data();
  keep.emplace_back(size_t(m) * oh * ow);
  t.out = keep.back().data();
  return t;
}

// A dense layer through Conv2d (square kernel k, stride s, pad p on all sides), or with
// `stride2_entry` through the row's entry of its 3x3 stride-2 kernels.
void Dense(const char* layer, int cin, int m, int h, int w, int kh, int kw, int s, int pt, int pl,
           int pb, int pr, bool relu, bool stride2_entry = false) {
  const int oh = (h + pt + pb - kh) / s + 1, ow = (w + pl + pr - kw) / s + 1;
  const auto [in, weight, bias, out] = KeptDense(cin, m, h, w, kh, kw, oh, ow);
  Layer(layer, int64_t(m) * cin * kh * kw * oh * ow, [=](const ConvolutionVariant& v) {
    (stride2_entry ? v.conv2d_stride2 : v.conv2d)(out, in, weight, bias, cin, m, h, w, oh, ow, kh,
                                                  kw, s, s, pt, pl, relu);
  });
}

// One 1x1 layer's tensors, kept for the process, the weights registered as a loaded model's are.
struct PointwiseTensors {
  const float *in, *weight, *bias, *residual;
  float* out;
};

PointwiseTensors KeptPointwise(int cin, int m, size_t plane) {
  static std::vector<std::vector<float>> keep;
  static std::vector<WeightRegistration> owners;
  PointwiseTensors t;
  keep.push_back(Values(cin * plane));
  t.in = keep.back().data();
  keep.push_back(Values(size_t(m) * cin));
  t.weight = keep.back().data();
  owners.emplace_back(t.weight, size_t(m) * cin);
  keep.push_back(Values(m));
  t.bias = keep.back().data();
  keep.push_back(Values(m * plane));
  t.residual = keep.back().data();
  keep.emplace_back(m * plane);
  t.out = keep.back().data();
  return t;
}

// A 1x1 layer through the plain entry, or with `fused` through the fused one: then the residual
// (none for HardSwish, which the models use without) and the tail ride on the tile kernel's store.
// The weights are registered as a loaded model's are, so the packing a row keeps of them is kept.
void Pointwise(const char* layer, int cin, int m, size_t plane,
               std::optional<PointwiseTail> fused = std::nullopt) {
  const auto [in, weight, bias, kept_residual, out] = KeptPointwise(cin, m, plane);
  const float* residual = fused == PointwiseTail::kHardSwish ? nullptr : kept_residual;
  Layer(layer, int64_t(m) * cin * plane, [=](const ConvolutionVariant& v) {
    if (fused) {
      v.pointwise_conv_fused(out, in, weight, bias, residual, 1, m, cin, plane, *fused, nullptr);
    } else {
      v.pointwise_conv(out, in, weight, bias, m, cin, plane);
    }
  });
}

void Depthwise(const char* layer, int c, int h, int w, int k, int sh, int sw) {
  const int pad = k / 2, oh = (h + 2 * pad - k) / sh + 1, ow = (w + 2 * pad - k) / sw + 1;
  static std::vector<std::vector<float>> keep;
  keep.push_back(Values(size_t(c) * h * w));
  const float* in = keep.back().data();
  keep.push_back(Values(size_t(c) * k * k));
  const float* weight = keep.back().data();
  keep.emplace_back(size_t(c) * oh * ow);
  float* out = keep.back().data();
  const int64_t macs = int64_t(c) * k * k * oh * ow;
  Layer(layer, macs, [=](const ConvolutionVariant& v) {
    v.depthwise_conv_batch(out, in, weight, weight, 1, c, h, w, oh, ow, k, k, sh, sw, pad, pad,
                           nullptr);
  });
  // The named kernel of the layer's shape beside the rows' plane kernel it replaces, over the
  // same channel units as the drivers.
  const ConvGeometry g{h, w, oh, ow, k, k, sh, sw, pad, pad};
  const bool parallel = DepthwiseParallel(1, c, DepthwisePlaneWork(g));
  const auto plane_kernel = [=](const char* name, Isa isa, bool (*supported)(),
                                DepthwisePlaneFn plane) {
    Measure(fmt::format("BM_DwKernel/{}/{}", layer, name), isa, supported, macs, [=] {
      RunSplitIf(parallel, c, [&](int b, int e) {
        for (int ch = b; ch < e; ++ch) {
          plane(out + size_t(ch) * oh * ow, in + size_t(ch) * h * w, weight + ch * k * k,
                weight[ch], g, nullptr);
        }
      });
    });
  };
  plane_kernel("plane-avx2", Isa::kAvx2, &IsaSupportedAvx2, &DepthwisePlaneAvx2);
  plane_kernel("plane-avx512", Isa::kAvx512, &IsaSupportedAvx512, &DepthwisePlaneAvx512);
  for (const DepthwiseKernelVariant& row : DepthwiseKernelVariants()) {
    if (row.shape == DepthwiseShape::kAny || row.shape != DepthwiseShapeOf(g)) continue;
    Measure(fmt::format("BM_DwKernel/{}/{}", layer, row.name), row.isa, row.supported, macs,
            [=, &row] {
              RunSplitIf(parallel, c,
                         [&](int b, int e) { row.conv(out, in, weight, weight, b, e, g); });
            });
  }
}

// The affine-HardSwish chain the detector puts after its 1x1 and depthwise layers (3x3 pad 1
// when depthwise): with `at_store` through the row's entries that apply it as each value is
// stored, otherwise the plain entry and then the chain's own pass, as the engine runs it where no
// convolution takes it. Items are the layer's multiply-adds.
void Chained(const char* layer, bool depthwise, int cin, int m, int side, bool at_store) {
  static constexpr AffineHardSwish kChain{1.1f, 0.2f, 0.9f, -0.1f};
  static std::vector<std::vector<float>> keep;
  static std::vector<WeightRegistration> owners;
  const size_t plane = size_t(side) * side;
  keep.push_back(Values(cin * plane));
  const float* in = keep.back().data();
  const size_t weights = depthwise ? size_t(m) * 9 : size_t(m) * cin;
  keep.push_back(Values(weights));
  const float* weight = keep.back().data();
  owners.emplace_back(weight, weights);
  keep.push_back(Values(m));
  const float* bias = keep.back().data();
  keep.emplace_back(m * plane);
  float* out = keep.back().data();
  const AffineHardSwish* chain = at_store ? &kChain : nullptr;
  Layer(layer, int64_t(weights) * plane, [=](const ConvolutionVariant& v) {
    if (depthwise) {
      v.depthwise_conv_batch(out, in, weight, bias, 1, m, side, side, side, side, 3, 3, 1, 1, 1, 1,
                             chain);
    } else {
      v.pointwise_conv_fused(out, in, weight, bias, nullptr, 1, m, cin, plane, PointwiseTail::kNone,
                             chain);
    }
    if (!at_store) AffineHardSwishPass(out, m * plane, kChain);
  });
}

void HeadConcat() {
  constexpr int kSide = 240, kInputs = 4, kEach = 24, kOut = 24;
  static const auto in = Values(size_t(kInputs) * kEach * kSide * kSide);
  static const auto weight = Values(size_t(kOut) * kInputs * kEach * 9), bias = Values(kOut);
  static std::vector<float> out(size_t(kOut) * kSide * kSide);
  Layer("DetHeadConcat3x3_4x24to24_240", int64_t(kOut) * kInputs * kEach * 9 * kSide * kSide,
        [](const ConvolutionVariant& v) {
          const float* inputs[kInputs];
          const int channels[kInputs] = {kEach, kEach, kEach, kEach};
          for (int i = 0; i < kInputs; ++i)
            inputs[i] = in.data() + size_t(i) * kEach * kSide * kSide;
          v.concat_channel_conv2d(out.data(), inputs, channels, kInputs, weight.data(), bias.data(),
                                  kOut, kSide, kSide, kSide, kSide, 3, 3, 1, 1, 1, 1, true);
        });
}

// A concatenation of `inputs` inputs of `each` channels through the row's general entry, or with
// `split` through its entry of the per-input kernels (which serve 16-channel inputs).
void Concat(const char* layer, int inputs, int each, int m, int side, int stride, bool split) {
  const int out_side = (side - 1) / stride + 1;
  static std::vector<std::vector<float>> keep;
  keep.push_back(Values(size_t(inputs) * each * side * side));
  const float* in = keep.back().data();
  keep.push_back(Values(size_t(m) * inputs * each * 9));
  const float* weight = keep.back().data();
  keep.push_back(Values(m));
  const float* bias = keep.back().data();
  keep.emplace_back(size_t(m) * out_side * out_side);
  float* out = keep.back().data();
  Layer(layer, int64_t(m) * inputs * each * 9 * out_side * out_side,
        [=](const ConvolutionVariant& v) {
          std::vector<const float*> planes;
          std::vector<int> channels(inputs, each);
          for (int i = 0; i < inputs; ++i) planes.push_back(in + size_t(i) * each * side * side);
          (split ? v.concat_channel_conv2d_split : v.concat_channel_conv2d)(
              out, planes.data(), channels.data(), inputs, weight, bias, m, side, side, out_side,
              out_side, 3, 3, stride, stride, 1, 1, true);
        });
}

// The general tile of an instruction set over the 2x2 SAME kernels' ranges, the row that the named
// kernels replace, measured beside them.
template <ConvTileFn kTile>
void TileAs2x2Same(float* out, const float* in, const float* weight, const float* bias,
                   int oc_begin, int oc_end, int in_ch, int height, int width, bool relu,
                   int row_begin, int row_end) {
  std::vector<const float*> planes(in_ch);
  for (int c = 0; c < in_ch; ++c) planes[c] = in + size_t(c) * height * width;
  const ConvTileJob job{out,    planes.data(), in_ch,
                        weight, bias,          {height, width, height, width, 2, 2, 1, 1, 0, 0},
                        relu};
  kTile(job, oc_begin, oc_end, row_begin, row_end, 0, width);
}

constexpr Conv2x2SameVariant kGeneralTiles[] = {
    {"ConvTileAvx2", Isa::kAvx2, &IsaSupportedAvx2, &TileAs2x2Same<&ConvTileAvx2>},
    {"ConvTileAvx512", Isa::kAvx512, &IsaSupportedAvx512, &TileAs2x2Same<&ConvTileAvx512>},
};

// A 2x2 SAME layer through each named kernel and each general tile, by output rows over the pool.
void Same2x2(const char* layer, int cin, int m, int side) {
  static std::vector<std::vector<float>> keep;
  const size_t plane = size_t(side) * side;
  keep.push_back(Values(cin * plane));
  const float* in = keep.back().data();
  keep.push_back(Values(size_t(m) * cin * 4));
  const float* weight = keep.back().data();
  keep.push_back(Values(m));
  const float* bias = keep.back().data();
  keep.emplace_back(m * plane);
  float* out = keep.back().data();
  const auto body = [=](const Conv2x2SameVariant& v) {
    ParallelFor(side, [&](int begin, int end) {
      v.kernel(out, in, weight, bias, 0, m, cin, side, side, true, begin, end);
    });
  };
  LayerOf(std::span<const Conv2x2SameVariant>(kGeneralTiles), layer, int64_t(m) * cin * 4 * plane,
          body);
  LayerOf(Conv2x2SameVariants(), layer, int64_t(m) * cin * 4 * plane, body);
}

// The AVX2 tile kernel over a direct kernel's call at stride s, the row the named kernels
// replace, measured beside them over the same channel blocks.
void TileAsDirect(const DirectCall& c, int s) {
  std::vector<const float*> planes(c.in_ch);
  for (int i = 0; i < c.in_ch; ++i) planes[i] = c.in + size_t(i) * c.in_h * c.in_w;
  const ConvTileJob job{
      c.out,
      planes.data(),
      c.in_ch,
      c.weight,
      c.bias,
      {c.in_h, c.in_w, c.out_h, c.out_w, c.kernel_h, c.kernel_w, s, s, c.pad_top, c.pad_left},
      c.relu};
  ConvTileAvx2(job, c.oc_begin, c.oc_end, 0, c.out_h, 0, c.out_w);
}

// A dense layer (stride s, pads pt and pl before and as many after) through each named AVX2
// kernel of `rows` and through the AVX2 tile kernel, in blocks of `block` channels over the pool,
// as the drivers' AVX2 roads cut it.
void Direct(const char* layer, std::initializer_list<const char*> rows, int block, int cin, int m,
            int h, int w, int kh, int kw, int s, int pt, int pl, bool relu) {
  const int oh = (h + 2 * pt - kh) / s + 1, ow = (w + 2 * pl - kw) / s + 1;
  const auto [in, weight, bias, out] = KeptDense(cin, m, h, w, kh, kw, oh, ow);
  const int64_t macs = int64_t(m) * cin * kh * kw * oh * ow;
  const auto run = [=](const auto& kernel) {
    ParallelFor((m + block - 1) / block, [&](int b, int e) {
      kernel(DirectCall{out, in, weight, bias, b * block, std::min(m, e * block), cin, h, w, oh, ow,
                        kh, kw, pt, pl, relu, 0, -1, false});
    });
  };
  Measure(fmt::format("BM_Conv/{}/ConvTileAvx2_blocks{}", layer, block), Isa::kAvx2,
          &IsaSupportedAvx2, macs, [=] { run([s](const DirectCall& c) { TileAsDirect(c, s); }); });
  for (const char* name : rows) {
    const DirectVariant* row = DirectAvx2Row(name);
    Measure(fmt::format("BM_Conv/{}/{}", layer, row->name), row->isa, row->supported, macs,
            [=] { run(row->run); });
  }
}

// The fused detector stem on a 960 x 960 page: the RGB stem to 16 channels, the 2x2 branch of 8
// and 16 channels and the final 3x3 stride-2 join of the pooled and the branch channels.
void MaxPoolConcatStem() {
  constexpr int kSide = 960, kStem = 16, kBranch1 = 8, kBranch2 = 16, kFinal = 16;
  static const auto in = Values(size_t(3) * kSide * kSide);
  static const auto w1 = Values(kStem * 27), b1 = Values(kStem);
  static const auto w2a = Values(kBranch1 * kStem * 4), b2a = Values(kBranch1);
  static const auto w2b = Values(kBranch2 * kBranch1 * 4), b2b = Values(kBranch2);
  static const auto w3 = Values(kFinal * (kStem + kBranch2) * 9), b3 = Values(kFinal);
  static std::vector<float> out(size_t(kFinal) * (kSide / 4) * (kSide / 4));
  const int64_t half = int64_t(kSide / 2) * (kSide / 2), quarter = half / 4;
  const int64_t macs = half * (kStem * 27 + kBranch1 * kStem * 4 + kBranch2 * kBranch1 * 4) +
                       quarter * kFinal * (kStem + kBranch2) * 9;
  Layer("DetStemMaxPoolConcat_960", macs, [](const ConvolutionVariant& v) {
    v.max_pool_concat_conv2d(out.data(), in.data(), w1.data(), b1.data(), kStem, w2a.data(),
                             b2a.data(), kBranch1, w2b.data(), b2b.data(), kBranch2, w3.data(),
                             b3.data(), kFinal, kSide, kSide, true, true);
  });
}

// The 1x1 block kernels: every row of their table beside the AVX-512 row's general 1x1 road (its
// fused entry with no residual and no tail, which the block roads are measured against), each row
// over the same channel-block units as PointwiseConv gives it.
// The AVX2 1x1 kernels in blocks of 4 channels over the pool, beside the AVX2 row's general 1x1
// kernel in its own blocks of 48 (weights unpacked), each with the residual its row adds.
void PointwiseAvx2Rows(const char* layer, int cin, int m, size_t plane) {
  const auto [in, weight, bias, residual, out] = KeptPointwise(cin, m, plane);
  const int64_t macs = int64_t(m) * cin * plane;
  for (bool with_residual : {false, true}) {
    Measure(fmt::format("BM_PwAvx2/{}/PointwiseAvx2_blocks48{}", layer,
                        with_residual ? "_residual" : ""),
            Isa::kAvx2, &IsaSupportedAvx2, macs, [=] {
              ParallelFor((m + 47) / 48, [&](int b, int e) {
                const PointwiseJob j{out, in,    weight, bias,
                                     cin, plane, false,  with_residual ? residual : nullptr};
                PointwiseAvx2(j, b * 48, std::min(m, e * 48), 0, plane);
              });
            });
  }
  for (const PointwiseAvx2Variant& row : PointwiseAvx2Variants()) {
    Measure(
        fmt::format("BM_PwAvx2/{}/{}", layer, row.name), row.isa, row.supported, macs, [=, &row] {
          ParallelFor((m + 3) / 4, [&](int b, int e) {
            row.run({out, in, weight, bias, residual, b * 4, std::min(m, e * 4), cin, plane, 0, 0});
          });
        });
  }
}

void PointwiseBlocks(const char* layer, int cin, int m, size_t plane) {
  const auto [in, weight, bias, residual, out] = KeptPointwise(cin, m, plane);
  const int64_t macs = int64_t(m) * cin * plane;
  Measure(fmt::format("BM_PwBlock/{}/general-avx512", layer), Isa::kAvx512, &IsaSupportedAvx512,
          macs, [=] {
            ConvolutionAvx512Row().pointwise_conv_fused(out, in, weight, bias, nullptr, 1, m, cin,
                                                        plane, PointwiseTail::kNone, nullptr);
          });
  for (const PointwiseBlockVariant& row : PointwiseBlockVariants()) {
    Measure(
        fmt::format("BM_PwBlock/{}/{}", layer, row.name), row.isa, row.supported, macs, [=, &row] {
          const int units = (m + row.block - 1) / row.block;
          const bool parallel = PointwiseShouldParallelize(macs, units, m, plane);
          RunSplitIf(parallel, units, [&](int b, int e) {
            row.conv(out, in, weight, bias, b * row.block, std::min(e * row.block, m), cin, plane);
          });
        });
  }
}

// The fused depthwise-pointwise kernels at a layer (depthwise k x k on C channels of H x W, then
// the 1x1 to M channels and GELU), each row's rows over the pool as the driver spreads them,
// beside the unfused road the operator takes without them: the depthwise and 1x1 drivers through
// a whole intermediate tensor, then GELU.
void FusedDepthwisePointwise(const char* layer, int C, int M, int H, int W, int k) {
  static std::vector<std::vector<float>> keep;
  const size_t plane = size_t(H) * W;
  keep.push_back(Values(C * plane));
  const float* in = keep.back().data();
  keep.push_back(Values(size_t(C) * k * k));
  const float* wd = keep.back().data();
  keep.push_back(Values(C));
  const float* bd = keep.back().data();
  keep.push_back(Values(size_t(M) * C));
  const float* wp = keep.back().data();
  keep.push_back(Values(M));
  const float* bp = keep.back().data();
  keep.emplace_back(M * plane);
  float* out = keep.back().data();
  keep.emplace_back(C * plane);
  float* between = keep.back().data();
  const int64_t macs = int64_t(plane) * C * (k * k + M);
  const int pad = (k - 1) / 2;
  Measure(fmt::format("BM_DwPw/{}/unfused", layer), Isa::kScalar, &IsaSupportedScalar, macs, [=] {
    DepthwiseConvBatch(between, in, wd, bd, 1, C, H, W, H, W, k, k, 1, 1, pad, pad);
    PointwiseConvBatch(out, between, wp, bp, 1, M, C, plane);
    Gelu(out, out, M * plane, M * plane);
  });
  for (const DepthwisePointwiseVariant& row : DepthwisePointwiseVariants()) {
    if (row.kernel != k) continue;
    Measure(fmt::format("BM_DwPw/{}/{}", layer, row.name), row.isa, row.supported, macs, [=, &row] {
      RunSplitIf(k == 5 && H >= 16, H, [&](int begin, int end) {
        row.run(out, in, wd, bd, wp, bp, C, M, H, W, 3, false, begin, end);
      });
    });
  }
}

// The residual-add and ReLU 1x1 kernels: every row of their table beside the AVX-512 row's
// general road with the same residual and tail, each row over channel blocks of its own size.
void PointwiseEpilogues(const char* layer, int cin, int m, size_t plane) {
  const auto [in, weight, bias, residual, out] = KeptPointwise(cin, m, plane);
  const int64_t macs = int64_t(m) * cin * plane;
  for (const PointwiseEpilogueVariant& row : PointwiseEpilogueVariants()) {
    if (row.block == 1) continue;
    const bool relu = row.epilogue != PointwiseEpilogue::kAdd;
    const float* res = row.epilogue == PointwiseEpilogue::kRelu ? nullptr : residual;
    Measure(fmt::format("BM_PwEpilogue/{}/general-avx512/{}", layer, row.name), Isa::kAvx512,
            &IsaSupportedAvx512, macs,
            [=] { GeneralEpilogueAvx512(out, in, weight, bias, res, 1, m, cin, plane, relu); });
    Measure(fmt::format("BM_PwEpilogue/{}/{}", layer, row.name), row.isa, row.supported, macs,
            [=, &row] {
              const int units = (m + row.block - 1) / row.block;
              const bool parallel = PointwiseShouldParallelize(macs, units, m, plane);
              RunSplitIf(parallel, units, [&](int b, int e) {
                row.conv(out, in, weight, bias, res, b * row.block, std::min(e * row.block, m), cin,
                         plane);
              });
            });
  }
}

// The AVX-512 direct kernels: every row of their table that takes the layer, over channel blocks
// of the row's own size on the pool, beside the AVX-512 tile kernel over its blocks of 8 (the
// road they are measured against in the drivers). Stride 1, pads on all sides.
void DirectKernels(const char* layer, int cin, int m, int h, int w, int kh, int kw, int pt, int pl,
                   int pb, int pr, bool relu) {
  const int oh = h + pt + pb - kh + 1, ow = w + pl + pr - kw + 1;
  const auto [in, weight, bias, out] = KeptDense(cin, m, h, w, kh, kw, oh, ow);
  const int64_t macs = int64_t(m) * cin * kh * kw * oh * ow;
  const auto blocks = [=](int block, auto&& run) {
    const int units = (m + block - 1) / block;
    RunSplitIf(units >= 2, units, [&](int b, int e) { run(b * block, std::min(e * block, m)); });
  };
  Measure(fmt::format("BM_Direct/{}/ConvTileAvx512", layer), Isa::kAvx512, &IsaSupportedAvx512,
          macs, [=] {
            std::vector<const float*> planes(cin);
            for (int c = 0; c < cin; ++c) planes[c] = in + size_t(c) * h * w;
            const ConvTileJob job{
                out, planes.data(), cin, weight, bias, {h, w, oh, ow, kh, kw, 1, 1, pt, pl}, relu};
            blocks(8, [&](int c0, int c1) { ConvTileAvx512(job, c0, c1, 0, oh, 0, ow); });
          });
  for (const DirectConvVariant& row : DirectConvVariants()) {
    const DirectConvCall shape{out, in, weight, bias, 0,  m,  cin, h,
                               w,   oh, ow,     kh,   kw, pt, pl,  relu};
    if (!DirectConvFits(row.kernel, shape)) continue;
    Measure(fmt::format("BM_Direct/{}/{}", layer, row.name), row.isa, row.supported, macs,
            [=, &row] {
              blocks(row.block, [&](int c0, int c1) {
                DirectConvCall call = shape;
                call.oc_begin = c0;
                call.oc_end = c1;
                row.run(call);
              });
            });
  }
}

void RegisterAll() {
  RegisterPeak("avx2", __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"), PeakAvx2,
               8);
  RegisterPeak("avx512", __builtin_cpu_supports("avx512f"), PeakAvx512, 16);
  Dense("DetRgbStem3x3s2_3to16_960", 3, 16, 960, 960, 3, 3, 2, 1, 1, 1, 1, true);
  Dense("DetRgbStem3x3s2_3to16_960_stride2", 3, 16, 960, 960, 3, 3, 2, 1, 1, 1, 1, true, true);
  // The detector stem's 2x2 SAME branch (zeros past the last row and column): every row of the
  // table, then the named kernels by rows over the pool, as the drivers' 2x2 SAME roads run them.
  Dense("DetStem2x2Same_16to8_480", 16, 8, 480, 480, 2, 2, 1, 0, 0, 1, 1, true);
  Dense("DetStem2x2Same_8to16_480", 8, 16, 480, 480, 2, 2, 1, 0, 0, 1, 1, true);
  Same2x2("DetStem2x2Same_16to8_480", 16, 8, 480);
  Same2x2("DetStem2x2Same_8to16_480", 8, 16, 480);
  // The AVX2 direct kernels beside the tile kernel at the models' shapes.
  Direct("DetRgbStem3x3s2_3to16_960", {"Avx2Conv3x3Stride2Oc4"}, 4, 3, 16, 960, 960, 3, 3, 2, 1, 1,
         true);
  Direct("DetRgbStem3x3s2_3to16_960", {"Avx2Conv3x3Stride2Oc8"}, 8, 3, 16, 960, 960, 3, 3, 2, 1, 1,
         true);
  Direct("Stride2_16to32_240", {"Avx2Conv3x3Stride2Oc4"}, 4, 16, 32, 240, 240, 3, 3, 2, 1, 1, true);
  Direct("Stride2_16to32_240", {"Avx2Conv3x3Stride2"}, 1, 16, 32, 240, 240, 3, 3, 2, 1, 1, true);
  Direct("DetNeck3x3_96to24_240", {"Avx2Conv3x3X16"}, 4, 96, 24, 240, 240, 3, 3, 1, 1, 1, false);
  Direct("DetNeck3x3_96to24_120", {"Avx2Conv3x3X16"}, 4, 96, 24, 120, 120, 3, 3, 1, 1, 1, false);
  Direct("Rec1x3_960to60_1x40", {"Avx2Conv2dGeneric"}, 1, 960, 60, 1, 40, 1, 3, 1, 0, 1, false);
  // No installed model has a 2x2 VALID layer: the detector stem's 2x2 channels at VALID.
  Direct("Stem2x2Valid_16to8_480", {"Avx2Conv2x2Valid"}, 1, 16, 8, 480, 480, 2, 2, 1, 0, 0, true);
  MaxPoolConcatStem();
  Dense("Stride2_16to32_240", 16, 32, 240, 240, 3, 3, 2, 1, 1, 1, 1, true);
  Dense("Stride2_16to32_240_stride2", 16, 32, 240, 240, 3, 3, 2, 1, 1, 1, 1, true, true);
  // Never on the installed models: 16-channel inputs, at the head's side.
  Concat("Concat3x3_3x16to16_240", 3, 16, 16, 240, 1, false);
  Concat("Concat3x3_3x16to16_240_split", 3, 16, 16, 240, 1, true);
  Concat("Concat3x3_4x16to16_120", 4, 16, 16, 120, 1, false);
  Concat("Concat3x3_4x16to16_120_split", 4, 16, 16, 120, 1, true);
  Concat("Concat3x3s2_2x16to16_240", 2, 16, 16, 240, 2, false);
  Concat("Concat3x3s2_2x16to16_240_split", 2, 16, 16, 240, 2, true);
  Dense("DetNeck3x3_96to24_240", 96, 24, 240, 240, 3, 3, 1, 1, 1, 1, 1, false);
  Dense("DetNeck3x3_96to24_120", 96, 24, 120, 120, 3, 3, 1, 1, 1, 1, 1, false);
  HeadConcat();
  // The direct kernels at the models' stride-1 dense shapes.
  DirectKernels("DetNeck3x3_96to24_240", 96, 24, 240, 240, 3, 3, 1, 1, 1, 1, false);
  DirectKernels("DetNeck3x3_96to24_120", 96, 24, 120, 120, 3, 3, 1, 1, 1, 1, false);
  DirectKernels("Rec1x3_960to60_1x40", 960, 60, 1, 40, 1, 3, 0, 1, 0, 1, false);
  DirectKernels("Rec1x3_480to60_1x40", 480, 60, 1, 40, 1, 3, 0, 1, 0, 1, false);
  Dense("Rec1x3_960to60_1x40", 960, 60, 1, 40, 1, 3, 1, 0, 1, 0, 1, false);
  Dense("Rec1x3_480to60_1x40", 480, 60, 1, 40, 1, 3, 1, 0, 1, 0, 1, false);
  Pointwise("DetPointwise16to32_480", 16, 32, size_t(480) * 480);
  Pointwise("DetPointwise96to96_60", 96, 96, size_t(60) * 60);
  Pointwise("RecPointwise480to480_6x80", 480, 480, size_t(6) * 80);
  Pointwise("RecPointwise480to480_3x80", 480, 480, size_t(3) * 80);
  // A 48 x 1280 line's planes, rows a page or more apart (at 24 x 640 a multiple of 4 KiB).
  Pointwise("RecPointwise480to480_6x320", 480, 480, size_t(6) * 320);
  Pointwise("RecPointwise64to64_24x640", 64, 64, size_t(24) * 640);
  Pointwise("AddRelu16to32_480", 16, 32, size_t(480) * 480, PointwiseTail::kRelu);
  Pointwise("HardSwish480to480_6x80", 480, 480, size_t(6) * 80, PointwiseTail::kHardSwish);
  Pointwise("AddSwish96to96_60", 96, 96, size_t(60) * 60, PointwiseTail::kSwish);
  Chained("DetPointwise16to32_480_chain_apart", false, 16, 32, 480, false);
  Chained("DetPointwise16to32_480_chain_at_store", false, 16, 32, 480, true);
  Chained("DetPointwise48to48_240_chain_apart", false, 48, 48, 240, false);
  Chained("DetPointwise48to48_240_chain_at_store", false, 48, 48, 240, true);
  Chained("DetDepthwise3x3_16_480_chain_apart", true, 16, 16, 480, false);
  Chained("DetDepthwise3x3_16_480_chain_at_store", true, 16, 16, 480, true);
  Depthwise("DetDepthwise3x3_16_480", 16, 480, 480, 3, 1, 1);
  Depthwise("DetDepthwise3x3s2_32_480", 32, 480, 480, 3, 2, 2);
  Depthwise("DetDepthwise3x3_48_240", 48, 240, 240, 3, 1, 1);
  Depthwise("DetDepthwise5x5_192_60", 192, 60, 60, 5, 1, 1);
  Depthwise("DetDepthwise5x5s2_192_60", 192, 60, 60, 5, 2, 2);
  Depthwise("DetDepthwise5x5_384_30", 384, 30, 30, 5, 1, 1);
  Depthwise("RecDepthwise3x3_32_24x160", 32, 24, 160, 3, 1, 1);
  Depthwise("RecDepthwise3x3s21_64_24x160", 64, 24, 160, 3, 2, 1);
  Depthwise("RecDepthwise3x3s12_128_12x160", 128, 12, 160, 3, 1, 2);
  Depthwise("RecDepthwise5x5_240_12x80", 240, 12, 80, 5, 1, 1);
  Depthwise("RecDepthwise5x5s21_480_6x80", 480, 6, 80, 5, 2, 1);
  // The 1x1 block kernels at the models' 1x1 shapes.
  PointwiseBlocks("DetPointwise16to32_480", 16, 32, size_t(480) * 480);
  PointwiseBlocks("DetPointwise48to48_240", 48, 48, size_t(240) * 240);
  PointwiseBlocks("DetPointwise96to96_60", 96, 96, size_t(60) * 60);
  PointwiseBlocks("RecPointwise480to480_6x80", 480, 480, size_t(6) * 80);
  PointwiseBlocks("RecPointwise480to480_6x320", 480, 480, size_t(6) * 320);
  PointwiseBlocks("RecPointwise64to64_24x640", 64, 64, size_t(24) * 640);
  // The fused depthwise-pointwise kernels.
  FusedDepthwisePointwise("Det5x5_192to192_60", 192, 192, 60, 60, 5);
  FusedDepthwisePointwise("Det5x5_384to384_30", 384, 384, 30, 30, 5);
  FusedDepthwisePointwise("Rec5x5_240to240_12x80", 240, 240, 12, 80, 5);
  FusedDepthwisePointwise("Rec3x3_64to64_12x80", 64, 64, 12, 80, 3);
  // The AVX2 1x1 kernels at the models' 1x1 shapes.
  PointwiseAvx2Rows("DetPointwise16to32_480", 16, 32, size_t(480) * 480);
  PointwiseAvx2Rows("DetPointwise96to96_60", 96, 96, size_t(60) * 60);
  PointwiseAvx2Rows("RecPointwise480to480_6x80", 480, 480, size_t(6) * 80);
  PointwiseAvx2Rows("RecPointwise64to64_24x640", 64, 64, size_t(24) * 640);
  // The AVX-512 residual and ReLU 1x1 kernels beside the general road.
  PointwiseEpilogues("DetPointwise16to32_480", 16, 32, size_t(480) * 480);
  PointwiseEpilogues("DetPointwise96to96_60", 96, 96, size_t(60) * 60);
  PointwiseEpilogues("RecPointwise480to480_6x80", 480, 480, size_t(6) * 80);
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
