// The engine's GPU questions and GPU-only routes on the installed models, with a stand-in device
// that computes on the host and answers the construction's questions as a test says: the order
// of the Metal questions and their reasons, the GpuOnly engine's page and batch routes with
// their reclaim errors and the memory of failed batch keys, the partial-run error, and the
// fixed Vulkan device selection. A page without text runs whole on the device and reads as with
// Backend::Cpu, and so does a page with text: the recogniser's shape arithmetic (its Reshape
// targets, cast from constants and from dimension lists) stays on the host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "recognizer/ppocr/engine_queries.h"
#include "recognizer/ppocr/gpu_only_page_fixture_test_util.h"
#include "recognizer/ppocr/gpu_only_page_test_util.h"
#include "recognizer/ppocr/ocr.h"
#include "recognizer/testing/model_paths.h"

// A namespace of its own: the test sources are compiled as one unit.
namespace tavix::ocr_device {
namespace {

using onnx_test::kDetectorModel;
using onnx_test::kDictionary;
using onnx_test::kRecognizerModel;

// The page device with the construction's answers, logging each question asked.
class AnsweringDevice : public detail::gpu_test::PageHostDevice {
 public:
  bool MetalSupported() const noexcept override { return Ask("metal", metal); }
  bool MetalDeviceUsable() const noexcept override { return Ask("metal-device", metal_device); }
  bool VulkanRuntimeInitialized() const noexcept override {
    return Ask("vulkan-initialized", vulkan_initialized);
  }
  bool VulkanRuntimeBound() const noexcept override { return Ask("vulkan-bound", vulkan_bound); }
  detail::GpuDescription Describe() noexcept override {
    asked.push_back("describe");
    detail::GpuDescription d;
    d.flags[2] = complete_graph;
    return d;
  }

  // Refuses the n-th reclaim only: the page road also reclaims between its stages.
  bool ReclaimArena() noexcept override { return ++reclaims != refuse_reclaim; }

  int reclaims = 0, refuse_reclaim = 0;
  bool metal = true, metal_device = true, vulkan_initialized = false, vulkan_bound = false;
  bool complete_graph = true;
  mutable std::vector<std::string> asked;

 private:
  bool Ask(const char* what, bool answer) const {
    asked.push_back(what);
    return answer;
  }
};

// A white page: the detector finds nothing, so the recogniser never runs.
Image Blank() {
  Image image;
  image.width = 64;
  image.height = 48;
  image.rgb.assign(size_t(64) * 48 * 3, 255);
  return image;
}

Image Fixture() { return detail::gpu_test::DigitsLinePage(); }

OCR Engine(Backend backend, int det_batch = 4) {
  OCR::Options options;
  options.backend = backend;
  options.det_batch = det_batch;
  return OCR(kDetectorModel, kRecognizerModel, kDictionary, options);
}

std::string Printed(const std::function<void()>& run) {
  ::testing::internal::CaptureStderr();
  run();
  return ::testing::internal::GetCapturedStderr();
}

std::vector<size_t> Counts(const std::vector<std::vector<Result>>& lists) {
  std::vector<size_t> out;
  for (const auto& l : lists) out.push_back(l.size());
  return out;
}

// Each result's text and box, in order: what a user reads off a page.
std::vector<std::string> Read(const std::vector<Result>& results) {
  std::vector<std::string> out;
  for (const Result& r : results) {
    out.push_back(r.text + " @" + std::to_string(r.x) + "," + std::to_string(r.y) + " " +
                  std::to_string(r.width) + "x" + std::to_string(r.height));
  }
  return out;
}

std::string ErrorOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

TEST(OcrDevice, AMetalRequestAsksInOrderAndTheFirstNoIsTheReason) {
  struct Row {
    const char* what;
    std::function<void(AnsweringDevice&)> answers;
    const char* reason;  // null: the Metal engine is built
    std::vector<std::string> asked;
    const char* switched = nullptr;  // a switch set for this row's construction
  };
  const std::vector<std::string> all = {"metal", "metal-device", "vulkan-initialized",
                                        "vulkan-bound", "describe"};
  const std::vector<Row> rows = {
      {"no Metal", [](AnsweringDevice& d) { d.metal = false; },
       "this library was built without Metal", {"metal"}},
      {"no device", [](AnsweringDevice& d) { d.metal_device = false; },
       "no Metal device (or DIRUV_DISABLE_METAL is set)", {"metal", "metal-device"}},
      {"switched off", [](AnsweringDevice&) {},
       "no Metal device (or DIRUV_DISABLE_METAL is set)", {"metal", "metal-device"},
       "DIRUV_DISABLE_METAL"},
      {"Vulkan first", [](AnsweringDevice& d) { d.vulkan_initialized = true; },
       "the GPU runtime of this process was already initialized for Vulkan (a Vulkan/hybrid "
       "engine or tavix_query_backend_info ran before the first Metal engine); Metal can only "
       "be chosen before that",
       {"metal", "metal-device", "vulkan-initialized"}},
      {"Vulkan bound", [](AnsweringDevice& d) { d.vulkan_bound = true; },
       "the GPU runtime of this process was already initialized for Vulkan (a Vulkan/hybrid "
       "engine or tavix_query_backend_info ran before the first Metal engine); Metal can only "
       "be chosen before that",
       {"metal", "metal-device", "vulkan-initialized", "vulkan-bound"}},
      {"no graph", [](AnsweringDevice& d) { d.complete_graph = false; },
       "the Metal GPU graph is unavailable", all},
      {"every answer yes", [](AnsweringDevice&) {}, nullptr, all},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    AnsweringDevice device;
    detail::gpu_test::ScopedDevice scope(&device);
    row.answers(device);
    if (row.switched != nullptr) setenv(row.switched, "", 1);
    std::unique_ptr<OCR> engine;
    const std::string printed =
        Printed([&] { engine = std::make_unique<OCR>(Engine(Backend::Metal)); });
    if (row.switched != nullptr) unsetenv(row.switched);
    EXPECT_EQ(device.asked, row.asked);
    if (row.reason == nullptr) {
      EXPECT_EQ(printed, "");
      EXPECT_EQ(engine->ActiveBackend(), Backend::Metal);
      EXPECT_EQ(engine->BackendNote(), "");
    } else {
      EXPECT_EQ(printed, std::string("diruv: Metal backend requested but not used (") +
                             row.reason + "); using CPU\n");
      EXPECT_EQ(engine->ActiveBackend(), Backend::Cpu);
      EXPECT_EQ(engine->BackendNote(), row.reason);
    }
  }
}

TEST(OcrDevice, AGpuOnlyEngineNeedsTheCompleteGraphAndRunsWholePagesOnTheDevice) {
  const Image text = Fixture();
  const Image blank = Blank();
  ASSERT_TRUE(Engine(Backend::Cpu).Run(blank, true, true).empty());
  const std::string unavailable =
      "diruv: GPU-only was requested, but the complete PP-OCRv6 Vulkan graph is unavailable";
  EXPECT_EQ(ErrorOf([] { Engine(Backend::GpuOnly); }), unavailable);
  AnsweringDevice device;
  detail::gpu_test::ScopedDevice scope(&device);
  device.complete_graph = false;
  EXPECT_EQ(ErrorOf([] { Engine(Backend::GpuOnly); }), unavailable);
  device.complete_graph = true;
  const OCR engine = Engine(Backend::GpuOnly);
  EXPECT_EQ(engine.ActiveBackend(), Backend::GpuOnly);
  for (const auto& [det, rec] : {std::pair{true, false}, std::pair{false, true}}) {
    try {
      engine.Run(text, det, rec);
      ADD_FAILURE() << "no error";
    } catch (const UnsupportedError& e) {
      EXPECT_STREQ(e.what(),
                   "diruv: use_det=false or use_rec=false runs on the CPU graph; the gpu_only "
                   "backend does not fall back to it");
    }
  }
  EXPECT_EQ(device.dispatches, 0);
  EXPECT_TRUE(engine.Run(blank, true, true).empty());
  EXPECT_GT(device.dispatches, 0);
  const std::vector<std::string> cpu = Read(Engine(Backend::Cpu).Run(text, true, true));
  ASSERT_FALSE(cpu.empty());
  const int before_text = device.dispatches;
  EXPECT_EQ(Read(engine.Run(text, true, true)), cpu);
  EXPECT_GT(device.dispatches, before_text);
  EXPECT_TRUE(device.LiveTransient().empty());
  // The last reclaim of a page is the completed request's.
  const int before = device.reclaims;
  engine.Run(blank, true, true);
  device.refuse_reclaim = device.reclaims + (device.reclaims - before);
  EXPECT_EQ(ErrorOf([&] { engine.Run(blank, true, true); }),
            "diruv: GPU-only completed-request arena reclaim failed");
  EXPECT_EQ(device.bad_releases, 0);
}

TEST(OcrDevice, AGpuOnlyBatchRemembersTheKeysOfChunksThatFailed) {
  AnsweringDevice device;
  detail::gpu_test::ScopedDevice scope(&device);
  const OCR engine = Engine(Backend::GpuOnly, 2);
  const std::vector<Image> pages(3, Blank());
  const auto batch_inputs = [&] {
    return std::count(device.labels.begin(), device.labels.end(), "ocr-det-input-batch");
  };
  const auto single_inputs = [&] {
    return std::count(device.labels.begin(), device.labels.end(), "ocr-det-input");
  };
  // Two pages in one device batch, the third alone.
  std::vector<std::vector<Result>> got = engine.RecognizeBatch(pages);
  EXPECT_EQ(Counts(got), std::vector<size_t>(3, 0));
  EXPECT_EQ(batch_inputs(), 1);
  EXPECT_EQ(single_inputs(), 1);
  EXPECT_TRUE(device.LiveTransient().empty());
  // A chunk that fails runs its pages one by one, now and from then on.
  device.refuse_label = "ocr-det-input-batch";
  for (int round = 0; round < 2; ++round) {
    got = engine.RecognizeBatch(pages);
    EXPECT_EQ(Counts(got), std::vector<size_t>(3, 0));
    EXPECT_EQ(batch_inputs(), 2) << round;  // asked once more, then never again
    EXPECT_EQ(single_inputs(), 1 + 3 * (round + 1)) << round;
  }
  EXPECT_TRUE(device.LiveTransient().empty());
  EXPECT_EQ(device.bad_releases, 0);
  // A batch that ran on the device asks to reclaim its memory once, at the end.
  device.refuse_label = "\x01";
  const OCR fresh = Engine(Backend::GpuOnly, 2);
  const int before = device.reclaims;
  fresh.RecognizeBatch({Blank(), Blank()});
  device.refuse_reclaim = device.reclaims + (device.reclaims - before);
  EXPECT_EQ(ErrorOf([&] { fresh.RecognizeBatch({Blank(), Blank()}); }),
            "diruv: GPU-only completed-batch arena reclaim failed");
  // Pages with text read in one device batch as each reads on the CPU.
  device.refuse_reclaim = 0;
  const std::vector<std::string> cpu = Read(Engine(Backend::Cpu).Run(Fixture(), true, true));
  ASSERT_FALSE(cpu.empty());
  got = fresh.RecognizeBatch({Fixture(), Fixture()});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(Read(got[0]), cpu);
  EXPECT_EQ(Read(got[1]), cpu);
  EXPECT_TRUE(device.LiveTransient().empty());
  EXPECT_EQ(device.bad_releases, 0);
}

TEST(OcrDevice, OnceTheDeviceSelectionIsFixedAnotherIndexIsIgnoredAloud) {
  struct Row {
    int fixed;  // the index the layer opened; -2: not fixed
    int request;
    const char* printed;
  };
  for (const Row& row :
       {Row{-2, 3, ""}, Row{1, 1, ""}, Row{1, -1, ""},
        Row{1, 2, "diruv: Vulkan device index 2 ignored; device selection is already fixed at 1\n"},
        Row{-1, 0, "diruv: Vulkan device index 0 ignored; device selection is already fixed\n"}}) {
    SCOPED_TRACE(row.request);
    detail::ResetGpuDeviceSelectionForTest();
    RequestVulkanDevice(7);
    if (row.fixed != -2) detail::FixGpuDeviceSelection(row.fixed);
    EXPECT_EQ(Printed([&] { RequestVulkanDevice(row.request); }), row.printed);
    EXPECT_EQ(detail::RequestedVulkanDevice(), row.fixed == -2 ? row.request : 7);
  }
  detail::ResetGpuDeviceSelectionForTest();
}

}  // namespace
}  // namespace tavix::ocr_device
