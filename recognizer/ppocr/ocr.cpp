// Construction of the engine object: which pipeline serves it and on which backend, decided
// once. The GPU questions go to the device layer in a fixed order; the absent layer answers no
// to each, so a Metal request becomes a Cpu engine and a GpuOnly request an error.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "recognizer/ppocr/dictionary.h"
#include "recognizer/ppocr/engine_error.h"
#include "recognizer/ppocr/ocr_impl.h"
#include "recognizer/runtime/gpu_device.h"
#include "recognizer/runtime/switches.h"

namespace tavix {
namespace detail {

namespace {

// Why a Metal request cannot be met: the first question the device layer says no to, or empty.
std::string MetalRefusal() {
  // The order matters: the refusal for Vulkan names the backend query as one thing that binds the
  // runtime, so `QueryBackendInfo` comes last, after both Vulkan questions. An empty string means
  // that Metal may be tried, not that the models will load on it.
  GpuDevice& device = ActiveGpuDevice();
  if (!device.MetalSupported()) return "this library was built without Metal";
  if (!device.MetalDeviceUsable() || kernels::SwitchPresent(kernels::switches::kDisableMetal)) {
    return "no Metal device (or DIRUV_DISABLE_METAL is set)";
  }
  if (device.VulkanRuntimeInitialized() || device.VulkanRuntimeBound()) {
    return "the GPU runtime of this process was already initialized for Vulkan (a Vulkan/hybrid "
           "engine or tavix_query_backend_info ran before the first Metal engine); Metal can only "
           "be chosen before that";
  }
  if (!QueryBackendInfo().flags[2]) return "the Metal GPU graph is unavailable";
  return {};
}

}  // namespace

// The whole text must be a decimal count of MiB, or the default of 64 MiB applies: "128" gives
// 134217728 bytes, while "128MB" stops at the M and gives the default. "0" is accepted and leaves
// no room for constants.
uint64_t GpuConstantCacheBytes(const char* value) {
  constexpr uint64_t kDefault = 64ull << 20;
  if (value == nullptr || *value == '\0') return kDefault;
  errno = 0;
  char* end = nullptr;
  const unsigned long long mb = std::strtoull(value, &end, 10);
  // The upper bound is 2^44 - 1, the largest count whose product with 1048576 still fits in 64
  // bits. `errno` is cleared beforehand because `strtoull` sets it on overflow but does not reset
  // it on success.
  if (end == value || *end != '\0' || errno == ERANGE || mb > 17592186044415ull) return kDefault;
  return uint64_t(mb) * 1048576ull;
}

// A set primary hides the secondary completely: "1" with a secondary "0" still reclaims. Only the
// exact text "0" turns reclaiming off, so an empty value leaves it on.
bool ReclaimTransientFrom(const char* primary, const char* secondary) {
  const char* decider = primary != nullptr ? primary : secondary;
  if (decider == nullptr) return true;
  return std::string(decider) != "0";
}

}  // namespace detail

OCR::Impl::Impl(const std::string& det_path, const std::string& rec_path, const Options& opts)
    : det(det_path, opts.backend), rec(rec_path, opts.backend), options(opts) {
  const uint64_t cache = detail::GpuConstantCacheBytes(
      tavix::detail::kernels::SwitchText(tavix::detail::kernels::switches::kGpuConstantCacheMb));
  const uint64_t det_bytes = uint64_t(det.ConstantBytes());
  const uint64_t rec_bytes = uint64_t(rec.ConstantBytes());
  const bool gpu = options.backend == Backend::GpuOnly || options.backend == Backend::Hybrid;
  // Both models must fit in the cache together. The remainder is computed only after `det_bytes <=
  // cache` holds, so the unsigned subtraction cannot wrap. With 64 MiB of cache and a detector of
  // 40 MiB, a recogniser of 30 MiB exceeds the remaining 24 and nothing is kept.
  keep_gpu_constants = gpu && det_bytes <= cache && rec_bytes <= cache - det_bytes;
  reclaim_transient = detail::ReclaimTransientFrom(
      tavix::detail::kernels::SwitchText(tavix::detail::kernels::switches::kGpuReclaimTransient),
      tavix::detail::kernels::SwitchText(
          tavix::detail::kernels::switches::kGpuOnlyReclaimTransient));
  hybrid_gpu_graph =
      options.backend == Backend::Hybrid &&
      detail::kernels::SwitchPresent(detail::kernels::switches::kEnableHybridGpuGraph);
}

OCR::Impl::Impl(const Options& opts, std::shared_ptr<vesk::LiteEngine> lite_engine)
    : options(opts), lite(std::move(lite_engine)) {
  // Reads the member, because the parameter was emptied by the move in the initialiser list.
  backend_note = lite->BackendNote();
}

OCR::OCR(const std::string& det_model, const std::string& rec_model, std::string dictionary,
         Options options) {
  const bool lite_folder = vesk::IsLiteModelFolder(det_model);
  if (options.model_type == 2 && !lite_folder) {
    detail::ThrowEngineError(
        "model_type=lite needs det_model to be a lite model folder containing meta.json");
  }
  if (options.model_type == 1 && lite_folder) {
    detail::ThrowEngineError("model_type=diruv, but det_model is a lite model folder (meta.json)");
  }
  // A lite engine takes neither the recogniser path nor the dictionary, and whatever backend was
  // requested, it is recorded as Cpu.
  if (lite_folder) {
    int threads = options.threads;
    const int hw = int(std::thread::hardware_concurrency());
    // A hardware count of 0 means unknown and leaves the request alone. With 8 hardware threads a
    // request for 16 becomes 8, and zero or a negative request becomes 1.
    if (hw > 0 && hw < threads) threads = hw;
    if (threads < 2) threads = 1;
    options.backend = Backend::Cpu;
    auto engine = std::make_shared<vesk::LiteEngine>(det_model, threads);
    impl_ = std::make_unique<Impl>(options, std::move(engine));
    return;
  }
  // Must precede the device questions and the model loading below, since a request has no effect
  // once the device selection is fixed.
  if (options.vulkan_device >= 0) RequestVulkanDevice(options.vulkan_device);
  std::unique_ptr<Impl> impl;
  if (options.backend == Backend::Metal) {
    std::string reason = detail::MetalRefusal();
    if (reason.empty()) {
      // A Metal engine is stored as GpuOnly, so the runs take the GPU-only routes; `metal_active`
      // is what tells the two apart later.
      options.backend = Backend::GpuOnly;
      impl = std::make_unique<Impl>(det_model, rec_model, options);
      if (impl->det.IsLoaded() && impl->rec.IsLoaded()) {
        impl->metal_active = true;
      } else {
        impl.reset();
        reason = "the detector or recognizer has operators without a GPU kernel";
      }
    }
    if (!impl) {
      std::fprintf(stderr, "diruv: Metal backend requested but not used (%s); using CPU\n",
                   reason.c_str());
      options.backend = Backend::Cpu;
      impl = std::make_unique<Impl>(det_model, rec_model, options);
      impl->backend_note = std::move(reason);
    }
  } else {
    impl = std::make_unique<Impl>(det_model, rec_model, options);
    if (options.backend == Backend::GpuOnly &&
        !(QueryBackendInfo().flags[2] && impl->det.IsLoaded() && impl->rec.IsLoaded())) {
      detail::ThrowEngineError(
          "GPU-only was requested, but the complete PP-OCRv6 Vulkan graph is unavailable");
    }
  }
  impl->dictionary = detail::LoadDictionary(dictionary);
  // Assigned last, so an exception from the models or the dictionary destroys the local object and
  // leaves no half-built engine.
  impl_ = std::move(impl);
}

OCR::OCR(OCR&& other) noexcept = default;

OCR& OCR::operator=(OCR&& other) noexcept {
  if (this != &other) {
    // The previous state lives until the end of this block and is destroyed only after the new one
    // is in place. The source is left with a null `impl_`.
    std::unique_ptr<Impl> old = std::move(impl_);
    impl_ = std::move(other.impl_);
  }
  return *this;
}

// Defined here because the header only declares `Impl`, and destroying the `unique_ptr` needs the
// complete type.
OCR::~OCR() = default;

Backend OCR::ActiveBackend() const {
  if (impl_->metal_active) return Backend::Metal;
  return impl_->options.backend;
}

const std::string& OCR::BackendNote() const { return impl_->backend_note; }

}  // namespace tavix
