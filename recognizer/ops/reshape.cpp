#include "recognizer/ops/reshape.h"

#include <limits>
#include <set>

#include "recognizer/kernels/normalization/normalization.h"
#include "recognizer/ops/op_util.h"
#include "recognizer/ops/shape_rules.h"

namespace tavix::detail {

Tensor ReshapeOp(const Tensor& data, const Tensor& shape) {
  if (!Consistent(data)) ThrowOnnxError("invalid tensor shape");
  std::vector<int64_t> dims;
  int64_t inferred = -1;
  uint64_t product = 1;
  bool overflow = false;
  for (size_t i = 0; i < shape.data.size(); ++i) {
    const int64_t v = SaturatingInt64(shape.data[i], "invalid tensor shape");
    int64_t d = v;
    if (v == -1) {
      inferred = static_cast<int64_t>(i);
      d = 1;
    } else if (v == 0) {
      // Copying a dimension the input does not have would invent one.
      if (i >= data.shape.size()) ThrowOnnxError("reshape mismatch");
      d = data.shape[i];
    } else if (v < 0) {
      ThrowOnnxError("invalid tensor shape");
    }
    dims.push_back(d);
    if (v != -1) {
      if (d != 0 && product > std::numeric_limits<uint64_t>::max() / static_cast<uint64_t>(d)) {
        overflow = true;
      }
      product *= static_cast<uint64_t>(d);
    }
  }
  if (overflow) ThrowOnnxError("invalid tensor shape");
  if (inferred >= 0) {
    // With the other entries multiplying to 0 no value of -1 can make the counts agree.
    if (product == 0) ThrowOnnxError("reshape mismatch");
    const uint64_t value = data.data.size() / product;
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      ThrowOnnxError("invalid tensor shape");
    }
    dims[inferred] = static_cast<int64_t>(value);
  }
  if (ShapeElementCount(dims) != data.data.size()) ThrowOnnxError("reshape mismatch");
  return Tensor(std::move(dims), data.data);
}

Tensor ReduceMeanOp(const Node& node, const std::vector<const Tensor*>& inputs) {
  const Tensor* X = InputAt(inputs, 0);
  if (X == nullptr) ThrowOnnxError("ReduceMean inputs");
  if (!Consistent(*X)) ThrowOnnxError("invalid tensor shape");
  std::vector<int64_t> axes = node.AttrInts("axes", {});
  if (axes.empty()) {
    if (const Tensor* a = InputAt(inputs, 1)) {
      for (float v : a->data) axes.push_back(SaturatingInt64(v, "axis out of range"));
    }
  }
  const int rank = static_cast<int>(X->shape.size());
  if (axes.empty()) {
    for (int i = 0; i < rank; ++i) axes.push_back(i);
  }
  const bool keepdims = node.AttrInt("keepdims", 1) != 0;
  auto normalize = [rank](int64_t a) {
    const int64_t v = a < 0 ? a + rank : a;
    if (v < 0 || v >= rank) ThrowOnnxError("axis out of range");
    return static_cast<int>(v);
  };
  if (rank == 4 && axes.size() == 2) {
    const int first = normalize(axes[0]);
    if (first == 2 || first == 3) {
      const int second = normalize(axes[1]);
      if ((first == 2 && second == 3) || (first == 3 && second == 2)) {
        const int64_t N = X->shape[0], C = X->shape[1];
        std::vector<int64_t> shape =
            keepdims ? std::vector<int64_t>{N, C, 1, 1} : std::vector<int64_t>{N, C};
        Tensor out(shape, std::vector<float>(ShapeElementCount({N, C}), 0.0f));
        kernels::SpatialMean(out.data.data(), X->data.data(), out.data.size(),
                             ShapeElementCount({X->shape[2], X->shape[3]}));
        return out;
      }
    }
  }
  std::vector<bool> reduced(rank, false);
  for (int64_t a : axes) reduced[normalize(a)] = true;
  std::vector<int64_t> out_shape;
  std::vector<int64_t> kept_shape;  // the result's dims laid out over every input axis
  for (int i = 0; i < rank; ++i) {
    if (reduced[i]) {
      if (keepdims) out_shape.push_back(1);
      kept_shape.push_back(1);
    } else {
      out_shape.push_back(X->shape[i]);
      kept_shape.push_back(X->shape[i]);
    }
  }
  const uint64_t count = ShapeElementCount(out_shape);
  Tensor out(out_shape, std::vector<float>(count, 0.0f));
  std::vector<uint32_t> counts(count, 0);
  const BroadcastSourceIndex to_out(X->shape, kept_shape);
  for (uint64_t i = 0; i < X->data.size(); ++i) {
    const uint64_t o = to_out(i);
    out.data[o] += X->data[i];
    ++counts[o];
  }
  for (uint64_t o = 0; o < count; ++o) out.data[o] /= static_cast<float>(counts[o]);
  return out;
}

}  // namespace tavix::detail
