// The GPU-only page road on a stand-in device that computes on the host: detection that gives
// the CPU pipeline's boxes, recognition batches and their slots, width windows, batch
// detection, the buffers left afterwards (none), and the error each failure names.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "recognizer/exec/exec_test_util.h"
#include "recognizer/ppocr/db_postprocess.h"
#include "recognizer/ppocr/detect.h"
#include "recognizer/ppocr/gpu_only_page.h"
#include "recognizer/ppocr/gpu_only_page_test_util.h"
#include "recognizer/ppocr/ocr_impl.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

using onnx_test::AttrInt;
using onnx_test::AttrInts;
using onnx_test::FloatTensor;
using onnx_test::GraphBuilder;

// A small height keeps the host arithmetic short. The recognizer's convolution kernel below is as
// tall as this value, so the two have to change together.
constexpr int kRecHeight = 4;

// Dark pixels give a probability near 1, light ones near 0.
OnnxLite TinyDetector() {
  GraphBuilder g;
  // Batch size, height and width are left open, so the same model serves a single page and a batch
  // of pages at whatever size DetectorInputSize gives.
  g.Input("x", {-1, 3, -1, -1}).Output("map");
  // With weights of -1 and a zero bias the convolution yields minus the sum of the three
  // normalised channels. A pixel that normalises below zero therefore gets a positive value, and
  // the sigmoid puts it above 0.5.
  g.Initializer(FloatTensor("w", {1, 3, 1, 1}, {-1.0f, -1.0f, -1.0f}))
      .Initializer(FloatTensor("b", {1}, {0.0f}))
      .Node("Conv", {"x", "w", "b"}, {"c"})
      .Node("Sigmoid", {"c"}, {"map"});
  return LoadBuilt(g, 13, {.rewrite = false});
}

// One class per column from a rec_height-high window: columns are independent, so padding a
// crop never changes its own columns.
OnnxLite TinyRecognizer() {
  GraphBuilder g;
  // The kernel spans the whole height, so the shapes run {n,4,1,w}, then {n,4,w} after Squeeze and
  // {n,w,4} after Transpose. That leaves one row of four class scores per pixel column, over which
  // Softmax normalises.
  g.Input("x", {-1, 3, kRecHeight, -1}).Output("y");
  std::vector<float> w(4 * 3 * kRecHeight);
  // The weights cycle through -0.6 to 0.6 in steps of 0.15. The cycle of nine does not line up
  // with the 12 weights of a class, so the four classes get different filters.
  for (size_t i = 0; i < w.size(); ++i) w[i] = 0.15f * float(int(i % 9) - 4);
  g.Initializer(FloatTensor("w", {4, 3, kRecHeight, 1}, w))
      .Initializer(FloatTensor("b", {4}, {0.2f, -0.1f, 0.3f, 0.0f}))
      .Node("Conv", {"x", "w", "b"}, {"c"})
      .Node("Squeeze", {"c"}, {"s"}, {AttrInts("axes", {2})})
      .Node("Transpose", {"s"}, {"t"}, {AttrInts("perm", {0, 2, 1})})
      .Node("Softmax", {"t"}, {"y"}, {AttrInt("axis", 2)});
  return LoadBuilt(g, 13, {.rewrite = false});
}

// Three entries stand against the recognizer's four classes, because CTC needs one class more for
// its blank.
const std::vector<std::string> kDictionary = {"a", "b", "c"};

// rec_batch caps the crops of one bucket batch. Tests vary it to change how the crops are grouped
// while expecting the same texts.
OCR::Options SmallOptions(int rec_batch) {
  OCR::Options o;
  o.rec_height = kRecHeight;
  o.rec_batch = rec_batch;
  return o;
}

// A light page with dark bars, some texture inside them so the crops differ.
Image BarPage(int w, int h, int shift) {
  Image page;
  page.width = w, page.height = h;
  page.rgb.assign(size_t(w) * size_t(h) * 3, 235);
  // Bars are {x0, y0, x1, y1} with the far edges excluded, and shift moves them to the right. On a
  // 96x40 page the second bar is cut at both edges and the third, starting at row 56, is not drawn
  // at all.
  const int bars[][4] = {{10, 8, 70, 20}, {20, 34, 110, 50}, {8, 56, 40, 62}};
  for (const auto& b : bars) {
    for (int y = b[1]; y < b[3] && y < h; ++y) {
      for (int x = b[0] + shift; x < b[2] + shift && x < w; ++x) {
        for (int c = 0; c < 3; ++c) {
          // Bar values stay between 10 and 49 against a background of 235, so the texture varies
          // the crops without making a bar look light to the detector.
          page.rgb[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)] =
              uint8_t(10 + (x * 7 + y * 3 + c * 11) % 40);
        }
      }
    }
  }
  return page;
}

// The reference for the device road: the same model run on host tensors and followed by the host
// postprocess, so a difference in the boxes points at the device steps.
std::vector<Box> CpuBoxes(const OnnxLite& det, const Image& page, const OCR::Options& options) {
  std::unordered_map<std::string, Tensor> in;
  in["x"] = PrepareDetectorInput(page, options);
  return DbPostprocess(det.Run(std::move(in)).at("map"), page.width, page.height, options, 0);
}

Box AxisBox(float x0, float y0, float x1, float y1) {
  Box b;
  b.pts[0] = {x0, y0}, b.pts[1] = {x1, y0}, b.pts[2] = {x1, y1}, b.pts[3] = {x0, y1};
  b.score = 0.9f;
  return b;
}

// Scores are compared exactly, not within a tolerance: grouping, padding and the source of the
// page pixels must not change a single bit. The size assertion leaves only this helper, which also
// keeps the loop from indexing past the shorter list.
void ExpectSameResults(const std::vector<Result>& got, const std::vector<Result>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].text, want[i].text) << i;
    EXPECT_EQ(got[i].score, want[i].score) << i;
    EXPECT_TRUE(
        std::equal(std::begin(got[i].points), std::end(got[i].points), std::begin(want[i].points)))
        << i;
  }
}

// Returns the message so that a test can compare it whole. A run that does not throw gives a text
// no expected error equals, and an exception of another type passes through and fails the test.
template <typename F>
std::string ErrorOf(F f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

// Member order matters. The device is made active before the models are loaded, and since members
// are destroyed in reverse, the models go while that device is still the active one.
class DeviceRoad : public ::testing::Test {
 protected:
  DeviceRoad() { device_.options = SmallOptions(4); }
  // Counts allocations by label since the test began, so a later check in the same test has to
  // include the earlier runs.
  size_t Count(const std::string& label) const {
    return size_t(std::count(device_.labels.begin(), device_.labels.end(), label));
  }
  gpu_test::PageHostDevice device_;
  gpu_test::ScopedDevice scope_{&device_};
  const OnnxLite det_ = TinyDetector();
  const OnnxLite rec_ = TinyRecognizer();
};

TEST_F(DeviceRoad, APageRunOnTheDeviceGivesTheCpuBoxesAndLeavesNoBuffer) {
  const OCR::Options options = SmallOptions(4);
  const Image page = BarPage(128, 64, 0);
  const std::vector<Box> boxes = CpuBoxes(det_, page, options);
  ASSERT_EQ(boxes.size(), 3u);
  const std::vector<Result> got = RunGpuOnlyPage(det_, rec_, options, kDictionary, page, false);
  ASSERT_EQ(got.size(), boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i) {
    // Only the geometry is compared with the CPU boxes. The text comes from the tiny recognizer,
    // so here it just has to be non-empty.
    const Result want = MakeResult(boxes[i], "", boxes[i].score);
    EXPECT_TRUE(
        std::equal(std::begin(got[i].points), std::end(got[i].points), std::begin(want.points)))
        << i;
    EXPECT_FALSE(got[i].text.empty()) << i;
  }
  // The crops came from the page kept since detection, uploaded once.
  EXPECT_EQ(Count("ocr-det-rgb"), 1u);
  EXPECT_EQ(Count("ocr-rec-rgb"), 0u);
  // The same boxes recognised with the page uploaded again read the same.
  ExpectSameResults(RecognizeGpuOnly(rec_, options, kDictionary, page, boxes, nullptr), got);
  EXPECT_TRUE(device_.LiveTransient().empty());
  EXPECT_EQ(device_.bad_releases, 0);
}

TEST_F(DeviceRoad, EveryPageFailureNamesItsStepAndLeavesNoBuffer) {
  struct Row {
    const char* what;
    // The number of the dispatch at which the device is lost; rows that test another failure use
    // 0. The detector graph is hit at 1 and the recognizer graph at 3.
    int lose_at;
    bool reclaim;
    std::string refuse;
    const char* error;
  };
  const Row rows[] = {
      {"lost in the detector", 1, true, "",
       "diruv: GPU-only detector graph failed: VK_ERROR_DEVICE_LOST"},
      {"lost in recognition", 3, true, "",
       "diruv: GPU-only recognizer batch/CTC graph failed: VK_ERROR_DEVICE_LOST"},
      {"no arena reclaim", 0, false, "",
       "diruv: GPU-only detector-to-recognizer arena reclaim failed"},
      {"no recogniser input", 0, true, "ocr-rec-input-batch",
       "diruv: GPU-only recognizer batch allocation failed"},
  };
  // det_ and rec_ are shared by the rows while the device is new in each, so every row needs a
  // generation not used before.
  uint64_t generation = 10;
  for (const Row& row : rows) {
    gpu_test::PageHostDevice device;
    gpu_test::ScopedDevice scope(&device);
    device.generation = ++generation;  // the models' constants were another device's
    device.options = SmallOptions(4);
    device.lose_at_dispatch = row.lose_at;
    device.reclaim_works = row.reclaim;
    device.refuse_label = row.refuse;
    EXPECT_EQ(ErrorOf([&] {
                RunGpuOnlyPage(det_, rec_, SmallOptions(4), kDictionary, BarPage(128, 64, 0),
                               false);
              }),
              row.error)
        << row.what;
    // An error thrown half way must still have released what was allocated up to then, and
    // released it just once.
    EXPECT_TRUE(device.LiveTransient().empty()) << row.what;
    EXPECT_EQ(device.bad_releases, 0) << row.what;
  }
}

// Natural widths 12, 12, 12, 10, 12 at rec_height 4.
std::vector<Box> FiveBoxes() {
  // At height 4 the first box, 24x8, gives 24 * 4 / 8 = 12, and the fourth, 20x8, gives 10. The
  // others are 12x4, 36x12 and 48x16, all three times as wide as high, so four boxes share a width
  // although their sizes differ.
  return {AxisBox(2, 2, 26, 10), AxisBox(40, 2, 52, 6), AxisBox(60, 20, 96, 32),
          AxisBox(4, 40, 24, 48), AxisBox(50, 44, 98, 60)};
}

TEST_F(DeviceRoad, BucketsBatchCropsOfOneWidthAndEveryResultLandsInItsBoxesSlot) {
  // With the switch set these crops would go through padded windows, and the batch counts below
  // hold for buckets only.
  if (kernels::SwitchPresent(kernels::switches::kEnableGpuRecWidthBatch)) GTEST_SKIP();
  const Image page = BarPage(128, 64, 0);
  const std::vector<Box> boxes = FiveBoxes();
  std::vector<int32_t> widths;
  for (const Box& b : boxes) {
    // This measures the tight corners. GpuCropsOf grows a box by the crop margin before it takes
    // the pixel bounds.
    Quad q;
    std::copy(std::begin(b.pts), std::end(b.pts), q.pts);
    widths.push_back(NaturalWidth(BoxPixelBounds(page.width, page.height, q), SmallOptions(2)));
  }
  ASSERT_EQ(widths, (std::vector<int32_t>{12, 12, 12, 10, 12}));
  // The test owns this page buffer. The road may read it but must not release it, which the check
  // of the live buffers at the end proves.
  const GpuBufferRef kept = device_.Allocate(page.rgb.size(), "test-page", false);
  ASSERT_TRUE(device_.Upload(kept, page.rgb.data(), page.rgb.size()));
  const std::vector<Result> batched =
      RecognizeGpuOnly(rec_, SmallOptions(2), kDictionary, page, boxes, &kept);
  // Width 10 first (one crop), then width 12 in chunks of two: 2 + 2 (one row of 3 planes of
  // rec_height x width floats per crop).
  EXPECT_EQ(Count("ocr-rec-input-batch"), 3u);
  EXPECT_EQ(Count("ocr-rec-rgb"), 0u);  // the kept page serves every batch
  // One cut per box: no crop is skipped or cut twice when the buckets are split into chunks.
  EXPECT_EQ(device_.crops, 5);
  const std::vector<Result> alone =
      RecognizeGpuOnly(rec_, SmallOptions(1), kDictionary, page, boxes, nullptr);
  // The count carries on from the 3 batches above: rec_batch 1 adds one batch for each of the five
  // boxes, 3 + 5 = 8.
  EXPECT_EQ(Count("ocr-rec-input-batch"), 8u);
  EXPECT_EQ(Count("ocr-rec-rgb"), 5u);  // without a kept page each batch uploads it
  ExpectSameResults(batched, alone);
  // The batches run by width, so the fourth box is recognised first. Comparing positions box by
  // box shows that the results still follow the order of the input.
  for (size_t i = 0; i < boxes.size(); ++i) {
    const Result want = MakeResult(boxes[i], "", 0);
    EXPECT_EQ(batched[i].x, want.x) << i;
    EXPECT_EQ(batched[i].width, want.width) << i;
  }
  EXPECT_EQ(device_.LiveTransient(), (std::vector<std::string>{"test-page"}));
  // Without boxes neither the window nor the bucket path is entered, and the result is an empty
  // list, not an error.
  EXPECT_TRUE(RecognizeGpuOnly(rec_, SmallOptions(2), kDictionary, page, {}, nullptr).empty());
}

TEST_F(DeviceRoad, ALostDeviceMidBatchLeavesOnlyTheCallersPage) {
  const Image page = BarPage(128, 64, 0);
  const GpuBufferRef kept = device_.Allocate(page.rgb.size(), "test-page", false);
  ASSERT_TRUE(device_.Upload(kept, page.rgb.data(), page.rgb.size()));
  // With rec_batch 1 a bucket batch holds one crop and takes three dispatches, so the second batch
  // covers dispatches 4 to 6. The first has already finished, and its results are dropped with the
  // exception.
  device_.lose_at_dispatch = 6;  // the second batch's last dispatch
  EXPECT_EQ(ErrorOf([&] {
              RecognizeGpuOnly(rec_, SmallOptions(1), kDictionary, page, FiveBoxes(), &kept);
            }),
            "diruv: GPU-only recognizer batch/CTC graph failed: VK_ERROR_DEVICE_LOST");
  // The unwinding releases the road's own buffers, while the page passed in stays with its owner.
  EXPECT_EQ(device_.LiveTransient(), (std::vector<std::string>{"test-page"}));
  EXPECT_EQ(device_.bad_releases, 0);
}

// Registered a second time with DIRUV_ENABLE_GPU_REC_WIDTH_BATCH set; the failure flag it sets
// is the process's, so the whole story is one test.
TEST_F(DeviceRoad, WidthWindowsPadTheirCropsAndFallBackToBucketsOnceOneFails) {
  if (!kernels::SwitchPresent(kernels::switches::kEnableGpuRecWidthBatch)) GTEST_SKIP();
  const Image page = BarPage(128, 64, 0);
  const std::vector<Box> boxes = FiveBoxes();
  // A single crop takes the bucket path even with the switch set, as a window needs at least two,
  // so this is an unpadded reference.
  const std::vector<Result> alone =
      RecognizeGpuOnly(rec_, SmallOptions(1), kDictionary, page, {boxes[0]}, nullptr);
  // Natural widths 10 and 12 share one window of five (12 <= 10 x 1.5).
  const std::vector<Result> windowed =
      RecognizeGpuOnly(rec_, SmallOptions(1), kDictionary, page, boxes, nullptr);
  // One batch for the single box and one for the whole window of five. Only the second is a padded
  // run, hence the single mask.
  EXPECT_EQ(Count("ocr-rec-input-batch"), 2u);
  EXPECT_EQ(Count("rec-mask-widths"), 1u);
  ExpectSameResults({windowed[0]}, alone);
  // A padded run that fails sets the flag: the window is split into runs of equal width, and
  // every later page uses buckets.
  device_.refuse_label = "rec-mask-widths";
  const std::vector<Result> split =
      RecognizeGpuOnly(rec_, SmallOptions(1), kDictionary, page, boxes, nullptr);
  ExpectSameResults(split, windowed);
  // The device would now accept a mask again. That the count stays the same below is thus due to
  // the process-wide flag and not to the refusal.
  device_.refuse_label.clear();
  const size_t masks = Count("rec-mask-widths");
  ExpectSameResults(RecognizeGpuOnly(rec_, SmallOptions(4), kDictionary, page, boxes, nullptr),
                    windowed);
  EXPECT_EQ(Count("rec-mask-widths"), masks);
  EXPECT_TRUE(device_.LiveTransient().empty());
}

TEST(GpuOnlyWindows, LimitsAndWindows) {
  struct Max {
    const char* text;
    int most;
  };
  // Text that starts with digits counts up to the first other character, as \"12x\" does. Text
  // without a number ends at the lower limit of 1, while an unset switch gives 8.
  for (const Max& row : {Max{nullptr, 8}, Max{"0", 1}, Max{"1000", 256}, Max{"12x", 12},
                         Max{"abc", 1}, Max{"3", 3}}) {
    EXPECT_EQ(WidthWindowMaxFrom(row.text), row.most) << (row.text ? row.text : "unset");
  }
  struct Ratio {
    const char* text;
    float ratio;
  };
  // Values below 1, NaN and text without a number fall back to 1.5; exactly 1 is accepted and
  // allows equal widths only.
  for (const Ratio& row : {Ratio{nullptr, 1.5f}, Ratio{"0.5", 1.5f}, Ratio{"2", 2.0f},
                           Ratio{"1", 1.0f}, Ratio{"nan", 1.5f}, Ratio{"x", 1.5f}}) {
    EXPECT_EQ(WidthWindowRatioFrom(row.text), row.ratio) << (row.text ? row.text : "unset");
  }
  using Windows = std::vector<std::pair<size_t, size_t>>;
  // The limit is 100 * 1.5 = 150 and counts as inside, so 150 joins the first window and 151
  // starts the next. The pairs are half-open index ranges.
  EXPECT_EQ(PlanWidthWindows({100, 140, 150, 151}, 8, 1.5f), (Windows{{0, 3}, {3, 4}}));
  EXPECT_EQ(PlanWidthWindows({100, 100, 100}, 2, 1.5f), (Windows{{0, 2}, {2, 3}}));
  EXPECT_EQ(PlanWidthWindows({10, 20}, 8, 1.0f), (Windows{{0, 1}, {1, 2}}));
  EXPECT_TRUE(PlanWidthWindows({}, 8, 1.5f).empty());
}

TEST_F(DeviceRoad, ABatchOfPagesGivesEachPageItsOwnBoxes) {
  const OCR::Options options = SmallOptions(4);
  // The middle page has another size and is not listed, so it must not disturb the batch. Only the
  // listed pages have to share one geometry.
  const std::vector<Image> pages = {BarPage(128, 64, 0), BarPage(96, 40, 0), BarPage(128, 64, 6)};
  const DetectorSize size = DetectorInputSize(pages[0], options);
  const auto boxes =
      DetectGpuOnlyBatch(det_, rec_, options, pages, {0, 2}, size.width, size.height, false);
  ASSERT_EQ(boxes.size(), 2u);
  for (size_t j = 0; j < 2; ++j) {
    // Boxes come back by position in the index list, not by page number: entry 1 belongs to page
    // 2.
    const std::vector<Box> want = CpuBoxes(det_, pages[j == 0 ? 0 : 2], options);
    ASSERT_EQ(boxes[j].size(), want.size()) << j;
    for (size_t i = 0; i < want.size(); ++i) {
      for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(boxes[j][i].pts[p].x, want[i].pts[p].x) << j << " " << i;
        EXPECT_EQ(boxes[j][i].pts[p].y, want[i].pts[p].y) << j << " " << i;
      }
    }
  }
  // The third page's bars lie 6 pixels further right, so equal corners would mean that both
  // entries were read from the same slice of the map.
  EXPECT_NE(boxes[0][0].pts[0].x, boxes[1][0].pts[0].x);  // the pages differ
  EXPECT_TRUE(
      DetectGpuOnlyBatch(det_, rec_, options, pages, {}, size.width, size.height, false).empty());
  EXPECT_TRUE(device_.LiveTransient().empty());
  EXPECT_EQ(device_.bad_releases, 0);
}

TEST_F(DeviceRoad, EveryBatchDetectionFailureNamesItsStep) {
  const OCR::Options options = SmallOptions(4);
  const std::vector<Image> pages = {BarPage(128, 64, 0), BarPage(96, 40, 0)};
  const DetectorSize size = DetectorInputSize(pages[0], options);
  struct Row {
    std::vector<size_t> listed;
    std::string refuse;
    int lose_at;
    bool reclaim;
    const char* error;
  };
  // The size mismatch is found while the pages are being copied, after both buffers exist. The
  // refused input comes after the page buffer was allocated, so these rows also test the clean-up
  // of a half-finished set-up.
  const Row rows[] = {
      {{0, 1}, "", 0, true, "diruv: GPU-only detector batch source shape mismatch"},
      {{0}, "ocr-det-input-batch", 0, true, "diruv: GPU-only detector batch allocation failed"},
      {{0}, "", 2, true, "diruv: GPU-only detector batch graph failed: VK_ERROR_DEVICE_LOST"},
      {{0}, "", 0, false, "diruv: GPU-only detector batch arena reclaim failed"},
  };
  uint64_t generation = 10;
  for (const Row& row : rows) {
    gpu_test::PageHostDevice device;
    gpu_test::ScopedDevice scope(&device);
    device.generation = ++generation;
    device.refuse_label = row.refuse;
    device.lose_at_dispatch = row.lose_at;
    device.reclaim_works = row.reclaim;
    EXPECT_EQ(ErrorOf([&] {
                DetectGpuOnlyBatch(det_, rec_, options, pages, row.listed, size.width, size.height,
                                   false);
              }),
              row.error);
    EXPECT_TRUE(device.LiveTransient().empty()) << row.error;
    EXPECT_EQ(device.bad_releases, 0) << row.error;
  }
}

TEST_F(DeviceRoad, TheDeviceDbStepChecksTheMapShape) {
  // In turn: two channels instead of one, three dimensions instead of four, an empty batch and a
  // map of height zero.
  for (const std::vector<int64_t>& shape :
       std::vector<std::vector<int64_t>>{{1, 2, 8, 8}, {1, 1, 8}, {0, 1, 8, 8}, {1, 1, 0, 8}}) {
    EXPECT_EQ(ErrorOf([&] {
                DeviceDbPostprocess({1, 4}, shape, 0, 8, 8, OCR::Options());
              }),
              "diruv: unexpected GPU-only detector output shape");
  }
  // The shape itself is acceptable here, but index 2 lies outside a batch of two.
  EXPECT_EQ(ErrorOf([&] {
              DeviceDbPostprocess({1, 4}, {2, 1, 8, 8}, 2, 8, 8, OCR::Options());
            }),
            "diruv: unexpected GPU-only detector output shape");
  // Shape and index are valid this time, so the step gets past its check and the error comes from
  // reading the buffer.
  EXPECT_EQ(ErrorOf([&] {
              DeviceDbPostprocess({99, 4}, {1, 1, 8, 8}, 0, 8, 8, OCR::Options());
            }),
            "diruv: GPU-only DB postprocess download failed");
}

// The page device with the Metal backend active, logging the crop dispatches and the groups.
class MetalPageDevice : public gpu_test::PageHostDevice {
 public:
  bool MetalActive() const noexcept override { return true; }
  bool CropResize(const GpuCropResize& c) noexcept override {
    // The event is logged before the crop is passed on to the host device, so the list shows the
    // order of the calls while the pixels are still computed.
    events.push_back("crop");
    return PageHostDevice::CropResize(c);
  }
  bool BeginGroupedCropResize() noexcept override {
    events.push_back("begin");
    return begin_works;
  }
  bool EndGroupedCropResize() noexcept override {
    events.push_back("end");
    return true;
  }
  std::vector<std::string> events;
  bool begin_works = true;
};

// Registered a second time with DIRUV_METAL_DISABLE_GROUPED_REC_RESIZE set.
TEST(GroupedCrops, WithMetalAPageOfThreeOrMoreCropsOpensOneGroupAtItsSecondCrop) {
  // The road reads this switch once per process, so both settings cannot be tried in one run; the
  // expected events follow whichever is set.
  const bool off = kernels::SwitchPresent(kernels::switches::kMetalDisableGroupedRecResize);
  MetalPageDevice device;
  gpu_test::ScopedDevice scope(&device);
  device.options = SmallOptions(4);
  const OnnxLite rec = TinyRecognizer();
  const Image page = BarPage(128, 64, 0);
  const Image other = BarPage(128, 64, 1);
  const std::vector<Box> boxes = FiveBoxes();
  const auto events = [&](const std::vector<GpuCrop>& crops) {
    device.events.clear();
    const GpuTensorDesc input = PrepareGpuRecBatch(rec, SmallOptions(4), crops, 12, nullptr);
    // The prepared input belongs to the caller once the function returns. No graph consumes it
    // here, so the test has to release it.
    device.Release(input.buffer);
    return device.events;
  };
  using Events = std::vector<std::string>;
  const std::vector<GpuCrop> five = GpuCropsOf(0, page, boxes);
  // The first crop is dispatched on its own, the group opens just before the second and closes
  // after the last.
  const Events grouped_five = {"crop", "begin", "crop", "crop", "crop", "crop", "end"};
  EXPECT_EQ(events(five), off ? Events(5, "crop") : grouped_five);
  EXPECT_EQ(events({five[0], five[1]}), Events(2, "crop"));
  // Groups are per page: two crops of one page and three of another.
  std::vector<GpuCrop> mixed = {five[0], five[1]};
  for (GpuCrop c : GpuCropsOf(1, other, {boxes[2], boxes[3], boxes[4]})) mixed.push_back(c);
  const Events grouped_mixed = {"crop", "crop", "crop", "begin", "crop", "crop", "end"};
  EXPECT_EQ(events(mixed), off ? Events(5, "crop") : grouped_mixed);
  if (off) return;
  // A group that cannot be opened must end the batch with the front-end error, and there is then
  // no open group to close.
  device.begin_works = false;
  try {
    events(five);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "diruv: GPU-only recognizer batch front end failed");
  }
  EXPECT_TRUE(device.LiveTransient().empty());
}

}  // namespace
}  // namespace tavix::detail
