// The fused depthwise-pointwise kernels' switches, per-thread buffers and table.
#include "recognizer/kernels/convolution/depthwise_pointwise.h"

#include <vector>

#include "recognizer/runtime/switches.h"

namespace tavix::detail::kernels {
namespace {

// Fits the AVX2 kernel to the table's run signature. That kernel takes no GELU choice, so the flag
// is dropped and both of its values give the same output.
void Avx2FusedRows(float* output, const float* input, const float* dw_weight, const float* dw_bias,
                   const float* pw_weight, const float* pw_bias, int in_channels, int out_channels,
                   int height, int width, int activation, bool /*gelu_approx*/, int row_begin,
                   int row_end) {
  Avx2DepthwisePointwiseConv5x5(output, input, dw_weight, dw_bias, pw_weight, pw_bias, in_channels,
                                out_channels, height, width, activation, row_begin, row_end);
}

// Drops the row range: even a call for rows [2, 3) writes all height rows of every output channel,
// so output must have room for the whole image.
void Avx512FusedImage3x3(float* output, const float* input, const float* dw_weight,
                         const float* dw_bias, const float* pw_weight, const float* pw_bias,
                         int in_channels, int out_channels, int height, int width, int activation,
                         bool gelu_approx, int /*row_begin*/, int /*row_end*/) {
  Avx512DepthwisePointwiseConv3x3(output, input, dw_weight, dw_bias, pw_weight, pw_bias,
                                  in_channels, out_channels, height, width, activation,
                                  gelu_approx);
}

// Check a row's supported() before calling its run, since the adapters make no processor test
// themselves.
constexpr DepthwisePointwiseVariant kFusedDepthwisePointwise[] = {
    {"Avx2DepthwisePointwiseConv5x5", Isa::kAvx2, &IsaSupportedAvx2, 5, &Avx2FusedRows},
    {"Avx512DepthwisePointwiseConv5x5", Isa::kAvx512, &IsaSupportedAvx512, 5,
     &Avx512DepthwisePointwiseConv5x5},
    {"Avx512DepthwisePointwiseConv3x3", Isa::kAvx512, &IsaSupportedAvx512, 3, &Avx512FusedImage3x3},
};

}  // namespace

DepthwisePointwiseForms Avx512DepthwisePointwise5x5Forms() {
  using namespace switches;
  // Initialised once, on the first call, so later changes to the switches have no effect in this
  // process. The values are matched by position to pwpack, x32 and named; as all are bool, a
  // swapped pair would still compile.
  static const DepthwisePointwiseForms forms{
      SwitchOptIn(kEnableAvx512Dwpw5Pwpack, kDisableAvx512Dwpw5Pwpack),
      SwitchOptIn(kEnableAvx512Dwpw5X32, kDisableAvx512Dwpw5X32),
      SwitchOptIn(kEnableAvx512Dwpw5Named, kDisableAvx512Dwpw5Named)};
  return forms;
}

float* DepthwisePointwiseScratch(DepthwisePointwiseBuffer which, size_t floats) {
  // One slot per DepthwisePointwiseBuffer value, indexed by its number, so a fifth kind needs a
  // larger array.
  thread_local std::vector<float> buffers[4];
  std::vector<float>& buffer = buffers[static_cast<int>(which)];
  // Growing may move the storage, which invalidates pointers handed out earlier on this thread for
  // the same kind, but not for the others. Asking for 100 floats and then 40 keeps the 100 and
  // their old contents.
  if (buffer.size() < floats) buffer.resize(floats);
  return buffer.data();
}

std::span<const DepthwisePointwiseVariant> DepthwisePointwiseVariants() {
  return kFusedDepthwisePointwise;
}

}  // namespace tavix::detail::kernels
