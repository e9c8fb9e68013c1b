// The engine's in-memory model: float tensors, graph nodes with typed attributes, and the graph
// that owns nodes and named constants. The reader fills these, the rewrite passes edit them and
// the operators and executors read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavix::detail {

// One element type (float32); integer data from the model file arrives converted to float.
struct Tensor {
  std::vector<int64_t> shape;
  std::vector<float> data;

  Tensor() = default;
  Tensor(std::vector<int64_t> s, std::vector<float> d) : shape(std::move(s)), data(std::move(d)) {}
  Tensor(const Tensor&) = default;
  Tensor(Tensor&&) noexcept = default;
  Tensor& operator=(const Tensor&) = default;
  Tensor& operator=(Tensor&&) noexcept = default;
  // Offers the buffer to the destroying thread's activation pool before freeing what is left.
  ~Tensor();
};

// The declared kind is not kept: an attribute carries whichever members the file set.
struct Attribute {
  int64_t i = 0;
  float f = 0.0f;
  std::string s;
  std::vector<int64_t> ints;
  std::vector<float> floats;
};

struct Node {
  std::string op_type;
  std::string name;
  std::vector<std::string> inputs;  // "" marks an absent optional input
  std::vector<std::string> outputs;
  std::unordered_map<std::string, Attribute> attributes;

  // Never fail: an absent attribute answers the process-wide empty Attribute or the fallback.
  const Attribute& Attr(const char* attr_name) const;
  int64_t AttrInt(const char* attr_name, int64_t fallback) const;
  std::vector<int64_t> AttrInts(const char* attr_name, std::vector<int64_t> fallback) const;
  std::string AttrString(const char* attr_name, const char* fallback) const;
};

struct Graph {
  std::vector<Node> nodes;  // topological order, kept valid by every rewrite
  std::unordered_map<std::string, Tensor> initializers;
  std::vector<std::string> inputs;  // declared inputs that are not initializers
  std::vector<std::string> outputs;
  int32_t opset_version = 0;  // default-domain operator set; 0 when none is imported
};

// Raises std::runtime_error with the text "diruv ONNX: " + message.
[[noreturn]] void ThrowOnnxError(const std::string& message);

// Product of the dims; "invalid tensor shape" for a negative dim or a product beyond 64 bits.
uint64_t ShapeElementCount(const std::vector<int64_t>& shape);

// The one conversion from a float model value to an axis, size, index or shape entry: truncates
// toward zero and saturates at the int64 range, so the usual "to the end" value 2^63 stays the
// end. NaN has no integer meaning: it fails with the caller's message.
int64_t SaturatingInt64(float value, const char* nan_message);

bool FindScalarInitializer(const Graph& graph, const std::string& name, float* value);
std::string OtherInput(const Node& node, const std::string& name);
int64_t BroadcastTrailingSize(const std::vector<int64_t>& a, const Tensor& b);
size_t InPlaceBroadcastRun(const Tensor& a, const Tensor& b);

// At most one post-activation of a fused operator; the first set flag in this order wins.
struct FusedActivation {
  bool sigmoid = false;
  bool hard_sigmoid = false;
  float alpha = 0.2f;
  float beta = 0.5f;
  bool swish = false;
  bool hard_swish = false;
  bool gelu = false;
};
void ApplyFusedActivation(Tensor& t, const FusedActivation& activation);

}  // namespace tavix::detail
