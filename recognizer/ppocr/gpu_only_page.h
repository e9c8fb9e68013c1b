// The GPU-only road of one page: the page uploaded once, resized and normalised on the device,
// the detector graph run there, and the boxes and crops taken on from the device. The hybrid
// backend's whole-graph route of OCR::Run takes it first and falls back to the CPU pipeline on
// any failure. Without a device layer the road ends at the detector's image front end, with the
// stage error, after releasing what it allocated.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "recognizer/exec/gpu_types.h"
#include "recognizer/exec/onnx_lite.h"
#include "recognizer/ppocr/geometry.h"
#include "recognizer/ppocr/ocr.h"
#include "recognizer/ppocr/results.h"

namespace tavix::detail {

// Throws a std::runtime_error on any failure; constants_cached: both models' constants stay on
// the device, so neither model's are dropped to make room for the other's.
std::vector<Result> RunGpuOnlyPage(const OnnxLite& det, const OnnxLite& rec,
                                   const OCR::Options& options,
                                   const std::vector<std::string>& dictionary, const Image& page,
                                   bool constants_cached);

// The boxes of slice `index` of a [N, 1, H, W] probability map on the device: by the device's
// own DB step when its switch is on, else from the downloaded slice on the host.
std::vector<Box> DeviceDbPostprocess(GpuBufferRef map, const std::vector<int64_t>& shape,
                                     size_t index, int page_width, int page_height,
                                     const OCR::Options& options);

// Detection of several pages of one size and detector geometry in one device batch: one box
// list per listed page, in list order.
std::vector<std::vector<Box>> DetectGpuOnlyBatch(const OnnxLite& det, const OnnxLite& rec,
                                                 const OCR::Options& options,
                                                 const std::vector<Image>& pages,
                                                 const std::vector<size_t>& page_indices,
                                                 int det_width, int det_height,
                                                 bool constants_cached);

// One box to recognise: where its result goes and the page pixels it covers.
struct GpuCrop {
  uint64_t page_index = 0;
  uint64_t result_index = 0;
  const Image* page = nullptr;
  const Box* box = nullptr;
  PixelRect rect;
};

// The crops of a page's boxes, in box order, their results at results[page_index][box].
std::vector<GpuCrop> GpuCropsOf(uint64_t page_index, const Image& page,
                                const std::vector<Box>& boxes);
// One result per box, in box order; kept_page_rgb: the page already on the device (or null).
std::vector<Result> RecognizeGpuOnly(const OnnxLite& rec, const OCR::Options& options,
                                     const std::vector<std::string>& dictionary, const Image& page,
                                     const std::vector<Box>& boxes,
                                     const GpuBufferRef* kept_page_rgb);

// The recogniser input [n, 3, rec_height, graph_width] of `crops`, cut on the device.
GpuTensorDesc PrepareGpuRecBatch(const OnnxLite& rec, const OCR::Options& options,
                                 const std::vector<GpuCrop>& crops, int32_t graph_width,
                                 const GpuBufferRef* kept_page_rgb);
// Fills results[page_index][result_index] of every crop; throws on failure.
void RunGpuRecBatch(const OnnxLite& rec, const OCR::Options& options,
                    const std::vector<std::string>& dictionary, const std::vector<GpuCrop>& crops,
                    std::vector<std::vector<Result>>& results, const GpuBufferRef* kept_page_rgb);
// The same in one padded batch at the widest natural width; false when that run fails.
bool RunGpuRecWidthBatch(const OnnxLite& rec, const OCR::Options& options,
                         const std::vector<std::string>& dictionary,
                         const std::vector<GpuCrop>& crops,
                         std::vector<std::vector<Result>>& results,
                         const GpuBufferRef* kept_page_rgb);

// The width windows' limits from their switches' texts (null: unset): the leading number
// clamped to 1..256 (8 unset, 1 without a number); a ratio of at least 1 (else 1.5).
int WidthWindowMaxFrom(const char* text);
float WidthWindowRatioFrom(const char* text);
// Windows [first, last) over natural widths in ascending order: each from the first crop not
// yet taken, while it holds fewer than `most` and the next width is at most the first's times
// `ratio`.
std::vector<std::pair<size_t, size_t>> PlanWidthWindows(const std::vector<int32_t>& widths,
                                                        int most, float ratio);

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
