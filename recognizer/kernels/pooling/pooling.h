// Fixed-shape pooling and the nearest 2x upsampling with a skip add.
#pragma once

#include <cstddef>

namespace tavix::detail::kernels {

// Per plane: out[y][x] = max over in[y..y+1][x..x+1], cells beyond the plane left out; H x W.
void MaxPool2x2Same(float* out, const float* in, size_t planes, int H, int W);
// Per plane: (H-1) x (W-1) maxima of the 2x2 windows; nothing for H < 2 or W < 2.
void MaxPool2x2Valid(float* out, const float* in, size_t planes, int H, int W);
// Per plane: means of the 3x2 blocks at rows 3y.. and columns 2x..; nothing for H < 3, W < 2.
void AveragePool3x2Valid(float* out, const float* in, size_t planes, int H, int W);
// out[n, c, 2y+i, 2x+j] = low[n, c, y, x] + skip[n, c, 2y+i, 2x+j].
void NearestResize2xAdd(float* out, const float* low, const float* skip, int n, int c, int h,
                        int w);

}  // namespace tavix::detail::kernels
