#include "core/crypto/adiantum_nh_poly1305.h"

#include <algorithm>
#include <cstring>

#include "core/crypto/adiantum_variants.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace norvalet::crypto::detail {
namespace {

__extension__ typedef unsigned __int128 Uint128;

constexpr uint64_t kMask44 = (uint64_t{1} << 44) - 1;
constexpr uint64_t kMask42 = (uint64_t{1} << 42) - 1;
constexpr uint64_t kFullBlockBit = uint64_t{1} << 40;  // 2^128 as seen from the top limb

inline uint32_t Load32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline uint64_t Load64(const uint8_t* p) {
  return uint64_t{Load32(p)} | uint64_t{Load32(p + 4)} << 32;
}

inline void Store64(uint8_t* p, uint64_t v) {
  // Spelled out: GCC makes one store of this, but not of the same as a loop.
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
  p[4] = static_cast<uint8_t>(v >> 32);
  p[5] = static_cast<uint8_t>(v >> 40);
  p[6] = static_cast<uint8_t>(v >> 48);
  p[7] = static_cast<uint8_t>(v >> 56);
}

Le128 NhPoly1305Of(NhUnitsFn nh_units, const NhPoly1305Key& key, ByteView message) {
  // The NH values of a page's chunks go to Poly1305 together, so that its steps of two blocks
  // run back to back.
  constexpr size_t kValueSize = 8 * kNhPasses;
  constexpr size_t kBatch = 4;
  Poly1305Hash poly(key.poly);
  uint8_t values[kBatch * kValueSize];
  size_t batched = 0;
  const uint8_t* m = message.data();
  size_t left = message.size();
  while (left > 0) {
    const size_t chunk = std::min(left, kNhChunkSize);
    const size_t whole = chunk - chunk % kNhUnitSize;
    uint64_t sums[kNhPasses] = {};
    nh_units(key.nh.data(), key.nh_paired.data(), m, whole, sums);
    if (whole < chunk) {
      uint8_t unit[kNhUnitSize] = {};
      std::memcpy(unit, m + whole, chunk - whole);
      nh_units(key.nh.data() + whole / 4, key.nh_paired.data() + whole / 4, unit, kNhUnitSize,
               sums);
    }
    uint8_t* value = values + kValueSize * batched++;
    for (size_t pass = 0; pass < kNhPasses; ++pass) Store64(value + 8 * pass, sums[pass]);
    m += chunk;
    left -= chunk;
    if (batched == kBatch || left == 0) {
      poly.Update(ByteView(values, kValueSize * batched));
      batched = 0;
    }
  }
  return poly.Final();
}

}  // namespace

Le128 LoadLe128(const uint8_t* p) { return {Load64(p), Load64(p + 8)}; }

void StoreLe128(uint8_t* p, Le128 v) {
  Store64(p, v.lo);
  Store64(p + 8, v.hi);
}

Le128 Add(Le128 a, Le128 b) {
  const uint64_t lo = a.lo + b.lo;
  return {lo, a.hi + b.hi + (lo < a.lo ? 1 : 0)};
}

Le128 Sub(Le128 a, Le128 b) {
  const uint64_t lo = a.lo - b.lo;
  return {lo, a.hi - b.hi - (a.lo < b.lo ? 1 : 0)};
}

namespace {

// The limbs of a block, with the bit above it (2^128 for a whole block, 0 for the padded last).
struct Limbs {
  uint64_t l0, l1, l2;
};

inline Limbs BlockLimbs(const uint8_t* p, uint64_t hibit) {
  const uint64_t t0 = Load64(p), t1 = Load64(p + 8);
  return {t0 & kMask44, ((t0 >> 44) | (t1 << 20)) & kMask44, ((t1 >> 24) & kMask42) | hibit};
}

// The products of a by r mod 2^130 - 5, not yet carried: 2^130 = 5 mod p, and limb products
// land 2^132 up, hence 5 * 4 = 20. Added to d, so that two of them can share one carry.
inline void MulAdd(const Limbs& a, const uint64_t r[3], Uint128 d[3]) {
  const uint64_t s1 = r[1] * 20, s2 = r[2] * 20;
  d[0] += Uint128{a.l0} * r[0] + Uint128{a.l1} * s2 + Uint128{a.l2} * s1;
  d[1] += Uint128{a.l0} * r[1] + Uint128{a.l1} * r[0] + Uint128{a.l2} * s2;
  d[2] += Uint128{a.l0} * r[2] + Uint128{a.l1} * r[1] + Uint128{a.l2} * r[0];
}

// Carries the products back into limbs of 44, 44 and 42 bits (the middle one may exceed 44 bits
// by a little, which the next multiplication allows).
inline Limbs Carry(Uint128 d[3]) {
  Limbs h;
  h.l0 = static_cast<uint64_t>(d[0]) & kMask44;
  d[1] += static_cast<uint64_t>(d[0] >> 44);
  h.l1 = static_cast<uint64_t>(d[1]) & kMask44;
  d[2] += static_cast<uint64_t>(d[1] >> 44);
  h.l2 = static_cast<uint64_t>(d[2]) & kMask42;
  h.l0 += static_cast<uint64_t>(d[2] >> 42) * 5;
  h.l1 += h.l0 >> 44;
  h.l0 &= kMask44;
  return h;
}

}  // namespace

Poly1305Key LoadPoly1305Key(std::span<const uint8_t, kPoly1305KeySize> key) {
  const uint64_t t0 = Load64(key.data());
  const uint64_t t1 = Load64(key.data() + 8);
  Poly1305Key k;
  // The clamp of RFC 8439, applied while splitting into limbs.
  k.r[0] = t0 & 0xffc0fffffffULL;
  k.r[1] = ((t0 >> 44) | (t1 << 20)) & 0xfffffc0ffffULL;
  k.r[2] = (t1 >> 24) & 0x00ffffffc0fULL;
  Uint128 d[3] = {};
  MulAdd({k.r[0], k.r[1], k.r[2]}, k.r, d);
  const Limbs r2 = Carry(d);
  k.r2[0] = r2.l0;
  k.r2[1] = r2.l1;
  k.r2[2] = r2.l2;
  return k;
}

void Poly1305Hash::Blocks(const uint8_t* p, size_t blocks, uint64_t hibit) {
  Limbs h = {h_[0], h_[1], h_[2]};
  // Two blocks a step, which halves the chain of dependent multiplications.
  for (; blocks >= 2; blocks -= 2, p += 2 * kPoly1305BlockSize) {
    const Limbs m1 = BlockLimbs(p, hibit), m2 = BlockLimbs(p + kPoly1305BlockSize, hibit);
    Uint128 d[3] = {};
    MulAdd({h.l0 + m1.l0, h.l1 + m1.l1, h.l2 + m1.l2}, key_.r2, d);
    MulAdd(m2, key_.r, d);
    h = Carry(d);
  }
  if (blocks > 0) {
    const Limbs m = BlockLimbs(p, hibit);
    Uint128 d[3] = {};
    MulAdd({h.l0 + m.l0, h.l1 + m.l1, h.l2 + m.l2}, key_.r, d);
    h = Carry(d);
  }
  h_[0] = h.l0;
  h_[1] = h.l1;
  h_[2] = h.l2;
}

void Poly1305Hash::Update(ByteView data) {
  // An empty view may carry a null pointer, which memcpy must not see.
  if (data.empty()) return;
  const uint8_t* p = data.data();
  size_t left = data.size();
  if (buffered_ > 0) {
    const size_t take = std::min(left, kPoly1305BlockSize - buffered_);
    std::memcpy(buffer_ + buffered_, p, take);
    buffered_ += take;
    p += take;
    left -= take;
    if (buffered_ < kPoly1305BlockSize) return;
    Blocks(buffer_, 1, kFullBlockBit);
    buffered_ = 0;
  }
  const size_t blocks = left / kPoly1305BlockSize;
  Blocks(p, blocks, kFullBlockBit);
  p += blocks * kPoly1305BlockSize;
  left -= blocks * kPoly1305BlockSize;
  if (left > 0) std::memcpy(buffer_, p, left);
  buffered_ = left;
}

Le128 Poly1305Hash::Final() {
  if (buffered_ > 0) {
    buffer_[buffered_] = 1;
    std::fill(buffer_ + buffered_ + 1, buffer_ + kPoly1305BlockSize, 0);
    Blocks(buffer_, 1, 0);
    buffered_ = 0;
  }
  uint64_t h0 = h_[0], h1 = h_[1], h2 = h_[2];
  uint64_t c = h1 >> 44;
  h1 &= kMask44;
  h2 += c;
  c = h2 >> 42;
  h2 &= kMask42;
  h0 += c * 5;
  c = h0 >> 44;
  h0 &= kMask44;
  h1 += c;
  c = h1 >> 44;
  h1 &= kMask44;
  h2 += c;
  c = h2 >> 42;
  h2 &= kMask42;
  h0 += c * 5;
  c = h0 >> 44;
  h0 &= kMask44;
  h1 += c;

  // h - p, kept only when h >= p; chosen by mask so the time does not depend on h.
  uint64_t g0 = h0 + 5;
  c = g0 >> 44;
  g0 &= kMask44;
  uint64_t g1 = h1 + c;
  c = g1 >> 44;
  g1 &= kMask44;
  const uint64_t g2 = h2 + c - (uint64_t{1} << 42);
  const uint64_t keep_g = (g2 >> 63) - 1;
  h0 = (h0 & ~keep_g) | (g0 & keep_g);
  h1 = (h1 & ~keep_g) | (g1 & keep_g);
  h2 = (h2 & ~keep_g) | (g2 & keep_g);

  h_[0] = h_[1] = h_[2] = 0;
  return {h0 | (h1 << 44), (h1 >> 20) | (h2 << 24)};
}

NhPoly1305Key LoadNhPoly1305Key(std::span<const uint8_t, kNhPoly1305KeySize> key) {
  NhPoly1305Key k;
  k.poly = LoadPoly1305Key(key.first<kPoly1305KeySize>());
  const uint8_t* nh = key.data() + kPoly1305KeySize;
  for (size_t i = 0; i < k.nh.size(); ++i) k.nh[i] = Load32(nh + 4 * i);
  for (size_t i = 0; i < k.nh.size(); i += 4) {
    k.nh_paired[i] = k.nh[i];
    k.nh_paired[i + 1] = k.nh[i + 2];
    k.nh_paired[i + 2] = k.nh[i + 1];
    k.nh_paired[i + 3] = k.nh[i + 3];
  }
  return k;
}

void NhUnitsPortable(const uint32_t* key, const uint32_t* /*paired*/, const uint8_t* m, size_t len,
                     uint64_t sums[4]) {
  for (; len >= kNhUnitSize; len -= kNhUnitSize, m += kNhUnitSize, key += 4) {
    const uint32_t m0 = Load32(m), m1 = Load32(m + 4), m2 = Load32(m + 8), m3 = Load32(m + 12);
    for (size_t pass = 0; pass < kNhPasses; ++pass) {
      const uint32_t* k = key + 4 * pass;
      sums[pass] += uint64_t{m0 + k[0]} * (m2 + k[2]) + uint64_t{m1 + k[1]} * (m3 + k[3]);
    }
  }
}

#if defined(__SSE2__)
namespace {
// One pass over one unit: (m0+k0)*(m2+k2) and (m1+k1)*(m3+k3) as the two 64-bit lanes.
inline __m128i NhPass(__m128i m, const uint32_t* k) {
  const __m128i t = _mm_add_epi32(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k)));
  return _mm_mul_epu32(_mm_shuffle_epi32(t, 0x10), _mm_shuffle_epi32(t, 0x32));
}
}  // namespace

void NhUnitsSse2(const uint32_t* key, const uint32_t* /*paired*/, const uint8_t* m, size_t len,
                 uint64_t sums[4]) {
  __m128i s0 = _mm_setzero_si128(), s1 = s0, s2 = s0, s3 = s0;
  for (; len >= kNhUnitSize; len -= kNhUnitSize, m += kNhUnitSize, key += 4) {
    const __m128i msg = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m));
    s0 = _mm_add_epi64(s0, NhPass(msg, key));
    s1 = _mm_add_epi64(s1, NhPass(msg, key + 4));
    s2 = _mm_add_epi64(s2, NhPass(msg, key + 8));
    s3 = _mm_add_epi64(s3, NhPass(msg, key + 12));
  }
  const __m128i lanes[4] = {s0, s1, s2, s3};
  for (size_t pass = 0; pass < kNhPasses; ++pass) {
    uint64_t v[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v), lanes[pass]);
    sums[pass] += v[0] + v[1];
  }
}
#endif

Le128 NhPoly1305(const NhPoly1305Key& key, ByteView message, const AdiantumVariant& variant) {
  return NhPoly1305Of(variant.nh_units, key, message);
}

}  // namespace norvalet::crypto::detail
