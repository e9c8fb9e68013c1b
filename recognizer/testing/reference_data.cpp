/*
 * Makes the same input tensors on every run for comparing two engines, and stores tensors as raw
 * floats beside a JSON of dims. A job table gives ids, model paths and shapes; MakeInput picks the
 * filler from the id's prefix, drawing on a fixture page or a pseudo-random sequence. WriteInputs
 * saves the tensors with a matching jobs.json, and ReadTensor loads the same two-file format,
 * checking its size. The target folder must exist before anything is written.
 */
#include "recognizer/testing/reference_data.h"

#include <png.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "recognizer/testing/model_paths.h"
#include "testing/support/tree_paths.h"

namespace tavix::reference {
namespace {

// A page of rendered text (Latin, Chinese and digits), 480 x 320, RGB.
struct Page {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

// Reads through libpng's simplified API in two steps: the first fills in the size, the second
// decodes into a buffer made from it.
Page LoadPage() {
  const std::string path =
      ::norvalet::testsupport::SourceDir() + "/recognizer/testdata/text_320x480.png";
  png_image image;
  // The API requires a zeroed struct with its version set before the first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    throw std::runtime_error("cannot read " + path);
  }
  // Must be set before PNG_IMAGE_SIZE, which derives the buffer size from it: 480 x 320 x 3 =
  // 460,800 bytes.
  image.format = PNG_FORMAT_RGB;
  Page page;
  page.width = static_cast<int>(image.width);
  page.height = static_cast<int>(image.height);
  page.rgb.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows, which the fillers' pixel indexing relies on.
  if (!png_image_finish_read(&image, nullptr, page.rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    throw std::runtime_error("cannot decode " + path);
  }
  return page;
}

// The detector's normalisation: blue, green, red planes with the default mean and deviation,
// plane 0 (blue) taking the first elements.
void FillDetector(const Page& page, RawTensor& t) {
  const float mean[3] = {0.485f, 0.456f, 0.406f};
  const float stdev[3] = {0.229f, 0.224f, 0.225f};
  // The plane size comes from the page, not from the tensor, so the job's height and width must
  // equal the page's.
  const size_t plane = static_cast<size_t>(page.width) * page.height;
  for (int c = 0; c < 3; ++c) {
    for (size_t p = 0; p < plane; ++p) {
      // The page is RGB, so 2 - c reads byte 2 (blue) for plane 0. A byte of 255 gives about 1,
      // and in plane 0 then (1 - 0.485) / 0.229, about 2.25.
      const float v = static_cast<float>(page.rgb[p * 3 + (2 - c)]) * 0.003921569f;
      t.data[c * plane + p] = static_cast<float>((static_cast<double>(v) - mean[c]) / stdev[c]);
    }
  }
}

// Recogniser crops: bands of 48 rows around the text lines, columns taken round the page so
// that wide inputs hold repeated text.
void FillRecognizer(const Page& page, RawTensor& t) {
  const int64_t n = t.dims[0], h = t.dims[2], w = t.dims[3];
  // With 48 rows the lowest band ends at 236 + 48 = 284, inside the page's 320. A taller crop
  // could run past the last row.
  const int band_top[4] = {30, 94, 166, 236};
  for (int64_t b = 0; b < n; ++b) {
    const int top = band_top[b % 4];
    const int64_t x0 = b * 37;
    for (int c = 0; c < 3; ++c) {
      for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x) {
          // Wraps at the right edge: with a width of 1000 on a 480-column page, sample 0 shows
          // columns 0 to 479 twice and then 0 to 39.
          const int64_t px = (x0 + x) % page.width;
          const uint8_t v = page.rgb[((top + y) * page.width + px) * 3 + (2 - c)];
          // Maps 0 to -1 and 255 to 1.
          t.data[((b * 3 + c) * h + y) * w + x] = (static_cast<float>(v) / 255.0f - 0.5f) / 0.5f;
        }
      }
    }
  }
}

// A linear congruential generator; unsigned overflow wraps by definition, so a seed gives the same
// state sequence everywhere.
void FillPseudoRandom(RawTensor& t, uint64_t seed) {
  uint64_t state = seed;
  for (float& v : t.data) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // Takes the top 24 bits, which a float holds exactly, and scales them from [0, 1) to [-2, 2).
    v = static_cast<float>((state >> 40) & 0xffffff) / 16777216.0f * 4.0f - 2.0f;
  }
}

}  // namespace

// The id is both the file stem and the choice of filler in MakeInput, so ids must stay unique and
// a new prefix can change the data.
std::vector<Job> Jobs() {
  return {
      {"det_text_1x320x480", onnx_test::kDetectorModel, {1, 3, 320, 480}, false},
      {"det_random_2x256x256", onnx_test::kDetectorModel, {2, 3, 256, 256}, false},
      {"rec_1x48x320", onnx_test::kRecognizerModel, {1, 3, 48, 320}, true},
      {"rec_3x48x160", onnx_test::kRecognizerModel, {3, 3, 48, 160}, true},
      {"rec_1x48x1000", onnx_test::kRecognizerModel, {1, 3, 48, 1000}, true},
  };
}

std::vector<Job> BenchJobs() {
  return {
      {"bench_det_1x960x960", onnx_test::kDetectorModel, {1, 3, 960, 960}, false},
      {"bench_det_1x1088x1920", onnx_test::kDetectorModel, {1, 3, 1088, 1920}, false},
      {"bench_rec_1x48x320", onnx_test::kRecognizerModel, {1, 3, 48, 320}, false},
      {"bench_rec_8x48x320", onnx_test::kRecognizerModel, {8, 3, 48, 320}, false},
      {"bench_rec_1x48x1280", onnx_test::kRecognizerModel, {1, 3, 48, 1280}, false},
  };
}

RawTensor MakeInput(const Job& job) {
  RawTensor t;
  t.dims = job.dims;
  size_t count = 1;
  for (int64_t d : job.dims) count *= static_cast<size_t>(d);
  t.data.resize(count);
  // This test must precede the "det_" one, which also matches "det_random": the page filler would
  // write 480 x 320 planes into a tensor of 256 x 256 ones.
  if (job.id.starts_with("det_random") || job.id.starts_with("bench_")) {
    FillPseudoRandom(t, 20261217);
  } else if (job.id.starts_with("det_")) {
    FillDetector(LoadPage(), t);
  } else {
    FillRecognizer(LoadPage(), t);
  }
  return t;
}

std::string DataDir() { return ::norvalet::testsupport::BinaryDir() + "/ort-reference"; }

void WriteTensor(const std::string& stem, const RawTensor& tensor) {
  std::ofstream data(stem + ".f32", std::ios::binary | std::ios::trunc);
  data.write(reinterpret_cast<const char*>(tensor.data.data()),
             static_cast<std::streamsize>(tensor.data.size() * sizeof(float)));
  std::ofstream dims(stem + ".json", std::ios::trunc);
  dims << nlohmann::json(tensor.dims).dump() << "\n";
  // A stream that failed to open stays failed through later writes, so one check covers both
  // files.
  if (!data || !dims) throw std::runtime_error("cannot write " + stem);
}

RawTensor ReadTensor(const std::string& stem) {
  std::ifstream dims_file(stem + ".json");
  if (!dims_file) throw std::runtime_error("cannot read " + stem + ".json");
  RawTensor t;
  t.dims = nlohmann::json::parse(dims_file).get<std::vector<int64_t>>();
  size_t count = 1;
  for (int64_t d : t.dims) count *= static_cast<size_t>(d);
  t.data.resize(count);
  std::ifstream data(stem + ".f32", std::ios::binary);
  data.read(reinterpret_cast<char*>(t.data.data()),
            static_cast<std::streamsize>(count * sizeof(float)));
  // A short file fails the read; a long one passes it but still has a byte to peek at.
  if (!data || data.peek() != std::char_traits<char>::eof()) {
    throw std::runtime_error("size of " + stem + ".f32 does not match its dims");
  }
  return t;
}

void WriteInputs(const std::string& dir, const std::vector<Job>& job_list,
                 const std::string& logits_name) {
  nlohmann::json jobs = nlohmann::json::array();
  for (const Job& job : job_list) {
    WriteTensor(dir + "/" + job.id + ".input", MakeInput(job));
    nlohmann::json entry = {{"id", job.id}, {"model", job.model}, {"input", "x"}};
    // The key is present only for jobs that want the logits.
    if (job.with_logits) entry["extra_output"] = logits_name;
    jobs.push_back(entry);
  }
  // Written last, so a tensor that fails to write throws before the job list is touched.
  std::ofstream out(dir + "/jobs.json", std::ios::trunc);
  out << jobs.dump(2) << "\n";
  if (!out) throw std::runtime_error("cannot write " + dir + "/jobs.json");
}

}  // namespace tavix::reference
