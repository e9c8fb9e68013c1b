// Every row of every kernel family's variant table on one representative shape of the PP-OCR
// networks: a row the processor cannot run is reported as skipped. Every row of a table is
// measured beside the scalar one without further code; tavix_conv_bench's BM_FmaPeak gives the
// peak that the multiply-add rates are shares of.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "recognizer/kernels/conv_transpose/conv_transpose_variants.h"
#include "recognizer/kernels/convolution/convolution_variants.h"
#include "recognizer/kernels/detector_mask/detector_mask_variants.h"
#include "recognizer/kernels/elementwise/elementwise_variants.h"
#include "recognizer/kernels/expand_gelu/expand_gelu_variants.h"
#include "recognizer/kernels/gemm_ctc/gemm_ctc_variants.h"
#include "recognizer/kernels/kernel_values.h"
#include "recognizer/kernels/normalization/normalization_variants.h"
#include "recognizer/kernels/pooling/pooling_variants.h"
#include "recognizer/runtime/weight_owners.h"

namespace {

using namespace tavix::detail::kernels;

std::vector<float> Values(size_t n) { return KernelValues(n, 7); }

// Registers family/entry/row for every row of the table; body(row) runs one call.
template <class Variant, class Body>
void Walk(std::span<const Variant> rows, const char* family, const char* entry, int64_t items,
          Body body) {
  for (const Variant& row : rows) {
    const std::string name = fmt::format("BM_{}/{}/{}", family, entry, row.name);
    benchmark::RegisterBenchmark(name.c_str(), [&row, items, body](benchmark::State& state) {
      if (!row.supported()) {
        state.SkipWithError("this processor cannot run this row");
        return;
      }
      for (auto _ : state) body(row);
      state.SetItemsProcessed(state.iterations() * items);
    })->Unit(benchmark::kMicrosecond);
  }
}

// The detector's largest planes: 960 x 544 at a quarter, 16 and 24 channels.
constexpr int kC = 16, kH = 136, kW = 240;
constexpr size_t kPlane = size_t(kH) * kW;

void RegisterAll() {
  static const auto in = Values(kC * kPlane * 8), other = Values(kC * kPlane * 8);
  static std::vector<float> out(kC * kPlane * 16);
  static const auto weight = Values(size_t(24) * kC * 9), bias = Values(64);

  Walk(ElementwiseVariants(), "Elementwise", "HardSwish", kC * kPlane,
       [](const ElementwiseVariant& v) { v.hard_swish(out.data(), in.data(), kC * kPlane); });
  Walk(ElementwiseVariants(), "Elementwise", "Clip0To6", kC * kPlane,
       [](const ElementwiseVariant& v) { v.clip(out.data(), in.data(), kC * kPlane, 0.0f, 6.0f); });
  // The driver's sigmoid (the library exp unless an opt-in switch names a vector kernel).
  Walk(ElementwiseVariants(), "Elementwise", "Sigmoid", kC * kPlane,
       [](const ElementwiseVariant& v) { v.sigmoid(out.data(), in.data(), kC * kPlane); });
  Walk(ElementwiseVariants(), "Elementwise", "Axpy", kC * kPlane,
       [](const ElementwiseVariant& v) { v.axpy(out.data(), in.data(), 0.5f, kC * kPlane); });
  Walk(ElementwiseVariants(), "Elementwise", "BinaryInplaceAdd", kC * kPlane,
       [](const ElementwiseVariant& v) {
         v.binary_inplace(out.data(), other.data(), kC * kPlane, BinaryOp::kAdd);
       });
  Walk(NormalizationVariants(), "Normalization", "BatchNormAffine", kC * kPlane,
       [](const NormalizationVariant& v) {
         v.batch_norm_affine(out.data(), in.data(), bias.data(), bias.data() + 16, 1, kC, kPlane);
       });
  Walk(NormalizationVariants(), "Normalization", "SoftmaxRows6625", 80 * 6625,
       [](const NormalizationVariant& v) { v.softmax_rows_inplace(out.data(), 80, 6625); });
  // The recogniser's LayerNorm rows (80 steps of 120 channels), statistics left out.
  Walk(NormalizationVariants(), "Normalization", "LayerNormRow120", 80 * 120,
       [](const NormalizationVariant& v) {
         for (int r = 0; r < 80; ++r) {
           v.layer_norm_row(out.data() + r * 120, in.data() + r * 120, other.data(),
                            other.data() + 120, 120, 0.1f, 1.3f);
         }
       });
  // An inverted-residual block of 32 channels expanded to 128 over a 30 x 80 plane; items are
  // multiply-adds. The AVX-512 row takes its weight-blocked road here and in the depthwise rows
  // below; DIRUV_DISABLE_EXPAND_WEIGHT_BLOCKING in the environment times its tiles instead.
  Walk(ExpandGeluVariants(), "ExpandGelu", "ProjectAdd32x128", int64_t(2) * 32 * 128 * 2400,
       [](const ExpandGeluVariant& v) {
         v.expand_gelu_project_add(out.data(), in.data(), other.data(), other.data() + 4096,
                                   other.data() + 8192, other.data() + 12288, 32, 128, 2400, 0,
                                   2400);
       });
  // The fused depthwise rows of the recogniser's mixing blocks (64 channels expanded to 256 over
  // 8 x 80), and the general road (depthwise, then the block) for a row without them.
  Walk(ExpandGeluVariants(), "ExpandGelu", "DepthwiseRows64x256", int64_t(2) * 64 * 256 * 640,
       [](const ExpandGeluVariant& v) {
         static const auto dw = Values(size_t(64) * 9);
         if (v.depthwise_rows != nullptr) {
           v.depthwise_rows(out.data(), in.data(), dw.data(), bias.data(), other.data(),
                            other.data() + 16384, other.data() + 32768, other.data() + 49152, 64,
                            256, 8, 80, 0, 8);
         } else {
           DepthwiseExpandGeluProjectAdd(out.data(), in.data(), dw.data(), bias.data(),
                                         other.data(), other.data() + 16384, other.data() + 32768,
                                         other.data() + 49152, 1, 64, 256, 8, 80, 3, 3, 1, 1, 1, 1);
         }
       });
  Walk(PoolingVariants(), "Pooling", "NearestResize2xAdd", 4 * kC * kPlane,
       [](const PoolingVariant& v) {
         v.nearest_resize2x_add(out.data(), in.data(), other.data(), 1, kC, kH, kW);
       });
  // The recogniser's products (M rows, K deep, N wide), its class projection at K 512, and the
  // accumulating product of the small convolutions; items are multiply-adds, so GFLOP/s is twice
  // the items rate.
  struct Product {
    int M, N, K;
  };
  static std::vector<std::string> names;  // the benchmark library keeps the pointers
  names.reserve(64);
  for (const Product p : {Product{40, 120, 120}, Product{40, 240, 120}, Product{40, 360, 240},
                          Product{320, 120, 120}, Product{320, 240, 240}, Product{320, 360, 240},
                          Product{80, 6625, 512}, Product{80, 480, 120}}) {
    names.push_back(fmt::format("Gemm{}x{}x{}", p.M, p.N, p.K));
    Walk(GemmCtcVariants(), "GemmCtc", names.back().c_str(), int64_t(p.M) * p.N * p.K,
         [p](const GemmCtcVariant& v) {
           v.gemm(out.data(), in.data(), other.data(), nullptr, p.M, p.N, p.K);
         });
  }
  // The small-convolution product: output channels x (input channels x 9) x pixels.
  for (const Product p : {Product{16, 900, 144}, Product{24, 900, 216}, Product{32, 3840, 27}}) {
    names.push_back(fmt::format("GemmAccumulate{}x{}x{}", p.M, p.N, p.K));
    Walk(GemmCtcVariants(), "GemmCtc", names.back().c_str(), int64_t(p.M) * p.N * p.K,
         [p](const GemmCtcVariant& v) {
           v.gemm_accumulate(out.data(), in.data(), other.data(), p.M, p.N, p.K);
         });
  }
  // The recogniser's head: T steps of 120 features onto 6,625 classes, fused and apart; one
  // line (the fused head splits the vocabulary) and a batch of eight (it splits the lines). The
  // weights are owned, as a loaded model owns them, so their packing is kept between calls.
  static const WeightRegistration head_weights(other.data(), size_t(120) * 6625);
  for (const int T : {40, 160}) {
    names.push_back(fmt::format("GemmCtcTop1T{}", T));
    Walk(GemmCtcVariants(), "GemmCtc", names.back().c_str(), int64_t(T) * 6625 * 120,
         [T](const GemmCtcVariant& v) {
           static std::vector<int> classes(160);
           static std::vector<float> probs(160);
           v.gemm_ctc_top1(classes.data(), probs.data(), in.data(), other.data(), nullptr, T, 120,
                           6625, T);
         });
    names.push_back(fmt::format("GemmCtcTop1{}x{}", 8, T));
    Walk(GemmCtcVariants(), "GemmCtc", names.back().c_str(), int64_t(8) * T * 6625 * 120,
         [T](const GemmCtcVariant& v) {
           static std::vector<int> classes(8 * 160);
           static std::vector<float> probs(8 * 160);
           v.gemm_ctc_top1(classes.data(), probs.data(), in.data(), other.data(), nullptr, 8 * T,
                           120, 6625, T);
         });
    names.push_back(fmt::format("GemmThenCtcTop1T{}", T));
    Walk(GemmCtcVariants(), "GemmCtc", names.back().c_str(), int64_t(T) * 6625 * 120,
         [T](const GemmCtcVariant& v) {
           static std::vector<int> classes(160);
           static std::vector<float> probs(160);
           v.gemm(out.data(), in.data(), other.data(), nullptr, T, 6625, 120);
           v.ctc_top1(classes.data(), probs.data(), out.data(), T, T, 6625);
         });
  }
  // The step rule's softmax sum over one row of 6,625 class scores: the row's vector sum, or the
  // library exp for a row without one.
  Walk(GemmCtcVariants(), "GemmCtc", "ExpSumRow6625", 6625, [](const GemmCtcVariant& v) {
    float s = 0.0f;
    if (v.exp_sum != nullptr) {
      s = v.exp_sum(in.data(), 6625, 1.0f);
    } else {
      for (int j = 0; j < 6625; ++j) s += std::exp(in[j] - 1.0f);
    }
    benchmark::DoNotOptimize(s);
  });
  Walk(ConvolutionVariants(), "Convolution", "Conv3x3_16to24", int64_t(24) * kPlane,
       [](const ConvolutionVariant& v) {
         v.conv2d(out.data(), in.data(), weight.data(), bias.data(), kC, 24, kH, kW, kH, kW, 3, 3,
                  1, 1, 1, 1, true);
       });
  Walk(ConvolutionVariants(), "Convolution", "Depthwise3x3", int64_t(kC) * kPlane,
       [](const ConvolutionVariant& v) {
         v.depthwise_conv_batch(out.data(), in.data(), weight.data(), bias.data(), 1, kC, kH, kW,
                                kH, kW, 3, 3, 1, 1, 1, 1, nullptr);
       });
  // The detector head's two upsamplings at a 960 x 960 input: 24 to 24 channels from 240 x 240
  // (ReLU), 24 to 1 from 480 x 480 (sigmoid). Items are multiply-adds.
  struct Upsampling {
    int C, M, H, W, activation;
  };
  for (const Upsampling u : {Upsampling{24, 24, 240, 240, 1}, Upsampling{24, 1, 480, 480, 2}}) {
    names.push_back(fmt::format("Up2x2_{}to{}_{}x{}", u.C, u.M, u.H, u.W));
    static const auto head_in = Values(size_t(24) * 480 * 480);
    static std::vector<float> head_out(size_t(24) * 960 * 960);
    static const auto head_weight = Values(size_t(24) * 24 * 4);
    Walk(ConvTransposeVariants(), "ConvTranspose", names.back().c_str(),
         int64_t(4) * u.C * u.M * u.H * u.W, [u](const ConvTransposeVariant& v) {
           v.conv_transpose2x2(head_out.data(), head_in.data(), head_weight.data(), bias.data(),
                               u.C, u.M, u.H, u.W, u.activation);
         });
  }
  // Both as the head runs them, with the batch normalisation and ReLU between them: row by row,
  // the first one's result never written whole (items are both layers' multiply-adds).
  Walk(ConvTransposeVariants(), "ConvTranspose", "Up2x2Chain_24to24to1_240x240",
       int64_t(4) * 24 * 24 * 240 * 240 + int64_t(4) * 24 * 480 * 480,
       [](const ConvTransposeVariant& v) {
         static const auto chain_in = Values(size_t(24) * 240 * 240);
         static const auto w = Values(size_t(24) * 24 * 4), scale = Values(24), shift = Values(24);
         static std::vector<float> chain_out(size_t(960) * 960);
         v.conv_transpose2x2_chain(chain_out.data(), chain_in.data(), w.data(), bias.data(),
                                   scale.data(), shift.data(), w.data(), bias.data(), 24, 24, 1,
                                   240, 240);
       });
  Walk(DetectorMaskVariants(), "DetectorMask", "Dilated960x544", int64_t(960) * 544,
       [](const DetectorMaskVariant& v) {
         static std::vector<uint8_t> mask(size_t(960) * 544);
         v.build_detector_mask(mask.data(), in.data(), 544, 960, 0.3f, true);
       });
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
