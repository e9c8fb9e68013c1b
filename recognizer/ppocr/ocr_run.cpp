// The runs of an engine: one image with detection and recognition switched on or off, a list of
// images, and the live detection thresholds.
#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "recognizer/ppocr/detect.h"
#include "recognizer/ppocr/engine_error.h"
#include "recognizer/ppocr/gpu_only_page.h"
#include "recognizer/ppocr/index_executor.h"
#include "recognizer/ppocr/int32_conversion.h"
#include "recognizer/ppocr/ocr_impl.h"
#include "recognizer/runtime/fp_mode.h"
#include "recognizer/runtime/gpu_device.h"
#include "recognizer/runtime/switches.h"

namespace tavix {
namespace detail {

std::recursive_mutex& GpuProcessMutex() {
  // Allocated once and never deleted, so engines destroyed during static teardown can still lock
  // it. It is recursive because a batch run holds it while `OCR::Run` takes it again on the same
  // thread.
  static std::recursive_mutex* mutex = new std::recursive_mutex;
  return *mutex;
}

bool ValidImage(const Image& image) {
  // The sign checks come first, so the widening to 64 bits sees only positive sides, and the
  // product of two int32 sides and 3 cannot overflow there. A 64 by 48 image needs 9216 bytes.
  return image.width > 0 && image.height > 0 &&
         image.rgb.size() == uint64_t(image.width) * uint64_t(image.height) * 3u;
}

namespace {

void ReclaimHeapIfRequested() {
  // The switch is read on the first call only; changing it later in the process has no effect.
  static const bool requested = kernels::SwitchPresent(kernels::switches::kReclaimHeap);
  if (requested) malloc_trim(0);
}

// run_mutex, flush-to-zero and (for every backend but Cpu) the process GPU mutex, undone in
// reverse order on every way out.
class RunScope {
 public:
  explicit RunScope(const OCR::Impl& impl)
      : run_lock_(impl.run_mutex), mxcsr_(kernels::EnableFlushToZero()) {
    // Taken in the body, after `run_mutex`, to keep the lock order of ocr_impl.h. Cpu engines skip
    // it, so they neither wait for GPU runs nor for each other.
    if (impl.options.backend != Backend::Cpu) gpu_lock_ = std::unique_lock(GpuProcessMutex());
  }
  ~RunScope() {
    // Unlocked by hand because members are destroyed only after this body; `run_lock_` is then
    // released last, when the floating-point mode is already restored.
    if (gpu_lock_.owns_lock()) gpu_lock_.unlock();
    kernels::RestoreMxcsr(mxcsr_);
  }

 private:
  std::unique_lock<std::recursive_mutex> run_lock_;
  uint32_t mxcsr_;
  std::unique_lock<std::recursive_mutex> gpu_lock_;
};

}  // namespace

// `hybrid_state` is 0 before the first attempt, 1 after a success and -1 after a failure. A
// failure is final even if earlier pages succeeded. The mutex guards only the reads and writes of
// the state and is not held while the page runs.
std::optional<std::vector<Result>> RunHybridWholeGraph(const OCR::Impl& impl, const Image& image) {
  {
    std::lock_guard<std::mutex> lock(impl.hybrid_mutex);
    if (impl.hybrid_state < 0) return std::nullopt;
  }
  try {
    std::vector<Result> results = RunGpuOnlyPage(impl.det, impl.rec, impl.options, impl.dictionary,
                                                 image, impl.keep_gpu_constants);
    {
      std::lock_guard<std::mutex> lock(impl.hybrid_mutex);
      impl.hybrid_state = 1;
    }
    // Whether the device could give its transient memory back does not change the results.
    if (impl.reclaim_transient) static_cast<void>(ActiveGpuDevice().ReclaimArena());
    return results;
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> lock(impl.hybrid_mutex);
    // The line is printed on the change to -1, so an engine that has already fallen back stays
    // quiet.
    if (impl.hybrid_state != -1) {
      std::fprintf(stderr, "diruv: Vulkan graph unavailable (%s); falling back to CPU\n", e.what());
    }
    impl.hybrid_state = -1;
    return std::nullopt;
  }
}

std::vector<std::vector<Result>> RecognizeGpuOnlyBatch(
    const OCR::Impl& impl, const std::vector<Image>& images,
    const std::function<std::vector<Result>(const Image&)>& run_one) {
  std::vector<std::vector<Result>> answer(images.size());
  // Checked for the whole list before any device work, so one bad image fails the request without
  // running the others.
  for (const Image& image : images) {
    if (!ValidImage(image)) ThrowEngineError("invalid RGB image");
  }
  const OCR::Options& o = impl.options;
  // Pages of one size and one detector geometry share a device batch.
  using GroupKey = std::tuple<int32_t, int32_t, int32_t, int32_t>;
  std::map<GroupKey, std::vector<size_t>> groups;
  // The map sorts its keys, so this list keeps the order of first appearance. Pages of sizes A, B,
  // A give the groups A with 0 and 2, then B with 1.
  std::vector<GroupKey> order;
  for (size_t i = 0; i < images.size(); ++i) {
    const DetectorSize s = DetectorInputSize(images[i], o);
    const GroupKey key{images[i].width, images[i].height, s.width, s.height};
    auto [it, fresh] = groups.try_emplace(key);
    if (fresh) order.push_back(key);
    it->second.push_back(i);
  }
  // Zero or negative settings count as 1, which also keeps the loops below advancing.
  const size_t per_chunk = size_t(std::max(1, o.det_batch));
  const size_t per_slice = size_t(std::max(1, o.rec_batch));
  for (const GroupKey& group : order) {
    const std::vector<size_t>& members = groups[group];
    const auto [page_w, page_h, det_w, det_h] = group;
    for (size_t first = 0; first < members.size(); first += per_chunk) {
      const std::vector<size_t> chunk(
          members.begin() + std::ptrdiff_t(first),
          members.begin() + std::ptrdiff_t(std::min(members.size(), first + per_chunk)));
      // A lone page gains nothing from batching and takes the ordinary single-page road. With a
      // batch size of 2, three equal pages become one chunk of two and one such page.
      if (chunk.size() == 1) {
        answer[chunk[0]] = run_one(images[chunk[0]]);
        continue;
      }
      // The chunk's page count is part of the key, so a failure with four pages does not bar a
      // chunk of two pages of the same size.
      const std::string key = std::to_string(page_w) + "x" + std::to_string(page_h) + ":" +
                              std::to_string(det_w) + "x" + std::to_string(det_h) + ":" +
                              std::to_string(chunk.size());
      bool known_bad = false;
      {
        std::lock_guard<std::mutex> lock(impl.batch_keys_mutex);
        known_bad = impl.failed_batch_keys.contains(key);
      }
      if (!known_bad) {
        try {
          const std::vector<std::vector<Box>> boxes = DetectGpuOnlyBatch(
              impl.det, impl.rec, o, images, chunk, det_w, det_h, impl.keep_gpu_constants);
          std::vector<GpuCrop> crops;
          for (size_t j = 0; j < chunk.size(); ++j) {
            // Gives each page one empty result per box before recognition is handed `answer`. If a
            // later step throws, the fallback below replaces the whole list, so no partly filled
            // page survives.
            answer[chunk[j]].assign(boxes[j].size(), Result{});
            std::vector<GpuCrop> page = GpuCropsOf(chunk[j], images[chunk[j]], boxes[j]);
            crops.insert(crops.end(), page.begin(), page.end());
          }
          // Brings crops of equal width together across the pages of the chunk; the stable sort
          // keeps page and box order among equals. Widths 120, 80, 120 with a slice size of 2 run
          // as one slice of 80 and one of two 120s.
          std::stable_sort(crops.begin(), crops.end(), [&](const GpuCrop& a, const GpuCrop& b) {
            return NaturalWidth(a.rect, o) < NaturalWidth(b.rect, o);
          });
          for (size_t c = 0; c < crops.size();) {
            const int32_t width = NaturalWidth(crops[c].rect, o);
            size_t end = c;
            // The first crop matches its own width and `per_slice` is at least 1, so every slice
            // holds at least one crop and the outer loop ends.
            while (end < crops.size() && end - c < per_slice &&
                   NaturalWidth(crops[end].rect, o) == width) {
              ++end;
            }
            const std::vector<GpuCrop> slice(crops.begin() + std::ptrdiff_t(c),
                                             crops.begin() + std::ptrdiff_t(end));
            RunGpuRecBatch(impl.rec, o, impl.dictionary, slice, answer, nullptr);
            c = end;
          }
          // Goes on to the next chunk, past the page-by-page fallback.
          continue;
        } catch (const std::exception&) {
          // The lock ends with this handler, before the fallback calls `run_one`. The exception
          // goes no further; an error reaches the caller only if a single-page run fails too.
          std::lock_guard<std::mutex> lock(impl.batch_keys_mutex);
          impl.failed_batch_keys.insert(key);
        }
      }
      for (size_t position : chunk) answer[position] = run_one(images[position]);
    }
  }
  // Runs once after all groups, including those that fell back. A refusal here fails the request
  // although the answers are complete.
  if (impl.reclaim_transient && !ActiveGpuDevice().ReclaimArena()) {
    ThrowEngineError("GPU-only completed-batch arena reclaim failed");
  }
  return answer;
}

int32_t NaturalWidth(const PixelRect& rect, const OCR::Options& options) {
  // A rectangle of 100 by 20 at a `rec_height` of 48 gives 240. One of 1 by 100 gives 0.48, which
  // rounds up to 1. A height of 0 gives no finite width, which converts to the smallest int32 and
  // is raised to 1 below.
  const float w = std::ceil(float(rect.width) * float(options.rec_height) / float(rect.height));
  const int32_t v = TruncateToInt32(double(w));
  return options.rec_max_width < v ? options.rec_max_width : std::max(1, v);
}

}  // namespace detail

namespace {

const OCR::Impl& Checked(const std::unique_ptr<OCR::Impl>& impl) {
  if (!impl) detail::ThrowEngineError("OCR engine is empty (moved from)");
  return *impl;
}

}  // namespace

std::vector<Result> OCR::Run(const Image& image, bool use_det, bool use_rec) const {
  if (!use_det && !use_rec) detail::ThrowEngineError("use_det and use_rec cannot both be false");
  const Impl& impl = Checked(impl_);
  if (impl.lite) {
    if (!detail::ValidImage(image)) detail::ThrowEngineError("empty image");
    // Detection counts 1 and recognition 2, so a full run passes 3. The lite route returns before
    // `RunScope`, so it takes neither the run mutex nor the GPU mutex.
    const int tasks = int(use_det) + 2 * int(use_rec);
    return detail::ResultsFromLiteLines(
        impl.lite->Run(image.rgb.data(), image.width, image.height, tasks));
  }
  const bool partial = !use_det || !use_rec;
  // Thrown before any lock is taken. Metal engines also carry GpuOnly as their backend, so without
  // the `metal_active` test they would be refused here instead of continuing on the CPU graph.
  if (partial && impl.options.backend == Backend::GpuOnly && !impl.metal_active) {
    throw UnsupportedError(
        "diruv: use_det=false or use_rec=false runs on the CPU graph; the gpu_only backend does "
        "not fall back to it");
  }
  if (partial && impl.metal_active) {
    // The flag is static, so the notice appears once per process, not once per engine.
    static std::once_flag noticed;
    std::call_once(noticed, [] {
      std::fprintf(stderr,
                   "diruv: use_det=false / use_rec=false run on the CPU graph; Metal is used for "
                   "the full pipeline\n");
    });
  }
  // Held until the return, so `SetDetectionThresholds` cannot change the thresholds in the middle
  // of a page.
  detail::RunScope scope(impl);
  if (!detail::ValidImage(image)) detail::ThrowEngineError("invalid RGB image");
  if (impl.det.OutputNames().empty()) detail::ThrowEngineError("detector has no output");
  // Full runs of Metal engines come this way too. Errors from the page propagate to the caller;
  // there is no CPU fallback as in the hybrid route.
  if (impl.options.backend == Backend::GpuOnly && !partial) {
    std::vector<Result> results = detail::RunGpuOnlyPage(
        impl.det, impl.rec, impl.options, impl.dictionary, image, impl.keep_gpu_constants);
    if (impl.reclaim_transient && !detail::ActiveGpuDevice().ReclaimArena()) {
      detail::ThrowEngineError("GPU-only completed-request arena reclaim failed");
    }
    return results;
  }
  // An empty optional means that the graph has failed, now or earlier, and the same request goes
  // on through the CPU pipeline below.
  if (use_det && use_rec && impl.hybrid_gpu_graph) {
    std::optional<std::vector<Result>> whole = detail::RunHybridWholeGraph(impl, image);
    if (whole) return std::move(*whole);
  }
  const bool profile = detail::kernels::SwitchPresent(detail::kernels::switches::kProfileE2e);
  std::vector<detail::Box> boxes;
  if (use_det) {
    boxes = detail::DetectPage(image, impl, profile);
  } else {
    // Without detection, one box covers the page, its corners running clockwise from the top left,
    // with a score of 1.
    detail::Box whole;
    const float w = float(image.width), h = float(image.height);
    whole.pts[0] = {0, 0}, whole.pts[1] = {w, 0}, whole.pts[2] = {w, h}, whole.pts[3] = {0, h};
    whole.score = 1.0f;
    boxes.push_back(whole);
  }
  std::vector<Result> results;
  if (use_rec) {
    results = impl.RecognizeCrops(image, boxes, use_det, profile);
  } else {
    for (const detail::Box& box : boxes) results.push_back(detail::MakeResult(box, "", box.score));
  }
  detail::ReclaimHeapIfRequested();
  return results;
}

std::vector<Result> OCR::Recognize(const Image& image) const { return Run(image, true, true); }

std::vector<std::vector<Result>> OCR::RecognizeBatch(const std::vector<Image>& images) const {
  std::vector<std::vector<Result>> answer(images.size());
  // Tested before `Checked`, so an empty list yields an empty answer even on a moved-from engine.
  if (images.empty()) return answer;
  const Impl& impl = Checked(impl_);
  if (impl.lite) {
    for (size_t i = 0; i < images.size(); ++i) answer[i] = Run(images[i], true, true);
    return answer;
  }
  // The GPU-only branch calls `Run`, which opens a second scope on this thread; that works only
  // because both mutexes are recursive.
  detail::RunScope scope(impl);
  if (impl.options.backend == Backend::GpuOnly) {
    return detail::RecognizeGpuOnlyBatch(impl, images,
                                         [this](const Image& image) { return Run(image, true, true); });
  }
  for (const Image& image : images) {
    if (!detail::ValidImage(image)) detail::ThrowEngineError("invalid RGB image");
  }
  if (impl.det.OutputNames().empty()) detail::ThrowEngineError("detector has no output");
  const Options& o = impl.options;
  // There are never more workers than images: three images with `batch_threads` at 8 give 3.
  // Hybrid engines take their count from `hybrid_threads` and use the staged pipeline here, not
  // `RunHybridWholeGraph`.
  const size_t p = std::min(
      images.size(),
      size_t(std::max(1, o.backend == Backend::Hybrid ? o.hybrid_threads : o.batch_threads)));
  // Groups by detector input size, each listing its images in order.
  std::map<std::pair<int32_t, int32_t>, std::vector<size_t>> groups;
  std::vector<std::pair<int32_t, int32_t>> group_order;
  for (size_t i = 0; i < images.size(); ++i) {
    const detail::DetectorSize s = detail::DetectorInputSize(images[i], o);
    auto [it, inserted] = groups.try_emplace({s.width, s.height});
    if (inserted) group_order.push_back({s.width, s.height});
    it->second.push_back(i);
  }
  std::vector<detail::DetectorJob> jobs;
  const size_t per_job = size_t(std::max(1, o.det_batch));
  for (const auto& key : group_order) {
    const std::vector<size_t>& members = groups[key];
    // Cuts each group into jobs of at most `det_batch` pages: five pages with a batch of 2 make
    // jobs of 2, 2 and 1.
    for (size_t i = 0; i < members.size(); i += per_job) {
      detail::DetectorJob job;
      job.size = {key.first, key.second};
      job.pages.assign(members.begin() + i,
                       members.begin() + std::min(members.size(), i + per_job));
      jobs.push_back(std::move(job));
    }
  }
  // Shares the kernel threads among the workers, with at least one each: 8 threads over 3 workers
  // give 2, and 2 over 4 give 1.
  const size_t prep =
      size_t(std::max(1, std::max(1, o.kernel_threads) / int(std::max<size_t>(1, p))));
  // Sized before the jobs start. Each image belongs to one group and each group is cut without
  // overlap, so no two jobs list the same page.
  std::vector<std::vector<detail::Box>> boxes(images.size());
  detail::RunIndexed(jobs.size(), p, [&](size_t j) {
    detail::DetectBatchGroup(jobs[j], images, impl, prep, boxes);
  });
  // Starts once all detection is done and goes image by image, so the answers keep the input order
  // whatever the grouping was.
  for (size_t i = 0; i < images.size(); ++i) {
    answer[i] = impl.RecognizeCrops(images[i], boxes[i], true, false);
  }
  detail::ReclaimHeapIfRequested();
  return answer;
}

void OCR::SetDetectionThresholds(float det_thresh, float box_thresh, float unclip_ratio) {
  // Written as a negated conjunction so that NaN, for which each comparison is false, is rejected
  // too.
  if (!(det_thresh > 0 && det_thresh < 1 && box_thresh > 0 && box_thresh < 1 && unclip_ratio > 0)) {
    detail::ThrowEngineError("detection thresholds out of range");
  }
  Impl& impl = *impl_;
  // Lite engines still have their arguments checked, but the values are then ignored.
  if (impl.lite) return;
  // Waits for a run in progress, so new thresholds take effect from the next run. The three values
  // change together under the lock.
  std::lock_guard<std::recursive_mutex> lock(impl.run_mutex);
  impl.options.det_thresh = det_thresh;
  impl.options.box_thresh = box_thresh;
  impl.options.unclip_ratio = unclip_ratio;
}

}  // namespace tavix
