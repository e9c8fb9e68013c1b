// The handle behind the C interface's opaque pointer and the pieces its calls share: the
// exception-to-status guard and the conversions of engine results into C records.
#pragma once

#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "recognizer/app/c_options.h"
#include "recognizer/app/tavix.h"
#include "recognizer/lite/lite_engine.h"
#include "recognizer/ppocr/ocr.h"

// Exactly one of the two engines is set.
struct tavix_handle {
  std::unique_ptr<tavix::OCR> ocr;
  std::unique_ptr<tavix::vesk::LiteEngine> lite;
  std::string note;  // the lite engine's note; empty for pipeline handles
};

namespace tavix::app {

inline constexpr int kStatusOk = 0;
inline constexpr int kStatusInvalidArgument = 1;
inline constexpr int kStatusUnreadableFile = 3;
inline constexpr int kStatusEngineError = 4;
inline constexpr int kStatusOutOfMemory = 5;
inline constexpr int kStatusUnsupported = 6;

// Runs a status-returning call with the thread's last-error text cleared first. Nothing leaves
// it as an exception: out of memory gives 5, an UnsupportedError `unsupported_status` and any
// other exception 4, each with its text.
template <typename Body>
int GuardedCall(int unsupported_status, Body&& body) noexcept {
  try {
    ClearLastError();
    return body();
  } catch (const std::bad_alloc&) {
    SetLastError("out of memory");
    return kStatusOutOfMemory;
  } catch (const UnsupportedError& e) {
    SetLastError(e.what());
    return unsupported_status;
  } catch (const std::exception& e) {
    SetLastError(e.what());
    return kStatusEngineError;
  } catch (...) {
    SetLastError("unknown error");
    return kStatusEngineError;
  }
}

// Fills *out from the pipeline's lines: 0, or 5 with "out of memory" and an empty list.
int ConvertResults(const std::vector<Result>& lines, tavix_result_list* out);
// The same from the lite engine's lines, whose float box edges are rounded outwards.
int ConvertLiteLines(const std::vector<vesk::LiteLine>& lines, tavix_result_list* out);

// The pipeline's copy of a caller's image: pixels only when the pointer is set and both sides
// are positive (the pipeline refuses the rest). False, with the text set, when the pixel count
// does not fit in memory at all.
bool CopyImage(const tavix_image& image, Image& copy);

}  // namespace tavix::app
