/*
 * Passes each mask build to the table row chosen for this process, so the first call also settles
 * that choice.
 */
#include "recognizer/kernels/detector_mask/detector_mask.h"

#include "recognizer/kernels/detector_mask/detector_mask_variants.h"

namespace tavix::detail::kernels {

void BuildDetectorMask(uint8_t* mask, const float* prob, int height, int width, float thresh,
                       bool dilate) {
  ChosenDetectorMaskVariant().build_detector_mask(mask, prob, height, width, thresh, dilate);
}

}  // namespace tavix::detail::kernels
