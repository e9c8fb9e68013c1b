// The hybrid backend against the CPU one on the same requests. Without a device every hybrid
// request gives the CPU results, but the first request of each new geometry pays the admissions
// (the offload gates' and the stem's benchmarks); later requests of that geometry pay only the
// locked look-ups. `BM_FirstRequest` gives each iteration a page size of its own, so every
// iteration is a first request; `BM_Steady` repeats one size, warmed before it is timed. The CPU
// rows are the same requests on a Backend::Cpu engine, kept apart from the hybrid rows.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "recognizer/app/image_decoder.h"
#include "recognizer/ppocr/ocr.h"
#include "recognizer/testing/model_paths.h"
#include "testing/support/tree_paths.h"

namespace {

using tavix::Backend;
using tavix::Image;
using tavix::OCR;

const Image& Screenshot() {
  static const Image page = [] {
    tavix::app::DecodeResult decoded = tavix::app::DecodeImageFile(
        norvalet::testsupport::SourceDir() + "/recognizer/testdata/page_1280x720.png");
    Image image;
    image.width = int32_t(decoded.image.width);
    image.height = int32_t(decoded.image.height);
    image.rgb = std::move(decoded.image.rgb);
    return image;
  }();
  return page;
}

// The top-left w x h of the screenshot.
Image Region(int w, int h) {
  const Image& page = Screenshot();
  Image out;
  out.width = w;
  out.height = h;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = page.rgb.data() + size_t(y) * size_t(page.width) * 3;
    out.rgb.insert(out.rgb.end(), row, row + size_t(w) * 3);
  }
  return out;
}

const OCR& Engine(Backend backend) {
  const auto make = [](Backend b) {
    OCR::Options options;
    options.backend = b;
    return OCR(tavix::onnx_test::kDetectorModel, tavix::onnx_test::kRecognizerModel,
               tavix::onnx_test::kDictionary, options);
  };
  static const OCR cpu = make(Backend::Cpu);
  static const OCR hybrid = make(Backend::Hybrid);
  return backend == Backend::Cpu ? cpu : hybrid;
}

// Page sizes whose detector inputs all differ (each side a new multiple of 32), never used by
// BM_Steady.
constexpr int kGeometries = 8;
Image Geometry(int i) { return Region(448 + 64 * i, 256 + 32 * i); }

void BM_FirstRequest(benchmark::State& state, Backend backend) {
  const OCR& engine = Engine(backend);
  std::vector<Image> pages;
  for (int i = 0; i < kGeometries; ++i) pages.push_back(Geometry(i));
  size_t lines = 0;
  int i = 0;
  for (auto _ : state) {
    lines += engine.Recognize(pages[size_t(i++ % kGeometries)]).size();
  }
  state.counters["lines"] = double(lines);
}
BENCHMARK_CAPTURE(BM_FirstRequest, cpu, Backend::Cpu)
    ->Iterations(kGeometries)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstRequest, hybrid, Backend::Hybrid)
    ->Iterations(kGeometries)
    ->Unit(benchmark::kMillisecond);

void BM_Steady(benchmark::State& state, Backend backend) {
  const OCR& engine = Engine(backend);
  const Image page = Region(1280, 720);
  static_cast<void>(engine.Recognize(page));  // the admissions of this size, before the timing
  size_t lines = 0;
  for (auto _ : state) lines = engine.Recognize(page).size();
  state.counters["lines"] = double(lines);
}
BENCHMARK_CAPTURE(BM_Steady, cpu, Backend::Cpu)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Steady, hybrid, Backend::Hybrid)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
