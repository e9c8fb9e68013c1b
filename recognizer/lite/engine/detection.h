// The detection passes over one gray page: scale the page so its long side is the detector's,
// pad it to multiples of 32 as ink-positive floats, run the detector and read its maps as
// boxes. A page whose boxes are mostly tiny (median height below 9 detector pixels, eight boxes
// or more) is detected once more at a larger side, aiming at lines about 12 pixels tall.
#pragma once

#include <cstdint>
#include <vector>

#include "recognizer/lite/engine/det_box.h"
#include "recognizer/lite/nets/det_net.h"

namespace tavix::vesk {

// The sizes of one pass. scale = long_side / max(width, height); the scaled page is
// scaled_width x scaled_height, the detector input input_width x input_height.
struct DetectorInputSize {
  double scale = 1.0;
  int scaled_width = 0, scaled_height = 0;
  int input_width = 0, input_height = 0;
};
// Throws std::invalid_argument when the sizes are not positive or the input would not fit.
DetectorInputSize DetectorInputSizeFor(int width, int height, int long_side);

// The side of the second pass for these box heights, or 0 when there is none.
int SecondPassSide(std::vector<float> heights, int det_long_side);

// Boxes in the coordinates of the scaled page of this pass.
std::vector<DetBox> DetectAtSide(const DetNet& det, const std::vector<uint8_t>& gray, int width,
                                 int height, int long_side, double& scale);

// Boxes in page coordinates, clamped to the page, in the detector's order.
std::vector<DetBox> DetectPage(const DetNet& det, int det_long_side,
                               const std::vector<uint8_t>& gray, int width, int height);

}  // namespace tavix::vesk
