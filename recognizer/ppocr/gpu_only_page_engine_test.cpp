// The hybrid backend's whole-graph route on the installed models with a stand-in device that
// computes on the host and is lost part way: in the detector or in the middle of a recogniser
// batch. Each time the route names the stage and the device's loss once, leaves no device
// buffer behind, and the page reads exactly as with Backend::Cpu.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recognizer/ppocr/gpu_only_page_fixture_test_util.h"
#include "recognizer/ppocr/gpu_only_page_test_util.h"
#include "recognizer/ppocr/ocr.h"
#include "recognizer/testing/model_paths.h"
#include "testing/support/scoped_env.h"

// A namespace of its own: the test sources are compiled as one unit.
namespace tavix::hybrid_device_loss {
namespace {

using onnx_test::kDetectorModel;
using onnx_test::kDictionary;
using onnx_test::kRecognizerModel;

Image Fixture() { return detail::gpu_test::DigitsLinePage(); }

OCR Engine(Backend backend) {
  OCR::Options options;
  options.backend = backend;
  norvalet::testsupport::ScopedEnv on("DIRUV_ENABLE_HYBRID_GPU_GRAPH", "");
  return OCR(kDetectorModel, kRecognizerModel, kDictionary, options);
}

std::string Printed(const std::function<void()>& run) {
  ::testing::internal::CaptureStderr();
  run();
  return ::testing::internal::GetCapturedStderr();
}

TEST(HybridDeviceLoss, ALostDeviceFallsBackToTheCpuResults) {
  const Image page = Fixture();
  ASSERT_GT(page.width, 0);
  const std::vector<Result> want = Engine(Backend::Cpu).Run(page, true, true);
  ASSERT_FALSE(want.empty());
  // How many dispatches the detector takes: the recogniser's first allocation is refused.
  int detector_dispatches = 0;
  {
    detail::gpu_test::PageHostDevice device;
    detail::gpu_test::ScopedDevice scope(&device);
    device.refuse_label = "ocr-rec-input-batch";
    const OCR engine = Engine(Backend::Hybrid);
    EXPECT_EQ(Printed([&] { engine.Run(page, true, true); }),
              "diruv: Vulkan graph unavailable (diruv: GPU-only recognizer batch allocation "
              "failed); falling back to CPU\n");
    detector_dispatches = device.dispatches;
  }
  ASSERT_GT(detector_dispatches, 4);
  struct Row {
    int lose_at;
    const char* stage;
  };
  for (const Row& row : {Row{detector_dispatches / 2, "detector graph"},
                         Row{detector_dispatches + 3, "recognizer batch/CTC graph"}}) {
    detail::gpu_test::PageHostDevice device;
    detail::gpu_test::ScopedDevice scope(&device);
    device.lose_at_dispatch = row.lose_at;
    const OCR engine = Engine(Backend::Hybrid);
    std::vector<Result> got;
    EXPECT_EQ(Printed([&] { got = engine.Run(page, true, true); }),
              std::string("diruv: Vulkan graph unavailable (diruv: GPU-only ") + row.stage +
                  " failed: VK_ERROR_DEVICE_LOST); falling back to CPU\n");
    EXPECT_TRUE(device.LiveTransient().empty()) << row.stage;
    EXPECT_EQ(device.bad_releases, 0) << row.stage;
    ASSERT_EQ(got.size(), want.size()) << row.stage;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, want[i].text) << row.stage << " " << i;
      EXPECT_EQ(got[i].score, want[i].score) << row.stage << " " << i;
      EXPECT_EQ(std::vector<int32_t>(std::begin(got[i].points), std::end(got[i].points)),
                std::vector<int32_t>(std::begin(want[i].points), std::end(want[i].points)))
          << row.stage << " " << i;
    }
    // Later full runs of that engine go straight to the CPU pipeline.
    EXPECT_EQ(Printed([&] { engine.Run(page, true, true); }), "");
  }
}

}  // namespace
}  // namespace tavix::hybrid_device_loss
