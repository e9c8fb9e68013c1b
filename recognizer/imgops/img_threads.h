// How many threads the image operations use, and the row splitter they all share.
//
// A process-wide count (initially 1) and a per-thread override (0: none). Each call of the
// splitter starts its own threads and joins them before it returns; there is no pool.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace tavix::detail {

// The process-wide count tavix_img_set_threads stores: max(requested, min(hardware, 8)), or the
// switch value when DIRUV_IMG_THREADS is present, and at least 1.
int ImgThreadCountFor(int requested, long hardware, std::optional<long> switch_value);

// The calling thread's override when above 0, else the process-wide count.
int EffectiveImgThreads();

// Runs work over [0, n) split into at most min(cost / 65536, threads, n) ranges; the caller
// takes the first. A thread that cannot be started leaves its range to the caller, so the output
// is the same.
void ParallelRows(int n, int64_t cost, const std::function<void(int begin, int end)>& work);

}  // namespace tavix::detail
