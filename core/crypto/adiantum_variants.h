// The vector variants of Adiantum's two bulk kernels, the XChaCha12 stream and the NH hash. One
// table lists them from plainest to widest; the cipher uses the widest this processor can run,
// and the tests and the benchmark walk the same table, so a variant cannot be added without
// being checked against the published vectors and the portable variant.
//
// NORVALET_ADIANTUM_VARIANT=<name> in the environment picks a narrower variant instead (an
// unknown or unsupported name is ignored): it lets the portable paths run on a machine whose
// processor would never choose them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace norvalet::crypto::detail {

// XORs the ChaCha12 keystream of `state` (constants, key, 64-bit counter, 64-bit nonce) into
// data[0..len); the counter advances one per 64 bytes. Any length, in place.
using ChaCha12XorFn = void (*)(const uint32_t state[16], uint8_t* data, size_t len);

// Adds the four NH pass sums of the whole 16-byte units of m[0..len) (len a multiple of 16, at
// most one NH chunk) to sums. `key` holds the NH key words of the first unit in their natural
// order, `paired` the same words as NhPoly1305Key::nh_paired lays them out.
using NhUnitsFn = void (*)(const uint32_t* key, const uint32_t* paired, const uint8_t* m,
                           size_t len, uint64_t sums[4]);

struct AdiantumVariant {
  const char* name;
  bool (*supported)();
  ChaCha12XorFn chacha12_xor;
  NhUnitsFn nh_units;
};

// Every variant built into this program, the portable one first and the widest last.
std::span<const AdiantumVariant> AdiantumVariants();
// The portable variant: plain C++, runs everywhere.
const AdiantumVariant& PortableAdiantumVariant();
// The variant the cipher uses: the widest supported one, or the one the environment names.
const AdiantumVariant& ChosenAdiantumVariant();

// The kernels of each variant, for the table.
void ChaCha12XorPortable(const uint32_t state[16], uint8_t* data, size_t len);
void NhUnitsPortable(const uint32_t* key, const uint32_t* paired, const uint8_t* m, size_t len,
                     uint64_t sums[4]);
#if defined(__SSE2__)
void ChaCha12XorSse2(const uint32_t state[16], uint8_t* data, size_t len);
void NhUnitsSse2(const uint32_t* key, const uint32_t* paired, const uint8_t* m, size_t len,
                 uint64_t sums[4]);
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#define NORVALET_ADIANTUM_AVX2 1
void ChaCha12XorAvx2(const uint32_t state[16], uint8_t* data, size_t len);
void NhUnitsAvx2(const uint32_t* key, const uint32_t* paired, const uint8_t* m, size_t len,
                 uint64_t sums[4]);
#define NORVALET_ADIANTUM_AVX512 1
void ChaCha12XorAvx512(const uint32_t state[16], uint8_t* data, size_t len);
void NhUnitsAvx512(const uint32_t* key, const uint32_t* paired, const uint8_t* m, size_t len,
                   uint64_t sums[4]);
#else
#define NORVALET_ADIANTUM_AVX2 0
#define NORVALET_ADIANTUM_AVX512 0
#endif

}  // namespace norvalet::crypto::detail
