// The installed models as loaded (import rewrites and rewrite passes) against the plain graph
// they come from, on the same random input: every load variant within 1e-5 of the plain run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "recognizer/exec/onnx_lite.h"
#include "recognizer/rewrite/later_pass_cases_test_util.h"
#include "recognizer/testing/model_paths.h"

namespace tavix::detail {
namespace {

using Values = std::unordered_map<std::string, Tensor>;

// The same seed gives the same data in every run. The generator wraps modulo 2^32; its upper 24
// bits, 0 to 16777215, fit a float exactly, and dividing by 2^23 and subtracting 1 maps them to
// the range from -1 up to but not including 1.
Tensor RandomImage(std::vector<int64_t> shape, uint32_t seed) {
  size_t n = 1;
  for (int64_t d : shape) n *= static_cast<size_t>(d);
  std::vector<float> data(n);
  uint32_t s = seed;
  for (float& v : data) {
    s = s * 1664525u + 1013904223u;
    v = static_cast<float>(s >> 8) / 8388608.0f - 1.0f;
  }
  return Tensor(std::move(shape), std::move(data));
}

// Copies x into the map because Run takes its inputs by value and moves out of them; the callers
// feed the same tensor to several models.
Values RunOnce(const OnnxLite& model, const Tensor& x) {
  Values in;
  in.emplace("x", x);
  return model.Run(std::move(in));
}

// Run receives a copy of the map, so the caller can use the same inputs for the next model.
Values RunWith(const OnnxLite& model, const Values& inputs) { return model.Run(inputs); }

// The error is relative for large values and absolute near zero: 1e-5 is allowed where the plain
// value is 0, and 1e-3 where it is 99. The ASSERTs leave only this function, so a caller's loop
// still goes on to its next variant.
void ExpectWithin(const Values& got, const Values& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (const auto& [name, w] : want) {
    const Tensor& g = got.at(name);
    ASSERT_EQ(g.shape, w.shape) << what << " " << name;
    double worst = 0;
    for (size_t i = 0; i < w.data.size(); ++i) {
      worst = std::max(worst, std::fabs(g.data[i] - w.data[i]) / (1.0 + std::fabs(w.data[i])));
    }
    EXPECT_LE(worst, 1e-5) << what << " " << name;
  }
}

struct ModelCase {
  const char* path;
  std::vector<int64_t> input;
};

class RewrittenModels : public ::testing::TestWithParam<ModelCase> {};

// Neither the import rewrites nor the passes: the graph as the file has it.
OnnxLite::LoadOptions PlainGraph() {
  OnnxLite::LoadOptions plain;
  plain.import.simplify_activations = false;
  plain.rewrite = false;
  return plain;
}

TEST_P(RewrittenModels, EveryLoadVariantMatchesThePlainGraph) {
  const ModelCase& c = GetParam();
  const OnnxLite::LoadOptions plain = PlainGraph();
  const Tensor x = RandomImage(c.input, 7);
  // The plain result is computed once and serves as the yardstick for every variant below.
  const Values want = RunOnce(OnnxLite(c.path, Backend::Cpu, plain), x);
  for (const bool import : {false, true}) {
    for (const bool rewrite : {false, true}) {
      // Both switches off is the plain graph itself, which leaves three variants to compare.
      if (!import && !rewrite) continue;
      // fast_paths keeps its default here and in the plain graph, so the variants differ only in
      // how the graph was imported and rewritten.
      OnnxLite::LoadOptions options;
      options.import.simplify_activations = import;
      options.rewrite = rewrite;
      ExpectWithin(RunOnce(OnnxLite(c.path, Backend::Cpu, options), x), want,
                   std::string("import ") + (import ? "on" : "off") + ", rewrite " +
                       (rewrite ? "on" : "off"));
    }
  }
}

// Each switch of the rewrite passes, set on its own while the model loads: the fused graph it
// gives still computes the plain graph's values.
TEST_P(RewrittenModels, EveryPassSwitchMatchesThePlainGraph) {
  const ModelCase& c = GetParam();
  const OnnxLite::LoadOptions plain = PlainGraph();
  const Tensor x = RandomImage(c.input, 11);
  const Values want = RunOnce(OnnxLite(c.path, Backend::Cpu, plain), x);
  // Pairs of variable and value. One is set at a time, so combinations of switches are not covered
  // here.
  const std::pair<const char*, const char*> settings[] = {
      {"DIRUV_DISABLE_SE_GATE_FUSION", ""},
      {"DIRUV_ENABLE_SE_GATE_FUSION", ""},
      {"DIRUV_SE_GATE_FUSION_MIN_CHANNELS", "1"},
      {"DIRUV_DISABLE_SE_RESIDUAL_FUSION", ""},
      {"DIRUV_DISABLE_DEPTHWISE_POINTWISE_FUSION", ""},
      {"DIRUV_DISABLE_DEPTHWISE_POINTWISE_NOBIAS", ""},
      {"DIRUV_DISABLE_POINTWISE_ADD_SWISH_FUSION", ""},
      {"DIRUV_DISABLE_MAXPOOL_CONCAT_FUSION", ""},
      {"DIRUV_DISABLE_MAXPOOL_CONCAT_CONV", ""},
      {"DIRUV_DISABLE_CONV_MAXPOOL_CONCAT", ""},
      {"DIRUV_DISABLE_CONCAT_CONV", ""},
      {"DIRUV_DISABLE_CONV_GELU_FUSION", ""},
      {"DIRUV_DISABLE_CONVTRANSPOSE_ACT_FUSION", ""},
      {"DIRUV_DISABLE_FOLDED_CHANNEL_BIAS", ""},
      {"DIRUV_DISABLE_BN_SWISH_ADD_FUSION", ""},
      {"DIRUV_DISABLE_QKV_SLICE_FUSION", ""},
      {"DIRUV_ENABLE_POINTWISE_DEPTHWISE", ""},
      {"DIRUV_ENABLE_CONCAT_DUAL_TRANSPOSE", ""},
      {"DIRUV_ENABLE_CONVTRANSPOSE_CHAIN", ""},
      {"DIRUV_DISABLE_CONV_BN_HSWISH", ""},
      {"DIRUV_DISABLE_EXPAND_GELU_PROJECT", ""},
      {"DIRUV_DISABLE_DEPTHWISE_EXPAND_GELU", ""},
      {"DIRUV_ENABLE_DEPTHWISE_EXPAND_GELU", ""},
      {"DIRUV_DW_EXPAND_MIN_GROUP", "1"},
      {"DIRUV_DISABLE_DEPTHWISE_POINTWISE_ACT_FUSION", ""},
      {"DIRUV_DISABLE_DEPTHWISE_POINTWISE_GELU_FUSION", ""},
  };
  for (const auto& [name, value] : settings) {
    setenv(name, value, 1);
    const OnnxLite fused(c.path, Backend::Cpu);
    // Unset before the model runs: the switch covers the load alone, and neither the run nor the
    // next setting sees it.
    unsetenv(name);
    ExpectWithin(RunOnce(fused, x), want, name);
  }
}

// The recogniser runs with a batch of two, so a rewrite that only holds for a single item would
// show.
INSTANTIATE_TEST_SUITE_P(Installed, RewrittenModels,
                         ::testing::Values(ModelCase{onnx_test::kDetectorModel, {1, 3, 96, 64}},
                                           ModelCase{onnx_test::kRecognizerModel, {2, 3, 48, 96}}));

// Every small graph of the fusion tables, rewritten (with its switches) and plain, on the same
// random inputs.
TEST(RewrittenGraphs, FusionCasesMatchThePlainGraph) {
  // All cases share this one path, each writing its model over the previous one; the process id
  // separates parallel test processes.
  const std::string path =
      ::testing::TempDir() + "tavix_fusion_case_" + std::to_string(getpid()) + ".onnx";
  uint32_t seed = 1;
  for (const fusion_cases::Case& c : fusion_cases::AllCases()) {
    if (!c.runs) continue;
    fusion_cases::Build(c).WriteModel(path, 13);
    Values inputs;
    // The seed grows with each tensor, so two inputs of the same shape in one case still get
    // different values. A fusion that swapped them could otherwise go unnoticed.
    for (const auto& [name, dims] : c.inputs) inputs.emplace(name, RandomImage(dims, ++seed));
    OnnxLite::LoadOptions plain;
    // The import options stay at their defaults, so both models are imported alike and only the
    // rewrite passes differ.
    plain.rewrite = false;
    try {
      // The plain model is loaded and run before the case's switches are set, so these affect the
      // fused load only.
      const Values want = RunWith(OnnxLite(path, Backend::Cpu, plain), inputs);
      for (const auto& [k, v] : c.env) setenv(k.c_str(), v.c_str(), 1);
      const OnnxLite fused(path, Backend::Cpu);
      for (const auto& [k, v] : c.env) unsetenv(k.c_str());
      ExpectWithin(RunWith(fused, inputs), want, c.name);
    } catch (const std::exception& e) {
      // An exception is recorded under the case's name and the loop goes on, so one broken case
      // does not hide the others.
      ADD_FAILURE() << c.name << ": " << e.what();
    }
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace tavix::detail
