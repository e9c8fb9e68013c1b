// A stand-in GPU device for tests that keeps every buffer in host memory and computes each
// dispatched operator with the CPU operators, so a GPU-only run can be compared with the CPU
// executors value for value. It records what it was asked (labels, releases, the live buffers)
// and can be told to fail: refuse one label, lose the device at the n-th dispatch, fail the
// submission or the arena reclaim.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "recognizer/exec/onnx_lite.h"
#include "recognizer/model/graph.h"
#include "recognizer/ops/dispatch.h"
#include "recognizer/runtime/gpu_device.h"

namespace tavix::detail::gpu_test {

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

  GpuBufferRef Allocate(size_t bytes, const char* label, bool constant) noexcept override {
    labels.emplace_back(label);
    if (refuse_label == label) return {};
    const uint64_t id = next_++;
    live[id] = {std::vector<uint8_t>(bytes), label, constant};
    return {id, bytes};
  }
  void Release(GpuBufferRef buffer) noexcept override {
    released.push_back(buffer.id);
    if (live.erase(buffer.id) == 0) ++bad_releases;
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
    return submit_works;
  }
  bool ReclaimArena() noexcept override { return reclaim_works; }

  bool Dispatch(const GpuOperatorCall& call) noexcept override {
    // A lost device stays lost.
    if (status == kGpuDeviceLost || ++dispatches == lose_at_dispatch) {
      status = kGpuDeviceLost;
      return false;
    }
    const Node& node = *static_cast<const Node*>(call.node);
    std::vector<Tensor> held(size_t(call.input_count));
    std::vector<const Tensor*> inputs;
    for (int i = 0; i < call.input_count; ++i) {
      if (node.inputs[size_t(i)].empty()) {
        inputs.push_back(nullptr);
        continue;
      }
      held[size_t(i)] = Read(call.inputs[i]);
      inputs.push_back(&held[size_t(i)]);
    }
    if (call.output_count != 1) return false;
    try {
      Tensor out = Execute(node, inputs, call.opset, Backend::Cpu, false);
      GpuBufferRef b;
      if (call.may_take_input && call.inputs[0].buffer.valid()) {
        b = call.inputs[0].buffer;
        ++taken_over;
      } else {
        b = Allocate(out.data.size() * sizeof(float), node.outputs[0].c_str(), false);
      }
      Write(b, out);
      call.outputs[0] = {out.shape, b};
      return b.valid();
    } catch (...) {
      return false;
    }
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
    std::vector<std::string> out;
    for (const auto& [id, b] : live) {
      if (!b.constant) out.push_back(b.label);
    }
    return out;
  }

  Tensor Read(const GpuOperand& operand) {
    Tensor t;
    t.shape = operand.shape;
    if (!operand.buffer.valid()) return t;
    t.data.resize(size_t(ShapeElementCount(operand.shape)));
    Download(operand.buffer, t.data.data(), t.data.size());
    return t;
  }
  void Write(GpuBufferRef buffer, const Tensor& t) {
    Buffer* b = Find(buffer);
    if (b == nullptr) return;
    b->bytes.resize(std::max(b->bytes.size(), t.data.size() * sizeof(float)));
    std::memcpy(b->bytes.data(), t.data.data(), t.data.size() * sizeof(float));
  }
  Buffer* Find(GpuBufferRef buffer) {
    const auto it = live.find(buffer.id);
    return it == live.end() ? nullptr : &it->second;
  }

  std::string refuse_label = "\x01";
  int lose_at_dispatch = 0;
  bool submit_works = true;
  bool reclaim_works = true;
  uint64_t generation = 1;
  int32_t status = 0;
  int dispatches = 0, submits = 0, taken_over = 0, masks = 0, bad_releases = 0;
  std::vector<std::string> labels;
  std::vector<uint64_t> released;
  std::map<uint64_t, Buffer> live;

 private:
  uint64_t next_ = 1;
};

// Installs a device for the life of the scope.
class ScopedDevice {
 public:
  explicit ScopedDevice(GpuDevice* device) : previous_(SetGpuDeviceForTest(device)) {}
  ~ScopedDevice() { SetGpuDeviceForTest(previous_); }
  ScopedDevice(const ScopedDevice&) = delete;
  ScopedDevice& operator=(const ScopedDevice&) = delete;

 private:
  GpuDevice* previous_;
};

}  // namespace tavix::detail::gpu_test
