// The installed line of digits as a page, for the engine tests of the GPU routes.
#pragma once

#include "recognizer/app/image_decoder.h"
#include "recognizer/ppocr/ocr.h"
#include "testing/support/tree_paths.h"

namespace tavix::detail::gpu_test {

inline Image DigitsLinePage() {
  const app::DecodeResult decoded = app::DecodeImageFile(::norvalet::testsupport::SourceDir() +
                                                         "/recognizer/testdata/digits_line.png");
  Image image;
  image.width = int32_t(decoded.image.width);
  image.height = int32_t(decoded.image.height);
  image.rgb = decoded.image.rgb;
  return image;
}

}  // namespace tavix::detail::gpu_test
