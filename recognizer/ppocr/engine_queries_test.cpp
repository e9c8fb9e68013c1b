/*
 * Checks the answers about GPU and CPU, the stored device request, the configuration key and the
 * default options. The GPU expectations hold only where no usable device layer is present. The
 * request and the environment variables are process-wide state, so these tests depend on starting
 * from a fresh process.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "recognizer/ppocr/engine_queries.h"
#include "recognizer/ppocr/ocr.h"

namespace tavix {
namespace {

TEST(EngineQueriesTest, NoGpuInThisSystem) {
  EXPECT_FALSE(MetalAvailable());
  const BackendInfo info = QueryBackendInfo();
  EXPECT_FALSE(info.flags[0] || info.flags[1] || info.flags[2]);
  EXPECT_TRUE(info.text.empty());
  EXPECT_EQ(info.number, 0u);
}

TEST(EngineQueriesTest, CpuInfoIsConsistent) {
  const CpuInfo info = QueryCpuInfo();
  // These two flags must be set and the next one clear, which ties the test to machines that
  // report them so.
  EXPECT_TRUE(info.flags[0]);
  EXPECT_TRUE(info.flags[1]);
  EXPECT_FALSE(info.flags[2]);
  EXPECT_FALSE(info.neon);
  // The widest instruction set wins: a CPU with both AVX-512 and AVX2 reports "avx512".
  EXPECT_EQ(info.isa, info.avx512 ? "avx512" : info.avx2 ? "avx2" : "scalar");
  EXPECT_GE(info.threads, 1);
}

TEST(EngineQueriesTest, VulkanRequests) {
  // A negative index is ignored, so the initial -1 must still be there.
  RequestVulkanDevice(-5);
  EXPECT_EQ(detail::RequestedVulkanDevice(), -1);
  RequestVulkanDevice(0);
  // While the selection is not fixed, a later request replaces the earlier one.
  RequestVulkanDevice(1);
  EXPECT_EQ(detail::RequestedVulkanDevice(), 1);
}

TEST(EngineQueriesTest, GpuConfigFingerprintTable) {
  // FNV-1a style folding of device 0, the thread part and the discrete flag, worked out by hand.
  constexpr uint64_t kThreads16 = 0xa90de54f3a641ff1ull;
  constexpr uint64_t kThreads16Discrete = 0xa90de44f3a641e3eull;
  constexpr uint64_t kThreads8 = 0xa929154f3a7b3939ull;
  constexpr uint64_t kThreads1024 = 0x9bac454f2f05ae81ull;
  // A thread setting counts only if the whole string is a number from 1 to 1024. Anything else,
  // such as "0", "1025", "8x" or "-8", gives the same key as 16, which is also the key when the
  // variable is unset.
  struct Case {
    const char* bench_threads;
    const char* prefer_discrete;
    uint64_t key;
  } cases[] = {
      {nullptr, nullptr, kThreads16},  {"16", nullptr, kThreads16},
      {"8", nullptr, kThreads8},       {"1024", nullptr, kThreads1024},
      {"0", nullptr, kThreads16},      {"1025", nullptr, kThreads16},
      {"2000", nullptr, kThreads16},   {"8x", nullptr, kThreads16},
      {"", nullptr, kThreads16},       {"abc", nullptr, kThreads16},
      {"-8", nullptr, kThreads16},     {nullptr, "", kThreads16Discrete},
      {nullptr, "0", kThreads16Discrete},  // set to any value, "0" included
      {"16", "1", kThreads16Discrete},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::GpuConfigFingerprintFrom(c.bench_threads, c.prefer_discrete), c.key)
        << (c.bench_threads ? c.bench_threads : "(unset)") << " / "
        << (c.prefer_discrete ? c.prefer_discrete : "(unset)");
  }
}

TEST(EngineQueriesTest, GpuConfigFingerprintReadsTheEnvironment) {
  // Each test case runs in its own process, so the variables are this case's alone.
  setenv("DIRUV_BENCH_THREADS", "8", 1);
  // Must be unset for the first comparison, which passes a null pointer for it; even an empty
  // value would change the key.
  unsetenv("DIRUV_VULKAN_PREFER_DISCRETE");
  EXPECT_EQ(detail::GpuConfigFingerprint(), detail::GpuConfigFingerprintFrom("8", nullptr));
  setenv("DIRUV_VULKAN_PREFER_DISCRETE", "0", 1);
  EXPECT_EQ(detail::GpuConfigFingerprint(), detail::GpuConfigFingerprintFrom("8", "0"));
  unsetenv("DIRUV_BENCH_THREADS");
  unsetenv("DIRUV_VULKAN_PREFER_DISCRETE");
}

TEST(OptionsTest, Defaults) {
  // Callers that leave an option alone get these values, so changing a default changes their
  // results.
  const OCR::Options o;
  EXPECT_EQ(o.backend, Backend::Hybrid);
  EXPECT_FLOAT_EQ(o.det_thresh, 0.2f);
  EXPECT_FLOAT_EQ(o.box_thresh, 0.45f);
  EXPECT_FLOAT_EQ(o.unclip_ratio, 1.4f);
  EXPECT_EQ(o.det_max_side, 960);
  EXPECT_EQ(o.rec_height, 48);
  EXPECT_EQ(o.rec_max_width, 3200);
  EXPECT_EQ(o.rec_batch, 4);
  EXPECT_FALSE(o.rec_fast);
  EXPECT_EQ(o.reserved, 256);
  EXPECT_EQ(o.threads, 12);
  EXPECT_EQ(o.hybrid_threads, 1);
  EXPECT_EQ(o.det_batch, 4);
  EXPECT_EQ(o.kernel_threads, 4);
  EXPECT_EQ(o.batch_threads, 1);
  // With 0 the longer side is shrunk to det_max_side and smaller pages are not enlarged.
  EXPECT_EQ(o.det_limit_type, 0);
  EXPECT_FLOAT_EQ(o.det_mean[0], 0.485f);
  EXPECT_FLOAT_EQ(o.det_mean[2], 0.406f);
  EXPECT_FLOAT_EQ(o.det_std[1], 0.224f);
  for (int c = 0; c < 3; ++c) {
    // 0.5 is exact in binary, so plain equality works here, unlike for 0.485.
    EXPECT_EQ(o.rec_mean[c], 0.5f);
    EXPECT_EQ(o.rec_std[c], 0.5f);
  }
  EXPECT_EQ(o.db_dilation, 0);
  // This limit counts connected components, including those that yield no box.
  EXPECT_EQ(o.max_candidates, 1000);
  // RequestVulkanDevice ignores negative indices, so -1 would leave the device request as it was.
  EXPECT_EQ(o.vulkan_device, -1);
  EXPECT_EQ(o.model_type, 0);
}

}  // namespace
}  // namespace tavix
