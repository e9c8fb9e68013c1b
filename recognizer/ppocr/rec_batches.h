// Planning of the recogniser batches as pure functions: which crops share a run, at which input
// width, on how many workers, in which layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "recognizer/ppocr/ocr.h"

namespace tavix::detail {

struct SourceSize {
  int32_t width = 0;
  int32_t height = 0;
};

struct RecBatch {
  int32_t width = 0;
  size_t first = 0;  // into the plan's order
  size_t count = 0;
};

struct RecPlan {
  std::vector<size_t> order;  // box indices, batch by batch
  std::vector<RecBatch> batches;
};

struct FastMode {
  bool on = false;
  int align = 32;       // 0 or 1: no alignment
  bool no_min = false;  // DIRUV_REC_FAST_NO_MIN
};

RecPlan PlanRecBatches(const std::vector<SourceSize>& sizes, const OCR::Options& options,
                       bool use_det, const FastMode& fast);

// Places the batches for `workers` contiguous chunks, the largest width * count first, each on
// the least loaded worker with room.
std::vector<RecBatch> LayoutBatchesLpt(const std::vector<RecBatch>& batches, int workers);

// Recognition workers W; hardware 0 means unknown.
int RecWorkerCount(const OCR::Options& options, int32_t hybrid_state, unsigned hardware,
                   size_t batch_count);
int RecInnerThreads(const OCR::Options& options, int workers);
// The kernel thread cap of one batch: 0 for none.
int RecKernelCap(int workers, bool cap_disabled, std::optional<long> bench_threads);

// The switch readers, with their pure forms.
std::optional<bool> ParseRecFast(const char* value);
int ParseRecWidthAlign(const char* value);
FastMode CurrentFastMode(const OCR::Options& options, bool use_det);

}  // namespace tavix::detail
