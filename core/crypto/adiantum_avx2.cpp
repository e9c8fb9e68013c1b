// The AVX2 variant of Adiantum's bulk kernels. Only the functions below this file's target
// pragma use AVX2, and all of them are reached through the variant table after the processor
// said it has AVX2; every header comes before the pragma, so no inline function shared with the
// rest of the program is ever compiled for AVX2.
#include <immintrin.h>

#include <cstring>

#include "core/crypto/adiantum_chacha.h"
#include "core/crypto/adiantum_nh_poly1305.h"
#include "core/crypto/adiantum_variants.h"

#if NORVALET_ADIANTUM_AVX2

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace norvalet::crypto::detail {
namespace {

constexpr int kDoubleRounds = 6;

template <int N>
inline __m256i Rotl(__m256i x) {
  return _mm256_or_si256(_mm256_slli_epi32(x, N), _mm256_srli_epi32(x, 32 - N));
}
// Rotations by whole bytes are one byte shuffle.
inline __m256i Rotl16(__m256i x) {
  return _mm256_shuffle_epi8(
      x, _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4,
                          5, 10, 11, 8, 9, 14, 15, 12, 13));
}
inline __m256i Rotl8(__m256i x) {
  return _mm256_shuffle_epi8(
      x, _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 3, 0, 1, 2, 7, 4, 5,
                          6, 11, 8, 9, 10, 15, 12, 13, 14));
}

inline void QuarterRound(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  a = _mm256_add_epi32(a, b);
  d = Rotl16(_mm256_xor_si256(d, a));
  c = _mm256_add_epi32(c, d);
  b = Rotl<12>(_mm256_xor_si256(b, c));
  a = _mm256_add_epi32(a, b);
  d = Rotl8(_mm256_xor_si256(d, a));
  c = _mm256_add_epi32(c, d);
  b = Rotl<7>(_mm256_xor_si256(b, c));
}

inline void XorStore(uint8_t* p, __m256i v) {
  auto* q = reinterpret_cast<__m256i*>(p);
  _mm256_storeu_si256(q, _mm256_xor_si256(_mm256_loadu_si256(q), v));
}

// Eight consecutive blocks from counter, lane j of x[i] holding word i of block j.
void XorEightBlocks(const uint32_t s[16], uint64_t counter, uint8_t* data, size_t /*len*/) {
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
#pragma GCC unroll 8
    for (const auto& q : kDoubleRoundWords) QuarterRound(x[q[0]], x[q[1]], x[q[2]], x[q[3]]);
  }
  // The input words again, broadcast from memory: sixteen registers hold the state alone.
  for (int i = 0; i < 16; ++i) {
    if (i == 12 || i == 13) continue;
    x[i] = _mm256_add_epi32(x[i], _mm256_set1_epi32(static_cast<int>(s[i])));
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

// One NH pass over two units whose key words were laid out (k0, k2, k1, k3) per unit, against
// message words laid out alike: (m0+k0)*(m2+k2) and (m1+k1)*(m3+k3) per unit.
inline __m256i NhPass(__m256i m, const uint32_t* k) {
  const __m256i t = _mm256_add_epi32(m, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k)));
  return _mm256_mul_epu32(t, _mm256_srli_epi64(t, 32));
}

inline __m256i LoadPairedMessage(const uint8_t* m) {
  const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m));
  return _mm256_shuffle_epi32(raw, 0xd8);  // words 0, 2, 1, 3 of each unit
}

}  // namespace

void ChaCha12XorAvx2(const uint32_t state[16], uint8_t* data, size_t len) {
  ChaCha12XorInSteps(state, data, len, 8, XorEightBlocks, false);
  _mm256_zeroupper();
}

void NhUnitsAvx2(const uint32_t* key, const uint32_t* paired, const uint8_t* m, size_t len,
                 uint64_t sums[4]) {
  constexpr size_t kPair = 2 * kNhUnitSize;
  __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
  for (; len >= 2 * kPair; len -= 2 * kPair, m += 2 * kPair, key += 16, paired += 16) {
    const __m256i a = LoadPairedMessage(m);
    const __m256i b = LoadPairedMessage(m + kPair);
    s0 = _mm256_add_epi64(s0, _mm256_add_epi64(NhPass(a, paired), NhPass(b, paired + 8)));
    s1 = _mm256_add_epi64(s1, _mm256_add_epi64(NhPass(a, paired + 4), NhPass(b, paired + 12)));
    s2 = _mm256_add_epi64(s2, _mm256_add_epi64(NhPass(a, paired + 8), NhPass(b, paired + 16)));
    s3 = _mm256_add_epi64(s3, _mm256_add_epi64(NhPass(a, paired + 12), NhPass(b, paired + 20)));
  }
  for (; len >= kPair; len -= kPair, m += kPair, key += 8, paired += 8) {
    const __m256i a = LoadPairedMessage(m);
    s0 = _mm256_add_epi64(s0, NhPass(a, paired));
    s1 = _mm256_add_epi64(s1, NhPass(a, paired + 4));
    s2 = _mm256_add_epi64(s2, NhPass(a, paired + 8));
    s3 = _mm256_add_epi64(s3, NhPass(a, paired + 12));
  }
  const __m256i lanes[4] = {s0, s1, s2, s3};
  for (size_t pass = 0; pass < kNhPasses; ++pass) {
    alignas(32) uint64_t v[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(v), lanes[pass]);
    sums[pass] += v[0] + v[1] + v[2] + v[3];
  }
  _mm256_zeroupper();
  if (len > 0) NhUnitsPortable(key, paired, m, len, sums);  // one unit left
}

}  // namespace norvalet::crypto::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // NORVALET_ADIANTUM_AVX2
