/*
 * Takes one page through the detector on the device and hands its boxes to the recogniser; a
 * failure throws instead of returning a partial result. The page enters either as RGB bytes the
 * graph takes directly, or through a device resize and normalise into a float input, which also
 * serves when the first upload fails. DeviceDbPostprocess turns the probability map into boxes, on
 * the device or on the host. Map and detector memory are given back before recognition starts,
 * while the uploaded page may be kept for it.
 */
#include "recognizer/ppocr/gpu_only_page.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "recognizer/exec/gpu_types.h"
#include "recognizer/ppocr/db_postprocess.h"
#include "recognizer/ppocr/detector_size.h"
#include "recognizer/ppocr/engine_error.h"
#include "recognizer/ppocr/gpu_only_page_buffers.h"
#include "recognizer/runtime/gpu_device.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

namespace k = kernels;
namespace sw = kernels::switches;

// The RGB route passes the graph no mean or deviation, only the buffer and sizes, so it is open to
// these exact values alone. Other settings take the ResizeNormalize route, which receives them as
// scale and shift.
bool DefaultNormalisation(const OCR::Options& o) {
  return o.det_mean[0] == 0.485f && o.det_mean[1] == 0.456f && o.det_mean[2] == 0.406f &&
         o.det_std[0] == 0.229f && o.det_std[1] == 0.224f && o.det_std[2] == 0.225f;
}

// The one output `wanted` accepts, adopted by `owner`; every other output is released.
template <typename Wanted>
GpuTensorDesc TakeOutput(GpuValueMap& outputs, OwnedBuffers& owner, Wanted wanted) {
  // Stays empty when nothing matches, so the caller has to test the buffer. If several outputs
  // match, the first in map order wins and the others are released.
  GpuTensorDesc found;
  for (auto& [name, value] : outputs) {
    if (!found.buffer.valid() && value.buffer.valid() && wanted(value.shape)) {
      found = value;
      owner.Adopt(value.buffer);
    } else if (value.buffer.valid()) {
      ActiveGpuDevice().Release(value.buffer);
    }
  }
  // The entries still name buffers that were released or adopted; clearing them keeps the caller
  // from using or releasing one again.
  outputs.clear();
  return found;
}

void TraceProbability(const GpuTensorDesc& map, float threshold) {
  std::vector<float> values(size_t(ShapeElementCount(map.shape)));
  // A failed download only prints a line: tracing must not change the page's outcome.
  if (!ActiveGpuDevice().Download(map.buffer, values.data(), values.size())) {
    std::fprintf(stderr, "GPU-only probability download failed\n");
    return;
  }
  float lo = values.empty() ? 0.0f : values[0], hi = lo;
  size_t above = 0;
  for (float v : values) {
    lo = std::min(lo, v), hi = std::max(hi, v);
    above += v >= threshold ? 1 : 0;
  }
  std::fprintf(stderr, "GPU-only probability n=%zu range=%g,%g above_thr=%zu\n", values.size(), lo,
               hi, above);
}

}  // namespace

std::vector<Result> RunGpuOnlyPage(const OnnxLite& det, const OnnxLite& rec,
                                   const OCR::Options& options,
                                   const std::vector<std::string>& dictionary, const Image& page,
                                   bool constants_cached) {
  static_cast<void>(det.DeviceContext());
  // Only one model's constants are resident at a time unless both fit.
  if (!constants_cached) rec.ClearReplayGraphs();
  const DetectorSize size = DetectorInputSize(page, options);
  const std::vector<int64_t> shape = {1, 3, size.height, size.width};
  const AffineNorm norm = DetectorAffineNorm(options.det_mean, options.det_std);
  // Both switches are read at the first page and hold for the life of the process. The options are
  // tested anew on each call, as they may differ between engines.
  static const bool rgb_switch =
      k::SwitchOptIn(sw::kEnableGpuRgbInGraph, sw::kDisableGpuRgbInGraph);
  static const bool release_page = k::SwitchPresent(sw::kDisableGpuKeepPageRgb);
  const bool rgb_in_graph = rgb_switch && DefaultNormalisation(options);
  GpuDevice& device = ActiveGpuDevice();
  OwnedBuffers owned;

  GpuBufferRef rgb;
  // A buffer found here belongs to the detector's replay graph. It stays out of `owned`, and
  // `replay_rgb` keeps the code below from releasing it.
  if (rgb_in_graph) rgb = det.FindReplayForRgb(shape, page.width, page.height);
  const bool replay_rgb = rgb.valid();
  if (!replay_rgb) rgb = owned.Allocate(page.rgb.size(), "ocr-det-rgb");
  GpuValueMap outputs;
  bool detected = false;
  // An invalid buffer or a failed upload falls through to the second route; a failure of the graph
  // itself throws.
  if (rgb_in_graph && rgb.valid() && device.Upload(rgb, page.rgb.data(), page.rgb.size())) {
    const RgbInputSource source{rgb,        page.width,  page.height, 0,          0,
                                page.width, page.height, size.width,  size.height};
    if (!det.RunGpuOnlyWith(source, &outputs)) ThrowGpuOnlyFailure("detector graph");
    detected = true;
  }
  if (!detected) {
    const size_t values = size_t(3) * size_t(size.width) * size_t(size.height);
    GpuBufferRef input = det.FindReplayForResize(shape, false);
    // A replay input is reused only if it holds all three float planes: at 960 x 960 that is 3 *
    // 960 * 960 * 4 = 11059200 bytes.
    const bool replay_input = input.valid() && input.bytes >= values * sizeof(float);
    if (!replay_input) input = owned.Allocate(values * sizeof(float), "ocr-det-input");
    // The order matters: the buffers are tested first, then the page is uploaded, then the resize
    // reads it. The upload is done here even if the RGB route has already tried it.
    if (!rgb.valid() || !input.valid() || !device.Upload(rgb, page.rgb.data(), page.rgb.size()) ||
        !device.ResizeNormalize(rgb, page.width, page.height, 0, 0, page.width, page.height, input,
                                size.width, size.height, norm.scale, norm.shift)) {
      ThrowGpuOnlyFailure("detector image front end");
    }
    // The resize was the detector's last need of the RGB page, so under the switch its memory is
    // freed before the graph runs.
    if (release_page && !replay_rgb) owned.Release(rgb);
    // The run takes the input over and releases it at its last reader.
    owned.Forget(input);
    GpuValueMap inputs;
    inputs["x"] = {shape, input};
    if (!det.RunGpuOnlyWith(std::move(inputs), &outputs)) ThrowGpuOnlyFailure("detector graph");
  }
  OwnedBuffers map_owner;
  const GpuTensorDesc map = TakeOutput(outputs, map_owner, [](const std::vector<int64_t>& s) {
    return s.size() == 4 && s[1] == 1 && s[2] > 0 && s[3] > 0;
  });
  if (!map.buffer.valid()) ThrowEngineError("GPU-only detector probability map not found");
  if (k::SwitchPresent(sw::kGpuOnlyTrace)) TraceProbability(map, options.det_thresh);
  std::vector<Box> boxes =
      DeviceDbPostprocess(map.buffer, map.shape, 0, page.width, page.height, options);
  // The boxes are host data by now, so the map can go. This and the dropped replay graphs come
  // before the reclaim, so that their space is free when the recogniser starts to allocate.
  map_owner.Release(map.buffer);
  if (!constants_cached) det.ClearReplayGraphs();
  if (!device.ReclaimArena()) {
    ThrowEngineError("GPU-only detector-to-recognizer arena reclaim failed");
  }
  const bool keep = !release_page && rgb.valid() && (replay_rgb || owned.Holds(rgb));
  // The pointer refers to a local and its buffer may belong to `owned`, so both must live until
  // this call returns. With null, the recogniser gets no page buffer from here.
  return RecognizeGpuOnly(rec, options, dictionary, page, boxes, keep ? &rgb : nullptr);
}

std::vector<Box> DeviceDbPostprocess(GpuBufferRef map, const std::vector<int64_t>& s, size_t index,
                                     int page_width, int page_height, const OCR::Options& options) {
  // The batch size is tested for being positive before the cast to unsigned, as a negative one
  // would turn into a huge bound. An index equal to the batch size is refused.
  if (s.size() != 4 || s[0] <= 0 || s[1] != 1 || s[2] <= 0 || s[3] <= 0 ||
      index >= uint64_t(s[0])) {
    ThrowEngineError("unexpected GPU-only detector output shape");
  }
  static const bool on_device =
      k::SwitchPresent(sw::kDeviceDbPostprocess) || k::SwitchPresent(sw::kMetalDeviceDbPostprocess);
  GpuDevice& device = ActiveGpuDevice();
  if (on_device) {
    GpuDbRequest request;
    request.map = map;
    // Only a pointer into the caller's vector, so the shape must outlive the request.
    request.shape = s.data();
    request.index = int(index);
    request.det_thresh = options.det_thresh;
    request.box_thresh = options.box_thresh;
    request.unclip_ratio = options.unclip_ratio;
    request.dilation = options.db_dilation;
    request.page_width = page_width;
    request.page_height = page_height;
    std::vector<float> records;
    // Five floats make one box, so any other multiple means a broken reply. An empty list is valid
    // and gives no boxes.
    if (!device.DbPostprocess(request, &records) || records.size() % 5 != 0) {
      ThrowGpuOnlyFailure("DB postprocess");
    }
    std::vector<Box> boxes(records.size() / 5);
    for (size_t i = 0; i < boxes.size(); ++i) {
      // A record is left, top, right, bottom, score: 10, 20, 50, 40, 0.9 becomes the corners (10,
      // 20), (50, 20), (50, 40), (10, 40). Boxes from this route are therefore always upright.
      const float* r = &records[i * 5];
      boxes[i].pts[0] = {r[0], r[1]}, boxes[i].pts[1] = {r[2], r[1]};
      boxes[i].pts[2] = {r[2], r[3]}, boxes[i].pts[3] = {r[0], r[3]};
      boxes[i].score = r[4];
    }
    return boxes;
  }
  const size_t plane = size_t(s[2]) * size_t(s[3]);
  // The download starts at the front of the buffer, so the slices before the wanted one come
  // along. For index 2 and a plane of 2048 values, 6144 are read and the slice starts at 4096.
  std::vector<float> values((index + 1) * plane);
  if (!device.Download(map, values.data(), values.size())) {
    ThrowGpuOnlyFailure("DB postprocess download");
  }
  Tensor slice({1, 1, s[2], s[3]},
               std::vector<float>(values.begin() + std::ptrdiff_t(index * plane), values.end()));
  return DbPostprocess(slice, page_width, page_height, options, 0);
}

// The default result has value 0 and is disabled, so the flag is what tells an unset switch from
// the index 0.
TraceCropResult TraceCropResultFrom(const char* text) {
  // strtoull would take a sign; an index has none.
  if (text == nullptr || *text == '\0' || std::strchr(text, '-') != nullptr) return {};
  // strtoull sets errno on overflow but doesn't clear it on success, so an old error would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  // The number must reach the end of the text: "12" gives 12, while "12a" stops at the letter and
  // is refused.
  if (errno != 0 || end == text || *end != '\0') return {};
  return {value, true};
}

TraceCropResult TraceCropResultSetting() {
  static const TraceCropResult setting =
      TraceCropResultFrom(k::SwitchText(sw::kTraceOcrCropResult));
  return setting;
}

}  // namespace tavix::detail
