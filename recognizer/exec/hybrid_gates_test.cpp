// The executors' steps that ask an offload gate under the hybrid backend: every batch norm with
// an activation, folded or not, and the recogniser's terminal CTC product. Without a device each
// asks once per geometry and computes the CPU result; the CPU backend never asks. Every case has
// a geometry of its own, since the decisions live for the whole test program.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "recognizer/exec/exec_test_util.h"
#include "recognizer/exec/onnx_lite.h"
#include "recognizer/ops/offload.h"
#include "recognizer/testing/onnx_writer.h"
#include "testing/support/scoped_env.h"

namespace tavix::detail {
namespace {

using norvalet::testsupport::ScopedEnv;
using onnx_test::AttrInt;
using onnx_test::FloatTensor;
using onnx_test::GraphBuilder;
using Values = std::unordered_map<std::string, Tensor>;

std::vector<float> GateWave(size_t n, float scale, float offset) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = std::sin(float(i) * scale) + offset;
  return v;
}

// x -> Relu -> batch norm with activation -> Relu -> y, so that the batch norm runs in place on
// a value only it reads. `folded` gives it scale and shift; otherwise the four statistics.
GraphBuilder BatchNormGraph(const char* op, bool folded, int64_t channels, int64_t h) {
  GraphBuilder g;
  g.Input("x", {1, channels, h, 64}).Output("y");
  std::vector<std::string> inputs = {"r"};
  const size_t c = size_t(channels);
  if (folded) {
    g.Initializer(FloatTensor("s", {channels}, GateWave(c, 0.7f, 1.0f)))
        .Initializer(FloatTensor("t", {channels}, GateWave(c, 0.3f, 0.0f)));
    inputs.insert(inputs.end(), {"s", "t"});
  } else {
    g.Initializer(FloatTensor("gamma", {channels}, GateWave(c, 0.7f, 1.0f)))
        .Initializer(FloatTensor("beta", {channels}, GateWave(c, 0.3f, 0.0f)))
        .Initializer(FloatTensor("mean", {channels}, GateWave(c, 0.9f, 0.0f)))
        .Initializer(FloatTensor("var", {channels}, GateWave(c, 0.5f, 1.5f)));
    inputs.insert(inputs.end(), {"gamma", "beta", "mean", "var"});
  }
  g.Node("Relu", {"x"}, {"r"}).Node(op, inputs, {"b"}).Node("Relu", {"b"}, {"y"});
  return g;
}

Values BatchNormInput(int64_t channels, int64_t h) {
  Values in;
  const size_t n = size_t(channels) * size_t(h) * 64;
  in["x"] = Tensor({1, channels, h, 64}, GateWave(n, 0.01f, 0.2f));
  return in;
}

TEST(HybridGates, EveryBatchNormActivationAsksItsGateOncePerGeometry) {
  struct Row {
    const char* op;
    bool folded;
  };
  int64_t h = 256;  // 4 channels of h x 64: at least 65536 values
  for (const Row& row : {Row{"FusedBatchNormGelu", true}, Row{"FusedBatchNormGelu", false},
                         Row{"FusedBatchNormSwish", true}, Row{"FusedBatchNormSwish", false},
                         Row{"FusedBatchNormHardSwish", true}}) {
    const std::string what = std::string(row.op) + (row.folded ? " folded" : " unfolded");
    const GraphBuilder g = BatchNormGraph(row.op, row.folded, 4, ++h);
    const OnnxLite cpu = LoadBuilt(g, 13);
    const OnnxLite hybrid = LoadBuilt(g, 13, {}, Backend::Hybrid);
    const size_t before = OffloadBenchmarkRunsForTest();
    const Values want = cpu.Run(BatchNormInput(4, h));
    EXPECT_EQ(OffloadBenchmarkRunsForTest(), before) << what;
    for (int run = 1; run <= 2; ++run) {
      const Values got = hybrid.Run(BatchNormInput(4, h));
      EXPECT_EQ(OffloadBenchmarkRunsForTest(), before + 1) << what << ", run " << run;
      EXPECT_EQ(got.at("y").data, want.at("y").data) << what;
    }
  }
}

// x [1, T, K] -> MatMul by [K, V] -> Softmax: the terminal product the CTC executor fuses.
GraphBuilder CtcGraph(int64_t steps, int64_t depth, int64_t vocab) {
  GraphBuilder g;
  g.Input("x", {1, steps, depth}).Output("p");
  g.Initializer(FloatTensor("w", {depth, vocab}, GateWave(size_t(depth * vocab), 0.37f, 0.0f)))
      .Node("MatMul", {"x", "w"}, {"logits"})
      .Node("Softmax", {"logits"}, {"p"}, {AttrInt("axis", -1)});
  return g;
}

std::string CtcTrace(const OnnxLite& model, int64_t steps, int64_t depth, CtcOutput& out) {
  Values in;
  in["x"] = Tensor({1, steps, depth}, GateWave(size_t(steps * depth), 0.11f, 0.0f));
  ::testing::internal::CaptureStderr();
  out = model.RunCtcTop1(std::move(in));
  return ::testing::internal::GetCapturedStderr();
}

TEST(HybridGates, TheTerminalCtcProductAsksOncePerShapeAndTracesItsAnswer) {
  ScopedEnv trace("DIRUV_HYBRID_TRACE", "");
  const GraphBuilder g = CtcGraph(7, 16, 9);
  const OnnxLite cpu = LoadBuilt(g, 13);
  const OnnxLite hybrid = LoadBuilt(g, 13, {}, Backend::Hybrid);
  CtcOutput want, got;
  EXPECT_EQ(CtcTrace(cpu, 7, 16, want), "");
  EXPECT_EQ(CtcTrace(hybrid, 7, 16, got),
            "hybrid CTC GEMM rows=7 depth=16 vocab=9 gpu_ms=inf cpu_ms=inf select=0\n");
  EXPECT_EQ(got.classes, want.classes);
  EXPECT_EQ(got.probs, want.probs);
  EXPECT_EQ(CtcTrace(hybrid, 7, 16, got), "");  // decided already
  EXPECT_EQ(CtcTrace(hybrid, 8, 16, got),
            "hybrid CTC GEMM rows=8 depth=16 vocab=9 gpu_ms=inf cpu_ms=inf select=0\n");
  {
    ScopedEnv off("DIRUV_DISABLE_VULKAN_GEMM_CTC", "");
    EXPECT_EQ(CtcTrace(hybrid, 9, 16, got), "");
  }
}

}  // namespace
}  // namespace tavix::detail
