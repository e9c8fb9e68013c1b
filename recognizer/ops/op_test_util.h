// Shared helpers of the operator tests: nodes, pseudo-random tensors, comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "recognizer/model/graph.h"
#include "recognizer/ops/dispatch.h"

namespace tavix::detail::testing {

inline Attribute Ints(std::vector<int64_t> v) {
  Attribute a;
  a.ints = std::move(v);
  return a;
}
inline Attribute Int(int64_t v) {
  Attribute a;
  a.i = v;
  return a;
}
inline Attribute Float(float v) {
  Attribute a;
  a.f = v;
  return a;
}
inline Attribute Str(std::string v) {
  Attribute a;
  a.s = std::move(v);
  return a;
}

inline Node MakeNode(std::string op, std::vector<std::pair<std::string, Attribute>> attrs = {},
                     size_t n_inputs = 0) {
  Node node;
  node.op_type = std::move(op);
  node.name = node.op_type + "_0";
  for (auto& [k, v] : attrs) node.attributes[k] = v;
  for (size_t i = 0; i < n_inputs; ++i) node.inputs.push_back("in" + std::to_string(i));
  node.outputs = {"out"};
  return node;
}

// Deterministic values in [-1, 1).
inline Tensor Random(std::vector<int64_t> shape, uint32_t seed) {
  uint64_t n = 1;
  for (int64_t d : shape) n *= static_cast<uint64_t>(d);
  std::vector<float> data(n);
  uint32_t s = seed * 2654435761u + 12345u;
  for (float& v : data) {
    s = s * 1664525u + 1013904223u;
    v = static_cast<float>(s >> 8) / 8388608.0f - 1.0f;
  }
  return Tensor(std::move(shape), std::move(data));
}

inline Tensor Values(std::vector<int64_t> shape, std::vector<float> data) {
  return Tensor(std::move(shape), std::move(data));
}

inline Tensor RunNode(const Node& node, const std::vector<const Tensor*>& inputs, int opset = 13,
                      Backend backend = Backend::Cpu) {
  return Execute(node, inputs, opset, backend, false);
}

inline void ExpectClose(const Tensor& got, const Tensor& want, float tol, const std::string& what) {
  ASSERT_EQ(got.shape, want.shape) << what;
  ASSERT_EQ(got.data.size(), want.data.size()) << what;
  for (size_t i = 0; i < got.data.size(); ++i) {
    const float g = got.data[i], w = want.data[i];
    if (std::isnan(w)) {
      ASSERT_TRUE(std::isnan(g)) << what << " at " << i;
      continue;
    }
    ASSERT_NEAR(g, w, tol * (1.0f + std::fabs(w))) << what << " at " << i;
  }
}

// The message of the engine error fn raises, or "" when it returns.
inline std::string ErrorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

}  // namespace tavix::detail::testing
