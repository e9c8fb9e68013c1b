// Pipeline stages on their own: DB post-processing of a 960 x 544 map holding 50 text-line
// components, and cutting crops with the portable and the AVX2 bicubic sampler.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "recognizer/ppocr/crop.h"
#include "recognizer/ppocr/db_postprocess.h"

namespace {

using namespace tavix;
using namespace tavix::detail;

// Ten rows of five line-shaped blobs: a high core, a soft edge, background noise below the
// threshold, so the components look like a detector's text kernels.
Tensor FiftyLineMap() {
  const int w = 960, h = 544;
  std::vector<float> map(size_t(w) * h);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> noise(0.0f, 0.1f);
  for (float& v : map) v = noise(rng);
  for (int row = 0; row < 10; ++row) {
    for (int col = 0; col < 5; ++col) {
      const int x0 = 12 + col * 190, y0 = 14 + row * 53, len = 120 + (row * 7 + col * 13) % 50;
      for (int y = y0; y < y0 + 14; ++y) {
        for (int x = x0; x < x0 + len; ++x) {
          const bool edge = y == y0 || y == y0 + 13 || x == x0 || x == x0 + len - 1;
          map[size_t(y) * w + x] = edge ? 0.4f : 0.9f;
        }
      }
    }
  }
  return Tensor({1, 1, h, w}, std::move(map));
}

void BM_DbPostprocess960x544x50(benchmark::State& state) {
  const Tensor map = FiftyLineMap();
  OCR::Options options;
  size_t boxes = 0;
  for (auto _ : state) {
    const std::vector<Box> found = DbPostprocess(map, 1920, 1088, options, 0);
    boxes = found.size();
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["boxes"] = double(boxes);
}
BENCHMARK(BM_DbPostprocess960x544x50)->Unit(benchmark::kMicrosecond);

// A text line of a 1920 x 1080 page, 600 x 40, turned by two degrees.
void CropLine(benchmark::State& state, BicubicRowSampler sampler) {
  const int pw = 1920, ph = 1080;
  std::vector<uint8_t> page(size_t(pw) * ph * 3);
  std::mt19937 rng(9);
  for (uint8_t& b : page) b = uint8_t(rng());
  const float quad[8] = {400, 300, 999.6f, 320.9f, 998.2f, 360.9f, 398.6f, 340};
  std::vector<uint8_t> out;
  int w = 0, h = 0;
  for (auto _ : state) {
    CropBox(page.data(), pw, ph, quad, sampler, out, w, h);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * w * h);
}

// One row of the samplers' table.
void CropLineWith(benchmark::State& state, size_t row_index) {
  const auto rows = BicubicVariants();
  if (row_index >= rows.size() || !rows[row_index].supported()) {
    state.SkipWithError("this processor cannot run this row");
    return;
  }
  CropLine(state, rows[row_index].sample);
}

void BM_CropBoxScalar(benchmark::State& state) { CropLineWith(state, 0); }
void BM_CropBoxAvx2(benchmark::State& state) { CropLineWith(state, 1); }
BENCHMARK(BM_CropBoxScalar)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CropBoxAvx2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
