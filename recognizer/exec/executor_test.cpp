/*
 * Checks the two ways to run a loaded model, the full graph run and the CTC top-1 run, and the
 * RunState table beneath them. Small graphs are built, written and loaded through LoadBuilt, then
 * run with inputs whose results can be worked out by hand or compared between the two runs. The
 * RunState tests drive the table directly instead, storing values and consuming inputs in the
 * order an executor would.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>

#include "recognizer/exec/exec_test_util.h"
#include "recognizer/exec/onnx_lite.h"
#include "recognizer/exec/run_state.h"
#include "recognizer/testing/onnx_writer.h"

namespace tavix::detail {
namespace {

using onnx_test::AttrInt;
using onnx_test::GraphBuilder;
using onnx_test::TensorProtoData;
using Values = std::unordered_map<std::string, Tensor>;

// Gives repeatable data without a random source: element i is sin(i * scale) + offset, so two
// calls with the same arguments return equal vectors.
std::vector<float> Ramp(size_t n, float scale, float offset) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = std::sin(static_cast<float>(i) * scale) + offset;
  return v;
}

// Returns the message of a std::runtime_error so that tests can compare the exact text. Other
// exception types pass through and fail the test by themselves.
std::string ErrorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

TEST(GraphExecutor, InputAsOutputIsMovedAndInitializerOutputIsCopied) {
  GraphBuilder b;
  b.Input("x", {2}).Output("x").Output("w").Output("y");
  b.Initializer(onnx_test::FloatTensor("w", {2}, {1.0f, 2.0f})).Node("Add", {"x", "w"}, {"y"});
  OnnxLite model = LoadBuilt(b, 13);
  Values in;
  in["x"] = Tensor({2}, {10.0f, 20.0f});
  // The address is noted before the move. Finding it again in the result shows that the input's
  // buffer was handed through and not copied.
  const float* storage = in["x"].data.data();
  Values out = model.Run(std::move(in));
  EXPECT_EQ(out.at("x").data.data(), storage);
  EXPECT_EQ(out.at("y").data, (std::vector<float>{11.0f, 22.0f}));
  // Writing to the returned w must not reach the model, because its initializers serve later runs
  // too. The next line reads the model's own value, still 1.
  out.at("w").data[0] = 99.0f;
  EXPECT_EQ(model.impl().graph.initializers.at("w").data[0], 1.0f);
}

TEST(GraphExecutor, ErrorsOfTheRun) {
  GraphBuilder b;
  b.Input("x", {2}).Output("y").Node("Relu", {"x"}, {"y"});
  OnnxLite model = LoadBuilt(b, 13);
  EXPECT_EQ(ErrorOf([&] { model.Run({}); }), "diruv ONNX: missing input x");

  GraphBuilder two;
  two.Input("x", {2}).Output("y").Node("Relu", {"x"}, {"y", "z"});
  OnnxLite two_outputs = LoadBuilt(two, 13);
  Values in;
  in["x"] = Tensor({2}, {1.0f, -1.0f});
  // Loading such a node is accepted, and the fault is reported only when the run reaches it.
  EXPECT_EQ(ErrorOf([&] { two_outputs.Run(std::move(in)); }),
            "diruv ONNX: multi-output node unsupported");

  GraphBuilder unknown;
  unknown.Input("x", {2}).Output("y").Node("Relu", {"nowhere"}, {"y"});
  OnnxLite missing_value = LoadBuilt(unknown, 13);
  Values in2;
  in2["x"] = Tensor({2}, {1.0f, -1.0f});
  EXPECT_EQ(ErrorOf([&] { missing_value.Run(std::move(in2)); }),
            "diruv ONNX: missing node value nowhere");
}

TEST(Executors, EmptyModelObjectFailsClearly) {
  // A default-made object must give a clear error from both entry points instead of reading a
  // model that is not there.
  const OnnxLite empty;
  EXPECT_EQ(ErrorOf([&] { empty.Run({}); }), "diruv ONNX: no model loaded");
  EXPECT_EQ(ErrorOf([&] { empty.RunCtcTop1({}); }), "diruv ONNX: no model loaded");
}

TEST(GraphExecutor, ExtraInputsCountAsComputedValues) {
  // "a" is not a declared input: given with data it stands in for the node that makes it, which
  // is then skipped; given empty it is ignored and the node runs.
  GraphBuilder b;
  b.Input("x", {2}).Output("y");
  b.Node("Mul", {"x", "x"}, {"a"}).Node("Relu", {"a"}, {"y"});
  b.Node("Relu", {"x"}, {"unused"});
  OnnxLite model = LoadBuilt(b, 13);
  Values given;
  given["x"] = Tensor({2}, {1.0f, -2.0f});
  given["a"] = Tensor({2}, {5.0f, -5.0f});
  // The given {5, -5} goes straight into the Relu and gives {5, 0}. Had the Mul run, x * x would
  // have given {1, 4}, the result expected in the second half.
  EXPECT_EQ(model.Run(std::move(given)).at("y").data, (std::vector<float>{5.0f, 0.0f}));
  Values empty;
  empty["x"] = Tensor({2}, {1.0f, -2.0f});
  empty["a"] = Tensor();
  EXPECT_EQ(model.Run(std::move(empty)).at("y").data, (std::vector<float>{1.0f, 4.0f}));
}

TEST(RunState, ReleasesAfterTheLastReaderAndKeepsOutputs) {
  Graph g;
  auto node = [](std::string op, std::vector<std::string> in, std::string out) {
    Node n;
    n.op_type = std::move(op);
    n.inputs = std::move(in);
    n.outputs = {std::move(out)};
    return n;
  };
  // Here a is read by the second, third and fourth nodes, b by the third and as a graph output,
  // and c only by the fourth. The steps below follow these counts.
  g.nodes = {node("Relu", {"x"}, "a"), node("Relu", {"a"}, "b"), node("Add", {"a", "b"}, "c"),
             node("Add", {"a", "c"}, "d")};
  g.inputs = {"x"};
  g.outputs = {"b", "d"};
  OnnxLite::Impl impl;
  impl.graph = g;
  // The analysis works out the tables handed to RunState from the graph, so the nodes, inputs and
  // outputs must be in place before it.
  AnalyseGraph(impl);
  RunState state(impl.graph, impl.RunSlots, impl.RunRemainingUses, impl.GraphOutputSet,
                 Backend::Cpu);
  Values in;
  in["x"] = Tensor({1}, {1.0f});
  state.BindInputs(in);
  auto& values = state.values();
  state.Store("a", Tensor({1}, {1.0f}));
  state.ConsumeInputs(g.nodes[0]);
  // The first node was the only reader of x, so its entry is gone as soon as that node's inputs
  // are consumed.
  EXPECT_FALSE(values.contains("x"));
  state.Store("b", Tensor({1}, {1.0f}));
  state.ConsumeInputs(g.nodes[1]);
  state.Store("c", Tensor({1}, {1.0f}));
  state.ConsumeInputs(g.nodes[2]);
  EXPECT_TRUE(values.contains("a"));
  EXPECT_TRUE(values.contains("b"));  // a graph output, read again later
  state.Store("d", Tensor({1}, {1.0f}));
  state.ConsumeInputs(g.nodes[3]);
  EXPECT_FALSE(values.contains("a"));  // after its third reader
  EXPECT_FALSE(values.contains("c"));
  // The one node that reads b has been consumed, yet a use remains, which keeps the value in the
  // table for CollectOutputs.
  EXPECT_EQ(state.RemainingUses("b"), 1);
  EXPECT_FALSE(state.RemainingUses("nothing").has_value());
  // An unknown name has no count, and consuming it reports false, so a caller that erases on true
  // does nothing.
  EXPECT_FALSE(state.ConsumeUse("nothing"));
  Values out = state.CollectOutputs();
  EXPECT_EQ(out.size(), 2u);
}

TEST(RunState, EmptyNodeListReturnsInputsAndInitializers) {
  OnnxLite::Impl impl;
  impl.graph.inputs = {"x"};
  // The output list names x twice, but the results are keyed by name, so two entries come back.
  // The value of w is found among the initializers, as no node makes it.
  impl.graph.outputs = {"x", "w", "x"};
  impl.graph.initializers["w"] = Tensor({1}, {3.0f});
  AnalyseGraph(impl);
  RunState state(impl.graph, impl.RunSlots, impl.RunRemainingUses, impl.GraphOutputSet,
                 Backend::Cpu);
  Values in;
  in["x"] = Tensor({1}, {2.0f});
  state.BindInputs(in);
  Values out = state.CollectOutputs();
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ(out.at("w").data[0], 3.0f);

  impl.graph.outputs.push_back("never");
  RunState missing(impl.graph, impl.RunSlots, impl.RunRemainingUses, impl.GraphOutputSet,
                   Backend::Cpu);
  // This state had no inputs bound, so the first name in the output list, x, is already missing
  // and is reported before the new one.
  EXPECT_EQ(ErrorOf([&] { missing.CollectOutputs(); }), "diruv ONNX: missing graph output x");
}

// x [B, T, K] -> MatMul W [K, V] -> Softmax; the recogniser's tail in small.
GraphBuilder CtcModel(int64_t b, int64_t t, int64_t k, int64_t v,
                      std::vector<onnx_test::AttrSpec> softmax_attrs) {
  GraphBuilder g;
  g.Input("x", {b, t, k}).Output("p");
  g.Initializer(onnx_test::FloatTensor("w", {k, v}, Ramp(static_cast<size_t>(k * v), 0.37f, 0.0f)));
  g.Node("MatMul", {"x", "w"}, {"logits"}).Node("Softmax", {"logits"}, {"p"}, softmax_attrs);
  return g;
}

Values CtcInput(int64_t b, int64_t t, int64_t k) {
  Values in;
  in["x"] = Tensor({b, t, k}, Ramp(static_cast<size_t>(b * t * k), 0.11f, 0.0f));
  return in;
}

TEST(CtcExecutor, AgreesWithSoftmaxOfTheFullGraph) {
  const int64_t b = 2, t = 6, k = 5, v = 7;
  // Both runs use one model, so the arg max over the full Softmax output can serve as the
  // reference for the top-1 run.
  OnnxLite model = LoadBuilt(CtcModel(b, t, k, v, {AttrInt("axis", 2)}), 11);
  Values full = model.Run(CtcInput(b, t, k));
  const Tensor& p = full.at("p");
  // The tail runs once fused and once with the fusion switched off, and both must give the same
  // answer.
  for (bool disable_fused : {false, true}) {
    if (disable_fused) setenv("DIRUV_DISABLE_FUSED_TERMINAL_CTC", "", 1);
    CtcOutput out = model.RunCtcTop1(CtcInput(b, t, k));
    unsetenv("DIRUV_DISABLE_FUSED_TERMINAL_CTC");
    ASSERT_EQ(out.batch, b);
    ASSERT_EQ(out.steps, t);
    ASSERT_EQ(out.classes.size(), static_cast<size_t>(b * t));
    EXPECT_TRUE(out.lengths.empty());
    EXPECT_TRUE(out.offsets.empty());
    for (int64_t s = 0; s < b; ++s) {
      for (int64_t step = 0; step < t; ++step) {
        // Rows are numbered across the batch: sample 1, step 2 with 6 steps is row 8, and its 7
        // probabilities start at element 56.
        const size_t row = static_cast<size_t>(s * t + step);
        const float* probs = &p.data[row * v];
        const int best = static_cast<int>(std::max_element(probs, probs + v) - probs);
        EXPECT_EQ(out.classes[row], best) << row;
        // A repeat is looked for only inside one sample, so the first step of a sample never
        // counts as a repeat of the sample before it.
        const bool repeat = step > 0 && out.classes[row - 1] == best;
        // The probability is kept only where a new class other than 0 begins. Classes 3, 3, 0, 3
        // would keep the first and the last value and have zeros between.
        const float expected = best == 0 || repeat ? 0.0f : probs[best];
        EXPECT_NEAR(out.probs[row], expected, 1e-6f) << row;
      }
    }
  }
}

TEST(CtcExecutor, RecognizerShapes) {
  // With no axis attribute, opset 13 makes Softmax use the last axis, which is the class axis
  // here. The 4 samples of 40 steps give 160 rows.
  OnnxLite model = LoadBuilt(CtcModel(4, 40, 128, 6625, {}), 13);
  CtcOutput out = model.RunCtcTop1(CtcInput(4, 40, 128));
  EXPECT_EQ(out.batch, 4);
  EXPECT_EQ(out.steps, 40);
  EXPECT_EQ(out.classes.size(), 160u);
  EXPECT_EQ(out.probs.size(), 160u);
}

TEST(CtcExecutor, RefusesOtherTails) {
  // No input is given, yet the message is about the Softmax, so the tail is judged before the
  // inputs are bound.
  OnnxLite axis1 = LoadBuilt(CtcModel(1, 3, 2, 4, {AttrInt("axis", 1)}), 13);
  EXPECT_EQ(ErrorOf([&] { axis1.RunCtcTop1({}); }),
            "diruv ONNX: recognizer output is not terminal class-axis Softmax");

  // Two-dimensional logits that no fused projection produced.
  GraphBuilder flat;
  flat.Input("x", {160, 8}).Output("p");
  flat.Node("Relu", {"x"}, {"logits"}).Node("Softmax", {"logits"}, {"p"});
  OnnxLite two_d = LoadBuilt(flat, 13);
  Values in;
  in["x"] = Tensor({160, 8}, Ramp(160 * 8, 0.3f, 0.0f));
  EXPECT_EQ(ErrorOf([&] { two_d.RunCtcTop1(std::move(in)); }),
            "diruv ONNX: terminal logits missing");
}

TEST(CtcExecutor, AxisTwoNeedsThreeDimensionalLogits) {
  // [2, 3, 2, 4] logits: axis 2 is not the class axis here, so the fused tail must not take it
  // and the plain tail refuses the rank.
  GraphBuilder g;
  g.Input("x", {2, 3, 2, 5}).Output("p");
  g.Initializer(onnx_test::FloatTensor("w", {5, 4}, Ramp(20, 0.5f, 0.0f)));
  g.Node("MatMul", {"x", "w"}, {"logits"}).Node("Softmax", {"logits"}, {"p"}, {AttrInt("axis", 2)});
  OnnxLite model = LoadBuilt(g, 13);
  Values in;
  in["x"] = Tensor({2, 3, 2, 5}, Ramp(60, 0.2f, 0.0f));
  EXPECT_EQ(ErrorOf([&] { model.RunCtcTop1(std::move(in)); }),
            "diruv ONNX: terminal logits missing");
}

TEST(Executors, TwoThreadsOnOneModelMatchTwoRunsInTurn) {
  const int64_t b = 2, t = 20, k = 32, v = 300;
  OnnxLite model = LoadBuilt(CtcModel(b, t, k, v, {}), 13);
  const Values serial_a = model.Run(CtcInput(b, t, k));
  const CtcOutput serial_b = model.RunCtcTop1(CtcInput(b, t, k));
  Values parallel_a;
  CtcOutput parallel_b;
  // Each thread writes only its own result, so the shared model is all the two runs have in
  // common.
  std::thread first([&] { parallel_a = model.Run(CtcInput(b, t, k)); });
  std::thread second([&] { parallel_b = model.RunCtcTop1(CtcInput(b, t, k)); });
  first.join();
  second.join();
  // The comparison is exact, with no tolerance, so running side by side may not change even the
  // last bit.
  EXPECT_EQ(parallel_a.at("p").data, serial_a.at("p").data);
  EXPECT_EQ(parallel_b.classes, serial_b.classes);
  EXPECT_EQ(parallel_b.probs, serial_b.probs);
}

}  // namespace
}  // namespace tavix::detail
