// The shape arithmetic of a GPU-only run, done on the host: the dimensions of device values and
// the small vectors the graphs compute from them and from constants (a Reshape's target, say).
// They never reach the device except as the host values of a later dispatch's operand.
#include <algorithm>

#include "recognizer/exec/gpu_only.h"
#include "recognizer/ops/dispatch.h"

namespace tavix::detail {

namespace {

// One value of a bound input, counted from the end when negative and clamped to [0, length].
int64_t Bound(float value, int64_t length) {
  int64_t b = int64_t(value);
  if (b < 0) b += length;
  return std::clamp<int64_t>(b, 0, length);
}

bool FirstIs(const Tensor* t, float value) {
  return t == nullptr || t->data.empty() || t->data[0] == value;
}

// A one-dimensional slice along its only axis with step 1; anything else is refused.
bool SliceShape(const std::vector<const Tensor*>& in, Tensor& out) {
  if (in.size() < 3 || in[0]->shape.size() != 1 || in[1] == nullptr || in[2] == nullptr ||
      in[1]->data.size() != 1 || in[2]->data.size() != 1) {
    return false;
  }
  if (!FirstIs(in.size() > 3 ? in[3] : nullptr, 0) || !FirstIs(in.size() > 4 ? in[4] : nullptr, 1)) {
    return false;
  }
  const int64_t length = int64_t(in[0]->data.size());
  const int64_t begin = Bound(in[1]->data[0], length);
  const int64_t end = Bound(in[2]->data[0], length);
  if (end < begin) return false;
  out.shape = {end - begin};
  out.data.assign(in[0]->data.begin() + begin, in[0]->data.begin() + end);
  return true;
}

}  // namespace

bool IsHostShapeOp(const std::string& op_type) {
  // A Cast of a constant or of a dimension list is how the installed models spell their
  // Reshape targets: without it there, their shape chains would end at the first Cast.
  return op_type == "Slice" || op_type == "Identity" || op_type == "Reshape" ||
         op_type == "Squeeze" || op_type == "Unsqueeze" || op_type == "Concat" ||
         op_type == "Cast";
}

bool HostShapeStep(const Node& node, const std::vector<const Tensor*>& inputs, int opset,
                   Tensor& out) {
  if (inputs.empty() || inputs[0] == nullptr) return false;
  if (node.op_type == "Slice") return SliceShape(inputs, out);
  try {
    out = Execute(node, inputs, opset, Backend::Cpu, false);
    return true;
  } catch (...) {
    return false;
  }
}

void UndoTransposedView(Tensor& t, int32_t layout) {
  const size_t rank = t.shape.size();
  if (layout == 0 || rank < 2) return;
  // Stored as [..., a, b] with b = layout; the value is [..., b, a].
  const size_t b = size_t(t.shape[rank - 2]), a = size_t(t.shape[rank - 1]);
  if (a * b == 0 || t.data.size() % (a * b) != 0) return;
  std::vector<float> out(t.data.size());
  for (size_t m = 0; m < t.data.size(); m += a * b) {
    for (size_t i = 0; i < a; ++i) {
      for (size_t j = 0; j < b; ++j) out[m + j * a + i] = t.data[m + i * b + j];
    }
  }
  t.data = std::move(out);
}

Tensor DimensionsOf(const std::vector<int64_t>& shape) {
  Tensor t;
  t.shape = {int64_t(shape.size())};
  for (int64_t d : shape) t.data.push_back(float(d));
  return t;
}

}  // namespace tavix::detail
