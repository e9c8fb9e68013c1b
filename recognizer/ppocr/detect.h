// The detector stage: the page to the detector input tensor, the detector run, the probability
// map found among the outputs and handed to the DB post-processing.
#pragma once

#include <cstddef>
#include <vector>

#include "recognizer/model/graph.h"
#include "recognizer/ppocr/detector_size.h"
#include "recognizer/ppocr/ocr_impl.h"

namespace tavix::detail {

Tensor PrepareDetectorInput(const Image& page, const OCR::Options& options);

// The first output, in the model's declared output order, with 4 dims, dim 0 equal to batch and
// dim 1 equal to 1.
const Tensor& FindProbabilityMap(const OnnxLite& model,
                                 const std::unordered_map<std::string, Tensor>& outputs,
                                 int64_t batch);  // batch < 0: any dim 0

std::vector<Box> DetectPage(const Image& page, const OCR::Impl& engine, bool profile);

// One job of a batch: equal-sized pages detected in one run.
struct DetectorJob {
  DetectorSize size;
  std::vector<size_t> pages;
};
void DetectBatchGroup(const DetectorJob& job, const std::vector<Image>& images,
                      const OCR::Impl& engine, size_t prep_workers,
                      std::vector<std::vector<Box>>& boxes);

}  // namespace tavix::detail
