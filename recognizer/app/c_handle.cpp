// Handle creation and destruction of the C interface. Nothing may leave these functions as an
// exception: every failure becomes a null handle and the thread's last-error text.
#include "recognizer/app/c_handle.h"

#include <memory>
#include <new>
#include <string>
#include <thread>

#include "recognizer/app/c_options.h"

extern "C" {

TAVIX_API tavix_handle* tavix_create(const char* det_model, const char* rec_model,
                                     const char* dict_path, const tavix_options* opts) {
  using tavix::app::CreationPlan;
  try {
    tavix::app::ClearLastError();
    const CreationPlan plan = tavix::app::PlanCreation(det_model, rec_model, dict_path, opts);
    if (plan.kind == CreationPlan::Kind::kFail) {
      tavix::app::SetLastError(plan.error);
      return nullptr;
    }
    const tavix::OCR::Options options = tavix::app::ConvertOptions(opts);
    auto handle = std::make_unique<tavix_handle>();
    if (plan.kind == CreationPlan::Kind::kLite) {
      const int threads =
          tavix::app::LiteThreads(options.threads, std::thread::hardware_concurrency());
      handle->lite = std::make_unique<tavix::vesk::LiteEngine>(det_model, threads);
      handle->note = handle->lite->BackendNote();
    } else {
      handle->ocr = std::make_unique<tavix::OCR>(det_model, rec_model, dict_path, options);
    }
    return handle.release();
  } catch (const std::bad_alloc&) {
    tavix::app::SetLastError("out of memory");
  } catch (const std::exception& e) {
    tavix::app::SetLastError(e.what());
  } catch (...) {
    tavix::app::SetLastError("unknown error");
  }
  return nullptr;
}

TAVIX_API void tavix_destroy(tavix_handle* h) {
  if (h == nullptr) return;
  try {
    h->note.clear();
    h->lite.reset();
    h->ocr.reset();
  } catch (...) {
    // Destructors do not throw; the handle is released either way.
  }
  delete h;
}

}  // extern "C"
