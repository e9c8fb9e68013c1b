// Writes what our pipeline feeds the two networks for each compared fixture page: the detector
// input, and every recogniser batch tensor built from the crops of our own boxes; with the job
// list the reference script runs and the manifest the comparing test reads. With arguments
// (DIR PAGE...) it writes the same for other pages of recognizer/testdata into DIR, for the
// benchmark's reference timing, with the options norvalet-recognition --image sets (detector
// side limit 1920, one crop a recogniser batch), so both sides run the same tensors.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "recognizer/app/image_decoder.h"
#include "recognizer/exec/onnx_lite.h"
#include "recognizer/ppocr/db_postprocess.h"
#include "recognizer/ppocr/detect.h"
#include "recognizer/ppocr/rec_batches.h"
#include "recognizer/ppocr/rec_input.h"
#include "recognizer/testing/model_paths.h"
#include "recognizer/testing/pipeline_reference.h"
#include "recognizer/testing/reference_data.h"
#include "testing/support/tree_paths.h"

namespace {

using namespace tavix;
using namespace tavix::detail;

void Write(const std::string& stem, const Tensor& t) {
  reference::WriteTensor(stem, reference::RawTensor{t.shape, t.data});
}

int Run(const std::string& dir, const std::vector<std::string>& page_names,
        const OCR::Options& options) {
  std::filesystem::create_directories(dir);
  const OnnxLite det(onnx_test::kDetectorModel, Backend::Cpu);
  nlohmann::json jobs = nlohmann::json::array();
  std::vector<pipeline_reference::PageJobs> pages;
  for (const std::string& name : page_names) {
    app::DecodeResult decoded =
        app::DecodeImageFile(::norvalet::testsupport::SourceDir() + "/recognizer/testdata/" + name);
    if (decoded.status != app::DecodeStatus::kOk) throw std::runtime_error("cannot read " + name);
    Image page;
    page.width = int32_t(decoded.image.width);
    page.height = int32_t(decoded.image.height);
    page.rgb = std::move(decoded.image.rgb);
    const std::string stem = name.substr(0, name.rfind('.'));

    pipeline_reference::PageJobs page_jobs;
    page_jobs.page = name;
    page_jobs.det_id = stem + "_det";
    Tensor det_input = PrepareDetectorInput(page, options);
    Write(dir + "/" + page_jobs.det_id + ".input", det_input);
    jobs.push_back(
        {{"id", page_jobs.det_id}, {"model", onnx_test::kDetectorModel}, {"input", "x"}});

    std::unordered_map<std::string, Tensor> values;
    values.emplace("x", std::move(det_input));
    const auto outputs = det.Run(std::move(values));
    const std::vector<Box> boxes =
        DbPostprocess(FindProbabilityMap(det, outputs, -1), page.width, page.height, options, 0);
    page_jobs.box_count = boxes.size();

    const std::vector<Crop> crops = CutCrops(page, boxes, 1);
    const std::vector<RecSource> sources = RecSources(page, crops, boxes.size(), true);
    std::vector<SourceSize> sizes;
    for (const RecSource& s : sources) sizes.push_back({s.width, s.height});
    const RecPlan plan = PlanRecBatches(sizes, options, true, CurrentFastMode(options, true));
    for (size_t k = 0; k < plan.batches.size(); ++k) {
      const RecBatch& batch = plan.batches[k];
      pipeline_reference::RecJob rec{stem + "_rec" + std::to_string(k), {}};
      for (size_t s = 0; s < batch.count; ++s) rec.boxes.push_back(plan.order[batch.first + s]);
      Write(dir + "/" + rec.id + ".input", MakeRecBatchInput(sources, plan, batch, options, 1));
      jobs.push_back({{"id", rec.id}, {"model", onnx_test::kRecognizerModel}, {"input", "x"}});
      page_jobs.rec.push_back(std::move(rec));
    }
    pages.push_back(std::move(page_jobs));
  }
  std::ofstream out(dir + "/jobs.json", std::ios::trunc);
  out << jobs.dump(2) << "\n";
  if (!out) throw std::runtime_error("cannot write jobs.json");
  pipeline_reference::WriteManifest(dir + "/pipeline.json", pages);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    OCR::Options options;
    options.backend = Backend::Cpu;
    if (argc < 3) return Run(pipeline_reference::DataDir(), pipeline_reference::kPages, options);
    options.det_max_side = 1920;
    options.rec_batch = 1;
    return Run(argv[1], std::vector<std::string>(argv + 2, argv + argc), options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pipeline reference inputs: %s\n", e.what());
    return 1;
  }
}
