// Convolution of a list of channel planes as im2col tiles of 64 output positions times the
// weight matrix; the planes may come from several tensors, so a channel concatenation needs no
// copy. Callers validate the geometry. `planes` holds `images` lists of C planes one after
// another, and `out` the images' [M, OH, OW] results: the threads share the images' tiles, so a
// batch of small maps (one tile each) still spreads over the pool.
#pragma once

#include <vector>

namespace tavix::detail {

void SmallConvIm2colGemm(float* out, const std::vector<const float*>& planes, int images,
                         const float* weight, const float* bias, int M, int H, int W, int OH,
                         int OW, int kh, int kw, int sh, int sw, int pad_top, int pad_left,
                         bool relu);

// True unless DIRUV_DISABLE_SMALL_CONV_GEMM is set; read once per process.
bool SmallConvGemmEnabled();

}  // namespace tavix::detail
