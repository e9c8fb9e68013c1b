// The engine object on the installed models: construction decisions, the run variants, batches,
// threads and the profile lines. Real-model runs are few and on one small page.
#include "recognizer/ppocr/ocr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include "recognizer/lite/nets/lite_fixtures.h"
#include "recognizer/runtime/gpu_device.h"
#include "recognizer/testing/model_paths.h"
#include "testing/support/scoped_env.h"
#include "testing/support/tree_paths.h"

namespace tavix {
namespace {

namespace fs = std::filesystem;
using onnx_test::kDetectorModel;
using onnx_test::kDictionary;
using onnx_test::kRecognizerModel;

// Reads with libpng's simplified API, which wants a zeroed struct with version set before the
// begin call. Both failures throw, so a missing or broken test page ends the test with an
// exception instead of yielding an empty image.
Image LoadPng(const std::string& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) throw std::runtime_error("png");
  // The format must be chosen before the buffer is sized: PNG_IMAGE_SIZE computes from it, and
  // with RGB it is width * height * 3 bytes.
  png.format = PNG_FORMAT_RGB;
  Image image;
  image.width = int32_t(png.width);
  image.height = int32_t(png.height);
  image.rgb.resize(PNG_IMAGE_SIZE(png));
  // A row stride of 0 asks for tightly packed rows, which Region's index arithmetic depends on.
  if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) {
    throw std::runtime_error("png pixels");
  }
  return image;
}

// The page is decoded on first use and then shared by reference, so tests must copy before
// changing pixels, as InvalidImagesAndStages does through Region.
const Image& Page() {
  static const Image page =
      LoadPng(::norvalet::testsupport::SourceDir() + "/recognizer/testdata/text_320x480.png");
  return page;
}

// Copies a w by h rectangle row by row into a packed image. Nothing checks the rectangle against
// the page, so callers must keep it inside.
Image Region(const Image& page, int x0, int y0, int w, int h) {
  Image out;
  out.width = w;
  out.height = h;
  for (int y = y0; y < y0 + h; ++y) {
    // On a page 320 pixels wide, x0 = 10 and y = 20 give byte offset (20 * 320 + 10) * 3 = 19230.
    const uint8_t* row = page.rgb.data() + (size_t(y) * page.width + x0) * 3;
    out.rgb.insert(out.rgb.end(), row, row + size_t(w) * 3);
  }
  return out;
}

OCR::Options CpuOptions() {
  OCR::Options o;
  o.backend = Backend::Cpu;
  return o;
}

// One engine serves most tests, so the models are loaded once. It is const, which keeps a test
// from changing its thresholds; DetectionThresholds builds its own engine for that.
const OCR& CpuEngine() {
  static const OCR engine(kDetectorModel, kRecognizerModel, kDictionary, CpuOptions());
  return engine;
}

std::vector<std::string> Texts(const std::vector<Result>& results) {
  std::vector<std::string> texts;
  for (const Result& r : results) texts.push_back(r.text);
  return texts;
}

// The boxes of the first and the last line are tight (24 and 18 px): their crops are cut with a
// margin round the box, without which the recogniser dropped the spaces of both lines.
const std::vector<std::string> kPageTexts = {"Norvalet text 2026", "识别文字测试",
                                             "The quick brown fox", "0123456789 ABCDEFG"};

// Checks the default thresholds end to end: exact texts first, then loose bounds on score and box
// geometry, so small shifts in a box do not break the test.
TEST(OcrRunTest, FullRunReadsThePage) {
  const std::vector<Result> results = CpuEngine().Recognize(Page());
  EXPECT_EQ(Texts(results), kPageTexts) << "read: " << ::testing::PrintToString(Texts(results));
  for (const Result& r : results) {
    EXPECT_GT(r.score, 0.8f) << r.text;
    EXPECT_GT(r.width, 0);
    EXPECT_GT(r.height, 16);
    EXPECT_GE(r.x, 0);
    EXPECT_LE(r.x + r.width, Page().width);
  }
  // Reading order: top to bottom.
  for (size_t i = 1; i < results.size(); ++i) EXPECT_GT(results[i].y, results[i - 1].y);
}

// Compares exactly, scores included, because the fallback is expected to give the very numbers of
// the CPU pipeline and not merely close ones.
void ExpectSameResults(const std::vector<Result>& got, const std::vector<Result>& want) {
  // The fatal check leaves this helper before the loop could index past the shorter vector. It
  // does not stop the calling test.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].text, want[i].text) << i;
    EXPECT_EQ(got[i].score, want[i].score) << i;
    EXPECT_EQ(std::vector<int32_t>({got[i].x, got[i].y, got[i].width, got[i].height}),
              std::vector<int32_t>({want[i].x, want[i].y, want[i].width, want[i].height}))
        << i;
    EXPECT_TRUE(
        std::equal(std::begin(got[i].points), std::end(got[i].points), std::begin(want[i].points)))
        << i;
  }
}

// The local guard outlives the construction in the return statement but not this function, so the
// setting has to be picked up while the engine is being built; later runs happen after the guard
// is gone.
OCR HybridWholeGraphEngine() {
  OCR::Options options;
  options.backend = Backend::Hybrid;
  norvalet::testsupport::ScopedEnv on("DIRUV_ENABLE_HYBRID_GPU_GRAPH", "");
  return OCR(kDetectorModel, kRecognizerModel, kDictionary, options);
}

// Runs `stage` and answers what it printed.
std::string Printed(const std::function<void()>& stage) {
  ::testing::internal::CaptureStderr();
  // The stage must not throw: the capture would stay open, and gtest aborts when a second capture
  // of the same stream starts.
  stage();
  return ::testing::internal::GetCapturedStderr();
}

// The hybrid whole-graph route finds no device: the first full run says so once, with the stage
// that failed, and every run gives exactly the CPU pipeline's results.
TEST(OcrRunTest, HybridWholeGraphFallsBackToTheCpuResults) {
  // The notice is printed once, so this test needs an engine that has not yet made a full run; a
  // shared one would make the result depend on test order.
  const OCR engine = HybridWholeGraphEngine();
  // This crop holds just the first text line of the page, which keeps the model runs short.
  const Image line = Region(Page(), 10, 20, 300, 50);
  const std::vector<Result> want = CpuEngine().Run(line, true, true);
  std::vector<Result> got;
  EXPECT_EQ(Printed([&] { got = engine.Run(line, true, false); }), "");  // not a full run
  // The detection-only run before this must not have used up the notice: it is still due on the
  // first run with both stages.
  EXPECT_EQ(Printed([&] { got = engine.Run(line, true, true); }),
            "diruv: Vulkan graph unavailable (diruv: GPU-only detector image front end failed); "
            "falling back to CPU\n");
  ExpectSameResults(got, want);
  // Same call again: the fallback still happens, but silently.
  EXPECT_EQ(Printed([&] { got = engine.Run(line, true, true); }), "");
  ExpectSameResults(got, want);
}

// A device that takes the page and fills the detector input, whose graph run then fails: the
// fallback line names that stage instead.
class FrontEndDevice : public detail::GpuDevice {
 public:
  // The overrides report success without touching any memory, which carries the run past the image
  // front end and into the graph stage.
  bool Available() const noexcept override { return true; }
  detail::GpuBufferRef Allocate(size_t bytes, const char*, bool) noexcept override {
    // Pre-increment makes the first handle 1, so 0 is not handed out: a first request for 100
    // bytes returns {1, 100}. No storage stands behind it.
    return {++next_, bytes};
  }
  bool Upload(detail::GpuBufferRef, const void*, size_t) noexcept override { return true; }
  bool ResizeNormalize(detail::GpuBufferRef, int, int, int, int, int, int, detail::GpuBufferRef,
                       int, int, const float*, const float*) noexcept override {
    return true;
  }

 private:
  uint64_t next_ = 0;
};

TEST(OcrRunTest, HybridWholeGraphNamesTheStageThatFailed) {
  const OCR engine = HybridWholeGraphEngine();
  const Image line = Region(Page(), 10, 20, 300, 50);
  const std::vector<Result> want = CpuEngine().Run(line, true, true);
  FrontEndDevice device;
  // The engine above was built before this device was installed, so the run has to look the device
  // up when it needs it.
  detail::GpuDevice* previous = detail::SetGpuDeviceForTest(&device);
  std::vector<Result> got;
  EXPECT_EQ(Printed([&] { got = engine.Run(line, true, true); }),
            "diruv: Vulkan graph unavailable (diruv: GPU-only detector graph failed); "
            "falling back to CPU\n");
  // The device lives on this stack frame, so the previous pointer goes back before the test ends.
  // The check above is non-fatal for that reason too: a wrong message still reaches this line.
  detail::SetGpuDeviceForTest(previous);
  ExpectSameResults(got, want);
}

// With detection off there is no box to crop, so the whole image is the line and the result's box
// is the image rectangle.
TEST(OcrRunTest, RecognitionOnlyReadsTheWholeImageAsOneLine) {
  const Image line = Region(Page(), 10, 20, 300, 50);
  const std::vector<Result> results = CpuEngine().Run(line, false, true);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].text, "Norvalet text 2026");
  EXPECT_EQ(results[0].x, 0);
  EXPECT_EQ(results[0].y, 0);
  EXPECT_EQ(results[0].width, 300);
  EXPECT_EQ(results[0].height, 50);
  // Corners are x, y pairs running clockwise from the top left, with the far edges at the full
  // width and height (300 and 50, not 299 and 49).
  const int32_t corners[8] = {0, 0, 300, 0, 300, 50, 0, 50};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(results[0].points[i], corners[i]);
}

// Without recognition the score field carries the box score. CpuOptions leaves box_thresh at its
// default 0.45, so surviving boxes lie above that value.
TEST(OcrRunTest, DetectionOnlyGivesBoxesWithScores) {
  const std::vector<Result> results = CpuEngine().Run(Page(), true, false);
  ASSERT_EQ(results.size(), kPageTexts.size());
  for (const Result& r : results) {
    EXPECT_TRUE(r.text.empty());
    EXPECT_GT(r.score, 0.45f);
  }
}

// Compares a batch with one-by-one runs, bit for bit. The images differ in size and the first
// appears twice, so results must come back in input order and a duplicate must get its own full
// entry.
TEST(OcrRunTest, BatchEqualsSeparateRuns) {
  const Image a = Region(Page(), 10, 20, 300, 50);
  const Image b = Region(Page(), 0, 160, 320, 120);
  const Image a2 = a;
  const std::vector<std::vector<Result>> batch = CpuEngine().RecognizeBatch({a, b, a2});
  ASSERT_EQ(batch.size(), 3u);
  const std::vector<Image> images = {a, b, a2};
  for (size_t i = 0; i < 3; ++i) {
    const std::vector<Result> single = CpuEngine().Recognize(images[i]);
    ASSERT_EQ(batch[i].size(), single.size()) << i;
    for (size_t k = 0; k < single.size(); ++k) {
      EXPECT_EQ(batch[i][k].text, single[k].text);
      EXPECT_EQ(batch[i][k].score, single[k].score);
      for (int p = 0; p < 8; ++p) EXPECT_EQ(batch[i][k].points[p], single[k].points[p]);
    }
  }
  // An empty batch is valid input and gives an empty answer, not an exception.
  EXPECT_TRUE(CpuEngine().RecognizeBatch({}).empty());
}

// Two separate engines run at the same time on different images. The serial runs come first and
// serve as the expected values, which also means CpuEngine's static is already built before the
// threads start.
TEST(OcrRunTest, TwoCpuEnginesInTwoThreadsEqualSerialRuns) {
  const OCR other(kDetectorModel, kRecognizerModel, kDictionary, CpuOptions());
  const Image a = Region(Page(), 10, 20, 300, 50);
  const Image b = Region(Page(), 0, 160, 320, 120);
  const std::vector<Result> serial_a = CpuEngine().Recognize(a);
  const std::vector<Result> serial_b = other.Recognize(b);
  std::vector<Result> threaded_a, threaded_b;
  std::thread ta([&] { threaded_a = CpuEngine().Recognize(a); });
  std::thread tb([&] { threaded_b = other.Recognize(b); });
  // Both joins must precede the comparisons, since the threads write the vectors captured by
  // reference.
  ta.join();
  tb.join();
  EXPECT_EQ(Texts(threaded_a), Texts(serial_a));
  EXPECT_EQ(Texts(threaded_b), Texts(serial_b));
  // The text check above does not stop the test on a mismatch, so the loop is bounded by both
  // sizes.
  for (size_t i = 0; i < serial_a.size() && i < threaded_a.size(); ++i) {
    EXPECT_EQ(threaded_a[i].score, serial_a[i].score);
  }
}

// The shared engine may already have been built by an earlier test, so the variable has to take
// effect per run and not at construction. It is process-wide and is removed before the checks.
TEST(OcrRunTest, ProfileLines) {
  ::setenv("DIRUV_PROFILE_E2E", "", 1);
  ::testing::internal::CaptureStderr();
  CpuEngine().Run(Region(Page(), 10, 20, 300, 50), true, true);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ::unsetenv("DIRUV_PROFILE_E2E");
  EXPECT_THAT(err, ::testing::HasSubstr("e2e_ms det_pre="));
  EXPECT_THAT(err, ::testing::HasSubstr(" det_run="));
  EXPECT_THAT(err, ::testing::HasSubstr(" db="));
  EXPECT_THAT(err, ::testing::HasSubstr("e2e_ms rec_pre="));
  EXPECT_THAT(err, ::testing::HasSubstr("e2e_ms crop="));
  // The crop has one text line, hence one box and one recogniser batch.
  EXPECT_THAT(err, ::testing::HasSubstr(" boxes=1 rec_batches=1"));
}

// Pairs bad calls with their exact messages. Another exception type would escape the catch and
// fail the test as well.
TEST(OcrRunTest, InvalidImagesAndStages) {
  struct Case {
    Image image;
    bool det, rec;
    std::string error;
  };
  // A 4 by 4 image needs 48 bytes; dropping one leaves 47, so the size no longer fits the
  // dimensions.
  Image short_buffer = Region(Page(), 0, 0, 4, 4);
  short_buffer.rgb.pop_back();
  // The first case is wrong twice, with an empty image and no stage. Its message pins the order:
  // the stage flags are checked before the image.
  const Case cases[] = {
      {Image{}, false, false, "diruv: use_det and use_rec cannot both be false"},
      {Image{}, true, true, "diruv: invalid RGB image"},
      {short_buffer, true, true, "diruv: invalid RGB image"},
  };
  for (const Case& c : cases) {
    try {
      CpuEngine().Run(c.image, c.det, c.rec);
      // Reached when Run returns normally; without it an accepted bad image would pass unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  // One bad image fails the whole batch, even when a good one comes before it.
  EXPECT_THROW(CpuEngine().RecognizeBatch({Page(), short_buffer}), std::runtime_error);
}

// Uses its own engine because the setter changes the state that later runs read.
TEST(OcrRunTest, DetectionThresholds) {
  OCR engine(kDetectorModel, kRecognizerModel, kDictionary, CpuOptions());
  // These three calls each have one bad value: a first threshold of 1.0, a ratio of 0, and a NaN,
  // which plain range comparisons can let through.
  EXPECT_THROW(engine.SetDetectionThresholds(1.0f, 0.5f, 1.5f), std::runtime_error);
  EXPECT_THROW(engine.SetDetectionThresholds(0.3f, 0.5f, 0.0f), std::runtime_error);
  EXPECT_THROW(engine.SetDetectionThresholds(std::nanf(""), 0.5f, 1.5f), std::runtime_error);
  // The ratio needs only to be above zero, so even 0.0001 is accepted.
  EXPECT_NO_THROW(engine.SetDetectionThresholds(0.3f, 0.6f, 0.0001f));
  // A box threshold near 1 rejects every box of the page.
  engine.SetDetectionThresholds(0.3f, 0.999f, 1.5f);
  EXPECT_TRUE(engine.Run(Page(), true, false).empty());
}

// Gives each test a scratch folder with a minimal lite model folder in it. The process id in the
// name keeps test processes running side by side from deleting each other's files.
class OcrConstructionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("ocr_construct_" + std::to_string(getpid()));
    fs::create_directories(root_ / "lite");
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // test reads it. An empty object is enough to mark a lite folder but lacks the keys needed to
    // load one.
    std::ofstream(root_ / "lite" / "meta.json") << "{}";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Builds an engine and returns the exception's message, or an empty string when construction
  // succeeds, so an unexpected success fails the comparison too. The recogniser path is fixed;
  // only the other inputs vary.
  std::string ErrorOf(const std::string& det, const std::string& dict, OCR::Options o) {
    try {
      OCR engine(det, kRecognizerModel, dict, o);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  fs::path root_;
};

// Fixes which error wins when several inputs are wrong, so reordering the constructor's checks
// shows up here.
TEST_F(OcrConstructionTest, DecisionTable) {
  const std::string lite = (root_ / "lite").string();
  const std::string missing_dict = (root_ / "none.txt").string();
  OCR::Options o = CpuOptions();
  o.model_type = 2;
  EXPECT_EQ(ErrorOf(kDetectorModel, kDictionary, o),
            "diruv: model_type=lite needs det_model to be a lite model folder containing "
            "meta.json");
  o.model_type = 1;
  EXPECT_EQ(ErrorOf(lite, kDictionary, o),
            "diruv: model_type=diruv, but det_model is a lite model folder (meta.json)");
  // Types 0 and 7 end in the lite loader just as 2 does when the folder has a meta.json. The
  // missing dictionary is not what gets reported.
  for (int type : {0, 2, 7}) {
    o.model_type = type;
    EXPECT_THAT(ErrorOf(lite, missing_dict, o), ::testing::HasSubstr("meta.json: missing key "));
  }
  o = CpuOptions();
  o.backend = Backend::GpuOnly;
  // The dictionary is missing as well, but the unavailable GPU graph is reported first.
  EXPECT_EQ(ErrorOf(kDetectorModel, missing_dict, o),
            "diruv: GPU-only was requested, but the complete PP-OCRv6 Vulkan graph is "
            "unavailable");
  // The backend is still GpuOnly here, so an unreadable detector model is reported ahead of the
  // GPU check.
  EXPECT_THAT(ErrorOf((root_ / "none.onnx").string(), kDictionary, o),
              ::testing::StartsWith("diruv ONNX: "));
  o.backend = Backend::Cpu;
  EXPECT_EQ(ErrorOf(kDetectorModel, missing_dict, o),
            "diruv: cannot open dictionary " + missing_dict);
}

// A synthetic lite folder (the lite engine's test fixtures: a bar detector and a recogniser of
// one class "a") builds an engine through the OCR class and reads both bars.
TEST_F(OcrConstructionTest, LiteFolderBuildsAnEngine) {
  vesk::lite_fixtures::RecFixture rec;
  rec.K = 2;
  const fs::path folder = root_ / "synthetic";
  vesk::lite_fixtures::WriteFixtureFolder(
      folder,
      R"({"det_long_side": 256, "rec_height": 4, "vocab": "{\"blank\": 0, \"chars\": [\"a\"]}"})",
      rec);
  OCR::Options o = CpuOptions();
  o.model_type = 2;
  // The recogniser and dictionary paths stay empty: a lite folder brings its own recogniser and
  // vocabulary.
  const OCR engine(folder.string(), "", "", o);
  EXPECT_THAT(engine.BackendNote(),
              ::testing::StartsWith("bundled Vesk OCR models (model_type=lite)"));
  Image page;
  page.width = 256, page.height = 64;
  page.rgb.assign(256 * 64 * 3, 255);
  // Draws a black bar on white, rows 8 to 15 and columns 40 to 199.
  for (int y = 8; y < 16; ++y) {
    for (int x = 40; x < 200; ++x) {
      for (int c = 0; c < 3; ++c) page.rgb[(y * 256 + x) * 3 + c] = 0;
    }
  }
  const std::vector<Result> results = engine.Recognize(page);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].text, "a");
  // The box is not the exact bar: it starts at row 9 and is 7 high, against 8 rows drawn from row
  // 8.
  EXPECT_EQ(results[0].y, 9);
  EXPECT_EQ(results[0].height, 7);
}

// A backend that cannot be used is settled at construction, with a message and a note, while
// Hybrid stays the active backend and leaves the note empty.
TEST_F(OcrConstructionTest, BackendSettlement) {
  OCR::Options o = CpuOptions();
  o.backend = Backend::Metal;
  ::testing::internal::CaptureStderr();
  OCR metal(kDetectorModel, kRecognizerModel, kDictionary, o);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "diruv: Metal backend requested but not used (this library was built without "
            "Metal); using CPU\n");
  EXPECT_EQ(metal.ActiveBackend(), Backend::Cpu);
  EXPECT_EQ(metal.BackendNote(), "this library was built without Metal");
  o.backend = Backend::Hybrid;
  OCR hybrid(kDetectorModel, kRecognizerModel, kDictionary, o);
  EXPECT_EQ(hybrid.ActiveBackend(), Backend::Hybrid);
  EXPECT_TRUE(hybrid.BackendNote().empty());
  // Moves: the target takes the engine; self-assignment keeps it.
  OCR moved(std::move(hybrid));
  EXPECT_EQ(moved.ActiveBackend(), Backend::Hybrid);
  // Going through a reference keeps compilers from warning about the deliberate self-move.
  OCR& self = moved;
  moved = std::move(self);
  EXPECT_EQ(moved.ActiveBackend(), Backend::Hybrid);
  // The page is valid, so the exception comes from the moved-from engine, which must refuse to run
  // rather than use what it gave away.
  EXPECT_THROW(hybrid.Run(Page(), true, true), std::runtime_error);
}

}  // namespace
}  // namespace tavix
