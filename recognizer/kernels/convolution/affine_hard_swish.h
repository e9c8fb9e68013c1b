// The learnable affine block, HardSwish and affine block that follow most convolutions of the
// installed networks, applied by a convolution to each value at its store instead of in a pass of
// its own over the finished tensor, which the networks' largest layers would read back from memory.
#pragma once

#include <cstddef>

namespace tavix::detail::kernels {

// y = scale2 * h + shift2 with h = HardSwish(scale1 * x + shift1): every product rounded before
// its sum, as the element-wise scale-shift and HardSwish kernels compute the three steps one
// after another, so a convolution that applies it gives those kernels' values bit for bit.
struct AffineHardSwish {
  float scale1, shift1, scale2, shift2;
};

// The chain as a pass of its own over n values in place, stretch by stretch through the chosen
// element-wise kernels: one pass through memory where three whole-buffer calls would make three,
// and on the pool's threads where each kernel alone runs on one. The stretch is a multiple of
// every kernel's vector step, so each value goes through the same instructions as it would in
// whole-buffer calls.
void AffineHardSwishPass(float* values, size_t n, const AffineHardSwish& chain);

}  // namespace tavix::detail::kernels
