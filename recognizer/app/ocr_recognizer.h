// The image request's recognition step over the library's own C interface, as any caller would
// use it: the engine settings of a one-shot process, one image, the lines formatted while the
// result list is alive.
#pragma once

#include <string>

#include "recognizer/app/image_decoder.h"

namespace tavix::app {

int RecognizeWithModels(const DecodedImage& image, bool layout, std::string& out);

}  // namespace tavix::app
