// The hash half of Adiantum: Poly1305's polynomial evaluation without its final addition of s,
// and NHPoly1305 (NH over 1024-byte chunks, each chunk's 32-byte NH value fed to Poly1305).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/base/bytes.h"
#include "core/crypto/adiantum_variants.h"

namespace norvalet::crypto::detail {

constexpr size_t kPoly1305BlockSize = 16;
// Only r: Adiantum never adds the second key half s.
constexpr size_t kPoly1305KeySize = 16;
constexpr size_t kNhUnitSize = 16;
constexpr size_t kNhChunkSize = 1024;
constexpr size_t kNhPasses = 4;
constexpr size_t kNhKeySize = kNhChunkSize + kNhUnitSize * (kNhPasses - 1);
constexpr size_t kNhPoly1305KeySize = kPoly1305KeySize + kNhKeySize;

// A 128-bit value as its two little-endian halves; the hashes are added mod 2^128.
struct Le128 {
  uint64_t lo = 0;
  uint64_t hi = 0;
};
Le128 LoadLe128(const uint8_t* p);
void StoreLe128(uint8_t* p, Le128 v);
Le128 Add(Le128 a, Le128 b);
Le128 Sub(Le128 a, Le128 b);

// Clamped r in three limbs of 44, 44 and 42 bits, and r^2 mod 2^130 - 5 alike, with which two
// blocks take one multiplication step: (h + m1) r^2 + m2 r.
struct Poly1305Key {
  uint64_t r[3] = {};
  uint64_t r2[3] = {};
};
Poly1305Key LoadPoly1305Key(std::span<const uint8_t, kPoly1305KeySize> key);

// Evaluates the Poly1305 polynomial of a message fed in any number of pieces; the final partial
// block is padded as RFC 8439 pads it. The result is the accumulator reduced mod 2^128.
class Poly1305Hash {
 public:
  explicit Poly1305Hash(const Poly1305Key& key) : key_(key) {}
  void Update(ByteView data);
  Le128 Final();

 private:
  void Blocks(const uint8_t* p, size_t blocks, uint64_t hibit);

  const Poly1305Key& key_;
  uint64_t h_[3] = {};
  uint8_t buffer_[kPoly1305BlockSize] = {};
  size_t buffered_ = 0;
};

struct NhPoly1305Key {
  Poly1305Key poly;
  std::array<uint32_t, kNhKeySize / 4> nh = {};
  // The same words with the middle two of every four swapped, as the widest variant reads them.
  std::array<uint32_t, kNhKeySize / 4> nh_paired = {};
};
// The 1088-byte key: Poly1305 r first, then the NH key.
NhPoly1305Key LoadNhPoly1305Key(std::span<const uint8_t, kNhPoly1305KeySize> key);

// NHPoly1305 of the message zero-padded to a multiple of 16 bytes; the empty message hashes to 0.
Le128 NhPoly1305(const NhPoly1305Key& key, ByteView message,
                 const AdiantumVariant& variant = ChosenAdiantumVariant());

}  // namespace norvalet::crypto::detail
