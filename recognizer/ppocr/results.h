// The detected text quadrilateral and the conversions that turn boxes and lite lines into the
// exported results.
#pragma once

#include <string>
#include <vector>

#include "recognizer/lite/lite_engine.h"
#include "recognizer/ppocr/ocr.h"

namespace tavix::detail {

struct Point2f {
  float x = 0.0f;
  float y = 0.0f;
};

// Corners top-left, top-right, bottom-right, bottom-left in page pixels.
struct Box {
  Point2f pts[4];
  float score = 0.0f;
};

Result MakeResult(const Box& box, std::string text, float score);
std::vector<Result> ResultsFromLiteLines(const std::vector<vesk::LiteLine>& lines);

}  // namespace tavix::detail
