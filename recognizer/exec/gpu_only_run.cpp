// One GPU-only run of a whole graph, under the model mutex once the device said it is ready.
//
// Design: a run first looks for a recorded command graph of its input geometry and, on a hit,
// only refreshes the input and resubmits. Otherwise it records: persistently (replayable under
// its key) when replay is on and the device holds no recording for the key, else one-shot
// recordings that each segment boundary or checkpoint submits and the next node reopens. The
// run keeps one value table (name -> device value) that starts with the caller's
// device inputs, the uploaded host inputs or the RGB front end's input. Every buffer in the table
// belongs to the run until it is released at its last reader or handed to the caller as an
// output; constants live in the model's constant cache, which outlives the run. Invariants: a
// buffer id is in the table at most once; on every failure everything in the table is released
// and the caller's output maps are left as they were; constants are never released by a run.
// Each operator is one device dispatch; its arithmetic, shape rules and kernels are the device
// layer's.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>
#include <utility>

#include "recognizer/exec/diagnostics.h"
#include "recognizer/exec/gpu_only.h"
#include "recognizer/exec/onnx_lite.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {

namespace k = kernels;
namespace sw = kernels::switches;

uint32_t GpuOnlySegmentNodesFrom(const char* text) {
  // Digits only: a sign, a blank or a trailing letter means the default.
  if (text == nullptr || *text == '\0') return 20;
  uint64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 20;
    value = value * 10 + uint64_t(*p - '0');
    if (value > UINT32_MAX) return 20;
  }
  return value == 0 ? 20 : uint32_t(value);
}

namespace {

bool Tracing() { return k::SwitchPresent(sw::kGpuOnlyTrace); }
bool TracingReplay() { return k::SwitchPresent(sw::kTraceGpuReplay); }

// The recogniser's tail values, after which a segment ends whatever its length.
bool TailBoundary(const std::string& output) {
  return output == "p2o.pd_op.gelu.11.0" || output == "Add.143" ||
         output == "p2o.pd_op.depthwise_conv2d.12.0";
}

std::string CheckpointText(const std::string& name, const Tensor& t) {
  std::string line = "GPU-only checkpoint " + name + " shape=";
  for (int64_t d : t.shape) line += std::to_string(d) + ",";
  float lo = 0, hi = 0;
  size_t finite = 0, nonfinite = 0;
  for (float v : t.data) {
    if (!std::isfinite(v)) {
      ++nonfinite;
      continue;
    }
    lo = finite == 0 ? v : std::min(lo, v);
    hi = finite == 0 ? v : std::max(hi, v);
    ++finite;
  }
  char buffer[64];
  line += " range=";
  if (finite == 0) {
    line += "none";
  } else {
    std::snprintf(buffer, sizeof buffer, "%g,%g", double(lo), double(hi));
    line += buffer;
  }
  line += " nonfinite=" + std::to_string(nonfinite) + " values=";
  for (size_t i = 0; i < std::min<size_t>(8, t.data.size()); ++i) {
    std::snprintf(buffer, sizeof buffer, "%g,", double(t.data[i]));
    line += buffer;
  }
  return line + "\n";
}

bool IsBinary(const std::string& op) {
  return op == "Add" || op == "Sub" || op == "Mul" || op == "Div";
}

std::string DimsText(const std::vector<int64_t>& dims) {
  std::string text;
  for (int64_t d : dims) text += std::to_string(d) + ",";
  return text;
}

// The device's binary kernels take equal shapes, a one-value constant on the right, or
// [N, C, H, W] with a per-channel [1 or N, C, 1, 1].
bool BinaryBroadcastServed(const Graph& graph, const Node& node,
                           const std::vector<GpuOperand>& inputs) {
  if (inputs.size() != 2) return false;
  const std::vector<int64_t>& a = inputs[0].shape;
  const std::vector<int64_t>& b = inputs[1].shape;
  const auto constant = graph.initializers.find(node.inputs[1]);
  const bool one_value = constant != graph.initializers.end() && constant->second.data.size() == 1;
  const bool served = a == b || one_value ||
                      (a.size() == 4 && b.size() == 4 && (b[0] == 1 || b[0] == a[0]) &&
                       b[1] == a[1] && b[2] == 1 && b[3] == 1);
  if (!served && Tracing()) {
    std::fprintf(stderr, "GPU-only binary unsupported broadcast lhs=%s rhs=%s\n",
                 DimsText(a).c_str(), DimsText(b).c_str());
  }
  return served;
}

bool MasksBefore(const Graph& graph, const Node& node) {
  if (node.op_type == "FusedSEGateMul" || node.op_type == "AveragePool") return true;
  if (!IsSpatialConvOp(node.op_type)) return false;
  PoolGeometry g;
  return !ReadPoolAttributes(graph, node, g) || g.kernel != 1 || g.stride != 1 ||
         g.pad_begin != 0 || g.pad_end != 0;
}

class GpuOnlyRun {
 public:
  GpuOnlyRun(const OnnxLite::Impl& impl, GpuValueMap device_inputs, bool fuse_ctc,
             const RgbInputSource* rgb)
      : impl_(impl),
        graph_(impl.graph),
        device_(ActiveGpuDevice()),
        fuse_ctc_(fuse_ctc),
        rgb_(rgb),
        values_(std::move(device_inputs)) {}
  GpuOnlyRun(const GpuOnlyRun&) = delete;
  GpuOnlyRun& operator=(const GpuOnlyRun&) = delete;
  ~GpuOnlyRun() {
    if (open_) device_.AbandonRecording();
    for (auto& [name, value] : values_) ReleaseOnce(value.buffer);
    for (GpuBufferRef& b : mask_buffers_) ReleaseOnce(b);
    ReleaseOnce(ctc_index_);
    ReleaseOnce(ctc_prob_);
  }

  bool Run(const std::unordered_map<std::string, Tensor>* host_inputs,
           std::unordered_map<std::string, Tensor>* host_outputs, GpuValueMap* device_outputs) {
    static const bool profile = k::SwitchPresent(sw::kGpuProfile);
    const auto start = std::chrono::steady_clock::now();
    const bool trace = Tracing();
    const uint64_t key = ReplayOn() ? Key(host_inputs) : 0;
    if (key != 0 && Replayed(key, host_inputs, host_outputs, device_outputs)) return true;
    if (!RefreshConstants() || !BindInputs(host_inputs)) return false;
    if (CurrentBatchWidths() != nullptr && !StartBatchMode()) return false;
    if (!BeginRecording(key)) return false;
    if (rgb_ != nullptr && !RgbFrontEnd(*rgb_)) return false;
    CountReaders();
    const uint32_t segment = GpuOnlySegmentNodesFrom(k::SwitchText(sw::kGpuOnlySegmentNodes));
    const char* checkpoint = k::SwitchText(sw::kGpuOnlyCheckpoint);
    const bool tail_boundaries = !k::SwitchPresent(sw::kDisableGpuTailSegmentBoundary);
    uint32_t counted = 0;
    for (const Node& node : graph_.nodes) {
      if (profile) Label(node);
      if (!open_) {
        open_ = device_.BeginOneShotRecording();
        if (!open_) return false;
      }
      if (!RunNode(node)) return false;
      const bool at_checkpoint = checkpoint != nullptr && !node.outputs.empty() &&
                                 node.outputs[0] == checkpoint;
      if (at_checkpoint) {
        bool stop = false;
        if (!Checkpoint(node.outputs[0], stop)) return false;
        if (stop) return true;
      }
      DropReaders(node, taken_);
      ++counted;
      if (at_checkpoint || persistent_) continue;
      if (counted >= segment || (tail_boundaries && TailBoundary(First(node)))) {
        if (trace) {
          std::fprintf(stderr, "GPU-only segment boundary after %s\n", First(node));
          std::fprintf(stderr, "GPU-only arena live=%llu capacity=%llu\n",
                       static_cast<unsigned long long>(device_.ArenaLive()),
                       static_cast<unsigned long long>(device_.ArenaCapacity()));
        }
        open_ = false;
        if (!device_.Submit()) return false;
        counted = 0;
      }
    }
    if (!Finish(host_outputs, device_outputs, trace)) return false;
    if (profile) {
      const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
      device_.ReportElapsed("GPU-only graph", ms.count());
    }
    return true;
  }

 private:
  static const char* First(const Node& node) {
    return node.outputs.empty() ? "<none>" : node.outputs[0].c_str();
  }

  // A buffer a stored replay graph holds: the run reads and writes it but never releases it.
  bool HeldByGraph(uint64_t id) const {
    if (id == 0) return false;
    for (const GpuReplayGraph& g : impl_.replay_graphs) {
      if (g.input.id == id || g.output.id == id || g.rgb.id == id || g.ctc_index.id == id ||
          g.ctc_prob.id == id) {
        return true;
      }
    }
    return false;
  }

  void ReleaseOnce(GpuBufferRef& buffer) {
    if (buffer.valid() && !HeldByGraph(buffer.id)) device_.Release(buffer);
    buffer = {};
  }

  GpuBufferRef AllocateFloats(size_t count, const std::string& label, bool constant) {
    return device_.Allocate(count * sizeof(float), label.c_str(), constant);
  }

  bool ReplayOn() const {
    if (CurrentBatchWidths() != nullptr || (values_.empty() && rgb_ == nullptr)) return false;
    if (!k::SwitchOptIn(sw::kEnableGpuGraphReplay, sw::kDisableGpuGraphReplay)) return false;
    for (const Node& node : graph_.nodes) {
      if (!node.outputs.empty() && node.outputs[0] == "p2o.pd_op.depthwise_conv2d.12.0") {
        return false;
      }
    }
    return true;
  }

  uint64_t Key(const std::unordered_map<std::string, Tensor>* host_inputs) const {
    if (rgb_ != nullptr && rgb_->page.valid()) {
      return ReplayKeyOf(&impl_, {1, 3, rgb_->dst_height, rgb_->dst_width}, fuse_ctc_,
                         rgb_->src_width, rgb_->src_height);
    }
    if (graph_.inputs.empty()) return 0;
    const std::string& first = graph_.inputs.front();
    std::vector<int64_t> shape;
    if (host_inputs != nullptr && host_inputs->contains(first)) {
      shape = host_inputs->at(first).shape;
    } else if (const auto it = values_.find(first); it != values_.end()) {
      shape = it->second.shape;
    }
    return ReplayKeyOf(&impl_, shape, fuse_ctc_, 0, 0);
  }

  // The recorded graph of the key run again on a refreshed input; false when none serves (the
  // full run follows).
  bool Replayed(uint64_t key, const std::unordered_map<std::string, Tensor>* host_inputs,
                std::unordered_map<std::string, Tensor>* host_outputs,
                GpuValueMap* device_outputs) {
    const auto g = std::find_if(impl_.replay_graphs.begin(), impl_.replay_graphs.end(),
                                [&](const GpuReplayGraph& r) { return r.key == key; });
    if (g == impl_.replay_graphs.end() || !g->input.valid() || !g->output.valid()) return false;
    const std::string& first = graph_.inputs.front();
    bool replayed = false;
    if (rgb_ != nullptr && rgb_->page.valid() && rgb_->page.id == g->rgb.id) {
      replayed = device_.ReplayWithRgb(key, rgb_->page, rgb_->src_width, rgb_->src_height,
                                       rgb_->crop_x, rgb_->crop_y, rgb_->crop_width,
                                       rgb_->crop_height);
    } else if (host_inputs != nullptr && host_inputs->contains(first)) {
      const Tensor& t = host_inputs->at(first);
      replayed = t.data.size() * sizeof(float) == g->input.bytes &&
                 device_.Upload(g->input, t.data.data(), g->input.bytes) && device_.Replay(key);
    } else if (const auto v = values_.find(first); v != values_.end() && v->second.buffer.valid()) {
      GpuBufferRef given = v->second.buffer;
      if (given.id == g->input.id) {
        replayed = device_.Replay(key);
      } else {
        replayed = given.bytes <= g->input.bytes && device_.Copy(given, g->input, given.bytes) &&
                   device_.Replay(key);
        if (replayed) ReleaseOnce(v->second.buffer);
      }
      if (replayed) values_.erase(v);
    }
    if (!replayed) return false;
    g->last_use = ++impl_.replay_use_stamp;
    ++impl_.replay_full_hits;
    if (TracingReplay()) {
      std::fprintf(stderr, "gpu_graph_replay hit key=%llu\n", static_cast<unsigned long long>(key));
    }
    if (device_outputs != nullptr) {
      (*device_outputs)[g->output_name] = {g->output_shape, g->output};
      return true;
    }
    if (host_outputs == nullptr) return false;
    Tensor t;
    t.shape = g->output_shape;
    t.data.resize(size_t(ShapeElementCount(t.shape)));
    if (!device_.Download(g->output, t.data.data(), t.data.size())) return false;
    (*host_outputs)[g->output_name] = std::move(t);
    return true;
  }

  // A persistent recording for a new key (after room is made for it), else a one-shot one.
  bool BeginRecording(uint64_t key) {
    static const bool lru = k::SwitchOptIn(sw::kEnableGpuReplayLru, sw::kDisableGpuReplayLru);
    if (key != 0 && !device_.HasRecording(key)) {
      if (lru && impl_.replay_graphs.size() >= 4) {
        const auto oldest = std::min_element(
            impl_.replay_graphs.begin(), impl_.replay_graphs.end(),
            [](const GpuReplayGraph& a, const GpuReplayGraph& b) { return a.last_use < b.last_use; });
        impl_.EvictReplayGraph(size_t(oldest - impl_.replay_graphs.begin()));
      }
      persistent_ = open_ = device_.BeginRecording(key);
      key_ = key;
    } else {
      open_ = device_.BeginOneShotRecording();
    }
    if (!open_) return false;
    if (TracingReplay()) {
      std::fprintf(stderr, "gpu_graph_record begin key=%llu persistent=%d\n",
                   static_cast<unsigned long long>(key), persistent_ ? 1 : 0);
    }
    if (persistent_) {
      const auto in = values_.find(graph_.inputs.front());
      if (in != values_.end()) captured_input_ = in->second.buffer;
      device_.NoteRecordingInput(captured_input_);
      if (rgb_ != nullptr) device_.NoteRecordingRgb(rgb_->page);
    }
    return true;
  }

  void Label(const Node& node) {
    char label[192];
    std::snprintf(label, sizeof label, "%s %s", node.op_type.c_str(), First(node));
    device_.ProfileLabel(label);
  }

  // The named value downloaded and printed after what was recorded so far has run; a
  // persistent recording cut here could not replay the whole graph, so it is not kept.
  bool Checkpoint(const std::string& name, bool& stop) {
    open_ = false;
    if (!device_.Submit()) return false;
    if (persistent_) {
      device_.DropRecording(key_);
      persistent_ = false;
    }
    const auto v = values_.find(name);
    if (v == values_.end()) return false;
    Tensor t;
    t.shape = v->second.shape;
    t.data.resize(size_t(ShapeElementCount(t.shape)));
    if (!device_.Download(v->second.buffer, t.data.data(), t.data.size())) return false;
    UndoTransposedView(t, v->second.layout);
    DumpTensorToFile(t);
    const std::string line = CheckpointText(name, t);
    std::fwrite(line.data(), 1, line.size(), stderr);
    stop = k::SwitchPresent(sw::kGpuOnlyStopAtCheckpoint);
    if (!stop) open_ = device_.BeginOneShotRecording();
    return stop || open_;
  }

  // Constants of another device generation are gone; the rest are uploaded once.
  bool RefreshConstants() {
    const uint64_t generation = device_.Generation();
    if (generation != impl_.gpu_constant_generation) {
      // Those buffers went with their generation: there is nothing left to release.
      impl_.gpu_constant_cache.clear();
      impl_.gpu_constant_generation = generation;
    }
    for (const auto& [name, tensor] : graph_.initializers) {
      if (tensor.data.empty() || impl_.gpu_constant_cache.contains(name)) continue;
      GpuBufferRef b = AllocateFloats(tensor.data.size(), name, true);
      if (!b.valid()) return false;
      if (!device_.Upload(b, tensor.data.data(), tensor.data.size() * sizeof(float))) {
        ReleaseOnce(b);
        return false;
      }
      impl_.gpu_constant_cache[name] = b;
    }
    return true;
  }

  bool BindInputs(const std::unordered_map<std::string, Tensor>* host_inputs) {
    const RgbInputSource* rgb = rgb_;
    for (const std::string& name : graph_.inputs) {
      if (host_inputs != nullptr) {
        const auto it = host_inputs->find(name);
        if (it == host_inputs->end()) return false;
        const Tensor& t = it->second;
        GpuBufferRef b = AllocateFloats(t.data.size(), name, false);
        values_[name] = {t.shape, b};
        if (!b.valid() || !device_.Upload(b, t.data.data(), t.data.size() * sizeof(float))) {
          return false;
        }
      } else if (rgb != nullptr && name == graph_.inputs.front() && !values_.contains(name)) {
        const size_t n = size_t(rgb->dst_width) * size_t(rgb->dst_height) * 3;
        GpuBufferRef b = AllocateFloats(n, name, false);
        values_[name] = {{1, 3, rgb->dst_height, rgb->dst_width}, b};
        if (!b.valid()) return false;
      } else {
        const auto it = values_.find(name);
        if (it == values_.end() || it->second.shape.empty() || !it->second.buffer.valid()) {
          return false;
        }
      }
    }
    return true;
  }

  // The RGB in graph road: the default detector normalisation (the only one it is taken for).
  bool RgbFrontEnd(const RgbInputSource& rgb) {
    const auto it = values_.find(graph_.inputs.front());
    if (it == values_.end() || !it->second.buffer.valid()) return false;
    return device_.ResizeNormalize(rgb.page, rgb.src_width, rgb.src_height, rgb.crop_x, rgb.crop_y,
                                   rgb.crop_width, rgb.crop_height, it->second.buffer,
                                   rgb.dst_width, rgb.dst_height, nullptr, nullptr);
  }

  // A padded batch: every value's item widths, each distinct list on the device once.
  bool StartBatchMode() {
    if (graph_.inputs.size() != 1 || graph_.outputs.size() != 1) return false;
    widths_ = BuildBatchWidthMap(impl_, graph_.inputs[0], *CurrentBatchWidths());
    if (widths_.empty()) return false;
    std::map<std::vector<int32_t>, GpuBufferRef> uploaded;
    for (const auto& [name, list] : widths_) {
      auto [it, fresh] = uploaded.try_emplace(list);
      if (fresh) {
        const std::vector<float> floats(list.begin(), list.end());
        it->second = AllocateFloats(floats.size(), "rec-mask-widths", false);
        mask_buffers_.push_back(it->second);
        if (!it->second.valid() ||
            !device_.Upload(it->second, floats.data(), floats.size() * sizeof(float))) {
          return false;
        }
      }
      mask_of_[name] = it->second;
    }
    masked_.insert(graph_.inputs[0]);
    const auto out = widths_.find(graph_.outputs[0]);
    if (out == widths_.end()) return false;
    LastOutputWidths() = out->second;
    return true;
  }

  bool MaskOnce(const std::string& name, const GpuTensorDesc& value) {
    if (value.shape.size() != 4 || masked_.contains(name)) return true;
    const auto w = widths_.find(name);
    const auto mask = mask_of_.find(name);
    if (w == widths_.end() || mask == mask_of_.end() || w->second.empty()) return false;
    const auto [lo, hi] = std::minmax_element(w->second.begin(), w->second.end());
    const size_t item = size_t(value.shape[1]) * size_t(value.shape[2]) * size_t(value.shape[3]);
    if (!device_.MaskWidths(value.buffer, mask->second, int(w->second.size()), item, *hi, *lo)) {
      return false;
    }
    masked_.insert(name);
    return true;
  }

  void CountReaders() {
    for (const Node& node : graph_.nodes) {
      for (const std::string& in : node.inputs) {
        if (!in.empty() && !graph_.initializers.contains(in)) ++readers_[in];
      }
    }
    for (const std::string& out : graph_.outputs) kept_.insert(out);
  }

  bool RunNode(const Node& node) {
    if (Tracing()) {
      std::string line = "GPU-only node " + node.op_type + " -> " + First(node) + " in=";
      for (const std::string& in : node.inputs) line += in + ",";
      std::fprintf(stderr, "%s\n", line.c_str());
    }
    const size_t expected = node.op_type == "FusedQkvSplit" ? 3 : 1;
    if (node.outputs.size() != expected || node.inputs.empty()) return false;
    if (node.op_type == "Shape" && values_.contains(node.inputs[0])) {
      shapes_[node.outputs[0]] = DimensionsOf(values_.at(node.inputs[0]).shape);
      return true;
    }
    if (IsShapeValue(node.inputs[0])) return IsHostShapeOp(node.op_type) && ShapeStep(node);
    // The terminal CTC step reads the logits themselves: the Softmax of a fused-CTC run's only
    // output is an alias.
    if (node.op_type == "Softmax" && fuse_ctc_ && graph_.outputs.size() == 1 &&
        graph_.outputs[0] == node.outputs[0]) {
      return Alias(node);
    }
    if (node.op_type == "Transpose" && TransposedView(node)) return true;
    std::vector<GpuOperand> inputs(node.inputs.size());
    for (size_t i = 0; i < node.inputs.size(); ++i) {
      const std::string& name = node.inputs[i];
      if (name.empty()) continue;
      if (const auto v = values_.find(name); v != values_.end()) {
        if (!widths_.empty() && i == 0 && MasksBefore(graph_, node) && !MaskOnce(name, v->second)) {
          return false;
        }
        inputs[i] = {v->second.shape, v->second.buffer, {}, v->second.layout};
      } else if (const auto h = shapes_.find(name); h != shapes_.end()) {
        inputs[i] = {h->second.shape, GpuBufferRef{}, h->second.data};
      } else if (const auto c = impl_.gpu_constant_cache.find(name);
                 c != impl_.gpu_constant_cache.end()) {
        inputs[i] = {graph_.initializers.at(name).shape, c->second};
      } else if (graph_.initializers.contains(name)) {
        inputs[i] = {graph_.initializers.at(name).shape, GpuBufferRef{}};  // an empty constant
      } else {
        if (i == 1 && IsBinary(node.op_type) && Tracing()) {
          std::fprintf(stderr, "GPU-only binary missing rhs value=%s\n", name.c_str());
        }
        return false;
      }
    }
    if (!values_.contains(node.inputs[0])) return false;
    if (IsBinary(node.op_type) && !BinaryBroadcastServed(graph_, node, inputs)) return false;
    std::vector<GpuOperand> outputs(node.outputs.size());
    GpuOperatorCall call;
    call.op_type = node.op_type.c_str();
    call.node = &node;
    call.opset = graph_.opset_version;
    call.inputs = inputs.data();
    call.input_count = int(inputs.size());
    call.outputs = outputs.data();
    call.output_count = int(outputs.size());
    call.may_take_input = expected == 1 && SoleReader(node.inputs[0]);
    call.variants = GpuOnlyVariants(node, inputs);
    taken_ = 0;
    const bool gemm_ctc = GemmCtc(node, inputs, call);
    bool done = device_.Dispatch(call);
    if (gemm_ctc && !done) {
      // The plain product instead, from nothing the failed dispatch left.
      ReleaseOnce(call.ctc_index);
      ReleaseOnce(call.ctc_prob);
      for (GpuOperand& o : outputs) {
        if (o.buffer.valid() && o.buffer.id != inputs[0].buffer.id) ReleaseOnce(o.buffer);
        o = {};
      }
      call.variants &= ~gpu_variant::kGemmCtc;
      done = device_.Dispatch(call);
    } else if (gemm_ctc) {
      ctc_index_ = call.ctc_index;
      ctc_prob_ = call.ctc_prob;
      ctc_shape_ = {inputs[0].shape[0], gemm_steps_,
                    outputs[0].shape.empty() ? 0 : outputs[0].shape.back()};
    }
    if (!done) {
      if (Tracing())
        std::fprintf(stderr, "GPU-only dispatch failed for %s\n", node.op_type.c_str());
      for (GpuOperand& o : outputs) {
        if (o.buffer.valid() && o.buffer.id != inputs[0].buffer.id) ReleaseOnce(o.buffer);
      }
      return false;
    }
    // Taken over only where the device did so: a new buffer leaves the input to be released.
    for (const GpuOperand& o : outputs) {
      if (call.may_take_input && o.buffer.valid() && o.buffer.id == inputs[0].buffer.id) {
        taken_ = o.buffer.id;
      }
    }
    bool ok = true;
    for (size_t i = 0; i < outputs.size(); ++i) {
      ok &= outputs[i].buffer.valid();
      Store(node.outputs[i], {std::move(outputs[i].shape), outputs[i].buffer}, taken_);
    }
    return ok;
  }

  // A Transpose of the last two axes feeding one product only relabels its input's buffer: the
  // product reads the view. False when this node is computed instead.
  bool TransposedView(const Node& node) {
    static const bool on = k::SwitchOptIn(sw::kEnableGpuTransposeView, sw::kDisableGpuTransposeView);
    if (!on) return false;
    const auto v = values_.find(node.inputs[0]);
    if (v == values_.end() || v->second.layout != 0 || !SoleReader(node.inputs[0])) return false;
    const std::vector<int64_t>& shape = v->second.shape;
    const size_t rank = shape.size();
    if (rank < 2 || rank > 4 || (rank != 2 && shape[0] != 1)) return false;
    std::vector<int64_t> swapped(rank);
    for (size_t i = 0; i < rank; ++i) swapped[i] = int64_t(i);
    std::swap(swapped[rank - 2], swapped[rank - 1]);
    std::vector<int64_t> reversed(rank);
    for (size_t i = 0; i < rank; ++i) reversed[i] = int64_t(rank - 1 - i);
    if (node.AttrInts("perm", reversed) != swapped) return false;
    // The view is never a graph output, and its one reader is a product.
    const std::string& out = node.outputs[0];
    if (kept_.contains(out)) return false;
    const Node* reader = nullptr;
    for (const Node& n : graph_.nodes) {
      for (const std::string& in : n.inputs) {
        if (in != out) continue;
        if (reader != nullptr) return false;
        reader = &n;
      }
    }
    if (reader == nullptr || (reader->op_type != "MatMul" && reader->op_type != "FusedMatMulBias" &&
                              reader->op_type != "FusedMatMulBiasSwish")) {
      return false;
    }
    GpuTensorDesc view = v->second;
    std::swap(view.shape[rank - 2], view.shape[rank - 1]);
    view.layout = int32_t(shape[rank - 1]);
    taken_ = view.buffer.id;
    Store(out, std::move(view), taken_);
    return true;
  }

  // The recogniser's last product with the CTC step's best class and probability per row, in
  // the buffers the call carries; false (nothing allocated) when this node is not that product.
  bool GemmCtc(const Node& node, const std::vector<GpuOperand>& inputs, GpuOperatorCall& call) {
    static const bool on = k::SwitchOptIn(sw::kEnableGpuFuseGemmCtc, sw::kDisableGpuFuseGemmCtc);
    if (!on || !fuse_ctc_ || !impl_.tail_is_fused_matmul_bias ||
        node.op_type != "FusedMatMulBias" || graph_.nodes.size() < 2 ||
        &node != &graph_.nodes[graph_.nodes.size() - 2] || inputs.size() < 2 ||
        !graph_.initializers.contains(node.inputs[1]) || inputs[0].shape.size() < 2) {
      return false;
    }
    const std::vector<int64_t>& s = inputs[0].shape;
    int64_t rows = 1;
    for (size_t i = 0; i + 1 < s.size(); ++i) rows *= s[i];
    if (s[0] <= 0 || rows <= 0 || rows % s[0] != 0 || rows > INT32_MAX) return false;
    call.ctc_index = AllocateFloats(size_t(rows), "gpu-gemm-ctc-idx", false);
    call.ctc_prob = AllocateFloats(size_t(rows), "gpu-gemm-ctc-prob", false);
    if (!call.ctc_index.valid() || !call.ctc_prob.valid()) {
      ReleaseOnce(call.ctc_index);
      ReleaseOnce(call.ctc_prob);
      return false;
    }
    gemm_steps_ = rows / s[0];
    call.variants |= gpu_variant::kGemmCtc;
    return true;
  }

  // A dimension list of this run or a constant: what the host's shape arithmetic starts from.
  bool IsShapeValue(const std::string& name) const {
    return shapes_.contains(name) ||
           (graph_.initializers.contains(name) && !values_.contains(name));
  }

  // Every input is a dimension list or a constant; the result is a dimension list.
  bool ShapeStep(const Node& node) {
    std::vector<const Tensor*> inputs;
    for (const std::string& name : node.inputs) {
      if (name.empty()) {
        inputs.push_back(nullptr);
      } else if (const auto h = shapes_.find(name); h != shapes_.end()) {
        inputs.push_back(&h->second);
      } else if (const auto c = graph_.initializers.find(name); c != graph_.initializers.end()) {
        inputs.push_back(&c->second);
      } else {
        return false;
      }
    }
    Tensor out;
    if (!HostShapeStep(node, inputs, graph_.opset_version, out)) return false;
    shapes_[node.outputs[0]] = std::move(out);
    return true;
  }

  bool SoleReader(const std::string& name) const {
    const auto it = readers_.find(name);
    return it != readers_.end() && it->second == 1 && !kept_.contains(name);
  }

  bool Alias(const Node& node) {
    taken_ = 0;
    const auto v = values_.find(node.inputs[0]);
    if (v == values_.end()) return false;
    if (SoleReader(node.inputs[0])) {
      const GpuTensorDesc value = v->second;
      values_.erase(v);
      values_[node.outputs[0]] = value;
      readers_[node.inputs[0]] = 0;
      return true;
    }
    // The logits have another reader: the alias would be released under it.
    return false;
  }

  // A new value; the buffer taken over from the first input leaves that input's entry.
  void Store(const std::string& name, GpuTensorDesc value, uint64_t taken) {
    if (taken != 0 && value.buffer.id == taken) {
      for (auto it = values_.begin(); it != values_.end(); ++it) {
        if (it->second.buffer.id == taken) {
          values_.erase(it);
          break;
        }
      }
    }
    auto [it, fresh] = values_.try_emplace(name, value);
    if (!fresh) {
      ReleaseOnce(it->second.buffer);
      it->second = std::move(value);
    }
  }

  void DropReaders(const Node& node, uint64_t taken) {
    for (const std::string& in : node.inputs) {
      if (in.empty() || graph_.initializers.contains(in)) continue;
      if (std::find(node.outputs.begin(), node.outputs.end(), in) != node.outputs.end()) continue;
      auto r = readers_.find(in);
      if (r == readers_.end() || r->second == 0) continue;
      if (--r->second != 0 || kept_.contains(in)) continue;
      const auto v = values_.find(in);
      if (v == values_.end()) continue;
      if (v->second.buffer.id != taken) ReleaseOnce(v->second.buffer);
      values_.erase(v);
    }
  }

  bool Finish(std::unordered_map<std::string, Tensor>* host_outputs, GpuValueMap* device_outputs,
              bool trace) {
    for (const std::string& name : graph_.outputs) {
      if (!values_.contains(name)) {
        if (trace) std::fprintf(stderr, "GPU-only missing graph output %s\n", name.c_str());
        return false;
      }
    }
    if (!FuseCtc()) return false;
    open_ = false;
    if (!device_.Submit()) {
      if (trace) {
        std::fprintf(stderr, "GPU-only graph submission failed before output %s\n",
                     graph_.outputs.empty() ? "<none>" : graph_.outputs[0].c_str());
      }
      return false;
    }
    if (persistent_ && key_ != 0 && captured_input_.valid() && !graph_.outputs.empty()) {
      StoreReplayGraph();
    }
    if (device_outputs != nullptr) {
      for (const std::string& name : graph_.outputs) {
        if (device_outputs->contains(name)) return false;
      }
      for (const std::string& name : graph_.outputs) {
        auto node = values_.extract(name);
        (*device_outputs)[name] = std::move(node.mapped());
        if (trace) {
          std::fprintf(stderr, "GPU-only device output transfer complete name=%s outputs=%zu\n",
                       name.c_str(), device_outputs->size());
        }
      }
      return true;
    }
    std::unordered_map<std::string, Tensor> downloaded;
    for (const std::string& name : graph_.outputs) {
      GpuTensorDesc& value = values_.at(name);
      Tensor t;
      t.shape = value.shape;
      t.data.resize(size_t(ShapeElementCount(value.shape)));
      if (host_outputs == nullptr ||
          !device_.Download(value.buffer, t.data.data(), t.data.size())) {
        if (trace)
          std::fprintf(stderr, "GPU-only graph output download failed for %s\n", name.c_str());
        return false;
      }
      downloaded[name] = std::move(t);
    }
    for (auto& [name, t] : downloaded) (*host_outputs)[name] = std::move(t);
    return true;
  }

  // The best class and its probability per step computed inside a persistent recording of a
  // recogniser, so that a replay answers its CTC without another dispatch.
  bool FuseCtc() {
    static const bool off = k::SwitchPresent(sw::kDisableGpuFuseCtcGraph);
    if (off || !fuse_ctc_ || !persistent_ || graph_.outputs.size() != 1) return true;
    if (ctc_index_.valid()) {
      // The last product already wrote them.
      device_.NoteRecordingCtc(ctc_index_, ctc_prob_);
      return true;
    }
    const GpuTensorDesc& out = values_.at(graph_.outputs[0]);
    const std::vector<int64_t>& s = out.shape;
    if (s.size() != 3 || s[0] <= 0 || s[1] <= 0 || s[2] <= 0 || s[0] * s[1] > INT32_MAX ||
        s[2] > INT32_MAX) {
      return true;
    }
    const size_t n = size_t(s[0]) * size_t(s[1]);
    ctc_index_ = AllocateFloats(n, "ctc-graph-idx", false);
    ctc_prob_ = AllocateFloats(n, "ctc-graph-prob", false);
    if (!ctc_index_.valid() || !ctc_prob_.valid() ||
        !device_.Top1Into(out.buffer, ctc_index_, ctc_prob_, int(s[0]), int(s[1]), int(s[2]))) {
      return false;
    }
    ctc_shape_ = s;
    device_.NoteRecordingCtc(ctc_index_, ctc_prob_);
    return true;
  }

  // The finished persistent recording kept under its key (a graph of the same key replaced).
  void StoreReplayGraph() {
    const std::string& name = graph_.outputs[0];
    const GpuTensorDesc& out = values_.at(name);
    GpuReplayGraph g;
    g.key = key_;
    g.input = captured_input_;
    g.output = out.buffer;
    g.output_shape = out.shape;
    g.output_name = name;
    if (ctc_index_.valid()) {
      g.ctc_index = std::exchange(ctc_index_, {});
      g.ctc_prob = std::exchange(ctc_prob_, {});
      g.batch = int32_t(ctc_shape_[0]);
      g.steps = int32_t(ctc_shape_[1]);
      g.classes = int32_t(ctc_shape_[2]);
    }
    if (rgb_ != nullptr) {
      g.rgb = rgb_->page;
      g.src_width = rgb_->src_width;
      g.src_height = rgb_->src_height;
    }
    // The input now belongs to the graph whichever value still names it.
    for (auto it = values_.begin(); it != values_.end();) {
      it = it->second.buffer.id == captured_input_.id && it->first != name ? values_.erase(it)
                                                                          : std::next(it);
    }
    const auto same = std::find_if(impl_.replay_graphs.begin(), impl_.replay_graphs.end(),
                                   [&](const GpuReplayGraph& r) { return r.key == key_; });
    if (same != impl_.replay_graphs.end()) {
      // The replaced graph's holds go; the recording that kept its buffers is already replaced.
      GpuReplayGraph old = std::exchange(*same, std::move(g));
      for (GpuBufferRef* b : {&old.input, &old.output, &old.ctc_index, &old.ctc_prob, &old.rgb}) {
        ReleaseOnce(*b);
      }
    } else {
      impl_.replay_graphs.push_back(std::move(g));
      ++impl_.replay_graphs_recorded;
    }
    device_.NoteRecordingComplete();
  }

  const OnnxLite::Impl& impl_;
  const Graph& graph_;
  GpuDevice& device_;
  const bool fuse_ctc_;
  const RgbInputSource* const rgb_;
  GpuValueMap values_;
  std::unordered_map<std::string, Tensor> shapes_;  // dimension lists, on the host
  bool open_ = false, persistent_ = false;
  uint64_t key_ = 0;
  uint64_t taken_ = 0;
  GpuBufferRef captured_input_;
  GpuBufferRef ctc_index_, ctc_prob_;
  std::vector<int64_t> ctc_shape_;
  int64_t gemm_steps_ = 0;
  std::unordered_map<std::string, size_t> readers_;
  std::set<std::string> kept_;
  std::unordered_map<std::string, std::vector<int32_t>> widths_;
  std::unordered_map<std::string, GpuBufferRef> mask_of_;
  std::vector<GpuBufferRef> mask_buffers_;
  std::set<std::string> masked_;
};

}  // namespace

bool RunGpuOnlyGraph(const OnnxLite::Impl& impl,
                     const std::unordered_map<std::string, Tensor>* host_inputs,
                     GpuValueMap device_inputs,
                     std::unordered_map<std::string, Tensor>* host_outputs,
                     GpuValueMap* device_outputs, bool fuse_ctc, const RgbInputSource* rgb) {
  GpuOnlyRun run(impl, std::move(device_inputs), fuse_ctc, rgb);
  const bool ok = run.Run(host_inputs, host_outputs, device_outputs);
  if (!ok && CurrentBatchWidths() != nullptr) LastOutputWidths().clear();
  return ok;
}

}  // namespace tavix::detail
