// Small graphs the GPU-only executor's tests run on the host stand-in device and on the CPU.
#pragma once

#include <string>
#include <vector>

#include "recognizer/model/graph.h"
#include "recognizer/testing/onnx_writer.h"

namespace tavix::detail::gpu_test {

// Constants, a value read twice and a terminal Softmax, for inputs [1, 2, 3, any width]; the
// head alone ends at the value read twice ("a").
inline onnx_test::GraphBuilder ResidualGraph(bool head_only = false) {
  using onnx_test::AttrInts;
  onnx_test::GraphBuilder g;
  g.Input("x", {1, 2, 3, -1}).Output(head_only ? "a" : "y");
  std::vector<float> w(2 * 2 * 3 * 3);
  for (size_t i = 0; i < w.size(); ++i) w[i] = 0.05f * float(int(i % 7) - 3);
  g.Initializer(onnx_test::FloatTensor("w", {2, 2, 3, 3}, w))
      .Initializer(onnx_test::FloatTensor("b", {2}, {0.25f, -0.5f}))
      .Node("Conv", {"x", "w", "b"}, {"c"}, {AttrInts("pads", {1, 1, 1, 1})})
      .Node("Relu", {"c"}, {"r"})
      .Node("Add", {"r", "x"}, {"a"});
  if (!head_only) {
    g.Node("Mul", {"a", "r"}, {"m"}).Node("Softmax", {"m"}, {"y"}, {onnx_test::AttrInt("axis", 1)});
  }
  return g;
}

// x [B, 1, 1, W] through two 1x3 convolutions to per-step classes [B, W, 5]: the second reads
// the first's padded columns, which a padded batch run masks.
inline onnx_test::GraphBuilder TinyRecognizer() {
  using onnx_test::AttrInts;
  onnx_test::GraphBuilder g;
  g.Input("x", {-1, 1, 1, -1}).Output("y");
  std::vector<float> w1(4 * 1 * 1 * 3), w2(5 * 4 * 1 * 3);
  for (size_t i = 0; i < w1.size(); ++i) w1[i] = 0.3f * float(int(i % 5) - 2);
  for (size_t i = 0; i < w2.size(); ++i) w2[i] = 0.2f * float(int(i % 7) - 3);
  g.Initializer(onnx_test::FloatTensor("w1", {4, 1, 1, 3}, w1))
      .Initializer(onnx_test::FloatTensor("b1", {4}, {0.5f, 0.25f, -0.1f, 0.7f}))
      .Initializer(onnx_test::FloatTensor("w2", {5, 4, 1, 3}, w2))
      .Initializer(onnx_test::FloatTensor("b2", {5}, {0.1f, 0.0f, 0.2f, -0.3f, 0.05f}))
      .Node("Conv", {"x", "w1", "b1"}, {"c1"}, {AttrInts("pads", {0, 1, 0, 1})})
      .Node("Conv", {"c1", "w2", "b2"}, {"c2"}, {AttrInts("pads", {0, 1, 0, 1})})
      .Node("Squeeze", {"c2"}, {"s"}, {AttrInts("axes", {2})})
      .Node("Transpose", {"s"}, {"t"}, {AttrInts("perm", {0, 2, 1})})
      .Node("Softmax", {"t"}, {"y"}, {onnx_test::AttrInt("axis", 2)});
  return g;
}

// x [1, 1, 1, W] through a 1x3 convolution, the channels turned last and a product with a
// bias to per-step classes [1, W, 5]: the installed recogniser's tail in small.
inline onnx_test::GraphBuilder ProductRecognizer() {
  using onnx_test::AttrInts;
  onnx_test::GraphBuilder g;
  g.Input("x", {1, 1, 1, -1}).Output("y");
  std::vector<float> w1(4 * 1 * 1 * 3), w2(4 * 5);
  for (size_t i = 0; i < w1.size(); ++i) w1[i] = 0.3f * float(int(i % 5) - 2);
  for (size_t i = 0; i < w2.size(); ++i) w2[i] = 0.25f * float(int(i % 7) - 3);
  g.Initializer(onnx_test::FloatTensor("w1", {4, 1, 1, 3}, w1))
      .Initializer(onnx_test::FloatTensor("b1", {4}, {0.5f, 0.25f, -0.1f, 0.7f}))
      .Initializer(onnx_test::FloatTensor("w2", {4, 5}, w2))
      .Initializer(onnx_test::FloatTensor("b2", {5}, {0.1f, 0.0f, 0.2f, -0.3f, 0.05f}))
      .Node("Conv", {"x", "w1", "b1"}, {"c1"}, {AttrInts("pads", {0, 1, 0, 1})})
      .Node("Squeeze", {"c1"}, {"s"}, {AttrInts("axes", {2})})
      .Node("Transpose", {"s"}, {"t"}, {AttrInts("perm", {0, 2, 1})})
      .Node("MatMul", {"t", "w2"}, {"p"})
      .Node("Add", {"p", "b2"}, {"l"})
      .Node("Softmax", {"l"}, {"y"}, {onnx_test::AttrInt("axis", 2)});
  return g;
}

// Values step * (-5..5) repeating, shifted by `phase`.
inline Tensor Ramp(std::vector<int64_t> shape, float step, int phase = 0) {
  Tensor t;
  t.shape = std::move(shape);
  t.data.resize(size_t(ShapeElementCount(t.shape)));
  for (size_t i = 0; i < t.data.size(); ++i) t.data[i] = step * float(int((i + phase) % 11) - 5);
  return t;
}

}  // namespace tavix::detail::gpu_test
