// The image request of the recognition program: decode, size limits, the engine switch, then the
// recognition step, which formats its own lines while the engine's result list is alive.
#pragma once

#include <functional>
#include <string>

#include "recognizer/app/image_decoder.h"

namespace tavix::app {

// Returns an exit code: 0 with `out` filled, 3 when the engine cannot be created, 6 when the
// recognition fails.
using ImageRecognizer =
    std::function<int(const DecodedImage& image, bool layout, std::string& out)>;

int RunImageRequest(const std::string& input, bool layout, const ImageRecognizer& recognize,
                    std::string& out);

}  // namespace tavix::app
