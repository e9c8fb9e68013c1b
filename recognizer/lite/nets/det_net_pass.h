// The state of one detector run and its operator handlers, shared by the interpreter with its
// convolutions (det_net_run.cpp) and the layout operators (det_net_layout.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "recognizer/lite/nets/det_net.h"
#include "recognizer/lite/runtime/lite_scratch.h"
#include "recognizer/lite/runtime/lite_tensor.h"

namespace tavix::vesk {

// The noreturn attribute lets a value-returning function such as Ints end in a call to this
// without a return statement.
[[noreturn]] inline void DetFail(const std::string& what) {
  throw std::runtime_error("vesk det: " + what);
}

// Holds one of three kinds: a tensor, a scalar or, when both flags are false, an integer list such
// as a shape. The list has no flag of its own.
struct DetValue {
  bool is_tensor = false;
  LiteTensor tensor;
  std::vector<int64_t> ints;
  float scalar = 0.0f;
  bool is_scalar = false;
};

// Lives for a single run. It copies the net's use counts into remaining_ because Release counts
// them down, while the net must keep the full counts for the next run.
class DetNet::Pass {
 public:
  explicit Pass(const DetNet& net) : net_(net), remaining_(net.use_counts_) {}

  void Execute(const float* image, int height, int width, std::vector<float>& out,
               int& out_channels, int& out_height, int& out_width);

 private:
  using Clock = std::chrono::steady_clock;

  // The reference points into values_, so it holds until Release or an in-place Add erases that
  // name.
  const LiteTensor& Float(const std::string& name) const {
    auto it = values_.find(name);
    if (it == values_.end() || !it->second.is_tensor) DetFail("missing float " + name);
    return it->second.tensor;
  }
  // Values computed in this run take precedence over model initializers of the same name.
  std::vector<int64_t> Ints(const std::string& name) const {
    auto it = values_.find(name);
    if (it != values_.end()) return it->second.ints;
    auto init = net_.model_.initializers.find(name);
    if (init != net_.model_.initializers.end()) return init->second.int64_data;
    DetFail("missing int " + name);
  }
  // A node that reads one name twice takes its count down by two. At zero a tensor's buffer goes
  // back to the allocator and the name is erased, so a later read fails as missing. Integer lists
  // and scalars stay until the pass ends.
  void Release(const LiteNode& node) {
    for (const std::string& name : node.inputs) {
      auto it = remaining_.find(name);
      if (it == remaining_.end()) continue;
      if (--it->second != 0) continue;
      auto value = values_.find(name);
      if (value != values_.end() && value->second.is_tensor) {
        LiteScratchAllocator::Release(value->second.tensor.data);
        values_.erase(value);
      }
    }
  }
  // Charges the time since the previous call to the previous label, then starts timing the new
  // one. The first call has no label to charge, and repeated labels add up.
  void Lap(const std::string& label) {
    const Clock::time_point now = Clock::now();
    if (profile_ && !label_.empty()) {
      profile_ms_[label_] += std::chrono::duration<double, std::milli>(now - last_).count();
    }
    last_ = now;
    label_ = label;
  }
  void Dump(size_t index, const LiteTensor& t) const;
  // The "output" lap and the profile print that end every run.
  void Finish();
  std::string ConvLabel(const ConvPlan& p, const LiteNode& node) const;

  DetValue Conv(size_t i, const LiteNode& node, const ConvPlan& p, bool* finished, size_t* next);
  void Pointwise(const float* in, int in_stride, const ConvPlan& q, float* out, int out_stride,
                 int n) const;
  DetValue Elementwise(const LiteNode& node, bool softplus) const;
  DetValue Add(const LiteNode& node);
  DetValue Mul(const LiteNode& node) const;

  // Layout operators. Those that finish a node themselves set *next to the last node done.
  void SpaceToDepth(size_t i, const LiteNode& node, size_t* next);
  DetValue Concat(size_t i, const LiteNode& node, bool* finished, size_t* next);
  DetValue Slice(const LiteNode& node) const;
  DetValue Resize(const LiteNode& node) const;
  DetValue DepthToSpace(const LiteNode& node) const;
  bool IsTail(size_t i) const;
  void Tail(size_t i, const LiteNode& node, std::vector<float>& out, int& out_channels,
            int& out_height, int& out_width);
  void Store(const std::string& name, DetValue value) { values_[name] = std::move(value); }

  const DetNet& net_;
  std::unordered_map<std::string, DetValue> values_;
  std::unordered_map<std::string, int> remaining_;
  bool profile_ = false;
  std::map<std::string, double> profile_ms_;
  std::string label_;
  Clock::time_point last_;
};

}  // namespace tavix::vesk
