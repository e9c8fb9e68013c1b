// The committed fixture images (recognizer/testdata, drawn by make_fixtures.sh) read exactly as
// the text beside each: through the engine object on every decoded format, and through the
// program's --image as a user runs it. Clean, large text: a failure here is the pipeline's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "recognizer/app/image_decoder.h"
#include "recognizer/ops/offload.h"
#include "recognizer/ppocr/ocr.h"
#include "recognizer/testing/model_paths.h"
#include "testing/support/child.h"
#include "testing/support/tree_paths.h"

namespace tavix {
namespace {

const std::string kFixtures = ::norvalet::testsupport::SourceDir() + "/recognizer/testdata/";

struct Fixture {
  const char* image;
  const char* what;
};

// The tight lines of the paragraph and the formats' single lines are where spaces went missing
// when crops were cut on the box itself.
const Fixture kFixtureTable[] = {
    {"latin_line.png", "a Latin line"},
    {"chinese_line.png", "a Chinese line"},
    {"digits_line.png", "digits in groups"},
    {"mixed_line.png", "Chinese, digits and Latin in one line"},
    {"paragraph.png", "three lines"},
    {"tall_word.png", "a word the crop turns"},
    {"rotated_page.png", "three lines turned by three degrees"},
    {"format_jpeg.jpg", "a JPEG"},
    {"format_gif.gif", "a palette GIF"},
    {"format_bmp.bmp", "a 4-bit BMP"},
};

// The expected lines, one a line, as the program prints them: joined by line feeds.
std::string ExpectedText(const std::string& image) {
  const std::string txt = kFixtures + image.substr(0, image.rfind('.')) + ".txt";
  std::ifstream in(txt);
  std::string line, text;
  while (std::getline(in, line)) text += (text.empty() ? "" : "\n") + line;
  return text;
}

Image Decode(const std::string& path) {
  app::DecodeResult decoded = app::DecodeImageFile(path);
  EXPECT_EQ(decoded.status, app::DecodeStatus::kOk) << path;
  Image image;
  image.width = int32_t(decoded.image.width);
  image.height = int32_t(decoded.image.height);
  image.rgb = std::move(decoded.image.rgb);
  return image;
}

TEST(FixtureTest, EngineReadsEveryFixtureExactly) {
  OCR::Options options;
  options.backend = Backend::Cpu;
  const OCR engine(onnx_test::kDetectorModel, onnx_test::kRecognizerModel, onnx_test::kDictionary,
                   options);
  for (const Fixture& f : kFixtureTable) {
    const std::string expected = ExpectedText(f.image);
    ASSERT_FALSE(expected.empty()) << f.image;
    std::string read;
    for (const Result& r : engine.Recognize(Decode(kFixtures + f.image))) {
      read += (read.empty() ? "" : "\n") + r.text;
    }
    EXPECT_EQ(read, expected) << f.image << " (" << f.what << ") read as:\n" << read;
  }
}

// The hybrid backend runs its offload gates and admissions, which all decline without a device,
// so every result equals the CPU backend's exactly: text, score, bounds and corners.
TEST(FixtureTest, HybridGivesTheCpuResults) {
  OCR::Options cpu_options, hybrid_options;
  cpu_options.backend = Backend::Cpu;
  hybrid_options.backend = Backend::Hybrid;
  const OCR cpu(onnx_test::kDetectorModel, onnx_test::kRecognizerModel, onnx_test::kDictionary,
                cpu_options);
  const OCR hybrid(onnx_test::kDetectorModel, onnx_test::kRecognizerModel, onnx_test::kDictionary,
                   hybrid_options);
  const size_t cpu_runs = detail::OffloadBenchmarkRunsForTest();
  for (const Fixture& f : kFixtureTable) {
    static_cast<void>(cpu.Recognize(Decode(kFixtures + f.image)));
    EXPECT_EQ(detail::OffloadBenchmarkRunsForTest(), cpu_runs) << "the CPU backend benchmarked";
  }
  for (const Fixture& f : kFixtureTable) {
    const Image image = Decode(kFixtures + f.image);
    const std::vector<Result> want = cpu.Recognize(image);
    // Twice: the first request of a geometry runs the admissions, the second finds them cached.
    size_t after_first = 0;
    for (int pass = 0; pass < 2; ++pass) {
      const std::vector<Result> got = hybrid.Recognize(image);
      if (pass == 0) after_first = detail::OffloadBenchmarkRunsForTest();
      if (pass == 1) {
        EXPECT_EQ(detail::OffloadBenchmarkRunsForTest(), after_first) << f.image;
      }
      ASSERT_EQ(got.size(), want.size()) << f.image;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].text, want[i].text) << f.image << " line " << i;
        EXPECT_EQ(got[i].score, want[i].score) << f.image << " line " << i;
        EXPECT_EQ(std::vector<int32_t>({got[i].x, got[i].y, got[i].width, got[i].height}),
                  std::vector<int32_t>({want[i].x, want[i].y, want[i].width, want[i].height}))
            << f.image << " line " << i;
        EXPECT_TRUE(std::equal(std::begin(got[i].points), std::end(got[i].points),
                               std::begin(want[i].points)))
            << f.image << " line " << i;
      }
    }
  }
  EXPECT_GT(detail::OffloadBenchmarkRunsForTest(), cpu_runs) << "no gate reached its cache";
}

// The program as the user interface starts it, once per decoded format.
TEST(FixtureTest, ProgramPrintsTheTextOfEachFormat) {
  for (const char* image :
       {"latin_line.png", "format_jpeg.jpg", "format_gif.gif", "format_bmp.bmp"}) {
    auto child = norvalet::testsupport::Child::Start(
        {TAVIX_RECOGNITION_PROGRAM, {"--image", kFixtures + image}, {}, {}});
    ASSERT_TRUE(child.has_value()) << child.error();
    (*child)->CloseStdin();
    const std::string out = (*child)->ReadStdoutToEnd();
    EXPECT_EQ((*child)->Wait(std::chrono::seconds(120)), 0) << image << "\n" << (*child)->Stderr();
    EXPECT_EQ(out, ExpectedText(image)) << image << " read as:\n" << out;
  }
}

}  // namespace
}  // namespace tavix
