// The vector rows' dense convolution contract, written out for the tests that hold the rows to
// it bit for bit.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace tavix::detail::kernels {

// The vector rows' contract at column strides 1 and 2, whatever part of a row a value falls in
// (the whole tiles inside the input, or the columns around them): from the bias, per input
// channel, kernel row and kernel column in order one fused multiply-add, taps outside the input
// skipped (the tile kernel's w * 0 at the edges leaves a non-zero sum as it is), then ReLU.
inline std::vector<float> DenseFmaChain(const std::vector<float>& in,
                                        const std::vector<float>& weight,
                                        const std::vector<float>& bias, int Cin, int M, int H,
                                        int W, int OH, int OW, int kh, int kw, int sh, int sw,
                                        int pad_top, int pad_left, bool relu) {
  std::vector<float> out(static_cast<size_t>(M) * OH * OW);
  for (int oc = 0; oc < M; ++oc) {
    for (int oy = 0; oy < OH; ++oy) {
      for (int ox = 0; ox < OW; ++ox) {
        float acc = bias[oc];
        for (int ic = 0; ic < Cin; ++ic) {
          for (int ky = 0; ky < kh; ++ky) {
            const int iy = oy * sh - pad_top + ky;
            if (iy < 0 || iy >= H) continue;
            for (int kx = 0; kx < kw; ++kx) {
              const int ix = ox * sw - pad_left + kx;
              if (ix < 0 || ix >= W) continue;
              acc = std::fma(weight[((static_cast<size_t>(oc) * Cin + ic) * kh + ky) * kw + kx],
                             in[(static_cast<size_t>(ic) * H + iy) * W + ix], acc);
            }
          }
        }
        out[(static_cast<size_t>(oc) * OH + oy) * OW + ox] = relu && !(acc > 0.0f) ? 0.0f : acc;
      }
    }
  }
  return out;
}

}  // namespace tavix::detail::kernels
