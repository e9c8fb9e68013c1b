// One loaded model, whole: construction reads and imports the file, runs the rewrite pipeline and
// analyses the final graph once into the executors' tables; the two executors that run it are in
// graph_executor.cpp and ctc_executor.cpp beside this file. Afterwards the model is only read, so
// several threads may run one model at the same time. Copies share the model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "recognizer/exec/ctc_output.h"
#include "recognizer/model/backend.h"
#include "recognizer/model/graph.h"
#include "recognizer/model/import_options.h"
#include "recognizer/runtime/weight_owners.h"

namespace tavix::detail {

class OnnxLite {
 public:
  struct Impl;

  // What a load may leave out; only tests and benchmarks leave anything out, to compare the
  // rewritten model with the plain graph it came from.
  struct LoadOptions {
    ImportOptions import;
    bool rewrite = true;
    // Off: every node takes the ordinary dispatch.
    bool fast_paths = true;
  };

  OnnxLite() = default;
  OnnxLite(const std::string& model_path, Backend backend);
  OnnxLite(const std::string& model_path, Backend backend, const LoadOptions& options);

  bool IsLoaded() const { return impl_ != nullptr; }
  const std::vector<std::string>& OutputNames() const;
  int64_t ConstantBytes() const;
  // Bookkeeping of GPU replays; only the inactive GPU routines take it.
  void* ReplayState();

  // The whole-graph executor.
  std::unordered_map<std::string, Tensor> Run(std::unordered_map<std::string, Tensor> inputs) const;
  // The recogniser executor: every node but the terminal Softmax, then top-1 per step.
  CtcOutput RunCtcTop1(std::unordered_map<std::string, Tensor> inputs) const;
  // The GPU-only executor; no GPU exists here, so it declines at once.
  bool RunGpuOnly(std::unordered_map<std::string, Tensor>& inputs,
                  std::unordered_map<std::string, Tensor>& outputs) const;

  const Impl& impl() const { return *impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

struct OnnxLite::Impl {
  Graph graph;
  std::mutex replay_mutex;
  struct ReplayRecord {};
  std::unique_ptr<ReplayRecord> replay_record = std::make_unique<ReplayRecord>();
  std::unordered_map<std::string, int> gpu_constant_cache;
  void* gpu_executor_state = nullptr;
  std::unordered_map<std::string, size_t> UseCounts;
  std::unordered_map<std::string, size_t> RunSlots;
  std::vector<uint16_t> RunRemainingUses;
  std::unordered_map<std::string, size_t> CtcSlots;
  std::vector<uint16_t> CtcRemainingUses;
  std::unordered_set<std::string> GraphOutputSet;
  bool terminal_softmax = false;
  bool softmax_last_axis = false;
  bool softmax_after_matmul = false;
  bool tail_is_fused_matmul_bias = false;
  bool fast_paths = true;
  int64_t constant_bytes = 0;
  Backend backend = Backend::Cpu;
  // Every weight tensor's memory, registered while this model holds it, so that the kernels'
  // packed-weight caches never serve a packing of freed weights to the next model at their
  // address. Declared last: released before the graph frees the weights.
  std::vector<kernels::WeightRegistration> weight_owners;

  ~Impl();
};

// The load-time analysis on an already rewritten graph (the constructor's steps after loading).
void AnalyseGraph(OnnxLite::Impl& impl);

}  // namespace tavix::detail
