// The AVX-512 variant of Adiantum's stream kernel: the AVX2 kernel's eight blocks per step on
// 256-bit registers, with AVX-512VL's rotate instruction in place of shifts and shuffles and its
// 32 registers holding the whole state. The NH kernel stays AVX2's: rotations are all this adds.
// As in the AVX2 file, every header comes before the target pragma.
#include <immintrin.h>

#include <cstring>

#include "core/base/secret.h"
#include "core/crypto/adiantum_chacha.h"
#include "core/crypto/adiantum_variants.h"

#if NORVALET_ADIANTUM_AVX512

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,avx512f,avx512vl"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512vl")
#endif

namespace norvalet::crypto::detail {
namespace {

constexpr int kDoubleRounds = 6;
constexpr size_t kEightBlocks = 8 * kChaChaBlockSize;

template <int N>
inline __m256i Rotl(__m256i x) {
  return _mm256_rol_epi32(x, N);
}

inline void QuarterRound(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  a = _mm256_add_epi32(a, b);
  d = Rotl<16>(_mm256_xor_si256(d, a));
  c = _mm256_add_epi32(c, d);
  b = Rotl<12>(_mm256_xor_si256(b, c));
  a = _mm256_add_epi32(a, b);
  d = Rotl<8>(_mm256_xor_si256(d, a));
  c = _mm256_add_epi32(c, d);
  b = Rotl<7>(_mm256_xor_si256(b, c));
}

inline void XorStore(uint8_t* p, __m256i v) {
  auto* q = reinterpret_cast<__m256i*>(p);
  _mm256_storeu_si256(q, _mm256_xor_si256(_mm256_loadu_si256(q), v));
}

// Eight consecutive blocks from counter, lane j of x[i] holding word i of block j.
void XorEightBlocks(const uint32_t s[16], uint64_t counter, uint8_t* data) {
  const __m256i lo = _mm256_add_epi64(_mm256_set1_epi64x(static_cast<long long>(counter)),
                                      _mm256_setr_epi64x(0, 1, 2, 3));
  const __m256i hi = _mm256_add_epi64(lo, _mm256_set1_epi64x(4));
  // Low and high words of the eight 64-bit counters, in block order.
  const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const __m256i lo_split = _mm256_permutevar8x32_epi32(lo, order);
  const __m256i hi_split = _mm256_permutevar8x32_epi32(hi, order);
  const __m256i counter_lo = _mm256_permute2x128_si256(lo_split, hi_split, 0x20);
  const __m256i counter_hi = _mm256_permute2x128_si256(lo_split, hi_split, 0x31);

  __m256i x[16];
  for (int i = 0; i < 16; ++i) x[i] = _mm256_set1_epi32(static_cast<int>(s[i]));
  x[12] = counter_lo;
  x[13] = counter_hi;
  for (int r = 0; r < kDoubleRounds; ++r) {
    QuarterRound(x[0], x[4], x[8], x[12]);
    QuarterRound(x[1], x[5], x[9], x[13]);
    QuarterRound(x[2], x[6], x[10], x[14]);
    QuarterRound(x[3], x[7], x[11], x[15]);
    QuarterRound(x[0], x[5], x[10], x[15]);
    QuarterRound(x[1], x[6], x[11], x[12]);
    QuarterRound(x[2], x[7], x[8], x[13]);
    QuarterRound(x[3], x[4], x[9], x[14]);
  }
  // The input words again, broadcast from memory rather than kept in registers all along.
  for (int i = 0; i < 16; ++i) {
    if (i == 12 || i == 13) continue;
    const __m256i word = _mm256_broadcastd_epi32(
        _mm_cvtsi32_si128(static_cast<int>(reinterpret_cast<const volatile uint32_t*>(s)[i])));
    x[i] = _mm256_add_epi32(x[i], word);
  }
  x[12] = _mm256_add_epi32(x[12], counter_lo);
  x[13] = _mm256_add_epi32(x[13], counter_hi);

  // Transposing within each 128-bit half leaves, for word group g and b < 4, the words
  // 4g..4g+3 of block b in the low half and those of block b + 4 in the high half.
  __m256i group[4][4];
  for (int g = 0; g < 4; ++g) {
    const __m256i t0 = _mm256_unpacklo_epi32(x[4 * g], x[4 * g + 1]);
    const __m256i t1 = _mm256_unpacklo_epi32(x[4 * g + 2], x[4 * g + 3]);
    const __m256i t2 = _mm256_unpackhi_epi32(x[4 * g], x[4 * g + 1]);
    const __m256i t3 = _mm256_unpackhi_epi32(x[4 * g + 2], x[4 * g + 3]);
    group[g][0] = _mm256_unpacklo_epi64(t0, t1);
    group[g][1] = _mm256_unpackhi_epi64(t0, t1);
    group[g][2] = _mm256_unpacklo_epi64(t2, t3);
    group[g][3] = _mm256_unpackhi_epi64(t2, t3);
  }
  for (int b = 0; b < 4; ++b) {
    uint8_t* low = data + kChaChaBlockSize * b;
    uint8_t* high = data + kChaChaBlockSize * (b + 4);
    XorStore(low, _mm256_permute2x128_si256(group[0][b], group[1][b], 0x20));
    XorStore(low + 32, _mm256_permute2x128_si256(group[2][b], group[3][b], 0x20));
    XorStore(high, _mm256_permute2x128_si256(group[0][b], group[1][b], 0x31));
    XorStore(high + 32, _mm256_permute2x128_si256(group[2][b], group[3][b], 0x31));
  }
}

}  // namespace

void ChaCha12XorAvx512(const uint32_t state[16], uint8_t* data, size_t len) {
  uint64_t counter = uint64_t{state[13]} << 32 | state[12];
  for (; len >= kEightBlocks; len -= kEightBlocks, data += kEightBlocks, counter += 8) {
    XorEightBlocks(state, counter, data);
  }
  if (len > 0) {
    alignas(32) uint8_t stream[kEightBlocks] = {};
    XorEightBlocks(state, counter, stream);
    size_t i = 0;
    for (; i + 32 <= len; i += 32) {
      XorStore(data + i, _mm256_load_si256(reinterpret_cast<const __m256i*>(stream + i)));
    }
    for (; i < len; ++i) data[i] ^= stream[i];
    Wipe(stream, sizeof(stream));
  }
  _mm256_zeroupper();
}

}  // namespace norvalet::crypto::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // NORVALET_ADIANTUM_AVX512
