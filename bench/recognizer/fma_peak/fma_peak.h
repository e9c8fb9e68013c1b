// The loops of the FMA peak probe, one instruction set per unit. Each runs `rounds` rounds of
// twelve independent fused multiply-adds on registers only and returns a value that depends on
// all of them.
#pragma once

#include <cstdint>

namespace fma_peak {

// 12 x 8 multiply-adds a round (AVX2+FMA).
float Run256(int64_t rounds);
// 12 x 16 multiply-adds a round (AVX-512 F).
float Run512(int64_t rounds);

}  // namespace fma_peak
