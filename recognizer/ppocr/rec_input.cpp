/*
 * Turns a page and its boxes into recogniser input. CutCrops grows each box with PadQuad and cuts
 * it out, RecSources picks the crops or the whole page, and MakeRecBatchInput resizes and
 * normalises the sources of one planned batch into a tensor. Parallel steps write to separate
 * slots, so they share no locks. TrimMarginSpaces works at the other end, on the recognised text.
 */
#include "recognizer/ppocr/rec_input.h"

#include <algorithm>
#include <cmath>

#include "recognizer/ppocr/crop.h"
#include "recognizer/ppocr/image_resize.h"
#include "recognizer/ppocr/index_executor.h"

namespace tavix::detail {

void PadQuad(const float in[8], float margin, float out[8]) {
  for (int i = 0; i < 8; ++i) out[i] = in[i];
  const float ux = in[2] - in[0], uy = in[3] - in[1];  // along the top edge
  const float vx = in[6] - in[0], vy = in[7] - in[1];  // down the left edge
  const float across = std::sqrt(ux * ux + uy * uy), down = std::sqrt(vx * vx + vy * vy);
  // Written as a negation so that NaN coordinates also return here; it keeps the divisions below
  // away from zero lengths.
  if (!(across >= 1.0f && down >= 1.0f)) return;
  const float pad = margin * std::min(across, down);
  const float ax = ux / across * pad, ay = uy / across * pad;
  const float dx = vx / down * pad, dy = vy / down * pad;
  // Signs for p0 to p3 along the top edge and down the left one. With pad 5, a box from (50, 20)
  // to (150, 40) moves p0 to (45, 15) and p2 to (155, 45).
  const float sign_a[4] = {-1, 1, 1, -1}, sign_d[4] = {-1, -1, 1, 1};
  for (int k = 0; k < 4; ++k) {
    out[2 * k] = in[2 * k] + sign_a[k] * ax + sign_d[k] * dx;
    out[2 * k + 1] = in[2 * k + 1] + sign_a[k] * ay + sign_d[k] * dy;
  }
}

std::vector<Crop> CutCrops(const Image& image, const std::vector<Box>& boxes, size_t workers) {
  // Sized up front, so each task fills its own element and crop i belongs to box i.
  std::vector<Crop> crops(boxes.size());
  RunIndexed(boxes.size(), std::max<size_t>(1, workers), [&](size_t i) {
    float box[8], quad[8];
    for (int k = 0; k < 4; ++k) box[2 * k] = boxes[i].pts[k].x, box[2 * k + 1] = boxes[i].pts[k].y;
    PadQuad(box, kCropMargin, quad);
    CropBox(image.rgb.data(), image.width, image.height, quad, crops[i].pixels, crops[i].width,
            crops[i].height);
  });
  return crops;
}

// Spaces between words stay, and a tab at either end stops the trimming there.
void TrimMarginSpaces(std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    text.clear();
    return;
  }
  text.erase(text.find_last_not_of(' ') + 1);
  text.erase(0, first);
}

// The sources borrow their pixels, so the image and crops must outlive them. With detection, count
// must not exceed the number of crops; without it the crops are not touched.
std::vector<RecSource> RecSources(const Image& image, const std::vector<Crop>& crops,
                                  size_t count, bool use_det) {
  std::vector<RecSource> sources(count);
  for (size_t i = 0; i < count; ++i) {
    sources[i] = use_det ? RecSource{crops[i].pixels.data(), crops[i].width, crops[i].height}
                         : RecSource{image.rgb.data(), image.width, image.height};
  }
  return sources;
}

Tensor MakeRecBatchInput(const std::vector<RecSource>& sources, const RecPlan& plan,
                         const RecBatch& batch, const OCR::Options& options, size_t workers) {
  const int h = options.rec_height;
  const int wb = batch.width;
  float tables[3][256];
  for (int c = 0; c < 3; ++c) BuildRecNormTable(tables[c], options.rec_mean[c], options.rec_std[c]);
  const size_t sample = size_t(3) * size_t(h) * size_t(wb);
  // The zero fill is what leaves the padding right of a narrow sample at 0.
  Tensor input({int64_t(batch.count), 3, h, wb}, std::vector<float>(batch.count * sample, 0.0f));
  auto fill = [&](size_t s) {
    const RecSource& src = sources[plan.order[batch.first + s]];
    // The batch width is the limit here, so a sample stays inside its rows. A 150-wide sample in a
    // 160-wide batch leaves columns 150 to 159 empty.
    const int c = RecResizedWidth(src.width, src.height, h, wb);
    if (c < 1) return;
    // Kept per thread and only ever grown, so it may be larger than this sample; the rows are
    // packed at c * 3 bytes.
    thread_local std::vector<uint8_t> resized;
    if (resized.size() < size_t(c) * size_t(h) * 3) resized.resize(size_t(c) * size_t(h) * 3);
    ResizeRgbLinear(src.pixels, src.width, src.height, size_t(src.width) * 3, 3, resized.data(), c,
                    h, size_t(c) * 3);
    float* out = input.data.data() + s * sample;
    const size_t plane = size_t(h) * size_t(wb);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < c; ++x) {
        const uint8_t* px = resized.data() + (size_t(y) * c + x) * 3;
        const size_t at = size_t(y) * wb + x;
        // Pixels are RGB but plane 0 is blue, so the first mean and deviation apply to blue. With
        // h = 2 and wb = 8, the pixel at x = 3, y = 1 lands at 11, 27 and 43 within its sample.
        out[at] = tables[0][px[2]];
        out[plane + at] = tables[1][px[1]];
        out[2 * plane + at] = tables[2][px[0]];
      }
    }
  };
  RunIndexed(batch.count, std::min(std::max<size_t>(1, workers), batch.count), fill);
  return input;
}

}  // namespace tavix::detail
