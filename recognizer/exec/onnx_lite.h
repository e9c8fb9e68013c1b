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
#include "recognizer/exec/gpu_types.h"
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

  // The whole-graph executor.
  std::unordered_map<std::string, Tensor> Run(std::unordered_map<std::string, Tensor> inputs) const;
  // The recogniser executor: every node but the terminal Softmax, then top-1 per step.
  CtcOutput RunCtcTop1(std::unordered_map<std::string, Tensor> inputs) const;

  // The GPU-only executor (gpu_only.cpp): the whole graph on the device, from host tensors,
  // device values or an RGB page on the device, to host tensors or device values. It asks the
  // device context first; without a device it answers false (device_inputs dropped, nothing
  // released, nothing printed). Never throws for a failed run.
  bool RunGpuOnly(const std::unordered_map<std::string, Tensor>* host_inputs,
                  GpuValueMap device_inputs, std::unordered_map<std::string, Tensor>* host_outputs,
                  GpuValueMap* device_outputs, bool fuse_ctc, const RgbInputSource* rgb) const;
  bool RunGpuOnlyWith(GpuValueMap device_inputs, GpuValueMap* device_outputs) const;
  // False without running for an invalid page buffer, a size not above 0 or a negative origin.
  bool RunGpuOnlyWith(const RgbInputSource& rgb, GpuValueMap* device_outputs) const;
  // A recogniser batch on the device with the terminal CTC step fused: the best class and its
  // probability per step, blanks and repeats at probability 0. The padded form also takes each
  // item's valid width and answers each item's valid output length; with no widths it answers
  // false at once. Both leave `out` untouched on false.
  bool RecordBatchReplay(GpuValueMap device_inputs, CtcOutput* out) const;
  bool RunBatchReplay(GpuValueMap device_inputs, const std::vector<int32_t>& widths,
                      CtcOutput* out) const;

  // The key of a recorded replay graph for an input geometry of this model.
  uint64_t ReplayKey(const std::vector<int64_t>& shape, bool fuse_ctc, int32_t src_width,
                     int32_t src_height) const;
  // The input buffer of the replay graph recorded for a resized input, or the RGB buffer of
  // the one recorded from a page of that size; invalid when there is none.
  GpuBufferRef FindReplayForResize(const std::vector<int64_t>& shape, bool fuse_ctc) const;
  GpuBufferRef FindReplayForRgb(const std::vector<int64_t>& shape, int32_t page_width,
                                int32_t page_height) const;
  // Several recorded recogniser batches in one submission, one output per key.
  bool ReplayBatch(const uint64_t* keys, size_t count, CtcOutput* outs) const;
  // Drops every recorded replay graph and every constant kept on the device.
  void ClearReplayGraphs() const;
  // What every device operation of this model is handed.
  GpuDeviceContext& DeviceContext() const;

  const Impl& impl() const { return *impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

struct OnnxLite::Impl {
  Graph graph;
  // The model mutex: the device side of a model (its constants and replay graphs) is used by one
  // GPU run at a time.
  mutable std::mutex gpu_mutex;
  mutable GpuDeviceContext device_context;
  mutable std::unordered_map<std::string, GpuBufferRef> gpu_constant_cache;
  mutable uint64_t gpu_constant_generation = 0;
  mutable std::vector<GpuReplayGraph> replay_graphs;
  mutable uint64_t replay_use_stamp = 0;
  // The replay counters the teardown reports.
  mutable uint64_t replay_batch_requests = 0, replay_full_hits = 0, replay_key_misses = 0,
                   replay_graphs_recorded = 0;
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

  // Releases the buffers of replay graph `index` and erases it (nothing out of range). Under
  // gpu_mutex.
  void EvictReplayGraph(size_t index) const;

  ~Impl();
};

// The load-time analysis on an already rewritten graph (the constructor's steps after loading).
void AnalyseGraph(OnnxLite::Impl& impl);

}  // namespace tavix::detail
