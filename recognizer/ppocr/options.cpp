/*
 * Sets the defaults for an engine whose caller changes nothing: hybrid backend, detection
 * thresholds, size limits, batch and thread counts and normalisation constants. Callers construct
 * this first and then override single fields, as the tests do with backend.
 */
#include "recognizer/ppocr/ocr.h"

namespace tavix {

OCR::Options::Options()
    : backend(Backend::Hybrid),
      det_thresh(0.2f),
      box_thresh(0.45f),
      unclip_ratio(1.4f),
      det_max_side(960),
      rec_height(48),
      rec_max_width(3200),
      rec_batch(4),
      rec_fast(false),
      reserved(256),
      threads(12),
      hybrid_threads(1),
      det_batch(4),
      kernel_threads(4),
      batch_threads(1),
      det_limit_type(0),
      det_mean{0.485f, 0.456f, 0.406f},
      det_std{0.229f, 0.224f, 0.225f},
      rec_mean{0.5f, 0.5f, 0.5f},
      rec_std{0.5f, 0.5f, 0.5f},
      db_dilation(0),
      max_candidates(1000),
      vulkan_device(-1),
      model_type(0) {}

}  // namespace tavix
