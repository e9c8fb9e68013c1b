// The device stem admissions: what they ask, what they print, what they keep, and that an
// admitted device's values let the detector graph finish exactly as it would from "x".
#include "recognizer/ppocr/hybrid_stem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "recognizer/exec/det_stem_test_util.h"
#include "recognizer/exec/exec_test_util.h"
#include "recognizer/kernels/convolution/convolution.h"
#include "recognizer/kernels/convolution/max_pool_concat_conv.h"
#include "recognizer/ppocr/detect.h"
#include "recognizer/runtime/gpu_device.h"
#include "testing/support/scoped_env.h"

namespace tavix::detail {
namespace {

using norvalet::testsupport::ScopedEnv;
using stem_test::StemGraph;
using stem_test::StemShape;

// Each test uses page sizes of its own: the decisions are kept for the whole process.
Image Page(int width, int height) {
  // The bytes repeat a fixed pattern (7, 20, 33, 46, ...), so two calls with one size give
  // identical pages and neighbouring channels differ.
  Image page;
  page.width = width;
  page.height = height;
  page.rgb.resize(size_t(width) * size_t(height) * 3);
  for (size_t i = 0; i < page.rgb.size(); ++i) page.rgb[i] = uint8_t((i * 13 + 7) % 256);
  return page;
}

OCR::Options Hybrid() {
  OCR::Options options;
  options.backend = Backend::Hybrid;
  return options;
}

// Runs the three admissions in detection's order and answers what they printed.
std::string Admissions(const Image& page, const OCR::Options& options, const OnnxLite& det) {
  ::testing::internal::CaptureStderr();
  // The outputs are local and dropped, and each call is expected to answer false, so this helper
  // fits only tests in which all three admissions decline.
  StemResult stem;
  Conv012Result conv012;
  Tensor conv0;
  std::string name;
  EXPECT_FALSE(AdmitHybridRgbStem(page, options, det, stem));
  EXPECT_FALSE(AdmitHybridRgbConv012(page, options, det, conv012));
  EXPECT_FALSE(AdmitHybridRgbConv0(page, options, det, conv0, name));
  return ::testing::internal::GetCapturedStderr();
}

TEST(HybridStemAdmission, OtherBackendsAskNothingAndPrintNothing) {
  ScopedEnv trace("DIRUV_HYBRID_TRACE", "");
  StemShape undescribable;
  // With the Hybrid backend this shape prints parse failures, so silence here shows that the other
  // backends return before the stem is even parsed.
  undescribable.strides0 = {1, 1};
  for (const StemShape& shape : {StemShape{}, undescribable}) {
    const OnnxLite det = LoadBuilt(StemGraph(shape), 13);
    for (Backend backend : {Backend::Cpu, Backend::GpuOnly, Backend::Metal}) {
      OCR::Options options;
      options.backend = backend;
      EXPECT_EQ(Admissions(Page(41, 33), options, det), "");
    }
  }
}

TEST(HybridStemAdmission, WithoutDeviceOnlyTheConv012LineShowsOncePerGeometry) {
  ScopedEnv trace("DIRUV_HYBRID_TRACE", "");
  const OnnxLite det = LoadBuilt(StemGraph(StemShape{}), 13);
  // With no device there are no measured times: both print as inf and select is 0. The whole-stem
  // and Conv.0 admissions add no line of their own.
  const std::string line = "hybrid RGB+Conv.012 admission gpu_ms=inf cpu_ms=inf select=0\n";
  EXPECT_EQ(Admissions(Page(43, 35), Hybrid(), det), line);
  EXPECT_EQ(Admissions(Page(43, 35), Hybrid(), det), "");    // a second page of that size
  EXPECT_EQ(Admissions(Page(45, 35), Hybrid(), det), line);  // a new geometry
}

TEST(HybridStemAdmission, WithoutTheTraceSwitchNothingIsPrinted) {
  // Width 47 belongs to this test alone, so the silence cannot come from a decision that an
  // earlier test left behind.
  const OnnxLite det = LoadBuilt(StemGraph(StemShape{}), 13);
  EXPECT_EQ(Admissions(Page(47, 35), Hybrid(), det), "");
}

TEST(HybridStemAdmission, AStemThatCannotBeDescribedIsReportedAtEveryDetection) {
  ScopedEnv trace("DIRUV_HYBRID_TRACE", "");
  StemShape not_stride2;
  not_stride2.strides0 = {1, 1};
  // The Conv.0 admission leaves a placeholder under "x": a second reader of it declines.
  StemShape second_reader;
  second_reader.extra_read_x = true;
  for (const StemShape& shape : {not_stride2, second_reader}) {
    const OnnxLite det = LoadBuilt(StemGraph(shape), 13);
    // Only the first and third admissions report a failed parse. The order of the lines is the
    // call order in Admissions, and Conv.012 stays silent for these graphs.
    const std::string lines = "hybrid RGB+stem parse failed\nhybrid RGB+Conv.0 parse failed\n";
    EXPECT_EQ(Admissions(Page(49, 35), Hybrid(), det), lines);
    // Unlike the once-per-geometry admission line, the parse report comes back in full for the
    // same page size.
    EXPECT_EQ(Admissions(Page(49, 35), Hybrid(), det), lines);
  }
}

TEST(HybridStemAdmission, InvalidPagesAreRefusedBeforeAnything) {
  ScopedEnv trace("DIRUV_HYBRID_TRACE", "");
  StemShape undescribable;
  // A valid page with this graph would print the parse failures, so empty output proves that the
  // page is checked before the graph.
  undescribable.strides0 = {1, 1};
  const OnnxLite det = LoadBuilt(StemGraph(undescribable), 13);
  Image short_page = Page(51, 35);
  // 51 x 35 x 3 is 5355 bytes; one byte less must already be refused.
  short_page.rgb.pop_back();
  Image no_width = Page(51, 35);
  // The bytes stay in place, so it is the zero width, not an empty buffer, that has to be noticed.
  no_width.width = 0;
  EXPECT_EQ(Admissions(short_page, Hybrid(), det), "");
  EXPECT_EQ(Admissions(no_width, Hybrid(), det), "");
}

// A device that computes the stem layers with the CPU kernels, or wrongly by `offset`, and counts
// what it was asked.
class StemDevice : public GpuDevice {
 public:
  // An offset of 0 gives a device that agrees with the CPU up to kernel rounding; another value
  // shifts each output element by that amount.
  explicit StemDevice(const OCR::Options& options, float offset = 0.0f)
      : options_(options), offset_(offset) {}
  bool Available() const noexcept override { return true; }
  bool RunStem(const GpuStemRun& run) noexcept override {
    // Counted before the span is looked at, so a run that ends in false counts too.
    ++runs;
    Image page;
    page.width = run.page_width;
    page.height = run.page_height;
    page.rgb.assign(run.page, run.page + run.page_bytes);
    // The raw bytes go through the same preparation as the CPU path, so a difference in the
    // outputs can come only from the layers or from `offset_`.
    const Tensor input = PrepareDetectorInput(page, options_);
    const GpuStemLayer* l = run.layers;
    const int h = run.net_height, w = run.net_width;
    // Output size of a 3 x 3 convolution with stride 2 and padding 1: 64 gives 63 / 2 + 1 = 32,
    // and 65 gives 33.
    const int h1 = (h - 1) / 2 + 1, w1 = (w - 1) / 2 + 1;
    if (run.span == GpuStemSpan::kStem) {
      // One fused kernel computes all four layers and writes only the final output; the
      // intermediate convolution outputs are not available from this span.
      kernels::MaxPoolConcatConv2d(run.outputs[0], input.data.data(), l[0].weight, l[0].bias,
                                   l[0].out_channels, l[1].weight, l[1].bias, l[1].out_channels,
                                   l[2].weight, l[2].bias, l[2].out_channels, l[3].weight,
                                   l[3].bias, l[3].out_channels, h, w, l[0].relu, l[3].relu);
    } else if (run.span == GpuStemSpan::kConv0) {
      kernels::Conv2d(run.outputs[0], input.data.data(), l[0].weight, l[0].bias, 3,
                      l[0].out_channels, h, w, h1, w1, 3, 3, 2, 2, 1, 1, l[0].relu);
    } else {
      // Other spans, Conv.012 among them, are declined, so this device can serve only the whole
      // stem and Conv.0.
      return false;
    }
    // Added after the kernels have run, so the largest absolute error the admission sees is the
    // offset itself, up to float rounding.
    for (int o = 0; o < run.output_count; ++o) {
      for (size_t i = 0; i < run.output_counts[o]; ++i) run.outputs[o][i] += offset_;
    }
    return true;
  }
  int runs = 0;

 private:
  OCR::Options options_;
  float offset_;
};

// Every reading one millisecond after the last, so that the device and the CPU take equally long.
int64_t StepClock() {
  // The count carries on from test to test, which does no harm because only differences between
  // readings matter: 1000000 ns is 1 ms per step.
  static int64_t now = 0;
  return now += 1000000;
}

class WithDevice : public ::testing::Test {
 protected:
  // Call it once per test. A second call would store the first test device as the previous one,
  // and TearDown would then put that back instead of the original.
  void Install(GpuDevice* device) {
    previous_ = SetGpuDeviceForTest(device);
    previous_clock_ = SetStemAdmissionClockForTest(&StepClock);
  }
  // Device and clock are process-wide, so both must be put back or later tests would run with this
  // fixture's settings.
  void TearDown() override {
    SetGpuDeviceForTest(previous_);
    SetStemAdmissionClockForTest(previous_clock_);
  }

 private:
  GpuDevice* previous_ = nullptr;
  StemAdmissionClock previous_clock_ = nullptr;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Only text closed by a newline becomes a line: "a\nb\n" gives two entries, while "a\nb" gives
  // only "a".
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

float MaxDiff(const std::vector<float>& a, const std::vector<float>& b) {
  // A size mismatch fails the test without ending it; the loop then compares the common length, so
  // it never reads past the shorter vector.
  EXPECT_EQ(a.size(), b.size());
  float d = 0.0f;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

// The returned reference points into `keep`, so that map must outlive its use and must not be
// passed to another run meanwhile. This is why the callers hold one map per run.
const Tensor& GraphOutput(const OnnxLite& det, std::unordered_map<std::string, Tensor> values,
                          std::unordered_map<std::string, Tensor>& keep) {
  keep = det.Run(std::move(values));
  return keep.at("y");
}

TEST_F(WithDevice, AnAgreeingDeviceIsAdmittedAndTheGraphGoesOnFromItsValues) {
  ScopedEnv trace("DIRUV_HYBRID_TRACE", "");
  const OCR::Options options = Hybrid();
  StemDevice device(options);
  Install(&device);
  const OnnxLite det = LoadBuilt(StemGraph(StemShape{}), 13);
  const Image page = Page(53, 37);
  std::unordered_map<std::string, Tensor> plain_values, plain_out, stem_out, conv0_out;
  // The reference result: the whole graph run on the CPU from the prepared input, with nothing
  // seeded.
  plain_values.emplace("x", PrepareDetectorInput(page, options));
  const Tensor& plain = GraphOutput(det, std::move(plain_values), plain_out);

  ::testing::internal::CaptureStderr();
  StemResult stem;
  ASSERT_TRUE(AdmitHybridRgbStem(page, options, det, stem));
  // The fused kernel and the layer-by-layer reference may differ in the last bits.
  const std::vector<std::string> lines = Lines(::testing::internal::GetCapturedStderr());
  // One comparison line for each of the three measured passes, then the admission line.
  ASSERT_EQ(lines.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i].rfind("hybrid RGB+stem max_abs=", 0), 0u) << lines[i];
    EXPECT_TRUE(lines[i].ends_with(" ok=1")) << lines[i];
  }
  // Each timed interval spans one clock step, so three passes average 1 ms on both sides. The tie
  // still gives select=1: the device need not be faster.
  EXPECT_EQ(lines[3], "hybrid RGB+stem admission ok=1 gpu_ms=1 cpu_ms=1 select=1 name=s3");
  EXPECT_EQ(device.runs, 5);  // the warm-up, three passes, the page
  EXPECT_EQ(stem.output_name, "s3");
  EXPECT_EQ(stem.skipped, (std::array<std::string, 3>{"s0", "s1", "s2"}));
  std::unordered_map<std::string, Tensor> seeded;
  SeedStemValues(seeded, std::move(stem));
  EXPECT_LE(MaxDiff(GraphOutput(det, std::move(seeded), stem_out).data, plain.data), 1e-5f);

  // The decision is kept: the next page of that size asks the device once, for the page.
  StemResult again;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(AdmitHybridRgbStem(page, options, det, again));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(device.runs, 6);

  // Conv.0 has a decision of its own: although the stem was already admitted for this page size,
  // it is measured afresh and prints its own line.
  Tensor conv0;
  std::string name;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(AdmitHybridRgbConv0(page, options, det, conv0, name));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                "hybrid RGB+Conv.0 admission ok=1 gpu_ms=1 cpu_ms=1 select=1 name=s0\n"),
            std::string::npos);
  std::unordered_map<std::string, Tensor> seeded0;
  // The graph now resumes after the first convolution instead of after the whole stem, and must
  // still reach the same "y".
  SeedConv0Values(seeded0, std::move(conv0), name);
  EXPECT_LE(MaxDiff(GraphOutput(det, std::move(seeded0), conv0_out).data, plain.data), 1e-5f);
}

TEST_F(WithDevice, ADisagreeingDeviceIsRefusedOnceAndNeverAskedAgain) {
  ScopedEnv trace("DIRUV_HYBRID_TRACE", "");
  const OCR::Options options = Hybrid();
  // An offset of 1 is far beyond rounding error and appears below as max_abs=1.
  StemDevice device(options, 1.0f);
  Install(&device);
  const OnnxLite det = LoadBuilt(StemGraph(StemShape{}), 13);
  const Image page = Page(55, 37);
  StemResult stem;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(AdmitHybridRgbStem(page, options, det, stem));
  // The first wrong pass ends the measurement, so there is a single comparison line. The one 1 ms
  // interval is still divided by three passes, which gives 0.333333.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "hybrid RGB+stem max_abs=1 ok=0\n"
            "hybrid RGB+stem admission ok=0 gpu_ms=0.333333 cpu_ms=0.333333 select=0 name=s3\n");
  // The warm-up and the one failed pass; the real page is never sent.
  EXPECT_EQ(device.runs, 2);
  // The refusal is kept as well: the second call answers false with the run count unchanged.
  EXPECT_FALSE(AdmitHybridRgbStem(page, options, det, stem));
  EXPECT_EQ(device.runs, 2);
  EXPECT_TRUE(stem.output_name.empty());  // nothing written on false
}

TEST_F(WithDevice, EachAdmissionHasItsOwnSwitch) {
  const OCR::Options options = Hybrid();
  StemDevice device(options);
  Install(&device);
  const OnnxLite det = LoadBuilt(StemGraph(StemShape{}), 13);
  const Image page = Page(57, 37);
  StemResult stem;
  Tensor conv0;
  std::string name;
  {
    ScopedEnv off("DIRUV_DISABLE_VULKAN_RGB_STEM", "");
    EXPECT_FALSE(AdmitHybridRgbStem(page, options, det, stem));
  }
  {
    // The value "0" switches the admission off too, so it must not be read as leaving the device
    // enabled.
    ScopedEnv off("DIRUV_DISABLE_VULKAN_RGB_CONV", "0");
    EXPECT_FALSE(AdmitHybridRgbConv0(page, options, det, conv0, name));
  }
  // Both refusals came before the device was asked for anything, warm-up included.
  EXPECT_EQ(device.runs, 0);
  // The switches were read at the call: without them the same page is measured.
  EXPECT_TRUE(AdmitHybridRgbConv0(page, options, det, conv0, name));
  EXPECT_GT(device.runs, 0);
}

}  // namespace
}  // namespace tavix::detail
