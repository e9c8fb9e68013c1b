// XChaCha12, the stream cipher inside Adiantum. The inner ChaCha keeps the original layout: a
// 64-bit block counter in state words 12-13 and a 64-bit nonce in words 14-15, which is what the
// published Adiantum vectors use (it matches the RFC 8439 layout while the counter stays below
// 2^32, which it always does for a database page).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/crypto/adiantum_variants.h"

namespace norvalet::crypto::detail {

constexpr size_t kChaChaKeySize = 32;
constexpr size_t kChaChaBlockSize = 64;
constexpr size_t kHChaChaNonceSize = 16;
constexpr size_t kXChaChaNonceSize = 24;

// The state words of the quarter rounds of one double round: the four columns, then the four
// diagonals. Every kernel's rounds walk this table, unrolled so that the words stay in registers.
inline constexpr int kDoubleRoundWords[8][4] = {{0, 4, 8, 12},  {1, 5, 9, 13},  {2, 6, 10, 14},
                                                {3, 7, 11, 15}, {0, 5, 10, 15}, {1, 6, 11, 12},
                                                {2, 7, 8, 13},  {3, 4, 9, 14}};

// A key as the eight little-endian state words it occupies.
using ChaChaKey = std::array<uint32_t, 8>;

ChaChaKey LoadChaChaKey(std::span<const uint8_t, kChaChaKeySize> key);

// HChaCha with 12 rounds: the subkey XChaCha12 derives from the first 16 nonce bytes.
ChaChaKey HChaCha12(const ChaChaKey& key, std::span<const uint8_t, kHChaChaNonceSize> nonce);

// One step of a multi-block kernel: XORs the keystream of the `blocks` consecutive blocks from
// `counter` (the state's other words as they stand) into data[0..len), len at most their bytes.
using ChaCha12StepFn = void (*)(const uint32_t state[16], uint64_t counter, uint8_t* data,
                                size_t len);

// The one driver of every variant's ChaCha12: whole steps of `blocks` blocks over data[0..len),
// then the rest. A kernel that cannot stop inside a step (`partial` false) is only ever given
// whole steps: the rest goes through a zeroed buffer, which is wiped afterwards.
void ChaCha12XorInSteps(const uint32_t state[16], uint8_t* data, size_t len, size_t blocks,
                        ChaCha12StepFn step, bool partial);
constexpr size_t kMaxChaCha12StepBlocks = 32;

// XORs the ChaCha12 keystream into data in place, beginning with keystream block `counter`.
void ChaCha12Xor(const ChaChaKey& key, uint64_t nonce, uint64_t counter, std::span<uint8_t> data,
                 const AdiantumVariant& variant = ChosenAdiantumVariant());

// XChaCha12: HChaCha12 over nonce[0..16), then ChaCha12 with nonce[16..24) as the 64-bit nonce.
void XChaCha12Xor(const ChaChaKey& key, std::span<const uint8_t, kXChaChaNonceSize> nonce,
                  uint64_t counter, std::span<uint8_t> data,
                  const AdiantumVariant& variant = ChosenAdiantumVariant());

}  // namespace norvalet::crypto::detail
