// The profile report, the checkpoint line and the tensor dump, through both executors.
#include "recognizer/exec/diagnostics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "recognizer/exec/exec_test_util.h"
#include "recognizer/exec/onnx_lite.h"
#include "recognizer/testing/onnx_writer.h"

namespace tavix::detail {
namespace {

using onnx_test::AttrInt;
using onnx_test::AttrInts;
using onnx_test::FloatTensor;
using onnx_test::GraphBuilder;
using Values = std::unordered_map<std::string, Tensor>;

Values OneInput(std::vector<int64_t> shape, std::vector<float> data) {
  Values v;
  v.emplace("x", Tensor(std::move(shape), std::move(data)));
  return v;
}

// Two unnamed 1x1 convolutions, a named Relu read twice (so no in-place path takes it), a Mul.
GraphBuilder ProfiledGraph() {
  GraphBuilder b;
  b.Input("x", {1, 2, 2, 2}).Output("y");
  // The weights are the 2x2 identity over the channels, so c1 and c2 hold the same values as x.
  // That is why the checkpoint of c1 further down shows the input 1 to 8 unchanged.
  b.Initializer(FloatTensor("w", {2, 2, 1, 1}, {1, 0, 0, 1}));
  b.Node("Conv", {"x", "w"}, {"c1"}).Node("Conv", {"c1", "w"}, {"c2"});
  b.Node("Relu", {"c2"}, {"r"}, {}, "act");
  b.Node("Mul", {"r", "r"}, {"y"});
  return b;
}

TEST(Diagnostics, TheProfileReportOfTheGraphExecutor) {
  OnnxLite::LoadOptions unfused;
  // Without the rewrite the nodes run as they were built, so the report can be checked against
  // their own op types and names.
  unfused.rewrite = false;
  const OnnxLite model = LoadBuilt(ProfiledGraph(), 13, unfused);
  setenv("DIRUV_PROFILE", "", 1);
  ::testing::internal::CaptureStderr();
  // The run itself writes the report to stderr, so the switch has to be set before it and the
  // capture has to enclose it.
  model.Run(OneInput({1, 2, 2, 2}, std::vector<float>(8, 1.0f)));
  const std::string err = ::testing::internal::GetCapturedStderr();
  unsetenv("DIRUV_PROFILE");
  EXPECT_THAT(err, ::testing::StartsWith("diruv operator profile (ms):\n"));
  // The import names nameless nodes after their output.
  EXPECT_TRUE(std::regex_search(err, std::regex("\n  Conv:Conv_c1 x1: [0-9.e-]+\n"))) << err;
  EXPECT_TRUE(std::regex_search(err, std::regex("\n  Relu:act x1: [0-9.e-]+\n"))) << err;
  // Profiling off: no report.
  ::testing::internal::CaptureStderr();
  // The same loaded model runs again, which shows that the switch is read for each run and not
  // fixed when the model is loaded.
  model.Run(OneInput({1, 2, 2, 2}, std::vector<float>(8, 1.0f)));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Checks the keys of the CTC run: the prefix stands before the op type, and a fused step adds its
// own label between the prefix and the usual key.
TEST(Diagnostics, TheRecognizerKeysHaveTheirPrefix) {
  GraphBuilder b;
  b.Input("x", {1, 3, 4}).Output("y");
  b.Initializer(FloatTensor("w", {4, 5}, std::vector<float>(20, 0.1f)));
  b.Node("Relu", {"x"}, {"r"}, {}, "act").Node("Sigmoid", {"x"}, {"s"});
  b.Node("Add", {"r", "s"}, {"a"}).Node("MatMul", {"a", "w"}, {"m"}, {}, "proj");
  b.Node("Softmax", {"m"}, {"y"}, {AttrInt("axis", 2)});
  const OnnxLite model = LoadBuilt(b, 13);
  setenv("DIRUV_PROFILE", "1", 1);
  ::testing::internal::CaptureStderr();
  model.RunCtcTop1(OneInput({1, 3, 4}, std::vector<float>(12, 0.5f)));
  const std::string err = ::testing::internal::GetCapturedStderr();
  unsetenv("DIRUV_PROFILE");
  EXPECT_THAT(err, ::testing::StartsWith("diruv CTC operator profile (ms):\n"));
  EXPECT_THAT(err, ::testing::HasSubstr("\n  ctc:Relu:act x1: "));
  // The last MatMul and the Softmax after it are carried out as one step, which is entered under
  // the name of the MatMul.
  EXPECT_THAT(err, ::testing::HasSubstr("\n  ctc:fused_terminal_gemm_top1:MatMul:proj x1: "));
}

TEST(Diagnostics, CheckpointLines) {
  // The larger value comes first in the data, so the line proves that the range is printed as
  // minimum, maximum while the values keep their stored order.
  EXPECT_EQ(CheckpointLine("v", Tensor({1, 2}, {3.0f, -1.0f}), true),
            "CPU checkpoint v shape=1,2, range=-1,3 values=3,-1,\n");
  EXPECT_EQ(CheckpointLine("v", Tensor({1, 2}, {3.0f, -1.0f}), false),
            "CPU checkpoint v shape=1,2, values=3,-1,\n");
  EXPECT_EQ(CheckpointLine("e", Tensor({0, 3}, {}), true),
            "CPU checkpoint e shape=0,3, range=none values=\n");
  std::vector<float> twenty(20);
  for (size_t i = 0; i < twenty.size(); ++i) twenty[i] = static_cast<float>(i);
  // The range covers all 20 elements, 0 to 19, although the list of values stops after the first
  // eight.
  EXPECT_EQ(CheckpointLine("t", Tensor({20}, twenty), true),
            "CPU checkpoint t shape=20, range=0,19 values=0,1,2,3,4,5,6,7,\n");
}

TEST(Diagnostics, ACheckpointPrintsItsLineAndDumpsTheValue) {
  const OnnxLite model = LoadBuilt(ProfiledGraph(), 13);
  const std::string path = ::testing::TempDir() + "tavix_dump_" + std::to_string(getpid()) + ".bin";
  // A file left by an earlier process with the same id would make the check for a missing file
  // fail.
  std::remove(path.c_str());
  setenv("DIRUV_CPU_CHECKPOINT", "c1", 1);
  ::testing::internal::CaptureStderr();
  model.Run(OneInput({1, 2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8}));
  // The whole of stderr is compared, so a second line, or a line for another value, would fail the
  // test.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "CPU checkpoint c1 shape=1,2,2,2, range=1,8 values=1,2,3,4,5,6,7,8,\n");
  // Without a dump file only the line; the file is not made.
  EXPECT_EQ(std::fopen(path.c_str(), "rb"), nullptr);
  setenv("DIRUV_DUMP_TENSOR_FILE", path.c_str(), 1);
  ::testing::internal::CaptureStderr();
  model.Run(OneInput({1, 2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8}));
  ::testing::internal::GetCapturedStderr();
  unsetenv("DIRUV_CPU_CHECKPOINT");
  unsetenv("DIRUV_DUMP_TENSOR_FILE");
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // The buffer is twice as large as the expected data, so reading exactly 8 floats also proves
  // that the file holds nothing after them.
  float data[16] = {};
  EXPECT_EQ(std::fread(data, sizeof(float), 16, f), 8u);  // 32 bytes, no header
  std::fclose(f);
  std::remove(path.c_str());
  EXPECT_EQ(data[0], 1.0f);
  EXPECT_EQ(data[7], 8.0f);
  // The recogniser's executor takes no checkpoint.
  setenv("DIRUV_CPU_CHECKPOINT", "m", 1);
  // Here m is a real node output, the logits before the Softmax, so the silence comes from the
  // executor and not from a name that matches nothing.
  GraphBuilder b;
  b.Input("x", {1, 3, 4}).Output("y");
  b.Initializer(FloatTensor("w", {4, 5}, std::vector<float>(20, 0.1f)));
  b.Node("MatMul", {"x", "w"}, {"m"}).Node("Softmax", {"m"}, {"y"}, {AttrInt("axis", 2)});
  ::testing::internal::CaptureStderr();
  LoadBuilt(b, 13).RunCtcTop1(OneInput({1, 3, 4}, std::vector<float>(12, 0.5f)));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  unsetenv("DIRUV_CPU_CHECKPOINT");
}

TEST(Diagnostics, OneLinePerKeyMostTimeFirst) {
  RunProfile p;
  p.Add("Conv", std::chrono::microseconds(1500));
  p.Add("Relu:act", std::chrono::microseconds(4000));
  p.Add("Conv", std::chrono::microseconds(1000));
  // Conv adds 1.5 and 1.0 ms to 2.5 over two calls and Relu has 4 in one, so Relu leads although
  // Conv was entered first and more often.
  EXPECT_EQ(p.Report("head:"), "head:\n  Relu:act x1: 4\n  Conv x2: 2.5\n");
}

TEST(Diagnostics, ProfileKeys) {
  // A node without a name is keyed by its op type alone, with no trailing colon.
  Node n{"Conv", "", {}, {}, {}};
  EXPECT_EQ(ProfileKey(n, ""), "Conv");
  n.name = "c";
  EXPECT_EQ(ProfileKey(n, "ctc:"), "ctc:Conv:c");
}

}  // namespace
}  // namespace tavix::detail
