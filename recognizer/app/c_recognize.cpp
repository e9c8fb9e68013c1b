// Recognition calls of the C interface. Each call forwards to the engine behind the handle,
// converts its lines into C records and turns every exception into a status and the thread's
// last-error text; after a failure every output list is empty and nothing stays allocated.
#include <cstdint>
#include <vector>

#include "recognizer/app/c_handle.h"
#include "recognizer/app/c_options.h"

namespace tavix::app {
namespace {

bool ValidForLite(const tavix_image& image) {
  return image.rgb != nullptr && image.width > 0 && image.height > 0;
}

// One image through the engine behind the handle; tasks is 1, 2 or 3.
int RunOne(tavix_handle* h, const tavix_image* image, unsigned tasks, bool check_tasks,
           tavix_result_list* out) {
  if (out == nullptr) {
    SetLastError("null result");
    return kStatusInvalidArgument;
  }
  *out = {nullptr, 0};
  if (h == nullptr || image == nullptr || (h->ocr == nullptr && h->lite == nullptr)) {
    SetLastError("null OCR handle or image");
    return kStatusInvalidArgument;
  }
  if (check_tasks && (tasks == 0 || (tasks & ~3u) != 0)) {
    SetLastError("tasks must be TAVIX_TASK_DET, TAVIX_TASK_REC or both");
    return kStatusInvalidArgument;
  }
  if (h->lite != nullptr) {
    if (!ValidForLite(*image)) {
      SetLastError("empty image");
      return kStatusInvalidArgument;
    }
    return ConvertLiteLines(
        h->lite->Run(image->rgb, image->width, image->height, static_cast<int>(tasks)), out);
  }
  Image copy;
  if (!CopyImage(*image, copy)) return kStatusInvalidArgument;
  return ConvertResults(h->ocr->Run(copy, (tasks & 1u) != 0, (tasks & 2u) != 0), out);
}

// Releases the first `count` lists of a batch.
void FreeLists(tavix_result_list* outs, size_t count) {
  for (size_t i = 0; i < count; ++i) tavix_result_free(&outs[i]);
}

int ConvertBatch(const auto& lists, tavix_result_list* outs, auto convert) {
  for (size_t j = 0; j < lists.size(); ++j) {
    const int status = convert(lists[j], &outs[j]);
    if (status != kStatusOk) {
      FreeLists(outs, j);
      return status;
    }
  }
  return kStatusOk;
}

// `cleared` is set once the caller's lists are ours to release.
int RecognizeBatch(tavix_handle* h, const tavix_image* images, size_t count,
                   tavix_result_list* outs, bool& cleared) {
  if (h == nullptr || outs == nullptr || (images == nullptr && count != 0) ||
      (h->ocr == nullptr && h->lite == nullptr)) {
    SetLastError("null batch argument");
    return kStatusInvalidArgument;
  }
  for (size_t i = 0; i < count; ++i) outs[i] = {nullptr, 0};
  cleared = true;
  if (h->lite != nullptr) {
    std::vector<vesk::LiteEngine::BatchImage> requests;
    requests.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      if (!ValidForLite(images[i])) {
        SetLastError("empty image");
        return kStatusInvalidArgument;
      }
      requests.push_back({images[i].rgb, images[i].width, images[i].height});
    }
    const std::vector<std::vector<vesk::LiteLine>> lists = h->lite->RunBatch(requests);
    if (lists.size() != count) {
      SetLastError("batch size mismatch");
      return kStatusEngineError;
    }
    return ConvertBatch(lists, outs, ConvertLiteLines);
  }
  std::vector<Image> copies(count);
  for (size_t i = 0; i < count; ++i) {
    if (!CopyImage(images[i], copies[i])) return kStatusInvalidArgument;
  }
  if (count == 0) return kStatusOk;
  const std::vector<std::vector<Result>> lists = h->ocr->RecognizeBatch(copies);
  if (lists.size() != count) {
    SetLastError("batch size mismatch");
    return kStatusEngineError;
  }
  return ConvertBatch(lists, outs, ConvertResults);
}

}  // namespace

bool CopyImage(const tavix_image& image, Image& copy) {
  copy.width = image.width;
  copy.height = image.height;
  copy.rgb.clear();
  if (image.rgb == nullptr || image.width <= 0 || image.height <= 0) return true;
  // Sides from int32 multiply in 64 bits, so a huge claimed image cannot wrap around to a small
  // copy.
  const uint64_t bytes =
      static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height) * 3u;
  if (bytes > static_cast<uint64_t>(PTRDIFF_MAX)) {
    SetLastError("image too large");
    return false;
  }
  copy.rgb.assign(image.rgb, image.rgb + bytes);
  return true;
}

}  // namespace tavix::app

extern "C" {

TAVIX_API int tavix_recognize(tavix_handle* h, const tavix_image* image, tavix_result_list* out) {
  return tavix::app::GuardedCall(tavix::app::kStatusEngineError, [&] {
    return tavix::app::RunOne(h, image, 3u, false, out);
  });
}

TAVIX_API int tavix_run(tavix_handle* h, const tavix_image* image, unsigned tasks,
                        tavix_result_list* out) {
  return tavix::app::GuardedCall(tavix::app::kStatusUnsupported, [&] {
    return tavix::app::RunOne(h, image, tasks, true, out);
  });
}

TAVIX_API int tavix_recognize_batch(tavix_handle* h, const tavix_image* images, size_t count,
                                    tavix_result_list* outs) {
  bool cleared = false;
  const int status = tavix::app::GuardedCall(tavix::app::kStatusEngineError, [&] {
    return tavix::app::RecognizeBatch(h, images, count, outs, cleared);
  });
  // A failure may come after some lists were filled; none of them stays.
  if (status != tavix::app::kStatusOk && cleared) tavix::app::FreeLists(outs, count);
  return status;
}

TAVIX_API int tavix_set_det_thresholds(tavix_handle* h, float det_thresh, float box_thresh,
                                       float unclip_ratio) {
  using namespace tavix::app;
  return GuardedCall(kStatusEngineError, [&] {
    if (h == nullptr) {
      SetLastError("null OCR handle");
      return kStatusInvalidArgument;
    }
    if (h->ocr == nullptr) return kStatusOk;  // the lite engine has no such thresholds
    try {
      h->ocr->SetDetectionThresholds(det_thresh, box_thresh, unclip_ratio);
    } catch (const std::runtime_error& e) {
      SetLastError(e.what());
      return kStatusInvalidArgument;
    }
    return kStatusOk;
  });
}

}  // extern "C"
