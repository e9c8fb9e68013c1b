// The fused class projection and top-1 step of the recogniser's head, without the whole
// steps x vocabulary score matrix: the strategies, the packed-weight cache, the vocabulary split
// of a single sequence and its merge, and the scalar online kernel. Built without instruction-set
// flags; the vector kernels arrive as pointers of their row.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include "recognizer/kernels/gemm_ctc/ctc.h"
#include "recognizer/kernels/gemm_ctc/gemm_ctc_variants.h"
#include "recognizer/runtime/parallel_executor.h"
#include "recognizer/runtime/switches.h"
#include "recognizer/runtime/variant_trace.h"
#include "recognizer/runtime/weight_owners.h"

namespace tavix::detail::kernels {
namespace {

// Width in columns of one packed weight block. PackedCtcWeights, the scalar kernel and the split's
// pointer arithmetic all count on the same value, so it can't change in one place alone.
constexpr int kBlock = 32;
// A fixed number of parts rather than one per thread: each part is computed on its own and merged
// in order of p, so how the executor groups the parts doesn't change the result.
constexpr int kVocabularyParts = 8;

// The row of the table whose kernels a head entry runs.
const GemmCtcVariant& RowOf(Isa isa) {
  // A linear search by isa. When the table has no such row, the first row runs instead, and the
  // path choice then follows that row's isa, not the one asked for.
  for (const GemmCtcVariant& row : GemmCtcVariants()) {
    if (row.isa == isa) return row;
  }
  return GemmCtcVariants().front();
}

enum class Path {
  kOnline,          // packed weights, each row's running state; no score stored
  kScores,          // packed weights, one sequence's scores at a time
  kPackedRowTiles,  // packed weights, tiles of rows through a score buffer (AVX-512 only)
  // unpacked weights, 256 columns at a time, into one sequence's full scores
  kVocabularyBlocks,
  kRowTiles,  // the default: the row's matrix product over tiles of rows
};

const char* PathName(Path p) {
  switch (p) {
    case Path::kOnline:
      return "online";
    case Path::kScores:
      return "scores";
    case Path::kPackedRowTiles:
      return "packed row tiles";
    case Path::kVocabularyBlocks:
      return "vocabulary blocks";
    case Path::kRowTiles:
      return "row tiles";
  }
  return "row tiles";
}

struct Switches {
  bool vocab_block = SwitchOptIn(switches::kEnableCtcVocabBlock, switches::kDisableCtcVocabBlock);
  bool packed_off = SwitchPresent(switches::kDisableCtcPackedB);
  bool split_off = SwitchPresent(switches::kDisableCtcVocabSplit);
  bool full_m_off = SwitchPresent(switches::kDisableCtcPackedFullM);
  bool online_off = SwitchPresent(switches::kDisableCtcOnline);
  bool avx2_online_off = SwitchPresent(switches::kDisableAvx2CtcOnline);
};

// The static is built on the first call, so these switches are read once per process; changing one
// later has no effect here.
const Switches& CtcSwitches() {
  static const Switches s;
  return s;
}

}  // namespace

int FusedCtcTileRows(int K, int N) {
  // K 384 with N 1024 gives 32 rows, K 120 with N 6625 gives 8, and K 16 with N 97 gives 4.
  int tile = K >= 384 && N >= 1024 ? 32 : (N >= 2048 && K >= 64 ? 8 : 4);
  if (auto v = SwitchWholeInt(switches::kFusedTerminalCtcTileRows, 1, 32)) {
    // A power of two shares no bit with the number below it: 8 & 7 is 0, so 8 is taken, while 6 &
    // 5 is 4, so 6 is ignored and the size chosen from K and N stays.
    if ((*v & (*v - 1)) == 0) tile = static_cast<int>(*v);  // 1, 2, 4, 8, 16 or 32
  }
  return tile;
}

namespace {

// The scalar arg-max keeps column 0 when its score is NaN, whatever follows; the online state
// leaves NaN out, so the finishing step asks for column 0's score on its own (its NaN does not
// depend on the order of the sum).
bool ColumnZeroIsNaN(const float* a, const float* W, const float* bias, int K, int N) {
  // Column 0 of the unpacked weights is read with a stride of N, which is why the online paths
  // still need W beside the packed copy.
  float s = bias != nullptr ? bias[0] : 0.0f;
  for (int k = 0; k < K; ++k) s += a[k] * W[static_cast<int64_t>(k) * N];
  return std::isnan(s);
}

// The step rule on a finished online state.
int Finish(int best, float sum, int previous, int* index, float* prob, int row) {
  index[row] = best;
  // sum holds exp(x - max) over the row, so 1 / sum is the top class's softmax probability: scores
  // 2 and 1 give 1 / (1 + 0.368) = 0.731. Blank (class 0) and a repeat of the previous step get 0,
  // so classes 7, 7, 0, 7 keep a probability only at the first and last step. A NaN sum fails the
  // > 0 test and also gives 0.
  prob[row] = best != 0 && best != previous && sum > 0.0f ? 1.0f / sum : 0.0f;
  return best;
}

// The arguments of one call plus the chosen path. It owns nothing and its methods are const, so
// several workers can share one Head; their scratch buffers are locals of Sequences.
struct Head {
  const GemmCtcVariant& kernels;
  Path path;
  int* index;
  float* prob;
  const float* A;
  const float* W;
  const float* bias;
  int K, N, T, tile;

  // Sequences [begin, end), each from its own first step.
  void Sequences(int begin, int end) const {
    // Holding the shared pointer keeps the packed weights alive for the whole run, even if another
    // call replaces the cache entry meanwhile.
    std::shared_ptr<const std::vector<float>> packed;
    if (path == Path::kOnline || path == Path::kScores || path == Path::kPackedRowTiles) {
      packed = PackedCtcWeights(W, K, N);
    }
    std::vector<int> best;
    std::vector<float> max, sum, scores, block;
    // The online path never has a row of scores to sum over, so it needs no exp-sum kernel.
    const ExpSumRow exp_sum = path == Path::kOnline ? nullptr : CtcTop1RowExpSum(kernels);
    if (path == Path::kOnline) {
      best.resize(T);
      max.resize(T);
      sum.resize(T);
    } else if (path == Path::kScores || path == Path::kVocabularyBlocks) {
      scores.assign(static_cast<size_t>(T) * N, 0.0f);
      if (path == Path::kVocabularyBlocks) block.resize(static_cast<size_t>(tile) * 256);
    } else {
      // The tile paths reuse one buffer of tile rows, so each tile must go through step_rows
      // before the next overwrites it.
      scores.resize(static_cast<size_t>(tile) * N);
    }
    for (int s = begin; s < end; ++s) {
      const float* a = A + static_cast<int64_t>(s) * T * K;
      int* seq_index = index + static_cast<int64_t>(s) * T;
      float* seq_prob = prob + static_cast<int64_t>(s) * T;
      // No class is -1, so the first step of a sequence can't count as a repeat. Resetting it here
      // also makes sequences independent, which lets them be split between workers.
      int previous = -1;
      // previous is captured by reference, so the repeat rule carries on across tiles: the first
      // row of a tile is compared with the last row of the tile before.
      auto step_rows = [&](const float* rows_scores, int first, int count) {
        for (int r = 0; r < count; ++r) {
          previous = CtcTop1RowWith(kernels.argmax, exp_sum, seq_index, seq_prob, first + r,
                                    previous, rows_scores + static_cast<int64_t>(r) * N, N);
        }
      };
      switch (path) {
        case Path::kOnline:
          // With a null score pointer the kernel leaves only best, max and sum for each row; the
          // other packed paths pass a score buffer and null state instead.
          kernels.ctc_packed(nullptr, a, packed->data(), bias, T, N, K, best.data(), max.data(),
                             sum.data());
          for (int t = 0; t < T; ++t) {
            const bool pinned = ColumnZeroIsNaN(a + static_cast<int64_t>(t) * K, W, bias, K, N);
            // The state's sum is used even when the class is pinned to 0, since Finish gives class
            // 0 a probability of 0 whatever the sum.
            previous = Finish(pinned ? 0 : best[t], sum[t], previous, seq_index, seq_prob, t);
          }
          break;
        case Path::kScores:
          kernels.ctc_packed(scores.data(), a, packed->data(), bias, T, N, K, nullptr, nullptr,
                             nullptr);
          step_rows(scores.data(), 0, T);
          break;
        case Path::kPackedRowTiles:
          for (int r0 = 0; r0 < T; r0 += tile) {
            // The last tile may be short: T 40 with a tile of 32 runs 32 rows, then 8.
            const int rows = std::min(tile, T - r0);
            kernels.ctc_packed(scores.data(), a + static_cast<int64_t>(r0) * K, packed->data(),
                               bias, rows, N, K, nullptr, nullptr, nullptr);
            step_rows(scores.data(), r0, rows);
          }
          break;
        case Path::kVocabularyBlocks:
          VocabularyBlocks(a, scores.data(), block.data());
          step_rows(scores.data(), 0, T);
          break;
        case Path::kRowTiles:
          for (int r0 = 0; r0 < T; r0 += tile) {
            const int rows = std::min(tile, T - r0);
            kernels.gemm(scores.data(), a + static_cast<int64_t>(r0) * K, W, bias, rows, N, K);
            step_rows(scores.data(), r0, rows);
          }
          break;
      }
    }
  }

  // One sequence's scores in blocks of 256 columns by tile rows, from the unpacked weights.
  void VocabularyBlocks(const float* a, float* scores, float* block) const {
    // Columns are the outer loop, so no row is complete until the last block is done and the
    // caller can take the steps only afterwards. N 2100 makes eight blocks of 256 and one of 52.
    for (int c0 = 0; c0 < N; c0 += 256) {
      const int cols = std::min(256, N - c0);
      for (int r0 = 0; r0 < T; r0 += tile) {
        const int rows = std::min(tile, T - r0);
        const float* a_rows = a + static_cast<int64_t>(r0) * K;
        const float* b = bias != nullptr ? bias + c0 : nullptr;
        // A row of the table may have no block kernel; the plain loop below then fills the same
        // layout, rows by cols without gaps, multiplying and adding in separate steps.
        if (kernels.ctc_block_rows != nullptr) {
          kernels.ctc_block_rows(block, a_rows, W + c0, b, rows, cols, K, N);
        } else {
          for (int r = 0; r < rows; ++r) {
            for (int l = 0; l < cols; ++l) {
              float v = b != nullptr ? b[l] : 0.0f;
              for (int k = 0; k < K; ++k) {
                const float p = a_rows[static_cast<int64_t>(r) * K + k] *
                                W[static_cast<int64_t>(k) * N + c0 + l];
                v += p;
              }
              block[r * cols + l] = v;
            }
          }
        }
        for (int r = 0; r < rows; ++r) {
          // The block is dense with a stride of cols, while the scores have a stride of N, so each
          // row is copied to its own column offset.
          std::copy_n(block + r * cols, cols, scores + static_cast<int64_t>(r0 + r) * N + c0);
        }
      }
    }
  }

  // One sequence split over eight parts of the vocabulary, each a run of whole packed blocks,
  // merged as the online rule merges groups: the earlier part wins a tie.
  void VocabularySplit() const {
    const auto packed = PackedCtcWeights(W, K, N);
    const int nb = (N + kBlock - 1) / kBlock;
    std::vector<int> best(static_cast<size_t>(kVocabularyParts) * T);
    std::vector<float> max(best.size()), sum(best.size());
    MainExecutor().Run(
        kVocabularyParts,
        [&](int begin, int end) {
          for (int p = begin; p < end; ++p) {
            // Integer bounds cover every block once without gaps. N 6625 has 208 blocks, 26 per
            // part; the last part starts at column 5824 and min(6656, 6625) cuts it to 801
            // columns, leaving the padding out.
            const int first = p * nb / kVocabularyParts, last = (p + 1) * nb / kVocabularyParts;
            // Each part writes its own run of T entries in the three arrays, so the workers need
            // no lock.
            int* part_best = best.data() + static_cast<size_t>(p) * T;
            float* part_max = max.data() + static_cast<size_t>(p) * T;
            float* part_sum = sum.data() + static_cast<size_t>(p) * T;
            // An empty part gets neutral values: a maximum of minus infinity never beats top, and
            // a sum of 0 is skipped in the merge.
            if (first == last) {
              std::fill_n(part_best, T, 0);
              std::fill_n(part_max, T, -std::numeric_limits<float>::infinity());
              std::fill_n(part_sum, T, 0.0f);
              continue;
            }
            const int c0 = kBlock * first;
            const int cols = std::min(kBlock * last, N) - c0;
            kernels.ctc_online(
                nullptr, A, packed->data() + static_cast<int64_t>(first) * K * kBlock,
                bias != nullptr ? bias + c0 : nullptr, T, cols, K, part_best, part_max, part_sum);
            // The kernel counts columns from the start of its part; adding c0 turns that into a
            // class of the whole vocabulary.
            for (int t = 0; t < T; ++t) part_best[t] += c0;
          }
        },
        true);
    int previous = -1;
    for (int t = 0; t < T; ++t) {
      float top = -std::numeric_limits<float>::infinity();
      int chosen = 0;
      for (int p = 0; p < kVocabularyParts; ++p) {
        // Strictly greater, so an equal maximum in a later part doesn't replace the earlier class.
        if (max[p * T + t] > top) {
          top = max[p * T + t];
          chosen = best[p * T + t];
        }
      }
      float s = 0.0f;
      for (int p = 0; p < kVocabularyParts; ++p) {
        // Each part's sum is relative to its own maximum, so it is rescaled to the overall one
        // before adding. Maxima 3 and 1 with sums 1.5 and 2 give 1.5 + 2 * exp(-2) = 1.77, a
        // probability of about 0.56.
        if (sum[p * T + t] > 0.0f) s += sum[p * T + t] * std::exp(max[p * T + t] - top);
      }
      if (ColumnZeroIsNaN(A + static_cast<int64_t>(t) * K, W, bias, K, N)) chosen = 0;
      previous = Finish(chosen, s, previous, index, prob, t);
    }
  }
};

void RunGemmCtcTop1(const GemmCtcVariant& kernels, int* index, float* prob, const float* A,
                    const float* W, const float* bias, int M, int K, int N, int T) {
  // M counts the rows of all sequences together and must be a whole multiple of T. Bad arguments
  // return with the outputs untouched, and T <= 0 is tested before M % T so that it can't divide
  // by zero.
  if (index == nullptr || prob == nullptr || A == nullptr || W == nullptr || M <= 0 || K <= 0 ||
      N <= 0 || T <= 0 || M % T != 0) {
    return;
  }
  const Switches& sw = CtcSwitches();
  const int sequences = M / T;
  const int tile = FusedCtcTileRows(K, N);
  const bool vocabulary_block = sw.vocab_block && N >= 2048 && K >= 64 && T >= 16 && tile >= 8;
  const bool packed = !sw.packed_off && N >= 2048 && K >= 64 && T >= 16;
  const bool split_allowed = !sw.split_off && !sw.full_m_off && !sw.online_off;
  // Widened to 64 bits before multiplying: 6625 * 384 * 1000 is about 2.5 billion, more than an
  // int holds.
  const uint64_t work = static_cast<uint64_t>(N) * K * M;

  Path path = Path::kRowTiles;
  // Packed paths come first, so an AVX-512 or AVX2 row reaches the vocabulary blocks only when
  // packing is switched off.
  if (packed && kernels.isa == Isa::kAvx512) {
    path = sw.full_m_off ? Path::kPackedRowTiles : (sw.online_off ? Path::kScores : Path::kOnline);
  } else if (packed && kernels.isa == Isa::kAvx2) {
    path = sw.avx2_online_off ? Path::kScores : Path::kOnline;
  } else if (vocabulary_block) {
    path = Path::kVocabularyBlocks;
  }
  const Head head{kernels, path, index, prob, A, W, bias, K, N, T, tile};
  // A single sequence can't be shared out by sequence, so a large vocabulary is divided instead.
  // This replaces the path chosen above.
  if (split_allowed && sequences == 1 && packed && N >= 4096 && work >= 65536) {
    TraceVariant("GemmCtcTop1", "vocabulary split");
    head.VocabularySplit();
    return;
  }
  TraceVariant("GemmCtcTop1", PathName(path));
  const bool parallel = sequences >= 2 && work >= 65536;
  RunSplitIf(parallel, sequences, [&](int begin, int end) { head.Sequences(begin, end); });
}

// Address and shape can't tell new weights from old ones at a reused address, so the generation is
// part of the key.
struct PackKey {
  const float* W = nullptr;
  int K = 0, N = 0;
  uint64_t generation = 0;
  bool operator==(const PackKey&) const = default;
};

}  // namespace

// Keeps one packed matrix at a time. The lock is held while packing, so threads that ask for the
// same owned weights together pack them once. Callers share the result and must hold the pointer
// while they read it.
std::shared_ptr<const std::vector<float>> PackedCtcWeights(const float* W, int K, int N) {
  if (W == nullptr || K <= 0 || N <= 0) return nullptr;
  const PackKey key{W, K, N, WeightGeneration(W, static_cast<size_t>(K) * N)};
  static std::mutex mutex;
  static std::shared_ptr<const std::vector<float>> cached;
  static PackKey cached_key;
  std::lock_guard lock(mutex);
  if (key.generation != 0 && cached != nullptr && cached_key == key) return cached;
  const int nb = (N + kBlock - 1) / kBlock;
  // Zero filled because the last block may be narrower than 32 columns; its unused lanes stay 0.
  auto packing = std::make_shared<std::vector<float>>(static_cast<size_t>(K) * nb * kBlock, 0.0f);
  for (int b = 0; b < nb; ++b) {
    const int width = std::min(kBlock, N - kBlock * b);
    for (int k = 0; k < K; ++k) {
      // Block by block, K runs of 32 columns each. With K 2 and N 70, row 1 of column 65 is lane 1
      // of block 2, at (2 * 2 + 1) * 32 + 1 = 161.
      std::copy_n(W + static_cast<int64_t>(k) * N + kBlock * b, width,
                  packing->data() + (static_cast<int64_t>(b) * K + k) * kBlock);
    }
  }
  if (key.generation == 0) return packing;  // owned by no one: never kept
  cached = packing;
  cached_key = key;
  return cached;
}

void ScalarGemmCtcTop1(const float* A, const float* packed, const float* bias, int rows, int cols,
                       int K, int* best, float* max, float* sum) {
  if (A == nullptr || packed == nullptr || best == nullptr || max == nullptr || sum == nullptr ||
      rows < 1 || cols < 1 || K < 1) {
    return;
  }
  // Scores are kept in whole blocks so that the inner loop always runs 32 lanes; the lanes past
  // cols are computed but never read below.
  const int nbc = (cols + kBlock - 1) / kBlock;
  const int width = nbc * kBlock;
  std::vector<float> scores(static_cast<size_t>(rows) * width, 0.0f);
  for (int b = 0; b < nbc; ++b) {
    float start[kBlock] = {};
    for (int l = 0; l < kBlock && kBlock * b + l < cols; ++l) {
      start[l] = bias != nullptr ? bias[kBlock * b + l] : 0.0f;
    }
    for (int r = 0; r < rows; ++r) {
      float* out = scores.data() + static_cast<int64_t>(r) * width + kBlock * b;
      std::copy_n(start, kBlock, out);
      for (int k = 0; k < K; ++k) {
        const float a = A[static_cast<int64_t>(r) * K + k];
        const float* w = packed + (static_cast<int64_t>(b) * K + k) * kBlock;
        for (int l = 0; l < kBlock; ++l) {
          const float p = w[l] * a;
          out[l] += p;
        }
      }
    }
  }
  for (int r = 0; r < rows; ++r) {
    const float* x = scores.data() + static_cast<int64_t>(r) * width;
    const int top = ScalarArgmaxRow(x, cols);
    // A finite start matters when every score is minus infinity: x - m is then minus infinity and
    // its exp 0, where subtracting minus infinity from itself would give NaN. NaN scores fail the
    // comparison and never become the maximum.
    float m = -FLT_MAX;
    for (int j = 0; j < cols; ++j) {
      if (x[j] > m) m = x[j];
    }
    float s = 0.0f;
    for (int j = 0; j < cols; ++j) s += std::exp(x[j] - m);
    best[r] = top;
    max[r] = m;
    sum[r] = s;
  }
}

// Takes the same arguments as the ctc_online kernels; the unnamed first one is their score output,
// which this version never fills.
void ScalarGemmCtcTop1Online(float*, const float* A, const float* packed, const float* bias,
                             int rows, int cols, int K, int* best, float* max, float* sum) {
  ScalarGemmCtcTop1(A, packed, bias, rows, cols, K, best, max, sum);
}

void GemmCtcTop1Scalar(int* classes, float* probs, const float* A, const float* W,
                       const float* bias, int rows, int K, int V, int T) {
  // The public order differs in names: V is passed as N, and rows, the steps of all sequences
  // together, as M.
  RunGemmCtcTop1(RowOf(Isa::kScalar), classes, probs, A, W, bias, rows, K, V, T);
}

void GemmCtcTop1Avx2(int* classes, float* probs, const float* A, const float* W, const float* bias,
                     int rows, int K, int V, int T) {
  RunGemmCtcTop1(RowOf(Isa::kAvx2), classes, probs, A, W, bias, rows, K, V, T);
}

void GemmCtcTop1Avx512(int* classes, float* probs, const float* A, const float* W,
                       const float* bias, int rows, int K, int V, int T) {
  RunGemmCtcTop1(RowOf(Isa::kAvx512), classes, probs, A, W, bias, rows, K, V, T);
}

}  // namespace tavix::detail::kernels
