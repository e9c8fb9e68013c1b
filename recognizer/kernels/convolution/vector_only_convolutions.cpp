#include "recognizer/kernels/convolution/vector_only_convolutions.h"

namespace tavix::detail::kernels {

// The vector rows of both blocks come with the convolution kernels; until then there is no row
// to run, and a scalar copy here would only duplicate what the callers' fallbacks compute.
bool DepthwisePointwiseConvFused(float*, const float*, const float*, const float*, const float*,
                                 const float*, int, int, int, int, int, int, int, int, int, int,
                                 int, int) {
  return false;
}

bool DetStemTail(float*, const float*, const float*, const float*, const float*, const float*,
                 const float*, const float*, int, int, bool) {
  return false;
}

}  // namespace tavix::detail::kernels
