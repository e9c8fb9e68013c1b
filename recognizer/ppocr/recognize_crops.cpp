// Recognition of one page's boxes on the CPU graph: crops, width batches spread over workers,
// one normalised tensor per batch, the recogniser to its per-step best class, CTC decoding.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "recognizer/ppocr/ctc_decode.h"
#include "recognizer/ppocr/engine_error.h"
#include "recognizer/ppocr/index_executor.h"
#include "recognizer/ppocr/ocr_impl.h"
#include "recognizer/ppocr/rec_batches.h"
#include "recognizer/ppocr/rec_input.h"
#include "recognizer/runtime/switches.h"
#include "recognizer/runtime/thread_settings.h"

namespace tavix {
namespace {

using detail::Box;

// The steady clock never runs backwards, so timings stay non-negative when the wall time is
// adjusted; only differences between two calls mean anything.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Sets the calling thread's kernel cap for one batch and lifts it on every way out.
class ThreadLimitScope {
 public:
  explicit ThreadLimitScope(int cap) { detail::kernels::SetLocalThreadLimit(cap); }
  // Zero means no cap here rather than a restored earlier value, so scopes must not be nested on
  // one thread.
  ~ThreadLimitScope() { detail::kernels::SetLocalThreadLimit(0); }
};

}  // namespace

// Results come back in the order of `boxes`, one per box, whatever order the batches run in.
// Timestamps are taken only when `profile` is set.
std::vector<Result> OCR::Impl::RecognizeCrops(const Image& image, const std::vector<Box>& boxes,
                                              bool use_det, bool profile) const {
  const int64_t t0 = profile ? NowNs() : 0;
  const size_t n = boxes.size();
  // The max comes before the cast because a negative thread count would turn into a huge size_t.
  // Without detection no crops are cut and the list stays empty.
  const std::vector<detail::Crop> crops =
      use_det ? detail::CutCrops(image, boxes, size_t(std::max(1, options.kernel_threads)))
              : std::vector<detail::Crop>();
  const std::vector<detail::RecSource> sources = detail::RecSources(image, crops, n, use_det);
  std::vector<detail::SourceSize> sizes(n);
  for (size_t i = 0; i < n; ++i) sizes[i] = {sources[i].width, sources[i].height};
  const detail::RecPlan plan =
      detail::PlanRecBatches(sizes, options, use_det, detail::CurrentFastMode(options, use_det));
  std::vector<detail::RecBatch> batches = plan.batches;
  // Sized up front so that workers can write their own elements without a lock; this relies on
  // `plan.order` naming each box once.
  std::vector<Result> output(n);
  int32_t state;
  {
    // The lock covers just the copy, so recognition never holds it and the whole call works from
    // one state value.
    std::lock_guard<std::mutex> lock(hybrid_mutex);
    state = hybrid_state;
  }
  const int workers =
      detail::RecWorkerCount(options, state, std::thread::hardware_concurrency(), batches.size());
  const int inner = detail::RecInnerThreads(options, workers);
  // Reordering matters only when some worker must take more than one batch: 3 batches on 4 workers
  // keep the plan's order.
  if (workers > 1 && batches.size() > size_t(workers) &&
      !detail::kernels::SwitchPresent(detail::kernels::switches::kDisableRecLpt)) {
    batches = detail::LayoutBatchesLpt(batches, workers);
  }
  // Planning and any reordering are over by now, so the "crop" figure includes them.
  const int64_t t1 = profile ? NowNs() : 0;

  auto run_batch = [&](const detail::RecBatch& batch) {
    const int64_t ta = profile ? NowNs() : 0;
    const bool cap_disabled =
        detail::kernels::SwitchPresent(detail::kernels::switches::kDisableInnerParallelismCap);
    const std::optional<long> bench =
        detail::kernels::SwitchWholeInt(detail::kernels::switches::kBenchThreads, 1, 1L << 30);
    // Set inside the lambda because the cap belongs to the thread that runs the batch; it holds
    // until the lambda ends, by return or by exception.
    ThreadLimitScope limit(detail::RecKernelCap(workers, cap_disabled, bench));
    const int wb = batch.width;
    detail::Tensor input = detail::MakeRecBatchInput(sources, plan, batch, options, size_t(inner));
    std::unordered_map<std::string, detail::Tensor> values;
    values.emplace("x", std::move(input));
    const int64_t tb = profile ? NowNs() : 0;
    const detail::CtcOutput ctc = rec.RunCtcTop1(std::move(values));
    if (profile) {
      // The line is built first and written in one insertion, so parallel workers do not mix their
      // fields.
      std::ostringstream line;
      line << "e2e_ms rec_pre=" << double(tb - ta) * 1e-6
           << " rec_run=" << double(NowNs() - tb) * 1e-6 << " width=" << wb << "\n";
      std::cerr << line.str();
    }
    // The loop below reads one row per batch member, so a different row count must stop here.
    if (ctc.batch != int32_t(batch.count)) detail::ThrowEngineError("recognizer logits not found");
    for (size_t s = 0; s < batch.count; ++s) {
      detail::DecodedText text = detail::DecodeCtc(ctc, s, dictionary);
      if (use_det) detail::TrimMarginSpaces(text.text);
      // Maps a batch position back to its box: with first = 4 and s = 1, order[5] = 2 sends the
      // text to output[2] with the corners of boxes[2].
      const size_t b = plan.order[batch.first + s];
      output[b] = detail::MakeResult(boxes[b], std::move(text.text), text.score);
    }
  };
  if (workers > 1) {
    std::exception_ptr error;
    std::mutex error_mutex;
    detail::PipelineIndexExecutor()->Run(int(batches.size()), workers, [&](int begin, int end) {
      for (int i = begin; i < end; ++i) {
        // Exceptions are kept for the calling thread instead of leaving the executor's callback.
        // The first one stored wins.
        try {
          run_batch(batches[size_t(i)]);
        } catch (...) {
          std::lock_guard<std::mutex> lock(error_mutex);
          if (!error) error = std::current_exception();
          // Ends this range only; other ranges carry on, but their results are dropped by the
          // rethrow.
          return;
        }
      }
    });
    // Read without the lock, which relies on Run returning only after its ranges have finished.
    if (error) std::rethrow_exception(error);
  } else {
    for (const detail::RecBatch& batch : batches) run_batch(batch);
  }
  if (profile) {
    std::ostringstream line;
    line << "e2e_ms crop=" << double(t1 - t0) * 1e-6 << " rec=" << double(NowNs() - t1) * 1e-6
         << " boxes=" << n << " rec_batches=" << batches.size() << "\n";
    std::cerr << line.str();
  }
  return output;
}

}  // namespace tavix
