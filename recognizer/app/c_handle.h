// The handle behind the C interface's opaque pointer, shared by its translation units.
#pragma once

#include <memory>
#include <string>

#include "recognizer/app/tavix.h"
#include "recognizer/lite/lite_engine.h"
#include "recognizer/ppocr/ocr.h"

struct tavix_handle {
  std::unique_ptr<tavix::OCR> ocr;
  std::unique_ptr<tavix::detail::LiteEngine> lite;
  std::string note;  // the lite engine's note; empty for pipeline handles
};

namespace tavix::app {

// Fills *out from the pipeline's lines; 0, or 5 with "out of memory" and an empty list.
int ConvertResults(const std::vector<Result>& lines, tavix_result_list* out);

}  // namespace tavix::app
