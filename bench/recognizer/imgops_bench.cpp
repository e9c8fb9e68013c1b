// The image operations: ResizeRgbLinear from a 1920 x 1080 page to the 960 x 544 detector input,
// tavix_img_resize_u8 on its exact and fixed-point paths, and tavix_img_warp_affine (a small
// rotation of a 1920 x 1080 gray page, 8-bit and float) on every row of the warp's table. The
// exported operations run at 1 and 8 threads (the calling thread's override); the row splitter
// starts its threads per call, so their start-up is part of the time.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "recognizer/imgops/tavix_img.h"
#include "recognizer/imgops/warp_affine.h"
#include "recognizer/imgops/warp_rows.h"
#include "recognizer/ppocr/image_resize.h"

namespace {

constexpr int kW = 1920, kH = 1080;

const std::vector<uint8_t>& Page(int channels) {
  static std::vector<uint8_t> pages[4];
  std::vector<uint8_t>& p = pages[channels];
  if (p.empty()) {
    std::mt19937 rng(7);
    p.resize(static_cast<size_t>(kW) * kH * channels);
    // Text-like content: mostly flat paper with dark strokes.
    for (uint8_t& v : p) v = rng() % 8 == 0 ? static_cast<uint8_t>(rng() % 90) : 235;
  }
  return p;
}

void BM_ResizeRgbLinear(benchmark::State& state) {
  const std::vector<uint8_t>& src = Page(3);
  std::vector<uint8_t> dst(size_t(960) * 544 * 3);
  for (auto _ : state) {
    tavix::detail::ResizeRgbLinear(src.data(), kW, kH, size_t(kW) * 3, 3, dst.data(), 960, 544,
                                   size_t(960) * 3);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}
BENCHMARK(BM_ResizeRgbLinear)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arguments: threads, destination width, destination height, interpolation, flags.
void BM_ResizeU8(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int dw = static_cast<int>(state.range(1)), dh = static_cast<int>(state.range(2));
  const int interpolation = static_cast<int>(state.range(3));
  const int flags = static_cast<int>(state.range(4));
  const std::vector<uint8_t>& src = Page(1);
  std::vector<uint8_t> dst(static_cast<size_t>(dw) * dh);
  tavix_img_set_local_threads(threads);
  for (auto _ : state) {
    const int rc =
        tavix_img_resize_u8(src.data(), kW, kH, dst.data(), dw, dh, interpolation, flags);
    if (rc != 0) state.SkipWithError("resize failed");
    benchmark::DoNotOptimize(dst.data());
  }
  tavix_img_set_local_threads(0);
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}
// Linear 1920 x 1080 -> 960 x 544 (exact 11-bit; q8 with flags 2; blocks with flags 128), the
// exact halving (box average), area shrinking by 2.5 and linear enlarging to 2880 x 1620.
BENCHMARK(BM_ResizeU8)
    ->ArgNames({"threads", "dw", "dh", "interp", "flags"})
    ->ArgsProduct({{1, 8}, {960}, {544}, {1}, {-1, 2, 128}})
    ->Args({1, 960, 540, 1, -1})
    ->Args({8, 960, 540, 1, -1})
    ->Args({1, 768, 432, 3, -1})
    ->Args({8, 768, 432, 3, -1})
    ->Args({1, 2880, 1620, 1, -1})
    ->Args({8, 2880, 1620, 1, -1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Arguments: threads, the row of the warp's table (0 portable, 1 AVX2), float samples, border
// mode.
void BM_WarpAffine(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const auto rows = tavix::detail::WarpVariants();
  const size_t row_index = static_cast<size_t>(state.range(1));
  const int is_float = static_cast<int>(state.range(2));
  const int border_mode = static_cast<int>(state.range(3));
  if (row_index >= rows.size() || !rows[row_index].supported()) {
    state.SkipWithError("this processor cannot run this row");
    return;
  }
  const tavix::detail::WarpVariant& row = rows[row_index];
  const std::vector<uint8_t>& gray = Page(1);
  static const std::vector<float> fgray(gray.begin(), gray.end());
  std::vector<uint8_t> dst8(gray.size());
  std::vector<float> dstf(gray.size());
  double m[6];
  tavix_img_rotation_matrix(kW * 0.5, kH * 0.5, 2.5, 1.0, -1, m);
  tavix_img_set_local_threads(threads);
  const void* src = is_float ? static_cast<const void*>(fgray.data()) : gray.data();
  void* dst = is_float ? static_cast<void*>(dstf.data()) : dst8.data();
  for (auto _ : state) {
    const int rc = tavix::detail::WarpAffine(row, src, kW, kH, dst, kW, kH, m, is_float,
                                             border_mode, 0.0, 0, -1);
    if (rc != 0) state.SkipWithError("warp failed");
    benchmark::DoNotOptimize(dst);
  }
  tavix_img_set_local_threads(0);
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}
BENCHMARK(BM_WarpAffine)
    ->ArgNames({"threads", "avx2", "float", "border"})
    ->ArgsProduct({{1, 8}, {0, 1}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
