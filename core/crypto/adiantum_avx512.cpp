// The AVX-512 variant of Adiantum's bulk kernels (F, VL and BW). ChaCha12 runs thirty-two
// blocks per step, as two groups of sixteen in 512-bit registers, with the rotate instruction in
// place of shifts and shuffles; NH runs four units per register. A page's bulk is two such steps,
// the last one stopped short by byte masks, so no keystream goes through memory. As in the AVX2
// file, every header comes before the target pragma, and the functions are only reached through
// the variant table.
#include <immintrin.h>

#include "core/crypto/adiantum_chacha.h"
#include "core/crypto/adiantum_nh_poly1305.h"
#include "core/crypto/adiantum_variants.h"

#if NORVALET_ADIANTUM_AVX512

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,avx512f,avx512vl,avx512bw"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512vl,avx512bw")
// GCC 12's own _mm512_rol_epi32 passes an undefined vector as the unused merge source, and then
// warns about it wherever it is inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace norvalet::crypto::detail {
namespace {

constexpr int kDoubleRounds = 6;
constexpr size_t kGroupBlocks = 16;
constexpr size_t kStepBlocks = 2 * kGroupBlocks;

inline void QuarterRound(__m512i& a, __m512i& b, __m512i& c, __m512i& d) {
  a = _mm512_add_epi32(a, b);
  d = _mm512_rol_epi32(_mm512_xor_si512(d, a), 16);
  c = _mm512_add_epi32(c, d);
  b = _mm512_rol_epi32(_mm512_xor_si512(b, c), 12);
  a = _mm512_add_epi32(a, b);
  d = _mm512_rol_epi32(_mm512_xor_si512(d, a), 8);
  c = _mm512_add_epi32(c, d);
  b = _mm512_rol_epi32(_mm512_xor_si512(b, c), 7);
}

// XORs one 64-byte keystream block into data[0..len), len at most 64; past len nothing is read
// or written.
inline void XorBlock(uint8_t* data, size_t len, __m512i key_stream) {
  if (len >= kChaChaBlockSize) {
    _mm512_storeu_si512(data, _mm512_xor_si512(_mm512_loadu_si512(data), key_stream));
    return;
  }
  const __mmask64 mask = (__mmask64{1} << len) - 1;
  const __m512i in = _mm512_maskz_loadu_epi8(mask, data);
  _mm512_mask_storeu_epi8(data, mask, _mm512_xor_si512(in, key_stream));
}

// The low and the high words of the sixteen 64-bit block counters from `counter`, in block order.
inline void CounterWords(uint64_t counter, __m512i& lo, __m512i& hi) {
  const __m512i c0 = _mm512_add_epi64(_mm512_set1_epi64(static_cast<long long>(counter)),
                                      _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7));
  const __m512i c1 = _mm512_add_epi64(c0, _mm512_set1_epi64(8));
  lo = _mm512_permutex2var_epi32(
      c0, _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30), c1);
  hi = _mm512_permutex2var_epi32(
      c0, _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31), c1);
}

// A group of sixteen consecutive blocks from counter, lane j of x[i] holding word i of block j.
inline void InitGroup(const uint32_t s[16], uint64_t counter, __m512i x[16]) {
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) x[i] = _mm512_set1_epi32(static_cast<int>(s[i]));
  CounterWords(counter, x[12], x[13]);
}

inline void DoubleRound(__m512i x[16]) {
#pragma GCC unroll 8
  for (const auto& q : kDoubleRoundWords) QuarterRound(x[q[0]], x[q[1]], x[q[2]], x[q[3]]);
}

// Adds the input words back into a group after its rounds and XORs its sixteen blocks into
// data[0..len); the input words are loaded again rather than kept in registers all along.
inline void FinishGroup(__m512i x[16], const uint32_t s[16], uint64_t counter, uint8_t* data,
                        size_t len) {
  __m512i counter_lo, counter_hi;
  CounterWords(counter, counter_lo, counter_hi);
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) {
    if (i == 12 || i == 13) continue;
    x[i] = _mm512_add_epi32(x[i], _mm512_set1_epi32(static_cast<int>(s[i])));
  }
  x[12] = _mm512_add_epi32(x[12], counter_lo);
  x[13] = _mm512_add_epi32(x[13], counter_hi);

  // Within each 128-bit lane L, words 4g..4g+3 of block 4L+b end up in quad[g][b].
  __m512i quad[4][4];
#pragma GCC unroll 4
  for (int g = 0; g < 4; ++g) {
    const __m512i t0 = _mm512_unpacklo_epi32(x[4 * g], x[4 * g + 1]);
    const __m512i t1 = _mm512_unpackhi_epi32(x[4 * g], x[4 * g + 1]);
    const __m512i t2 = _mm512_unpacklo_epi32(x[4 * g + 2], x[4 * g + 3]);
    const __m512i t3 = _mm512_unpackhi_epi32(x[4 * g + 2], x[4 * g + 3]);
    quad[g][0] = _mm512_unpacklo_epi64(t0, t2);
    quad[g][1] = _mm512_unpackhi_epi64(t0, t2);
    quad[g][2] = _mm512_unpacklo_epi64(t1, t3);
    quad[g][3] = _mm512_unpackhi_epi64(t1, t3);
  }
  // Then lane L of the four quads of b, side by side, is block 4L+b.
#pragma GCC unroll 4
  for (int b = 0; b < 4; ++b) {
    const __m512i u0 = _mm512_shuffle_i32x4(quad[0][b], quad[1][b], 0x44);
    const __m512i u1 = _mm512_shuffle_i32x4(quad[0][b], quad[1][b], 0xee);
    const __m512i v0 = _mm512_shuffle_i32x4(quad[2][b], quad[3][b], 0x44);
    const __m512i v1 = _mm512_shuffle_i32x4(quad[2][b], quad[3][b], 0xee);
    const __m512i block[4] = {
        _mm512_shuffle_i32x4(u0, v0, 0x88), _mm512_shuffle_i32x4(u0, v0, 0xdd),
        _mm512_shuffle_i32x4(u1, v1, 0x88), _mm512_shuffle_i32x4(u1, v1, 0xdd)};
#pragma GCC unroll 4
    for (int l = 0; l < 4; ++l) {
      const size_t offset = kChaChaBlockSize * (4 * l + b);
      if (offset < len) XorBlock(data + offset, len - offset, block[l]);
    }
  }
}

// Two groups of sixteen blocks side by side. Each quarter round is a chain of twelve dependent
// operations, and one group's four independent chains leave the vector units idle for most of
// each cycle; the second group's rounds fill them.
void XorThirtyTwoBlocks(const uint32_t s[16], uint64_t counter, uint8_t* data, size_t len) {
  __m512i x[16], y[16];
  InitGroup(s, counter, x);
  InitGroup(s, counter + kGroupBlocks, y);
#pragma GCC unroll 6
  for (int r = 0; r < kDoubleRounds; ++r) {
    DoubleRound(x);
    DoubleRound(y);
  }
  FinishGroup(x, s, counter, data, len);
  constexpr size_t kGroupBytes = kGroupBlocks * kChaChaBlockSize;
  if (len > kGroupBytes) {
    FinishGroup(y, s, counter + kGroupBlocks, data + kGroupBytes, len - kGroupBytes);
  }
}

// One NH pass over four units, key and message words both laid out (0, 2, 1, 3) per unit:
// (m0+k0)*(m2+k2) and (m1+k1)*(m3+k3) in the two 64-bit lanes of each unit.
inline __m512i NhPass(__m512i m, __m512i k) {
  const __m512i t = _mm512_add_epi32(m, k);
  return _mm512_mul_epu32(t, _mm512_srli_epi64(t, 32));
}

inline __m512i PairedWords(__m512i v) { return _mm512_shuffle_epi32(v, _MM_PERM_DBCA); }

}  // namespace

void ChaCha12XorAvx512(const uint32_t state[16], uint8_t* data, size_t len) {
  ChaCha12XorInSteps(state, data, len, kStepBlocks, XorThirtyTwoBlocks, true);
}

void NhUnitsAvx512(const uint32_t* /*key*/, const uint32_t* paired, const uint8_t* m, size_t len,
                   uint64_t sums[4]) {
  constexpr size_t kQuad = 4 * kNhUnitSize;
  __m512i s0 = _mm512_setzero_si512(), s1 = s0, s2 = s0, s3 = s0;
  for (; len >= kQuad; len -= kQuad, m += kQuad, paired += 16) {
    const __m512i msg = PairedWords(_mm512_loadu_si512(m));
    s0 = _mm512_add_epi64(s0, NhPass(msg, _mm512_loadu_si512(paired)));
    s1 = _mm512_add_epi64(s1, NhPass(msg, _mm512_loadu_si512(paired + 4)));
    s2 = _mm512_add_epi64(s2, NhPass(msg, _mm512_loadu_si512(paired + 8)));
    s3 = _mm512_add_epi64(s3, NhPass(msg, _mm512_loadu_si512(paired + 12)));
  }
  if (len > 0) {
    // One to three units: neither the message nor the key is read past what they hold, and the
    // words left out are zeros on both sides, whose products add nothing.
    const auto words = static_cast<__mmask16>((1u << (len / 4)) - 1);
    const __m512i msg = PairedWords(_mm512_maskz_loadu_epi32(words, m));
    s0 = _mm512_add_epi64(s0, NhPass(msg, _mm512_maskz_loadu_epi32(words, paired)));
    s1 = _mm512_add_epi64(s1, NhPass(msg, _mm512_maskz_loadu_epi32(words, paired + 4)));
    s2 = _mm512_add_epi64(s2, NhPass(msg, _mm512_maskz_loadu_epi32(words, paired + 8)));
    s3 = _mm512_add_epi64(s3, NhPass(msg, _mm512_maskz_loadu_epi32(words, paired + 12)));
  }
  // The eight lanes of each pass's sum added up, all four passes at once: pairs of passes side
  // by side, then the 128-bit lanes folded onto each other. (GCC's _mm512_reduce_add_epi64 adds
  // as signed integers, whose overflow is undefined; these vector additions wrap.)
  const __m512i s01 =
      _mm512_add_epi64(_mm512_unpacklo_epi64(s0, s1), _mm512_unpackhi_epi64(s0, s1));
  const __m512i s23 =
      _mm512_add_epi64(_mm512_unpacklo_epi64(s2, s3), _mm512_unpackhi_epi64(s2, s3));
  const __m512i halves =
      _mm512_add_epi64(_mm512_shuffle_i64x2(s01, s23, 0x44), _mm512_shuffle_i64x2(s01, s23, 0xee));
  const __m512i folded = _mm512_add_epi64(halves, _mm512_shuffle_i64x2(halves, halves, 0xb1));
  alignas(32) uint64_t passes[kNhPasses];
  _mm256_store_si256(reinterpret_cast<__m256i*>(passes),
                     _mm512_castsi512_si256(_mm512_shuffle_i64x2(folded, folded, 0x08)));
  for (size_t pass = 0; pass < kNhPasses; ++pass) sums[pass] += passes[pass];
}

}  // namespace norvalet::crypto::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif

#endif  // NORVALET_ADIANTUM_AVX512
