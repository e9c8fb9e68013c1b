// Backend queries and GPU requests of the C interface. This engine has no GPU backend, so the
// GPU answers are the pipeline's "no"; the CPU answers come from the compute runtime.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "recognizer/app/c_handle.h"

namespace tavix::app {
namespace {

static_assert(sizeof(tavix_backend_info) == 280);
static_assert(offsetof(tavix_backend_info, info_flag2) == 8);
static_assert(offsetof(tavix_backend_info, info_text) == 12);
static_assert(offsetof(tavix_backend_info, info_value) == 272);
static_assert(sizeof(tavix_cpu_info) == 44);
static_assert(offsetof(tavix_cpu_info, has_avx2) == 12);
static_assert(offsetof(tavix_cpu_info, has_avx512) == 16);
static_assert(offsetof(tavix_cpu_info, has_neon) == 20);
static_assert(offsetof(tavix_cpu_info, kernel_threads) == 24);
static_assert(offsetof(tavix_cpu_info, isa) == 28);

// Copies a text into a fixed field, truncated so that the terminating zero fits.
template <size_t N>
void CopyText(const std::string& text, char (&field)[N]) {
  const size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

}  // namespace
}  // namespace tavix::app

extern "C" {

TAVIX_API int tavix_active_backend(tavix_handle* h) {
  if (h == nullptr) return -1;
  if (h->lite != nullptr) return 0;
  if (h->ocr == nullptr) return -1;
  const int backend = static_cast<int>(h->ocr->ActiveBackend());
  return backend >= 0 && backend <= 3 ? backend : -1;
}

TAVIX_API const char* tavix_backend_note(tavix_handle* h) {
  if (h == nullptr || (h->lite == nullptr && h->ocr == nullptr)) return "";
  if (h->lite != nullptr) return h->note.c_str();
  return h->ocr->BackendNote().c_str();
}

TAVIX_API int tavix_metal_available(void) {
  try {
    return tavix::MetalAvailable() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

TAVIX_API void tavix_query_backend_info(tavix_backend_info* out) {
  if (out == nullptr) return;
  std::memset(out, 0, sizeof *out);
  try {
    const tavix::BackendInfo info = tavix::QueryBackendInfo();
    out->info_flag0 = info.flags[0] ? 1 : 0;
    out->info_flag1 = info.flags[1] ? 1 : 0;
    out->info_flag2 = info.flags[2] ? 1 : 0;
    tavix::app::CopyText(info.text, out->info_text);
    out->info_value = info.number;
  } catch (const std::exception& e) {
    std::memset(out, 0, sizeof *out);
    tavix::app::SetLastError(e.what());
  } catch (...) {
    std::memset(out, 0, sizeof *out);
    tavix::app::SetLastError("unknown error");
  }
}

TAVIX_API void tavix_query_cpu_info(tavix_cpu_info* out) {
  if (out == nullptr) return;
  std::memset(out, 0, sizeof *out);
  try {
    const tavix::CpuInfo info = tavix::QueryCpuInfo();
    out->cpu_flag0 = info.flags[0] ? 1 : 0;
    out->cpu_flag1 = info.flags[1] ? 1 : 0;
    out->cpu_flag2 = info.flags[2] ? 1 : 0;
    out->has_avx2 = info.avx2 ? 1 : 0;
    out->has_avx512 = info.avx512 ? 1 : 0;
    out->has_neon = info.neon ? 1 : 0;
    out->kernel_threads = info.threads;
    tavix::app::CopyText(info.isa, out->isa);
  } catch (...) {
    // The query only copies the runtime's answers; a failure leaves the record zero.
    std::memset(out, 0, sizeof *out);
  }
}

TAVIX_API void tavix_request_vulkan_device(int index) {
  try {
    tavix::RequestVulkanDevice(index);
  } catch (...) {
    // Recording an index cannot fail; nothing is reported from a void call.
  }
}

TAVIX_API int tavix_vulkan_validation_error_count(void) { return 0; }

}  // extern "C"
