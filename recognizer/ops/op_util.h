// Small helpers every operator uses to read its inputs and attributes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recognizer/model/graph.h"

namespace tavix::detail {

// Input i, or null when the list is too short or the input is absent.
inline const Tensor* InputAt(const std::vector<const Tensor*>& inputs, size_t i) {
  return i < inputs.size() ? inputs[i] : nullptr;
}

inline bool HasAttr(const Node& node, const char* name) { return node.attributes.count(name) != 0; }

inline float AttrFloat(const Node& node, const char* name, float fallback) {
  return HasAttr(node, name) ? node.Attr(name).f : fallback;
}

// A tensor whose data count disagrees with its shape would send a kernel out of bounds.
inline bool Consistent(const Tensor& t) { return ShapeElementCount(t.shape) == t.data.size(); }

// A model dimension used as a 32-bit kernel size; out of range fails with `message`.
inline int DimAsInt(int64_t d, const char* message) {
  if (d < 0 || d > INT32_MAX) ThrowOnnxError(message);
  return static_cast<int>(d);
}

// Entry i of an attribute list, or the fallback when the list is shorter.
inline int64_t Pick(const std::vector<int64_t>& v, size_t i, int64_t fallback) {
  return i < v.size() ? v[i] : fallback;
}

std::string DimsText(const std::vector<int64_t>& dims);

}  // namespace tavix::detail
