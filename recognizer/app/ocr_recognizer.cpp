/*
 * Runs one image through the tavix C interface and returns the formatted text with an exit code.
 * The engine and the result list are owned by unique_ptr, so they are released on return.
 */
#include "recognizer/app/ocr_recognizer.h"

#include <memory>
#include <vector>

#include "recognizer/app/image_output.h"
#include "recognizer/app/program.h"
#include "recognizer/app/tavix.h"

namespace tavix::app {

int RecognizeWithModels(const DecodedImage& image, bool layout, std::string& out) {
  tavix_options opts;
  tavix_options_init_ex(&opts, sizeof opts);
  opts.backend = 0;
  opts.det_max_side = 1920;
  opts.rec_batch_size = 1;
  opts.threads = 1;
  opts.model_type = TAVIX_MODEL_DIRUV;
  // The relative model names resolve in the folder RunProgram has changed into.
  std::unique_ptr<tavix_handle, void (*)(tavix_handle*)> handle(
      tavix_create("ocr-det.onnx", "ocr-rec.onnx", "ocr-dict.txt", &opts), tavix_destroy);
  if (handle == nullptr) return kExitMissingComponent;

  tavix_image view{static_cast<int32_t>(image.width), static_cast<int32_t>(image.height),
                   const_cast<uint8_t*>(image.rgb.data())};
  tavix_result_list list{nullptr, 0};
  const int status = tavix_recognize(handle.get(), &view, &list);
  // Set before the status check so that a failed run is released too; declared after handle, it
  // runs before the engine is destroyed.
  std::unique_ptr<tavix_result_list, void (*)(tavix_result_list*)> release(&list,
                                                                           tavix_result_free);
  if (status != 0) return kExitFailed;

  std::vector<OutputLine> lines(list.count);
  for (uint64_t i = 0; i < list.count; ++i) {
    const tavix_result& r = list.items[i];
    // Only the pointer is copied, so formatting must finish before release runs.
    lines[i].text = r.text;
    lines[i].score = r.score;
    for (int k = 0; k < 4; ++k) lines[i].points[k] = {r.points[2 * k], r.points[2 * k + 1]};
  }
  out = layout ? FormatLayout(image.width, image.height, lines) : FormatPlain(lines);
  return kExitOk;
}

}  // namespace tavix::app
