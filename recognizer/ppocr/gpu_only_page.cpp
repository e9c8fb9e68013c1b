#include "recognizer/ppocr/gpu_only_page.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "recognizer/exec/gpu_types.h"
#include "recognizer/ppocr/detector_size.h"
#include "recognizer/ppocr/engine_error.h"
#include "recognizer/runtime/gpu_device.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

namespace k = kernels;
namespace sw = kernels::switches;

// The buffers one call allocated, released on every way out unless handed on.
class OwnedBuffers {
 public:
  OwnedBuffers() = default;
  OwnedBuffers(const OwnedBuffers&) = delete;
  OwnedBuffers& operator=(const OwnedBuffers&) = delete;
  ~OwnedBuffers() {
    for (GpuBufferRef& b : buffers_) {
      if (b.valid()) ActiveGpuDevice().Release(b);
    }
  }
  GpuBufferRef Allocate(size_t bytes, const char* label) {
    const GpuBufferRef b = ActiveGpuDevice().Allocate(bytes, label, false);
    buffers_.push_back(b);
    return b;
  }
  void Release(GpuBufferRef buffer) {
    for (GpuBufferRef& b : buffers_) {
      if (b.valid() && b.id == buffer.id) {
        ActiveGpuDevice().Release(b);
        b = {};
      }
    }
  }

 private:
  std::vector<GpuBufferRef> buffers_;
};

bool DefaultNormalisation(const OCR::Options& o) {
  return o.det_mean[0] == 0.485f && o.det_mean[1] == 0.456f && o.det_mean[2] == 0.406f &&
         o.det_std[0] == 0.229f && o.det_std[1] == 0.224f && o.det_std[2] == 0.225f;
}

}  // namespace

std::vector<Result> RunGpuOnlyPage(const OnnxLite& det, const OnnxLite& rec,
                                   const OCR::Options& options, const std::vector<std::string>&,
                                   const Image& page, bool constants_cached) {
  static_cast<void>(det.DeviceContext());
  // Only one model's constants are resident at a time unless both fit.
  if (!constants_cached) rec.ClearReplayGraphs();
  const DetectorSize size = DetectorInputSize(page, options);
  const std::vector<int64_t> shape = {1, 3, size.height, size.width};
  const AffineNorm norm = DetectorAffineNorm(options.det_mean, options.det_std);
  static const bool rgb_switch =
      k::SwitchOptIn(sw::kEnableGpuRgbInGraph, sw::kDisableGpuRgbInGraph);
  static const bool release_page = k::SwitchPresent(sw::kDisableGpuKeepPageRgb);
  const bool rgb_in_graph = rgb_switch && DefaultNormalisation(options);
  GpuDevice& device = ActiveGpuDevice();
  OwnedBuffers owned;

  GpuBufferRef rgb;
  if (rgb_in_graph) rgb = det.FindReplayForRgb(shape, page.width, page.height);
  const bool replay_rgb = rgb.valid();
  if (!replay_rgb) rgb = owned.Allocate(page.rgb.size(), "ocr-det-rgb");
  GpuValueMap outputs;
  bool detected = false;
  if (rgb_in_graph && rgb.valid() && device.Upload(rgb, page.rgb.data(), page.rgb.size())) {
    const RgbInputSource source{rgb,        page.width,  page.height, 0,          0,
                                page.width, page.height, size.width,  size.height};
    if (!det.RunGpuOnlyWith(source, &outputs)) ThrowGpuOnlyFailure("detector graph");
    detected = true;
  }
  if (!detected) {
    const size_t values = size_t(3) * size_t(size.width) * size_t(size.height);
    GpuBufferRef input = det.FindReplayForResize(shape, false);
    const bool replay_input = input.valid() && input.bytes >= values * sizeof(float);
    if (!replay_input) input = owned.Allocate(values * sizeof(float), "ocr-det-input");
    if (!rgb.valid() || !input.valid() || !device.Upload(rgb, page.rgb.data(), page.rgb.size()) ||
        !device.ResizeNormalize(rgb, page.width, page.height, 0, 0, page.width, page.height, input,
                                size.width, size.height, norm.scale, norm.shift)) {
      ThrowGpuOnlyFailure("detector image front end");
    }
    if (release_page && !replay_rgb) owned.Release(rgb);
    GpuValueMap inputs;
    inputs["x"] = {shape, input};
    if (!det.RunGpuOnlyWith(std::move(inputs), &outputs)) ThrowGpuOnlyFailure("detector graph");
  }
  // The device's DB post-processing and recognition come after a detector graph that ran on the
  // device; no device layer here runs one, so the road cannot reach them.
  for (auto& [name, value] : outputs) {
    if (value.buffer.valid()) device.Release(value.buffer);
  }
  ThrowGpuOnlyFailure("DB postprocess");
}

TraceCropResult TraceCropResultFrom(const char* text) {
  // strtoull would take a sign; an index has none.
  if (text == nullptr || *text == '\0' || std::strchr(text, '-') != nullptr) return {};
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') return {};
  return {value, true};
}

TraceCropResult TraceCropResultSetting() {
  static const TraceCropResult setting =
      TraceCropResultFrom(k::SwitchText(sw::kTraceOcrCropResult));
  return setting;
}

}  // namespace tavix::detail
