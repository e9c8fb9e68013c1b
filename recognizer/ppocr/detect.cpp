/*
 * Runs the detector on a single page or on a group of equal-sized pages and turns its probability
 * map into boxes. A single page may enter the graph with its first layers already computed, by the
 * device or by a CPU stem, while a group always feeds the full input as "x". Both then pick the
 * map out of the outputs and post-process it with the page's original dimensions.
 */
#include "recognizer/ppocr/detect.h"

#include <chrono>
#include <iostream>
#include <mutex>
#include <sstream>

#include "recognizer/exec/det_stem.h"
#include "recognizer/ppocr/crop.h"
#include "recognizer/ppocr/db_postprocess.h"
#include "recognizer/ppocr/engine_error.h"
#include "recognizer/ppocr/hybrid_stem.h"
#include "recognizer/ppocr/index_executor.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

int64_t NowNs() {
  // The steady clock is monotonic, so differences between two readings are never negative.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Tensor PrepareDetectorInput(const Image& page, const OCR::Options& options) {
  const DetectorSize size = DetectorInputSize(page, options);
  // One sample in planar layout: three planes of height rows by width columns.
  Tensor input({1, 3, size.height, size.width},
               std::vector<float>(size_t(3) * size_t(size.width) * size_t(size.height), 0.0f));
  FillDetectorInput(input.data.data(), page, size.width, size.height, options);
  return input;
}

// The result refers into outputs, so that map must outlive every use of it. Throws when no output
// fits.
const Tensor& FindProbabilityMap(const OnnxLite& model,
                                 const std::unordered_map<std::string, Tensor>& outputs,
                                 int64_t batch) {
  // The declared output order, not the map's hashing order, decides between candidates.
  for (const std::string& name : model.OutputNames()) {
    auto it = outputs.find(name);
    if (it == outputs.end()) continue;
    const std::vector<int64_t>& s = it->second.shape;
    if (s.size() == 4 && (batch < 0 || s[0] == batch) && s[1] == 1) return it->second;
  }
  ThrowEngineError("detector probability map not found");
}

std::vector<Box> DetectPage(const Image& page, const OCR::Impl& engine, bool profile) {
  const int64_t t0 = profile ? NowNs() : 0;
  std::unordered_map<std::string, Tensor> values;
  // Under the hybrid backend the device is offered the whole stem first, then the CPU stem
  // takes detectors that start with the max-pool stem, then the device is offered the stem's
  // first three convolutions or its first one; every other page runs the whole graph from "x".
  StemResult stem;
  Conv012Result conv012;
  Tensor conv0;
  std::string conv0_name;
  // Only this route avoids building the input tensor. It is tested first because a tensor prepared
  // before it would be wasted whenever the device takes the page.
  if (!kernels::SwitchPresent(kernels::switches::kDisableVulkanRgbStem) &&
      AdmitHybridRgbStem(page, engine.options, engine.det, stem)) {
    SeedStemValues(values, std::move(stem));
  } else {
    // The two convolution attempts work from the page, not from this tensor, so it is still intact
    // to be moved in as "x" when both decline.
    Tensor input = PrepareDetectorInput(page, engine.options);
    if (RunCpuDetStem(input, engine.det, stem)) {
      SeedStemValues(values, std::move(stem));
    } else if (!kernels::SwitchPresent(kernels::switches::kDisableVulkanRgbConv012) &&
               AdmitHybridRgbConv012(page, engine.options, engine.det, conv012)) {
      SeedConv012Values(values, std::move(conv012));
    } else if (AdmitHybridRgbConv0(page, engine.options, engine.det, conv0, conv0_name)) {
      SeedConv0Values(values, std::move(conv0), conv0_name);
    } else {
      values.emplace("x", std::move(input));
    }
  }
  const int64_t t1 = profile ? NowNs() : 0;
  const std::unordered_map<std::string, Tensor> outputs = engine.det.Run(std::move(values));
  // A negative batch accepts any first dimension; the page is read from plane 0.
  const Tensor& map = FindProbabilityMap(engine.det, outputs, -1);
  const int64_t t2 = profile ? NowNs() : 0;
  std::vector<Box> boxes = DbPostprocess(map, page.width, page.height, engine.options, 0);
  if (profile) {
    // The line is assembled first and written with one insertion, not piece by piece. Nanoseconds
    // times 1e-6 gives milliseconds: 2500000 becomes 2.5.
    std::ostringstream line;
    line << "e2e_ms det_pre=" << double(t1 - t0) * 1e-6 << " det_run=" << double(t2 - t1) * 1e-6
         << " db=" << double(NowNs() - t2) * 1e-6 << "\n";
    std::cerr << line.str();
  }
  return boxes;
}

// boxes must already have a slot for every page index in the job; only those slots are
// overwritten.
void DetectBatchGroup(const DetectorJob& job, const std::vector<Image>& images,
                      const OCR::Impl& engine, size_t prep_workers,
                      std::vector<std::vector<Box>>& boxes) {
  const size_t n = job.pages.size();
  const int w = job.size.width, h = job.size.height;
  const size_t sample = size_t(3) * size_t(w) * size_t(h);
  Tensor input({int64_t(n), 3, h, w}, std::vector<float>(n * sample, 0.0f));
  // Between 1 and n for a non-empty job: with three pages, 0 prep workers become 1 and 8 become 3.
  const size_t workers = std::min(n, std::max<size_t>(1, std::min(prep_workers, n)));
  // Each index fills its own slice, so the workers need no lock. At 64 x 32 a sample is 6144
  // floats and page 2 starts at 12288.
  RunIndexed(n, workers, [&](size_t i) {
    FillDetectorInput(input.data.data() + i * sample, images[job.pages[i]], w, h, engine.options);
  });
  std::unordered_map<std::string, Tensor> values;
  values.emplace("x", std::move(input));
  const std::unordered_map<std::string, Tensor> outputs = engine.det.Run(std::move(values));
  const Tensor& map = FindProbabilityMap(engine.det, outputs, int64_t(n));
  for (size_t i = 0; i < n; ++i) {
    const Image& page = images[job.pages[i]];
    // Pages that share a detector size can still differ in their own size, so each is scaled back
    // by its own.
    boxes[job.pages[i]] = DbPostprocess(map, page.width, page.height, engine.options, i);
  }
}

}  // namespace tavix::detail
