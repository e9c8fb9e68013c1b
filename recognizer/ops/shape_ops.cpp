#include "recognizer/ops/shape_ops.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "recognizer/kernels/elementwise/elementwise.h"
#include "recognizer/kernels/normalization/normalization.h"
#include "recognizer/ops/op_util.h"
#include "recognizer/ops/shape_rules.h"

namespace tavix::detail {

int64_t SaturatingTruncate(float value, int64_t lo, int64_t hi, const char* nan_message) {
  return std::clamp(SaturatingInt64(value, nan_message), lo, hi);
}

Tensor ShapeOp(const Tensor& input) {
  std::vector<float> dims;
  for (int64_t d : input.shape) dims.push_back(static_cast<float>(d));
  return Tensor({static_cast<int64_t>(input.shape.size())}, std::move(dims));
}

Tensor SliceOp(const Tensor& data, const std::vector<const Tensor*>& inputs) {
  const Tensor* starts = InputAt(inputs, 1);
  const Tensor* ends = InputAt(inputs, 2);
  const Tensor* axes = InputAt(inputs, 3);
  const Tensor* steps = InputAt(inputs, 4);
  // Every list is read at the positions of starts: a shorter one would be read past its end.
  if (inputs.size() < 3 || starts == nullptr || ends == nullptr) ThrowOnnxError("Slice inputs");
  const size_t entries = starts->data.size();
  if (ends->data.size() < entries || (axes != nullptr && axes->data.size() < entries) ||
      (steps != nullptr && steps->data.size() < entries)) {
    ThrowOnnxError("Slice inputs");
  }
  if (!Consistent(data)) ThrowOnnxError("invalid tensor shape");
  const int64_t rank = static_cast<int64_t>(data.shape.size());
  std::vector<int64_t> out_dims = data.shape;
  std::vector<int64_t> start(rank, 0), step(rank, 1);
  for (size_t i = 0; i < entries; ++i) {
    int64_t axis = static_cast<int64_t>(i);
    if (axes != nullptr) {
      axis = SaturatingInt64(axes->data[i], "Slice inputs");
      if (axis < 0) axis += rank;
    }
    if (axis < 0 || axis >= rank) ThrowOnnxError("axis out of range");
    const int64_t st = steps != nullptr ? SaturatingInt64(steps->data[i], "Slice inputs") : 1;
    if (st <= 0) ThrowOnnxError("negative Slice step unsupported");
    const int64_t dim = data.shape[axis];
    auto bound = [dim](float v) {
      int64_t b = SaturatingInt64(v, "Slice inputs");
      if (b < 0) b = b < std::numeric_limits<int64_t>::min() + dim ? 0 : b + dim;
      return std::clamp<int64_t>(b, 0, dim);
    };
    const int64_t s = bound(starts->data[i]);
    const int64_t e = bound(ends->data[i]);
    start[axis] = s;
    step[axis] = st;
    out_dims[axis] = e > s ? (e - s + st - 1) / st : 0;
  }
  const uint64_t count = ShapeElementCount(out_dims);
  std::vector<float> out(count);
  bool contiguous = rank >= 1 && step[0] == 1;
  for (int64_t k = 1; k < rank && contiguous; ++k) {
    contiguous = start[k] == 0 && out_dims[k] == data.shape[k];
  }
  if (contiguous) {
    const std::vector<int64_t> rest(data.shape.begin() + 1, data.shape.end());
    const uint64_t row = ShapeElementCount(rest);
    if (count > 0) {
      std::memcpy(out.data(), data.data.data() + static_cast<uint64_t>(start[0]) * row,
                  count * sizeof(float));
    }
  } else {
    const std::vector<uint64_t> out_strides = RowMajorStrides(out_dims);
    const std::vector<uint64_t> in_strides = RowMajorStrides(data.shape);
    for (uint64_t j = 0; j < count; ++j) {
      uint64_t src = 0;
      for (int64_t k = 0; k < rank; ++k) {
        const uint64_t coord = (j / out_strides[k]) % static_cast<uint64_t>(out_dims[k]);
        src += in_strides[k] * (static_cast<uint64_t>(start[k]) + step[k] * coord);
      }
      out[j] = data.data[src];
    }
  }
  return Tensor(std::move(out_dims), std::move(out));
}

Tensor SqueezeUnsqueezeOp(const Node& node, const std::vector<const Tensor*>& inputs,
                          bool unsqueeze) {
  const Tensor* X = InputAt(inputs, 0);
  if (X == nullptr) ThrowOnnxError(unsqueeze ? "Unsqueeze inputs" : "Squeeze inputs");
  std::vector<int64_t> axes = node.AttrInts("axes", {});
  if (axes.empty()) {
    if (const Tensor* a = InputAt(inputs, 1)) {
      for (float v : a->data) axes.push_back(SaturatingInt64(v, "axis out of range"));
    }
  }
  std::vector<int64_t> shape = X->shape;
  const int64_t rank = static_cast<int64_t>(shape.size());
  if (unsqueeze) {
    const int64_t out_rank = rank + static_cast<int64_t>(axes.size());
    for (int64_t& a : axes) {
      if (a < 0) a += out_rank;
      if (a < 0 || a >= out_rank) ThrowOnnxError("unsqueeze axis");
    }
    std::sort(axes.begin(), axes.end());
    for (int64_t a : axes) {
      shape.insert(shape.begin() + std::min<int64_t>(a, static_cast<int64_t>(shape.size())), 1);
    }
  } else if (axes.empty()) {
    std::erase(shape, 1);
  } else {
    std::vector<bool> drop(rank, false);
    for (int64_t a : axes) {
      const int64_t v = a < 0 ? a + rank : a;
      if (v < 0 || v >= rank) ThrowOnnxError("axis out of range");
      if (shape[v] != 1) ThrowOnnxError("squeeze non-unit axis");
      drop[v] = true;
    }
    std::vector<int64_t> kept;
    for (int64_t i = 0; i < rank; ++i) {
      if (!drop[i]) kept.push_back(shape[i]);
    }
    shape = std::move(kept);
  }
  return Tensor(std::move(shape), X->data);
}

Tensor SoftmaxOp(const Node& node, const Tensor& input, int opset) {
  const int rank = static_cast<int>(input.shape.size());
  const int64_t raw = node.AttrInt("axis", opset < 13 ? 1 : -1);
  const int64_t axis = raw < 0 ? raw + rank : raw;
  if (axis < 0 || axis >= rank) ThrowOnnxError("axis out of range");
  if (!Consistent(input)) ThrowOnnxError("invalid tensor shape");
  Tensor out(input.shape, input.data);
  const std::vector<int64_t> after(input.shape.begin() + axis + 1, input.shape.end());
  const uint64_t inner = ShapeElementCount(after);
  const uint64_t n = static_cast<uint64_t>(input.shape[axis]);
  // An empty axis (or an empty tensor) has nothing to normalise: the copy is the result.
  if (inner == 0 || n == 0) return out;
  const uint64_t outer = input.data.size() / (inner * n);
  if (inner == 1) {
    kernels::SoftmaxRowsInplace(out.data.data(), outer, n);
    return out;
  }
  float* d = out.data.data();
  for (uint64_t o = 0; o < outer; ++o) {
    for (uint64_t q = 0; q < inner; ++q) {
      float* base = d + o * n * inner + q;
      float m = -3.4028235e38f;
      for (uint64_t j = 0; j < n; ++j) {
        if (!(base[j * inner] <= m)) m = base[j * inner];
      }
      float sum = 0.0f;
      for (uint64_t j = 0; j < n; ++j) {
        base[j * inner] = std::exp(base[j * inner] - m);
        sum += base[j * inner];
      }
      const float inv = 1.0f / sum;
      for (uint64_t j = 0; j < n; ++j) base[j * inner] *= inv;
    }
  }
  return out;
}

Tensor MapUnary(const Tensor& input, const std::function<float(float)>& fn) {
  Tensor out(input.shape, input.data);
  for (float& v : out.data) v = fn(v);
  return out;
}

Tensor ClipOp(const std::vector<const Tensor*>& inputs) {
  const Tensor* X = InputAt(inputs, 0);
  if (X == nullptr) ThrowOnnxError("Clip inputs");
  auto bound = [&](size_t i, float fallback) {
    const Tensor* t = InputAt(inputs, i);
    if (t == nullptr) return fallback;
    if (t->data.size() != 1) ThrowOnnxError("Clip bounds");
    return t->data[0];
  };
  const float lo = bound(1, -std::numeric_limits<float>::infinity());
  const float hi = bound(2, std::numeric_limits<float>::infinity());
  Tensor out(X->shape, std::vector<float>(X->data.size()));
  kernels::Clip(out.data.data(), X->data.data(), X->data.size(), lo, hi);
  return out;
}

Tensor CastOp(const Node& node, const Tensor& input) {
  // ONNX TensorProto data types.
  constexpr int64_t kFloat = 1, kInt32 = 6, kInt64 = 7;
  const int64_t to = node.AttrInt("to", 0);
  if (to == kFloat) return Tensor(input.shape, input.data);
  if (to != kInt32 && to != kInt64) ThrowOnnxError(fmt::format("Cast to type {} unsupported", to));
  const int64_t lo =
      to == kInt32 ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int64_t>::min();
  const int64_t hi =
      to == kInt32 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int64_t>::max();
  return MapUnary(input, [lo, hi](float x) {
    return static_cast<float>(SaturatingTruncate(x, lo, hi, "Cast of NaN"));
  });
}

}  // namespace tavix::detail
