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
#include "recognizer/exec/gpu_only_test_graphs.h"
#include "recognizer/exec/gpu_only_test_util.h"
#include "recognizer/testing/onnx_writer.h"

namespace tavix::detail {
namespace {

using onnx_test::AttrInts;
using onnx_test::FloatTensor;
using onnx_test::GraphBuilder;

// A device that says yes to readiness and counts what it is asked; its buffers are host vectors.
class CountingDevice : public GpuDevice {
 public:
  // The counter is mutable because this query is const. Tests read it to tell a refusal made
  // before the device was consulted (0) from one made after (1).
  bool Available() const noexcept override {
    ++asked;
    return true;
  }
  int32_t Status() const noexcept override { return status; }
  void Release(GpuBufferRef buffer) noexcept override { released.push_back(buffer.id); }
  // Reads succeed only for ids a test has placed in contents, and only when that vector holds at
  // least count floats. A longer vector is fine: just its first count values are copied.
  bool Download(GpuBufferRef buffer, float* out, size_t count) noexcept override {
    const auto it = contents.find(buffer.id);
    if (it == contents.end() || it->second.size() < count) return false;
    std::copy_n(it->second.begin(), count, out);
    return true;
  }
  // Ignores the buffer and reports class 5 at 0.5 for each of the batch * steps entries, so a
  // result built from this call can't be confused with one read from contents.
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

// Installs a fresh CountingDevice for each test and puts the previous device back in TearDown,
// which runs before device_ is destroyed, so the global pointer does not outlive it.
class GpuOnlyTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = SetGpuDeviceForTest(&device_); }
  void TearDown() override { SetGpuDeviceForTest(previous_); }
  CountingDevice device_;

 private:
  GpuDevice* previous_ = nullptr;
};

// The smallest graph that still has a device input: one Relu over a fixed shape of 1 * 3 * 4 * 4 =
// 48 values.
GraphBuilder ReluGraph() {
  GraphBuilder g;
  g.Input("x", {1, 3, 4, 4}).Output("y").Node("Relu", {"x"}, {"y"});
  return g;
}

// The shape matches ReluGraph's input, and 192 is its size in bytes: 48 floats of 4 bytes. The id
// is the caller's choice, so a test can look for it among the released buffers.
GpuValueMap OneDeviceValue(uint64_t id) {
  GpuValueMap map;
  map["x"] = {{1, 3, 4, 4}, {id, 192}};
  return map;
}

// A plain TEST, so no fixture installs a device here. The outputs are checked too: a refused call
// must leave the map empty and the batch at 0.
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

// CountingDevice answers that it is ready but overrides nothing that allocates or dispatches, so
// the run gets past the readiness question and then fails. The input was handed over with the
// call, hence buffer 7 must be released exactly once even though no output is produced.
TEST_F(GpuOnlyTest, AReadyDeviceThatCannotDispatchFailsTheRunAndReleasesItsInputs) {
  const OnnxLite model = LoadBuilt(ReluGraph(), 13);
  GpuValueMap out;
  EXPECT_FALSE(model.RunGpuOnlyWith(OneDeviceValue(7), &out));
  EXPECT_EQ(device_.asked, 1);
  EXPECT_EQ(device_.released, (std::vector<uint64_t>{7}));  // the consumed input is the run's
  EXPECT_TRUE(out.empty());
}

TEST_F(GpuOnlyTest, TheRgbFormChecksItsSourceBeforeAsking) {
  const OnnxLite model = LoadBuilt(ReluGraph(), 13);
  // A 10 x 10 page at 3 bytes a pixel gives the 300 bytes, and the crop covers the whole page.
  // Each fault below breaks one field of a copy, so no other field can be the cause of the
  // refusal.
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
  // Nine refusals without one question to the device. The intact source then raises the count to
  // 1, which shows that the zero came from the checks and not from a path that never asks.
  EXPECT_EQ(device_.asked, 0);
  EXPECT_FALSE(model.RunGpuOnlyWith(good, &out));
  EXPECT_EQ(device_.asked, 1);
}

TEST_F(GpuOnlyTest, APaddedBatchWithoutWidthsRunsNothing) {
  const OnnxLite model = LoadBuilt(ReluGraph(), 13);
  CtcOutput ctc;
  // A marker value: if a failing call reset or filled the result, the batch would no longer be 3
  // at the end.
  ctc.batch = 3;
  EXPECT_FALSE(model.RunBatchReplay(OneDeviceValue(7), {}, &ctc));
  EXPECT_EQ(device_.asked, 0);
  EXPECT_FALSE(model.RunBatchReplay(OneDeviceValue(7), {4, 2}, &ctc));
  EXPECT_EQ(device_.asked, 1);
  EXPECT_EQ(ctc.batch, 3);  // untouched
  // The widths of a padded batch are visible only while it runs. If they survived this failed run,
  // a later batch could pick up lengths that are not its own.
  EXPECT_EQ(CurrentBatchWidths(), nullptr);
}

TEST_F(GpuOnlyTest, AGpuOnlyModelRunNamesWhyItFailed) {
  GraphBuilder g = ReluGraph();
  const OnnxLite model = LoadBuilt(g, 13, {}, Backend::GpuOnly);
  // Builds the input anew on each call because Run is given it by move, and turns the exception
  // into its text so both failures can be compared as strings.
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
  // Same model and same input as before; only the device's status differs, and that alone selects
  // the second message.
  device_.status = kGpuDeviceLost;
  EXPECT_EQ(message(), "diruv ONNX: GPU-only Vulkan graph failed: VK_ERROR_DEVICE_LOST");
}

TEST(GpuOnly, ReplayKeysFollowTheShapeTheCtcFlagAndThePageSize) {
  const OnnxLite model = LoadBuilt(ReluGraph(), 13);
  // Keys start from the address of the model's implementation, so they mean something only within
  // this process and for this model object. With no dimensions, no flag and no page size the key
  // is that address unchanged.
  const uint64_t base = reinterpret_cast<uintptr_t>(&model.impl());
  EXPECT_EQ(model.ReplayKey({}, false, 0, 0), base);
  EXPECT_EQ(model.ReplayKey({}, true, 0, 0), base ^ 1);
  // Each dimension multiplies the key and then XORs itself in, so order counts: {2, 3} and {3, 2}
  // give different keys. The products wrap modulo 2^64, as unsigned arithmetic does.
  EXPECT_EQ(model.ReplayKey({2, 3}, false, 0, 0),
            (((base * 1315423911ull) ^ 2) * 1315423911ull) ^ 3);
  // A page height of -1 is sign-extended to 64 bits, which is why the expected value XORs with all
  // ones and not with 0xffffffff.
  EXPECT_EQ(model.ReplayKey({}, false, 4, -1),
            (((base * 1315423911ull) ^ 4) * 2654435761ull) ^ ~uint64_t{0} ^ 0x9e3779b97f4a7c15ull);
}

// Gives every step the same nonzero probability, so a step that a later call marks shows up as 0.
// The caller must pass batch * steps classes; nothing here checks it.
CtcOutput Ctc(int32_t batch, int32_t steps, std::vector<int32_t> classes) {
  CtcOutput out;
  out.batch = batch;
  out.steps = steps;
  out.classes = std::move(classes);
  out.probs.assign(out.classes.size(), 0.9f);
  return out;
}

TEST(GpuOnly, BlanksAndRepeatsLoseTheirProbabilityButKeepTheirClass) {
  // Class 0 is the blank. In item 0 the second 3 repeats its neighbour and loses its probability,
  // the 0 loses its own as a blank, and the last 3 keeps 0.9 because the blank separates it from
  // the earlier ones.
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
  // In order: a valid pair, a length of 0, a length of 4 where there are 3 steps, one length for
  // two items, and two lengths against three widths. Lengths, widths and batch must all agree in
  // number, and each length must lie in 1..steps.
  for (const Row& row : {Row{{3, 1}, 2, true}, Row{{3, 0}, 2, false}, Row{{4, 1}, 2, false},
                         Row{{3}, 2, false}, Row{{3, 1}, 3, false}}) {
    CtcOutput out = Ctc(2, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(AcceptBatchReplay(out, row.lengths, row.widths), row.ok);
    if (row.ok) {
      // Item 1 begins at 3, one full row of 3 steps after item 0.
      EXPECT_EQ(out.offsets, (std::vector<int64_t>{0, 3}));
      EXPECT_EQ(out.lengths, row.lengths);
    }
  }
}

TEST_F(GpuOnlyTest, ABatchOutputTakesTheReplayGraphsCtcBuffersOrTheDevicesTop1) {
  GpuReplayGraph graph;
  // A device output is matched to a replay graph by its buffer: an output with id 11 belongs to
  // this graph, so its classes and probabilities come from buffers 12 and 13. Other ids fall back
  // to the device's Top1.
  graph.output = {11, 24};
  graph.ctc_index = {12, 4};
  graph.ctc_prob = {13, 4};
  graph.batch = 1, graph.steps = 4, graph.classes = 6;
  // Class indices arrive as floats. 2.9 and 2.0 both become 2, so the second counts as a repeat
  // and its 0.6 turns into 0; the 0 is a blank and drops its 0.7.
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
  // Top1 gives 5 at 0.5 for all four steps, and the same marking then leaves only the first of the
  // repeats with a probability.
  EXPECT_EQ(out.probs, (std::vector<float>{0.5f, 0, 0, 0}));
  device_.top1_works = false;
  GpuValueMap failing = output(22, {1, 4, 6});
  EXPECT_FALSE(CtcFromDeviceOutput(failing, {graph}, out));
  // out still held the previous successful result, so these checks show that a failure clears it
  // instead of leaving stale classes behind.
  EXPECT_EQ(out.batch, 0);
  EXPECT_TRUE(out.classes.empty());
  GpuValueMap bad_shape = output(23, {1, 4});
  EXPECT_FALSE(CtcFromDeviceOutput(bad_shape, {graph}, out));
  // Exactly one output is expected. With two the call is refused, yet both buffers, 24 and 25,
  // have to be released.
  GpuValueMap two = output(24, {1, 4, 6});
  two["other"] = {{1, 4, 6}, {25, 24}};
  EXPECT_FALSE(CtcFromDeviceOutput(two, {graph}, out));
  // Every output buffer was released, whatever the answer.
  std::sort(device_.released.begin(), device_.released.end());
  // Sorted first, so the order of release within a call does not matter. Buffers 12 and 13 are
  // absent: they belong to the replay graph and must survive for its next use.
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
  // The map holds one width per batch item for each value name. The 3-wide convolution with
  // padding 1 keeps 10 and 7; the pool of width 2 and stride 2 gives (10 - 2) / 2 + 1 = 5 and,
  // rounding down, (7 - 2) / 2 + 1 = 3.
  const auto map = BuildBatchWidthMap(model.impl(), "x", {10, 7});
  EXPECT_EQ(map.at("c"), (std::vector<int32_t>{10, 7}));
  EXPECT_EQ(map.at("p"), (std::vector<int32_t>{5, 3}));
  EXPECT_EQ(map.at("y"), (std::vector<int32_t>{5, 3}));
  // Widths that reach 0 end the map; a convolution's are at least 1.
  EXPECT_TRUE(BuildBatchWidthMap(LoadBuilt(ReluGraph(), 13).impl(), "x", {10, 0}).empty());
  EXPECT_EQ(BuildBatchWidthMap(model.impl(), "x", {10, 0}).at("c"), (std::vector<int32_t>{10, 1}));
  EXPECT_TRUE(BuildBatchWidthMap(model.impl(), "other", {10}).empty());

  // The output of Shape is a list of dimensions and has no width axis to follow, so the whole map
  // comes back empty, not just the entry for s.
  GraphBuilder shape;
  shape.Input("x", {1, 3, 8, 8}).Output("s").Node("Shape", {"x"}, {"s"});
  EXPECT_TRUE(
      BuildBatchWidthMap(LoadBuilt(shape, 13, {.rewrite = false}).impl(), "x", {8}).empty());
}

using gpu_test::Ramp;
using gpu_test::ResidualGraph;
using gpu_test::TinyRecognizer;

// device_ is declared before scope_, which holds its address. Members are destroyed in reverse
// order, so the scope ends while the device still exists.
class HostGpuOnlyTest : public ::testing::Test {
 protected:
  gpu_test::HostDevice device_;
  gpu_test::ScopedDevice scope_{&device_};
};

TEST_F(HostGpuOnlyTest, AWholeRunOnTheDeviceGivesTheCpuValuesAndKeepsOnlyItsConstants) {
  const OnnxLite model = LoadBuilt(ResidualGraph(), 13, {.rewrite = false});
  const OnnxLite cpu = LoadBuilt(ResidualGraph(), 13, {.rewrite = false});
  std::unordered_map<std::string, Tensor> in;
  in["x"] = Ramp({1, 2, 3, 4}, 0.3f);
  // The reference values come from a second model, so nothing cached by the device run can
  // influence them.
  const Tensor want = cpu.Run(in).at("y");
  std::unordered_map<std::string, Tensor> host_out;
  ASSERT_TRUE(model.RunGpuOnly(&in, {}, &host_out, nullptr, false, nullptr));
  ASSERT_EQ(host_out.at("y").shape, want.shape);
  for (size_t i = 0; i < want.data.size(); ++i) {
    EXPECT_NEAR(host_out.at("y").data[i], want.data[i], 1e-6f) << i;
  }
  EXPECT_TRUE(device_.LiveTransient().empty());
  EXPECT_EQ(device_.bad_releases, 0);
  EXPECT_GT(device_.taken_over, 0);  // single-reader values hand their buffers on
  const size_t constants = device_.live.size();
  // The graph's weight w and bias b. They stay on the device between runs, while LiveTransient
  // covers the buffers that must be gone when a run ends.
  EXPECT_EQ(constants, 2u);
  // A second run uploads no constant again; a new device generation replaces them.
  ASSERT_TRUE(model.RunGpuOnly(&in, {}, &host_out, nullptr, false, nullptr));
  EXPECT_EQ(std::count(device_.labels.begin(), device_.labels.end(), "w"), 1);
  device_.NewGeneration();
  ASSERT_TRUE(model.RunGpuOnly(&in, {}, &host_out, nullptr, false, nullptr));
  EXPECT_EQ(std::count(device_.labels.begin(), device_.labels.end(), "w"), 2);
  // The count is unchanged although w was uploaded again, so the new generation's constants took
  // the place of the old ones and were not added to them.
  EXPECT_EQ(device_.live.size(), constants);
  // Also gives up the constants kept on the device, after which nothing is live. The final
  // bad_releases check covers this cleanup as well.
  model.ClearReplayGraphs();
  EXPECT_TRUE(device_.live.empty());
  EXPECT_EQ(device_.bad_releases, 0);
}

TEST_F(HostGpuOnlyTest, DeviceOutputsAreTheCallersAndAGpuOnlyModelRunsOnTheDevice) {
  const OnnxLite model = LoadBuilt(ResidualGraph(), 13, {.rewrite = false}, Backend::GpuOnly);
  std::unordered_map<std::string, Tensor> in;
  in["x"] = Ramp({1, 2, 3, 4}, 0.3f);
  // in is passed without a move, so its x is still there to be uploaded by hand below.
  EXPECT_EQ(model.Run(in).at("y").shape, (std::vector<int64_t>{1, 2, 3, 4}));
  GpuValueMap inputs, outputs;
  const GpuBufferRef x = device_.Allocate(24 * sizeof(float), "caller-x", false);
  ASSERT_TRUE(device_.Upload(x, in["x"].data.data(), 24 * sizeof(float)));
  inputs["x"] = {{1, 2, 3, 4}, x};
  // Moving the map hands the buffer x to the run, which has to release it. That is why just one
  // transient buffer, the output, remains afterwards.
  ASSERT_TRUE(model.RunGpuOnlyWith(std::move(inputs), &outputs));
  ASSERT_EQ(outputs.size(), 1u);
  const GpuTensorDesc y = outputs.at("y");
  EXPECT_EQ(y.shape, (std::vector<int64_t>{1, 2, 3, 4}));
  // Only the output is left, and it is the caller's to release.
  EXPECT_EQ(device_.LiveTransient().size(), 1u);
  EXPECT_NE(device_.Find(y.buffer), nullptr);
}

TEST_F(HostGpuOnlyTest, AFailedRunReleasesEverythingItHeldAndNamesALostDevice) {
  // lose_at is the number of the dispatch at which the device is lost, with 0 for never; refuse is
  // the label of a buffer whose allocation fails, with an empty string for none.
  struct Row {
    const char* what;
    int lose_at = 0;
    bool submit = true;
    std::string refuse;
    const char* message;
  };
  const char* unsupported = "diruv ONNX: GPU-only graph contains an unsupported Vulkan operator";
  const char* lost = "diruv ONNX: GPU-only Vulkan graph failed: VK_ERROR_DEVICE_LOST";
  for (const Row& row :
       {Row{"lost at the first node", 1, true, "", lost}, Row{"lost mid-run", 3, true, "", lost},
        Row{"submission fails", 0, false, "", unsupported},
        Row{"an intermediate cannot be allocated", 0, true, "c", unsupported},
        Row{"the input cannot be uploaded", 0, true, "x", unsupported}}) {
    SCOPED_TRACE(row.what);
    // Each row gets its own device, since a lost status would carry over into the next one. The
    // model is declared last and so is destroyed while the device is still there.
    gpu_test::HostDevice device;
    gpu_test::ScopedDevice scope(&device);
    device.lose_at_dispatch = row.lose_at;
    device.submit_works = row.submit;
    device.refuse_label = row.refuse;
    const OnnxLite model = LoadBuilt(ResidualGraph(), 13, {.rewrite = false}, Backend::GpuOnly);
    std::unordered_map<std::string, Tensor> in;
    in["x"] = Ramp({1, 2, 3, 4}, 0.3f);
    std::unordered_map<std::string, Tensor> out;
    EXPECT_FALSE(model.RunGpuOnly(&in, {}, &out, nullptr, false, nullptr));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(device.LiveTransient().empty());
    EXPECT_EQ(device.bad_releases, 0);
    // The loss persists after the failed call, so the Run below on the same device reports the
    // lost device and not an unsupported operator.
    EXPECT_EQ(device.status, row.lose_at != 0 ? kGpuDeviceLost : 0);
    try {
      model.Run(in);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), row.message);
    }
  }
}

TEST_F(HostGpuOnlyTest, APaddedBatchGivesEveryItemItsOwnResultAndLength) {
  const OnnxLite model = LoadBuilt(TinyRecognizer(), 13, {.rewrite = false});
  const OnnxLite cpu = LoadBuilt(TinyRecognizer(), 13, {.rewrite = false});
  // Item 0 is 6 wide, item 1 only 3: its columns 3..5 are the zeros a crop's padding leaves.
  Tensor batch = Ramp({2, 1, 1, 6}, 0.4f);
  // Item 1 occupies values 6..11, so its columns 3..5 are the values 9..11.
  for (size_t i = 9; i < 12; ++i) batch.data[i] = 0.0f;
  const GpuBufferRef x = device_.Allocate(12 * sizeof(float), "ocr-rec-input-batch", false);
  ASSERT_TRUE(device_.Upload(x, batch.data.data(), 12 * sizeof(float)));
  GpuValueMap inputs;
  inputs["x"] = {batch.shape, x};
  CtcOutput out;
  ASSERT_TRUE(model.RunBatchReplay(std::move(inputs), {6, 3}, &out));
  EXPECT_EQ(out.lengths, (std::vector<int32_t>{6, 3}));
  EXPECT_EQ(out.offsets, (std::vector<int64_t>{0, 6}));
  // Why the mask is needed: in item 1, c1's column 3 is computed from input column 2 plus a bias
  // and is not zero, though the input there is. The second convolution reads it for step 2, where
  // the item run alone would see zero padding.
  EXPECT_EQ(device_.masks, 1);  // c1 before the second convolution; x came masked
  EXPECT_TRUE(device_.LiveTransient().empty());
  // Each item alone on the CPU, at its own width.
  for (int item = 0; item < 2; ++item) {
    const int width = item == 0 ? 6 : 3;
    std::unordered_map<std::string, Tensor> alone;
    alone["x"] = Tensor(
        {1, 1, 1, width},
        std::vector<float>(batch.data.begin() + item * 6, batch.data.begin() + item * 6 + width));
    const CtcOutput want = cpu.RunCtcTop1(std::move(alone));
    // Only the steps within the item's own width are compared; item 1's steps 3..5 are padding and
    // have no counterpart in the run alone. Rows in the batch result are 6 steps apart whatever
    // the item's length.
    for (int t = 0; t < width; ++t) {
      EXPECT_EQ(out.classes[size_t(item * 6 + t)], want.classes[size_t(t)]) << item << " " << t;
      EXPECT_NEAR(out.probs[size_t(item * 6 + t)], want.probs[size_t(t)], 1e-6f) << item << t;
    }
  }
  // The same batch without widths runs as equal items (no masks) through the same graph.
  const GpuBufferRef again = device_.Allocate(12 * sizeof(float), "ocr-rec-input-batch", false);
  ASSERT_TRUE(device_.Upload(again, batch.data.data(), 12 * sizeof(float)));
  GpuValueMap equal;
  equal["x"] = {batch.shape, again};
  CtcOutput plain;
  ASSERT_TRUE(model.RecordBatchReplay(std::move(equal), &plain));
  EXPECT_EQ(plain.batch, 2);
  EXPECT_TRUE(plain.lengths.empty());
  // The counter runs on from the first batch, so a value still at 1 means this run masked nothing.
  EXPECT_EQ(device_.masks, 1);
  EXPECT_TRUE(device_.LiveTransient().empty());
}

TEST(GpuOnly, SegmentLengthsAreWholeNumbersAboveZero) {
  struct Row {
    const char* text;
    uint32_t nodes;
  };
  // Anything but a complete positive number gives the default of 20, including text that a lenient
  // parser would accept in part: "7x", or " 5" with its leading space. The last row is above
  // 4294967295, the largest value a uint32_t holds.
  for (const Row& row : {Row{nullptr, 20}, Row{"", 20}, Row{"0", 20}, Row{"7", 7}, Row{"7x", 20},
                         Row{"-3", 20}, Row{" 5", 20}, Row{"99999999999", 20}}) {
    EXPECT_EQ(GpuOnlySegmentNodesFrom(row.text), row.nodes) << (row.text ? row.text : "unset");
  }
}

Tensor List(std::vector<int64_t> shape, std::vector<float> data) {
  Tensor t;
  t.shape = std::move(shape);
  t.data = std::move(data);
  return t;
}

TEST(GpuOnly, HostSlicesTakeOneAxisWithStepOneAndClampTheirBounds) {
  struct Row {
    std::vector<float> starts, ends, axes, steps;  // axes, steps: empty when not given
    bool served;
    std::vector<float> values;
  };
  const Tensor dims = List({4}, {1, 3, 48, 320});
  // Against the length 4, -2 becomes 2 and 1000 is cut to 4, giving {48, 320}; -9 becomes -5 and
  // then 0. An axis of -0.0 equals 0 and is accepted. Equal bounds are served as an empty list,
  // but an end before the begin, axis 1 or step 2 is refused.
  for (const Row& row : {Row{{1}, {3}, {}, {}, true, {3, 48}},
                         Row{{-2}, {1000}, {0}, {1}, true, {48, 320}},
                         Row{{-9}, {1}, {-0.0f}, {}, true, {1}},
                         Row{{2}, {2}, {}, {}, true, {}},
                         Row{{3}, {1}, {}, {}, false, {}},
                         Row{{0}, {2}, {1}, {}, false, {}},
                         Row{{0}, {4}, {0}, {2}, false, {}}}) {
    Node node;
    node.op_type = "Slice";
    std::vector<Tensor> held = {dims, List({1}, row.starts),
                                List({1}, row.ends)};
    // Inputs are found by position, axes at 3 and steps at 4. If only steps were given, an empty
    // tensor would hold the axes place, and an empty tensor counts as the default.
    if (!row.axes.empty() || !row.steps.empty()) {
      held.push_back(row.axes.empty() ? Tensor{} : List({1}, row.axes));
    }
    if (!row.steps.empty()) held.push_back(List({1}, row.steps));
    std::vector<const Tensor*> inputs;
    // The pointers are taken only after held is complete; a later push_back could reallocate it
    // and leave them dangling.
    for (const Tensor& t : held) inputs.push_back(&t);
    Tensor out;
    const bool served = HostShapeStep(node, inputs, 13, out);
    EXPECT_EQ(served, row.served) << row.starts[0] << ":" << row.ends[0];
    if (served) EXPECT_EQ(out.data, row.values) << row.starts[0] << ":" << row.ends[0];
  }
  // A slice of anything but a dimension list is refused.
  Node node;
  node.op_type = "Slice";
  const Tensor square = List({2, 2}, {1, 2, 3, 4});
  const Tensor s = List({1}, {0}), e = List({1}, {1});
  Tensor out;
  // The bounds 0 and 1 would be valid for a list, so the rank of 2 is the sole reason for the
  // refusal.
  EXPECT_FALSE(HostShapeStep(node, {&square, &s, &e}, 13, out));
}

}  // namespace
}  // namespace tavix::detail
