// The AVX-512 intrinsics that Debian 12's SIMDe (0.7.4) lacks or gets wrong, written from the
// instructions' own definitions: masked lanes are neither read nor written, conversions of values
// outside the int32 range give INT32_MIN, and the float reductions add in the order GCC's
// headers do. The AVX-512 units of the emulated build include this after <immintrin.h>.
#pragma once
#include <simde/x86/avx512.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

static inline simde__m512 simde_mm512_mask_loadu_ps(simde__m512 src, simde__mmask16 k,
                                                    const void* p) {
  float v[16];
  simde_mm512_storeu_ps(v, src);
  const char* from = static_cast<const char*>(p);
  for (int i = 0; i < 16; ++i) {
    if (k >> i & 1) std::memcpy(&v[i], from + 4 * i, 4);
  }
  return simde_mm512_loadu_ps(v);
}

static inline simde__m512 simde_mm512_maskz_loadu_ps(simde__mmask16 k, const void* p) {
  return simde_mm512_mask_loadu_ps(simde_mm512_setzero_ps(), k, p);
}

static inline void simde_mm512_mask_storeu_ps(void* p, simde__mmask16 k, simde__m512 a) {
  float v[16];
  simde_mm512_storeu_ps(v, a);
  char* to = static_cast<char*>(p);
  for (int i = 0; i < 16; ++i) {
    if (k >> i & 1) std::memcpy(to + 4 * i, &v[i], 4);
  }
}

static inline simde__m512i simde_mm512_maskz_loadu_epi32(simde__mmask16 k, const void* p) {
  uint32_t v[16] = {};
  const char* from = static_cast<const char*>(p);
  for (int i = 0; i < 16; ++i) {
    if (k >> i & 1) std::memcpy(&v[i], from + 4 * i, 4);
  }
  return simde_mm512_loadu_si512(v);
}

static inline simde__m512i simde_mm512_maskz_loadu_epi8(simde__mmask64 k, const void* p) {
  uint8_t v[64] = {};
  const uint8_t* from = static_cast<const uint8_t*>(p);
  for (int i = 0; i < 64; ++i) {
    if (k >> i & 1) v[i] = from[i];
  }
  return simde_mm512_loadu_si512(v);
}

static inline void simde_mm512_mask_storeu_epi8(void* p, simde__mmask64 k, simde__m512i a) {
  uint8_t v[64];
  simde_mm512_storeu_si512(v, a);
  uint8_t* to = static_cast<uint8_t*>(p);
  for (int i = 0; i < 64; ++i) {
    if (k >> i & 1) to[i] = v[i];
  }
}

static inline simde__m512 simde_mm512_mask_i32gather_ps(simde__m512 src, simde__mmask16 k,
                                                        simde__m512i index, const void* base,
                                                        int scale) {
  float v[16];
  int32_t at[16];
  simde_mm512_storeu_ps(v, src);
  simde_mm512_storeu_si512(at, index);
  const char* from = static_cast<const char*>(base);
  for (int i = 0; i < 16; ++i) {
    if (k >> i & 1) std::memcpy(&v[i], from + int64_t{at[i]} * scale, 4);
  }
  return simde_mm512_loadu_ps(v);
}

static inline simde__m512i EmulatedToInt32(simde__m512 a, bool truncate) {
  float v[16];
  int32_t r[16];
  simde_mm512_storeu_ps(v, a);
  for (int i = 0; i < 16; ++i) {
    const float x = v[i];
    r[i] = !(x >= -2147483648.0f && x < 2147483648.0f)
               ? INT32_MIN
               : static_cast<int32_t>(truncate ? std::trunc(x) : std::nearbyint(x));
  }
  return simde_mm512_loadu_si512(r);
}

static inline simde__m512i simde_mm512_cvtps_epi32(simde__m512 a) {
  return EmulatedToInt32(a, false);
}

static inline simde__m512i simde_mm512_cvttps_epi32(simde__m512 a) {
  return EmulatedToInt32(a, true);
}

static inline simde__m512 simde_mm512_cvtepi32_ps(simde__m512i a) {
  int32_t v[16];
  float r[16];
  simde_mm512_storeu_si512(v, a);
  for (int i = 0; i < 16; ++i) r[i] = static_cast<float>(v[i]);
  return simde_mm512_loadu_ps(r);
}

// The four 32-bit words of each 128-bit lane picked by the immediate's four 2-bit fields.
static inline simde__m512i simde_mm512_shuffle_epi32(simde__m512i a, int imm) {
  uint32_t v[16], r[16];
  simde_mm512_storeu_si512(v, a);
  for (int lane = 0; lane < 4; ++lane) {
    for (int i = 0; i < 4; ++i) r[4 * lane + i] = v[4 * lane + ((imm >> (2 * i)) & 3)];
  }
  return simde_mm512_loadu_si512(r);
}

// Lanes [imm, 16) of b then [0, imm) of a: the 32-bit words of a:b shifted down by imm.
static inline simde__m512i simde_mm512_alignr_epi32(simde__m512i a, simde__m512i b, int imm) {
  uint32_t va[16], vb[16], r[16];
  simde_mm512_storeu_si512(va, a);
  simde_mm512_storeu_si512(vb, b);
  for (int i = 0; i < 16; ++i) {
    const int j = i + (imm & 15);
    r[i] = j < 16 ? vb[j] : va[j - 16];
  }
  return simde_mm512_loadu_si512(r);
}

// Halves, then quarters, then the pairs: the tree GCC's _mm512_reduce_*_ps walks.
template <class Op>
static inline float EmulatedReduce(simde__m512 a, Op op) {
  float v[16], half[8], quarter[4], pair[4];
  simde_mm512_storeu_ps(v, a);
  for (int i = 0; i < 8; ++i) half[i] = op(v[8 + i], v[i]);
  for (int i = 0; i < 4; ++i) quarter[i] = op(half[4 + i], half[i]);
  constexpr int kSwapped[4] = {2, 3, 0, 1};
  for (int i = 0; i < 4; ++i) pair[i] = op(quarter[i], quarter[kSwapped[i]]);
  return op(pair[0], pair[1]);
}

static inline float simde_mm512_reduce_add_ps(simde__m512 a) {
  return EmulatedReduce(a, [](float x, float y) { return x + y; });
}

static inline float simde_mm512_reduce_max_ps(simde__m512 a) {
  return EmulatedReduce(a, [](float x, float y) { return x > y ? x : y; });
}

// SIMDe 0.7.4's roundscale misreads its immediate (it rounds to eighths where the immediate asks
// for whole numbers); the emulated units call this one instead. Bits 7:4 give the binary places
// kept, bit 2 the current rounding mode (to nearest here), bits 1:0 the mode otherwise.
static inline simde__m512 EmulatedRoundscale(simde__m512 a, int imm) {
  float v[16];
  simde_mm512_storeu_ps(v, a);
  const float scale = std::ldexp(1.0f, imm >> 4);
  const int mode = (imm & 4) != 0 ? 0 : imm & 3;
  for (int i = 0; i < 16; ++i) {
    if (!std::isfinite(v[i])) continue;
    const float x = v[i] * scale;
    const float r = mode == 0   ? std::nearbyint(x)
                    : mode == 1 ? std::floor(x)
                    : mode == 2 ? std::ceil(x)
                                : std::trunc(x);
    v[i] = r / scale;
  }
  return simde_mm512_loadu_ps(v);
}
