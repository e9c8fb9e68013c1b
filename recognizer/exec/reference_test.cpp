// Our engine against the reference runtime on the same input tensors, as the "ort_reference"
// fixture wrote them: the detector's probability map, the recogniser's probabilities and logits
// through OnnxLite::Run, and the top-1 tail through OnnxLite::RunCtcTop1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "recognizer/exec/onnx_lite.h"
#include "recognizer/testing/model_paths.h"
#include "recognizer/testing/reference_data.h"

namespace tavix::detail {
namespace {

using reference::Job;
using reference::RawTensor;

// The position of a name in outputs is also the number in its file name: outputs[1] is stored as
// "<id>.output1".
struct ReferenceResult {
  std::string model;
  std::vector<std::string> outputs;
};

// An unknown id throws, as does an entry without one of the fields, so a stale fixture fails the
// test instead of leaving it with nothing to compare.
ReferenceResult ResultOf(const std::string& id) {
  std::ifstream file(reference::DataDir() + "/results.json");
  const auto results = nlohmann::json::parse(file);
  for (const auto& r : results) {
    if (r.at("id") == id) {
      return {r.at("model").get<std::string>(), r.at("outputs").get<std::vector<std::string>>()};
    }
  }
  throw std::runtime_error("no reference result for " + id);
}

Job JobNamed(const std::string& id) {
  for (const Job& job : reference::Jobs()) {
    if (job.id == id) return job;
  }
  throw std::runtime_error("no job " + id);
}

// The jobs hold one tensor each and it is bound to "x". The data is moved out of the raw tensor
// and the dims are copied.
std::unordered_map<std::string, Tensor> InputOf(const Job& job) {
  RawTensor raw = reference::ReadTensor(reference::DataDir() + "/" + job.id + ".input");
  std::unordered_map<std::string, Tensor> in;
  in["x"] = Tensor(raw.dims, std::move(raw.data));
  return in;
}

// Returns the largest absolute difference, computed in double. A wrong shape is recorded as a
// failure without stopping; a wrong element count also returns infinity, which exceeds every limit
// and keeps the loop from indexing past the shorter side.
double MaxAbsDiff(const Tensor& ours, const RawTensor& theirs) {
  EXPECT_EQ(ours.shape, theirs.dims);
  if (ours.data.size() != theirs.data.size()) return INFINITY;
  double worst = 0;
  for (size_t i = 0; i < ours.data.size(); ++i) {
    const double d = std::fabs(static_cast<double>(ours.data[i]) - theirs.data[i]);
    if (!(d <= worst)) worst = d;  // a NaN on either side shows as NaN
  }
  return worst;
}

// Runs one job through OnnxLite::Run and checks each output against the reference.
void CompareRun(const std::string& id, const std::map<std::string, double>& limits) {
  const Job job = JobNamed(id);
  const ReferenceResult ref = ResultOf(id);
  OnnxLite model(ref.model, Backend::Cpu);
  auto ours = model.Run(InputOf(job));
  for (size_t k = 0; k < ref.outputs.size(); ++k) {
    const std::string& name = ref.outputs[k];
    const RawTensor theirs =
        reference::ReadTensor(reference::DataDir() + "/" + id + ".output" + std::to_string(k));
    // Leaves this function at the first missing output, because the at() below would throw for it.
    ASSERT_TRUE(ours.contains(name)) << name;
    const double diff = MaxAbsDiff(ours.at(name), theirs);
    // An output without a limit of its own takes the one under the empty name, so a caller must
    // supply that entry unless it names every output.
    const double limit = limits.count(name) ? limits.at(name) : limits.at("");
    std::printf("%s %s max |diff| = %.3g (limit %.0e)\n", id.c_str(), name.c_str(), diff, limit);
    ::testing::Test::RecordProperty(name + "_max_abs_diff", std::to_string(diff));
    // Does not stop the loop, so one run reports every output that is over its limit.
    EXPECT_LE(diff, limit) << id << " " << name;
  }
}

class DetectorReference : public ::testing::TestWithParam<const char*> {};

TEST_P(DetectorReference, ProbabilityMap) { CompareRun(GetParam(), {{"", 1e-4}}); }

INSTANTIATE_TEST_SUITE_P(Jobs, DetectorReference,
                         ::testing::Values("det_text_1x320x480", "det_random_2x256x256"));

class RecognizerReference : public ::testing::TestWithParam<const char*> {};

// Both engines read the copy of the recogniser that also exports the Softmax input.
TEST_P(RecognizerReference, ProbabilitiesAndLogits) {
  // Probabilities lie between 0 and 1 and are held to 1e-4; logits have no such range and get the
  // wider 1e-3.
  CompareRun(GetParam(), {{"softmax_11.tmp_0", 1e-4}, {"", 1e-3}});
}

// The top-1 tail on the original recogniser: the reference's arg-max wherever its top two are
// told apart, and the probability rule of the tail.
TEST_P(RecognizerReference, CtcTop1) {
  const Job job = JobNamed(GetParam());
  OnnxLite model(onnx_test::kRecognizerModel, Backend::Cpu);
  const CtcOutput out = model.RunCtcTop1(InputOf(job));
  const ReferenceResult ref = ResultOf(job.id);
  // Finds which numbered output file holds the probabilities, as the fixture exports the logits
  // too.
  const auto probs_index =
      std::find(ref.outputs.begin(), ref.outputs.end(), "softmax_11.tmp_0") - ref.outputs.begin();
  const RawTensor probs = reference::ReadTensor(reference::DataDir() + "/" + job.id + ".output" +
                                                std::to_string(probs_index));
  ASSERT_EQ(probs.dims.size(), 3u);
  // Batch, steps and classes. The loop below runs over batch and steps as one row index: with t =
  // 40, row 41 is step 1 of the second item.
  const int64_t b = probs.dims[0], t = probs.dims[1], v = probs.dims[2];
  ASSERT_EQ(out.batch, b);
  ASSERT_EQ(out.steps, t);
  size_t compared = 0;
  double worst_prob = 0;
  for (int64_t row = 0; row < b * t; ++row) {
    const float* p = &probs.data[static_cast<size_t>(row * v)];
    std::vector<float> sorted(p, p + v);
    // Only the two largest values need to be in order, the greatest first; this takes at least two
    // classes.
    std::partial_sort(sorted.begin(), sorted.begin() + 2, sorted.end(), std::greater<float>());
    const int best = static_cast<int>(std::max_element(p, p + v) - p);
    const size_t r = static_cast<size_t>(row);
    // When the top two lie closer than 1e-4, a rounding difference between the engines can swap
    // them, so the class of such a row is not compared.
    if (sorted[0] - sorted[1] >= 1e-4f) {
      ++compared;
      EXPECT_EQ(out.classes[r], best) << "row " << row;
    }
    // From here on our own class is used, not the reference's. A near tie is thus still checked:
    // its probability must match what the reference gives to the class we chose.
    const int cls = out.classes[r];
    // Repeats do not carry over from one batch item to the next. The test also comes first in the
    // condition below so that row 0 does not read the element before the first.
    const bool first_step = row % t == 0;
    // Class 0 is the blank. For the classes 7 7 0 7 the first and the last step count, while the
    // repeat and the blank must have probability 0.
    const bool counted = cls != 0 && (first_step || out.classes[r - 1] != cls);
    const double expected = counted ? p[cls] : 0.0;
    worst_prob = std::max(worst_prob, std::fabs(out.probs[r] - expected));
  }
  std::printf("%s ctc: %zu of %lld steps compared, probs max |diff| = %.3g\n", job.id.c_str(),
              compared, static_cast<long long>(b * t), worst_prob);
  EXPECT_LE(worst_prob, 1e-4);
  // Without this the test would pass even if every row had been skipped as a near tie.
  EXPECT_GT(compared, 0u);
}

INSTANTIATE_TEST_SUITE_P(Jobs, RecognizerReference,
                         ::testing::Values("rec_1x48x320", "rec_3x48x160", "rec_1x48x1000"));

}  // namespace
}  // namespace tavix::detail
