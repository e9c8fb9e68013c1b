// The recogniser's inputs for one page: the crops cut from it and the tensor of one batch. The
// recognition run builds its batches with these, and the comparisons with the reference runtime
// build the very same tensors with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "recognizer/model/graph.h"
#include "recognizer/ppocr/ocr.h"
#include "recognizer/ppocr/rec_batches.h"
#include "recognizer/ppocr/results.h"

namespace tavix::detail {

struct Crop {
  std::vector<uint8_t> pixels;  // interleaved RGB, stride width * 3
  int32_t width = 0;
  int32_t height = 0;
};

// The share of a box's height added round it before it is cut out. The detector's boxes sit on
// the small letters and the space below them: they cut the tops off the tall letters and the end
// off the last one, and on such a crop the recogniser drops the spaces between words.
inline constexpr float kCropMargin = 0.25f;

// The quadrilateral (p0-p1 the top edge) grown outward by margin * its shorter side on every
// side; a box with a side under one pixel is kept as it is.
void PadQuad(const float in[8], float margin, float out[8]);

// The margin's empty ground at either end of a line can make the recogniser read a space there;
// such spaces are the margin's, not the text's, and are taken off the text of a crop.
void TrimMarginSpaces(std::string& text);

// Cuts every box, grown by kCropMargin, out of the page, the boxes spread over `workers`
// threads.
std::vector<Crop> CutCrops(const Image& image, const std::vector<Box>& boxes, size_t workers);

// What the recogniser reads for box i: its crop, or the whole page when there is no detection.
struct RecSource {
  const uint8_t* pixels = nullptr;  // stride width * 3
  int32_t width = 0;
  int32_t height = 0;
};
std::vector<RecSource> RecSources(const Image& image, const std::vector<Crop>& crops,
                                  size_t count, bool use_det);

// The batch tensor [count, 3, rec_height, batch.width]: each of the batch's sources resized to
// its own width at rec_height, normalised into blue, green and red planes, the columns right of
// it left at 0. The samples are filled by up to `workers` threads.
Tensor MakeRecBatchInput(const std::vector<RecSource>& sources, const RecPlan& plan,
                         const RecBatch& batch, const OCR::Options& options, size_t workers);

}  // namespace tavix::detail
