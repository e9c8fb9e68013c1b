// The offload gates without a device: eligibility at the size limits, the admission cache and its
// key, and that every gate declines. Benchmarks are seen through the process's benchmark count;
// every case uses geometries of its own, since the caches live for the whole test program.
#include "recognizer/ops/offload.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "recognizer/runtime/gpu_device.h"
#include "testing/support/scoped_env.h"

namespace tavix::detail {
namespace {

using norvalet::testsupport::ScopedEnv;

Tensor Filled(std::vector<int64_t> shape, float value = 0.5f) {
  size_t n = 1;
  for (int64_t d : shape) n *= static_cast<size_t>(d);
  return Tensor(std::move(shape), std::vector<float>(n, value));
}

// Benchmarks the call ran (it must also decline).
size_t RunsOf(const std::function<bool()>& call) {
  const size_t before = OffloadBenchmarkRunsForTest();
  EXPECT_FALSE(call());
  return OffloadBenchmarkRunsForTest() - before;
}

// One gate call on tensors whose offloaded tensor has `floats` elements (a multiple of the
// tensor's rows) and a `tag` that keeps its geometry apart from the other cases.
struct GateCase {
  const char* name;
  std::function<bool(Backend, size_t rows)> call;
  size_t below, at;  // row counts just under and at the gate's limit
};

std::vector<GateCase> Gates() {
  return {
      {"broadcast right",
       [](Backend b, size_t rows) {
         Tensor dst = Filled({1, static_cast<int64_t>(rows), 5});
         const Tensor src = Filled({static_cast<int64_t>(rows)});
         return TryOffloadBroadcastRightInplace(b, dst, src, 5, BinaryOp::kMul, true);
       },
       13107, 13108},  // 65535 and 65540 floats
      {"binary in place",
       [](Backend b, size_t rows) {
         Tensor dst = Filled({static_cast<int64_t>(rows)});
         const Tensor src = Filled({static_cast<int64_t>(rows)});
         return TryOffloadBinaryInplace(b, dst, src, BinaryOp::kAdd, false);
       },
       65535, 65536},
      {"batch norm affine",
       [](Backend b, size_t rows) {
         Tensor x = Filled({1, 1, static_cast<int64_t>(rows), 1});
         return TryOffloadBatchNormAffine(b, x, Filled({1}), Filled({1}), true);
       },
       65535, 65536},
      {"batch norm swish",
       [](Backend b, size_t rows) {
         Tensor x = Filled({1, 1, static_cast<int64_t>(rows), 1});
         return TryOffloadBatchNormSwish(b, x, Filled({1}), Filled({1}), true);
       },
       65535, 65536},
      {"batch norm swish add",
       [](Backend b, size_t rows) {
         Tensor x = Filled({1, 1, static_cast<int64_t>(rows), 1});
         const Tensor addend = Filled({1, 1, static_cast<int64_t>(rows), 1});
         return TryOffloadBatchNormSwishAdd(b, x, Filled({1}), Filled({1}), addend, true);
       },
       65535, 65536},
      {"convolution",
       [](Backend b, size_t rows) {
         Tensor out = Filled({1, 1, static_cast<int64_t>(rows), 1});
         const Tensor in = Filled({1, 1, static_cast<int64_t>(rows), 1});
         const Tensor w = Filled({1, 1, 1, 1}), bias = Filled({1});
         return TryOffloadConv2d(b, out, in, w, &bias, 1, 1, 0, 0, true, true, false, false, false);
       },
       65535, 65536},
      {"pointwise add",
       [](Backend b, size_t rows) {
         Tensor out = Filled({1, 1, static_cast<int64_t>(rows), 1});
         const Tensor in = Filled({1, 1, static_cast<int64_t>(rows), 1});
         const Tensor residual = Filled({1, 1, static_cast<int64_t>(rows), 1});
         const Tensor w = Filled({1, 1, 1, 1}), bias = Filled({1});
         return TryOffloadPointwiseConvAdd(b, out, in, w, &bias, residual, false, true, true);
       },
       65535, 65536},
      {"pointwise",
       [](Backend b, size_t rows) {
         Tensor out = Filled({1, 1, static_cast<int64_t>(rows), 1});
         const Tensor in = Filled({1, 1, static_cast<int64_t>(rows), 1});
         const Tensor w = Filled({1, 1, 1, 1}), bias = Filled({1});
         return TryOffloadPointwiseConv(b, out, in, w, &bias, false, true, false, false, true, 0.2f,
                                        0.5f, false);
       },
       65535, 65536},
      {"depthwise",
       [](Backend b, size_t rows) {
         Tensor out = Filled({1, 1, static_cast<int64_t>(rows), 1});
         const Tensor in = Filled({1, 1, static_cast<int64_t>(rows), 1});
         const Tensor w = Filled({1, 1, 1, 1}), bias = Filled({1});
         return TryOffloadDepthwiseConv(b, out, in, w, &bias, 1, 1, 0, 0, true, false, true, false);
       },
       65535, 65536},
      {"depthwise pointwise",
       [](Backend b, size_t rows) {
         Tensor out = Filled({1, 1, static_cast<int64_t>(rows), 1});
         const Tensor in = Filled({1, 1, static_cast<int64_t>(rows), 1});
         const Tensor w = Filled({1, 1, 1, 1}), bias = Filled({1});
         return TryOffloadDepthwisePointwiseConv(b, out, in, w, bias, w, bias, 1, 1, 0, 0, true,
                                                 true);
       },
       65535, 65536},
      {"transposed 2x2",
       [](Backend b, size_t rows) {
         // rows / 4 input pixels give an output of rows floats
         Tensor out = Filled({1, 1, static_cast<int64_t>(rows / 2), 2});
         const Tensor in = Filled({1, 1, static_cast<int64_t>(rows / 4), 1});
         const Tensor w = Filled({1, 1, 2, 2}), bias = Filled({1});
         return TryOffloadConvTranspose2x2(b, out, in, w, &bias, true);
       },
       65532, 65536},
      {"transposed 2x2 add",
       [](Backend b, size_t rows) {
         Tensor out = Filled({1, 1, static_cast<int64_t>(rows / 2), 2});
         const Tensor residual = Filled({1, 1, static_cast<int64_t>(rows / 2), 2});
         const Tensor in = Filled({1, 1, static_cast<int64_t>(rows / 4), 1});
         const Tensor w = Filled({1, 1, 2, 2}), bias = Filled({1});
         return TryOffloadConvTranspose2x2Add(b, out, in, w, &bias, residual, true);
       },
       65532, 65536},
      {"concat conv",
       [](Backend b, size_t rows) {
         Tensor out = Filled({1, 1, static_cast<int64_t>(rows), 1});
         const Tensor x = Filled({static_cast<int64_t>(rows)});
         const float* inputs[] = {x.data.data(), x.data.data()};
         const int channels[] = {1, 1};
         const Tensor w = Filled({1, 2, 1, 1}), bias = Filled({1});
         return TryOffloadConcatConv(b, out, inputs, channels, 2, w, &bias, int(rows), 1, int(rows),
                                     1, 1, 1, 1, 1, 0, 0, false, false, true);
       },
       16383, 16384},
  };
}

TEST(OffloadGates, OnlyHybridReachesTheCacheAndOnlyFromTheSizeLimit) {
  for (const GateCase& g : Gates()) {
    for (Backend other : {Backend::Cpu, Backend::GpuOnly, Backend::Metal}) {
      EXPECT_EQ(RunsOf([&] { return g.call(other, g.at); }), 0u) << g.name;
    }
    EXPECT_EQ(RunsOf([&] { return g.call(Backend::Hybrid, g.below); }), 0u) << g.name;
    EXPECT_EQ(RunsOf([&] { return g.call(Backend::Hybrid, g.at); }), 1u) << g.name;
    EXPECT_EQ(RunsOf([&] { return g.call(Backend::Hybrid, g.at); }), 0u) << g.name << " again";
  }
}

// Shapes or arguments each gate refuses although the size would pass.
TEST(OffloadGates, RefusedShapesNeverBenchmark) {
  const Backend h = Backend::Hybrid;
  const Tensor one = Filled({1}), bias = Filled({1});
  struct Refusal {
    const char* name;
    std::function<bool()> call;
  };
  const std::vector<Refusal> refusals = {
      {"inner 3",
       [&] {
         Tensor dst = Filled({1, 30000, 3});
         return TryOffloadBroadcastRightInplace(h, dst, Filled({30000}), 3, BinaryOp::kAdd, 0);
       }},
      {"operand neither outer nor outer x batch",
       [&] {
         Tensor dst = Filled({2, 10000, 4});
         return TryOffloadBroadcastRightInplace(h, dst, Filled({15000}), 4, BinaryOp::kAdd, 0);
       }},
      {"binary shapes differ",
       [&] {
         Tensor dst = Filled({2, 40000});
         return TryOffloadBinaryInplace(h, dst, Filled({40000, 2}), BinaryOp::kAdd, false);
       }},
      {"affine scale neither C nor N x C",
       [&] {
         Tensor x = Filled({2, 4, 100, 100});
         return TryOffloadBatchNormAffine(h, x, Filled({3}), Filled({3}), false);
       }},
      {"swish add addend of another shape",
       [&] {
         Tensor x = Filled({1, 4, 128, 128});
         return TryOffloadBatchNormSwishAdd(h, x, Filled({4}), Filled({4}),
                                            Filled({1, 4, 128, 129}), false);
       }},
      {"swish add per batch item scale",
       [&] {
         Tensor x = Filled({2, 4, 128, 128});
         return TryOffloadBatchNormSwishAdd(h, x, Filled({8}), Filled({8}),
                                            Filled({2, 4, 128, 128}), false);
       }},
      {"convolution without bias",
       [&] {
         Tensor out = Filled({1, 1, 300, 300});
         return TryOffloadConv2d(h, out, Filled({1, 1, 300, 300}), Filled({1, 1, 1, 1}), nullptr, 1,
                                 1, 0, 0, false, false, false, false, false);
       }},
      {"convolution with two activations",
       [&] {
         Tensor out = Filled({1, 1, 301, 300});
         return TryOffloadConv2d(h, out, Filled({1, 1, 301, 300}), Filled({1, 1, 1, 1}), &bias, 1,
                                 1, 0, 0, false, true, true, false, false);
       }},
      {"convolution strides differ",
       [&] {
         Tensor out = Filled({1, 1, 302, 300});
         return TryOffloadConv2d(h, out, Filled({1, 1, 302, 600}), Filled({1, 1, 1, 1}), &bias, 1,
                                 2, 0, 0, false, false, false, false, false);
       }},
      {"pointwise add with relu and swish",
       [&] {
         Tensor out = Filled({1, 1, 303, 300});
         return TryOffloadPointwiseConvAdd(h, out, Filled({1, 1, 303, 300}), Filled({1, 1, 1, 1}),
                                           &bias, Filled({1, 1, 303, 300}), true, false, true);
       }},
      {"pointwise add with a 3x3 weight",
       [&] {
         Tensor out = Filled({1, 1, 304, 300});
         return TryOffloadPointwiseConvAdd(h, out, Filled({1, 1, 304, 300}), Filled({1, 1, 3, 3}),
                                           &bias, Filled({1, 1, 304, 300}), false, false, false);
       }},
  };
  for (const Refusal& r : refusals) EXPECT_EQ(RunsOf(r.call), 0u) << r.name;
}

// The concatenating gate takes two to four inputs; four unpooled ones only with
// DIRUV_ENABLE_VULKAN_CONCAT2 present, whatever its value.
TEST(OffloadGates, ConcatConvInputCounts) {
  const Tensor x = Filled({20000}), w = Filled({1, 5, 1, 1}), bias = Filled({1});
  const float* inputs[] = {x.data.data(), x.data.data(), x.data.data(), x.data.data(),
                           x.data.data()};
  const int channels[] = {1, 1, 1, 1, 1};
  const auto call = [&](int count, bool pooled, int rows) {
    return [&, count, pooled, rows] {
      Tensor out = Filled({1, 1, rows, 1});
      return TryOffloadConcatConv(Backend::Hybrid, out, inputs, channels, count, w, &bias, rows, 1,
                                  rows, 1, 1, 1, 1, 1, 0, 0, false, pooled, false);
    };
  };
  EXPECT_EQ(RunsOf(call(1, false, 20000)), 0u);
  EXPECT_EQ(RunsOf(call(5, false, 20000)), 0u);
  EXPECT_EQ(RunsOf(call(4, false, 20000)), 0u);
  EXPECT_EQ(RunsOf(call(4, true, 20000)), 1u);
  {
    ScopedEnv concat("DIRUV_ENABLE_VULKAN_CONCAT2", "");
    EXPECT_EQ(RunsOf(call(4, false, 20000)), 1u);
  }
  const int one_empty[] = {1, 0};
  EXPECT_EQ(RunsOf([&] {
              Tensor out = Filled({1, 1, 20001, 1});
              return TryOffloadConcatConv(Backend::Hybrid, out, inputs, one_empty, 2, w, &bias,
                                          20001, 1, 20001, 1, 1, 1, 1, 1, 0, 0, false, false, 0);
            }),
            0u);
}

// A rank-0 or single-item tensor counts as one batch item; the elementwise benchmark serves it.
TEST(OffloadGates, BatchOfOneForRankZeroAndLeadingOne) {
  Tensor scalar({}, std::vector<float>(70001, 1.0f));
  EXPECT_EQ(RunsOf([&] {
              return TryOffloadBinaryInplace(Backend::Hybrid, scalar, scalar, BinaryOp::kSub, 0);
            }),
            1u);
  Tensor pair = Filled({2, 35001});
  EXPECT_EQ(RunsOf([&] {
              return TryOffloadBinaryInplace(Backend::Hybrid, pair, pair, BinaryOp::kSub, 0);
            }),
            1u);
}

// The admission key follows DIRUV_BENCH_THREADS (values outside 1..1024 or not whole count as
// the default) and the presence of DIRUV_VULKAN_PREFER_DISCRETE.
TEST(OffloadGates, ConfigurationChangesTheKey) {
  Tensor dst = Filled({1, 70003});
  const Tensor src = Filled({1, 70003});
  const auto call = [&] {
    return TryOffloadBinaryInplace(Backend::Hybrid, dst, src, BinaryOp::kDiv, false);
  };
  EXPECT_EQ(RunsOf(call), 1u);
  EXPECT_EQ(RunsOf(call), 0u);
  {
    ScopedEnv threads("DIRUV_BENCH_THREADS", "8");
    EXPECT_EQ(RunsOf(call), 1u);
    EXPECT_EQ(RunsOf(call), 0u);
  }
  for (const char* like_unset : {"0", "1025", "8x", "", "16"}) {
    ScopedEnv threads("DIRUV_BENCH_THREADS", like_unset);
    EXPECT_EQ(RunsOf(call), 0u) << '"' << like_unset << '"';
  }
  {
    ScopedEnv discrete("DIRUV_VULKAN_PREFER_DISCRETE", "");
    EXPECT_EQ(RunsOf(call), 1u);
  }
}

TEST(OffloadGates, HybridAdmissionKeyMixesTheFingerprint) {
  const uint64_t f = GpuConfigFingerprint();
  for (uint64_t k : {uint64_t{0}, uint64_t{1}, ~uint64_t{0}, uint64_t{0x123456789abcdef}}) {
    EXPECT_EQ(HybridAdmissionKey(k), k ^ (f + 0x9e3779b97f4a7c15ull + (k << 6) + (k >> 2)));
  }
}

// A stand-in device that reports being asked; the swish-add admission asks it, then declines.
class AskedDevice : public GpuDevice {
 public:
  bool Available() const noexcept override {
    ++asked;
    return false;
  }
  mutable int asked = 0;
};

TEST(OffloadGates, SwishAddAdmissionAsksTheDeviceOnceAndDeclines) {
  AskedDevice device;
  GpuDevice* previous = SetGpuDeviceForTest(&device);
  Tensor x = Filled({1, 2, 200, 200});
  const Tensor addend = Filled({1, 2, 200, 200}), scale = Filled({2}), shift = Filled({2});
  EXPECT_EQ(RunsOf([&] {
              return TryOffloadBatchNormSwishAdd(Backend::Hybrid, x, scale, shift, addend, 1);
            }),
            1u);
  EXPECT_EQ(device.asked, 1);
  EXPECT_EQ(RunsOf([&] {
              return TryOffloadBatchNormSwishAdd(Backend::Hybrid, x, scale, shift, addend, 1);
            }),
            0u);
  EXPECT_EQ(device.asked, 1);
  for (float v : x.data) ASSERT_EQ(v, 0.5f);  // a declining gate leaves its tensor alone
  SetGpuDeviceForTest(previous);
}

// The operators' own admissions: their thresholds, one benchmark per key, none off Hybrid.
TEST(OperatorAdmissions, ProductsAndResizeAddDecideOncePerGeometry) {
  struct Row {
    const char* what;
    std::function<bool(Backend)> call;
    size_t runs;
  };
  const Row rows[] = {
      {"gemm", [](Backend b) { return GemmOffloadAdmitted(b, 32, 64, 256, true, false, true); }, 1},
      {"gemm without bias",
       [](Backend b) { return GemmOffloadAdmitted(b, 32, 64, 256, false, false, true); }, 1},
      {"gemm swish",
       [](Backend b) { return GemmOffloadAdmitted(b, 32, 64, 256, true, true, true); }, 1},
      {"gemm, 31 rows",
       [](Backend b) { return GemmOffloadAdmitted(b, 31, 64, 256, true, false, true); }, 0},
      {"gemm, depth 63",
       [](Backend b) { return GemmOffloadAdmitted(b, 32, 63, 256, true, false, true); }, 0},
      {"gemm, 255 columns",
       [](Backend b) { return GemmOffloadAdmitted(b, 32, 64, 255, true, false, true); }, 0},
      {"resize add", [](Backend b) { return NearestResizeAddOffloadAdmitted(b, 1, 3, 5, 7); }, 1},
      {"resize add, no channels",
       [](Backend b) { return NearestResizeAddOffloadAdmitted(b, 1, 0, 5, 7); }, 0},
      {"ctc product", [](Backend b) { return CtcGemmOffloadAdmitted(b, 11, 13, 17, true); }, 1},
  };
  for (const Row& row : rows) {
    for (Backend other : {Backend::Cpu, Backend::GpuOnly, Backend::Metal}) {
      EXPECT_EQ(RunsOf([&] { return row.call(other); }), 0u) << row.what;
    }
    EXPECT_EQ(RunsOf([&] { return row.call(Backend::Hybrid); }), row.runs) << row.what;
    EXPECT_EQ(RunsOf([&] { return row.call(Backend::Hybrid); }), 0u) << row.what;
  }
}

TEST(GpuDevice, AbsentLayerAnswersNo) {
  GpuDevice& device = ActiveGpuDevice();
  EXPECT_FALSE(device.Available());
  EXPECT_FALSE(device.Allocate(1024, true).valid());
  EXPECT_EQ(device.Status(), 0);
  EXPECT_EQ(device.DeviceKey(), 0u);
}

}  // namespace
}  // namespace tavix::detail
