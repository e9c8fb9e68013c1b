#include "recognizer/model/graph.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "recognizer/runtime/activation_pool.h"

namespace tavix::detail {

Tensor::~Tensor() { ActivationPool::Release(data); }

const Attribute& Node::Attr(const char* attr_name) const {
  static const Attribute kEmpty;
  auto it = attributes.find(attr_name);
  return it == attributes.end() ? kEmpty : it->second;
}

int64_t Node::AttrInt(const char* attr_name, int64_t fallback) const {
  auto it = attributes.find(attr_name);
  return it == attributes.end() ? fallback : it->second.i;
}

std::vector<int64_t> Node::AttrInts(const char* attr_name, std::vector<int64_t> fallback) const {
  auto it = attributes.find(attr_name);
  return it == attributes.end() ? std::move(fallback) : it->second.ints;
}

std::string Node::AttrString(const char* attr_name, const char* fallback) const {
  auto it = attributes.find(attr_name);
  return it == attributes.end() ? std::string(fallback) : it->second.s;
}

void ThrowOnnxError(const std::string& message) {
  throw std::runtime_error("diruv ONNX: " + message);
}

uint64_t ShapeElementCount(const std::vector<int64_t>& shape) {
  uint64_t product = 1;
  for (int64_t d : shape) {
    if (d < 0) ThrowOnnxError("invalid tensor shape");
    const auto ud = static_cast<uint64_t>(d);
    if (ud > 0 && std::numeric_limits<uint64_t>::max() / ud < product) {
      ThrowOnnxError("invalid tensor shape");
    }
    product *= ud;
  }
  return product;
}

int64_t SaturatingInt64(float value, const char* nan_message) {
  if (std::isnan(value)) ThrowOnnxError(nan_message);
  // 2^63 is exactly representable as a float; everything at or beyond it saturates.
  constexpr float kLimit = 9223372036854775808.0f;
  if (value >= kLimit) return std::numeric_limits<int64_t>::max();
  if (value <= -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

bool FindScalarInitializer(const Graph& graph, const std::string& name, float* value) {
  auto it = graph.initializers.find(name);
  if (it == graph.initializers.end() || it->second.data.size() != 1) return false;
  *value = it->second.data[0];
  return true;
}

std::string OtherInput(const Node& node, const std::string& name) {
  return node.inputs[0] == name ? node.inputs[1] : node.inputs[0];
}

int64_t BroadcastTrailingSize(const std::vector<int64_t>& a, const Tensor& b) {
  if (b.shape == a) return 1;
  const size_t ra = a.size();
  const size_t rb = b.shape.size();
  if (rb > ra) return 0;
  auto b_dim = [&](size_t i) -> int64_t {  // aligned dim of b at a's position i
    return i + rb >= ra ? b.shape[i + rb - ra] : 1;
  };
  int64_t run = 1;
  size_t lead = ra;  // dims [0, lead) form the leading part
  while (lead > 0 && b_dim(lead - 1) == 1) {
    run *= a[lead - 1];
    --lead;
  }
  if (lead == 0) lead = ra;  // never stopped: every dimension is leading
  for (size_t i = 0; i < lead; ++i) {
    if (b_dim(i) != a[i]) return 0;
  }
  return run == 1 ? 0 : run;
}

size_t InPlaceBroadcastRun(const Tensor& a, const Tensor& b) {
  if (b.data.size() == 1) return a.data.size();
  const size_t ra = a.shape.size();
  const size_t rb = b.shape.size();
  if (rb > ra) return 0;
  const size_t offset = ra - rb;  // a's positions below this have no dim of b
  size_t run = 1;
  size_t lead = ra;
  while (lead > 0 && (lead - 1 < offset || b.shape[lead - 1 - offset] == 1)) {
    run *= static_cast<size_t>(a.shape[lead - 1]);
    --lead;
  }
  // A 1 inside the leading part would repeat b's values out of step with a's layout: it may
  // only come before b's first dimension that is not 1, where it merely adds an outer loop.
  bool seen_real_dim = false;
  for (size_t i = 0; i < lead; ++i) {
    if (i < offset) continue;
    const int64_t bd = b.shape[i - offset];
    if (bd == a.shape[i] && bd != 1) {
      seen_real_dim = true;
    } else if (bd == 1 && !seen_real_dim) {
      continue;
    } else if (bd != a.shape[i]) {
      return 0;
    }
  }
  if (run == 1 || a.data.size() % run != 0) return 0;
  return run;
}

void ApplyFusedActivation(Tensor& t, const FusedActivation& activation) {
  auto apply = [&t](auto fn) {
    for (float& v : t.data) v = fn(v);
  };
  if (activation.sigmoid) {
    apply([](float x) { return 1.0f / (1.0f + std::exp(-x)); });
  } else if (activation.hard_sigmoid) {
    const float alpha = activation.alpha;
    const float beta = activation.beta;
    apply([=](float x) { return std::fmin(std::fmax(alpha * x + beta, 0.0f), 1.0f); });
  } else if (activation.swish) {
    apply([](float x) { return x / (1.0f + std::exp(-x)); });
  } else if (activation.hard_swish) {
    apply([](float x) { return x * std::fmin(std::fmax(x / 6.0f + 0.5f, 0.0f), 1.0f); });
  } else if (activation.gelu) {
    // Element-wise, so the per-image grouping changes nothing; an empty tensor stays unchanged.
    apply([](float x) { return 0.5f * x * (1.0f + std::erf(x * 0.70710678118654752f)); });
  }
}

}  // namespace tavix::detail
