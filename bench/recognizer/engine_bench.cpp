// Our engine on the benchmark shapes: detector maps through OnnxLite::Run, recogniser batches
// through OnnxLite::RunCtcTop1, and the cold load of both models. Inputs are the pseudo-random
// tensors the reference's timing script reads too (written with --write-inputs=DIR); with
// --outputs=DIR one run per shape also writes our result there, for the max |diff| of the table.
// Threads: the kernel pool's size, DIRUV_BENCH_THREADS, fixed per process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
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

std::string g_outputs;

double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

const OnnxLite& Model(const std::string& path) {
  static std::map<std::string, OnnxLite> models;
  auto it = models.find(path);
  if (it == models.end()) it = models.emplace(path, OnnxLite(path, Backend::Cpu)).first;
  return it->second;
}

std::unordered_map<std::string, Tensor> Input(const Job& job) {
  static std::map<std::string, tavix::reference::RawTensor> cache;
  auto it = cache.find(job.id);
  if (it == cache.end()) it = cache.emplace(job.id, tavix::reference::MakeInput(job)).first;
  std::unordered_map<std::string, Tensor> in;
  in["x"] = Tensor(it->second.dims, it->second.data);
  return in;
}

void WriteOurs(const Job& job, const Tensor& t) {
  if (g_outputs.empty()) return;
  tavix::reference::WriteTensor(g_outputs + "/" + job.id + ".ours", {t.shape, t.data});
}

void RunJob(benchmark::State& state, const Job& job) {
  const OnnxLite& model = Model(job.model);
  const bool detector = job.id.starts_with("bench_det");
  auto once = [&] {
    if (detector) {
      auto out = model.Run(Input(job));
      return std::move(out.begin()->second);
    }
    auto ctc = model.RunCtcTop1(Input(job));
    // The classes, then the probability of each: [batch, steps, 2] with the class first.
    Tensor result;
    result.shape = {ctc.batch, ctc.steps, 2};
    for (size_t i = 0; i < ctc.classes.size(); ++i) {
      result.data.push_back(static_cast<float>(ctc.classes[i]));
      result.data.push_back(ctc.probs[i]);
    }
    return result;
  };
  // Each repetition calls this function again: the result and the three warm-up runs (this one
  // included) happen once per shape.
  static std::set<std::string> warmed;
  if (warmed.insert(job.id).second) {
    WriteOurs(job, once());
    for (int i = 0; i < 2; ++i) once();
  }
  for (auto _ : state) {
    auto in = Input(job);
    if (detector) {
      benchmark::DoNotOptimize(model.Run(std::move(in)));
    } else {
      benchmark::DoNotOptimize(model.RunCtcTop1(std::move(in)));
    }
  }
  state.counters["threads"] = tavix::detail::kernels::KernelThreadCount();
  state.counters["peak_rss_mb"] = PeakRssMb();
}

void ColdLoad(benchmark::State& state, const std::string& path) {
  for (auto _ : state) benchmark::DoNotOptimize(OnnxLite(path, Backend::Cpu));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--write-inputs=", 15) == 0) {
      const std::string dir = argv[i] + 15;
      std::filesystem::create_directories(dir);
      tavix::reference::WriteInputs(dir, tavix::reference::BenchJobs(), "");
      return 0;
    }
    if (std::strncmp(argv[i], "--outputs=", 10) == 0) {
      g_outputs = argv[i] + 10;
      continue;
    }
    args.push_back(argv[i]);
  }
  for (const Job& job : tavix::reference::BenchJobs()) {
    const bool big = job.id.starts_with("bench_det");
    benchmark::RegisterBenchmark(job.id.c_str(), RunJob, job)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(big ? 10 : 20)
        ->ComputeStatistics(
            "min",
            [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
        ->ReportAggregatesOnly(true)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("cold_load_detector", ColdLoad,
                               std::string(tavix::onnx_test::kDetectorModel))
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("cold_load_recognizer", ColdLoad,
                               std::string(tavix::onnx_test::kRecognizerModel))
      ->Unit(benchmark::kMillisecond);
  benchmark::AddCustomContext("isa", tavix::detail::kernels::DetectCpuInfo().isa);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
