// A synthetic detector whose first four nodes are the stem pattern, for the tests of the stem's
// fast path and of its device admissions.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "recognizer/testing/onnx_writer.h"

namespace tavix::detail::stem_test {

using onnx_test::AttrInt;
using onnx_test::AttrInts;
using onnx_test::AttrSpec;
using onnx_test::AttrString;
using onnx_test::FloatTensor;
using onnx_test::GraphBuilder;

inline std::vector<float> RandomValues(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

// The knobs of a synthetic detector whose first four nodes are the stem pattern, followed by a
// Relu that makes the stem output a graph output "y".
struct StemShape {
  int m1 = 8, k1 = 3, m2a = 4, m2b = 8, m3 = 16;
  const char* op0 = "FusedConvRelu";
  std::vector<int64_t> strides0 = {2, 2};
  std::vector<int64_t> pads0 = {1, 1, 1, 1};
  std::string auto_pad1;  // empty: pads [0, 0, 1, 1]
  const char* op3 = "FusedMaxPoolConcatConvRelu";
  std::optional<std::vector<int64_t>> pads3 = std::vector<int64_t>{1, 1, 1, 1};
  bool bias3 = true;
  bool extra_read0 = false;
  bool extra_read_x = false;  // a later node reads the graph input as well
};

struct StemWeights {
  std::vector<float> w1, b1, w2a, b2a, w2b, b2b, w3, b3;
  explicit StemWeights(const StemShape& s)
      : w1(RandomValues(size_t(s.m1) * 3 * s.k1 * s.k1, 1)),
        b1(RandomValues(s.m1, 2)),
        w2a(RandomValues(size_t(s.m2a) * s.m1 * 4, 3)),
        b2a(RandomValues(s.m2a, 4)),
        w2b(RandomValues(size_t(s.m2b) * s.m2a * 4, 5)),
        b2b(RandomValues(s.m2b, 6)),
        w3(RandomValues(size_t(s.m3) * (s.m1 + s.m2b) * 9, 7)),
        b3(RandomValues(s.m3, 8)) {}
};

inline void AddWeights(GraphBuilder& g, const StemShape& s, const StemWeights& w) {
  g.Initializer(FloatTensor("W1", {s.m1, 3, s.k1, s.k1}, w.w1))
      .Initializer(FloatTensor("B1", {s.m1}, w.b1))
      .Initializer(FloatTensor("W2a", {s.m2a, s.m1, 2, 2}, w.w2a))
      .Initializer(FloatTensor("B2a", {s.m2a}, w.b2a))
      .Initializer(FloatTensor("W2b", {s.m2b, s.m2a, 2, 2}, w.w2b))
      .Initializer(FloatTensor("B2b", {s.m2b}, w.b2b))
      .Initializer(FloatTensor("W3", {s.m3, s.m1 + s.m2b, 3, 3}, w.w3))
      .Initializer(FloatTensor("B3", {s.m3}, w.b3));
}

inline GraphBuilder StemGraph(const StemShape& s) {
  GraphBuilder g;
  g.Input("x", {1, 3, -1, -1}).Output("y");
  AddWeights(g, s, StemWeights(s));
  std::vector<AttrSpec> conv1 = {AttrInts("pads", {0, 0, 1, 1})};
  if (!s.auto_pad1.empty()) conv1 = {AttrString("auto_pad", s.auto_pad1)};
  std::vector<AttrSpec> conv3 = {AttrInts("strides", {2, 2})};
  if (s.pads3) conv3.push_back(AttrInts("pads", *s.pads3));
  std::vector<std::string> in3 = {"s0", "s2", "W3"};
  if (s.bias3) in3.push_back("B3");
  g.Node(s.op0, {"x", "W1", "B1"}, {"s0"},
         {AttrInts("strides", s.strides0), AttrInts("pads", s.pads0)})
      .Node("FusedConvRelu", {"s0", "W2a", "B2a"}, {"s1"}, conv1)
      .Node("FusedConvRelu", {"s1", "W2b", "B2b"}, {"s2"}, {AttrInts("pads", {0, 0, 1, 1})})
      .Node(s.op3, in3, {"s3"}, conv3)
      .Node("Relu", {"s3"}, {"y"});
  if (s.extra_read0) g.Output("z").Node("Relu", {"s0"}, {"z"});
  if (s.extra_read_x) g.Output("xz").Node("Relu", {"x"}, {"xz"});
  return g;
}

}  // namespace tavix::detail::stem_test
