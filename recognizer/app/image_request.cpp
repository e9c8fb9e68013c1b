#include "recognizer/app/image_request.h"

#include <cstdlib>

#include "recognizer/app/program.h"

namespace tavix::app {

int RunImageRequest(const std::string& input, bool layout, const ImageRecognizer& recognize,
                    std::string& out) {
  DecodeResult decoded = DecodeImageFile(input);
  if (decoded.status == DecodeStatus::kTooLarge) return kExitTooLarge;
  if (decoded.status != DecodeStatus::kOk) return kExitUnreadableInput;
  // Two kernel workers for this one-shot process; the engine reads the switch when it is made.
  if (setenv("DIRUV_BENCH_THREADS", "2", 1) != 0) return kExitFailed;
  return recognize(decoded.image, layout, out);
}

}  // namespace tavix::app
