// The executors' fast paths: each small graph runs with the paths and through the ordinary
// dispatch alone, with the same values; the node under test is also offered to the paths on its
// own, to see whether a path took it and whether the result stayed in the input's buffer.
#include "recognizer/exec/fast_paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "recognizer/exec/exec_test_util.h"
#include "recognizer/exec/onnx_lite.h"
#include "recognizer/exec/run_state.h"
#include "recognizer/testing/model_paths.h"
#include "recognizer/testing/onnx_writer.h"

namespace tavix::detail {
namespace {

using onnx_test::AttrFloat;
using onnx_test::AttrInt;
using onnx_test::AttrInts;
using onnx_test::FloatTensor;
using onnx_test::GraphBuilder;
using Values = std::unordered_map<std::string, Tensor>;
using Dims = std::vector<int64_t>;

Tensor Filled(Dims shape, float offset) {
  size_t n = 1;
  for (int64_t d : shape) n *= static_cast<size_t>(d);
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = std::sin(0.37f * static_cast<float>(i)) + offset;
  return Tensor(std::move(shape), std::move(v));
}

struct Offered {
  bool applied = false;
  bool same_buffer = false;  // the output holds the buffer the named input had
  Dims shape;
};

// Runs the nodes before `at` through the dispatch, then offers node `at` to the paths.
Offered Offer(const OnnxLite& model, Values inputs, size_t at, const std::string& buffer_of,
              bool recognizer = false) {
  const OnnxLite::Impl& m = model.impl();
  const bool ctc = recognizer;
  RunState state(m.graph, ctc ? m.CtcSlots : m.RunSlots,
                 ctc ? m.CtcRemainingUses : m.RunRemainingUses, m.GraphOutputSet, m.backend);
  state.BindInputs(inputs);
  for (size_t i = 0; i < at; ++i) RunNode(state, m.graph.nodes[i]);
  const Node& node = m.graph.nodes[at];
  const float* before = nullptr;
  if (auto it = state.values().find(buffer_of); it != state.values().end()) {
    before = it->second.data.data();
  }
  Offered o;
  o.applied = ctc ? TryRecognizerFastPaths(state, node, at) : TryGraphFastPaths(state, node, at);
  if (o.applied) {
    const Tensor& out = state.values().at(node.outputs[0]);
    o.same_buffer = out.data.data() == before;
    o.shape = out.shape;
    EXPECT_FALSE(state.values().contains(buffer_of)) << node.op_type;
  }
  return o;
}

void ExpectSameRuns(const GraphBuilder& b, const Values& inputs, const std::string& what) {
  OnnxLite::LoadOptions off;
  off.fast_paths = false;
  const OnnxLite fast = LoadBuilt(b, 13);
  const OnnxLite plain = LoadBuilt(b, 13, off);
  const Values got = fast.Run(inputs), want = plain.Run(inputs);
  ASSERT_EQ(got.size(), want.size()) << what;
  for (const auto& [name, w] : want) {
    const Tensor& g = got.at(name);
    ASSERT_EQ(g.shape, w.shape) << what << " " << name;
    for (size_t i = 0; i < w.data.size(); ++i) {
      ASSERT_NEAR(g.data[i], w.data[i], 1e-6 * (1 + std::fabs(w.data[i]))) << what << " " << i;
    }
  }
}

struct Case {
  std::string what;
  std::vector<std::pair<std::string, Dims>> inputs;
  std::function<void(GraphBuilder&)> build;  // the node under test first, writing "y"
  bool applies;
  std::string target = "x";  // whose buffer the result keeps
  Dims shape = {};           // the result's shape when it applies (empty: the target's)
  bool keeps_buffer = true;  // false where the result grows the target's buffer
};

void RunCase(const Case& c) {
  GraphBuilder b;
  Values inputs;
  float offset = 0.5f;
  for (const auto& [name, dims] : c.inputs) {
    b.Input(name, dims);
    inputs.emplace(name, Filled(dims, offset));
    offset += 0.25f;
  }
  b.Output("z");
  c.build(b);
  b.Node("Softmax", {"y"}, {"z"}, {AttrInt("axis", -1)}, "closing");
  const OnnxLite model = LoadBuilt(b, 13);
  const Offered o = Offer(model, inputs, 0, c.target);
  EXPECT_EQ(o.applied, c.applies) << c.what;
  if (o.applied) {
    if (c.keeps_buffer) {
      EXPECT_TRUE(o.same_buffer) << c.what;
    }
    EXPECT_EQ(o.shape, c.shape.empty() ? inputs.at(c.target).shape : c.shape) << c.what;
  }
  ExpectSameRuns(b, inputs, c.what);
}

TEST(FastPaths, EdgeCaseTable) {
  const Dims x4 = {1, 64, 8, 80};
  const std::vector<Case> cases = {
      {"add into the second input",
       {{"x", {2, 3}}, {"r", {2, 3}}},
       [](GraphBuilder& b) {
         b.Node("Add", {"x", "r"}, {"y"});
         b.Node("Relu", {"x"}, {"later"});
         b.Output("later");
       },
       true,
       "r"},
      {"sub never into the second input",
       {{"x", {2, 3}}, {"r", {2, 3}}},
       [](GraphBuilder& b) {
         b.Node("Sub", {"x", "r"}, {"y"});
         b.Node("Relu", {"x"}, {"later"});
         b.Output("later");
       },
       false,
       "r"},
      {"mul by a per-channel initializer",
       {{"x", x4}},
       [](GraphBuilder& b) {
         b.Initializer(FloatTensor("k", {64, 1, 1}, std::vector<float>(64, 1.5f)));
         b.Node("Mul", {"x", "k"}, {"y"});
       },
       true},
      {"mul by a row initializer",
       {{"x", x4}},
       [](GraphBuilder& b) {
         b.Initializer(FloatTensor("k", {80}, std::vector<float>(80, 1.5f)));
         b.Node("Mul", {"x", "k"}, {"y"});
       },
       false},
      {"mul by a [2, 1, 4, 1] value",
       {{"x", {2, 3, 4, 5}}, {"k", {2, 1, 4, 1}}},
       [](GraphBuilder& b) {
         b.Node("Mul", {"x", "k"}, {"y"});
       },
       false},
      {"add of a scalar",
       {{"x", {2, 3}}},
       [](GraphBuilder& b) {
         b.Initializer(FloatTensor("k", {}, {2.0f}));
         b.Node("Add", {"x", "k"}, {"y"});
       },
       true},
      {"add of a one-element value of higher rank",
       {{"x", {3}}},
       [](GraphBuilder& b) {
         b.Initializer(FloatTensor("k", {1, 1}, {2.0f}));
         b.Node("Add", {"x", "k"}, {"y"});
       },
       false},
      {"pow 3",
       {{"x", {2, 3}}},
       [](GraphBuilder& b) {
         b.Initializer(FloatTensor("e", {}, {3.0f}));
         b.Node("Pow", {"x", "e"}, {"y"});
       },
       false},
      {"pow 2",
       {{"x", {2, 3}}},
       [](GraphBuilder& b) {
         b.Initializer(FloatTensor("e", {}, {2.0f}));
         b.Node("Pow", {"x", "e"}, {"y"});
       },
       true},
      {"softmax over axis 1 of [2, 5, 1]",
       {{"x", {2, 5, 1}}},
       [](GraphBuilder& b) { b.Node("Softmax", {"x"}, {"y"}, {AttrInt("axis", 1)}); },
       true},
      {"softmax over axis 1 of [2, 5, 3]",
       {{"x", {2, 5, 3}}},
       [](GraphBuilder& b) { b.Node("Softmax", {"x"}, {"y"}, {AttrInt("axis", 1)}); },
       false},
      {"reshape [0, -1]",
       {{"x", {4, 6, 2}}},
       [](GraphBuilder& b) {
         b.Initializer(onnx_test::IntTensor("s", onnx_test::DataType::kInt64, {2}, {0, -1}));
         b.Node("Reshape", {"x", "s"}, {"y"});
       },
       true,
       "x",
       {4, 12}},
      {"unsqueeze [-1, 0]",
       {{"x", {3, 4}}},
       [](GraphBuilder& b) {
         b.Initializer(onnx_test::IntTensor("a", onnx_test::DataType::kInt64, {2}, {-1, 0}));
         b.Node("Unsqueeze", {"x", "a"}, {"y"});
       },
       true,
       "x",
       {1, 3, 4, 1}},
      {"squeeze of axis 1",
       {{"x", {3, 1, 4}}},
       [](GraphBuilder& b) {
         b.Initializer(onnx_test::IntTensor("a", onnx_test::DataType::kInt64, {1}, {1}));
         b.Node("Squeeze", {"x", "a"}, {"y"});
       },
       true,
       "x",
       {3, 4}},
      {"average pool 3x2 stride 3x2",
       {{"x", {1, 2, 7, 5}}},
       [](GraphBuilder& b) {
         b.Node("AveragePool", {"x"}, {"y"},
                {AttrInts("kernel_shape", {3, 2}), AttrInts("strides", {3, 2})});
       },
       true,
       "x",
       {1, 2, 2, 2},
       false},
      {"average pool 3x2 stride 1",
       {{"x", {1, 2, 7, 5}}},
       [](GraphBuilder& b) {
         b.Node("AveragePool", {"x"}, {"y"},
                {AttrInts("kernel_shape", {3, 2}), AttrInts("strides", {1, 1})});
       },
       false},
      {"relu", {{"x", {2, 3}}}, [](GraphBuilder& b) { b.Node("Relu", {"x"}, {"y"}); }, true},
      {"relu of a value read again",
       {{"x", {2, 3}}},
       [](GraphBuilder& b) {
         b.Node("Relu", {"x"}, {"y"});
         b.Node("Sigmoid", {"x"}, {"later"});
         b.Output("later");
       },
       false},
      {"hard sigmoid",
       {{"x", {2, 3}}},
       [](GraphBuilder& b) { b.Node("HardSigmoid", {"x"}, {"y"}, {AttrFloat("alpha", 0.3f)}); },
       true},
      {"sigmoid", {{"x", {2, 3}}}, [](GraphBuilder& b) { b.Node("Sigmoid", {"x"}, {"y"}); }, true},
      {"concat",
       {{"x", {2, 3}}, {"r", {2, 2}}},
       [](GraphBuilder& b) {
         b.Node("Concat", {"x", "r"}, {"y"}, {AttrInt("axis", 1)});
       },
       true,
       "x",
       {2, 5},
       false},
      {"batch normalisation",
       {{"x", {2, 3, 2, 2}}},
       [](GraphBuilder& b) {
         for (const char* n : {"s", "o", "m"}) {
           b.Initializer(FloatTensor(n, {3}, {0.5f, 1.0f, 1.5f}));
         }
         b.Initializer(FloatTensor("v", {3}, {1.0f, 2.0f, 3.0f}));
         b.Node("BatchNormalization", {"x", "s", "o", "m", "v"}, {"y"});
       },
       true},
  };
  for (const Case& c : cases) RunCase(c);
}

TEST(FastPaths, AGraphOutputIsNeverWrittenInPlace) {
  GraphBuilder b;
  b.Input("x", {2, 3}).Output("y").Node("Relu", {"x"}, {"y"});
  const OnnxLite model = LoadBuilt(b, 13);
  Values in;
  in.emplace("x", Filled({2, 3}, 0.0f));
  EXPECT_FALSE(Offer(model, in, 0, "x").applied);
}

TEST(FastPaths, ReshapeFaultsAreLeftToTheDispatch) {
  GraphBuilder two;
  two.Input("x", {4, 6}).Output("z");
  two.Initializer(onnx_test::IntTensor("s", onnx_test::DataType::kInt64, {2}, {-1, -1}));
  two.Node("Reshape", {"x", "s"}, {"y"}).Node("Relu", {"y"}, {"z"});
  Values in;
  in.emplace("x", Filled({4, 6}, 0.0f));
  EXPECT_FALSE(Offer(LoadBuilt(two, 13), in, 0, "x").applied);
  GraphBuilder single;
  single.Input("x", {4, 6}).Output("z");
  single.Node("Reshape", {"x"}, {"y"}).Node("Relu", {"y"}, {"z"});
  EXPECT_FALSE(Offer(LoadBuilt(single, 13), in, 0, "x").applied);
}

TEST(FastPaths, TheRecognizersResidualPointwiseConvolution) {
  for (const bool extra_reader : {false, true}) {
    GraphBuilder b;
    b.Input("x", {2, 4, 3, 3}).Input("r", {2, 6, 3, 3}).Output("z");
    b.Initializer(FloatTensor("w", {6, 4, 1, 1}, std::vector<float>(24, 0.25f)));
    b.Initializer(FloatTensor("bias", {6}, std::vector<float>(6, -0.5f)));
    b.Node("Relu", {"x"}, {"a"});
    b.Node("FusedPointwiseConvAddRelu", {"a", "w", "bias", "r"}, {"y"}, {}, "pw");
    if (extra_reader) {
      b.Output("later").Node("Sigmoid", {"a"}, {"later"});
    }
    b.Node("Softmax", {"y"}, {"z"}, {AttrInt("axis", -1)});
    Values in;
    in.emplace("x", Filled({2, 4, 3, 3}, 0.0f));
    in.emplace("r", Filled({2, 6, 3, 3}, 1.0f));
    const OnnxLite model = LoadBuilt(b, 13);
    const Offered o = Offer(model, in, 1, "a", true);
    EXPECT_EQ(o.applied, !extra_reader);
    if (o.applied) {
      EXPECT_EQ(o.shape, (Dims{2, 6, 3, 3}));
    }
    ExpectSameRuns(b, in, extra_reader ? "read again" : "sole reader");
  }
}

TEST(FastPaths, ExpandGeluProjectInPlaceForEveryImage) {
  for (const bool extra_reader : {false, true}) {
    GraphBuilder b;
    b.Input("x", {2, 4, 3, 3}).Output("z");
    b.Initializer(FloatTensor("we", {8, 4, 1, 1}, Filled({32}, 0.0f).data));
    b.Initializer(FloatTensor("be", {8}, Filled({8}, 0.1f).data));
    b.Initializer(FloatTensor("wp", {4, 8, 1, 1}, Filled({32}, -0.2f).data));
    b.Node("Relu", {"x"}, {"a"});
    b.Node("FusedExpandGeluProjectAdd", {"a", "we", "be", "wp", ""}, {"y"}, {}, "block");
    if (extra_reader) b.Output("later").Node("Sigmoid", {"a"}, {"later"});
    b.Node("Softmax", {"y"}, {"z"}, {AttrInt("axis", -1)});
    Values in;
    in.emplace("x", Filled({2, 4, 3, 3}, 0.0f));
    const OnnxLite model = LoadBuilt(b, 13);
    const Offered o = Offer(model, in, 1, "a");
    EXPECT_EQ(o.applied, !extra_reader);
    if (o.applied) {
      EXPECT_TRUE(o.same_buffer);
    }
    ExpectSameRuns(b, in, extra_reader ? "read again" : "sole reader");
  }
}

TEST(FastPaths, TheInstalledModelsGiveTheDispatchsValues) {
  OnnxLite::LoadOptions off;
  off.fast_paths = false;
  for (const auto& [path, shape] : {std::pair{onnx_test::kDetectorModel, Dims{1, 3, 64, 96}},
                                    std::pair{onnx_test::kRecognizerModel, Dims{2, 3, 48, 80}}}) {
    Values in;
    in.emplace("x", Filled(shape, 0.0f));
    const Values got = OnnxLite(path, Backend::Cpu).Run(in);
    const Values want = OnnxLite(path, Backend::Cpu, off).Run(in);
    for (const auto& [name, w] : want) {
      const Tensor& g = got.at(name);
      ASSERT_EQ(g.shape, w.shape);
      for (size_t i = 0; i < w.data.size(); ++i) {
        ASSERT_NEAR(g.data[i], w.data[i], 1e-5 * (1 + std::fabs(w.data[i]))) << path << " " << i;
      }
    }
  }
  // The recogniser's own executor and its paths.
  Values in;
  in.emplace("x", Filled({2, 3, 48, 80}, 0.0f));
  const CtcOutput got = OnnxLite(onnx_test::kRecognizerModel, Backend::Cpu).RunCtcTop1(in);
  const CtcOutput want = OnnxLite(onnx_test::kRecognizerModel, Backend::Cpu, off).RunCtcTop1(in);
  EXPECT_EQ(got.classes, want.classes);
  ASSERT_EQ(got.probs.size(), want.probs.size());
  for (size_t i = 0; i < want.probs.size(); ++i) EXPECT_NEAR(got.probs[i], want.probs[i], 1e-5);
}

// One run with the operator profile on; `report` gets what it printed.
Values RunProfiled(const OnnxLite& model, const Values& inputs, std::string& report) {
  setenv("DIRUV_PROFILE", "", 1);
  ::testing::internal::CaptureStderr();
  Values got = model.Run(inputs);
  report = ::testing::internal::GetCapturedStderr();
  unsetenv("DIRUV_PROFILE");
  return got;
}

// Meaningful where DIRUV_ENABLE_CONV_WAVE is set (the ConvWave registration); elsewhere the
// same graph runs node by node, with the same values.
TEST(ConvWave, IndependentPointwiseConvolutionsRunAsOneWave) {
  GraphBuilder b;
  b.Input("x", {1, 4, 3, 3}).Output("z");
  b.Initializer(FloatTensor("w", {4, 4, 1, 1}, Filled({16}, 0.0f).data));
  b.Initializer(FloatTensor("w3", {4, 4, 3, 3}, Filled({144}, 0.1f).data));
  b.Node("Conv", {"x", "w"}, {"c0"}, {}, "c0");
  b.Node("Conv", {"x", "w3"}, {"c1"}, {AttrInts("pads", {1, 1, 1, 1})}, "c1");  // not 1x1
  b.Node("Conv", {"c0", "w"}, {"c2"}, {}, "c2");  // reads a member: next wave
  b.Node("Conv", {"x", "w"}, {"c3"}, {}, "c3");
  // x is read by the member c3 and by two nodes after the wave.
  b.Node("Sigmoid", {"x"}, {"s"});
  b.Node("Add", {"x", "c3"}, {"a"});
  b.Node("Add", {"a", "s"}, {"a2"});
  b.Node("Add", {"a2", "c1"}, {"a3"});
  b.Node("Add", {"a3", "c2"}, {"z"});
  Values in;
  in.emplace("x", Filled({1, 4, 3, 3}, 0.0f));
  OnnxLite::LoadOptions unfused;
  unfused.rewrite = false;
  OnnxLite::LoadOptions plain = unfused;
  plain.fast_paths = false;
  const OnnxLite model = LoadBuilt(b, 13, unfused);
  std::string report;
  const Values got = RunProfiled(model, in, report);
  const Values want = LoadBuilt(b, 13, plain).Run(in);
  const bool wave = std::getenv("DIRUV_ENABLE_CONV_WAVE") != nullptr &&
                    std::getenv("DIRUV_DISABLE_CONV_WAVE") == nullptr;
  EXPECT_EQ(report.find("  ConvWave x") != std::string::npos, wave) << report;
  // With the wave, c0 and c3 run together; c3 then meets the loop computed and is not counted
  // twice, so x stays until the last Add has read it.
  EXPECT_EQ(report.find("Conv:c3 x1") == std::string::npos, wave) << report;
  const Tensor& g = got.at("z");
  const Tensor& w = want.at("z");
  ASSERT_EQ(g.shape, w.shape);
  for (size_t i = 0; i < w.data.size(); ++i) EXPECT_NEAR(g.data[i], w.data[i], 1e-5f) << i;
}

TEST(ConvWave, AMemberWhoseOutputALaterWaveReleasedIsPassedBy) {
  GraphBuilder b;
  b.Input("x", {1, 4, 3, 3}).Output("z");
  b.Initializer(FloatTensor("w", {4, 4, 1, 1}, Filled({16}, 0.0f).data));
  b.Node("Conv", {"x", "w"}, {"a"}, {}, "cA");  // first wave: cA and cC
  b.Node("Sigmoid", {"x"}, {"s"});
  b.Node("Conv", {"s", "w"}, {"b"}, {}, "cB");  // second wave: cB and cD, which reads c
  b.Node("Conv", {"x", "w"}, {"c"}, {}, "cC");
  b.Node("Conv", {"c", "w"}, {"d"}, {}, "cD");
  b.Node("Add", {"a", "b"}, {"e"}).Node("Add", {"e", "d"}, {"z"});
  Values in;
  in.emplace("x", Filled({1, 4, 3, 3}, 0.0f));
  OnnxLite::LoadOptions unfused;
  unfused.rewrite = false;
  OnnxLite::LoadOptions plain = unfused;
  plain.fast_paths = false;
  const Values got = LoadBuilt(b, 13, unfused).Run(in);
  const Values want = LoadBuilt(b, 13, plain).Run(in);
  const Tensor& g = got.at("z");
  const Tensor& w = want.at("z");
  ASSERT_EQ(g.shape, w.shape);
  for (size_t i = 0; i < w.data.size(); ++i) EXPECT_NEAR(g.data[i], w.data[i], 1e-5f) << i;
}

TEST(DetStemTail, DeclinesBelowItsSizesAndWhereItsKernelDeclines) {
  // The stem graph of the stem tests at 64 x 64: below the 512 x 64 minimum, and the tail's
  // kernel declines without its vector rows anyway; either way the dispatch computes.
  Node a{"FusedConvRelu", "a", {"x", "w1", "b1"}, {"s1"}, {}};
  a.attributes["auto_pad"].s = "SAME_UPPER";
  a.attributes["kernel_shape"].ints = {2, 2};
  EXPECT_TRUE(IsConv2x2SameUpper(a));
  a.attributes.erase("auto_pad");
  EXPECT_FALSE(IsConv2x2SameUpper(a));
  a.attributes["pads"].ints = {0, 0, 1, 1};
  EXPECT_TRUE(IsConv2x2SameUpper(a));
  a.attributes["strides"].ints = {2, 2};
  EXPECT_FALSE(IsConv2x2SameUpper(a));
  a.attributes["strides"].ints = {1};
  EXPECT_FALSE(IsConv2x2SameUpper(a));
}

// Ends the graph at "z": y reshaped to three dimensions of `width` values, as the recogniser's
// executor wants its logits, then a softmax over them.
void CloseAsLogits(GraphBuilder& b, const std::string& y, int64_t width) {
  b.Initializer(onnx_test::IntTensor("rows", onnx_test::DataType::kInt64, {3}, {0, -1, width}));
  b.Node("Reshape", {y, "rows"}, {"logits"});
  b.Node("Softmax", {"logits"}, {"z"}, {AttrInt("axis", -1)});
}

// Runs the unrewritten graph with the fast paths and through the plain dispatch, in both
// executors, and expects the same bits from each; answers the fast run's operator profile.
std::string RunBothWays(const GraphBuilder& b, const Values& in, const std::string& what) {
  OnnxLite::LoadOptions unfused;
  unfused.rewrite = false;
  OnnxLite::LoadOptions plain = unfused;
  plain.fast_paths = false;
  const OnnxLite fast = LoadBuilt(b, 13, unfused);
  const OnnxLite dispatch = LoadBuilt(b, 13, plain);
  std::string report;
  const Values got = RunProfiled(fast, in, report);
  const Values want = dispatch.Run(in);
  const Tensor& g = got.at("z");
  const Tensor& w = want.at("z");
  if (g.shape != w.shape || g.data.size() != w.data.size()) {
    ADD_FAILURE() << "the shapes differ: " << what;
    return report;
  }
  size_t differing = 0;
  for (size_t i = 0; i < w.data.size(); ++i) differing += g.data[i] != w.data[i];
  EXPECT_EQ(differing, 0u) << what;
  // The recogniser's executor passes the nodes a fast path completed by.
  const CtcOutput top = fast.RunCtcTop1(in), top_want = dispatch.RunCtcTop1(in);
  EXPECT_EQ(top.classes, top_want.classes) << what;
  EXPECT_EQ(top.probs, top_want.probs) << what;
  return report;
}

// An affine block, a HardSwish and an affine block run stretch by stretch over one buffer; each
// value passes the same instructions as in three whole-buffer passes, so the results are the
// dispatch's bit for bit, on the pool's threads (66015 values) and on the calling one (35).
TEST(AffineHardSwishChain, GivesTheDispatchsValuesBitForBit) {
  struct ChainCase {
    std::string what;
    Dims shape;
    bool middle_read_again;  // a later node reads the HardSwish's input: the chain declines
  };
  const std::vector<ChainCase> cases = {
      {"parallel stretches, a short last one", {1, 3, 22005}, false},
      {"a single short stretch", {1, 5, 7}, false},
      {"the middle value has another reader", {1, 3, 22005}, true},
  };
  for (const ChainCase& c : cases) {
    GraphBuilder b;
    b.Input("x", c.shape).Output("z");
    b.Node("FusedScaleShift", {"x"}, {"a"}, {AttrFloat("scale", 2.5f), AttrFloat("shift", -1.0f)});
    b.Node("FusedHardSwish", {"a"}, {"h"});
    b.Node("FusedScaleShift", {"h"}, {"s"}, {AttrFloat("scale", 0.75f), AttrFloat("shift", 0.5f)});
    if (c.middle_read_again) {
      b.Node("Add", {"s", "a"}, {"y"});
    } else {
      b.Node("Relu", {"s"}, {"y"});
    }
    b.Node("Softmax", {"y"}, {"z"}, {AttrInt("axis", -1)});
    Values in;
    in.emplace("x", Filled(c.shape, 0.5f));
    const std::string report = RunBothWays(b, in, c.what);
    EXPECT_EQ(report.find("FusedAffineHardSwishChain x1") != std::string::npos,
              !c.middle_read_again)
        << c.what << "\n"
        << report;
  }
}

// A convolution whose one reader is the chain applies it at its stores (the 1x1 and depthwise
// drivers) or in a pass after it (other convolutions): the dispatch's values bit for bit either
// way, and nothing fused where the convolution's result has another reader.
TEST(AffineHardSwishChain, AtTheConvolutionsStoresGivesTheDispatchsValues) {
  struct ConvCase {
    std::string what;
    Dims weight;
    int group;
    int pad;
    bool read_again;  // a later node reads the convolution's result: nothing fused
  };
  const std::vector<ConvCase> cases = {
      {"1x1", {8, 16, 1, 1}, 1, 0, false},
      {"depthwise 3x3", {16, 1, 3, 3}, 16, 1, false},
      {"dense 3x3, the chain after it", {8, 16, 3, 3}, 1, 1, false},
      {"1x1 read again", {8, 16, 1, 1}, 1, 0, true},
  };
  for (const ConvCase& c : cases) {
    const Dims x_shape = {2, 16, 20, 37};
    GraphBuilder b;
    b.Input("x", x_shape).Output("z");
    size_t weights = 1;
    for (int64_t d : c.weight) weights *= static_cast<size_t>(d);
    b.Initializer(FloatTensor("w", c.weight, Filled({static_cast<int64_t>(weights)}, 0.0f).data));
    b.Initializer(FloatTensor("bias", {c.weight[0]}, Filled({c.weight[0]}, 0.25f).data));
    b.Node("Conv", {"x", "w", "bias"}, {"c"},
           {AttrInt("group", c.group), AttrInts("pads", {c.pad, c.pad, c.pad, c.pad})}, "conv");
    b.Node("FusedScaleShift", {"c"}, {"a"}, {AttrFloat("scale", 1.7f), AttrFloat("shift", -0.3f)});
    b.Node("FusedHardSwish", {"a"}, {"h"});
    b.Node("FusedScaleShift", {"h"}, {"s"}, {AttrFloat("scale", 0.9f), AttrFloat("shift", 0.1f)});
    if (c.read_again) {
      b.Node("Add", {"s", "c"}, {"y"});
    } else {
      b.Node("Relu", {"s"}, {"y"});
    }
    CloseAsLogits(b, "y", 37);
    Values in;
    in.emplace("x", Filled(x_shape, 0.5f));
    const std::string report = RunBothWays(b, in, c.what);
    const bool off = std::getenv("DIRUV_DISABLE_CONV_AFFINE_CHAIN") != nullptr;
    EXPECT_EQ(report.find("FusedConvAffineHardSwish:conv x1") != std::string::npos,
              !c.read_again && !off)
        << c.what << "\n"
        << report;
  }
}

// The detector head's upsampling, batch normalisation, ReLU and sigmoid upsampling run row by row
// in one kernel: the dispatch's values bit for bit, over two images, and nothing fused where the
// normalised value has another reader.
TEST(UpsamplingHead, GivesTheDispatchsValuesBitForBit) {
  for (bool read_again : {false, true}) {
    const Dims x_shape = {2, 8, 9, 13};
    GraphBuilder b;
    b.Input("x", x_shape).Output("z");
    b.Initializer(FloatTensor("w1", {8, 6, 2, 2}, Filled({8 * 6 * 4}, 0.1f).data));
    b.Initializer(FloatTensor("b1", {6}, Filled({6}, 0.2f).data));
    b.Initializer(FloatTensor("gamma", {6}, Filled({6}, 0.3f).data));
    b.Initializer(FloatTensor("beta", {6}, Filled({6}, -0.4f).data));
    b.Initializer(FloatTensor("mean", {6}, Filled({6}, 0.05f).data));
    b.Initializer(FloatTensor("var", {6}, {0.5f, 1.0f, 2.0f, 0.25f, 3.0f, 1.5f}));
    b.Initializer(FloatTensor("w2", {6, 1, 2, 2}, Filled({6 * 4}, -0.2f).data));
    b.Initializer(FloatTensor("b2", {1}, {0.1f}));
    const std::vector upsampling = {AttrInts("strides", {2, 2}), AttrInts("kernel_shape", {2, 2})};
    b.Node("ConvTranspose", {"x", "w1", "b1"}, {"c"}, upsampling, "ct");
    b.Node("BatchNormalization", {"c", "gamma", "beta", "mean", "var"}, {"n"});
    b.Node("Relu", {"n"}, {"r"});
    b.Node("FusedConvTransposeSigmoid", {"r", "w2", "b2"}, {"s"}, upsampling);
    if (read_again) {
      b.Node("ReduceMean", {"n"}, {"m"}, {AttrInts("axes", {1, 2, 3}), AttrInt("keepdims", 1)});
      b.Node("Add", {"s", "m"}, {"y"});
    } else {
      b.Node("Relu", {"s"}, {"y"});
    }
    CloseAsLogits(b, "y", 52);
    Values in;
    in.emplace("x", Filled(x_shape, 0.5f));
    const std::string report = RunBothWays(b, in, read_again ? "read again" : "the head");
    const bool off = std::getenv("DIRUV_DISABLE_UPSAMPLING_HEAD_CHAIN") != nullptr;
    EXPECT_EQ(report.find("FusedUpsamplingHead:ct x1") != std::string::npos, !read_again && !off)
        << report;
  }
}

}  // namespace
}  // namespace tavix::detail
