/*
 * Checks the detector stem's description and its CPU run on small synthetic graphs with repeatable
 * random weights. The description tests load a StemGraph and compare the descriptor with the knobs
 * that built it. The run tests call RunCpuDetStem, seed its result into a value map and let the
 * executor finish the graph, with a graph of separate operators as the reference. One test sets
 * and clears an environment variable of the whole process, so its calls depend on their order. The
 * last test loads the installed detector instead of a synthetic one.
 */
#include "recognizer/exec/det_stem.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "recognizer/exec/det_stem_test_util.h"
#include "recognizer/exec/exec_test_util.h"
#include "recognizer/testing/model_paths.h"
#include "recognizer/testing/onnx_writer.h"

namespace tavix::detail {
namespace {

// The stem graph's builder and the writer's names it uses.
using namespace stem_test;

// The same computation in standard operators, which the graph executor runs itself.
GraphBuilder StandardGraph(const StemShape& s) {
  // StemWeights draws from fixed seeds, so this graph and StemGraph hold identical weights for the
  // same shape, and any difference in the results comes from the computation.
  GraphBuilder g;
  g.Input("x", {1, 3, -1, -1}).Output("y");
  AddWeights(g, s, StemWeights(s));
  // One extra row at the bottom and one column at the right let a 2x2 window with stride 1 keep
  // its input's size. The pooled tensor and the branch therefore have equal height and width, as
  // the Concat on axis 1 requires.
  const AttrSpec same2 = AttrInts("pads", {0, 0, 1, 1});
  g.Node("Conv", {"x", "W1", "B1"}, {"c0"},
         {AttrInts("strides", {2, 2}), AttrInts("pads", {1, 1, 1, 1})})
      .Node("Relu", {"c0"}, {"s0"})
      .Node("MaxPool", {"s0"}, {"p"},
            {AttrInts("kernel_shape", {2, 2}), AttrInts("strides", {1, 1}), same2})
      .Node("Conv", {"s0", "W2a", "B2a"}, {"c1"}, {same2})
      .Node("Relu", {"c1"}, {"s1"})
      .Node("Conv", {"s1", "W2b", "B2b"}, {"c2"}, {same2})
      .Node("Relu", {"c2"}, {"s2"})
      .Node("Concat", {"p", "s2"}, {"cat"}, {AttrInt("axis", 1)})
      .Node("Conv", {"cat", "W3", "B3"}, {"c3"},
            {AttrInts("strides", {2, 2}), AttrInts("pads", {1, 1, 1, 1})})
      .Node("Relu", {"c3"}, {"s3"})
      .Node("Relu", {"s3"}, {"y"});
  // The closing Relu mirrors the one StemGraph puts after the stem. It changes nothing here, since
  // s3 is already non-negative, but it gives both graphs the same output name.
  return g;
}

Tensor Input(int h, int w) { return Tensor({1, 3, h, w}, RandomValues(size_t(3) * h * w, 99)); }

TEST(DescribeDetStem, TheStemPatternIsDescribed) {
  const StemShape layout;
  const OnnxLite model = LoadBuilt(StemGraph(layout), 13);
  DetStemDesc d;
  ASSERT_TRUE(DescribeDetStem(model, d));
  const Graph& graph = model.impl().graph;
  EXPECT_EQ(d.stem1.output, "s0");
  // Comparing addresses, not values, shows that the descriptor borrows the model's own data, so
  // `model` must outlive `d`.
  EXPECT_EQ(d.stem1.weight, graph.initializers.at("W1").data.data());
  EXPECT_EQ(d.stem1.bias, graph.initializers.at("B1").data.data());
  EXPECT_EQ(d.stem1.out_channels, 8);
  EXPECT_EQ(d.stem1.kernel, 3);
  EXPECT_EQ(d.stem1.stride, 2);
  EXPECT_EQ(d.stem1.pad, 1);
  EXPECT_TRUE(d.stem1.relu);
  EXPECT_EQ(d.stem2a.output, "s1");
  EXPECT_EQ(d.stem2a.kernel, 2);
  EXPECT_EQ(d.stem2a.stride, 1);
  // The node declares [0, 0, 1, 1], and the descriptor keeps the first entry.
  EXPECT_EQ(d.stem2a.pad, 0);
  EXPECT_EQ(d.stem2b.output, "s2");
  EXPECT_EQ(d.stem2b.out_channels, 8);
  EXPECT_EQ(d.stem3.output, "s3");
  EXPECT_EQ(d.stem3.weight, graph.initializers.at("W3").data.data());
  EXPECT_EQ(d.stem3.out_channels, 16);
  EXPECT_EQ(d.stem3.kernel, 3);
  EXPECT_EQ(d.stem3.stride, 2);
  EXPECT_EQ(d.stem3.pad, 1);
  EXPECT_TRUE(d.stem3.relu);
  EXPECT_EQ(d.pool_channels, 8);
  EXPECT_EQ(d.stem2a_channels, 4);
  // 8 channels pooled from node 0 plus 8 from the second 2x2 convolution.
  EXPECT_EQ(d.concat_channels, 16);
}

// Each row changes one knob of a matching stem, so a wrong answer points at a single condition.
TEST(DescribeDetStem, Table) {
  struct Case {
    const char* what;
    StemShape layout;
    // `rgb` is the answer expected for node 0 alone, `det` the one for all four nodes. A row with
    // true and false breaks the pattern only after node 0.
    bool rgb, det;
    int stem3_pad = 1;  // checked when det
    int stem2a_pad = 0;
    bool stem1_relu = true;
  };
  // Starts from the default shape, so a row states nothing but its difference.
  auto with = [](auto change) {
    StemShape s;
    change(s);
    return s;
  };
  const Case cases[] = {
      {"node 0 pads [0, 0, 1, 1]", with([](StemShape& s) {
         // The sides differ, and node 0 needs one padding for all four.
         s.pads0 = {0, 0, 1, 1};
       }),
       false, false},
      {"node 0 with a 5x5 kernel", with([](StemShape& s) { s.k1 = 5; }), false, false},
      {"node 0 with 4 outputs", with([](StemShape& s) { s.m1 = 4; }), false, false},
      {"node 0 with stride 1", with([](StemShape& s) {
         s.strides0 = {1, 1};
       }),
       false, false},
      {"node 0 a plain Conv", with([](StemShape& s) { s.op0 = "Conv"; }), true, true, 1, 0, false},
      {"2x2 convolution with SAME_UPPER", with([](StemShape& s) { s.auto_pad1 = "SAME_UPPER"; }),
       true, true},
      {"node 0 output read a third time", with([](StemShape& s) { s.extra_read0 = true; }), true,
       false},
      {"the input read by a later node", with([](StemShape& s) { s.extra_read_x = true; }), true,
       false},
      {"node 3 without bias", with([](StemShape& s) { s.bias3 = false; }), true, false},
      {"node 3 without pads", with([](StemShape& s) { s.pads3.reset(); }), true, true, 0},
      {"node 3 with two pads", with([](StemShape& s) {
         // Two entries are not a full list, so the descriptor keeps its padding of 1. The next row
         // gives four entries, and their value 2 is recorded.
         s.pads3 = std::vector<int64_t>{2, 2};
       }),
       true, true, 1},
      {"node 3 with pads 2", with([](StemShape& s) {
         s.pads3 = std::vector<int64_t>{2, 2, 2, 2};
       }),
       true, true, 2},
      {"node 3 not a max-pool-concat-convolution", with([](StemShape& s) { s.op3 = "Conv"; }), true,
       false},
      {"node 3 without its ReLU", with([](StemShape& s) { s.op3 = "FusedMaxPoolConcatConv"; }),
       true, true},
  };
  for (const Case& c : cases) {
    const OnnxLite model = LoadBuilt(StemGraph(c.layout), 13);
    StemConvDesc rgb;
    EXPECT_EQ(DescribeRgbStem(model.impl().graph, rgb), c.rgb) << c.what;
    DetStemDesc d;
    EXPECT_EQ(DescribeDetStem(model, d), c.det) << c.what;
    // After a mismatch the descriptor may be partly filled, so its fields mean nothing.
    if (!c.det) continue;
    EXPECT_EQ(d.stem3.pad, c.stem3_pad) << c.what;
    EXPECT_EQ(d.stem2a.pad, c.stem2a_pad) << c.what;
    EXPECT_EQ(d.stem1.relu, c.stem1_relu) << c.what;
    // The expected flag follows from the operator name the row chose, so the rows need no column
    // for it.
    EXPECT_EQ(d.stem3.relu, std::string(c.layout.op3) == "FusedMaxPoolConcatConvRelu") << c.what;
  }
}

TEST(RunCpuDetStem, SeededRunEqualsTheStandardOperators) {
  const StemShape layout;
  const OnnxLite stem_model = LoadBuilt(StemGraph(layout), 13);
  const OnnxLite standard = LoadBuilt(StandardGraph(layout), 13);
  // 16x32 is the smallest input accepted; the other two sizes mix odd and even sides to exercise
  // the rounding in the output size.
  for (auto [h, w] : {std::pair{37, 70}, std::pair{16, 32}, std::pair{64, 33}}) {
    const Tensor input = Input(h, w);
    StemResult result;
    ASSERT_TRUE(RunCpuDetStem(input, stem_model, result)) << h << "x" << w;
    // Two stride-2 steps equal one division by 4. For height 37 the kernel's path gives (37 - 1) /
    // 2 + 1 = 19, then (19 - 1) / 2 + 1 = 10, and here (37 - 1) / 4 + 1 = 10.
    const std::vector<int64_t> shape = {1, 16, (h - 1) / 4 + 1, (w - 1) / 4 + 1};
    EXPECT_EQ(result.output.shape, shape);
    EXPECT_EQ(result.output_name, "s3");
    EXPECT_EQ(result.skipped, (std::array<std::string, 3>{"s0", "s1", "s2"}));

    // The executor cannot run the fused stem node itself, so reaching "y" shows that the
    // seeded values made it skip the stem.
    std::unordered_map<std::string, Tensor> values;
    // The result is moved away here, so the checks on its fields have to come before this line.
    SeedStemValues(values, std::move(result));
    // The real picture is not handed to the executor, only a one-element placeholder, so "y" can
    // be right only if it was computed from the seeded stem output.
    EXPECT_EQ(values.at("x").shape, std::vector<int64_t>{1});
    const auto got = stem_model.Run(std::move(values));
    std::unordered_map<std::string, Tensor> plain;
    plain.emplace("x", input);
    const auto want = standard.Run(std::move(plain));
    const Tensor& y = got.at("y");
    const Tensor& ref = want.at("y");
    // Equal shapes are required first, because the loop below indexes both tensors with one
    // counter.
    ASSERT_EQ(y.shape, ref.shape);
    ASSERT_EQ(y.shape, shape);
    for (size_t i = 0; i < y.data.size(); ++i) {
      // The tolerance leaves room for rounding, as the two paths need not add their terms in the
      // same order.
      ASSERT_NEAR(y.data[i], ref.data[i], 1e-4f) << h << "x" << w << " at " << i;
    }
  }
}

TEST(RunCpuDetStem, Declines) {
  const OnnxLite model = LoadBuilt(StemGraph(StemShape{}), 13);
  StemResult result;
  // The switch counts when present, even empty.
  setenv("DIRUV_DISABLE_CPU_DET_STEM", "", 1);
  // The same input and model are accepted two lines below, so the switch alone causes this
  // refusal.
  EXPECT_FALSE(RunCpuDetStem(Input(32, 32), model, result));
  // Without this the remaining refusals would pass because of the switch and test nothing. The
  // success that follows also shows that the switch is looked up again on each call.
  unsetenv("DIRUV_DISABLE_CPU_DET_STEM");
  EXPECT_TRUE(RunCpuDetStem(Input(32, 32), model, result));

  // Height 15 and width 31 are each one below the minimum, while the other side is large enough.
  EXPECT_FALSE(RunCpuDetStem(Input(15, 64), model, result));
  EXPECT_FALSE(RunCpuDetStem(Input(64, 31), model, result));
  EXPECT_FALSE(RunCpuDetStem(Tensor({2, 3, 32, 32}, std::vector<float>(6144)), model, result));
  // One value short of 3 * 32 * 32 = 3072: 3071 / 3 = 1023 and 1023 / 32 = 31 rows, fewer than the
  // 32 promised. The batch of two and the four-channel input around it carry complete data, so
  // their shape alone is refused.
  EXPECT_FALSE(RunCpuDetStem(Tensor({1, 3, 32, 32}, std::vector<float>(3071)), model, result));
  EXPECT_FALSE(RunCpuDetStem(Tensor({1, 4, 32, 32}, std::vector<float>(4096)), model, result));

  // The fused kernel always computes the last convolution with padding 1; a graph that declares
  // another padding expects another output size, so the fast path leaves it to the executor.
  for (std::optional<std::vector<int64_t>> pads :
       {std::optional<std::vector<int64_t>>{}, std::optional(std::vector<int64_t>{0, 0, 0, 0}),
        std::optional(std::vector<int64_t>{2, 2, 2, 2})}) {
    StemShape s;
    s.pads3 = pads;
    const OnnxLite other = LoadBuilt(StemGraph(s), 13);
    DetStemDesc d;
    // The pattern itself still matches; it is the geometry check in RunCpuDetStem that refuses.
    // Missing pads read as zeros, so the three graphs give paddings 0, 0 and 2.
    ASSERT_TRUE(DescribeDetStem(other, d));
    EXPECT_NE(d.stem3.pad, 1);
    EXPECT_FALSE(RunCpuDetStem(Input(37, 70), other, result));
  }
  // A default-constructed model has nothing loaded, and the answer is false rather than an
  // exception.
  EXPECT_FALSE(RunCpuDetStem(Input(32, 32), OnnxLite(), result));

  // A later reader of the input would be computed from the placeholder the stem leaves there.
  StemShape reads_x;
  reads_x.extra_read_x = true;
  EXPECT_FALSE(RunCpuDetStem(Input(32, 32), LoadBuilt(StemGraph(reads_x), 13), result));
}

// The installed detector starts with a convolution, batch normalisation and a depthwise
// convolution, not with the max-pool stem: it takes the ordinary path.
TEST(RunCpuDetStem, TheInstalledDetectorHasNoMaxPoolStem) {
  const OnnxLite det(onnx_test::kDetectorModel, Backend::Cpu);
  DetStemDesc d;
  EXPECT_FALSE(DescribeDetStem(det, d));
  StemResult result;
  // 64x64 is above the minimum size, so the refusal does not come from the input's dimensions.
  EXPECT_FALSE(RunCpuDetStem(Input(64, 64), det, result));
}

}  // namespace
}  // namespace tavix::detail
