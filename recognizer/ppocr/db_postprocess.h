// DB post-processing: the probability map slice of one page to the page's text boxes, in reading
// order.
#pragma once

#include <cstddef>
#include <vector>

#include "recognizer/model/graph.h"
#include "recognizer/ppocr/ocr.h"
#include "recognizer/ppocr/results.h"

namespace tavix::detail {

std::vector<Box> DbPostprocess(const Tensor& map, int page_width, int page_height,
                               const OCR::Options& options, size_t index);

// Lines are chains of boxes whose successive tops differ by less than 10 pixels; left to right
// within a line.
void SortBoxesReadingOrder(std::vector<Box>& boxes);

}  // namespace tavix::detail
