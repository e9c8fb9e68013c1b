// Every row of the matrix product and CTC table against its reference: the scalar row against
// the plain loop (each product rounded), the vector rows against one std::fma chain per element,
// bit for bit, over shapes around every register tile, random row ranges and the split
// thresholds; the top-1 step on the same logits must agree exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "recognizer/kernels/gemm_ctc/gemm_ctc_variants.h"
#include "recognizer/kernels/variant_test_util.h"
#include "recognizer/runtime/switches.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels::gemm_ctc_walk {
namespace {

using V = GemmCtcVariant;
class GemmCtcWalk : public VariantWalk<V> {};

// Rows [begin, end) of C = A * B + start, the way the row rounds: fused or product-rounded.
void Reference(bool fused, float* C, const float* A, const float* B, const float* bias,
               bool accumulate, int begin, int end, int N, int K) {
  for (int r = begin; r < end; ++r) {
    for (int j = 0; j < N; ++j) {
      float acc = accumulate ? C[r * N + j] : (bias != nullptr ? bias[j] : 0.0f);
      for (int k = 0; k < K; ++k) {
        const float a = A[r * K + k], b = B[k * N + j];
        if (fused) {
          acc = std::fma(a, b, acc);
        } else {
          const float p = a * b;
          acc = acc + p;
        }
      }
      C[r * N + j] = acc;
    }
  }
}

bool Fused(const V& row) { return row.isa != Isa::kScalar; }

constexpr int kNs[] = {1, 15, 16, 17, 40, 43, 48, 63, 64, 80, 128, 2047, 2048, 2049};
constexpr int kKs[] = {0, 1, 3, 4, 5, 63, 64, 65};

// Every N and K against 1 .. 17 rows: the 2-, 4-, 6-, 8- and 16-row tiles and their leftovers.
TEST_P(GemmCtcWalk, GemmEveryTileAndTail) {
  uint32_t seed = 11;
  for (const int N : kNs) {
    for (const int K : kKs) {
      const int M = N >= 2047 ? 13 : 17;
      // One value more than needed so that K = 0 still passes real pointers.
      const auto A = KernelValues(static_cast<size_t>(M) * K + 1, seed++);
      const auto B = KernelValues(static_cast<size_t>(K) * N + 1, seed++);
      const auto bias = KernelValues(N, seed++);
      for (const float* b : {bias.data(), static_cast<const float*>(nullptr)}) {
        std::vector<float> got(static_cast<size_t>(M) * N, -7.0f), want(got.size());
        Row().gemm(got.data(), A.data(), B.data(), b, M, N, K);
        Reference(Fused(Row()), want.data(), A.data(), B.data(), b, false, 0, M, N, K);
        ASSERT_TRUE(SameBits(got, want)) << "gemm N " << N << " K " << K << " bias " << !!b;
      }
      std::vector<float> got = KernelValues(static_cast<size_t>(M) * N, seed++);
      std::vector<float> want = got;
      Row().gemm_accumulate(got.data(), A.data(), B.data(), M, N, K);
      Reference(Fused(Row()), want.data(), A.data(), B.data(), nullptr, true, 0, M, N, K);
      ASSERT_TRUE(SameBits(got, want)) << "accumulate N " << N << " K " << K;
    }
  }
}

// The AVX-512 product takes one tall tile, and only for big products (K >= 64 and N >= 2048):
// the 4-row wide one when asked for, else the 16-row narrow one when its pair opts in, else the
// 8-row narrow one, else the 4-row narrow one; the rows left go in 2-row tiles and a last row.
// Every tile gives the same fused chain's bits.
TEST_P(GemmCtcWalk, OneTallTileForBigProducts) {
  if (Row().isa != Isa::kAvx512) GTEST_SKIP() << "the tall tiles are the AVX-512 row's";
  const char* tall = "2-row";
  if (SwitchPresent(switches::kEnableAvx512Gemm4Row)) {
    tall = "4-row wide";
  } else if (SwitchOptIn(switches::kEnableAvx512Gemm16Narrow,
                         switches::kDisableAvx512Gemm16Narrow)) {
    tall = "16-row narrow";
  } else if (!SwitchPresent(switches::kDisableAvx512Gemm8Narrow)) {
    tall = "8-row narrow";
  } else if (!SwitchPresent(switches::kDisableAvx512Gemm4Narrow)) {
    tall = "4-row narrow";
  }
  struct Case {
    int M, N, K;
    bool big;
  };
  for (const Case& c : {Case{35, 2048, 64, true}, Case{35, 2047, 64, false},
                        Case{35, 2048, 63, false}, Case{16, 2064, 65, true}}) {
    const auto A = KernelValues(static_cast<size_t>(c.M) * c.K, 71);
    const auto B = KernelValues(static_cast<size_t>(c.K) * c.N, 72);
    const auto bias = KernelValues(c.N, 73);
    std::vector<float> got(static_cast<size_t>(c.M) * c.N), want(got.size());
    VariantTrace trace;
    Avx512Gemm(got.data(), A.data(), B.data(), bias.data(), 0, c.M, c.N, c.K);
    EXPECT_EQ(trace.Of("Avx512Gemm"), std::vector<std::string>{c.big ? tall : "2-row"})
        << c.M << "x" << c.N << "x" << c.K;
    Reference(true, want.data(), A.data(), B.data(), bias.data(), false, 0, c.M, c.N, c.K);
    EXPECT_TRUE(SameBits(got, want)) << c.M << "x" << c.N << "x" << c.K;
  }
}

// The AVX-512 accumulating product takes no tall tile: 4 rows while they fit when N is whole
// blocks of 64 (unless DIRUV_DISABLE_AVX512_GEMM_ACC4 or _ACC2), then 2 rows (unless _ACC2), then
// single rows; every tile gives the fused chain's bits from C.
TEST_P(GemmCtcWalk, AccumulateTilesWithoutTallOnes) {
  if (Row().isa != Isa::kAvx512) GTEST_SKIP() << "these tiles are the AVX-512 row's";
  const bool acc2 = !SwitchPresent(switches::kDisableAvx512GemmAcc2);
  const bool acc4 = acc2 && !SwitchPresent(switches::kDisableAvx512GemmAcc4);
  struct Case {
    int M, N, K;
  };
  for (const Case& c : {Case{7, 128, 5}, Case{7, 80, 5}, Case{19, 2048, 64}, Case{3, 64, 0}}) {
    const char* want = acc4 && c.N % 64 == 0 ? "4-row" : acc2 ? "2-row" : "single rows";
    const auto A = KernelValues(static_cast<size_t>(c.M) * c.K + 1, 81);
    const auto B = KernelValues(static_cast<size_t>(c.K) * c.N + 1, 82);
    std::vector<float> got = KernelValues(static_cast<size_t>(c.M) * c.N, 83), base = got;
    VariantTrace trace;
    Avx512GemmAccumulate(got.data(), A.data(), B.data(), 0, c.M, c.N, c.K);
    EXPECT_EQ(trace.Of("Avx512GemmAccumulate"), std::vector<std::string>{want})
        << c.M << "x" << c.N << "x" << c.K;
    Reference(true, base.data(), A.data(), B.data(), nullptr, true, 0, c.M, c.N, c.K);
    EXPECT_TRUE(SameBits(got, base)) << c.M << "x" << c.N << "x" << c.K;
  }
}

// The kernels on a sub-range of rows at an offset, as a pool worker runs them: only those rows
// change, and they take the reference's bits.
TEST_P(GemmCtcWalk, RowRangesAtOffsets) {
  const int M = 40;
  uint32_t seed = 99;
  for (int trial = 0; trial < 24; ++trial) {
    const int N = kNs[trial % std::size(kNs)] % 300, K = kKs[trial % std::size(kKs)];
    seed = seed * 1664525u + 1013904223u;
    const int begin = static_cast<int>(seed >> 20) % 20;
    const int end = begin + 1 + static_cast<int>(seed >> 8) % 17;
    const auto A = KernelValues(static_cast<size_t>(M) * K, seed + 1);
    const auto B = KernelValues(static_cast<size_t>(K) * N, seed + 2);
    const auto bias = KernelValues(N, seed + 3);
    const auto base = KernelValues(static_cast<size_t>(M) * N, seed + 4);
    std::vector<float> got = base, want = base;
    Row().gemm_rows(got.data(), A.data(), B.data(), bias.data(), begin, end, N, K);
    Reference(Fused(Row()), want.data(), A.data(), B.data(), bias.data(), false, begin, end, N, K);
    ASSERT_TRUE(SameBits(got, want)) << "rows " << begin << ".." << end << " N " << N;
    Row().gemm_accumulate_rows(got.data(), A.data(), B.data(), begin, end, N, K);
    Reference(Fused(Row()), want.data(), A.data(), B.data(), nullptr, true, begin, end, N, K);
    ASSERT_TRUE(SameBits(got, want)) << "accumulate rows " << begin << ".." << end << " N " << N;
  }
}

// Above the split thresholds the pool's rows give the same bits as the serial reference; just
// below them the calling thread does.
TEST_P(GemmCtcWalk, SplitAtTheThresholds) {
  struct Shape {
    int M, N, K;
  };
  // 1,000,000 and 999,900 multiply-adds for Gemm; 10,000,000 and one row fewer for the
  // accumulating product.
  for (const Shape s :
       {Shape{100, 100, 100}, Shape{99, 101, 100}, Shape{100, 1000, 100}, Shape{99, 1000, 100}}) {
    const auto A = KernelValues(static_cast<size_t>(s.M) * s.K, 21);
    const auto B = KernelValues(static_cast<size_t>(s.K) * s.N, 22);
    const auto bias = KernelValues(s.N, 23);
    std::vector<float> got(static_cast<size_t>(s.M) * s.N), want(got.size());
    Row().gemm(got.data(), A.data(), B.data(), bias.data(), s.M, s.N, s.K);
    Reference(Fused(Row()), want.data(), A.data(), B.data(), bias.data(), false, 0, s.M, s.N, s.K);
    ASSERT_TRUE(SameBits(got, want)) << s.M << "x" << s.N << "x" << s.K;
    Row().gemm_accumulate(got.data(), A.data(), B.data(), s.M, s.N, s.K);
    Reference(Fused(Row()), want.data(), A.data(), B.data(), nullptr, true, 0, s.M, s.N, s.K);
    ASSERT_TRUE(SameBits(got, want)) << "accumulate " << s.M << "x" << s.N << "x" << s.K;
  }
}

TEST_P(GemmCtcWalk, BadArgumentsWriteNothing) {
  std::vector<float> C(4, 5.0f);
  const std::vector<float> A(4, 1.0f), B(4, 1.0f);
  Row().gemm(C.data(), nullptr, B.data(), nullptr, 2, 2, 2);
  Row().gemm(C.data(), A.data(), B.data(), nullptr, 0, 2, 2);
  Row().gemm_accumulate(C.data(), A.data(), B.data(), 2, 2, 0);
  EXPECT_EQ(C, std::vector<float>(4, 5.0f));
  EXPECT_EQ(Row().argmax(nullptr, 4), -1);
  EXPECT_EQ(Row().argmax(A.data(), 0), -1);
}

struct Steps {
  int sequences, T, V, K;
};
// The vocabulary and depth pairs choose the fused product's 4, 8 and 32-row tiles; 6625 is the
// recogniser's vocabulary.
constexpr Steps kSteps[] = {{1, 1, 2, 1},      {1, 5, 7, 3},       {2, 40, 97, 16},
                            {3, 25, 2100, 64}, {2, 33, 1030, 384}, {2, 40, 6625, 120}};

TEST_P(GemmCtcWalk, CtcTop1) {
  for (const Steps& s : kSteps) {
    const size_t rows = static_cast<size_t>(s.sequences) * s.T;
    auto logits = KernelValues(rows * s.V, 5);
    for (size_t r = 0; r < rows; r += 3) logits[r * s.V] = 4.0f;  // blanks between classes
    std::vector<int> got_classes(rows), want_classes(rows);
    std::vector<float> got_probs(rows), want_probs(rows);
    Row().ctc_top1(got_classes.data(), got_probs.data(), logits.data(), rows, s.T, s.V);
    CtcTop1Scalar(want_classes.data(), want_probs.data(), logits.data(), rows, s.T, s.V);
    EXPECT_EQ(got_classes, want_classes) << s.sequences << "x" << s.T << "x" << s.V;
    EXPECT_TRUE(SameBits(got_probs, want_probs)) << s.sequences << "x" << s.T << "x" << s.V;

    // The fused head against the row's own rounding of the logits, then the scalar step.
    const auto A = KernelValues(rows * s.K, 6), W = KernelValues(static_cast<size_t>(s.K) * s.V, 7);
    const auto bias = KernelValues(s.V, 8);
    std::vector<float> scores(rows * s.V);
    Reference(Fused(Row()), scores.data(), A.data(), W.data(), bias.data(), false, 0,
              static_cast<int>(rows), s.V, s.K);
    Row().gemm_ctc_top1(got_classes.data(), got_probs.data(), A.data(), W.data(), bias.data(),
                        static_cast<int>(rows), s.K, s.V, s.T);
    CtcTop1Scalar(want_classes.data(), want_probs.data(), scores.data(), rows, s.T, s.V);
    EXPECT_EQ(got_classes, want_classes) << "fused " << s.sequences << "x" << s.T << "x" << s.V;
    // Its probabilities are held to their bounds, strategy by strategy, in gemm_ctc_top1_test.cpp.
  }
}

// The arg-max of the vector rows over every tail, with ties, NaN and infinities anywhere.
TEST_P(GemmCtcWalk, ArgmaxEdgeValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const int sizes[] = {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 21, 31, 32, 33, 1000};
  for (const int n : sizes) {
    for (int place = 0; place < n; place += (n > 40 ? 97 : 1)) {
      for (const float special : {nan, inf, -inf, 5.0f, -0.0f}) {
        auto x = KernelValues(n, n * 31 + place);
        x[place] = special;
        if (n > 5) x[5] = 5.0f;  // a tie with the special value at 5 and 40
        if (n > 40) x[40] = 5.0f;
        std::vector<int> got(1), want(1);
        std::vector<float> got_p(1), want_p(1);
        Row().ctc_top1(got.data(), got_p.data(), x.data(), 1, 1, n);
        CtcTop1Scalar(want.data(), want_p.data(), x.data(), 1, 1, n);
        ASSERT_EQ(got, want) << "n " << n << " at " << place << " value " << special;
        ASSERT_TRUE(SameBits(got_p, want_p)) << "n " << n << " at " << place;
        ASSERT_EQ(Row().argmax(x.data(), n), want[0]) << "n " << n << " at " << place;
      }
    }
  }
}

TAVIX_WALK_VARIANTS(GemmCtcWalk, V, GemmCtcVariants());

}  // namespace
}  // namespace tavix::detail::kernels::gemm_ctc_walk
