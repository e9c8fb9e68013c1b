// The binary PPM reader behind LoadPPM, on any seekable stream (a file, or bytes in memory for
// the fuzz target and the corpus replay).
#pragma once

#include <istream>

#include "recognizer/ppocr/ocr.h"

namespace tavix::detail {

// Throws the reader's errors: "only binary P6 PPM is supported", "invalid PPM header",
// "truncated PPM pixels" (each through ThrowEngineError) and the header numbers' conversion
// errors.
Image ReadPpm(std::istream& in);

}  // namespace tavix::detail
