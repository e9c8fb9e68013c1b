// The C interface's options conversion, its creation decision and the per-thread error text,
// apart from the engines so that they are tested without models.
#pragma once

#include <string>

#include "recognizer/app/tavix.h"
#include "recognizer/ppocr/ocr.h"

namespace tavix::app {

inline constexpr size_t kOptionsSize = 132;

// The caller's record over a full default one, converted field by field.
OCR::Options ConvertOptions(const tavix_options* opts);

// What tavix_create builds, decided from the paths and the record before any model is read.
struct CreationPlan {
  enum class Kind { kFail, kLite, kPipeline };
  Kind kind = Kind::kFail;
  std::string error;  // the last-error text when kind is kFail
};
CreationPlan PlanCreation(const char* det_model, const char* rec_model, const char* dict_path,
                          const tavix_options* opts);

// The lite engine's thread count: at most the hardware threads when those are known, at least 1.
int LiteThreads(int requested, unsigned hardware);

// The calling thread's last-error text. Storing it never throws: a text that cannot be stored
// reads as "out of memory".
void SetLastError(const char* text) noexcept;
inline void SetLastError(const std::string& text) noexcept { SetLastError(text.c_str()); }
void ClearLastError() noexcept;

}  // namespace tavix::app
