// A stand-in GPU device for tests that keeps every buffer in host memory and computes each
// dispatched operator with the CPU operators, so a GPU-only run can be compared with the CPU
// executors value for value. A persistent recording keeps each computation as a step to run
// again at a replay, and keeps every buffer it touched until it is dropped (a release before
// then is only noted). It records what it was asked (labels, releases, the live buffers) and can
// be told to fail: refuse one label, lose the device at the n-th computation (a replayed step
// counts), fail the submission or the arena reclaim.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "recognizer/exec/gpu_only.h"
#include "recognizer/exec/onnx_lite.h"
#include "recognizer/model/graph.h"
#include "recognizer/ops/dispatch.h"
#include "recognizer/ops/fused_misc.h"
#include "recognizer/runtime/gpu_device.h"

namespace tavix::detail::gpu_test {

// The maps `live`, `recordings` and `let_go` carry most of the device's state. Dispatch and
// Top1Into compute at once into `live` and, through Record, keep the same computation as a Step of
// the open recording; Submit files that recording under its key, and ReplaySteps runs its steps
// again on the same buffers. Release erases a buffer from `live` unless a recording pins it, in
// which case its id waits in `let_go` for Unpin.
class HostDevice : public GpuDevice {
 public:
  struct Buffer {
    std::vector<uint8_t> bytes;
    std::string label;
    bool constant = false;
  };

  bool Available() const noexcept override { return true; }
  uint64_t DeviceKey() const noexcept override { return 0x5eed; }
  uint64_t Generation() const noexcept override { return generation; }
  int32_t Status() const noexcept override { return status; }

  // The label is logged before the refusal test, so a refused request still shows in `labels`. Ids
  // count up from 1 and are not reused, so a reference kept after its buffer was erased finds
  // nothing in `live`.
  GpuBufferRef Allocate(size_t bytes, const char* label, bool constant) noexcept override {
    labels.emplace_back(label);
    if (refuse_label == label) return {};
    const uint64_t id = next_++;
    live[id] = {std::vector<uint8_t>(bytes), label, constant};
    return {id, bytes};
  }
  void Release(GpuBufferRef buffer) noexcept override {
    // The id is noted whatever happens next. One that is no longer in `live`, such as a constant
    // dropped by NewGeneration, also counts as a bad release.
    released.push_back(buffer.id);
    if (!live.contains(buffer.id)) {
      ++bad_releases;
    } else if (Pinned(buffer.id)) {
      let_go.insert(buffer.id);
    } else {
      live.erase(buffer.id);
    }
  }
  bool Upload(GpuBufferRef buffer, const void* data, size_t bytes) noexcept override {
    Buffer* b = Find(buffer);
    if (b == nullptr || b->bytes.size() < bytes) return false;
    std::memcpy(b->bytes.data(), data, bytes);
    return true;
  }
  bool Download(GpuBufferRef buffer, float* out, size_t count) noexcept override {
    Buffer* b = Find(buffer);
    if (b == nullptr || b->bytes.size() < count * sizeof(float)) return false;
    std::memcpy(out, b->bytes.data(), count * sizeof(float));
    return true;
  }
  void* MapForWrite(GpuBufferRef buffer) noexcept override {
    Buffer* b = Find(buffer);
    return b == nullptr ? nullptr : b->bytes.data();
  }
  bool Submit() noexcept override {
    ++submits;
    if (open_ && persistent_key_ != 0) {
      // When Unpin runs, the old recording has left the map and the new one is in it, so a buffer
      // both of them use stays pinned while one that only the old steps used can go.
      Recording replaced = std::exchange(recordings[persistent_key_], std::move(open_recording_));
      Unpin(replaced);
      ++recorded;
    }
    open_ = false;
    persistent_key_ = 0;
    open_recording_ = {};
    // A persistent recording is filed and closed even when the submission is told to fail, so it
    // stays under its key until the caller drops or replaces it.
    return submit_works;
  }
  bool ReclaimArena() noexcept override { return reclaim_works; }

  bool HasRecording(uint64_t key) const noexcept override { return recordings.contains(key); }
  // An earlier recording under the same key can still be replayed until Submit replaces it. Key 0
  // marks a one-shot recording, whose steps are not kept, so a persistent key must not be 0.
  bool BeginRecording(uint64_t key) noexcept override {
    if (open_ || status == kGpuDeviceLost) return false;
    open_ = true;
    persistent_key_ = key;
    open_recording_ = {};
    return true;
  }
  bool BeginOneShotRecording() noexcept override {
    if (open_ || status == kGpuDeviceLost) return false;
    open_ = true;
    persistent_key_ = 0;
    open_recording_ = {};
    return true;
  }
  void AbandonRecording() noexcept override {
    ++abandoned;
    // Unpin asks Pinned, which looks into `open_recording_`. The recording is therefore moved out
    // and the member emptied first; otherwise it would still pin its own buffers and none of them
    // would be freed.
    Recording dropped = std::move(open_recording_);
    open_recording_ = {};
    open_ = false;
    persistent_key_ = 0;
    Unpin(dropped);
  }
  void DropRecording(uint64_t key) noexcept override {
    const auto it = recordings.find(key);
    if (it == recordings.end()) return;
    // Taken out of the map before Unpin, so that the recording does not count as a holder of its
    // own buffers.
    Recording dropped = std::move(it->second);
    recordings.erase(it);
    Unpin(dropped);
  }
  bool Replay(uint64_t key) noexcept override { return ReplaySteps(key, nullptr); }
  // The whole batch counts as one submission. The first key that fails ends it, with the results
  // of the earlier keys already written.
  bool ReplayTogether(const uint64_t* keys, size_t count) noexcept override {
    ++submits;
    for (size_t i = 0; i < count; ++i) {
      if (!ReplaySteps(keys[i], nullptr)) return false;
    }
    return true;
  }
  bool ReplayWithRgb(uint64_t key, GpuBufferRef page, int page_width, int page_height, int crop_x,
                     int crop_y, int crop_width, int crop_height) noexcept override {
    // The redo is handed to each step, but the steps recorded by Dispatch and Top1Into ignore it
    // and repeat what they captured. Record is protected, so a derived class can add a step that
    // reads the new page geometry.
    const RgbRedo redo{page, page_width, page_height, crop_x, crop_y, crop_width, crop_height};
    return ReplaySteps(key, &redo);
  }
  bool Copy(GpuBufferRef from, GpuBufferRef to, size_t bytes) noexcept override {
    Buffer* a = Find(from);
    Buffer* b = Find(to);
    if (a == nullptr || b == nullptr || a->bytes.size() < bytes || b->bytes.size() < bytes) {
      return false;
    }
    std::memcpy(b->bytes.data(), a->bytes.data(), bytes);
    return true;
  }
  uint64_t ArenaLive() const noexcept override {
    uint64_t n = 0;
    // A buffer that was released but is still pinned remains in `live`, so its bytes count here
    // until the last recording holding it goes.
    for (const auto& [id, b] : live) n += b.constant ? 0 : b.bytes.size();
    return n;
  }
  uint64_t ArenaCapacity() const noexcept override { return 1ull << 30; }
  void ProfileLabel(const char* label) noexcept override { profile_labels.emplace_back(label); }
  void ReportElapsed(const char* what, double) noexcept override { elapsed_reports.emplace_back(what); }

  bool Dispatch(const GpuOperatorCall& call) noexcept override {
    const Node& node = *static_cast<const Node*>(call.node);
    ops.push_back(node.op_type);
    if (call.output_count < 1 || size_t(call.output_count) != node.outputs.size()) return false;
    std::vector<GpuOperand> inputs(call.inputs, call.inputs + call.input_count);
    std::vector<GpuBufferRef> out(size_t(call.output_count));
    // The output takes the first input's buffer. This works because Compute copies its inputs to
    // host tensors before it writes any result, but the input's old values are gone afterwards.
    if (call.may_take_input && call.output_count == 1 && call.inputs[0].buffer.valid()) {
      out[0] = call.inputs[0].buffer;
      ++taken_over;
    }
    std::vector<std::vector<int64_t>> shapes;
    if (!Compute(node, call.opset, inputs, out, &shapes)) {
      // Outputs allocated before the failure are given back. A buffer taken over from the first
      // input still belongs to the caller and is left alone.
      for (GpuBufferRef b : out) {
        if (b.valid() && b.id != call.inputs[0].buffer.id) Release(b);
      }
      return false;
    }
    for (size_t i = 0; i < out.size(); ++i) call.outputs[i] = {shapes[i], out[i]};
    const int opset = call.opset;
    // The step owns copies of the operands and output references but refers to the node itself, so
    // the graph must outlive the recording. At a replay the outputs are already valid, so Compute
    // allocates nothing and writes to the same buffers.
    Record([this, &node, opset, inputs, out](const RgbRedo*) mutable {
      return Compute(node, opset, inputs, out, nullptr);
    }, inputs, out);
    if ((call.variants & gpu_variant::kGemmCtc) != 0) {
      ++gemm_ctc;
      const std::vector<int64_t>& s = shapes[0];
      // The last dimension is the classes and the first the batch: for {2, 5, 9} there are 90 / 9
      // = 10 rows, hence 5 steps for each of 2 items. The top-1 pass is a second counted
      // computation, so losing the device at number 2 lets the product finish and fails here.
      const int64_t rows = ShapeElementCount(s) / s.back();
      return Top1Into(out[0], call.ctc_index, call.ctc_prob, int(s[0]), int(rows / s[0]),
                      int(s.back()));
    }
    return true;
  }

  bool Top1Into(GpuBufferRef values, GpuBufferRef index, GpuBufferRef prob, int batch, int steps,
                int classes) noexcept override {
    // The same closure runs now and at each replay, so both count towards `lose_at_dispatch`. It
    // is recorded only after it has succeeded once.
    auto run = [this, values, index, prob, batch, steps, classes](const RgbRedo*) {
      const size_t n = size_t(batch) * size_t(steps);
      std::vector<int32_t> classes_of(n);
      std::vector<float> probs(n), as_float(n);
      if (!Counted() || !Top1(values, classes_of.data(), probs.data(), batch, steps, classes)) {
        return false;
      }
      // Download hands out floats, so the class indices are stored as float values rather than as
      // integer bits.
      for (size_t i = 0; i < n; ++i) as_float[i] = float(classes_of[i]);
      return Upload(index, as_float.data(), n * sizeof(float)) &&
             Upload(prob, probs.data(), n * sizeof(float));
    };
    if (!run(nullptr)) return false;
    Record(run, {{{}, values}}, {index, prob});
    return true;
  }

  bool MaskWidths(GpuBufferRef values, GpuBufferRef widths, int items, size_t item_values,
                  int widest, int) noexcept override {
    Buffer* v = Find(values);
    Buffer* w = Find(widths);
    if (v == nullptr || w == nullptr || widest <= 0) return false;
    auto* data = reinterpret_cast<float*>(v->bytes.data());
    const auto* width = reinterpret_cast<const float*>(w->bytes.data());
    for (int item = 0; item < items; ++item) {
      for (size_t i = 0; i < item_values; ++i) {
        // Each item is a run of rows `widest` values long, so the remainder is the column. With
        // `widest` 4, a width of 3 and 8 values, positions 3 and 7 become zero.
        if (int(i % size_t(widest)) >= int(width[item])) data[size_t(item) * item_values + i] = 0;
      }
    }
    ++masks;
    return true;
  }

  bool Top1(GpuBufferRef values, int32_t* index, float* prob, int batch, int steps,
            int classes) noexcept override {
    std::vector<float> v(size_t(batch) * size_t(steps) * size_t(classes));
    if (!Download(values, v.data(), v.size())) return false;
    for (size_t r = 0; r < size_t(batch) * size_t(steps); ++r) {
      const float* row = &v[r * size_t(classes)];
      const float* best = std::max_element(row, row + classes);
      double sum = 0;
      // This is the softmax probability of the best class. Subtracting the maximum keeps the
      // exponents at or below 0, so the sum cannot overflow. For {0, 1, 1} the first maximum wins:
      // index 1, sum 0.368 + 1 + 1 = 2.368, probability about 0.42.
      for (int c = 0; c < classes; ++c) sum += std::exp(double(row[c] - *best));
      index[r] = int32_t(best - row);
      prob[r] = float(1.0 / sum);
    }
    return true;
  }

  // What a device does when its constants stop being valid: they are gone, unreleased.
  void NewGeneration() {
    ++generation;
    std::erase_if(live, [](const auto& entry) { return entry.second.constant; });
  }

  // The labels of the buffers still allocated, constants apart.
  std::vector<std::string> LiveTransient() const {
    // The map is ordered by id, so labels come out in allocation order. Buffers released but still
    // pinned by a recording are listed too.
    std::vector<std::string> out;
    for (const auto& [id, b] : live) {
      if (!b.constant) out.push_back(b.label);
    }
    return out;
  }

  // Counts one computation; false (and the device lost) at the chosen one.
  bool Counted() {
    // Once the device is lost the count stands still and each further computation fails. The count
    // is raised before the comparison, so the first computation is number 1 and a
    // `lose_at_dispatch` of 0 does not trigger.
    if (status == kGpuDeviceLost || ++dispatches == lose_at_dispatch) {
      status = kGpuDeviceLost;
      return false;
    }
    return true;
  }

  Tensor Read(const GpuOperand& operand) {
    Tensor t;
    t.shape = operand.shape;
    // An operand without a buffer carries its values on the host. A buffer holding a transposed
    // view is put back into the order its shape states, since the CPU operators know nothing of
    // layouts.
    if (!operand.buffer.valid()) {
      t.data = operand.host_values;
      return t;
    }
    t.data.resize(size_t(ShapeElementCount(operand.shape)));
    Download(operand.buffer, t.data.data(), t.data.size());
    UndoTransposedView(t, operand.layout);
    return t;
  }
  void Write(GpuBufferRef buffer, const Tensor& t) {
    Buffer* b = Find(buffer);
    if (b == nullptr) return;
    // The buffer grows when a result is larger than the one it reuses, as can happen with a
    // taken-over input. It does not shrink, so bytes past the result keep their old content.
    b->bytes.resize(std::max(b->bytes.size(), t.data.size() * sizeof(float)));
    std::memcpy(b->bytes.data(), t.data.data(), t.data.size() * sizeof(float));
  }
  Buffer* Find(GpuBufferRef buffer) {
    const auto it = live.find(buffer.id);
    return it == live.end() ? nullptr : &it->second;
  }

  // The default is a control character, so no ordinary label matches and nothing is refused until
  // a test sets a name.
  std::string refuse_label = "\x01";
  int lose_at_dispatch = 0;
  bool submit_works = true;
  bool reclaim_works = true;
  uint64_t generation = 1;
  int32_t status = 0;
  int dispatches = 0, submits = 0, taken_over = 0, masks = 0, bad_releases = 0;
  int recorded = 0, replays = 0, abandoned = 0, gemm_ctc = 0;
  std::vector<std::string> labels, profile_labels, elapsed_reports, ops;
  std::vector<uint64_t> released;
  std::map<uint64_t, Buffer> live;

 protected:
  // A page front end to do again at a replay with another page geometry.
  struct RgbRedo {
    GpuBufferRef page;
    int page_width, page_height, crop_x, crop_y, crop_width, crop_height;
  };
  using Step = std::function<bool(const RgbRedo*)>;
  struct Recording {
    std::vector<Step> steps;
    std::set<uint64_t> buffers;
  };

  // Keeps a computation in the open persistent recording, with the buffers it reads and writes.
  void Record(Step step, const std::vector<GpuOperand>& reads,
              const std::vector<GpuBufferRef>& writes) {
    if (!open_ || persistent_key_ == 0) return;
    open_recording_.steps.push_back(std::move(step));
    for (const GpuOperand& r : reads) {
      // Constants that are read are not pinned: releasing one frees it at once, even if a recorded
      // step reads it.
      if (r.buffer.valid() && live.contains(r.buffer.id) && !live.at(r.buffer.id).constant) {
        open_recording_.buffers.insert(r.buffer.id);
      }
    }
    for (GpuBufferRef w : writes) {
      if (w.valid()) open_recording_.buffers.insert(w.id);
    }
  }

 private:
  bool Compute(const Node& node, int opset, const std::vector<GpuOperand>& operands,
               std::vector<GpuBufferRef>& out, std::vector<std::vector<int64_t>>* shapes) noexcept {
    if (!Counted()) return false;
    // Sized once up front, because `inputs` keeps pointers into it and a growing vector would move
    // the tensors. An optional input with an empty name becomes a null pointer and keeps its
    // position.
    std::vector<Tensor> held(operands.size());
    std::vector<const Tensor*> inputs;
    for (size_t i = 0; i < operands.size(); ++i) {
      if (node.inputs[i].empty()) {
        inputs.push_back(nullptr);
        continue;
      }
      held[i] = Read(operands[i]);
      inputs.push_back(&held[i]);
    }
    try {
      std::vector<Tensor> results;
      if (node.op_type == "FusedQkvSplit") {
        results = FusedQkvSplitOp(node, *inputs[0]);
      } else {
        results.push_back(Execute(node, inputs, opset, Backend::Cpu, false));
      }
      if (results.size() != out.size()) return false;
      for (size_t i = 0; i < out.size(); ++i) {
        const Tensor& t = results[i];
        if (!out[i].valid()) {
          // The label is the node's output name, so `refuse_label` can make the allocation for one
          // chosen graph value fail.
          out[i] = Allocate(t.data.size() * sizeof(float), node.outputs[i].c_str(), false);
        }
        if (!out[i].valid()) return false;
        Write(out[i], t);
        if (shapes != nullptr) shapes->push_back(t.shape);
      }
      return true;
    } catch (...) {
      return false;
    }
  }

  bool ReplaySteps(uint64_t key, const RgbRedo* redo) {
    const auto it = recordings.find(key);
    if (it == recordings.end()) return false;
    // Counted before the steps run, so a replay that fails halfway is included, while an unknown
    // key is not.
    ++replays;
    for (Step& step : it->second.steps) {
      if (!step(redo)) return false;
    }
    return true;
  }

  bool Pinned(uint64_t id) const {
    if (open_recording_.buffers.contains(id)) return true;
    for (const auto& [key, r] : recordings) {
      if (r.buffers.contains(id)) return true;
    }
    return false;
  }

  void Unpin(const Recording& dropped) {
    for (uint64_t id : dropped.buffers) {
      // Both conditions are needed: a buffer its owner has not released stays, and so does one
      // another recording still uses. If two recordings hold a released buffer, dropping the first
      // keeps it and dropping the second frees it.
      if (let_go.contains(id) && !Pinned(id)) {
        let_go.erase(id);
        live.erase(id);
      }
    }
  }

 public:
  std::map<uint64_t, Recording> recordings;
  std::set<uint64_t> let_go;

 private:
  bool open_ = false;
  uint64_t persistent_key_ = 0;
  Recording open_recording_;
  uint64_t next_ = 1;
};

// Installs a device for the life of the scope.
class ScopedDevice {
 public:
  // The device is not owned and must outlive the scope. Nested scopes put back the previous device
  // in reverse order.
  explicit ScopedDevice(GpuDevice* device) : previous_(SetGpuDeviceForTest(device)) {}
  ~ScopedDevice() { SetGpuDeviceForTest(previous_); }
  // A copy would restore the previous device a second time, possibly after another one had been
  // installed.
  ScopedDevice(const ScopedDevice&) = delete;
  ScopedDevice& operator=(const ScopedDevice&) = delete;

 private:
  GpuDevice* previous_;
};

}  // namespace tavix::detail::gpu_test
