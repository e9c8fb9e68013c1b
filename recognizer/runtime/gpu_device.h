// The GPU device layer as the engine sees it. No device layer is linked into this program, so the
// one installed by default answers every availability query with no, hands out only invalid
// buffers and reads status 0; every GPU route ends at its first question and the CPU path (or
// the route's own error) follows. The layer sits behind one process-wide pointer so that a test
// can install a recording stand-in and see what the engine asked.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavix::detail {

// A device buffer; id 0 is the invalid buffer.
struct GpuBufferRef {
  uint64_t id = 0;
  size_t bytes = 0;
  bool valid() const noexcept { return id != 0; }
};

class GpuDevice {
 public:
  virtual ~GpuDevice() = default;
  // Whether a device can compute at all.
  virtual bool Available() const noexcept { return false; }
  // The 64-bit value of the opened device that the admission keys mix in.
  virtual uint64_t DeviceKey() const noexcept { return 0; }
  // A buffer of `bytes`; constant buffers may be kept across runs.
  virtual GpuBufferRef Allocate(size_t bytes, bool constant) noexcept {
    static_cast<void>(bytes);
    static_cast<void>(constant);
    return {};
  }
  virtual void Release(GpuBufferRef buffer) noexcept { static_cast<void>(buffer); }
  // The device's last status word.
  virtual int32_t Status() const noexcept { return 0; }
};

// The device layer in use; never null.
GpuDevice& ActiveGpuDevice() noexcept;
// Installs `device` (null restores the absent layer) and answers the one it replaced (null for
// the absent layer). Tests only, while no engine thread runs.
GpuDevice* SetGpuDeviceForTest(GpuDevice* device) noexcept;

// The 64-bit key of the GPU configuration (device, kernel threads, discrete-GPU preference)
// that the hybrid admission caches combine with their operator keys. bench_threads and
// prefer_discrete are the values of DIRUV_BENCH_THREADS and DIRUV_VULKAN_PREFER_DISCRETE, null
// when unset; the thread part is 16 unless bench_threads is a whole number from 1 to 1024.
uint64_t GpuConfigFingerprintFrom(const char* bench_threads, const char* prefer_discrete);
// The same from the environment, read afresh on every call.
uint64_t GpuConfigFingerprint();

// An operator key mixed with the GPU configuration: the key of one admission decision.
uint64_t HybridAdmissionKey(uint64_t operator_key);

}  // namespace tavix::detail
