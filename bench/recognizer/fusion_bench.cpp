// The installed models loaded fused against the plain graph they come from, on the benchmark
// shapes: one row per load variant (plain, import rewrites only, fused, fused without the import
// rewrites) and per switch that
// turns one fast path off in the fused model. Loads go through the test-only load options.
// Threads: the kernel pool's size, DIRUV_BENCH_THREADS, fixed per process; run once per count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

#include "recognizer/exec/onnx_lite.h"
#include "recognizer/runtime/cpu_features.h"
#include "recognizer/runtime/thread_settings.h"
#include "recognizer/testing/model_paths.h"
#include "recognizer/testing/reference_data.h"

namespace {

using tavix::Backend;
using tavix::detail::OnnxLite;
using tavix::detail::Tensor;
using tavix::reference::Job;

struct Variant {
  const char* name;
  bool import_rewrites;
  bool rewrite;
  const char* switch_name;  // set while the variant runs, or null
  bool fast_paths = true;
};

constexpr Variant kVariants[] = {
    {"plain", false, false, nullptr},
    {"import_rewrites", true, false, nullptr},
    {"fused", true, true, nullptr},
    {"fused_no_import_rewrites", false, true, nullptr},
    {"fused_no_terminal_ctc", true, true, "DIRUV_DISABLE_FUSED_TERMINAL_CTC"},
    {"fused_no_fast_paths", true, true, nullptr, false},
};

const OnnxLite& Model(const std::string& path, const Variant& v) {
  static std::map<std::string, OnnxLite> models;
  const std::string key = path + "|" + v.name;
  auto it = models.find(key);
  if (it == models.end()) {
    OnnxLite::LoadOptions options;
    options.import.simplify_activations = v.import_rewrites;
    options.rewrite = v.rewrite;
    options.fast_paths = v.fast_paths;
    it = models.emplace(key, OnnxLite(path, Backend::Cpu, options)).first;
  }
  return it->second;
}

void RunJob(benchmark::State& state, const Job& job, const Variant& v) {
  const OnnxLite& model = Model(job.model, v);
  const tavix::reference::RawTensor input = tavix::reference::MakeInput(job);
  const bool detector = job.id.starts_with("bench_det");
  if (v.switch_name != nullptr) setenv(v.switch_name, "", 1);
  auto once = [&] {
    std::unordered_map<std::string, Tensor> in;
    in["x"] = Tensor(input.dims, input.data);
    if (detector) {
      benchmark::DoNotOptimize(model.Run(std::move(in)));
    } else {
      benchmark::DoNotOptimize(model.RunCtcTop1(std::move(in)));
    }
  };
  once();  // warm-up: pools and caches
  for (auto _ : state) once();
  if (v.switch_name != nullptr) unsetenv(v.switch_name);
  state.counters["threads"] = tavix::detail::kernels::KernelThreadCount();
}

void Load(benchmark::State& state, const std::string& path, const Variant& v) {
  OnnxLite::LoadOptions options;
  options.import.simplify_activations = v.import_rewrites;
  options.rewrite = v.rewrite;
  for (auto _ : state) benchmark::DoNotOptimize(OnnxLite(path, Backend::Cpu, options));
}

}  // namespace

int main(int argc, char** argv) {
  for (const Job& job : tavix::reference::BenchJobs()) {
    const bool detector = job.id.starts_with("bench_det");
    for (const Variant& v : kVariants) {
      // The terminal CTC product belongs to the recogniser only.
      if (detector && v.switch_name != nullptr) continue;
      benchmark::RegisterBenchmark((job.id + "/" + v.name).c_str(), RunJob, job, v)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1)
          ->Repetitions(detector ? 3 : 10)
          ->ComputeStatistics(
              "min",
              [](const std::vector<double>& t) { return *std::min_element(t.begin(), t.end()); })
          ->ReportAggregatesOnly(true)
          ->UseRealTime();
    }
  }
  for (const Variant& v : kVariants) {
    if (v.switch_name != nullptr) continue;
    benchmark::RegisterBenchmark((std::string("load_detector/") + v.name).c_str(), Load,
                                 std::string(tavix::onnx_test::kDetectorModel), v)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("load_recognizer/") + v.name).c_str(), Load,
                                 std::string(tavix::onnx_test::kRecognizerModel), v)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::AddCustomContext("isa", tavix::detail::kernels::DetectCpuInfo().isa);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
