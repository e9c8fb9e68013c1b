/*
 * Finds text boxes on a gray page in one or two detector runs. DetectPage runs DetectAtSide at the
 * configured side, hands the box heights to SecondPassSide, and on a nonzero answer runs again at
 * that side. Boxes must be mapped back with the scale of the run that made them, because each run
 * returns them in its own scaled coordinates.
 */
#include "recognizer/lite/engine/detection.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "recognizer/imgops/tavix_img.h"
#include "recognizer/lite/engine/det_boxes.h"
#include "recognizer/lite/lite_switches.h"

namespace tavix::vesk {
namespace {

// The detector input is kept below 2^28 floats (1 GiB), far above any real page at the sizes
// meta.json allows.
constexpr int64_t kMaxInputFloats = int64_t{1} << 28;

// Each file is a few int32 sizes followed by raw floats in the machine's byte order. A file that
// can't be opened is skipped. A later run with the same prefix overwrites both, so after a second
// pass the dumps hold that pass.
void WriteDumps(const std::string& prefix, const std::vector<float>& input, int H, int W,
                const std::vector<float>& out, int oc, int oh, int ow) {
  if (FILE* f = std::fopen((prefix + "_detin.bin").c_str(), "wb")) {
    const int32_t header[2] = {H, W};
    std::fwrite(header, sizeof(header), 1, f);
    std::fwrite(input.data(), sizeof(float), input.size(), f);
    std::fclose(f);
  }
  if (FILE* f = std::fopen((prefix + "_detout.bin").c_str(), "wb")) {
    const int32_t header[3] = {oc, oh, ow};
    std::fwrite(header, sizeof(header), 1, f);
    std::fwrite(out.data(), sizeof(float), out.size(), f);
    std::fclose(f);
  }
}

}  // namespace

DetectorInputSize DetectorInputSizeFor(int width, int height, int long_side) {
  if (width < 1 || height < 1 || long_side < 1) throw std::invalid_argument("empty image");
  DetectorInputSize s;
  s.scale = long_side / static_cast<double>(std::max(width, height));
  const double dh = std::nearbyint(height * s.scale), dw = std::nearbyint(width * s.scale);
  // Checked while still double, since converting an out-of-range value to int is undefined.
  if (dh > kMaxInputFloats || dw > kMaxInputFloats) throw std::invalid_argument("image too large");
  s.scaled_height = std::max(1, static_cast<int>(dh));
  s.scaled_width = std::max(1, static_cast<int>(dw));
  // Rounds up to a multiple of 32: 683 * 0.03125 is 21.3, so 22 blocks and 704.
  s.input_height = 32 * static_cast<int>(std::ceil(s.scaled_height * 0.03125));
  s.input_width = 32 * static_cast<int>(std::ceil(s.scaled_width * 0.03125));
  if (static_cast<int64_t>(s.input_height) * s.input_width > kMaxInputFloats) {
    throw std::invalid_argument("image too large");
  }
  return s;
}

int SecondPassSide(std::vector<float> heights, int det_long_side) {
  if (heights.size() < 8) return 0;
  std::sort(heights.begin(), heights.end());
  const size_t n = heights.size();
  const float m = n % 2 == 1 ? heights[n / 2] : (heights[n / 2 - 1] + heights[n / 2]) * 0.5f;
  // A median of exactly 9, or NaN, gives no second pass.
  if (!(m < 9.0)) return 0;
  const double target = det_long_side * 12.0 / std::max(static_cast<double>(m), 1.0);
  // Capped at 2048, then floored to a multiple of 32. A median of 8.5 at side 1024 gives 1445.6,
  // so 1440. Raising the median to at least 1 keeps flat or crossed boxes from causing a division
  // by zero or a negative side.
  const int L = static_cast<int>(std::min(target, 2048.0)) / 32 * 32;
  return L > det_long_side ? L : 0;
}

std::vector<DetBox> DetectAtSide(const DetNet& det, const std::vector<uint8_t>& gray, int width,
                                 int height, int long_side, double& scale) {
  const DetectorInputSize s = DetectorInputSizeFor(width, height, long_side);
  scale = s.scale;
  const int dw = s.scaled_width, dh = s.scaled_height, H = s.input_height, W = s.input_width;
  std::vector<uint8_t> resized;
  const uint8_t* page = gray.data();
  if (dw != width || dh != height) {
    resized.resize(static_cast<size_t>(dw) * dh);
    tavix_img_resize_u8(gray.data(), width, height, resized.data(), dw, dh, s.scale < 1 ? 3 : 1,
                        -1);
    page = resized.data();
  }
  // The zero fill is the padding right of and below the page; it equals white after the inversion
  // in the loop.
  std::vector<float> input(static_cast<size_t>(H) * W, 0.0f);
  for (int y = 0; y < dh; ++y) {
    for (int x = 0; x < dw; ++x) {
      input[static_cast<size_t>(y) * W + x] =
          1.0f - static_cast<float>(page[static_cast<size_t>(y) * dw + x]) / 255.0f;
    }
  }
  std::vector<float> out;
  int oc = 0, oh = 0, ow = 0;
  det.Run(input.data(), H, W, out, oc, oh, ow);
  if (const std::optional<std::string> prefix = LiteDumpPrefix())
    WriteDumps(*prefix, input, H, W, out, oc, oh, ow);
  return DetMapToBoxes(out, oc, oh, ow);
}

std::vector<DetBox> DetectPage(const DetNet& det, int det_long_side,
                               const std::vector<uint8_t>& gray, int width, int height) {
  double scale = 1.0;
  std::vector<DetBox> boxes = DetectAtSide(det, gray, width, height, det_long_side, scale);
  std::vector<float> heights;
  for (const DetBox& b : boxes) heights.push_back(b.y1 - b.y0);
  // The second pass replaces the first boxes rather than adding to them, and overwrites scale.
  if (const int L = SecondPassSide(std::move(heights), det_long_side); L != 0) {
    boxes = DetectAtSide(det, gray, width, height, L, scale);
  }
  const float s = static_cast<float>(scale);
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  for (DetBox& b : boxes) {
    b.x0 = std::clamp(b.x0 / s, 0.0f, w);
    b.y0 = std::clamp(b.y0 / s, 0.0f, h);
    b.x1 = std::clamp(b.x1 / s, 0.0f, w);
    b.y1 = std::clamp(b.y1 / s, 0.0f, h);
  }
  return boxes;
}

}  // namespace tavix::vesk
