// The exported class interface of the OCR engine: the engine object, its options and the records
// that go in and come out. An `OCR` is built once from a detector model, a recogniser model and a
// dictionary and then turns RGB images into text lines; the C interface of the library wraps it.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "recognizer/model/backend.h"

#if defined(__GNUC__)
#define TAVIX_EXPORT __attribute__((visibility("default")))
#else
#define TAVIX_EXPORT
#endif

namespace tavix {

// Interleaved R, G, B bytes, rows top to bottom. Valid when both sides are above 0 and rgb
// holds exactly width * height * 3 bytes.
struct TAVIX_EXPORT Image {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgb;
};

// One text line: its text (UTF-8; empty when recognition was not asked for), its score, the
// rounded axis-aligned bounds of its box and the box's four corners (top-left, top-right,
// bottom-right, bottom-left), rounded.
struct TAVIX_EXPORT Result {
  std::string text;
  float score = 0.0f;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t points[8] = {};
};

// A request that the selected backend cannot serve (a partial run on a GPU-only engine).
class TAVIX_EXPORT UnsupportedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TAVIX_EXPORT BackendInfo {
  bool flags[3] = {};
  std::string text;
  uint64_t number = 0;
};

struct TAVIX_EXPORT CpuInfo {
  bool flags[3] = {};
  bool avx2 = false;
  bool avx512 = false;
  bool neon = false;
  std::string isa;
  int32_t threads = 0;
};

class TAVIX_EXPORT OCR {
 public:
  struct TAVIX_EXPORT Options {
    Options();

    Backend backend;
    float det_thresh;
    float box_thresh;
    float unclip_ratio;
    int32_t det_max_side;
    int32_t rec_height;
    int32_t rec_max_width;
    int32_t rec_batch;
    bool rec_fast;
    int32_t reserved;
    int32_t threads;
    int32_t hybrid_threads;
    int32_t det_batch;
    int32_t kernel_threads;
    int32_t batch_threads;
    int32_t det_limit_type;  // 1: det_max_side limits the shorter side; else the longer side
    float det_mean[3];       // element c serves input plane c; plane 0 holds the blue bytes
    float det_std[3];
    float rec_mean[3];
    float rec_std[3];
    int32_t db_dilation;
    int32_t max_candidates;
    int32_t vulkan_device;  // negative: no request
    int32_t model_type;     // 0 automatic, 1 this engine's own models, 2 a lite folder
  };
  struct Impl;

  OCR(const std::string& det_model, const std::string& rec_model, std::string dictionary,
      Options options = Options());
  OCR(OCR&& other) noexcept;
  OCR& operator=(OCR&& other) noexcept;
  OCR(const OCR&) = delete;
  OCR& operator=(const OCR&) = delete;
  ~OCR();

  Backend ActiveBackend() const;
  const std::string& BackendNote() const;

  // One result per text line, in reading order. Without detection the whole image is one line;
  // without recognition every result has an empty text and the box's detection score.
  std::vector<Result> Run(const Image& image, bool use_det, bool use_rec) const;
  std::vector<Result> Recognize(const Image& image) const;
  // One result list per image, in the order of the images.
  std::vector<std::vector<Result>> RecognizeBatch(const std::vector<Image>& images) const;
  void SetDetectionThresholds(float det_thresh, float box_thresh, float unclip_ratio);

  // The engine's state, for the pipeline's own stages.
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Binary P6 PPM with a maximum value of 255.
TAVIX_EXPORT Image LoadPPM(const std::string& path);
TAVIX_EXPORT bool MetalAvailable();
TAVIX_EXPORT BackendInfo QueryBackendInfo();
TAVIX_EXPORT CpuInfo QueryCpuInfo();

// Selects the GPU device of later engines; a negative index is ignored.
TAVIX_EXPORT void RequestVulkanDevice(int index);

}  // namespace tavix
