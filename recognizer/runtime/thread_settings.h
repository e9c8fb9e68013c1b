// Worker counts, spin time and the per-thread parallel state of the kernel layer.
#pragma once

namespace tavix::detail::kernels {

// Hardware threads (4 when the platform cannot tell), at most 16; DIRUV_BENCH_THREADS replaces
// it when its whole value is an integer from 1 to 1024. Read afresh on every call.
int KernelThreadCount();

// Pure form of KernelThreadCount: hardware is the reported concurrency, bench_threads the
// variable's value or null.
int KernelThreadCountFrom(unsigned hardware, const char* bench_threads);

// Workers of the overflow executor: DIRUV_OVERFLOW_THREADS when valid, else KernelThreadCount;
// at least 2 so that the overflow executor always owns a thread.
int OverflowThreadCount();
int OverflowThreadCountFrom(int kernel_threads, const char* overflow_threads);

// Microseconds an idle worker and a waiting Run spin before they block; read once.
int ParallelSpinMicros();
int ParallelSpinMicrosFrom(bool disable_present, const char* spin_us);

// DIRUV_PARALLEL_CHUNKS_PER_THREAD rule: the leading integer when 1 to 64, else 2.
int ChunksPerThreadFrom(const char* value);

struct ThreadParallelState {
  int local_thread_limit = 0;  // 0: no cap
  bool in_pool_worker = false;
};

ThreadParallelState& CurrentThreadParallelState();

// Caps the workers (the caller included) that a Run on this thread may use; below 0 means none.
void SetLocalThreadLimit(int limit);

}  // namespace tavix::detail::kernels
