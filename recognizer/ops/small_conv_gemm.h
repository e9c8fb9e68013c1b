// Convolution of a list of channel planes as im2col tiles of 64 output positions times the
// weight matrix; the planes may come from several tensors, so a channel concatenation needs no
// copy. Callers validate the geometry.
#pragma once

#include <vector>

namespace tavix::detail {

void SmallConvIm2colGemm(float* out, const std::vector<const float*>& planes, const float* weight,
                         const float* bias, int M, int H, int W, int OH, int OW, int kh, int kw,
                         int sh, int sw, int pad_top, int pad_left, bool relu);

// True unless DIRUV_DISABLE_SMALL_CONV_GEMM is set; read once per process.
bool SmallConvGemmEnabled();

}  // namespace tavix::detail
