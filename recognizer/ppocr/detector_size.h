// The detector input size of a page: scaled to the side limit, each side a multiple of 32.
#pragma once

#include <cstdint>

#include "recognizer/ppocr/ocr.h"

namespace tavix::detail {

struct DetectorSize {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const DetectorSize&) const = default;
};

// Computed in double, so a very thin page with det_limit_type 1 cannot overflow; a side beyond
// int32 fails with an engine error before anything is allocated.
DetectorSize DetectorInputSize(const Image& page, const OCR::Options& options);

// The normalisation of a byte of plane c as byte * scale[c] + shift[c], in single precision; a
// deviation not above 0 (or NaN) counts as 1.
struct AffineNorm {
  float scale[3];
  float shift[3];
};
AffineNorm DetectorAffineNorm(const float mean[3], const float deviation[3]);

}  // namespace tavix::detail
