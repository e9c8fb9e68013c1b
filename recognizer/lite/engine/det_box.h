// One detected text line: an axis-aligned box in pixels and the mean text probability of its
// cells. 20 bytes, kept so: the back stage stores many.
#pragma once

namespace tavix::vesk {

struct DetBox {
  float x0 = 0.0f;
  float y0 = 0.0f;
  float x1 = 0.0f;
  float y1 = 0.0f;
  float score = 0.0f;
};

static_assert(sizeof(DetBox) == 20);

}  // namespace tavix::vesk
