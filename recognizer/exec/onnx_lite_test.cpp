/*
 * Builds small graphs, loads them and reads the analysis back through impl(): the terminal Softmax
 * flags, the use counts and slots, the weight registration and the limit on uses. The later tests
 * load the installed models and compare their op summaries, opsets and node counts with fixed
 * expectations. Tests that need an environment variable set it just before the load and unset it
 * afterwards, because the setting belongs to the whole process and would otherwise reach the next
 * test.
 */
#include "recognizer/exec/onnx_lite.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "recognizer/exec/exec_test_util.h"
#include "recognizer/model/onnx_reader.h"
#include "recognizer/runtime/weight_owners.h"
#include "recognizer/testing/model_paths.h"
#include "recognizer/testing/onnx_writer.h"
#include "testing/support/tree_paths.h"

namespace tavix::detail {
namespace {

using onnx_test::AttrInt;
using onnx_test::GraphBuilder;
using onnx_test::TensorProtoData;

// The process id keeps test processes that run at the same time from writing to one file.
std::string TempPath(const std::string& leaf) {
  return ::testing::TempDir() + "tavix_" + std::to_string(getpid()) + "_" + leaf;
}

// Every element is 0.5, since these tests look at the structure of the graph and not at computed
// values. Dims {8, 5} give 40 floats.
TensorProtoData Weights(const std::string& name, std::vector<int64_t> dims) {
  TensorProtoData t;
  t.name = name;
  t.dims = dims;
  t.floats.assign(ShapeElementCount(dims), 0.5f);
  return t;
}

// The logits have shape {1, 4, 5}, so axis 2 is the last one and axis 1 is not; the cases below
// rest on this. The bias is added as initializer and third input only for "FusedMatMulBias".
GraphBuilder MatMulSoftmax(std::vector<onnx_test::AttrSpec> softmax_attrs,
                           const std::string& projection = "MatMul") {
  GraphBuilder b;
  b.Input("x", {1, 4, 8}).Output("p").Initializer(Weights("w", {8, 5}));
  if (projection == "FusedMatMulBias") b.Initializer(Weights("bias", {5}));
  std::vector<std::string> inputs = {"x", "w"};
  if (projection == "FusedMatMulBias") inputs.push_back("bias");
  b.Node(projection, inputs, {"logits"});
  b.Node("Softmax", {"logits"}, {"p"}, std::move(softmax_attrs));
  return b;
}

struct Flags {
  bool terminal, last_axis, after_matmul, fused_bias;
};

Flags FlagsOf(const OnnxLite& m) {
  const auto& i = m.impl();
  return {i.terminal_softmax, i.softmax_last_axis, i.softmax_after_matmul,
          i.tail_is_fused_matmul_bias};
}

TEST(OnnxLiteAnalysis, TerminalSoftmaxFlags) {
  struct Case {
    std::string name;
    GraphBuilder builder;
    int64_t opset;
    Flags flags;
  };
  std::vector<Case> cases;
  // The default Softmax axis is 1 up to opset 12 and -1 from 13 on, so the same graph gives
  // different flags. With axis 1 the expected after_matmul is false too, although a MatMul feeds
  // the Softmax directly.
  cases.push_back({"opset 11 default axis 1", MatMulSoftmax({}), 11, {true, false, false, false}});
  cases.push_back({"opset 13 default axis -1", MatMulSoftmax({}), 13, {true, true, true, false}});
  cases.push_back({"axis 2 after FusedMatMulBias",
                   MatMulSoftmax({AttrInt("axis", 2)}, "FusedMatMulBias"),
                   11,
                   {true, true, true, true}});
  {
    // The graph of the opset 13 case with the logits exported as well: a second output is enough
    // to clear all four flags, even though the Softmax still comes last.
    GraphBuilder two_outputs = MatMulSoftmax({});
    two_outputs.Output("logits");
    cases.push_back({"two outputs", two_outputs, 13, {false, false, false, false}});
  }
  for (const Case& c : cases) {
    const Flags f = FlagsOf(LoadBuilt(c.builder, c.opset));
    EXPECT_EQ(f.terminal, c.flags.terminal) << c.name;
    EXPECT_EQ(f.last_axis, c.flags.last_axis) << c.name;
    EXPECT_EQ(f.after_matmul, c.flags.after_matmul) << c.name;
    EXPECT_EQ(f.fused_bias, c.flags.fused_bias) << c.name;
  }
}

TEST(OnnxLiteAnalysis, SlotsCountsAndConstants) {
  GraphBuilder b;
  // "w" is an initializer and a graph output at once, to show how the analysis treats a constant
  // that is also returned.
  b.Input("x", {2}).Output("y").Output("w").Initializer(Weights("w", {2}));
  b.Node("Add", {"x", "x"}, {"a"}).Node("Mul", {"a", "w"}, {"y"});
  OnnxLite m = LoadBuilt(b, 13);
  const auto& impl = m.impl();
  // Add reads "x" in both of its inputs, and each reading counts as a use.
  EXPECT_EQ(impl.UseCounts.at("x"), 2u);
  EXPECT_EQ(impl.UseCounts.at("a"), 1u);
  EXPECT_EQ(impl.UseCounts.at("y"), 1u);  // the output's extra use
  // Constants get no slot, not even as a graph output, which leaves x, a and y.
  EXPECT_FALSE(impl.RunSlots.contains("w"));
  EXPECT_EQ(impl.RunSlots.size(), 3u);
  EXPECT_EQ(impl.RunSlots, impl.CtcSlots);
  EXPECT_EQ(impl.RunRemainingUses, impl.CtcRemainingUses);
  // The remaining uses are indexed by slot, so they are compared through the name and the test
  // does not depend on the order in which slots were given out.
  for (const auto& [name, slot] : impl.RunSlots) {
    EXPECT_EQ(impl.RunRemainingUses[slot], impl.UseCounts.at(name));
  }
  // Two floats of four bytes each.
  EXPECT_EQ(m.ConstantBytes(), 8);
  EXPECT_EQ(m.OutputNames(), (std::vector<std::string>{"y", "w"}));
  EXPECT_TRUE(m.IsLoaded());
  EXPECT_FALSE(OnnxLite().IsLoaded());
  EXPECT_EQ(OnnxLite().ConstantBytes(), 0);
}

// A loaded model owns its weights' memory for the packed-weight caches until it is released.
TEST(OnnxLiteAnalysis, WeightsAreRegisteredWhileLoaded) {
  GraphBuilder b;
  b.Input("x", {2}).Output("y").Initializer(Weights("w", {2}));
  b.Node("Mul", {"x", "w"}, {"y"});
  // The address is kept beyond the block on purpose: the second lookup asks about memory whose
  // model is gone, and must find generation 0.
  const float* w = nullptr;
  {
    OnnxLite m = LoadBuilt(b, 13);
    w = m.impl().graph.initializers.at("w").data.data();
    EXPECT_NE(kernels::WeightGeneration(w, 2), 0u);
  }
  EXPECT_EQ(kernels::WeightGeneration(w, 2), 0u);
}

// Runs the analysis directly on a hand-made Impl, without a model file. The 70000 readers of "x"
// exceed 65535, the largest count a uint16_t entry of the remaining uses can hold, so the load
// must throw instead of wrapping the count.
TEST(OnnxLiteAnalysis, TooManyUsesFailTheLoad) {
  OnnxLite::Impl impl;
  impl.graph.inputs = {"x"};
  impl.graph.outputs = {"y"};
  Node reader;
  reader.op_type = "Relu";
  reader.inputs = {"x"};
  for (int i = 0; i < 70000; ++i) {
    // One node object is reused; push_back copies it, and only the output name differs from reader
    // to reader.
    reader.outputs = {"r" + std::to_string(i)};
    impl.graph.nodes.push_back(reader);
  }
  try {
    AnalyseGraph(impl);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "diruv ONNX: dynamic tensor use count exceeds CTC executor limit");
  }
}

// A file that cannot be opened gives an empty string, so a missing golden file shows up as a
// failed comparison.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Both loads write to the same path and only the line of the second is left, so a load replaces
// the dump instead of appending to it. The columns are op type, node name and inputs.
TEST(OnnxLiteAnalysis, DumpGraphKeepsTheLastModel) {
  const std::string dump = TempPath("graph.txt");
  setenv("DIRUV_DUMP_GRAPH", dump.c_str(), 1);
  GraphBuilder first;
  first.Input("x", {1}).Output("y").Node("Relu", {"x"}, {"y"}, {}, "first");
  GraphBuilder second;
  second.Input("x", {1}).Output("y").Node("Add", {"x", "x"}, {"y"}, {}, "second");
  LoadBuilt(first, 13);
  LoadBuilt(second, 13);
  unsetenv("DIRUV_DUMP_GRAPH");
  EXPECT_EQ(ReadFile(dump), "Add\tsecond\tx,x\n");
  std::remove(dump.c_str());
}

// The op-type summaries of the installed models, kept as golden files so that a change of the
// import or of the rewrite shows in review.
class RealModelSummary : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(RealModelSummary, MatchesGolden) {
  const auto [model_path, golden] = GetParam();
  setenv("DIRUV_DUMP_FUSED_OPS", "", 1);
  ::testing::internal::CaptureStderr();
  OnnxLite model(model_path, Backend::Cpu);
  std::string summary = ::testing::internal::GetCapturedStderr();
  unsetenv("DIRUV_DUMP_FUSED_OPS");
  const std::string path = model_path;
  // The path becomes a fixed word so that the golden file does not depend on where the model is
  // installed. If the summary lacks the path, find gives npos and replace throws, which fails the
  // test.
  summary.replace(summary.find(path), path.size(), "MODEL");
  EXPECT_EQ(summary, ReadFile(::norvalet::testsupport::SourceDir() + "/recognizer/model/testdata/" +
                              golden));
}

INSTANTIATE_TEST_SUITE_P(
    Installed, RealModelSummary,
    ::testing::Values(std::make_pair(onnx_test::kDetectorModel, "detector_ops.txt"),
                      std::make_pair(onnx_test::kRecognizerModel, "recognizer_ops.txt")));

TEST(RealModels, ShapesOpsetsAndInputs) {
  const OnnxLite det_model(onnx_test::kDetectorModel, Backend::Cpu);
  const Graph& det = det_model.impl().graph;
  EXPECT_EQ(det.opset_version, 11);
  EXPECT_EQ(det.inputs, (std::vector<std::string>{"x"}));
  EXPECT_EQ(det.outputs, (std::vector<std::string>{"sigmoid_0.tmp_0"}));
  // The node count of the fused graph; the golden summary above tells what it is made of.
  EXPECT_EQ(det.nodes.size(), 146u);
  const OnnxLite rec_model(onnx_test::kRecognizerModel, Backend::Cpu);
  const Graph& rec = rec_model.impl().graph;
  EXPECT_EQ(rec.opset_version, 9);
  EXPECT_EQ(rec.outputs, (std::vector<std::string>{"softmax_11.tmp_0"}));
  EXPECT_EQ(rec.nodes.size(), 212u);
  // In opset 9 a Slice carries its starts and ends as attributes. At least three inputs (data,
  // starts, ends) therefore shows that loading has turned them into inputs.
  for (const Node& n : rec.nodes) {
    if (n.op_type == "Slice") {
      EXPECT_GE(n.inputs.size(), 3u);
    }
  }
}

}  // namespace
}  // namespace tavix::detail
