// The fused class projection and top-1 step on every row of the table: each strategy gives the
// classes of the plain top-1 step on the whole score matrix (scores rounded as that strategy
// rounds them) and probabilities within 1e-5 relative; the projection kernels against their
// references; the packed-weight cache against address reuse. The strategies the switches choose
// are run by the extra registrations in CMakeLists.txt, one per combination.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "recognizer/kernels/gemm_ctc/gemm_ctc_variants.h"
#include "recognizer/kernels/variant_test_util.h"
#include "recognizer/runtime/switches.h"
#include "recognizer/runtime/variant_trace.h"
#include "recognizer/runtime/weight_owners.h"

namespace tavix::detail::kernels::fused_ctc_walk {
namespace {

using V = GemmCtcVariant;
class FusedCtcWalk : public VariantWalk<V> {};

// scores (M x N) = A W + bias, one fused chain per score or each product rounded first.
std::vector<float> Scores(bool fused, const std::vector<float>& A, const std::vector<float>& W,
                          const float* bias, int M, int K, int N) {
  std::vector<float> out(static_cast<size_t>(M) * N);
  for (int r = 0; r < M; ++r) {
    for (int j = 0; j < N; ++j) {
      float acc = bias != nullptr ? bias[j] : 0.0f;
      for (int k = 0; k < K; ++k) {
        const float a = A[static_cast<size_t>(r) * K + k], w = W[static_cast<size_t>(k) * N + j];
        if (fused) {
          acc = std::fma(a, w, acc);
        } else {
          const float p = a * w;
          acc = acc + p;
        }
      }
      out[static_cast<size_t>(r) * N + j] = acc;
    }
  }
  return out;
}

struct Head {
  int sequences, T, K, N;
};

// The strategy the driver's rule gives for this row, shape and environment.
std::string ExpectedPath(const V& row, const Head& h) {
  const int tile = FusedCtcTileRows(h.K, h.N);
  const bool large = h.N >= 2048 && h.K >= 64 && h.T >= 16;
  const bool packed = large && !SwitchPresent(switches::kDisableCtcPackedB);
  const bool full_m_off = SwitchPresent(switches::kDisableCtcPackedFullM);
  const bool online_off = SwitchPresent(switches::kDisableCtcOnline);
  const bool split = !SwitchPresent(switches::kDisableCtcVocabSplit) && !full_m_off && !online_off;
  if (split && h.sequences == 1 && packed && h.N >= 4096) return "vocabulary split";
  if (packed && row.isa == Isa::kAvx512) {
    return full_m_off ? "packed row tiles" : (online_off ? "scores" : "online");
  }
  if (packed && row.isa == Isa::kAvx2) {
    return SwitchPresent(switches::kDisableAvx2CtcOnline) ? "scores" : "online";
  }
  if (large && tile >= 8 &&
      SwitchOptIn(switches::kEnableCtcVocabBlock, switches::kDisableCtcVocabBlock)) {
    return "vocabulary blocks";
  }
  return "row tiles";
}

// Whether the strategy's scores are fused chains: the vector rows' kernels, except the blocks of
// 256 columns, which only the AVX-512 row has a kernel for.
bool FusedScores(const V& row, const std::string& path) {
  if (row.isa == Isa::kScalar) return false;
  return path != "vocabulary blocks" || row.isa == Isa::kAvx512;
}

// 1 / sum of exp(x - max) over the row, in double precision.
double ExactProbability(const float* x, int n) {
  const int top = ScalarArgmaxRow(x, n);
  double s = 0.0;
  for (int j = 0; j < n; ++j) s += std::exp(static_cast<double>(x[j]) - x[top]);
  return 1.0 / s;
}

// Runs the head and checks it against the plain step on the scores it must have computed.
void ExpectTheStepRule(const V& row, const Head& h, const std::vector<float>& A,
                       const std::vector<float>& W, const std::vector<float>& bias,
                       const char* what) {
  const int M = h.sequences * h.T;
  std::vector<int> classes(M, -5), want_classes(M);
  std::vector<float> probs(M, -5.0f), want_probs(M);
  VariantTrace trace;
  row.gemm_ctc_top1(classes.data(), probs.data(), A.data(), W.data(), bias.data(), M, h.K, h.N,
                    h.T);
  const std::string path = ExpectedPath(row, h);
  ASSERT_EQ(trace.Of("GemmCtcTop1"), std::vector<std::string>{path}) << what;
  const auto scores = Scores(FusedScores(row, path), A, W, bias.data(), M, h.K, h.N);
  CtcTop1Scalar(want_classes.data(), want_probs.data(), scores.data(), M, h.T, h.N);
  ASSERT_EQ(classes, want_classes) << what << " on the " << path << " path";
  // The strategies that keep their scores end in the plain step, bit for bit. The online ones
  // sum in another order through the vector exp: they are held to the sum in double precision,
  // as the plain step's float sum over thousands of terms is itself some 1e-5 off it.
  // On the AVX-512 row the kept scores' step sums through the row's vector exp-sum unless
  // DIRUV_DISABLE_AVX512_CTC_SOFTMAX, so the plain step is then taken with that sum.
  const bool online = path == "online" || path == "vocabulary split";
  if (!online) {
    const bool vector_sum =
        row.exp_sum != nullptr && !SwitchPresent(switches::kDisableAvx512CtcSoftmax);
    if (vector_sum) {
      for (int s = 0; s < h.sequences; ++s) {
        int previous = -1;
        for (int t = 0; t < h.T; ++t) {
          const int r = s * h.T + t;
          previous =
              CtcTop1RowWith(&ScalarArgmaxRow, row.exp_sum, want_classes.data(), want_probs.data(),
                             r, previous, scores.data() + static_cast<size_t>(r) * h.N, h.N);
        }
      }
    }
    const auto sums = trace.Of("CtcTop1Row");
    if (row.exp_sum != nullptr) {
      ASSERT_FALSE(sums.empty()) << what;
      for (const std::string& sum : sums) {
        EXPECT_EQ(sum, vector_sum ? "vector exp-sum" : "scalar exp-sum") << what;
      }
    } else {
      EXPECT_TRUE(sums.empty()) << what;
    }
    ASSERT_TRUE(SameBits(probs, want_probs)) << what << " on the " << path << " path";
    return;
  }
  for (int r = 0; r < M; ++r) {
    const double exact =
        want_probs[r] == 0.0f ? 0.0 : ExactProbability(scores.data() + r * h.N, h.N);
    ASSERT_NEAR(probs[r], exact, 1e-5 * exact) << what << " on the " << path << " path, row " << r;
  }
}

// Features with repeated steps (a repeat's probability is 0) and a blank that wins now and then.
struct Inputs {
  std::vector<float> A, W, bias;
};
Inputs InputsFor(const Head& h, uint32_t seed) {
  const int M = h.sequences * h.T;
  Inputs in{KernelValues(static_cast<size_t>(M) * h.K, seed),
            KernelValues(static_cast<size_t>(h.K) * h.N, seed + 1), KernelValues(h.N, seed + 2)};
  for (int r = 1; r < M; r += 5) {
    std::copy_n(in.A.begin() + static_cast<size_t>(r - 1) * h.K, h.K,
                in.A.begin() + static_cast<size_t>(r) * h.K);
  }
  in.bias[0] = 2.0f * std::sqrt(static_cast<float>(h.K) / 3.0f);
  return in;
}

// The recogniser's single line and pairs of lines; one block short of the split and at it; a
// partial last block; too few steps to pack; the smallest heads.
constexpr Head kHeads[] = {{1, 40, 120, 6625}, {2, 40, 120, 6625}, {1, 16, 64, 4095},
                           {1, 16, 64, 4096},  {3, 20, 64, 2100},  {2, 15, 64, 2048},
                           {2, 5, 3, 7},       {1, 4, 2, 1},       {1, 33, 120, 97}};

TEST_P(FusedCtcWalk, EveryStrategyFollowsTheStepRule) {
  uint32_t seed = 40;
  for (const Head& h : kHeads) {
    const Inputs in = InputsFor(h, seed += 3);
    const std::string what = std::to_string(h.sequences) + "x" + std::to_string(h.T) + " K " +
                             std::to_string(h.K) + " N " + std::to_string(h.N);
    ExpectTheStepRule(Row(), h, in.A, in.W, in.bias, what.c_str());
  }
}

// The maximum at columns 5, 40 and 5000 (another part of the split): column 5 wins everywhere.
TEST_P(FusedCtcWalk, TiesKeepTheLowestColumn) {
  for (const Head& h : {Head{1, 16, 64, 6625}, Head{2, 16, 64, 6625}}) {
    Inputs in = InputsFor(h, 7);
    for (int col : {40, 5000}) {
      for (int k = 0; k < h.K; ++k) {
        in.W[static_cast<size_t>(k) * h.N + col] = in.W[static_cast<size_t>(k) * h.N + 5];
      }
    }
    in.bias[5] = in.bias[40] = in.bias[5000] = 100.0f;
    ExpectTheStepRule(Row(), h, in.A, in.W, in.bias, "ties");
    std::vector<int> classes(h.sequences * h.T);
    std::vector<float> probs(classes.size());
    Row().gemm_ctc_top1(classes.data(), probs.data(), in.A.data(), in.W.data(), in.bias.data(),
                        h.sequences * h.T, h.K, h.N, h.T);
    EXPECT_EQ(classes, std::vector<int>(classes.size(), 5));
  }
}

// A NaN score in column 0 keeps column 0 whatever follows, as the plain arg-max does.
TEST_P(FusedCtcWalk, NanInColumnZeroGivesTheBlank) {
  for (const Head& h : {Head{1, 16, 64, 6625}, Head{2, 16, 64, 2100}, Head{2, 5, 3, 7}}) {
    Inputs in = InputsFor(h, 9);
    in.W[static_cast<size_t>(h.K - 1) * h.N] = std::numeric_limits<float>::quiet_NaN();
    std::vector<int> classes(h.sequences * h.T, -5);
    std::vector<float> probs(classes.size(), -5.0f);
    Row().gemm_ctc_top1(classes.data(), probs.data(), in.A.data(), in.W.data(), in.bias.data(),
                        h.sequences * h.T, h.K, h.N, h.T);
    EXPECT_EQ(classes, std::vector<int>(classes.size(), 0)) << "N " << h.N;
    EXPECT_EQ(probs, std::vector<float>(probs.size(), 0.0f)) << "N " << h.N;
  }
}

TEST_P(FusedCtcWalk, BadShapesWriteNothing) {
  const Inputs in = InputsFor({1, 10, 4, 8}, 3);
  std::vector<int> classes(10, -5);
  std::vector<float> probs(10, -5.0f);
  Row().gemm_ctc_top1(classes.data(), probs.data(), in.A.data(), in.W.data(), nullptr, 10, 4, 8,
                      4);  // 10 steps are no whole number of 4-step sequences
  Row().gemm_ctc_top1(classes.data(), probs.data(), in.A.data(), nullptr, nullptr, 10, 4, 8, 10);
  Row().gemm_ctc_top1(classes.data(), probs.data(), in.A.data(), in.W.data(), nullptr, 10, 0, 8,
                      10);
  EXPECT_EQ(classes, std::vector<int>(10, -5));
  EXPECT_EQ(probs, std::vector<float>(10, -5.0f));
}

// The projection over packed weights in score mode: the fused chains' bits, exactly cols values
// a row and nothing after the last; over every row tile and the partial groups of a block.
TEST_P(FusedCtcWalk, PackedScoresAreTheFusedChains) {
  if (Row().ctc_packed == nullptr) GTEST_SKIP() << "the scalar row has no packed score kernel";
  for (int cols : {1, 8, 16, 17, 20, 31, 32, 33, 100}) {
    for (int rows : {1, 3, 4, 5, 6, 7, 8, 9, 13, 17}) {
      for (int K : {1, 3, 64}) {
        const auto A = KernelValues(static_cast<size_t>(rows) * K, cols * 7 + rows);
        const auto W = KernelValues(static_cast<size_t>(K) * cols, cols + K);
        const auto bias = KernelValues(cols, 5);
        const auto packed = PackedCtcWeights(W.data(), K, cols);
        for (const float* b : {bias.data(), static_cast<const float*>(nullptr)}) {
          std::vector<float> got(static_cast<size_t>(rows) * cols + 4, -9.0f);
          Row().ctc_packed(got.data(), A.data(), packed->data(), b, rows, cols, K, nullptr, nullptr,
                           nullptr);
          std::vector<float> want = Scores(true, A, W, b, rows, K, cols);
          want.resize(got.size(), -9.0f);
          ASSERT_TRUE(SameBits(got, want)) << rows << "x" << cols << " K " << K;
        }
      }
    }
  }
}

// The AVX-512 projection's tall tile takes the forms its switches give: named registers unless
// DIRUV_DISABLE_AVX512_CTC_NAMED, two k steps unless DIRUV_DISABLE_CTC_K2, the A-pack (for 8 rows
// or more and K up to 1024) and the prefetch only when their pairs opt in; every form gives the
// fused chains' bits, in both modes.
TEST_P(FusedCtcWalk, TallTileForms) {
  if (Row().isa != Isa::kAvx512) GTEST_SKIP() << "the forms are the AVX-512 tile's";
  const bool named = !SwitchPresent(switches::kDisableAvx512CtcNamed);
  const bool k2 = !SwitchPresent(switches::kDisableCtcK2);
  const bool apack = SwitchOptIn(switches::kEnableCtcApack, switches::kDisableCtcApack);
  const bool prefetch = SwitchOptIn(switches::kEnableCtcPrefetch, switches::kDisableCtcPrefetch);
  const std::string form = std::string(named ? "named" : "indexed") + (k2 ? " k2" : " k1");
  for (int rows : {7, 8, 17}) {
    for (int K : {1, 65, 1025}) {
      const int cols = 100;
      const auto A = KernelValues(static_cast<size_t>(rows) * K, rows + K);
      const auto W = KernelValues(static_cast<size_t>(K) * cols, K + 3);
      const auto bias = KernelValues(cols, 6);
      const auto packed = PackedCtcWeights(W.data(), K, cols);
      std::vector<std::string> want_steps;
      if (rows >= 8) want_steps.push_back(form);
      if (apack && rows >= 8 && K <= 1024) want_steps.push_back("a-pack");
      if (prefetch) want_steps.push_back("prefetch");
      std::vector<float> got(static_cast<size_t>(rows) * cols);
      VariantTrace trace;
      Row().ctc_packed(got.data(), A.data(), packed->data(), bias.data(), rows, cols, K, nullptr,
                       nullptr, nullptr);
      EXPECT_EQ(trace.Of("Avx512GemmCtcTop1"), want_steps) << rows << " rows, K " << K;
      const auto want = Scores(true, A, W, bias.data(), rows, K, cols);
      EXPECT_TRUE(SameBits(got, want)) << rows << " rows, K " << K;
      std::vector<int> best(rows);
      std::vector<float> max(rows), sum(rows);
      Row().ctc_packed(nullptr, A.data(), packed->data(), bias.data(), rows, cols, K, best.data(),
                       max.data(), sum.data());
      for (int r = 0; r < rows; ++r) {
        const int top = ScalarArgmaxRow(want.data() + static_cast<size_t>(r) * cols, cols);
        EXPECT_EQ(best[r], top) << rows << " rows, K " << K << ", row " << r;
        EXPECT_EQ(max[r], want[static_cast<size_t>(r) * cols + top]);
      }
    }
  }
}

// The online state: the lowest column of the maximum, the maximum's bits, the sum of exp within
// 1e-5 relative; 9 rows (a tall tile and its leftovers), 20 columns (a half-empty last group).
TEST_P(FusedCtcWalk, OnlineStateOfEveryRow) {
  const bool fused = Row().isa != Isa::kScalar;
  for (int cols : {1, 17, 20, 32, 33, 100, 6625}) {
    for (int rows : {1, 9, 13}) {
      const int K = 24;
      const auto A = KernelValues(static_cast<size_t>(rows) * K, cols + rows);
      auto W = KernelValues(static_cast<size_t>(K) * cols, cols * 3);
      const auto bias = KernelValues(cols, 8);
      const auto packed = PackedCtcWeights(W.data(), K, cols);
      std::vector<int> best(rows, -1);
      std::vector<float> max(rows), sum(rows);
      Row().ctc_online(nullptr, A.data(), packed->data(), bias.data(), rows, cols, K, best.data(),
                       max.data(), sum.data());
      const auto scores = Scores(fused, A, W, bias.data(), rows, K, cols);
      for (int r = 0; r < rows; ++r) {
        const float* x = scores.data() + static_cast<size_t>(r) * cols;
        const int top = ScalarArgmaxRow(x, cols);
        double s = 0.0;
        for (int j = 0; j < cols; ++j) s += std::exp(static_cast<double>(x[j]) - x[top]);
        ASSERT_EQ(best[r], top) << rows << "x" << cols << " row " << r;
        ASSERT_EQ(max[r], x[top]) << rows << "x" << cols << " row " << r;
        ASSERT_NEAR(sum[r], s, 1e-5 * s) << rows << "x" << cols << " row " << r;
      }
    }
  }
}

TEST_P(FusedCtcWalk, ScoreBlocksOverUnpackedWeights) {
  if (Row().ctc_block_rows == nullptr)
    GTEST_SKIP() << "this row computes its blocks in scalar code";
  const int N = 300, K = 19;
  const auto W = KernelValues(static_cast<size_t>(K) * N, 4);
  const auto bias = KernelValues(N, 6);
  for (int rows : {1, 3, 4, 8, 9}) {
    for (int c0 : {0, 37}) {
      for (int cols : {1, 16, 17, 256 - 37}) {
        const auto A = KernelValues(static_cast<size_t>(rows) * K, rows + cols);
        std::vector<float> got(static_cast<size_t>(rows) * cols + 3, -9.0f);
        Row().ctc_block_rows(got.data(), A.data(), W.data() + c0, bias.data() + c0, rows, cols, K,
                             N);
        const auto all = Scores(true, A, W, bias.data(), rows, K, N);
        std::vector<float> want(got.size(), -9.0f);
        for (int r = 0; r < rows; ++r) {
          for (int j = 0; j < cols; ++j) want[r * cols + j] = all[r * N + c0 + j];
        }
        ASSERT_TRUE(SameBits(got, want)) << rows << "x" << cols << " from " << c0;
      }
    }
  }
  std::vector<float> untouched(8, -9.0f);
  const auto A = KernelValues(8, 1);
  Row().ctc_block_rows(untouched.data(), A.data(), W.data(), nullptr, 1, 8, K, 7);  // ldW < cols
  Row().ctc_block_rows(untouched.data(), A.data(), W.data(), nullptr, 1, 8, 0, N);
  EXPECT_EQ(untouched, std::vector<float>(8, -9.0f));
}

// The row's softmax sum: 16 lanes at a time by the vector exp, the last n mod 16 terms by the
// library exp; within 1e-6 relative of the sum in double precision; nothing for no row.
TEST_P(FusedCtcWalk, ExpSumOfARow) {
  if (Row().exp_sum == nullptr) GTEST_SKIP() << "the " << Row().name << " row sums in scalar code";
  EXPECT_EQ(Row().exp_sum(std::vector<float>(16, 2.5f).data(), 16, 2.5f), 16.0f);
  const std::vector<float> x = KernelValues(6625, 31);
  for (int n : {16, 17, 20, 31, 32, 33, 6625}) {
    const float top = x[ScalarArgmaxRow(x.data(), n)];
    double exact = 0.0;
    for (int j = 0; j < n; ++j) exact += std::exp(static_cast<double>(x[j]) - top);
    EXPECT_NEAR(Row().exp_sum(x.data(), n, top), exact, 1e-6 * exact) << n;
    // The tail is the library's: the sum of 20 is the sum of 16 plus four plain terms.
    if (n == 20) {
      float tail = Row().exp_sum(x.data(), 16, top);
      for (int j = 16; j < 20; ++j) tail += std::exp(x[j] - top);
      EXPECT_EQ(Row().exp_sum(x.data(), 20, top), tail);
    }
  }
  EXPECT_EQ(Row().exp_sum(nullptr, 16, 0.0f), 0.0f);
  EXPECT_EQ(Row().exp_sum(x.data(), 0, 0.0f), 0.0f);
}

TAVIX_WALK_VARIANTS(FusedCtcWalk, V, GemmCtcVariants());

// The cache keeps the packing of owned weights and hands it out again; weights no one owns are
// packed at every call, and weights freed and replaced at the same address (a reused arena) get
// a new packing with their new owner.
TEST(PackedCtcWeights, OwnerGenerationKeysTheCache) {
  const int K = 64, N = 2100;
  std::vector<float> arena = KernelValues(static_cast<size_t>(K) * N, 1);
  EXPECT_NE(PackedCtcWeights(arena.data(), K, N), PackedCtcWeights(arena.data(), K, N))
      << "no owner: packed anew";
  auto owner = std::make_unique<WeightRegistration>(arena.data(), arena.size());
  const auto first = PackedCtcWeights(arena.data(), K, N);
  EXPECT_EQ(first, PackedCtcWeights(arena.data(), K, N));
  EXPECT_EQ((*first)[(1 * K + 2) * 32 + 3], arena[2 * N + 32 + 3]);
  EXPECT_EQ((*first)[(65 * K + 0) * 32 + 20], 0.0f) << "lanes past N are zero";

  const Head h{2, 20, K, N};
  const Inputs a = InputsFor(h, 11);
  std::vector<int> first_classes(40), classes(40);
  std::vector<float> probs(40);
  GemmCtcTop1(first_classes.data(), probs.data(), a.A.data(), arena.data(), a.bias.data(), 40, K, N,
              20);
  // Model A is released and model B's weights land where A's were.
  owner.reset();
  const float* where = arena.data();
  const Inputs b = InputsFor(h, 12);
  arena = b.W;
  ASSERT_EQ(arena.data(), where);
  owner = std::make_unique<WeightRegistration>(arena.data(), arena.size());
  EXPECT_NE(PackedCtcWeights(arena.data(), K, N), first);
  std::vector<float> want_probs(40);
  std::vector<int> want(40);
  GemmCtcTop1(classes.data(), probs.data(), a.A.data(), arena.data(), a.bias.data(), 40, K, N, 20);
  const bool fused = ChosenGemmCtcVariant().isa != Isa::kScalar;
  const auto scores = Scores(fused, a.A, arena, a.bias.data(), 40, K, N);
  CtcTop1Scalar(want.data(), want_probs.data(), scores.data(), 40, 20, N);
  EXPECT_EQ(classes, want);
  EXPECT_NE(classes, first_classes) << "the weights differ, so should some classes";
}

// Read at every call: a power of two up to 32 replaces the computed count, anything else is
// ignored.
TEST(FusedCtcTileRows, TheSwitchNamesAPowerOfTwo) {
  const char* name = switches::kFusedTerminalCtcTileRows.name;
  const char* saved = std::getenv(name);
  const std::string kept = saved != nullptr ? saved : "";
  unsetenv(name);
  EXPECT_EQ(FusedCtcTileRows(120, 6625), 8);
  EXPECT_EQ(FusedCtcTileRows(384, 1024), 32);
  EXPECT_EQ(FusedCtcTileRows(120, 97), 4);
  struct Case {
    const char* value;
    int want;
  };
  for (const Case& c : {Case{"16", 16}, Case{"1", 1}, Case{"32", 32}, Case{"12", 8}, Case{"16x", 8},
                        Case{"-4", 8}, Case{"", 8}, Case{"64", 8}}) {
    setenv(name, c.value, 1);
    EXPECT_EQ(FusedCtcTileRows(120, 6625), c.want) << "'" << c.value << "'";
  }
  if (saved != nullptr) {
    setenv(name, kept.c_str(), 1);
  } else {
    unsetenv(name);
  }
}

}  // namespace
}  // namespace tavix::detail::kernels::fused_ctc_walk
