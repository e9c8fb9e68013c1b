// One GPU-only run of a whole graph, under the model mutex once the device said it is ready.
//
// Design: the run keeps one value table (name -> device value) that starts with the caller's
// device inputs, the uploaded host inputs or the RGB front end's input. Every buffer in the table
// belongs to the run until it is released at its last reader or handed to the caller as an
// output; constants live in the model's constant cache, which outlives the run. Invariants: a
// buffer id is in the table at most once; on every failure everything in the table is released
// and the caller's output maps are left as they were; constants are never released by a run.
// Each operator is one device dispatch; its arithmetic, shape rules and kernels are the device
// layer's.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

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

bool MasksBefore(const Graph& graph, const Node& node) {
  if (node.op_type == "FusedSEGateMul" || node.op_type == "AveragePool") return true;
  if (!IsSpatialConvOp(node.op_type)) return false;
  PoolGeometry g;
  return !ReadPoolAttributes(graph, node, g) || g.kernel != 1 || g.stride != 1 ||
         g.pad_begin != 0 || g.pad_end != 0;
}

class GpuOnlyRun {
 public:
  GpuOnlyRun(const OnnxLite::Impl& impl, GpuValueMap device_inputs, bool fuse_ctc)
      : impl_(impl),
        graph_(impl.graph),
        device_(ActiveGpuDevice()),
        fuse_ctc_(fuse_ctc),
        values_(std::move(device_inputs)) {}
  GpuOnlyRun(const GpuOnlyRun&) = delete;
  GpuOnlyRun& operator=(const GpuOnlyRun&) = delete;
  ~GpuOnlyRun() {
    for (auto& [name, value] : values_) ReleaseOnce(value.buffer);
    for (GpuBufferRef& b : mask_buffers_) ReleaseOnce(b);
  }

  bool Run(const std::unordered_map<std::string, Tensor>* host_inputs,
           std::unordered_map<std::string, Tensor>* host_outputs, GpuValueMap* device_outputs,
           const RgbInputSource* rgb) {
    const bool trace = Tracing();
    if (!RefreshConstants() || !BindInputs(host_inputs, rgb)) return false;
    if (CurrentBatchWidths() != nullptr && !StartBatchMode()) return false;
    if (rgb != nullptr && !RgbFrontEnd(*rgb)) return false;
    CountReaders();
    const uint32_t segment = GpuOnlySegmentNodesFrom(k::SwitchText(sw::kGpuOnlySegmentNodes));
    uint32_t counted = 0;
    for (const Node& node : graph_.nodes) {
      if (!RunNode(node)) return false;
      if (++counted >= segment) {
        if (trace) std::fprintf(stderr, "GPU-only segment boundary after %s\n", First(node));
        if (!device_.Submit()) return false;
        counted = 0;
      }
    }
    return Finish(host_outputs, device_outputs, trace);
  }

 private:
  static const char* First(const Node& node) {
    return node.outputs.empty() ? "<none>" : node.outputs[0].c_str();
  }

  void ReleaseOnce(GpuBufferRef& buffer) {
    if (buffer.valid()) device_.Release(buffer);
    buffer = {};
  }

  GpuBufferRef AllocateFloats(size_t count, const std::string& label, bool constant) {
    return device_.Allocate(count * sizeof(float), label.c_str(), constant);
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

  bool BindInputs(const std::unordered_map<std::string, Tensor>* host_inputs,
                  const RgbInputSource* rgb) {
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
    // The terminal CTC step reads the logits themselves: the Softmax of a fused-CTC run's only
    // output is an alias.
    if (node.op_type == "Softmax" && fuse_ctc_ && graph_.outputs.size() == 1 &&
        graph_.outputs[0] == node.outputs[0]) {
      return Alias(node);
    }
    std::vector<GpuOperand> inputs(node.inputs.size());
    for (size_t i = 0; i < node.inputs.size(); ++i) {
      const std::string& name = node.inputs[i];
      if (name.empty()) continue;
      if (const auto v = values_.find(name); v != values_.end()) {
        if (!widths_.empty() && i == 0 && MasksBefore(graph_, node) && !MaskOnce(name, v->second)) {
          return false;
        }
        inputs[i] = {v->second.shape, v->second.buffer};
      } else if (const auto c = impl_.gpu_constant_cache.find(name);
                 c != impl_.gpu_constant_cache.end()) {
        inputs[i] = {graph_.initializers.at(name).shape, c->second};
      } else if (graph_.initializers.contains(name)) {
        inputs[i] = {graph_.initializers.at(name).shape, GpuBufferRef{}};  // an empty constant
      } else {
        return false;
      }
    }
    if (!values_.contains(node.inputs[0])) return false;
    std::vector<GpuOperand> outputs(node.outputs.size());
    GpuOperatorCall call;
    call.op_type = node.op_type.c_str();
    call.node = &node;
    call.opset = graph_.opset_version;
    call.inputs = inputs.data();
    call.input_count = int(inputs.size());
    call.outputs = outputs.data();
    call.output_count = int(outputs.size());
    call.may_take_input = SoleReader(node.inputs[0]);
    if (!device_.Dispatch(call)) {
      if (Tracing())
        std::fprintf(stderr, "GPU-only dispatch failed for %s\n", node.op_type.c_str());
      for (GpuOperand& o : outputs) {
        if (o.buffer.valid() && o.buffer.id != inputs[0].buffer.id) ReleaseOnce(o.buffer);
      }
      return false;
    }
    const uint64_t taken = call.may_take_input ? inputs[0].buffer.id : 0;
    bool ok = true;
    for (size_t i = 0; i < outputs.size(); ++i) {
      ok &= outputs[i].buffer.valid();
      Store(node.outputs[i], {std::move(outputs[i].shape), outputs[i].buffer}, taken);
    }
    DropReaders(node, taken);
    return ok;
  }

  bool SoleReader(const std::string& name) const {
    const auto it = readers_.find(name);
    return it != readers_.end() && it->second == 1 && !kept_.contains(name);
  }

  bool Alias(const Node& node) {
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
    if (!device_.Submit()) {
      if (trace) {
        std::fprintf(stderr, "GPU-only graph submission failed before output %s\n",
                     graph_.outputs.empty() ? "<none>" : graph_.outputs[0].c_str());
      }
      return false;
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

  const OnnxLite::Impl& impl_;
  const Graph& graph_;
  GpuDevice& device_;
  const bool fuse_ctc_;
  GpuValueMap values_;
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
  GpuOnlyRun run(impl, std::move(device_inputs), fuse_ctc);
  const bool ok = run.Run(host_inputs, host_outputs, device_outputs, rgb);
  if (!ok && CurrentBatchWidths() != nullptr) LastOutputWidths().clear();
  return ok;
}

}  // namespace tavix::detail
