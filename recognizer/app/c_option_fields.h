// The one list of the C options record's fields and the OCR::Options members they carry. The
// defaults record and the conversion of a caller's record both walk it, each in its direction,
// so a field added here is carried both ways. model_type is left out: the record's default is
// always automatic and the caller's value counts only in a record long enough to hold it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <tuple>

#include "recognizer/app/tavix.h"
#include "recognizer/ppocr/ocr.h"

namespace tavix::app::option_fields {

template <class RecordMember, class OptionsMember>
struct OptionField {
  RecordMember tavix_options::*record;
  OptionsMember OCR::Options::*options;
};

template <class R, class O>
constexpr OptionField<R, O> Field(R tavix_options::*record, O OCR::Options::*options) {
  return {record, options};
}

inline constexpr auto kOptionFields = std::tuple{
    Field(&tavix_options::backend, &OCR::Options::backend),
    Field(&tavix_options::det_thresh, &OCR::Options::det_thresh),
    Field(&tavix_options::box_thresh, &OCR::Options::box_thresh),
    Field(&tavix_options::unclip_ratio, &OCR::Options::unclip_ratio),
    Field(&tavix_options::det_max_side, &OCR::Options::det_max_side),
    Field(&tavix_options::rec_height, &OCR::Options::rec_height),
    Field(&tavix_options::rec_max_width, &OCR::Options::rec_max_width),
    Field(&tavix_options::rec_batch_size, &OCR::Options::rec_batch),
    Field(&tavix_options::reserved1, &OCR::Options::reserved),
    Field(&tavix_options::threads, &OCR::Options::threads),
    Field(&tavix_options::hybrid_threads, &OCR::Options::hybrid_threads),
    Field(&tavix_options::det_batch_size, &OCR::Options::det_batch),
    Field(&tavix_options::thread_budget, &OCR::Options::kernel_threads),
    Field(&tavix_options::batch_threads, &OCR::Options::batch_threads),
    Field(&tavix_options::det_limit_type, &OCR::Options::det_limit_type),
    Field(&tavix_options::det_mean, &OCR::Options::det_mean),
    Field(&tavix_options::det_std, &OCR::Options::det_std),
    Field(&tavix_options::rec_mean, &OCR::Options::rec_mean),
    Field(&tavix_options::rec_std, &OCR::Options::rec_std),
    Field(&tavix_options::det_dilate, &OCR::Options::db_dilation),
    Field(&tavix_options::max_candidates, &OCR::Options::max_candidates),
    Field(&tavix_options::vulkan_device, &OCR::Options::vulkan_device),
    Field(&tavix_options::rec_fast, &OCR::Options::rec_fast),
};

// One value from one side's type to the other's.
template <class T>
void CopyField(const T& from, T& to) {
  to = from;
}
template <size_t N>
void CopyField(const float (&from)[N], float (&to)[N]) {
  std::copy_n(from, N, to);
}
inline void CopyField(const int32_t& from, bool& to) { to = from != 0; }
inline void CopyField(const bool& from, int32_t& to) { to = from ? 1 : 0; }
inline void CopyField(const Backend& from, int32_t& to) { to = static_cast<int32_t>(from); }
// The record's codes: 0 CPU, 1 GPU only, 3 Metal; every other value asks for the hybrid one.
inline void CopyField(const int32_t& from, Backend& to) {
  switch (from) {
    case 0:
      to = Backend::Cpu;
      break;
    case 1:
      to = Backend::GpuOnly;
      break;
    case 3:
      to = Backend::Metal;
      break;
    default:
      to = Backend::Hybrid;
  }
}

inline void OptionsToRecord(const OCR::Options& from, tavix_options& to) {
  std::apply([&](const auto&... f) { (CopyField(from.*f.options, to.*f.record), ...); },
             kOptionFields);
}

inline void RecordToOptions(const tavix_options& from, OCR::Options& to) {
  std::apply([&](const auto&... f) { (CopyField(from.*f.record, to.*f.options), ...); },
             kOptionFields);
}

}  // namespace tavix::app::option_fields
