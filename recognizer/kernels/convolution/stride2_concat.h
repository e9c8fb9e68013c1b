// The AVX-512 kernels of 3x3 convolutions at stride 2 and of 3x3 convolutions over a channel
// concatenation read in place (stride2_concat_avx512.cpp), and the drivers of the AVX-512 row
// that call them (stride2_concat_drivers.cpp). One image per call; sizes are the caller's, as
// are ranges: nothing but the ranges' emptiness is checked. Every product is a fused
// multiply-add; the bias comes first and each sum follows input channel, kernel row, kernel
// column, except where a function below says otherwise.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace tavix::detail::kernels {

// Output channels [oc_begin, oc_end) over output rows [max(row_begin, 0), row_end) (row_end < 0:
// out_h; the caller keeps it at or below out_h) of a 3x3 convolution at stride 2 in both
// directions, in blocks of 8, then 4, then single channels; the plain weight layout (9 floats per
// output and input channel). The input's planes are input_planes[c] when the table is given, else
// in + c * in_h * in_w. packed_loads fetches the 16 even columns of a tile by two plain loads and
// one permute (which reads one column more than the gather it replaces; the tile test leaves
// that column inside the row), else by a gather. An interior row's columns before and after its
// whole tiles take masked tiles (taps outside the row read zero) unless
// DIRUV_DISABLE_AVX512_MASK_TAIL, which leaves them to scalar pixels; a row whose kernel rows
// leave the input is scalar.
void Avx512ConvStride2Packed(float* out, const float* in, const float* weight, const float* bias,
                             int oc_begin, int oc_end, int in_channels, int in_h, int in_w,
                             int out_h, int out_w, int pad_top, int pad_left, bool relu,
                             bool packed_loads, const float* const* input_planes, int row_begin,
                             int row_end);
// The packed_loads flag of the drivers' calls: DIRUV_DISABLE_AVX512_STRIDE2_PACKED absent.
bool Stride2PackedEnabled();
// The same over a 3-channel image in blocks of 16, then 8 output channels, one fetch feeding 16
// multiply-adds; the channels left over go to Avx512ConvStride2Packed. A row_begin below 0 counts
// as 0 and above out_h as out_h; a row_end below 0 or above out_h as out_h.
void Avx512ConvStride2Rgb(float* out, const float* in, const float* weight, const float* bias,
                          int oc_begin, int oc_end, int in_h, int in_w, int out_h, int out_w,
                          int pad_top, int pad_left, bool relu, bool packed_loads, int row_begin,
                          int row_end);

// The per-input weight blocks of a concatenation of inputs of `channels` channels each: input
// i's output channel o, its channel c and tap t at ((i * out_channels + o) * channels + c) * 9 + t.
// The tap-packed block of one input (16 output channels): channel c, tap t, output o at
// (c * 9 + t) * 16 + o, so that one tap's 16 weights fill one cache line.

// All output channels of a 3x3 stride-1 convolution over the concatenation of `input_count`
// inputs of `channels` channels (a null entry adds nothing, its weight block is stepped over),
// rows [max(row_begin, 0), row_end) (row_end < 0: out_h); 4 output channels by 16 columns per
// step, the channels past the last multiple of 4 one at a time by the scalar pixels. Writes
// nothing for a null out, inputs or weight, or a count below 1.
void Avx512ConcatChannelConv2d(float* out, const float* const* inputs, int input_count,
                               const float* weight, const float* bias, int channels,
                               int out_channels, int in_h, int in_w, int out_h, int out_w,
                               int pad_top, int pad_left, bool relu, int row_begin, int row_end);
// One input's share of that convolution added into out: output channels [oc_begin, oc_end) in
// blocks of 16 (output channel oc's weights at weight + oc * in_channels * 9; tap_packed, when
// given, the block of the 16 channels from oc_begin), the old value first with `accumulate`, ReLU
// of the whole sum with `relu`. A range below 16 channels and the channels after the last block
// take the 4-channel steps of the kernel above. Opt-in DIRUV_ENABLE_AVX512_CONCAT_DUALROW: a
// range of exactly two interior rows takes both rows per step, each input channel's taps then
// summed kernel column first.
void Avx512ConcatChannelConv2dNamed(float* out, const float* in, const float* weight,
                                    const float* bias, int oc_begin, int oc_end, int in_channels,
                                    int in_h, int in_w, int out_h, int out_w, int pad_top,
                                    int pad_left, bool relu, int row_begin, int row_end,
                                    bool accumulate, const float* tap_packed);

// Both weight layouts above for `count` inputs of `channels` each (`out_ch` outputs, `total_in`
// concatenated channels), from the model's weights. The tap-packed blocks exist for 16 outputs
// unless DIRUV_DISABLE_AVX512_CONCAT_TAP_PACK (else null). One process-wide entry keeps the last
// packing, keyed by the weights' address, sizes and owner generation: weights no loaded model
// has registered are packed anew at every call, as they are under
// DIRUV_DISABLE_AVX512_CONCAT_WPACK_CACHE. The holder keeps the buffers alive while it is held.
struct PackedConcatWeights {
  std::shared_ptr<const std::vector<float>> blocks, taps;
  const float* per_input() const { return blocks->data(); }
  const float* tap_packed() const { return taps != nullptr ? taps->data() : nullptr; }
};
PackedConcatWeights PackConcatWeights(const float* weight, int count, int channels, int out_ch,
                                      int total_in);

// The AVX-512 row's drivers of the shapes the kernels above serve, with the Conv2d and
// ConcatChannelConv2d contracts; every other shape goes to the row's general drivers.
void Conv2dStride2Avx512(float* out, const float* in, const float* weight, const float* bias,
                         int Cin, int M, int H, int W, int OH, int OW, int kh, int kw, int sh,
                         int sw, int pad_top, int pad_left, bool relu);
// The AVX2 row's driver of concatenations of 16-channel inputs (concat_split_avx2.cpp).
void ConcatChannelConv2dSplitAvx2(float* out, const float* const* inputs, const int* channels,
                                  int count, const float* weight, const float* bias, int M, int H,
                                  int W, int OH, int OW, int kh, int kw, int sh, int sw,
                                  int pad_top, int pad_left, bool relu);
void ConcatChannelConv2dSplitAvx512(float* out, const float* const* inputs, const int* channels,
                                    int count, const float* weight, const float* bias, int M, int H,
                                    int W, int OH, int OW, int kh, int kw, int sh, int sw,
                                    int pad_top, int pad_left, bool relu);

}  // namespace tavix::detail::kernels
