// The GPU-only executor and its batch replays without a device layer: what each entry checks
// before it asks the device, that it answers false after, and the host-side steps of a finished
// batch (CTC marks, the padded batch's checks, the width map) shown on their own.
#include "recognizer/exec/gpu_only.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "recognizer/exec/exec_test_util.h"
#include "recognizer/testing/onnx_writer.h"

namespace tavix::detail {
namespace {

using onnx_test::AttrInts;
using onnx_test::FloatTensor;
using onnx_test::GraphBuilder;

// A device that says yes to readiness and counts what it is asked; its buffers are host vectors.
class CountingDevice : public GpuDevice {
 public:
  bool Available() const noexcept override {
    ++asked;
    return true;
  }
  int32_t Status() const noexcept override { return status; }
  void Release(GpuBufferRef buffer) noexcept override { released.push_back(buffer.id); }
  bool Download(GpuBufferRef buffer, float* out, size_t count) noexcept override {
    const auto it = contents.find(buffer.id);
    if (it == contents.end() || it->second.size() < count) return false;
    std::copy_n(it->second.begin(), count, out);
    return true;
  }
  bool Top1(GpuBufferRef, int32_t* index, float* prob, int batch, int steps,
            int) noexcept override {
    if (!top1_works) return false;
    for (int i = 0; i < batch * steps; ++i) index[i] = 5, prob[i] = 0.5f;
    return true;
  }
  mutable int asked = 0;
  int32_t status = 0;
  bool top1_works = true;
  std::vector<uint64_t> released;
  std::unordered_map<uint64_t, std::vector<float>> contents;
};

class GpuOnlyTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = SetGpuDeviceForTest(&device_); }
  void TearDown() override { SetGpuDeviceForTest(previous_); }
  CountingDevice device_;

 private:
  GpuDevice* previous_ = nullptr;
};

GraphBuilder ReluGraph() {
  GraphBuilder g;
  g.Input("x", {1, 3, 4, 4}).Output("y").Node("Relu", {"x"}, {"y"});
  return g;
}

GpuValueMap OneDeviceValue(uint64_t id) {
  GpuValueMap map;
  map["x"] = {{1, 3, 4, 4}, {id, 192}};
  return map;
}

TEST(GpuOnly, WithoutADeviceEveryEntryAnswersFalse) {
  const OnnxLite model = LoadBuilt(ReluGraph(), 13);
  GpuValueMap out;
  CtcOutput ctc;
  EXPECT_FALSE(model.RunGpuOnly(nullptr, OneDeviceValue(7), nullptr, &out, false, nullptr));
  EXPECT_FALSE(model.RunGpuOnlyWith(OneDeviceValue(7), &out));
  EXPECT_FALSE(model.RecordBatchReplay(OneDeviceValue(7), &ctc));
  EXPECT_FALSE(model.RunBatchReplay(OneDeviceValue(7), {4}, &ctc));
  EXPECT_FALSE(model.FindReplayForResize({1, 3, 4, 4}, true).valid());
  EXPECT_FALSE(model.FindReplayForRgb({1, 3, 4, 4}, 1000, 1000).valid());
  const uint64_t keys[] = {1};
  EXPECT_FALSE(model.ReplayBatch(keys, 1, &ctc));
  model.ClearReplayGraphs();
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(ctc.batch, 0);
}

TEST_F(GpuOnlyTest, AReadyDeviceIsAskedButNoDeviceRunIsBuilt) {
  const OnnxLite model = LoadBuilt(ReluGraph(), 13);
  GpuValueMap out;
  EXPECT_FALSE(model.RunGpuOnlyWith(OneDeviceValue(7), &out));
  EXPECT_EQ(device_.asked, 1);
  EXPECT_TRUE(device_.released.empty());  // consumed inputs are dropped, not released
}

TEST_F(GpuOnlyTest, TheRgbFormChecksItsSourceBeforeAsking) {
  const OnnxLite model = LoadBuilt(ReluGraph(), 13);
  const RgbInputSource good{{9, 300}, 10, 10, 0, 0, 10, 10, 32, 32};
  const std::vector<std::function<void(RgbInputSource&)>> faults = {
      [](RgbInputSource& s) { s.page = {}; },       [](RgbInputSource& s) { s.src_width = 0; },
      [](RgbInputSource& s) { s.src_height = 0; },  [](RgbInputSource& s) { s.crop_width = 0; },
      [](RgbInputSource& s) { s.crop_height = 0; }, [](RgbInputSource& s) { s.dst_width = 0; },
      [](RgbInputSource& s) { s.dst_height = 0; },  [](RgbInputSource& s) { s.crop_x = -1; },
      [](RgbInputSource& s) { s.crop_y = -1; }};
  GpuValueMap out;
  for (size_t i = 0; i < faults.size(); ++i) {
    RgbInputSource s = good;
    faults[i](s);
    EXPECT_FALSE(model.RunGpuOnlyWith(s, &out)) << i;
  }
  EXPECT_EQ(device_.asked, 0);
  EXPECT_FALSE(model.RunGpuOnlyWith(good, &out));
  EXPECT_EQ(device_.asked, 1);
}

TEST_F(GpuOnlyTest, APaddedBatchWithoutWidthsRunsNothing) {
  const OnnxLite model = LoadBuilt(ReluGraph(), 13);
  CtcOutput ctc;
  ctc.batch = 3;
  EXPECT_FALSE(model.RunBatchReplay(OneDeviceValue(7), {}, &ctc));
  EXPECT_EQ(device_.asked, 0);
  EXPECT_FALSE(model.RunBatchReplay(OneDeviceValue(7), {4, 2}, &ctc));
  EXPECT_EQ(device_.asked, 1);
  EXPECT_EQ(ctc.batch, 3);  // untouched
  EXPECT_EQ(CurrentBatchWidths(), nullptr);
}

TEST_F(GpuOnlyTest, AGpuOnlyModelRunNamesWhyItFailed) {
  GraphBuilder g = ReluGraph();
  const OnnxLite model = LoadBuilt(g, 13, {}, Backend::GpuOnly);
  const auto message = [&] {
    std::unordered_map<std::string, Tensor> in;
    in["x"] = Tensor({1, 3, 4, 4}, std::vector<float>(48, 1.0f));
    try {
      model.Run(std::move(in));
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message(), "diruv ONNX: GPU-only graph contains an unsupported Vulkan operator");
  device_.status = kGpuDeviceLost;
  EXPECT_EQ(message(), "diruv ONNX: GPU-only Vulkan graph failed: VK_ERROR_DEVICE_LOST");
}

TEST(GpuOnly, ReplayKeysFollowTheShapeTheCtcFlagAndThePageSize) {
  const OnnxLite model = LoadBuilt(ReluGraph(), 13);
  const uint64_t base = reinterpret_cast<uintptr_t>(&model.impl());
  EXPECT_EQ(model.ReplayKey({}, false, 0, 0), base);
  EXPECT_EQ(model.ReplayKey({}, true, 0, 0), base ^ 1);
  EXPECT_EQ(model.ReplayKey({2, 3}, false, 0, 0),
            (((base * 1315423911ull) ^ 2) * 1315423911ull) ^ 3);
  EXPECT_EQ(model.ReplayKey({}, false, 4, -1),
            (((base * 1315423911ull) ^ 4) * 2654435761ull) ^ ~uint64_t{0} ^ 0x9e3779b97f4a7c15ull);
}

CtcOutput Ctc(int32_t batch, int32_t steps, std::vector<int32_t> classes) {
  CtcOutput out;
  out.batch = batch;
  out.steps = steps;
  out.classes = std::move(classes);
  out.probs.assign(out.classes.size(), 0.9f);
  return out;
}

TEST(GpuOnly, BlanksAndRepeatsLoseTheirProbabilityButKeepTheirClass) {
  CtcOutput out = Ctc(2, 4, {3, 3, 0, 3, 3, 4, 4, 0});
  MarkBlanksAndRepeats(out);
  EXPECT_EQ(out.classes, (std::vector<int32_t>{3, 3, 0, 3, 3, 4, 4, 0}));
  // Item 1 starts with the class item 0 ended on: no repeat across items.
  EXPECT_EQ(out.probs, (std::vector<float>{0.9f, 0, 0, 0.9f, 0.9f, 0.9f, 0, 0}));
}

TEST(GpuOnly, APaddedBatchNeedsEveryLengthWithinItsSteps) {
  struct Row {
    std::vector<int32_t> lengths;
    size_t widths;
    bool ok;
  };
  for (const Row& row : {Row{{3, 1}, 2, true}, Row{{3, 0}, 2, false}, Row{{4, 1}, 2, false},
                         Row{{3}, 2, false}, Row{{3, 1}, 3, false}}) {
    CtcOutput out = Ctc(2, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(AcceptBatchReplay(out, row.lengths, row.widths), row.ok);
    if (row.ok) {
      EXPECT_EQ(out.offsets, (std::vector<int64_t>{0, 3}));
      EXPECT_EQ(out.lengths, row.lengths);
    }
  }
}

TEST_F(GpuOnlyTest, ABatchOutputTakesTheReplayGraphsCtcBuffersOrTheDevicesTop1) {
  GpuReplayGraph graph;
  graph.output = {11, 24};
  graph.ctc_index = {12, 4};
  graph.ctc_prob = {13, 4};
  graph.batch = 1, graph.steps = 4, graph.classes = 6;
  device_.contents[12] = {2.9f, 2.0f, 0.0f, 5.0f};
  device_.contents[13] = {0.5f, 0.6f, 0.7f, 0.8f};
  const auto output = [](uint64_t id, std::vector<int64_t> shape) {
    GpuValueMap map;
    map["logits"] = {std::move(shape), {id, 24}};
    return map;
  };
  CtcOutput out;
  GpuValueMap from_graph = output(11, {1, 4, 6});
  ASSERT_TRUE(CtcFromDeviceOutput(from_graph, {graph}, out));
  EXPECT_EQ(out.classes, (std::vector<int32_t>{2, 2, 0, 5}));  // truncated toward zero
  EXPECT_EQ(out.probs, (std::vector<float>{0.5f, 0, 0, 0.8f}));
  GpuValueMap no_graph = output(21, {1, 4, 6});
  ASSERT_TRUE(CtcFromDeviceOutput(no_graph, {graph}, out));
  EXPECT_EQ(out.classes, (std::vector<int32_t>{5, 5, 5, 5}));
  EXPECT_EQ(out.probs, (std::vector<float>{0.5f, 0, 0, 0}));
  device_.top1_works = false;
  GpuValueMap failing = output(22, {1, 4, 6});
  EXPECT_FALSE(CtcFromDeviceOutput(failing, {graph}, out));
  EXPECT_EQ(out.batch, 0);
  EXPECT_TRUE(out.classes.empty());
  GpuValueMap bad_shape = output(23, {1, 4});
  EXPECT_FALSE(CtcFromDeviceOutput(bad_shape, {graph}, out));
  GpuValueMap two = output(24, {1, 4, 6});
  two["other"] = {{1, 4, 6}, {25, 24}};
  EXPECT_FALSE(CtcFromDeviceOutput(two, {graph}, out));
  // Every output buffer was released, whatever the answer.
  std::sort(device_.released.begin(), device_.released.end());
  EXPECT_EQ(device_.released, (std::vector<uint64_t>{11, 21, 22, 23, 24, 25}));
}

TEST(GpuOnly, TheWidthMapFollowsConvolutionsPoolsAndWidthPreservingNodes) {
  GraphBuilder g;
  g.Input("x", {2, 3, 8, -1}).Output("y");
  g.Initializer(FloatTensor("w", {3, 3, 3, 3}, std::vector<float>(81, 0.1f)))
      .Node("Conv", {"x", "w"}, {"c"}, {AttrInts("pads", {1, 1, 1, 1})})
      .Node("Relu", {"c"}, {"r"})
      .Node("AveragePool", {"r"}, {"p"},
            {AttrInts("kernel_shape", {1, 2}), AttrInts("strides", {1, 2})})
      .Node("Sigmoid", {"p"}, {"y"});
  const OnnxLite model = LoadBuilt(g, 13, {.rewrite = false});
  const auto map = BuildBatchWidthMap(model.impl(), "x", {10, 7});
  EXPECT_EQ(map.at("c"), (std::vector<int32_t>{10, 7}));
  EXPECT_EQ(map.at("p"), (std::vector<int32_t>{5, 3}));
  EXPECT_EQ(map.at("y"), (std::vector<int32_t>{5, 3}));
  // Widths that reach 0 end the map; a convolution's are at least 1.
  EXPECT_TRUE(BuildBatchWidthMap(LoadBuilt(ReluGraph(), 13).impl(), "x", {10, 0}).empty());
  EXPECT_EQ(BuildBatchWidthMap(model.impl(), "x", {10, 0}).at("c"), (std::vector<int32_t>{10, 1}));
  EXPECT_TRUE(BuildBatchWidthMap(model.impl(), "other", {10}).empty());

  GraphBuilder shape;
  shape.Input("x", {1, 3, 8, 8}).Output("s").Node("Shape", {"x"}, {"s"});
  EXPECT_TRUE(
      BuildBatchWidthMap(LoadBuilt(shape, 13, {.rewrite = false}).impl(), "x", {8}).empty());
}

}  // namespace
}  // namespace tavix::detail
