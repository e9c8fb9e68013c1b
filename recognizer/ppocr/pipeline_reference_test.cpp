// Our pipeline's network inputs through the reference runtime, as the "ppocr_reference" fixture
// wrote and ran them: the detector map of each fixture page agrees with ours within 1e-4, and
// every recogniser batch, decoded from the reference's arg-max steps, gives our texts.
#include "recognizer/testing/pipeline_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "recognizer/app/image_decoder.h"
#include "recognizer/exec/onnx_lite.h"
#include "recognizer/ppocr/ctc_decode.h"
#include "recognizer/ppocr/dictionary.h"
#include "recognizer/ppocr/ocr.h"
#include "recognizer/ppocr/rec_input.h"
#include "recognizer/testing/model_paths.h"
#include "recognizer/testing/reference_data.h"
#include "testing/support/tree_paths.h"

namespace tavix::detail {
namespace {

namespace ref = pipeline_reference;

// A tensor file is named by its job id and role, so id "p0" with "input" reads p0.input in the
// fixture's data folder.
reference::RawTensor Read(const std::string& id, const std::string& what) {
  return reference::ReadTensor(ref::DataDir() + "/" + id + "." + what);
}

// Loads through the application's decoder. The pixels are moved out last, once the dimensions have
// been copied.
Image Page(const std::string& name) {
  app::DecodeResult decoded =
      app::DecodeImageFile(::norvalet::testsupport::SourceDir() + "/recognizer/testdata/" + name);
  Image page;
  page.width = int32_t(decoded.image.width);
  page.height = int32_t(decoded.image.height);
  page.rgb = std::move(decoded.image.rgb);
  return page;
}

// The reference's probabilities [N, T, C] to per-step best classes, the first maximum winning.
CtcOutput ArgMax(const reference::RawTensor& probs) {
  CtcOutput out;
  // Non-fatal because gtest's ASSERT macros cannot be used in a function that returns a value.
  EXPECT_EQ(probs.dims.size(), 3u);
  out.batch = int32_t(probs.dims[0]);
  out.steps = int32_t(probs.dims[1]);
  const size_t classes = size_t(probs.dims[2]);
  // Samples and steps are flattened into one row index: with 3 steps per sample, row 4 is sample
  // 1, step 1. DecodeCtc receives the output in this same order.
  for (size_t row = 0; row < size_t(out.batch) * size_t(out.steps); ++row) {
    const float* p = probs.data.data() + row * classes;
    const size_t best = size_t(std::max_element(p, p + classes) - p);
    out.classes.push_back(int32_t(best));
    out.probs.push_back(p[best]);
  }
  return out;
}

// The manifest is read once for the suite and shared by the tests, which only read it.
class PipelineReferenceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pages_ = new std::vector<ref::PageJobs>(ref::ReadManifest(ref::DataDir() + "/pipeline.json"));
  }
  static void TearDownTestSuite() { delete pages_; }
  static std::vector<ref::PageJobs>* pages_;
};
std::vector<ref::PageJobs>* PipelineReferenceTest::pages_ = nullptr;

TEST_F(PipelineReferenceTest, DetectorMapsAgreeWithin1e4) {
  const OnnxLite det(onnx_test::kDetectorModel, Backend::Cpu);
  // Guards against an empty or short manifest, with which the loop would pass without comparing
  // anything.
  ASSERT_EQ(pages_->size(), ref::kPages.size());
  for (const ref::PageJobs& page : *pages_) {
    reference::RawTensor input = Read(page.det_id, "input");
    const reference::RawTensor theirs = Read(page.det_id, "output0");
    std::unordered_map<std::string, Tensor> values;
    // The fixture's input is fed to our runtime unchanged, so a difference can come only from
    // running the model and not from preprocessing.
    values.emplace("x", Tensor(input.dims, std::move(input.data)));
    const auto outputs = det.Run(std::move(values));
    const Tensor& ours = outputs.at(det.OutputNames().at(0));
    // Must be fatal: the loop below indexes both buffers by our size.
    ASSERT_EQ(ours.shape, theirs.dims) << page.page;
    float worst = 0.0f;
    for (size_t i = 0; i < ours.data.size(); ++i) {
      worst = std::max(worst, std::fabs(ours.data[i] - theirs.data[i]));
    }
    EXPECT_LE(worst, 1e-4f) << page.page;
    // The shape ends in height, width, so index 3 is printed before index 2 to give width x
    // height.
    std::printf("%s: detector map %lldx%lld, max |ours - reference| %.3g\n", page.page.c_str(),
                static_cast<long long>(ours.shape[3]), static_cast<long long>(ours.shape[2]),
                double(worst));
  }
}

// Compares two routes to the text: the full engine run on the page, and the reference's raw
// outputs put through our own decoder and dictionary.
TEST_F(PipelineReferenceTest, RecogniserBatchesDecodeToOurTexts) {
  OCR::Options options;
  options.backend = Backend::Cpu;
  const OCR engine(onnx_test::kDetectorModel, onnx_test::kRecognizerModel, onnx_test::kDictionary,
                   options);
  const std::vector<std::string> vocab = LoadDictionary(onnx_test::kDictionary);
  for (const ref::PageJobs& page : *pages_) {
    const std::vector<Result> ours = engine.Recognize(Page(page.page));
    ASSERT_EQ(ours.size(), page.box_count) << page.page;
    size_t samples = 0;
    for (const ref::RecJob& job : page.rec) {
      const CtcOutput theirs = ArgMax(Read(job.id, "output0"));
      // One output row per box in the job; a mismatch would pair texts with the wrong boxes or
      // read past the batch.
      ASSERT_EQ(size_t(theirs.batch), job.boxes.size()) << job.id;
      for (size_t s = 0; s < job.boxes.size(); ++s, ++samples) {
        DecodedText text = DecodeCtc(theirs, s, vocab);
        // The raw decode can carry spaces at its ends, so they are trimmed before the comparison.
        TrimMarginSpaces(text.text);
        // A job lists the indices of its boxes, so a batch need not follow the order of the
        // results. at() throws on an index outside them.
        EXPECT_EQ(text.text, ours.at(job.boxes[s]).text) << job.id << " sample " << s;
      }
    }
    // Sums over the page's batches, so a box left out of the jobs shows up as a short count.
    EXPECT_EQ(samples, page.box_count) << page.page;
  }
}

}  // namespace
}  // namespace tavix::detail
