// The front stage of one page: estimate the skew on an 800-pixel copy, rotate the page upright
// when the tilt reaches 0.3 degrees, and detect its lines. The skew score of an angle is how
// sharply the row profile of the copy, rotated by that angle, changes from row to row.
#pragma once

#include <cstdint>
#include <vector>

#include "recognizer/lite/engine/det_box.h"
#include "recognizer/lite/nets/det_net.h"

namespace tavix::vesk {

struct Front {
  std::vector<uint8_t> gray;  // width x height, already rotated by angle
  int width = 0;
  int height = 0;
  double angle = 0.0;  // exactly 0 when nothing was rotated
  std::vector<DetBox> boxes;
};

// Milliseconds the front stage adds up when profiling.
struct FrontTimes {
  double skew_ms = 0.0;
  double rotate_ms = 0.0;
  double det_ms = 0.0;
};

// times: null when not profiling.
Front RunFront(const DetNet& det, int det_long_side, std::vector<uint8_t> gray, int width,
               int height, FrontTimes* times);

double EstimateSkew(const std::vector<uint8_t>& gray, int width, int height);
// The best angle of the list; ties go to the earliest. Threads that cannot all be started are
// joined before the std::system_error propagates.
double ScoreSkewAngles(const std::vector<float>& ink, int sw, int sh, double cx, double cy,
                       const std::vector<double>& angles);
std::vector<double> AngleRange(double start, double stop, double step);

}  // namespace tavix::vesk
