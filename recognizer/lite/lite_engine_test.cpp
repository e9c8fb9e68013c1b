/*
 * Tests the folder rule, the engine and its environment switches against small generated models in
 * a temporary folder. One fixture lays out folders for the meta.json check; the other writes a
 * complete working model that each test then damages or runs. Failures are compared by message,
 * which also pins the order of the constructor's checks. Tests that set environment variables
 * unset them again, since the values would otherwise leak into later tests of the same process.
 */
#include "recognizer/lite/lite_engine.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "recognizer/lite/lite_switches.h"
#include "recognizer/lite/nets/lite_fixtures.h"
#include "recognizer/testing/onnx_writer.h"

namespace tavix::vesk {
namespace {

namespace fs = std::filesystem;

// The process id in the folder name keeps parallel runs apart, and SetUp clears whatever an
// earlier process with the same id left behind.
class LiteFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("lite_folder_" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "with_meta");
    fs::create_directories(root_ / "without_meta");
    // Here meta.json is itself a directory, for the case that any entry of that name marks the
    // folder.
    fs::create_directories(root_ / "meta_is_folder" / "meta.json");
    std::ofstream(root_ / "with_meta" / "meta.json") << "{}";
    std::ofstream(root_ / "model.onnx") << "x";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(LiteFolderTest, FolderRule) {
  EXPECT_FALSE(IsLiteModelFolder(""));
  EXPECT_FALSE(IsLiteModelFolder((root_ / "missing").string()));
  EXPECT_FALSE(IsLiteModelFolder((root_ / "model.onnx").string()));
  EXPECT_FALSE(IsLiteModelFolder((root_ / "without_meta").string()));
  EXPECT_TRUE(IsLiteModelFolder((root_ / "with_meta").string()));
  EXPECT_TRUE(IsLiteModelFolder((root_ / "meta_is_folder").string()));
}

// A model folder of generated nets: the one-convolution bar detector, the 4 x 4 glyph
// recogniser (rec_height 4) and a vocabulary of its four glyph classes.
class LiteEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("lite_engine_" + std::to_string(getpid()));
    fs::remove_all(root_);
    folder_ = root_ / "model";
    fs::create_directories(folder_);
    // The fractional det_long_side is deliberate: it must be accepted and truncated to 256.
    lite_fixtures::WriteFixtureFolder(
        folder_,
        R"({"det_long_side": 256.9, "rec_height": 4, "vocab": "{\"blank\": 0, \"chars\": [\"a\", \"b\", \"c\", \"d\"]}"})",
        lite_fixtures::RecFixture());
  }
  void TearDown() override { fs::remove_all(root_); }

  // Builds an engine and drops it at once, returning the exception's message; an empty string
  // means construction succeeded.
  std::string ErrorOf(int threads = 2) const {
    try {
      LiteEngine engine(folder_.string(), threads);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  // The content is no valid model, so a touched file gets past existence checks but fails as soon
  // as a net reads it.
  void Touch(const char* name) const { std::ofstream(folder_ / name) << "x"; }

  fs::path root_, folder_;
};

// Each step starts from the folder the previous one left, so the steps cannot be reordered freely.
TEST_F(LiteEngineTest, FolderChecksInOrder) {
  EXPECT_EQ(ErrorOf(), "");
  Touch("orient.onnx");
  Touch("mask.onnx");
  EXPECT_EQ(ErrorOf(),
            (folder_ / "mask.onnx").string() + ": not supported by the native lite pipeline");
  fs::remove(folder_ / "mask.onnx");
  fs::remove(folder_ / "orient.onnx");
  // script.onnx without rec_cjk.onnx: neither is loaded and vocab_cjk is not needed.
  Touch("script.onnx");
  // The invalid script.onnx would make construction fail if it were opened.
  EXPECT_EQ(ErrorOf(), "");
  fs::remove(folder_ / "script.onnx");
  Touch("order.onnx");
  // rfind with position 0 tests for a prefix, leaving the rest of the message open.
  EXPECT_EQ(ErrorOf().rfind("vesk onnx: ", 0), 0u);  // read and refused as a model
  fs::remove(folder_ / "order.onnx");
  fs::rename(folder_ / "rec.onnx", folder_ / "rec.bak");
  // A thread count of 0 is raised to 1, so the missing file is the only thing to fail.
  EXPECT_EQ(ErrorOf(0), "cannot open lite model file " + (folder_ / "rec.onnx").string());
  // rec.onnx is still missing as well, which shows that the detector is looked for first.
  fs::rename(folder_ / "det.onnx", folder_ / "det.bak");
  EXPECT_EQ(ErrorOf(-3), "cannot open lite model file " + (folder_ / "det.onnx").string());
  // The sizes of meta.json are checked before the nets are read.
  std::ofstream(folder_ / "meta.json") << "{}";
  // Both required nets are absent at this point, yet the error names the key, so the sizes must
  // have been checked earlier.
  EXPECT_EQ(ErrorOf(), "meta.json: missing key det_long_side");
  // Three values lie below 1 and 1e9 lies above the limit of 16384. 0.5 covers a value that
  // truncation would turn into 0.
  for (const char* bad : {"0", "-5", "1e9", "0.5"}) {
    std::ofstream(folder_ / "meta.json") << "{\"det_long_side\": " << bad << ", \"rec_height\": 4}";
    EXPECT_EQ(ErrorOf(), "meta.json: det_long_side out of range") << bad;
  }
  // det_long_side is valid here so that the check reaches rec_height; 1e300 is finite and fails on
  // the limit of 1024.
  std::ofstream(folder_ / "meta.json") << R"({"det_long_side": 256, "rec_height": 1e300})";
  EXPECT_EQ(ErrorOf(), "meta.json: rec_height out of range");
  fs::remove(folder_ / "meta.json");
  EXPECT_EQ(ErrorOf(), "cannot open lite model file " + (folder_ / "meta.json").string());
}

TEST_F(LiteEngineTest, DetectionAndWholeLineCalls) {
  const LiteEngine engine(folder_.string(), 3);
  EXPECT_EQ(engine.BackendNote().rfind("bundled Vesk OCR models (model_type=lite): native C++ "
                                       "pipeline, rec[",
                                       0),
            0u);
  EXPECT_EQ(engine.BackendNote().back(), ']');
  const int width = 256, height = 64;
  std::vector<uint8_t> rgb(width * height * 3, 255);
  // One black bar on white, 8 rows high and 160 columns wide, starting at x = 40.
  for (int y = 8; y < 16; ++y) {
    for (int x = 40; x < 200; ++x) {
      for (int c = 0; c < 3; ++c) rgb[(y * width + x) * 3 + c] = 0;
    }
  }
  // Detection only: the box of the bar, empty text, no deskewing (det_long_side 256).
  const std::vector<LiteLine> boxes = engine.Run(rgb.data(), width, height, 1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_FLOAT_EQ(boxes[0].y0, 9.0f);
  EXPECT_FLOAT_EQ(boxes[0].y1, 16.0f);
  EXPECT_TRUE(boxes[0].text.empty());
  EXPECT_GT(boxes[0].score, 0.99f);
  // Recognise only: a white page is one line of the page's size without text.
  const std::vector<uint8_t> white(100 * 20 * 3, 255);
  // Inside the engine this page sits 16 pixels into a padded one; the zeros and the 100 by 20
  // below show that the offset does not reach the caller.
  const std::vector<LiteLine> line = engine.Run(white.data(), 100, 20, 2);
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].x0, 0.0f);
  EXPECT_EQ(line[0].y0, 0.0f);
  EXPECT_EQ(line[0].x1, 100.0f);
  EXPECT_EQ(line[0].y1, 20.0f);
  EXPECT_EQ(line[0].text, "");
  EXPECT_EQ(line[0].score, 0.0f);
  EXPECT_THROW(engine.Run(rgb.data(), 0, height, 1), std::invalid_argument);
  // Sizes whose buffers would overflow the image operations' ints are refused before any work.
  EXPECT_THROW(engine.Run(rgb.data(), 800000000, 1, 1), std::invalid_argument);
  // Each side fits on its own, but 2^20 * 2^21 is 2^41 pixels, over the limit of 2^40. The buffer
  // holds only 256 x 64 pixels, so the refusal must come before any pixel is read.
  EXPECT_THROW(engine.Run(rgb.data(), 1 << 20, 1 << 21, 1), std::invalid_argument);
  EXPECT_THROW(engine.Run(nullptr, width, height, 2), std::invalid_argument);
  // The full pipeline: the bar's line is recognised as blank steps only, so it has no text and
  // is not output.
  EXPECT_TRUE(engine.Run(rgb.data(), width, height, 3).empty());
  // An empty batch returns an empty list, not an error.
  EXPECT_TRUE(engine.RunBatch({}).empty());
  // "1" keeps the overlap on and "0" runs the images one after another; both must give the same
  // result.
  for (const char* pipeline : {"1", "0"}) {
    setenv("DIRUV_LITE_PIPELINE", pipeline, 1);
    // The middle image has another size, so buffers and boxes cannot be carried over from its
    // neighbours.
    const std::vector<std::vector<LiteLine>> batch = engine.RunBatch(
        {{rgb.data(), width, height}, {white.data(), 100, 20}, {rgb.data(), width, height}});
    EXPECT_EQ(batch.size(), 3u);
    for (const std::vector<LiteLine>& lines : batch) EXPECT_TRUE(lines.empty());
  }
  unsetenv("DIRUV_LITE_PIPELINE");
  // The first image is good, but the zero height of the second must still refuse the whole call.
  const LiteEngine::BatchImage bad{rgb.data(), width, 0};
  EXPECT_THROW(engine.RunBatch({{rgb.data(), width, height}, bad}), std::invalid_argument);
}

TEST_F(LiteEngineTest, ProfileLineOnDestruction) {
  // An empty value still counts as set for this switch.
  setenv("DIRUV_LITE_PROF", "", 1);
  testing::internal::CaptureStderr();
  { const LiteEngine engine(folder_.string(), 1); }
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("DIRUV_LITE_PROF");
  // Nothing was run, so every counter is still zero. The inner scope above makes the destructor
  // print before the capture ends.
  EXPECT_EQ(err, "lite_prof_ms skew=0.0 rotate=0.0 det=0.0 rec=0.0 split=0.0 order=0.0 gray=0.0\n");
  // A second engine after unsetenv stays silent, which shows that the switch is read per
  // construction and not cached.
  testing::internal::CaptureStderr();
  { const LiteEngine engine(folder_.string(), 1); }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(LiteSwitchesTest, BoxRoundAndPipelineValues) {
  // Each value is given to both switches, because their rules for "off" differ.
  struct Case {
    const char* value;
    bool round;
    bool pipeline_off;
  };
  // "00" separates the two rules: box rounding compares the whole value with "0" and stays on,
  // while the pipeline looks at the first character and goes off.
  const Case cases[] = {{"0", false, true},
                        {"00", true, true},
                        {"1", true, false},
                        {"false", true, false},
                        {"", true, false}};
  for (const Case& c : cases) {
    setenv("DIRUV_VESK_BOX_ROUND", c.value, 1);
    setenv("DIRUV_LITE_PIPELINE", c.value, 1);
    EXPECT_EQ(VeskBoxRoundOn(), c.round) << c.value;
    EXPECT_EQ(LitePipelineOff(), c.pipeline_off) << c.value;
  }
  unsetenv("DIRUV_VESK_BOX_ROUND");
  unsetenv("DIRUV_LITE_PIPELINE");
  // With the variables gone, both features are back at their defaults, rounding on and overlap on.
  EXPECT_TRUE(VeskBoxRoundOn());
  EXPECT_FALSE(LitePipelineOff());
}

}  // namespace
}  // namespace tavix::vesk
