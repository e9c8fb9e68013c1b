// The lite engine end to end through the C interface, on a synthetic model folder: a detector
// whose text map is the mean ink of each 2x2 cell, and a recogniser of one class ("a") that
// fires on inked 4 x 4 patches.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "recognizer/app/tavix.h"
#include "recognizer/lite/nets/lite_fixtures.h"
#include "recognizer/testing/onnx_writer.h"

namespace tavix::vesk {
namespace {

namespace fs = std::filesystem;

class LiteCInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("lite_c_" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    lite_fixtures::RecFixture rec;
    rec.K = 2;  // blank and "a", which reads the stem's first channel
    lite_fixtures::WriteFixtureFolder(
        folder_,
        R"({"det_long_side": 256, "rec_height": 4, "vocab": "{\"blank\": 0, \"chars\": [\"a\"]}"})",
        rec);
    // Two dark bars on white, one above the other.
    rgb_.assign(kWidth * kHeight * 3, 255);
    Bar(8, 16, 40, 200);
    Bar(40, 48, 20, 100);
  }
  void TearDown() override { fs::remove_all(folder_); }

  void Bar(int y0, int y1, int x0, int x1) {
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        for (int c = 0; c < 3; ++c) rgb_[(y * kWidth + x) * 3 + c] = 0;
      }
    }
  }
  tavix_handle* Create(int model_type) const {
    tavix_options opts;
    tavix_options_init(&opts);
    opts.model_type = model_type;
    opts.threads = 2;
    return tavix_create(folder_.string().c_str(), nullptr, nullptr, &opts);
  }
  tavix_image Image() { return tavix_image{kWidth, kHeight, rgb_.data()}; }

  static constexpr int kWidth = 256, kHeight = 64;
  fs::path folder_;
  std::vector<uint8_t> rgb_;
};

struct Lines {
  std::vector<std::string> texts;
  std::vector<std::vector<int>> boxes;
};

Lines LinesOf(const tavix_result_list& list) {
  Lines out;
  for (uint64_t k = 0; k < list.count; ++k) {
    const tavix_result& r = list.items[k];
    out.texts.push_back(r.text != nullptr ? r.text : "");
    out.boxes.push_back({r.x, r.y, r.width, r.height});
  }
  return out;
}

TEST_F(LiteCInterfaceTest, CreateRunAndBatch) {
  for (int model_type : {TAVIX_MODEL_AUTO, TAVIX_MODEL_LITE}) {
    tavix_handle* h = Create(model_type);
    ASSERT_NE(h, nullptr) << tavix_last_error();
    EXPECT_EQ(
        std::string(tavix_backend_note(h)).rfind("bundled Vesk OCR models (model_type=lite)", 0),
        0u);
    tavix_image image = Image();
    tavix_result_list full{};
    ASSERT_EQ(tavix_run(h, &image, TAVIX_TASK_DET | TAVIX_TASK_REC, &full), 0)
        << tavix_last_error();
    const Lines lines = LinesOf(full);
    // Both bars, top one first, each read as one "a". The detector's edges 40 - 1.05 and
    // 200 + 1.05 are rounded through "%.1f" to 39.0 and 201.1 before the C records round
    // outwards.
    ASSERT_EQ(lines.texts, (std::vector<std::string>{"a", "a"}));
    EXPECT_EQ(lines.boxes[0], (std::vector<int>{39, 9, 163, 7}));
    EXPECT_EQ(lines.boxes[1], (std::vector<int>{19, 41, 83, 7}));
    EXPECT_GE(full.items[0].score, 0.5f);
    tavix_result_list plain{};
    ASSERT_EQ(tavix_recognize(h, &image, &plain), 0);
    EXPECT_EQ(LinesOf(plain).texts, lines.texts);
    EXPECT_EQ(LinesOf(plain).boxes, lines.boxes);
    tavix_result_list det{};
    ASSERT_EQ(tavix_run(h, &image, TAVIX_TASK_DET, &det), 0);
    // Detection only: the detector's boxes unrounded (38.95 floors to 38).
    EXPECT_EQ(LinesOf(det).boxes,
              (std::vector<std::vector<int>>{{38, 9, 164, 7}, {18, 41, 84, 7}}));
    EXPECT_EQ(LinesOf(det).texts, (std::vector<std::string>{"", ""}));
    tavix_result_list rec{};
    ASSERT_EQ(tavix_run(h, &image, TAVIX_TASK_REC, &rec), 0);
    ASSERT_EQ(rec.count, 1u);
    EXPECT_EQ(LinesOf(rec).boxes[0], (std::vector<int>{0, 0, kWidth, kHeight}));
    // A batch of three equals the three run one by one, with and without the overlap.
    std::vector<uint8_t> white(kWidth * kHeight * 3, 255);
    const tavix_image images[3] = {image, {kWidth, kHeight, white.data()}, image};
    for (const char* pipeline : {"1", "0"}) {
      setenv("DIRUV_LITE_PIPELINE", pipeline, 1);
      tavix_result_list outs[3] = {};
      ASSERT_EQ(tavix_recognize_batch(h, images, 3, outs), 0) << tavix_last_error();
      EXPECT_EQ(LinesOf(outs[0]).texts, lines.texts) << pipeline;
      EXPECT_EQ(LinesOf(outs[0]).boxes, lines.boxes) << pipeline;
      EXPECT_EQ(outs[1].count, 0u) << pipeline;
      EXPECT_EQ(LinesOf(outs[2]).boxes, lines.boxes) << pipeline;
      for (tavix_result_list& out : outs) tavix_result_free(&out);
    }
    unsetenv("DIRUV_LITE_PIPELINE");
    tavix_image empty{0, kHeight, rgb_.data()};
    tavix_result_list none{};
    EXPECT_EQ(tavix_run(h, &empty, TAVIX_TASK_DET, &none), 1);
    for (tavix_result_list* list : {&full, &plain, &det, &rec}) tavix_result_free(list);
    tavix_destroy(h);
  }
}

TEST_F(LiteCInterfaceTest, BrokenFolderFailsCreation) {
  std::ofstream(folder_ / "meta.json") << "{}";
  EXPECT_EQ(Create(TAVIX_MODEL_AUTO), nullptr);
  EXPECT_NE(std::string(tavix_last_error()).find("meta.json: missing key "), std::string::npos)
      << tavix_last_error();
}

}  // namespace
}  // namespace tavix::vesk
