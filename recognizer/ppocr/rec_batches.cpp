/*
 * Decides how recognition work is split up before it runs. CurrentFastMode merges the process
 * switches with the options, and PlanRecBatches takes the result, sorts the crops by shape and
 * cuts the sorted list into batches of one input width each. RecWorkerCount bounds the workers by
 * the batch count, and LayoutBatchesLpt reorders batches so that contiguous chunks carry similar
 * loads.
 */
#include "recognizer/ppocr/rec_batches.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>

#include "recognizer/ppocr/crop.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {

// Source heights and rec_height must be non-zero, since both are divisors. Each batch is a range
// of the returned order; no sizes give no batches.
RecPlan PlanRecBatches(const std::vector<SourceSize>& sizes, const OCR::Options& options,
                       bool use_det, const FastMode& fast) {
  const size_t n = sizes.size();
  const int h = options.rec_height;
  const int max_w = std::max(1, options.rec_max_width);
  // At least 1, or the fixed-step loop of the normal mode would not advance.
  const size_t per_batch = size_t(std::max(1, options.rec_batch));
  // Multiplying before dividing keeps the precision: height 32 gives 10240 / 48 = 213.
  const int base = h * 320 / 48;
  auto ratio = [&](size_t i) { return double(sizes[i].width) / double(sizes[i].height); };
  RecPlan plan;
  plan.order.resize(n);
  std::iota(plan.order.begin(), plan.order.end(), 0);
  std::stable_sort(plan.order.begin(), plan.order.end(),
                   [&](size_t a, size_t b) { return ratio(a) < ratio(b); });
  if (fast.on) {
    // Indexed by box, not by position in the order.
    std::vector<int> m(n);
    for (size_t i = 0; i < n; ++i) {
      int w = RecResizedWidth(sizes[i].width, sizes[i].height, h, max_w);
      if (fast.align > 1 && w < max_w) {
        // Rounds up to a multiple of align, capped at max_w: 150 with align 32 gives 32 * (181 /
        // 32) = 160.
        w = int(std::min<int64_t>(
            max_w, int64_t(fast.align) * ((int64_t(w) + fast.align - 1) / fast.align)));
      }
      if (!use_det && !fast.no_min) w = std::max(w, std::min(base, max_w));
      m[i] = w;
    }
    // The loop below joins neighbours, so equal widths must be adjacent. The stable sort keeps the
    // ratio order among them.
    std::stable_sort(plan.order.begin(), plan.order.end(),
                     [&](size_t a, size_t b) { return m[a] < m[b]; });
    for (size_t i = 0; i < n;) {
      size_t j = i + 1;
      while (j < n && j - i < per_batch && m[plan.order[j]] == m[plan.order[i]]) ++j;
      plan.batches.push_back({m[plan.order[i]], i, j - i});
      i = j;
    }
  } else {
    for (size_t i = 0; i < n; i += per_batch) {
      const size_t count = std::min(per_batch, n - i);
      // Starting from the base ratio keeps short crops from narrowing the batch below the base
      // width, unless max_w is smaller.
      double r = double(base) / double(h);
      for (size_t k = i; k < i + count; ++k) r = std::max(r, ratio(plan.order[k]));
      const double width = double(h) * r;
      // Compared as double before the cast, so an extreme ratio ends at max_w instead of
      // overflowing int.
      const int w = width < double(max_w) ? int(width) : max_w;
      plan.batches.push_back({w, i, count});
    }
  }
  return plan;
}

// Needs at least one worker. Worker k owns the output slots from k * t on, with t the batch count
// divided by the workers, rounded up.
std::vector<RecBatch> LayoutBatchesLpt(const std::vector<RecBatch>& batches, int workers) {
  const int nb = int(batches.size());
  const int t = (workers - 1 + nb) / workers;
  std::vector<int> order(static_cast<size_t>(nb));
  std::iota(order.begin(), order.end(), 0);
  auto cost = [&](int i) { return int32_t(batches[i].width * int32_t(batches[i].count)); };
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return cost(a) > cost(b); });
  std::vector<int64_t> load(static_cast<size_t>(workers), 0);
  std::vector<int> filled(static_cast<size_t>(workers), 0);
  std::vector<RecBatch> out(batches.size());
  for (int i : order) {
    int best = -1;
    for (int k = 0; k < workers; ++k) {
      // Late chunks can be short or empty: 5 batches on 4 workers give t = 2 and capacities 2, 2,
      // 1 and -1. The positive ones add up to the batch count, so there is room for each batch.
      const int capacity = std::min(t, nb - k * t);
      if (filled[k] >= capacity) continue;
      if (best < 0 || load[k] < load[best]) best = k;
    }
    out[size_t(best * t + filled[best])] = batches[size_t(i)];
    load[best] += cost(i);
    filled[best] += 1;
  }
  return out;
}

int RecWorkerCount(const OCR::Options& options, int32_t hybrid_state, unsigned hardware,
                   size_t batch_count) {
  int w;
  if (options.backend == Backend::Hybrid && hybrid_state > 0) {
    w = std::max(1, options.hybrid_threads);
  } else {
    w = std::max(1, options.threads);
    if (options.backend != Backend::Hybrid && hardware != 0) w = std::min(w, int(hardware));
  }
  // No batches give 0 workers, a count LayoutBatchesLpt cannot divide by.
  return int(std::min<size_t>(size_t(w), batch_count));
}

int RecInnerThreads(const OCR::Options& options, int workers) {
  return std::max(1, std::max(1, options.kernel_threads) / std::max(1, workers));
}

int RecKernelCap(int workers, bool cap_disabled, std::optional<long> bench_threads) {
  if (workers < 4 || cap_disabled) return 0;
  // A benchmark total is shared out, but with at least 2 each: 40 over 8 workers gives 5, 8 over 8
  // gives 2.
  if (bench_threads && *bench_threads > 0) return int(std::max<long>(2, *bench_threads / workers));
  return 8;
}

std::optional<bool> ParseRecFast(const char* value) {
  // No value means the switch has no say, and CurrentFastMode falls back to the option.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return !(std::strcmp(value, "0") == 0 || std::strcmp(value, "false") == 0);
}

int ParseRecWidthAlign(const char* value) {
  if (value == nullptr) return 32;
  // Text that is rejected or out of range gives 32, while 0 is accepted and turns alignment off.
  return int(kernels::ParseWholeInt(value, 0, 4096).value_or(32));
}

FastMode CurrentFastMode(const OCR::Options& options, bool use_det) {
  // Read on the first call and kept for the process, so later changes of the switch have no
  // effect; it wins over the option when set.
  static const std::optional<bool> rec_fast =
      ParseRecFast(tavix::detail::kernels::SwitchText(tavix::detail::kernels::switches::kRecFast));
  FastMode mode;
  mode.on = rec_fast.value_or(options.rec_fast);
  if (!mode.on) return mode;
  static const int align = kernels::SwitchPresent(kernels::switches::kDisableRecWidthAlign)
                               ? 0
                               : ParseRecWidthAlign(tavix::detail::kernels::SwitchText(
                                     tavix::detail::kernels::switches::kRecWidthAlign));
  mode.align = align;
  mode.no_min = !use_det && kernels::SwitchPresent(kernels::switches::kRecFastNoMin);
  return mode;
}

}  // namespace tavix::detail
