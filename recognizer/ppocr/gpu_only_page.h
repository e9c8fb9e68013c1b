// The GPU-only road of one page: the page uploaded once, resized and normalised on the device,
// the detector graph run there, and the boxes and crops taken on from the device. The hybrid
// backend's whole-graph route of OCR::Run takes it first and falls back to the CPU pipeline on
// any failure. Without a device layer the road ends at the detector's image front end, with the
// stage error, after releasing what it allocated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recognizer/exec/onnx_lite.h"
#include "recognizer/ppocr/ocr.h"

namespace tavix::detail {

// Throws a std::runtime_error on any failure; constants_cached: both models' constants stay on
// the device, so neither model's are dropped to make room for the other's.
std::vector<Result> RunGpuOnlyPage(const OnnxLite& det, const OnnxLite& rec,
                                   const OCR::Options& options,
                                   const std::vector<std::string>& dictionary, const Image& page,
                                   bool constants_cached);

// The result index of page 0 whose crop and CTC rows the GPU-only recogniser traces.
struct TraceCropResult {
  uint64_t value = 0;
  bool enabled = false;
};
// From the switch's text (null: unset): enabled for a whole unsigned decimal number.
TraceCropResult TraceCropResultFrom(const char* text);
// The switch's setting, read once.
TraceCropResult TraceCropResultSetting();

}  // namespace tavix::detail
