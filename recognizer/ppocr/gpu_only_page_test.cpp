// The GPU-only page road without a device layer, and with stand-in devices that let it go
// further: which buffers it asks for, that it releases every one it allocated, and the stage
// each failure names.
#include "recognizer/ppocr/gpu_only_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "recognizer/exec/exec_test_util.h"
#include "recognizer/ppocr/detector_size.h"
#include "recognizer/ppocr/engine_error.h"
#include "recognizer/runtime/gpu_device.h"

namespace tavix::detail {
namespace {

// Buffers with ids from 1; it records the labels, uploads and releases, and answers the front
// end and the status as a test sets them.
class PageDevice : public GpuDevice {
 public:
  // Reports a device as present, so the road goes on to the calls recorded below.
  bool Available() const noexcept override { return true; }
  // The label is recorded before the refusal check, so a refused request still shows in labels
  // while allocated holds only the ids handed out. A refusal returns a default reference and uses
  // up no id.
  GpuBufferRef Allocate(size_t bytes, const char* label, bool) noexcept override {
    labels.emplace_back(label);
    if (labels.back() == refuse) return {};
    allocated.push_back(next_);
    return {next_++, bytes};
  }
  // Records the id without checking it, so a buffer released twice appears twice and no longer
  // matches allocated.
  void Release(GpuBufferRef buffer) noexcept override { released.push_back(buffer.id); }
  bool Upload(GpuBufferRef, const void*, size_t bytes) noexcept override {
    uploaded.push_back(bytes);
    return true;
  }
  // The three scale and shift values are copied because the arrays belong to the caller. No pixels
  // are written: a test sees only the sizes and factors passed and chooses the answer through
  // front_end_works.
  bool ResizeNormalize(GpuBufferRef, int page_width, int page_height, int, int, int, int,
                       GpuBufferRef, int net_width, int net_height, const float* s,
                       const float* t) noexcept override {
    resized = {page_width, page_height, net_width, net_height};
    scale.assign(s, s + 3);
    shift.assign(t, t + 3);
    return front_end_works;
  }
  int32_t Status() const noexcept override { return status; }

  // The label of the buffer whose allocation is to fail.
  std::string refuse;
  bool front_end_works = false;
  int32_t status = 0;
  std::vector<std::string> labels;
  std::vector<uint64_t> allocated, released;
  std::vector<size_t> uploaded;
  std::vector<int> resized;
  std::vector<float> scale, shift;

 private:
  uint64_t next_ = 1;
};

// One Relu node over a three-channel input with free height and width, so a page of any network
// size fits the declared shape.
onnx_test::GraphBuilder Tiny() {
  onnx_test::GraphBuilder g;
  g.Input("x", {1, 3, -1, -1}).Output("y").Node("Relu", {"x"}, {"y"});
  return g;
}

// Every byte is 128, three bytes per pixel. The sizes are widened before multiplying so that the
// product is not formed in int.
Image GrayPage(int w, int h) {
  Image page;
  page.width = w;
  page.height = h;
  page.rgb.assign(size_t(w) * size_t(h) * 3, 128);
  return page;
}

// The same model fills both model arguments. A run that throws nothing gives "no error", which
// matches none of the expected texts, so an unexpected success fails the test too.
std::string Failure(const OnnxLite& model, const OCR::Options& options, const Image& page) {
  try {
    RunGpuOnlyPage(model, model, options, {}, page, false);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

TEST(GpuOnlyPage, WithoutADeviceTheRoadEndsAtTheImageFrontEnd) {
  const OnnxLite model = LoadBuilt(Tiny(), 13);
  EXPECT_EQ(Failure(model, OCR::Options(), GrayPage(64, 40)),
            "diruv: GPU-only detector image front end failed");
}

// The device lives in the fixture, so TearDown must put the previous pointer back before the
// fixture is destroyed; otherwise later tests would call through a dangling pointer.
class WithPageDevice : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = SetGpuDeviceForTest(&device_); }
  void TearDown() override { SetGpuDeviceForTest(previous_); }
  PageDevice device_;

 private:
  GpuDevice* previous_ = nullptr;
};

// The lists are compared unsorted, so the order of requests and of releases is checked as well:
// the page buffer comes before the network input, and both are released in the order they were
// allocated.
TEST_F(WithPageDevice, TheFrontEndGetsThePageAndTheNetworkSizeAndEveryBufferIsReleased) {
  const OnnxLite model = LoadBuilt(Tiny(), 13);
  const OCR::Options options;
  EXPECT_EQ(Failure(model, options, GrayPage(64, 40)),
            "diruv: GPU-only detector image front end failed");
  EXPECT_EQ(device_.labels, (std::vector<std::string>{"ocr-det-rgb", "ocr-det-input"}));
  // A single upload of 64 * 40 * 3 = 7680 bytes, the whole page.
  EXPECT_EQ(device_.uploaded, (std::vector<size_t>{64 * 40 * 3}));
  const DetectorSize net = DetectorInputSize(GrayPage(64, 40), options);
  EXPECT_EQ(device_.resized, (std::vector<int>{64, 40, net.width, net.height}));
  const AffineNorm norm = DetectorAffineNorm(options.det_mean, options.det_std);
  EXPECT_EQ(device_.scale, std::vector<float>(norm.scale, norm.scale + 3));
  EXPECT_EQ(device_.shift, std::vector<float>(norm.shift, norm.shift + 3));
  EXPECT_EQ(device_.released, device_.allocated);
}

// All rows share the fixture's device, so each row sets every knob again before it runs.
TEST_F(WithPageDevice, EachFailureNamesItsStage) {
  const OnnxLite model = LoadBuilt(Tiny(), 13);
  struct Row {
    const char* what;
    std::string refuse;
    bool front_end;
    int32_t status;
    const char* error;
  };
  const Row rows[] = {
      {"no input buffer", "ocr-det-input", false, 0,
       "diruv: GPU-only detector image front end failed"},
      {"no page buffer", "ocr-det-rgb", false, 0,
       "diruv: GPU-only detector image front end failed"},
      {"device lost", "", false, kGpuDeviceLost,
       "diruv: GPU-only detector image front end failed: VK_ERROR_DEVICE_LOST"},
      {"front end done", "", true, 0, "diruv: GPU-only detector graph failed"},
  };
  for (const Row& row : rows) {
    device_.refuse = row.refuse;
    device_.front_end_works = row.front_end;
    device_.status = row.status;
    // Only the two compared lists are emptied. Ids keep counting up from row to row, which is
    // harmless because both lists hold ids of the same run.
    device_.allocated.clear();
    device_.released.clear();
    EXPECT_EQ(Failure(model, OCR::Options(), GrayPage(64, 40)), row.error) << row.what;
    // Released by whoever held each last: the road or the graph run it handed the input to.
    std::sort(device_.released.begin(), device_.released.end());
    EXPECT_EQ(device_.released, device_.allocated) << row.what;
  }
}

// Compared exactly, so the expected values are written as float expressions. Plane 0 has scale
// 0.003921569 / 0.5 and shift -1 / 0.5 * 0.5 = -1; plane 1, with its deviation of 0, has shift
// -0.25.
TEST(GpuOnlyPage, AffineNormalisationPerPlane) {
  const float mean[3] = {0.5f, 0.25f, 0.0f};
  const float deviation[3] = {0.5f, 0.0f, std::numeric_limits<float>::quiet_NaN()};
  const AffineNorm norm = DetectorAffineNorm(mean, deviation);
  EXPECT_EQ(norm.scale[0], 0.003921569f / 0.5f);
  EXPECT_EQ(norm.shift[0], -1.0f / 0.5f * 0.5f);
  // A deviation of 0 or NaN counts as 1.
  EXPECT_EQ(norm.scale[1], 0.003921569f);
  EXPECT_EQ(norm.shift[1], -0.25f);
  EXPECT_EQ(norm.scale[2], 0.003921569f);
  EXPECT_EQ(norm.shift[2], -0.0f);
}

// Leading zeros are accepted, but a trailing letter, a sign or a number beyond 64 bits disables
// the trace and leaves the value 0.
TEST(GpuOnlyPage, TheCropTraceIndexIsAWholeUnsignedNumber) {
  struct Row {
    const char* text;
    bool enabled;
    uint64_t value;
  };
  for (const Row& row :
       {Row{nullptr, false, 0}, Row{"", false, 0}, Row{"7", true, 7}, Row{"007", true, 7},
        Row{"7x", false, 0}, Row{"-1", false, 0}, Row{"99999999999999999999999", false, 0}}) {
    const TraceCropResult r = TraceCropResultFrom(row.text);
    EXPECT_EQ(r.enabled, row.enabled) << (row.text ? row.text : "(unset)");
    EXPECT_EQ(r.value, row.value) << (row.text ? row.text : "(unset)");
  }
}

}  // namespace
}  // namespace tavix::detail
