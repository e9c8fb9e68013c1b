// Construction of the engine object: which pipeline serves it and on which backend, decided
// once. This system has no GPU device layer, so every GPU question answers no.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "recognizer/ppocr/dictionary.h"
#include "recognizer/ppocr/engine_error.h"
#include "recognizer/ppocr/ocr_impl.h"
#include "recognizer/runtime/switches.h"

namespace tavix {
namespace detail {

uint64_t GpuConstantCacheBytes(const char* value) {
  constexpr uint64_t kDefault = 64ull << 20;
  if (value == nullptr || *value == '\0') return kDefault;
  errno = 0;
  char* end = nullptr;
  const unsigned long long mb = std::strtoull(value, &end, 10);
  if (end == value || *end != '\0' || errno == ERANGE || mb > 17592186044415ull) return kDefault;
  return uint64_t(mb) * 1048576ull;
}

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
  if (lite_folder) {
    int threads = options.threads;
    const int hw = int(std::thread::hardware_concurrency());
    if (hw > 0 && hw < threads) threads = hw;
    if (threads < 2) threads = 1;
    options.backend = Backend::Cpu;
    auto engine = std::make_shared<vesk::LiteEngine>(det_model, threads);
    impl_ = std::make_unique<Impl>(options, std::move(engine));
    return;
  }
  if (options.vulkan_device >= 0) RequestVulkanDevice(options.vulkan_device);
  std::unique_ptr<Impl> impl;
  if (options.backend == Backend::Metal) {
    // The first question of the Metal request already answers no: no Metal support here.
    const std::string reason = "this library was built without Metal";
    std::fprintf(stderr, "diruv: Metal backend requested but not used (%s); using CPU\n",
                 reason.c_str());
    options.backend = Backend::Cpu;
    impl = std::make_unique<Impl>(det_model, rec_model, options);
    impl->backend_note = reason;
  } else {
    impl = std::make_unique<Impl>(det_model, rec_model, options);
    if (options.backend == Backend::GpuOnly) {
      // The complete GPU graph needs the device layer's third flag, which is false here.
      detail::ThrowEngineError(
          "GPU-only was requested, but the complete PP-OCRv6 Vulkan graph is unavailable");
    }
  }
  impl->dictionary = detail::LoadDictionary(dictionary);
  impl_ = std::move(impl);
}

OCR::OCR(OCR&& other) noexcept = default;

OCR& OCR::operator=(OCR&& other) noexcept {
  if (this != &other) {
    std::unique_ptr<Impl> old = std::move(impl_);
    impl_ = std::move(other.impl_);
  }
  return *this;
}

OCR::~OCR() = default;

Backend OCR::ActiveBackend() const {
  if (impl_->metal_active) return Backend::Metal;
  return impl_->options.backend;
}

const std::string& OCR::BackendNote() const { return impl_->backend_note; }

}  // namespace tavix
