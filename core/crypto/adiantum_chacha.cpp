/*
 * Generates the ChaCha12 keystream and XORs it into the caller's bytes in place, so the same call
 * encrypts and decrypts. XChaCha12Xor derives a subkey through HChaCha12 and hands it to
 * ChaCha12Xor, which lays out the sixteen-word state and calls the kernel of the given variant.
 * The portable and SSE2 kernels at the end are thin: each passes its step function to
 * ChaCha12XorInSteps, which cuts the data up and advances the block counter. No state outlives a
 * call, so a caller continuing a stream must pass the next counter itself.
 */
#include "core/crypto/adiantum_chacha.h"

#include <bit>
#include <cstring>

#include "core/base/secret.h"
#include "core/crypto/adiantum_variants.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace norvalet::crypto::detail {
namespace {

constexpr uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
constexpr int kDoubleRounds = 6;

// Assembles the word byte by byte, so the result is little-endian on any host and p needs no
// alignment: bytes 01 02 03 04 give 0x04030201.
inline uint32_t Load32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline void Store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline void QuarterRound(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
  a += b;
  d = std::rotl(d ^ a, 16);
  c += d;
  b = std::rotl(b ^ c, 12);
  a += b;
  d = std::rotl(d ^ a, 8);
  c += d;
  b = std::rotl(b ^ c, 7);
}

// Only the twelve rounds, without adding the input back: XorOneBlock does that afterwards, while
// HChaCha12 must not.
void Rounds(uint32_t x[16]) {
  for (int i = 0; i < kDoubleRounds; ++i) {
#pragma GCC unroll 8
    for (const auto& q : kDoubleRoundWords) QuarterRound(x[q[0]], x[q[1]], x[q[2]], x[q[3]]);
  }
}

void InitState(uint32_t s[16], const ChaChaKey& key, uint64_t counter, uint64_t nonce) {
  std::memcpy(s, kSigma, sizeof(kSigma));
  std::memcpy(s + 4, key.data(), sizeof(uint32_t) * key.size());
  s[12] = static_cast<uint32_t>(counter);
  s[13] = static_cast<uint32_t>(counter >> 32);
  s[14] = static_cast<uint32_t>(nonce);
  s[15] = static_cast<uint32_t>(nonce >> 32);
}

// One block, the step of the portable kernel.
void XorOneBlock(const uint32_t state[16], uint64_t counter, uint8_t* data, size_t /*len*/) {
  uint32_t s[16], x[16];
  std::memcpy(s, state, sizeof(s));
  // The counter argument replaces the one in state, which stays as it was at the start of the
  // whole call.
  s[12] = static_cast<uint32_t>(counter);
  s[13] = static_cast<uint32_t>(counter >> 32);
  std::memcpy(x, s, sizeof(x));
  Rounds(x);
  // s still holds the input words here; adding them to the permuted words is what keeps the rounds
  // from being run backwards from the keystream.
  for (int i = 0; i < 16; ++i) Store32(data + 4 * i, Load32(data + 4 * i) ^ (x[i] + s[i]));
  Wipe(s, sizeof(s));
  Wipe(x, sizeof(x));
}

#if defined(__SSE2__)
template <int N>
inline __m128i Rotl(__m128i x) {
  return _mm_or_si128(_mm_slli_epi32(x, N), _mm_srli_epi32(x, 32 - N));
}
template <>
inline __m128i Rotl<16>(__m128i x) {
  // A rotation by 16 swaps the two 16-bit halves of each word; 0xb1 picks halves 1, 0, 3, 2, first
  // in the low 64 bits, then in the high.
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xb1), 0xb1);
}

inline void QuarterRound(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  a = _mm_add_epi32(a, b);
  d = Rotl<16>(_mm_xor_si128(d, a));
  c = _mm_add_epi32(c, d);
  b = Rotl<12>(_mm_xor_si128(b, c));
  a = _mm_add_epi32(a, b);
  d = Rotl<8>(_mm_xor_si128(d, a));
  c = _mm_add_epi32(c, d);
  b = Rotl<7>(_mm_xor_si128(b, c));
}

// Four consecutive blocks at once, one block per lane: lane j of x[i] is word i of block j.
void XorFourBlocks(const uint32_t s[16], uint64_t counter, uint8_t* data, size_t /*len*/) {
  __m128i in[16];
  for (int i = 0; i < 16; ++i) in[i] = _mm_set1_epi32(static_cast<int>(s[i]));
  uint32_t lo[4], hi[4];
  for (int j = 0; j < 4; ++j) {
    // The sum is taken in 64 bits before the split, so a carry reaches the high word: from counter
    // 0xffffffff, lane 1 gets lo 0 and hi 1.
    lo[j] = static_cast<uint32_t>(counter + j);
    hi[j] = static_cast<uint32_t>((counter + j) >> 32);
  }
  in[12] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo));
  in[13] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi));

  __m128i x[16];
  for (int i = 0; i < 16; ++i) x[i] = in[i];
  for (int r = 0; r < kDoubleRounds; ++r) {
#pragma GCC unroll 8
    for (const auto& q : kDoubleRoundWords) QuarterRound(x[q[0]], x[q[1]], x[q[2]], x[q[3]]);
  }
  for (int i = 0; i < 16; ++i) x[i] = _mm_add_epi32(x[i], in[i]);

  for (int g = 0; g < 4; ++g) {
    // Transposes words 4g..4g+3 of the four blocks into one vector per block.
    const __m128i t0 = _mm_unpacklo_epi32(x[4 * g], x[4 * g + 1]);
    const __m128i t1 = _mm_unpacklo_epi32(x[4 * g + 2], x[4 * g + 3]);
    const __m128i t2 = _mm_unpackhi_epi32(x[4 * g], x[4 * g + 1]);
    const __m128i t3 = _mm_unpackhi_epi32(x[4 * g + 2], x[4 * g + 3]);
    const __m128i block[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1),
                              _mm_unpacklo_epi64(t2, t3), _mm_unpackhi_epi64(t2, t3)};
    for (int j = 0; j < 4; ++j) {
      // Block j starts at 64 * j and group g covers 16 of its bytes, so block 2, group 3 lands at
      // offset 176.
      auto* p = reinterpret_cast<__m128i*>(data + kChaChaBlockSize * j + 16 * g);
      _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), block[j]));
    }
  }
}
#endif

}  // namespace

ChaChaKey LoadChaChaKey(std::span<const uint8_t, kChaChaKeySize> key) {
  ChaChaKey k;
  for (size_t i = 0; i < k.size(); ++i) k[i] = Load32(key.data() + 4 * i);
  return k;
}

ChaChaKey HChaCha12(const ChaChaKey& key, std::span<const uint8_t, kHChaChaNonceSize> nonce) {
  uint32_t x[16];
  std::memcpy(x, kSigma, sizeof(kSigma));
  std::memcpy(x + 4, key.data(), sizeof(uint32_t) * key.size());
  for (int i = 0; i < 4; ++i) x[12 + i] = Load32(nonce.data() + 4 * i);
  Rounds(x);
  // The subkey is the first and last rows of the permuted state as they stand, with no input words
  // added.
  const ChaChaKey subkey = {x[0], x[1], x[2], x[3], x[12], x[13], x[14], x[15]};
  Wipe(x, sizeof(x));
  return subkey;
}

void ChaCha12XorInSteps(const uint32_t state[16], uint8_t* data, size_t len, size_t blocks,
                        ChaCha12StepFn step, bool partial) {
  const size_t step_bytes = blocks * kChaChaBlockSize;
  uint64_t counter = uint64_t{state[13]} << 32 | state[12];
  // With blocks 4 a step is 256 bytes: 1000 bytes take three steps, the counter moves on by 12,
  // and 232 bytes are left for the code below.
  for (; len >= step_bytes; len -= step_bytes, data += step_bytes, counter += blocks) {
    step(state, counter, data, step_bytes);
  }
  if (len == 0) return;
  if (partial) {
    step(state, counter, data, len);
    return;
  }
  // One more whole step costs less than narrower ones would.
  alignas(64) uint8_t stream[kMaxChaCha12StepBlocks * kChaChaBlockSize];
  // XORing into zeros leaves the bare keystream. The buffer bounds blocks at
  // kMaxChaCha12StepBlocks for a kernel that passes partial as false.
  std::memset(stream, 0, step_bytes);
  step(state, counter, stream, step_bytes);
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t d, k;
    // The copies through memcpy allow any alignment of data, and XOR gives the same bytes in
    // either byte order.
    std::memcpy(&d, data + i, 8);
    std::memcpy(&k, stream + i, 8);
    d ^= k;
    std::memcpy(data + i, &d, 8);
  }
  for (; i < len; ++i) data[i] ^= stream[i];
  Wipe(stream, step_bytes);
}

void ChaCha12XorPortable(const uint32_t state[16], uint8_t* data, size_t len) {
  ChaCha12XorInSteps(state, data, len, 1, XorOneBlock, false);
}

#if defined(__SSE2__)
void ChaCha12XorSse2(const uint32_t state[16], uint8_t* data, size_t len) {
  ChaCha12XorInSteps(state, data, len, 4, XorFourBlocks, false);
}
#endif

void ChaCha12Xor(const ChaChaKey& key, uint64_t nonce, uint64_t counter, std::span<uint8_t> data,
                 const AdiantumVariant& variant) {
  if (data.empty()) return;
  uint32_t s[16];
  InitState(s, key, counter, nonce);
  variant.chacha12_xor(s, data.data(), data.size());
  Wipe(s, sizeof(s));
}

void XChaCha12Xor(const ChaChaKey& key, std::span<const uint8_t, kXChaChaNonceSize> nonce,
                  uint64_t counter, std::span<uint8_t> data, const AdiantumVariant& variant) {
  ChaChaKey subkey = HChaCha12(key, nonce.first<kHChaChaNonceSize>());
  // The last eight nonce bytes, little-endian: bytes 16 to 19 become state word 14 and bytes 20 to
  // 23 word 15.
  const uint64_t inner_nonce =
      uint64_t{Load32(nonce.data() + 20)} << 32 | Load32(nonce.data() + 16);
  ChaCha12Xor(subkey, inner_nonce, counter, data, variant);
  Wipe(subkey.data(), sizeof(subkey));
}

}  // namespace norvalet::crypto::detail
