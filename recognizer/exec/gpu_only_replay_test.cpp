// The GPU-only executor on the host stand-in device: recorded command graphs replayed for a
// repeated input geometry, their eviction, checkpoints and segment boundaries, and what every
// failure leaves behind (nothing).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "recognizer/exec/exec_test_util.h"
#include "recognizer/exec/gpu_only.h"
#include "recognizer/exec/gpu_only_test_graphs.h"
#include "recognizer/exec/gpu_only_test_util.h"
#include "recognizer/testing/onnx_writer.h"
#include "testing/support/scoped_env.h"

// A namespace of its own: the test sources are compiled as one unit.
namespace tavix::detail::gpu_replay {
namespace {

using norvalet::testsupport::ScopedEnv;
using onnx_test::GraphBuilder;
using HostMap = std::unordered_map<std::string, Tensor>;

using gpu_test::Ramp;

// The default ResidualGraph, whose five nodes in order give c, r, a, m and y. The checkpoint test
// calls ResidualGraph(true) itself when it needs the graph only as far as a.
onnx_test::GraphBuilder Residual() { return gpu_test::ResidualGraph(); }
onnx_test::GraphBuilder Recognizer() { return gpu_test::TinyRecognizer(); }

// Returns what run wrote to stderr, and nothing about its success. An ASSERT inside the lambda
// leaves only the lambda, so the calling test still goes on to its own checks. Captures of stderr
// cannot nest, so run must not call Printed again.
std::string Printed(const std::function<void()>& run) {
  ::testing::internal::CaptureStderr();
  run();
  return ::testing::internal::GetCapturedStderr();
}

// The lines of `text` that begin with `prefix`.
std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  size_t at = 0;
  // Walks the text one line at a time. A last line without a newline ends at the text's size, and
  // at then moves one past it, which stops the loop: for "a\nb" the second pass has end = 3 and at
  // = 4.
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    // Searching backwards from position 0 can match only at the very start, so a prefix found
    // later in the line does not count.
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
    at = end + 1;
  }
  return out;
}

// Runs with graph replay switched on, against a device that counts recordings, replays and live
// buffers. Members are destroyed in reverse order, so the scope that installs the device ends
// before the device it points to.
class Replay : public ::testing::Test {
 protected:
  // The tensor on the device as a caller's input of the run.
  GpuValueMap OnDevice(const Tensor& t, const char* label = "caller-x") {
    // The tests do not release this buffer themselves: it goes into the run with the map.
    // ExpectNothingLeft, which wants no live buffer at all, therefore also proves that the
    // caller's input was released.
    const GpuBufferRef b = device_.Allocate(t.data.size() * sizeof(float), label, false);
    EXPECT_TRUE(device_.Upload(b, t.data.data(), t.data.size() * sizeof(float)));
    GpuValueMap map;
    map["x"] = {t.shape, b};
    return map;
  }
  // The whole-graph result from a device input, downloaded.
  bool RunFromDevice(const OnnxLite& model, const Tensor& x, Tensor& y) {
    HostMap out;
    // The input comes from the device and the result goes to host memory; the null arguments are
    // the host inputs, the device outputs and the RGB source. On failure y keeps its old contents.
    if (!model.RunGpuOnly(nullptr, OnDevice(x), &out, nullptr, false, nullptr)) return false;
    y = out.at("y");
    return true;
  }
  // The stored graphs must be cleared first, because they hold buffers between runs on purpose.
  // Whatever is still live after that was leaked by a run, and a non-zero bad_releases means a
  // buffer was released wrongly.
  void ExpectNothingLeft(const OnnxLite& model) {
    model.ClearReplayGraphs();
    EXPECT_TRUE(device_.live.empty());
    EXPECT_EQ(device_.bad_releases, 0);
  }

  ScopedEnv replay_{"DIRUV_ENABLE_GPU_GRAPH_REPLAY", ""};
  gpu_test::HostDevice device_;
  gpu_test::ScopedDevice scope_{&device_};
};

void ExpectSame(const Tensor& got, const Tensor& want, const char* what) {
  // A shape mismatch leaves this helper before any element is read, but it does not stop the
  // calling test.
  ASSERT_EQ(got.shape, want.shape) << what;
  for (size_t i = 0; i < want.data.size(); ++i) {
    EXPECT_NEAR(got.data[i], want.data[i], 1e-6f) << what << " " << i;
  }
}

TEST_F(Replay, ARepeatedGeometryReplaysItsRecordingWithTheNewInput) {
  const OnnxLite model = LoadBuilt(Residual(), 13, {.rewrite = false});
  const OnnxLite cpu = LoadBuilt(Residual(), 13, {.rewrite = false});
  // The key has to be built from the same shape, CTC flag and source size as the run below, since
  // the printed line is compared with it digit for digit.
  const uint64_t key = model.ReplayKey({1, 2, 3, 4}, false, 0, 0);
  // Round 0 records and rounds 1 and 2 replay, which gives the one recording and two replays
  // counted below. The round is also passed to Ramp, so a replay that kept the recorded input
  // would differ from the CPU.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const Tensor x = Ramp({1, 2, 3, 4}, 0.3f, round);
    Tensor y;
    ScopedEnv trace("DIRUV_TRACE_GPU_REPLAY", "");
    const std::string printed = Printed([&] { ASSERT_TRUE(RunFromDevice(model, x, y)); });
    // The whole of stderr is compared, so any extra output fails too. Round 0 expects
    // "gpu_graph_record begin key=K persistent=1", later rounds "gpu_graph_replay hit key=K".
    EXPECT_EQ(printed, std::string(round == 0 ? "gpu_graph_record begin key=" : "gpu_graph_replay hit key=") +
                           std::to_string(key) + (round == 0 ? " persistent=1\n" : "\n"));
    ExpectSame(y, cpu.Run({{"x", x}}).at("y"), "replay");
  }
  EXPECT_EQ(device_.recorded, 1);
  EXPECT_EQ(device_.replays, 2);
  ASSERT_EQ(model.impl().replay_graphs.size(), 1u);
  // One recording and two replays leave the use counter at 2; the eviction order rests on this
  // field.
  EXPECT_EQ(model.impl().replay_graphs[0].last_use, 2u);
  // Another width records a graph of its own.
  const Tensor wide = Ramp({1, 2, 3, 6}, 0.3f);
  // Only the width differs, 6 instead of 4, and that is enough to miss the stored graph. Both
  // graphs then have to be released by the final check.
  Tensor y;
  ASSERT_TRUE(RunFromDevice(model, wide, y));
  ExpectSame(y, cpu.Run({{"x", wide}}).at("y"), "wide");
  EXPECT_EQ(model.impl().replay_graphs.size(), 2u);
  ExpectNothingLeft(model);
}

TEST_F(Replay, ARecognizerBatchReplaysItsCtcAsRecordedAndAsTheCpuReadsIt) {
  const OnnxLite model = LoadBuilt(Recognizer(), 13, {.rewrite = false});
  const OnnxLite cpu = LoadBuilt(Recognizer(), 13, {.rewrite = false});
  std::vector<CtcOutput> got;
  for (int round = 0; round < 2; ++round) {
    const Tensor x = Ramp({2, 1, 1, 6}, 0.4f);
    CtcOutput out;
    // The recogniser input buffer the replay graph holds is what the caller writes into.
    GpuValueMap inputs = OnDevice(x, "ocr-rec-input-batch");
    // Looked up before the batch runs, so round 0 finds nothing and round 1 finds the buffer kept
    // by round 0. The flag true asks for the graph with the CTC step, which is the kind
    // RecordBatchReplay stores.
    const GpuBufferRef kept = model.FindReplayForResize(x.shape, true);
    EXPECT_EQ(kept.valid(), round == 1);
    ASSERT_TRUE(model.RecordBatchReplay(std::move(inputs), &out));
    got.push_back(std::move(out));
  }
  EXPECT_EQ(device_.replays, 1);
  // Recording and replay ran the same commands on the same input, so they must agree exactly.
  // Against the CPU, further down, the probabilities need only be within 1e-6, while the classes
  // must still be equal.
  EXPECT_EQ(got[0].classes, got[1].classes);
  EXPECT_EQ(got[0].probs, got[1].probs);
  // The recorded graph computed its own best classes.
  EXPECT_EQ(std::count(device_.labels.begin(), device_.labels.end(), "ctc-graph-idx"), 1);
  CtcOutput want = cpu.RunCtcTop1({{"x", Ramp({2, 1, 1, 6}, 0.4f)}});
  EXPECT_EQ(got[1].classes, want.classes);
  ASSERT_EQ(got[1].probs.size(), want.probs.size());
  for (size_t i = 0; i < want.probs.size(); ++i) EXPECT_NEAR(got[1].probs[i], want.probs[i], 1e-6f);
  ExpectNothingLeft(model);
}

// Registered a second time with the transposed view and the product's CTC step switched on.
TEST_F(Replay, ARecognizerEndingInAProductReadsAsTheCpuWithViewAndCtcStepOrWithout) {
  // Only the presence of the variable counts, not its value. Both switches come from the process
  // environment, so one run of the binary covers one combination.
  const bool view = std::getenv("DIRUV_ENABLE_GPU_TRANSPOSE_VIEW") != nullptr;
  const bool gemm_ctc = std::getenv("DIRUV_ENABLE_GPU_FUSE_GEMM_CTC") != nullptr;
  // Loaded with LoadBuilt's default options, where the other tests turn the rewrite off: the case
  // needs a tail recognised as a fused product with bias, and the ASSERT below stops the test if
  // that did not happen.
  const OnnxLite model = LoadBuilt(gpu_test::ProductRecognizer(), 13);
  const OnnxLite cpu = LoadBuilt(gpu_test::ProductRecognizer(), 13);
  ASSERT_TRUE(model.impl().tail_is_fused_matmul_bias);
  const Tensor x = Ramp({1, 1, 1, 7}, 0.4f);
  const CtcOutput want = cpu.RunCtcTop1({{"x", x}});
  // The first round records and the second replays. The counts after the loop cover both rounds,
  // so a count of 1 also shows that the replay dispatched or allocated nothing of that kind again.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    CtcOutput got;
    ASSERT_TRUE(model.RecordBatchReplay(OnDevice(x, "ocr-rec-input-batch"), &got));
    EXPECT_EQ(got.classes, want.classes);
    ASSERT_EQ(got.probs.size(), want.probs.size());
    for (size_t i = 0; i < want.probs.size(); ++i) EXPECT_NEAR(got.probs[i], want.probs[i], 1e-6f);
  }
  EXPECT_EQ(device_.replays, 1);
  const auto count = [](const std::vector<std::string>& list, const char* what) {
    return std::count(list.begin(), list.end(), what);
  };
  EXPECT_EQ(count(device_.ops, "Transpose"), view ? 0 : 1);
  EXPECT_EQ(device_.gemm_ctc, gemm_ctc ? 1 : 0);
  // The best-class buffer comes either from the product's own CTC step or from the separate one,
  // so exactly one of the two labels appears, and only once.
  EXPECT_EQ(count(device_.labels, "gpu-gemm-ctc-idx"), gemm_ctc ? 1 : 0);
  EXPECT_EQ(count(device_.labels, "ctc-graph-idx"), gemm_ctc ? 0 : 1);
  ExpectNothingLeft(model);
  // A device that refuses the product with its CTC step computes the plain product.
  if (!gemm_ctc) return;
  // Refuses each call that carries the kGemmCtc bit before the base class sees it, and passes on
  // the others. The executor has to try the product again without the bit for the batch to
  // succeed.
  struct PlainProducts : gpu_test::HostDevice {
    bool Dispatch(const GpuOperatorCall& call) noexcept override {
      return (call.variants & gpu_variant::kGemmCtc) == 0 && HostDevice::Dispatch(call);
    }
  } plain;
  // Replaces the fixture's device until the end of the test. The model's graphs on the first
  // device were cleared by ExpectNothingLeft above, so this batch is recorded afresh on the new
  // one.
  gpu_test::ScopedDevice scope(&plain);
  CtcOutput got;
  GpuValueMap inputs;
  // OnDevice would allocate on the fixture's device, so the input is placed on this one by hand.
  const GpuBufferRef b = plain.Allocate(x.data.size() * sizeof(float), "caller-x", false);
  ASSERT_TRUE(plain.Upload(b, x.data.data(), x.data.size() * sizeof(float)));
  inputs["x"] = {x.shape, b};
  ASSERT_TRUE(model.RecordBatchReplay(std::move(inputs), &got));
  EXPECT_EQ(got.classes, want.classes);
  EXPECT_EQ(count(plain.labels, "ctc-graph-idx"), 1);
  // Cleared while this device is still installed, because the stored graph's buffers belong to it.
  model.ClearReplayGraphs();
  EXPECT_TRUE(plain.live.empty());
  EXPECT_EQ(plain.bad_releases, 0);
}

TEST_F(Replay, RecordedRecognizerBatchesReplayTogetherOnTheirRefreshedInputs) {
  const OnnxLite model = LoadBuilt(Recognizer(), 13, {.rewrite = false});
  const OnnxLite cpu = LoadBuilt(Recognizer(), 13, {.rewrite = false});
  // Batch size and width both differ, so each shape gets a key and a graph of its own, and outputs
  // that were swapped would show in the batch count.
  const std::vector<std::vector<int64_t>> shapes = {{2, 1, 1, 6}, {3, 1, 1, 8}};
  std::vector<uint64_t> keys;
  for (const auto& shape : shapes) {
    CtcOutput recorded;
    ASSERT_TRUE(model.RecordBatchReplay(OnDevice(Ramp(shape, 0.4f), "ocr-rec-input-batch"),
                                        &recorded));
    keys.push_back(model.ReplayKey(shape, true, 0, 0));
  }
  // Counters are noted here and before the submission, so that the checks see only what
  // ReplayBatch adds.
  const int replays = device_.replays;
  // New crops written straight into the recorded inputs, then one submission for both.
  for (const auto& shape : shapes) {
    const Tensor x = Ramp(shape, 0.3f, 2);
    // ReplayBatch takes keys and no inputs, so new data can reach it only through the buffer that
    // the stored graph reads.
    ASSERT_TRUE(device_.Upload(model.FindReplayForResize(shape, true), x.data.data(),
                               x.data.size() * sizeof(float)));
  }
  std::vector<CtcOutput> outs(2);
  const int submits = device_.submits;
  ASSERT_TRUE(model.ReplayBatch(keys.data(), keys.size(), outs.data()));
  // Two graphs but one submission: the replay count rises by 2 while the submit count rises by 1.
  EXPECT_EQ(device_.submits, submits + 1);
  EXPECT_EQ(device_.replays, replays + 2);
  for (size_t i = 0; i < shapes.size(); ++i) {
    SCOPED_TRACE(i);
    const CtcOutput want = cpu.RunCtcTop1({{"x", Ramp(shapes[i], 0.3f, 2)}});
    EXPECT_EQ(outs[i].batch, want.batch);
    EXPECT_EQ(outs[i].classes, want.classes);
    ASSERT_EQ(outs[i].probs.size(), want.probs.size());
    for (size_t j = 0; j < want.probs.size(); ++j) EXPECT_NEAR(outs[i].probs[j], want.probs[j], 1e-6f);
  }
  // A key with no recording answers false and leaves the outputs as they were.
  const uint64_t missing[] = {keys[0], model.ReplayKey({5, 1, 1, 6}, true, 0, 0)};
  std::vector<CtcOutput> untouched(2);
  // The first key is recorded and the second is not. The call fails as a whole, and even the
  // output of the known key keeps batch 0. The miss counter then stands at 1, so the earlier
  // recordings and buffer lookups did not add to it.
  EXPECT_FALSE(model.ReplayBatch(missing, 2, untouched.data()));
  EXPECT_EQ(untouched[0].batch, 0);
  EXPECT_EQ(model.impl().replay_key_misses, 1u);
  // A device lost during the submission answers false too.
  device_.lose_at_dispatch = device_.dispatches + 1;
  EXPECT_FALSE(model.ReplayBatch(keys.data(), keys.size(), untouched.data()));
  EXPECT_EQ(untouched[1].batch, 0);
  ExpectNothingLeft(model);
}

TEST_F(Replay, WithoutItsSwitchNothingIsKept) {
  // The fixture's enabling switch is still set here, so this also shows that the disabling one
  // wins over it.
  ScopedEnv off("DIRUV_DISABLE_GPU_GRAPH_REPLAY", "");
  const OnnxLite model = LoadBuilt(Residual(), 13, {.rewrite = false});
  Tensor y;
  ASSERT_TRUE(RunFromDevice(model, Ramp({1, 2, 3, 4}, 0.3f), y));
  ASSERT_TRUE(RunFromDevice(model, Ramp({1, 2, 3, 4}, 0.3f), y));
  EXPECT_EQ(device_.recorded, 0);
  EXPECT_TRUE(model.impl().replay_graphs.empty());
  // Checked without clearing any graphs first: with nothing stored, the runs alone must have
  // released their buffers.
  EXPECT_TRUE(device_.LiveTransient().empty());
}

// The least recently used of four graphs makes room for a fifth when the LRU pair is on (read
// once per process: its own test run sets it); without it every geometry stays.
TEST_F(Replay, AFifthGeometryEvictsTheLeastRecentlyUsedWhenAsked) {
  const bool lru = std::getenv("DIRUV_ENABLE_GPU_REPLAY_LRU") != nullptr;
  const OnnxLite model = LoadBuilt(Residual(), 13, {.rewrite = false});
  const auto run = [&](int width) {
    Tensor y;
    EXPECT_TRUE(RunFromDevice(model, Ramp({1, 2, 3, width}, 0.3f), y));
  };
  // Reads the widths in stored order. The expected lists therefore also check that a new graph
  // goes to the end and that the others keep their places.
  const auto widths = [&] {
    std::vector<int64_t> out;
    for (const GpuReplayGraph& g : model.impl().replay_graphs) out.push_back(g.output_shape[3]);
    return out;
  };
  for (int w : {4, 5, 6, 7}) run(w);
  // Replays 4, 6 and 7 but not 5, so 5 is the one to go when 8 arrives. Without the LRU switch
  // nothing is dropped and five graphs remain.
  run(4), run(6), run(7);  // 5 is now the least recently used
  run(8);
  using Widths = std::vector<int64_t>;
  EXPECT_EQ(widths(), (lru ? Widths{4, 6, 7, 8} : Widths{4, 5, 6, 7, 8}));
  // 8, recorded but never replayed, is the least recently used now.
  run(9);
  // The newest graph goes first here, because recording alone does not count as a use: 4, 6 and 7
  // have been replayed and 8 has not, so 9 takes its place.
  EXPECT_EQ(widths(), (lru ? Widths{4, 6, 7, 9} : Widths{4, 5, 6, 7, 8, 9}));
  ExpectNothingLeft(model);
}

TEST_F(Replay, EveryFailureReleasesAllTheRunHeldAndKeepsNoGraph) {
  // One way for a run to fail. With record_first a good run comes before it, so that the failure
  // hits a replay and not a recording.
  struct Row {
    const char* what;
    int lose_after;  // computations after the recorded run (0: lose none)
    bool record_first;
    std::string refuse;
  };
  for (const Row& row : {Row{"lost while recording", 2, false, ""},
                         Row{"lost in the replay", 2, true, ""},
                         Row{"a refused allocation while recording", 0, false, "a"}}) {
    SCOPED_TRACE(row.what);
    // Each row has its own device, since a lost one stays lost. The model is declared after it and
    // so is destroyed while the device still exists.
    gpu_test::HostDevice device;
    gpu_test::ScopedDevice scope(&device);
    const OnnxLite model = LoadBuilt(Residual(), 13, {.rewrite = false});
    const Tensor x = Ramp({1, 2, 3, 4}, 0.3f);
    const auto attempt = [&] {
      // 24 is the element count of the shape 1x2x3x4.
      const GpuBufferRef b = device.Allocate(24 * sizeof(float), "caller-x", false);
      device.Upload(b, x.data.data(), 24 * sizeof(float));
      GpuValueMap in;
      in["x"] = {x.shape, b};
      HostMap out;
      const bool ok = model.RunGpuOnly(nullptr, std::move(in), &out, nullptr, false, nullptr);
      // Output entries appear exactly when the run succeeds, so a failed run must not leave a
      // partly filled map.
      EXPECT_EQ(out.empty(), !ok);
      return ok;
    };
    if (row.record_first) {
      ASSERT_TRUE(attempt());
    }
    // Taken after the optional good run: the stored graph's buffers in the replay row, none in the
    // others. A failed attempt has to come back to exactly this number.
    const size_t kept = device.LiveTransient().size();
    // An absolute count, so what has already been dispatched is added: after 5 computations a
    // lose_after of 2 loses the device at the 7th. Zero means that no loss is planned.
    device.lose_at_dispatch = row.lose_after != 0 ? device.dispatches + row.lose_after : 0;
    device.refuse_label = row.refuse.empty() ? "\x01" : row.refuse;
    EXPECT_FALSE(attempt());
    EXPECT_EQ(device.LiveTransient().size(), kept);  // only a stored graph's buffers
    // A failed recording stores nothing, while a failed replay leaves the earlier graph in place
    // until it is cleared.
    EXPECT_EQ(model.impl().replay_graphs.size(), row.record_first ? 1u : 0u);
    // A refused allocation fails the run but must not mark the device as lost.
    EXPECT_EQ(device.status, row.lose_after != 0 ? kGpuDeviceLost : 0);
    model.ClearReplayGraphs();
    EXPECT_TRUE(device.live.empty());
    EXPECT_EQ(device.bad_releases, 0);
  }
}

// Turns the executor's trace on, so that its segment and checkpoint lines can be read from stderr.
// Replay is not switched on here; the one test that needs it does so itself.
class Segments : public ::testing::Test {
 protected:
  gpu_test::HostDevice device_;
  gpu_test::ScopedDevice scope_{&device_};
  ScopedEnv trace_{"DIRUV_GPU_ONLY_TRACE", ""};
};

TEST_F(Segments, ASegmentEndsAfterItsNodesOrAfterATailValue) {
  // A chain of four nodes with two of the special tail names, the outputs of the first and third
  // nodes, so boundaries by name can be told from boundaries by count.
  GraphBuilder tail;
  tail.Input("x", {1, 2, 3, 4}).Output("y")
      .Node("Relu", {"x"}, {"p2o.pd_op.gelu.11.0"})
      .Node("Sigmoid", {"p2o.pd_op.gelu.11.0"}, {"s"})
      .Node("Relu", {"s"}, {"Add.143"})
      .Node("Sigmoid", {"Add.143"}, {"y"});
  struct Row {
    const char* what;
    GraphBuilder graph;
    const char* nodes;
    bool tail_off;
    std::vector<std::string> after;
  };
  // With two nodes per segment the five-node graph is cut after r and m, and y ends the run
  // without a boundary line. With no count given, the default of 20 exceeds the four nodes of the
  // tail graph, so only names cut it. In the last row Add.143 is both a tail value and the third
  // node's output, yet it ends one segment and not two.
  for (const Row& row : {Row{"every two nodes", Residual(), "2", false, {"r", "m"}},
                         Row{"tail values", tail, nullptr, false, {"p2o.pd_op.gelu.11.0", "Add.143"}},
                         Row{"tail values switched off", tail, nullptr, true, {}},
                         Row{"tail values and every three", tail, "3", false,
                             {"p2o.pd_op.gelu.11.0", "Add.143"}}}) {
    SCOPED_TRACE(row.what);
    // The pointers let a row set a variable only when it needs to, and keep it set until the end
    // of that row.
    std::unique_ptr<ScopedEnv> nodes, off;
    if (row.nodes != nullptr) nodes = std::make_unique<ScopedEnv>("DIRUV_GPU_ONLY_SEGMENT_NODES", row.nodes);
    if (row.tail_off) off = std::make_unique<ScopedEnv>("DIRUV_DISABLE_GPU_TAIL_SEGMENT_BOUNDARY", "");
    const OnnxLite model = LoadBuilt(row.graph, 13, {.rewrite = false});
    HostMap in{{"x", Ramp({1, 2, 3, 4}, 0.3f)}}, out;
    const int before = device_.submits;
    const std::string printed =
        Printed([&] { ASSERT_TRUE(model.RunGpuOnly(&in, {}, &out, nullptr, false, nullptr)); });
    std::vector<std::string> want;
    for (const std::string& name : row.after) want.push_back("GPU-only segment boundary after " + name);
    EXPECT_EQ(Lines(printed, "GPU-only segment"), want);
    const std::vector<std::string> arena = Lines(printed, "GPU-only arena");
    ASSERT_EQ(arena.size(), want.size());
    for (const std::string& line : arena) {
      EXPECT_EQ(line.rfind("GPU-only arena live=", 0), 0u);
      EXPECT_NE(line.find(" capacity=1073741824"), std::string::npos) << line;
    }
    // The last segment is submitted without a boundary line, hence one more: cuts after r and m
    // make three submissions.
    EXPECT_EQ(device_.submits - before, int(want.size()) + 1);
  }
}

TEST_F(Segments, APersistentRecordingIsOneSegment) {
  ScopedEnv replay("DIRUV_ENABLE_GPU_GRAPH_REPLAY", "");
  // A limit of one node would cut this graph after every node, so the single submission shows that
  // the recording overrides the limit.
  ScopedEnv nodes("DIRUV_GPU_ONLY_SEGMENT_NODES", "1");
  const OnnxLite model = LoadBuilt(Residual(), 13, {.rewrite = false});
  const Tensor x = Ramp({1, 2, 3, 4}, 0.3f);
  const GpuBufferRef b = device_.Allocate(24 * sizeof(float), "caller-x", false);
  device_.Upload(b, x.data.data(), 24 * sizeof(float));
  HostMap out;
  const std::string printed = Printed([&] {
    ASSERT_TRUE(model.RunGpuOnly(nullptr, {{"x", {x.shape, b}}}, &out, nullptr, false, nullptr));
  });
  EXPECT_TRUE(Lines(printed, "GPU-only segment").empty());
  EXPECT_EQ(device_.submits, 1);
  model.ClearReplayGraphs();
}

// The checkpoint line of a value: shape, range of the finite values, their count, first values.
std::string CheckpointLine(const std::string& name, const Tensor& t) {
  std::ostringstream line;
  line << "GPU-only checkpoint " << name << " shape=";
  for (int64_t d : t.shape) line << d << ",";
  // The line is built for finite data only: the range covers every value and the non-finite count
  // is fixed at 0. The tensor must hold at least eight values for the loop below.
  const auto [lo, hi] = std::minmax_element(t.data.begin(), t.data.end());
  line << " range=" << *lo << "," << *hi << " nonfinite=0 values=";
  for (size_t i = 0; i < 8; ++i) line << t.data[i] << ",";
  return line.str();
}

TEST_F(Segments, ACheckpointPrintsTheValueAsTheCpuHasItAndMayEndTheRun) {
  const OnnxLite model = LoadBuilt(Residual(), 13, {.rewrite = false});
  const OnnxLite cpu = LoadBuilt(Residual(), 13, {.rewrite = false});
  HostMap in{{"x", Ramp({1, 2, 3, 4}, 0.3f)}};
  // The graph up to the checkpoint's value, as the CPU computes it.
  const Tensor want = LoadBuilt(gpu_test::ResidualGraph(true), 13, {.rewrite = false}).Run(in).at("a");
  const std::string dump = ::testing::TempDir() + "gpu_only_checkpoint.bin";
  ScopedEnv file("DIRUV_DUMP_TENSOR_FILE", dump);
  ScopedEnv at("DIRUV_GPU_ONLY_CHECKPOINT", "a");
  // The first pass lets the run go on past the checkpoint, the second ends it there; the dump and
  // the printed line must be the same in both.
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop);
    std::unique_ptr<ScopedEnv> stopping;
    if (stop) stopping = std::make_unique<ScopedEnv>("DIRUV_GPU_ONLY_STOP_AT_CHECKPOINT", "");
    HostMap out;
    const std::string printed =
        Printed([&] { ASSERT_TRUE(model.RunGpuOnly(&in, {}, &out, nullptr, false, nullptr)); });
    Tensor dumped;
    // The file holds bare floats without a shape, so the shape and size come from the CPU's value.
    dumped.shape = want.shape;
    dumped.data.resize(want.data.size());
    std::ifstream raw(dump, std::ios::binary);
    raw.read(reinterpret_cast<char*>(dumped.data.data()),
             std::streamsize(dumped.data.size() * sizeof(float)));
    EXPECT_EQ(raw.gcount(), std::streamsize(want.data.size() * sizeof(float)));
    raw.close();
    // Removed after each pass, so the second cannot read the first one's dump by mistake. The
    // stream is closed first, as some systems refuse to delete an open file.
    std::remove(dump.c_str());
    ExpectSame(dumped, want, "dumped");
    // Compared with the dumped values rather than the CPU's, which may differ by up to 1e-6 and so
    // print other digits.
    EXPECT_EQ(Lines(printed, "GPU-only checkpoint"),
              std::vector<std::string>{CheckpointLine("a", dumped)});
    // Stopping at the checkpoint still counts as success: the run returns true but delivers no
    // outputs.
    EXPECT_EQ(out.empty(), stop);
    if (!stop) ExpectSame(out.at("y"), cpu.Run(in).at("y"), "after the checkpoint");
    EXPECT_TRUE(device_.LiveTransient().empty());
    EXPECT_EQ(device_.bad_releases, 0);
  }
}

TEST_F(Segments, ABinaryNodeTakesEqualShapesOneValueOrAPerChannelRight) {
  struct Row {
    std::vector<int64_t> rhs;
    bool served;
  };
  // The two refused shapes are valid ONNX broadcasts. 1x1x1x4 varies along the width, and 2x1x1
  // would line up as 1x2x1x1 but has three dimensions, so the per-channel form is accepted only
  // when written with all four.
  for (const Row& row : {Row{{1, 2, 1, 1}, true}, Row{{1}, true}, Row{{1, 2, 3, 4}, true},
                         Row{{1, 1, 1, 4}, false}, Row{{2, 1, 1}, false}}) {
    const Tensor k = Ramp(row.rhs, 0.25f, 3);
    GraphBuilder g;
    g.Input("x", {1, 2, 3, 4}).Output("y");
    g.Initializer(onnx_test::FloatTensor("k", k.shape, k.data)).Node("Mul", {"x", "k"}, {"y"});
    const OnnxLite model = LoadBuilt(g, 13, {.rewrite = false});
    const OnnxLite cpu = LoadBuilt(g, 13, {.rewrite = false});
    HostMap in{{"x", Ramp({1, 2, 3, 4}, 0.3f)}}, out;
    // Printed returns only the text, so the run's result is carried out of the lambda in this
    // variable.
    bool ran = false;
    const std::string printed =
        Printed([&] { ran = model.RunGpuOnly(&in, {}, &out, nullptr, false, nullptr); });
    EXPECT_EQ(ran, row.served);
    std::string rhs;
    // Each dimension is followed by a comma, the last one too, so 2x1x1 reads "2,1,1," as in the
    // executor's message.
    for (int64_t d : row.rhs) rhs += std::to_string(d) + ",";
    EXPECT_EQ(Lines(printed, "GPU-only binary"),
              row.served ? std::vector<std::string>{}
                         : std::vector<std::string>{"GPU-only binary unsupported broadcast "
                                                    "lhs=1,2,3,4, rhs=" + rhs});
    if (row.served) ExpectSame(out.at("y"), cpu.Run(in).at("y"), "product");
    EXPECT_TRUE(device_.LiveTransient().empty());
  }
}

// The profiler switch is read once per process: its own test run sets it.
TEST_F(Segments, TheProfilerLabelsEveryNodeAndTimesTheRun) {
  const bool profile = std::getenv("DIRUV_GPU_PROFILE") != nullptr;
  const OnnxLite model = LoadBuilt(Residual(), 13, {.rewrite = false});
  HostMap in{{"x", Ramp({1, 2, 3, 4}, 0.3f)}}, out;
  Printed([&] { ASSERT_TRUE(model.RunGpuOnly(&in, {}, &out, nullptr, false, nullptr)); });
  using Labels = std::vector<std::string>;
  // One label per node in graph order, made of the operator and its output. The rewrite is off, so
  // the five nodes stay separate and the list can be written out in full.
  const Labels want = profile ? Labels{"Conv c", "Relu r", "Add a", "Mul m", "Softmax y"} : Labels{};
  EXPECT_EQ(device_.profile_labels, want);
  // The time is reported once for the run, not once per node.
  EXPECT_EQ(device_.elapsed_reports.size(), profile ? 1u : 0u);
}


// The forms the host asks the device for. The switches read once per process are set by the
// environment run of these tests; the others are set here.
TEST(GpuOnlyVariants, EachFamilyAsksForTheFormItsSwitchesAndGeometryAllow) {
  const auto set = [](const char* name) { return std::getenv(name) != nullptr; };
  // The enabling variable must be present and the disabling one absent; the expand-project switch
  // follows the same rule.
  const bool dwpw = set("DIRUV_ENABLE_VULKAN_FUSED_DWPW") && !set("DIRUV_DISABLE_VULKAN_FUSED_DWPW");
  const bool expand = set("DIRUV_ENABLE_VULKAN_EXPAND_PROJECT") &&
                      !set("DIRUV_DISABLE_VULKAN_EXPAND_PROJECT");
  const bool separate = set("DIRUV_DISABLE_GPU_FUSE_CONVTRANSPOSE_ACT");
  const bool rec_gelu = !set("DIRUV_DISABLE_GPU_FUSE_REC_GELU");
  const bool any_gelu = set("DIRUV_GPU_FUSE_POINTWISE_GELU");
  const auto node = [](const char* op, std::vector<int64_t> strides, std::vector<int64_t> pads) {
    Node n;
    n.op_type = op;
    n.inputs = {"x", "wd", "bd", "pw", "pb"};
    n.outputs = {"y"};
    n.attributes["strides"].ints = std::move(strides);
    n.attributes["pads"].ints = std::move(pads);
    return n;
  };
  // The operand shapes in the order of the node's inputs: data, depthwise weights and bias,
  // pointwise weights and bias. For x = 1x64x32x32, k = 3 and out = 128 they are 64x1x3x3, 64,
  // 128x64x1x1 and 128.
  const auto operands = [](std::vector<int64_t> x, int64_t k, int64_t out) {
    return std::vector<GpuOperand>{{x, {}}, {{x[1], 1, k, k}, {}}, {{x[1]}, {}},
                                   {{out, x[1], 1, 1}, {}}, {{out}, {}}};
  };
  namespace v = gpu_variant;
  struct Row {
    const char* what;
    Node node;
    std::vector<GpuOperand> operands;
    uint32_t want;
  };
  // The sizes sit at the limits: 32x32 is 1024 positions and fuses, 33x32 is 1056 and does not.
  // The Gelu limit of 2048 applies after the stride: 80x80 with kernel 3, padding 1 and stride 2
  // gives 40x40 = 1600, which fits, while 64x64 with kernel 5, padding 2 and stride 1 stays at
  // 4096 and needs the switch for any pointwise Gelu.
  const std::vector<Row> rows = {
      {"a small 3x3 block fuses", node("FusedDepthwisePointwiseConv", {1, 1}, {1, 1, 1, 1}),
       operands({1, 64, 32, 32}, 3, 128), dwpw ? v::kFusedDepthwisePointwise : 0u},
      {"a block over 1024 positions does not",
       node("FusedDepthwisePointwiseConv", {1, 1}, {1, 1, 1, 1}), operands({1, 64, 33, 32}, 3, 128),
       0u},
      {"nor one of 257 outputs", node("FusedDepthwisePointwiseConv", {1, 1}, {1, 1, 1, 1}),
       operands({1, 64, 8, 8}, 3, 257), 0u},
      {"a Gelu block within 2048 positions fuses its Gelu",
       node("FusedDepthwisePointwiseConvGelu", {2, 2}, {1, 1, 1, 1}), operands({1, 64, 80, 80}, 3, 64),
       rec_gelu || any_gelu ? v::kPointwiseGelu : 0u},
      {"a larger one only when asked", node("FusedDepthwisePointwiseConvGelu", {1, 1}, {2, 2, 2, 2}),
       operands({1, 64, 64, 64}, 5, 64), any_gelu ? v::kPointwiseGelu : 0u},
      {"expand-project", node("FusedExpandGeluProjectAdd", {1, 1}, {0, 0, 0, 0}),
       operands({1, 8, 4, 4}, 1, 8), expand ? v::kFusedExpandProject : 0u},
      {"a transposed convolution", node("FusedConvTransposeRelu", {2, 2}, {0, 0, 0, 0}),
       operands({1, 8, 4, 4}, 2, 8), separate ? v::kSeparateTransposedActivation : 0u},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(GpuOnlyVariants(row.node, row.operands), row.want) << row.what;
  }
  // Read at every node.
  Node fpn = node("FusedNearestResizeAdd", {1, 1}, {0, 0, 0, 0});
  const std::vector<GpuOperand> two = {{{1, 8, 4, 4}, {}}, {{1, 8, 8, 8}, {}}};
  EXPECT_EQ(GpuOnlyVariants(fpn, two), 0u);
  {
    ScopedEnv split("DIRUV_DISABLE_VULKAN_FPN_FUSION", "");
    EXPECT_EQ(GpuOnlyVariants(fpn, two), v::kSplitResizeAdd);
    ScopedEnv ordered("DIRUV_GPU_ONLY_FPN_SPLIT", "");
    // The ordered form is added to the split bit and does not replace it. Both variables are unset
    // again at the end of this block.
    EXPECT_EQ(GpuOnlyVariants(fpn, two), v::kSplitResizeAdd | v::kOrderedSplitResizeAdd);
  }
  Node tail = node("Conv", {1, 1}, {0, 0, 0, 0});
  // The output name alone marks this convolution as a tail node. Without the switch the name has
  // no effect, and at the end, with the switch still set, another name gives 0 again.
  tail.outputs = {"p2o.pd_op.conv2d.39.0"};
  EXPECT_EQ(GpuOnlyVariants(tail, two), 0u);
  ScopedEnv generic("DIRUV_GPU_TAIL_GENERIC", "");
  EXPECT_EQ(GpuOnlyVariants(tail, two), v::kGenericTail);
  tail.outputs = {"other"};
  EXPECT_EQ(GpuOnlyVariants(tail, two), 0u);
}

}  // namespace
}  // namespace tavix::detail::gpu_replay
