/*
 * Turns a caller's C options record into OCR::Options, decides which engine a creation call gets,
 * and keeps the per-thread error text. Both directions start from one default record built out of
 * a default OCR::Options, so the C defaults follow the class. tavix_create clears the error, runs
 * PlanCreation, stops if that fails, and only then calls ConvertOptions. Both functions read
 * model_type only when struct_size covers the full 132 bytes.
 */
#include "recognizer/app/c_options.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "recognizer/app/c_option_fields.h"
#include "recognizer/lite/lite_engine.h"

namespace tavix::app {
namespace {

// The byte layout is the interface; these fix it for every build.
static_assert(sizeof(tavix_options) == 132);
static_assert(offsetof(tavix_options, backend) == 4);
static_assert(offsetof(tavix_options, det_thresh) == 8);
static_assert(offsetof(tavix_options, box_thresh) == 12);
static_assert(offsetof(tavix_options, unclip_ratio) == 16);
static_assert(offsetof(tavix_options, det_max_side) == 20);
static_assert(offsetof(tavix_options, rec_height) == 24);
static_assert(offsetof(tavix_options, rec_max_width) == 28);
static_assert(offsetof(tavix_options, rec_batch_size) == 32);
static_assert(offsetof(tavix_options, reserved1) == 36);
static_assert(offsetof(tavix_options, threads) == 40);
static_assert(offsetof(tavix_options, hybrid_threads) == 44);
static_assert(offsetof(tavix_options, det_batch_size) == 48);
static_assert(offsetof(tavix_options, thread_budget) == 52);
static_assert(offsetof(tavix_options, batch_threads) == 56);
static_assert(offsetof(tavix_options, det_limit_type) == 60);
static_assert(offsetof(tavix_options, det_mean) == 64);
static_assert(offsetof(tavix_options, det_std) == 76);
static_assert(offsetof(tavix_options, rec_mean) == 88);
static_assert(offsetof(tavix_options, rec_std) == 100);
static_assert(offsetof(tavix_options, det_dilate) == 112);
static_assert(offsetof(tavix_options, max_candidates) == 116);
static_assert(offsetof(tavix_options, vulkan_device) == 120);
static_assert(offsetof(tavix_options, rec_fast) == 124);
// model_type is the last field: 128 + 4 bytes = 132, so a record of 128 bytes holds everything
// except it.
static_assert(offsetof(tavix_options, model_type) == 128);

// model_type is set by hand because the field table leaves it out.
tavix_options DefaultRecord() {
  tavix_options r{};
  r.struct_size = kOptionsSize;
  option_fields::OptionsToRecord(OCR::Options(), r);
  r.model_type = TAVIX_MODEL_AUTO;
  return r;
}

// struct_size read as the signed value the layout rules compare.
int32_t SignedSize(const tavix_options& r) { return static_cast<int32_t>(r.struct_size); }

// One text per thread, so a failure on one thread cannot overwrite what another is about to read.
thread_local std::string last_error;
// Set when a text could not be stored: the call ran out of memory.
thread_local bool last_error_lost = false;

}  // namespace

OCR::Options ConvertOptions(const tavix_options* opts) {
  OCR::Options o;
  if (opts == nullptr) return o;
  tavix_options r = DefaultRecord();
  const int32_t size = SignedSize(*opts);
  // A size of zero or below means a full record, and a larger one is cut to 132. With size 8 just
  // struct_size and backend overwrite the defaults in r.
  const size_t count = size <= 0 ? kOptionsSize : std::min<size_t>(size, kOptionsSize);
  std::memcpy(&r, opts, count);
  option_fields::RecordToOptions(r, o);
  const bool has_model_type = size >= static_cast<int32_t>(kOptionsSize);
  // An unknown value becomes 0 here; PlanCreation is what rejects it with a text.
  o.model_type = has_model_type && (r.model_type == 1 || r.model_type == 2) ? r.model_type : 0;
  return o;
}

// The order of checks picks the message: model_type is judged before the paths, so a null
// det_model with model_type lite reports the missing lite folder, not the missing paths.
CreationPlan PlanCreation(const char* det_model, const char* rec_model, const char* dict_path,
                          const tavix_options* opts) {
  auto fail = [](const char* text) { return CreationPlan{CreationPlan::Kind::kFail, text}; };
  int32_t model_type = TAVIX_MODEL_AUTO;
  if (opts != nullptr && SignedSize(*opts) >= static_cast<int32_t>(kOptionsSize)) {
    model_type = opts->model_type;
  }
  if (model_type < TAVIX_MODEL_AUTO || model_type > TAVIX_MODEL_LITE) {
    return fail("model_type must be TAVIX_MODEL_AUTO, TAVIX_MODEL_DIRUV or TAVIX_MODEL_LITE");
  }
  const bool lite = det_model != nullptr && vesk::IsLiteModelFolder(det_model);
  if (model_type == TAVIX_MODEL_LITE && !lite) {
    return fail("model_type=lite needs det_model to be a lite model folder containing meta.json");
  }
  if (model_type == TAVIX_MODEL_DIRUV && lite) {
    return fail(
        "model_type=diruv, but det_model is a lite model folder (meta.json); use "
        "TAVIX_MODEL_LITE or AUTO");
  }
  // A lite folder needs neither rec_model nor dict_path, so those may be null for it.
  if (det_model == nullptr || (!lite && (rec_model == nullptr || dict_path == nullptr))) {
    return fail("model and dictionary paths are required");
  }
  return CreationPlan{lite ? CreationPlan::Kind::kLite : CreationPlan::Kind::kPipeline, {}};
}

int LiteThreads(int requested, unsigned hardware) {
  int threads = requested;
  // Negative requests are raised to 0 before the cast; otherwise -5 would become a huge unsigned
  // value and yield the hardware count instead of 1.
  if (hardware > 0 && static_cast<unsigned>(std::max(threads, 0)) > hardware) {
    threads = static_cast<int>(hardware);
  }
  return std::max(threads, 1);
}

void SetLastError(const char* text) noexcept {
  try {
    last_error = text;
    last_error_lost = false;
  } catch (...) {
    // Clearing needs no memory, and the flag makes tavix_last_error return a literal instead.
    last_error.clear();
    last_error_lost = true;
  }
}

void ClearLastError() noexcept {
  last_error.clear();
  last_error_lost = false;
}

}  // namespace tavix::app

extern "C" {

// Writes at most size bytes, so a caller built with a shorter record is not overrun. Below 4 bytes
// even struct_size does not fit, and nothing is written.
TAVIX_API void tavix_options_init_ex(tavix_options* opts, size_t size) {
  if (opts == nullptr || size < 4) return;
  try {
    const tavix_options full = tavix::app::DefaultRecord();
    const size_t count = std::min(size, tavix::app::kOptionsSize);
    std::memcpy(opts, &full, count);
    // The copied value says 132; it must state the bytes really filled, since ConvertOptions
    // relies on it.
    opts->struct_size = static_cast<uint32_t>(count);
  } catch (...) {
    // The defaults' constructor does not allocate; nothing can be reported from a void call.
  }
}

// 128 bytes stop just before model_type, which keeps whatever the caller had there.
TAVIX_API void tavix_options_init(tavix_options* opts) { tavix_options_init_ex(opts, 128); }

// The pointer refers to the calling thread's own storage and holds until that thread next sets or
// clears its error.
TAVIX_API const char* tavix_last_error(void) {
  return tavix::app::last_error_lost ? "out of memory" : tavix::app::last_error.c_str();
}

}  // extern "C"
