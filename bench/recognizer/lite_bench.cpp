// The lite engine on its synthetic fixtures (no lite model exists here): the packed matrix
// product of each kernel table, the detector (one stride-2 convolution) on a 1024 x 1024 page
// and the recogniser (32 channels, one block) on a 4 x 1024 line per table, the recogniser in
// float against int8 ("head" and "all"), the skew estimate of a 1024 x 768 page, and whole
// pages through RunBatch with its overlap on and off at 1, 2 and all threads. The figures show
// the machinery's speed, not a real model's.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "recognizer/lite/engine/front.h"
#include "recognizer/lite/engine/lite_onnx.h"
#include "recognizer/lite/kernels/kernel_table.h"
#include "recognizer/lite/lite_engine.h"
#include "recognizer/lite/nets/det_net.h"
#include "recognizer/lite/nets/lite_fixtures.h"
#include "recognizer/lite/nets/rec_net.h"
#include "recognizer/runtime/cpu_features.h"
#include "recognizer/testing/onnx_writer.h"

namespace {

namespace fs = std::filesystem;
namespace ot = tavix::onnx_test;
using namespace tavix::vesk;

// The position here is the benchmarks' table argument, in the order that TableUsable and TableOf
// also follow, so a reordering has to touch all three. The strings serve both as values for
// DIRUV_FORCE_ISA and as a label.
const char* kTables[] = {"scalar", "avx2", "avx512"};

// Has to be asked before a table's kernels run, since vector code on a processor without those
// instructions ends the process. Index 0 needs no check.
bool TableUsable(int t) {
  if (t == 1) return tavix::detail::kernels::CpuHasAvx2Fma();
  if (t == 2) return tavix::detail::kernels::CpuHasAvx512DqBwVl();
  return true;
}

// Does no check of its own: an index other than 0 or 1 gives the AVX-512 table, so callers keep to
// 0..2 and ask TableUsable first.
const KernelTable* TableOf(int t) {
  return t == 0   ? LiteScalarKernelTable()
         : t == 1 ? LiteAvx2KernelTable()
                  : LiteAvx512KernelTable();
}

using lite_fixtures::BarDetectorGraph;

void BM_LiteGemmPacked(benchmark::State& state) {
  const int t = static_cast<int>(state.range(0));
  if (!TableUsable(t)) {
    state.SkipWithError("the processor lacks this table's instructions");
    return;
  }
  const KernelTable* table = TableOf(t);
  const int M = 256, K = 128, N = 128;
  std::vector<float> x(M * K, 0.5f), w(N * K, 0.25f), packed(N * K), bias(N, 0.0f), y(M * N);
  // Packed once ahead of the loop, so the rate covers the product alone.
  table->LitePackWeights(w.data(), N, K, packed.data());
  for (auto _ : state) {
    table->LiteGemmPacked(x.data(), M, K, K, packed.data(), bias.data(), N, y.data(), N, 0);
    benchmark::DoNotOptimize(y.data());
  }
  state.SetLabel(kTables[t]);
  // Two flops per multiply-add: 2 x 256 x 128 x 128 = 8,388,608 per iteration, which the counter
  // multiplies by the iterations and divides by the time.
  state.counters["GFLOP/s"] =
      benchmark::Counter(2.0 * M * N * K, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LiteGemmPacked)->DenseRange(0, 2);

void BM_LiteDetNet(benchmark::State& state) {
  const int t = static_cast<int>(state.range(0));
  if (!TableUsable(t)) {
    state.SkipWithError("the processor lacks this table's instructions");
    return;
  }
  // The variable is present only while the net is constructed, so the forced table does not carry
  // over into later benchmarks of the same process.
  setenv("DIRUV_FORCE_ISA", kTables[t], 1);
  const DetNet net(DecodeLiteModel(BarDetectorGraph().Model(13)), static_cast<int>(state.range(1)));
  unsetenv("DIRUV_FORCE_ISA");
  std::vector<float> image(1024 * 1024, 0.0f), out;
  // Twenty strokes, one pixel high and 800 wide, at y = 100, 140, ... 860.
  for (int y = 100; y < 900; y += 40) {
    for (int x = 100; x < 900; ++x) image[y * 1024 + x] = 1.0f;
  }
  int c = 0, h = 0, w = 0;
  // The output vector lives outside the loop, so its storage can be reused from one run to the
  // next.
  for (auto _ : state) net.Run(image.data(), 1024, 1024, out, c, h, w);
  // The name comes from the net rather than from kTables, so the label shows the table it really
  // holds.
  state.SetLabel(net.kernel_table()->name);
}
BENCHMARK(BM_LiteDetNet)->ArgsProduct({{0, 1, 2}, {1, 4}})->Unit(benchmark::kMillisecond);

// Shared body of the recogniser benchmarks. A null argument leaves its variable as the environment
// has it; both are removed once the net is built, before timing starts.
void RecRun(benchmark::State& state, const char* isa, const char* int8) {
  if (isa != nullptr) setenv("DIRUV_FORCE_ISA", isa, 1);
  if (int8 != nullptr) setenv("DIRUV_VESK_INT8", int8, 1);
  const RecNet net(lite_fixtures::RecFixture().Model(), 1);
  unsetenv("DIRUV_FORCE_ISA");
  unsetenv("DIRUV_VESK_INT8");
  // One output step per four columns: 1024 / 4 = 256, which sizes the class and probability
  // buffers.
  const int width = 1024, steps = width / 4;
  std::vector<float> line(4 * width, 0.0f);
  // Only the first of the four rows is written: ones at x = 0, 3, ... 1023, 342 in all.
  for (int x = 0; x < width; x += 3) line[x] = 1.0f;
  const int64_t widths[1] = {width};
  std::vector<int64_t> classes(steps), lengths(1);
  std::vector<float> probs(steps);
  for (auto _ : state) {
    net.Run(line.data(), 1, 4, width, widths, classes.data(), probs.data(), lengths.data());
  }
  state.SetLabel(net.backend_label());
}

void BM_LiteRecNetTable(benchmark::State& state) {
  const int t = static_cast<int>(state.range(0));
  if (!TableUsable(t)) {
    state.SkipWithError("the processor lacks this table's instructions");
    return;
  }
  RecRun(state, kTables[t], nullptr);
}
BENCHMARK(BM_LiteRecNetTable)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_LiteRecNetFloat(benchmark::State& state) { RecRun(state, nullptr, nullptr); }
void BM_LiteRecNetInt8Head(benchmark::State& state) { RecRun(state, nullptr, "head"); }
void BM_LiteRecNetInt8All(benchmark::State& state) { RecRun(state, nullptr, "all"); }
BENCHMARK(BM_LiteRecNetFloat)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LiteRecNetInt8Head)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LiteRecNetInt8All)->Unit(benchmark::kMicrosecond);

void BM_LiteSkew(benchmark::State& state) {
  const int width = 1024, height = 768;
  std::vector<uint8_t> page(width * height, 255);
  // Black bars of 12 rows in every 40. The first starts at y = 80, because 60 % 40 = 20 falls in a
  // gap; the last covers 680 to 691. They lie level, so the page has no tilt.
  for (int y = 60; y < 700; ++y) {
    if (y % 40 >= 12) continue;
    for (int x = 100; x < 900; ++x) page[y * width + x] = 0;
  }
  for (auto _ : state) benchmark::DoNotOptimize(EstimateSkew(page, width, height));
}
BENCHMARK(BM_LiteSkew)->Unit(benchmark::kMillisecond);

// A model folder of the fixtures, made once per process.
const std::string& FixtureFolder() {
  // The process id in the name keeps two runs at the same time from writing into one folder.
  static const std::string folder = [] {
    const fs::path dir = fs::temp_directory_path() / ("lite_bench_" + std::to_string(getpid()));
    lite_fixtures::RecFixture rec;
    rec.K = 2;
    // The vocabulary is JSON text held inside a JSON string, hence the escaped quotes within the
    // raw literal.
    lite_fixtures::WriteFixtureFolder(
        dir,
        R"({"det_long_side": 1024, "rec_height": 4, "vocab": "{\"blank\": 0, \"chars\": [\"a\"]}"})",
        rec);
    return dir.string();
  }();
  return folder;
}

void BM_LiteRunBatch(benchmark::State& state) {
  // Argument 0 stands for as many threads as the hardware reports.
  const int threads = state.range(0) == 0 ? static_cast<int>(std::thread::hardware_concurrency())
                                          : static_cast<int>(state.range(0));
  // Stays set through construction and the whole timed loop, and is removed only afterwards, so
  // the setting holds for the RunBatch calls too.
  setenv("DIRUV_LITE_PIPELINE", state.range(1) ? "1" : "0", 1);
  const LiteEngine engine(FixtureFolder(), threads);
  const int width = 1024, height = 768;
  std::vector<uint8_t> rgb(width * height * 3, 255);
  for (int y = 60; y < 700; ++y) {
    if (y % 40 >= 12) continue;
    for (int x = 100; x < 900; ++x) {
      for (int c = 0; c < 3; ++c) rgb[(y * width + x) * 3 + c] = 0;
    }
  }
  // All four entries point at the same pixels, so rgb has to outlive the loop.
  const std::vector<LiteEngine::BatchImage> images(4, {rgb.data(), width, height});
  for (auto _ : state) benchmark::DoNotOptimize(engine.RunBatch(images));
  unsetenv("DIRUV_LITE_PIPELINE");
  // Four images per iteration, so the rate is 4 x iterations / time.
  state.counters["images/s"] = benchmark::Counter(static_cast<double>(images.size()),
                                                  benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(std::to_string(threads) + " threads, overlap " + (state.range(1) ? "on" : "off"));
}
// Wall-clock time is needed here: by default the library counts the CPU time of the calling
// thread, which would miss work done on other threads.
BENCHMARK(BM_LiteRunBatch)
    ->ArgsProduct({{1, 2, 0}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
