// The state behind one OCR object. An engine is a PP-OCR engine (two models and a dictionary) or
// wraps a lite engine; the kind never changes after construction. Only the three detection
// thresholds (under run_mutex), hybrid_state (under hybrid_mutex) and failed_batch_keys (under
// batch_keys_mutex) change later. Lock order: run_mutex, the process GPU mutex, then briefly
// hybrid_mutex or batch_keys_mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "recognizer/exec/onnx_lite.h"
#include "recognizer/lite/lite_engine.h"
#include "recognizer/ppocr/geometry.h"
#include "recognizer/ppocr/ocr.h"
#include "recognizer/ppocr/results.h"

namespace tavix {

struct OCR::Impl {
  Impl(const std::string& det_path, const std::string& rec_path, const Options& opts);
  // A lite engine: no models, no dictionary.
  Impl(const Options& opts, std::shared_ptr<vesk::LiteEngine> lite_engine);

  std::vector<Result> RecognizeCrops(const Image& image, const std::vector<detail::Box>& boxes,
                                     bool use_det, bool profile) const;

  detail::OnnxLite det;
  detail::OnnxLite rec;
  Options options;
  std::vector<std::string> dictionary;
  bool keep_gpu_constants = false;
  bool metal_active = false;
  std::string backend_note;
  bool reclaim_transient = true;
  mutable std::mutex batch_keys_mutex;
  mutable std::unordered_set<std::string> failed_batch_keys;
  mutable std::mutex hybrid_mutex;
  mutable std::recursive_mutex run_mutex;
  mutable int32_t hybrid_state = 0;
  bool hybrid_gpu_graph = false;
  std::shared_ptr<vesk::LiteEngine> lite;
};

namespace detail {

// The process-wide mutex that serialises every run of an engine whose backend is not Cpu.
std::recursive_mutex& GpuProcessMutex();

// Both sides above 0 and exactly width * height * 3 bytes.
bool ValidImage(const Image& image);

// The hybrid backend's whole-graph route of a full run: the GPU-only page road while it has not
// failed for this engine; on its first failure the fallback line, and from then on nullopt (the
// caller runs the CPU pipeline).
std::optional<std::vector<Result>> RunHybridWholeGraph(const OCR::Impl& impl, const Image& image);

// The GPU-only batch path of RecognizeBatch, under the run's locks: chunks of pages of one size
// detected in one device batch and recognised in slices of one natural width; a chunk that fails
// anywhere is remembered by its key and its pages go through `run_one` (OCR::Run), now and in
// later batches.
std::vector<std::vector<Result>> RecognizeGpuOnlyBatch(
    const OCR::Impl& impl, const std::vector<Image>& images,
    const std::function<std::vector<Result>(const Image&)>& run_one);

// The recogniser width of a crop rectangle: ceil(width * rec_height / height) in single
// precision, at least 1, at most rec_max_width; outside int32 counts as the smallest int32.
int32_t NaturalWidth(const PixelRect& rect, const OCR::Options& options);

// The GPU constant cache in bytes from DIRUV_GPU_CONSTANT_CACHE_MB's text (null: unset).
uint64_t GpuConstantCacheBytes(const char* value);
// reclaim_transient from the two switches (null: unset).
bool ReclaimTransientFrom(const char* primary, const char* secondary);

}  // namespace detail
}  // namespace tavix
