#include "recognizer/ops/matmul.h"

#include <gtest/gtest.h>

#include <cmath>

#include "recognizer/ops/op_test_util.h"
#include "recognizer/ops/op_util.h"

namespace tavix::detail {
namespace {

using namespace testing;

// Batched product by coordinates; batch dims broadcast from the right.
Tensor Naive(const Tensor& A, const Tensor& B, const Tensor* bias) {
  const size_t ra = A.shape.size(), rb = B.shape.size();
  const int64_t M = A.shape[ra - 2], K = A.shape[ra - 1], N = B.shape[rb - 1];
  const size_t batch_rank = std::max(ra, rb) - 2;
  auto bdim = [&](const Tensor& t, size_t i) -> int64_t {
    const size_t r = t.shape.size() - 2;
    return i + r >= batch_rank ? t.shape[i + r - batch_rank] : 1;
  };
  std::vector<int64_t> shape;
  for (size_t i = 0; i < batch_rank; ++i) shape.push_back(std::max(bdim(A, i), bdim(B, i)));
  uint64_t batches = 1;
  for (int64_t d : shape) batches *= d;
  shape.push_back(M);
  shape.push_back(N);
  Tensor out(shape, std::vector<float>(batches * M * N));
  for (uint64_t j = 0; j < batches; ++j) {
    uint64_t ia = 0, ib = 0, rem = j;
    std::vector<int64_t> coord(batch_rank);
    for (size_t i = batch_rank; i-- > 0;) {
      coord[i] = rem % shape[i];
      rem /= shape[i];
    }
    for (size_t i = 0; i < batch_rank; ++i) {
      ia = ia * bdim(A, i) + (bdim(A, i) == 1 ? 0 : coord[i]);
      ib = ib * bdim(B, i) + (bdim(B, i) == 1 ? 0 : coord[i]);
    }
    for (int64_t m = 0; m < M; ++m)
      for (int64_t n = 0; n < N; ++n) {
        double v = bias ? bias->data[n] : 0.0;
        for (int64_t k = 0; k < K; ++k) {
          v += double(A.data[(ia * M + m) * K + k]) * B.data[(ib * K + k) * N + n];
        }
        out.data[(j * M + m) * N + n] = static_cast<float>(v);
      }
  }
  return out;
}

TEST(MatMulTest, BroadcastBatchTable) {
  struct Case {
    std::vector<int64_t> a, b;
  };
  const Case cases[] = {{{2, 3}, {3, 4}},          {{1, 40, 96}, {96, 128}},
                        {{2, 1, 4, 8}, {3, 8, 5}}, {{3, 4, 8}, {3, 8, 5}},
                        {{4, 8}, {2, 8, 5}},       {{2, 2, 3, 6}, {2, 1, 6, 7}},
                        {{70, 64}, {64, 300}}};
  uint32_t seed = 1;
  for (const Case& c : cases) {
    const Tensor A = Random(c.a, seed++), B = Random(c.b, seed++);
    const Tensor bias = Random({c.b.back()}, seed++);
    for (Backend backend : {Backend::Cpu, Backend::Hybrid}) {
      ExpectClose(MatMulOp(A, B, nullptr, backend, false), Naive(A, B, nullptr), 1e-4f,
                  DimsText(c.a) + " x " + DimsText(c.b));
      ExpectClose(MatMulOp(A, B, &bias, backend, false), Naive(A, B, &bias), 1e-4f,
                  "bias " + DimsText(c.a));
    }
  }
  const Tensor A = Random({2, 5, 8}, 50), B = Random({8, 16}, 51), bias = Random({16}, 52);
  Tensor want = Naive(A, B, &bias);
  for (float& v : want.data) v = v / (1 + std::exp(-v));
  ExpectClose(FusedMatMulBiasSwishOp(A, B, bias, Backend::Cpu, false), want, 1e-4f, "swish");
}

TEST(MatMulTest, ErrorTexts) {
  const Tensor a1 = Random({8}, 1), a = Random({4, 8}, 2), b = Random({6, 5}, 3),
               b8 = Random({8, 5}, 4);
  const Tensor bias4 = Random({4}, 5), bias16 = Random({15}, 6), b3 = Random({2, 8, 16}, 7);
  const Tensor a3 = Random({2, 5, 8}, 8), w = Random({8, 16}, 9);
  EXPECT_EQ(ErrorOf([&] { MatMulOp(a1, b8, nullptr, Backend::Cpu, false); }),
            "diruv ONNX: MatMul rank < 2");
  EXPECT_EQ(ErrorOf([&] { MatMulOp(a, b, nullptr, Backend::Cpu, false); }),
            "diruv ONNX: MatMul mismatch");
  EXPECT_EQ(ErrorOf([&] { MatMulOp(a, b8, &bias4, Backend::Cpu, false); }),
            "diruv ONNX: MatMul bias shape");
  EXPECT_EQ(ErrorOf([&] { FusedMatMulBiasSwishOp(a3, w, bias16, Backend::Cpu, false); }),
            "diruv ONNX: FusedMatMulBiasSwish shape");
  EXPECT_EQ(ErrorOf([&] { FusedMatMulBiasSwishOp(a3, b3, bias16, Backend::Cpu, false); }),
            "diruv ONNX: FusedMatMulBiasSwish shape");
  EXPECT_EQ(ErrorOf([&] { FusedMatMulBiasSwishOp(a1, w, bias16, Backend::Cpu, false); }),
            "diruv ONNX: FusedMatMulBiasSwish rank");
  // A depth beyond 32 bits with no values at all still cannot reach the 32-bit kernel.
  const Tensor deep_a({0, int64_t{1} << 32}, {});
  const Tensor deep_b({int64_t{1} << 32, 0}, {});
  EXPECT_EQ(ErrorOf([&] { MatMulOp(deep_a, deep_b, nullptr, Backend::Cpu, false); }),
            "diruv ONNX: MatMul size overflow");
}

}  // namespace
}  // namespace tavix::detail
