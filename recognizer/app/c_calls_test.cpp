// The C interface's calls that need no models: argument checks, the PPM and resize services,
// the per-thread last error through real calls, and the backend queries.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "recognizer/app/c_handle.h"
#include "recognizer/ppocr/engine_queries.h"
#include "recognizer/runtime/thread_settings.h"
#include "testing/support/temp_dir.h"

namespace tavix::app {
namespace {

using norvalet::testsupport::TempDir;

// The temporary stream is destroyed at the end of its statement, so the bytes are flushed and the
// file is closed before the path goes back to a caller that opens it. Opening truncates, which
// lets a table write case after case to the same name, and binary mode keeps the newlines in the
// headers as given.
std::string WriteFile(const TempDir& dir, const std::string& name, const std::string& bytes) {
  const std::string path = (dir / name).string();
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(CCalls, LoadPpmTable) {
  TempDir dir("tavix-ppm");
  struct Case {
    const char* name;
    std::string bytes;
    int status;
    const char* error;
    // Zero for a refused file: a failed load has to leave an empty image, not the sizes its header
    // claimed.
    int width, height;
  } cases[] = {
      {"P6 with comments", "P6\n# one\n2 # two\n1\n255\nabcdef", 0, "", 2, 1},
      {"trailing bytes", "P6 1 1 255\nabcd", 0, "", 1, 1},
      {"P3 refused", "P3\n1 1\n255\n1 2 3\n", 3, "diruv: only binary P6 PPM is supported", 0, 0},
      {"maxval 65535", "P6 1 1 65535\nabcdef", 3, "diruv: invalid PPM header", 0, 0},
      {"truncated pixels", "P6 2 1 255\nabcde", 3, "diruv: truncated PPM pixels", 0, 0},
      // A 20-byte file whose header claims 30 GB fails before anything is allocated.
      {"huge header", "P6 100000 100000 255", 3, "diruv: truncated PPM pixels", 0, 0},
      {"missing maxval", "P6 640x480 255", 3, "invalid stoi argument", 0, 0},
      {"number out of range", "P6 99999999999 1 255\n", 3, "stoi argument out of range", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteFile(dir, "image.ppm", c.bytes);
    // Starts with values no load produces, so the zeros expected after a failure prove that the
    // call reset the image. The pointer is not an allocation: the load has to overwrite it, and
    // trying to free it would crash.
    tavix_image image{-1, -1, reinterpret_cast<uint8_t*>(1)};
    // A successful load has to clear this text, which the rows with an empty expected error check.
    SetLastError("stale");
    ASSERT_EQ(tavix_load_ppm(path.c_str(), &image), c.status);
    EXPECT_STREQ(tavix_last_error(), c.error);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    if (c.status != 0) {
      EXPECT_EQ(image.rgb, nullptr);
      continue;
    }
    // The size comes from the header, not from the file. 2 x 1 compares 6 bytes, "abcdef"; the row
    // with trailing bytes is 1 x 1 and compares 3, "abc", so its fourth byte is ignored.
    EXPECT_EQ(std::memcmp(image.rgb, "abcdef", size_t(c.width) * c.height * 3), 0);
    tavix_image_free(&image);
    EXPECT_EQ(image.rgb, nullptr);
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
    tavix_image_free(&image);  // a released image is empty, so a second release does nothing
  }
  tavix_image_free(nullptr);

  // The 5 x 5 size shows that even a call refused for its path empties the image it was given.
  // Argument errors answer 1, a file that cannot be loaded answers 3.
  tavix_image image{5, 5, nullptr};
  EXPECT_EQ(tavix_load_ppm(nullptr, &image), 1);
  EXPECT_STREQ(tavix_last_error(), "null path");
  EXPECT_EQ(image.width, 0);
  EXPECT_EQ(tavix_load_ppm("x.ppm", nullptr), 1);
  EXPECT_STREQ(tavix_last_error(), "null image");
  const std::string missing = (dir / "missing.ppm").string();
  EXPECT_EQ(tavix_load_ppm(missing.c_str(), &image), 3);
  // One side is a std::string, so this compares the characters and not the pointers.
  EXPECT_EQ(tavix_last_error(), "diruv: cannot open image " + missing);
}

TEST(CCalls, ResizeLinearRgb) {
  // The interface is the pipeline's resize: same size copies, exact halving averages 2 x 2
  // blocks with rounding, anything else is bilinear.
  const std::vector<uint8_t> src = {10, 20, 30,  11, 21, 31,  0,   0,   0,   1, 1, 1,
                                    12, 22, 32,  13, 23, 33,  255, 255, 255, 2, 2, 2};
  std::vector<uint8_t> same(src.size());
  ASSERT_EQ(tavix_resize_linear_rgb(src.data(), 4, 2, same.data(), 4, 2), 0);
  EXPECT_EQ(same, src);
  std::vector<uint8_t> half(6);
  ASSERT_EQ(tavix_resize_linear_rgb(src.data(), 4, 2, half.data(), 2, 1), 0);
  // (10 + 11 + 12 + 13 + 2) / 4 = 12, ...; (0 + 1 + 255 + 2 + 2) / 4 = 65.
  EXPECT_EQ(half, (std::vector<uint8_t>{12, 22, 32, 65, 65, 65}));
  const std::vector<uint8_t> flat(5 * 3 * 3, 77);
  // 5 x 3 to 9 x 7 is neither a copy nor a halving, so it takes the bilinear path. Blending equal
  // pixels gives the same value whatever the weights, so 77 is expected everywhere without working
  // out positions.
  std::vector<uint8_t> grown(9 * 7 * 3);
  ASSERT_EQ(tavix_resize_linear_rgb(flat.data(), 5, 3, grown.data(), 9, 7), 0);
  EXPECT_EQ(grown, std::vector<uint8_t>(grown.size(), 77));

  // Refusals change nothing, the last error included.
  SetLastError("kept");
  // Room for 2 x 2 pixels of 3 bytes; the 9s reveal a write by a refused call.
  std::vector<uint8_t> dst(12, 9);
  // Each row breaks one argument and keeps the others usable, so a missing check cannot hide
  // behind another one.
  struct Refusal {
    const uint8_t* src;
    int sw, sh;
    uint8_t* dst;
    int dw, dh;
  } refusals[] = {{nullptr, 2, 2, dst.data(), 2, 2}, {src.data(), 2, 2, nullptr, 2, 2},
                  {src.data(), 0, 2, dst.data(), 2, 2}, {src.data(), 2, -1, dst.data(), 2, 2},
                  {src.data(), 2, 2, dst.data(), 0, 2}, {src.data(), 2, 2, dst.data(), 2, -3}};
  for (const Refusal& r : refusals) {
    EXPECT_EQ(tavix_resize_linear_rgb(r.src, r.sw, r.sh, r.dst, r.dw, r.dh), 1);
  }
  EXPECT_EQ(dst, std::vector<uint8_t>(12, 9));
  EXPECT_STREQ(tavix_last_error(), "kept");
}

TEST(CCalls, LastErrorPerThreadThroughCalls) {
  // Tests in one process share this thread, and an earlier one may have left a text that would
  // fail the empty check after the joins.
  ClearLastError();
  TempDir dir("tavix-last-error");
  const std::string good = WriteFile(dir, "good.ppm", "P6 1 1 255\nabc");
  // Used twice by both threads. The second meeting is the one that matters: neither thread reads
  // before both have failed, so a text shared between threads would show up as one path seen
  // twice.
  std::barrier both(2);
  auto fail_then_read = [&](const std::string& path, std::string& seen) {
    tavix_image image{};
    both.arrive_and_wait();  // both calls fail at the same time
    const int status = tavix_load_ppm(path.c_str(), &image);
    both.arrive_and_wait();  // and both texts are read after both failures
    seen = std::to_string(status) + " " + tavix_last_error();
  };
  // Neither file is created, so both loads fail, with texts that differ in the path.
  const std::string a = (dir / "a.ppm").string(), b = (dir / "b.ppm").string();
  std::string seen_a, seen_b;
  // std::thread copies its arguments, so the output string needs std::ref to reach the caller's
  // variable. The lambda is copied too, but its captured reference still names the one barrier.
  std::thread ta(fail_then_read, a, std::ref(seen_a));
  std::thread tb(fail_then_read, b, std::ref(seen_b));
  // The joins also order the threads' writes to the strings before the reads below.
  ta.join();
  tb.join();
  EXPECT_EQ(seen_a, "3 diruv: cannot open image " + a);
  EXPECT_EQ(seen_b, "3 diruv: cannot open image " + b);
  EXPECT_STREQ(tavix_last_error(), "");  // this thread failed nothing

  // A failing call sets the text, the next successful one clears it.
  tavix_image image{};
  EXPECT_EQ(tavix_load_ppm(a.c_str(), &image), 3);
  EXPECT_STRNE(tavix_last_error(), "");
  EXPECT_EQ(tavix_load_ppm(good.c_str(), &image), 0);
  EXPECT_STREQ(tavix_last_error(), "");
  tavix_image_free(&image);
  EXPECT_EQ(tavix_create(nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_STREQ(tavix_last_error(), "model and dictionary paths are required");
  tavix_result_list list{};
  EXPECT_EQ(tavix_set_det_thresholds(nullptr, 0.3f, 0.5f, 1.5f), 1);
  EXPECT_STREQ(tavix_last_error(), "null OCR handle");
  EXPECT_EQ(tavix_run(nullptr, nullptr, 3, &list), 1);
  EXPECT_STREQ(tavix_last_error(), "null OCR handle or image");
  // Handle, image and result are all null here, and the text names the result: that check comes
  // before the one for the handle.
  EXPECT_EQ(tavix_run(nullptr, nullptr, 3, nullptr), 1);
  EXPECT_STREQ(tavix_last_error(), "null result");
}

TEST(CCalls, BatchArgumentErrors) {
  // Made-up pointers and counts: a refused batch that released or reset the lists would crash or
  // lose the 7.
  tavix_result_list outs[2] = {{reinterpret_cast<tavix_result*>(1), 7},
                               {reinterpret_cast<tavix_result*>(1), 7}};
  tavix_image images[2] = {};
  tavix_handle empty_handle;  // neither engine: treated as no handle
  struct Case {
    tavix_handle* h;
    const tavix_image* images;
    size_t count;
    // The row with a count of 0 is refused because its handle has no engine. With a working
    // handle, a null image array and a count of 0 succeed.
    tavix_result_list* outs;
  } cases[] = {{nullptr, images, 2, outs},
               {&empty_handle, images, 2, outs},
               {&empty_handle, nullptr, 0, outs},
               {&empty_handle, images, 2, nullptr}};
  for (const Case& c : cases) {
    EXPECT_EQ(tavix_recognize_batch(c.h, c.images, c.count, c.outs), 1);
    EXPECT_STREQ(tavix_last_error(), "null batch argument");
  }
  // The caller's lists were never ours to release.
  EXPECT_EQ(outs[0].count, 7u);
  EXPECT_EQ(outs[1].count, 7u);
}

TEST(CCalls, BackendQueriesWithoutHandle) {
  EXPECT_EQ(tavix_active_backend(nullptr), -1);
  EXPECT_STREQ(tavix_backend_note(nullptr), "");
  EXPECT_EQ(tavix_metal_available(), 0);
  EXPECT_EQ(tavix_vulkan_validation_error_count(), 0);

  tavix_backend_info info;
  // Filled with a non-zero pattern so that the comparison below catches a byte the query leaves
  // unwritten.
  std::memset(&info, 0xAB, sizeof info);
  tavix_query_backend_info(&info);
  const tavix_backend_info zero{};
  EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
  tavix_query_backend_info(nullptr);
  tavix_query_cpu_info(nullptr);

  // A negative index is not kept as given: -5 reads back as -1, while 1 reads back as 1.
  tavix_request_vulkan_device(-5);
  EXPECT_EQ(detail::RequestedVulkanDevice(), -1);
  tavix_request_vulkan_device(1);
  EXPECT_EQ(detail::RequestedVulkanDevice(), 1);
}

// Kernel threads as DIRUV_BENCH_THREADS sets them; each case runs in its own process.
TEST(CCalls, CpuInfoKernelThreadsTable) {
  // Computed by the kernels' own rule with no override, because the number depends on the machine
  // running the test.
  const int hardware_based =
      detail::kernels::KernelThreadCountFrom(std::thread::hardware_concurrency(), nullptr);
  struct Case {
    const char* value;
    // 1 to 1024 is shown as accepted at both ends. 0, 2000 and the half-numeric "8x" count as
    // unset; they are not clamped or cut to 8.
    int threads;
  } cases[] = {{"8", 8}, {"1", 1}, {"1024", 1024}, {"0", hardware_based},
               {"2000", hardware_based}, {"8x", hardware_based}, {nullptr, hardware_based}};
  // The variable changes between queries of one process, so the thread count has to be read anew
  // by each query; a cached one would fail at the second row.
  for (const Case& c : cases) {
    if (c.value != nullptr) {
      setenv("DIRUV_BENCH_THREADS", c.value, 1);
    } else {
      unsetenv("DIRUV_BENCH_THREADS");
    }
    tavix_cpu_info info;
    std::memset(&info, 0xAB, sizeof info);
    tavix_query_cpu_info(&info);
    EXPECT_EQ(info.kernel_threads, c.threads) << (c.value ? c.value : "(unset)");
  }
  // The last row already unsets it; this keeps later tests independent of the order of the table.
  unsetenv("DIRUV_BENCH_THREADS");
}

// The instruction set is fixed by the first query of a process, so the forced one is asked in
// a fresh child process.
TEST(CCallsDeathTest, CpuInfoOnAnAvx2OnlyMachine) {
  // This style starts the test program again for the child instead of continuing from a fork, so
  // an instruction set chosen by an earlier test is not inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports its verdict through the exit code, 0 when the whole record fits, and prints
  // the values to stderr so that a failure shows them. AVX-512 has to read 0 even on a processor
  // that has it, because the forced set hides it.
  EXPECT_EXIT(
      {
        setenv("DIRUV_FORCE_ISA", "avx2", 1);
        tavix_cpu_info info;
        std::memset(&info, 0xAB, sizeof info);
        tavix_query_cpu_info(&info);
        // A machine without AVX2 cannot be forced onto it and reports the scalar kernels.
        const char* want_isa = info.has_avx2 == 1 ? "avx2" : "scalar";
        const bool ok = info.cpu_flag0 == 1 && info.cpu_flag1 == 1 && info.cpu_flag2 == 0 &&
                        info.has_neon == 0 && info.has_avx512 == 0 &&
                        std::strcmp(info.isa, want_isa) == 0 &&
                        info.isa[sizeof info.isa - 1] == '\0';
        std::fprintf(stderr, "avx2=%d avx512=%d isa=%.16s\n", info.has_avx2, info.has_avx512,
                     info.isa);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavix::app
