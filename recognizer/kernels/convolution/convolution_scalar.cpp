/*
 * Computes dense, concatenated-input, depthwise and 1x1 convolutions over float planes with plain
 * loops, for one image or a batch. The dense and depthwise entry points check pointers and sizes,
 * then run ConvChannel once per output plane; the 1x1 forms have their own loop over a flat plane
 * length, since their taps never leave the image. Work is divided by whole output planes through
 * RunSplitIf, once the multiply-add count passes a threshold that differs by form. A null bias
 * counts as zero, and unusable arguments return with the output unwritten. Float sums depend on
 * their order, so changing a loop nest changes result bits.
 */
#include <cstdint>
#include <vector>

#include "recognizer/kernels/convolution/convolution_variants.h"
#include "recognizer/kernels/elementwise/elementwise_variants.h"
#include "recognizer/runtime/parallel_executor.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail::kernels {
namespace {

using Geometry = ConvGeometry;

// The comparison is false for NaN and for -0, so both become +0; a maximum with its operands the
// other way round could let them through.
inline float ReluOf(float v) { return v > 0.0f ? v : 0.0f; }

// Output channel oc of one image, read through one plane pointer per input channel. The
// (channel, row, column) loops are outermost, so every output value sees its products in
// exactly the reference order.
void ConvChannel(float* out_plane, const float* const* planes, int cin, const float* weight_oc,
                 float bias, const Geometry& g, bool relu) {
  const size_t out_count = static_cast<size_t>(g.OH) * g.OW;
  // Starting from the bias means an output whose window lies wholly in the padding ends as the
  // bias itself.
  for (size_t i = 0; i < out_count; ++i) out_plane[i] = bias;
  for (int ic = 0; ic < cin; ++ic) {
    const float* src = planes[ic];
    for (int ky = 0; ky < g.kh; ++ky) {
      for (int kx = 0; kx < g.kw; ++kx) {
        // Weights run by input channel, then kernel row, then column: in a 3x3 kernel, ic 2, ky 1,
        // kx 0 reads index (2 * 3 + 1) * 3 + 0 = 21.
        const float w = weight_oc[(static_cast<size_t>(ic) * g.kh + ky) * g.kw + kx];
        for (int oy = 0; oy < g.OH; ++oy) {
          // At sh 2, pad_top 1 and ky 0, output row 0 maps to input row -1 and is skipped, while
          // output row 1 maps to input row 1. Skipping a tap amounts to padding with zeros.
          const int iy = oy * g.sh - g.pad_top + ky;
          if (iy < 0 || iy >= g.H) continue;
          const float* row = src + static_cast<size_t>(iy) * g.W;
          float* dst = out_plane + static_cast<size_t>(oy) * g.OW;
          for (int ox = 0; ox < g.OW; ++ox) {
            const int ix = ox * g.sw - g.pad_left + kx;
            if (ix < 0 || ix >= g.W) continue;
            dst[ox] += row[ix] * w;
          }
        }
      }
    }
  }
  // The clamp waits for the last input channel, because a negative partial sum can still be raised
  // by later products.
  if (relu) {
    for (size_t i = 0; i < out_count; ++i) out_plane[i] = ReluOf(out_plane[i]);
  }
}

}  // namespace

// Pads are not looked at, and OH and OW are not compared with the size the other fields imply;
// ConvChannel's bounds checks skip the taps that fall outside the input.
bool GeometryValid(const ConvGeometry& g) {
  return g.H > 0 && g.W > 0 && g.OH > 0 && g.OW > 0 && g.kh > 0 && g.kw > 0 && g.sh > 0 && g.sw > 0;
}

// The switch is read on the first call and kept in a static, so later changes to it have no effect
// in the same process. Without a value the threshold is 4,000,000 multiply-adds.
int64_t ConvParallelMinWork() {
  static const int64_t min_work =
      SwitchWholeInt(switches::kConvParallelMinWork, 1, INT64_MAX >> 1).value_or(4000000);
  return min_work;
}

// The pointers borrow from in, so the vector must not outlive that buffer.
std::vector<const float*> PlanesOf(const float* in, int count, size_t plane) {
  std::vector<const float*> planes(count);
  for (int c = 0; c < count; ++c) planes[c] = in + static_cast<size_t>(c) * plane;
  return planes;
}

// Lists the planes of several inputs as if they were one image's channels: channel counts {2, 1}
// give three pointers, two into the first input and one into the second. On false the list may be
// partly filled and must not be used.
bool ConcatenatedPlanes(const float* const* inputs, const int* channels, int count, size_t in_plane,
                        std::vector<const float*>* planes) {
  planes->clear();
  for (int i = 0; i < count; ++i) {
    if (inputs[i] == nullptr || channels[i] <= 0) return false;
    for (int c = 0; c < channels[i]; ++c) planes->push_back(inputs[i] + c * in_plane);
  }
  return true;
}

void Conv2dScalar(float* out, const float* in, const float* weight, const float* bias, int Cin,
                  int M, int H, int W, int OH, int OW, int kh, int kw, int sh, int sw, int pad_top,
                  int pad_left, bool relu) {
  const Geometry g{H, W, OH, OW, kh, kw, sh, sw, pad_top, pad_left};
  if (out == nullptr || in == nullptr || weight == nullptr || Cin <= 0 || M <= 0 ||
      !GeometryValid(g)) {
    return;
  }
  const std::vector<const float*> planes = PlanesOf(in, Cin, static_cast<size_t>(H) * W);
  // The cast on the first factor makes the whole product 64-bit; large layers would overflow int.
  const int64_t work = static_cast<int64_t>(M) * OH * OW * Cin * kh * kw;
  const size_t out_plane = static_cast<size_t>(OH) * OW;
  const size_t k = static_cast<size_t>(Cin) * kh * kw;
  // Each output channel owns its plane and only reads the shared inputs, so the split needs no
  // locking and leaves the values unchanged.
  RunSplitIf(work >= ConvParallelMinWork() && M >= 8, M, [&](int begin, int end) {
    for (int oc = begin; oc < end; ++oc) {
      ConvChannel(out + oc * out_plane, planes.data(), Cin, weight + oc * k,
                  bias != nullptr ? bias[oc] : 0.0f, g, relu);
    }
  });
}

void Conv2dBatchScalar(float* out, const float* in, const float* weight, const float* bias, int N,
                       int Cin, int M, int H, int W, int OH, int OW, int kh, int kw, int sh, int sw,
                       int pad_top, int pad_left, bool relu) {
  const Geometry g{H, W, OH, OW, kh, kw, sh, sw, pad_top, pad_left};
  if (out == nullptr || in == nullptr || weight == nullptr || N <= 0 || Cin <= 0 || M <= 0 ||
      !GeometryValid(g)) {
    return;
  }
  const size_t in_plane = static_cast<size_t>(H) * W;
  const size_t out_plane = static_cast<size_t>(OH) * OW;
  const size_t k = static_cast<size_t>(Cin) * kh * kw;
  const int64_t work = static_cast<int64_t>(N) * M * OH * OW * Cin * kh * kw;
  RunSplitIf(work >= 1000000, N * M, [&](int begin, int end) {
    // A unit is one output channel of one image: with M = 4, unit 6 is channel 2 of image 1. A
    // piece may therefore start in the middle of one image and end in another, which is why the
    // input planes are looked up for each unit.
    for (int unit = begin; unit < end; ++unit) {
      const int n = unit / M;
      const int oc = unit % M;
      const std::vector<const float*> planes =
          PlanesOf(in + static_cast<size_t>(n) * Cin * in_plane, Cin, in_plane);
      ConvChannel(out + (static_cast<size_t>(n) * M + oc) * out_plane, planes.data(), Cin,
                  weight + oc * k, bias != nullptr ? bias[oc] : 0.0f, g, relu);
    }
  });
}

void ConcatChannelConv2dScalar(float* out, const float* const* inputs, const int* channels,
                               int count, const float* weight, const float* bias, int M, int H,
                               int W, int OH, int OW, int kh, int kw, int sh, int sw, int pad_top,
                               int pad_left, bool relu) {
  const Geometry g{H, W, OH, OW, kh, kw, sh, sw, pad_top, pad_left};
  if (out == nullptr || inputs == nullptr || channels == nullptr || weight == nullptr ||
      count <= 0 || M <= 0 || !GeometryValid(g)) {
    return;
  }
  const size_t in_plane = static_cast<size_t>(H) * W;
  std::vector<const float*> planes;
  if (!ConcatenatedPlanes(inputs, channels, count, in_plane, &planes)) return;
  // The weights must cover the summed channels of all inputs, in input order, since this count
  // sets the stride k between output channels.
  const int cin = static_cast<int>(planes.size());
  const size_t out_plane = static_cast<size_t>(OH) * OW;
  const size_t k = static_cast<size_t>(cin) * kh * kw;
  const int64_t work = static_cast<int64_t>(M) * OH * OW * cin * kh * kw;
  RunSplitIf(work >= ConvParallelMinWork() && M >= 8, M, [&](int begin, int end) {
    for (int oc = begin; oc < end; ++oc) {
      ConvChannel(out + oc * out_plane, planes.data(), cin, weight + oc * k,
                  bias != nullptr ? bias[oc] : 0.0f, g, relu);
    }
  });
}

int64_t DepthwisePlaneWork(const ConvGeometry& g) {
  return static_cast<int64_t>(g.OH) * g.OW * g.kh * g.kw;
}

// A single image needs 16 channels as well as the work, a batch only two planes. A 3x3 kernel over
// 64x64 outputs costs 36,864 per plane, so 14 channels pass 500,000 but one image of them still
// runs unsplit.
bool DepthwiseParallel(int N, int C, int64_t plane_work) {
  const int64_t work = plane_work * N * C;
  return work >= 500000 && (N == 1 ? C >= 16 : N * C >= 2);
}

// Works in place, each pass reading what the one before wrote, so the three calls cannot be
// reordered.
void AffineHardSwishScalar(float* p, size_t n, const AffineHardSwish& a) {
  ScaleShiftScalar(p, p, n, a.scale1, a.shift1);
  HardSwishScalar(p, p, n);
  ScaleShiftScalar(p, p, n, a.scale2, a.shift2);
}

// Expects units to be C for one image or N * C for a batch. Input and output advance by unit while
// weight and bias repeat every C units, so all images share one set of kernels.
void DepthwisePlanes(DepthwisePlaneBody body, float* out, const float* in, const float* weight,
                     const float* bias, int C, int units, const ConvGeometry& g, bool parallel,
                     const AffineHardSwish* affine) {
  const size_t in_plane = static_cast<size_t>(g.H) * g.W;
  const size_t out_plane = static_cast<size_t>(g.OH) * g.OW;
  const size_t area = static_cast<size_t>(g.kh) * g.kw;
  RunSplitIf(parallel, units, [&](int begin, int end) {
    for (int unit = begin; unit < end; ++unit) {
      const int c = unit % C;
      // The bias goes on as a pointer so that the body can still tell a missing one.
      body(out + static_cast<size_t>(unit) * out_plane, in + static_cast<size_t>(unit) * in_plane,
           weight + c * area, bias != nullptr ? bias + c : nullptr, g, affine);
    }
  });
}

namespace {

void DepthwisePlaneScalar(float* out, const float* in, const float* taps, const float* bias,
                          const ConvGeometry& g, const AffineHardSwish* affine) {
  // A depthwise plane is a dense convolution with one input channel, so the address of in serves
  // as a plane list of length one.
  ConvChannel(out, &in, 1, taps, bias != nullptr ? *bias : 0.0f, g, false);
  if (affine != nullptr) AffineHardSwishScalar(out, static_cast<size_t>(g.OH) * g.OW, *affine);
}

}  // namespace

void DepthwiseConvScalar(float* out, const float* in, const float* weight, const float* bias, int C,
                         int H, int W, int OH, int OW, int kh, int kw, int sh, int sw, int pad_top,
                         int pad_left) {
  const Geometry g{H, W, OH, OW, kh, kw, sh, sw, pad_top, pad_left};
  if (out == nullptr || in == nullptr || weight == nullptr || C <= 0 || !GeometryValid(g)) return;
  DepthwisePlanes(&DepthwisePlaneScalar, out, in, weight, bias, C, C, g,
                  DepthwiseParallel(1, C, DepthwisePlaneWork(g)));
}

void DepthwiseConvBatchScalar(float* out, const float* in, const float* weight, const float* bias,
                              int N, int C, int H, int W, int OH, int OW, int kh, int kw, int sh,
                              int sw, int pad_top, int pad_left, const AffineHardSwish* affine) {
  const Geometry g{H, W, OH, OW, kh, kw, sh, sw, pad_top, pad_left};
  if (out == nullptr || in == nullptr || weight == nullptr || N <= 0 || C <= 0 ||
      !GeometryValid(g)) {
    return;
  }
  DepthwisePlanes(&DepthwisePlaneScalar, out, in, weight, bias, C, N * C, g,
                  DepthwiseParallel(N, C, DepthwisePlaneWork(g)), affine);
}

namespace {

// Sums whole rows, one input channel at a time, in ascending channel order from the bias.
void PointwiseImage(float* out, const float* in, const float* weight, const float* bias, int M,
                    int Cin, size_t plane, bool relu) {
  if (out == nullptr || in == nullptr || weight == nullptr || M <= 0 || Cin <= 0 || plane == 0) {
    return;
  }
  const int64_t work = static_cast<int64_t>(M) * Cin * plane;
  // Both conditions must hold: 48 channels by 65 inputs by 1,000 positions is 3,120,000 and
  // splits, while 20 output channels stay in one piece at any size.
  RunSplitIf(work >= 2000000 && M >= 32, M, [&](int begin, int end) {
    for (int oc = begin; oc < end; ++oc) {
      float* dst = out + static_cast<size_t>(oc) * plane;
      const float b = bias != nullptr ? bias[oc] : 0.0f;
      for (size_t p = 0; p < plane; ++p) dst[p] = b;
      for (int ic = 0; ic < Cin; ++ic) {
        const float w = weight[static_cast<size_t>(oc) * Cin + ic];
        const float* src = in + static_cast<size_t>(ic) * plane;
        for (size_t p = 0; p < plane; ++p) dst[p] += w * src[p];
      }
      if (relu) {
        for (size_t p = 0; p < plane; ++p) dst[p] = ReluOf(dst[p]);
      }
    }
  });
}

// Images run one after another, and each decides on its own split: two images of 1,500,000
// multiply-adds each both run unsplit, although together they pass the threshold.
void PointwiseBatch(float* out, const float* in, const float* weight, const float* bias, int N,
                    int M, int Cin, size_t plane, bool relu) {
  if (N <= 0) return;
  for (int n = 0; n < N; ++n) {
    PointwiseImage(out + static_cast<size_t>(n) * M * plane,
                   in + static_cast<size_t>(n) * Cin * plane, weight, bias, M, Cin, plane, relu);
  }
}

}  // namespace

void PointwiseConvScalar(float* out, const float* in, const float* weight, const float* bias, int M,
                         int Cin, size_t plane) {
  PointwiseImage(out, in, weight, bias, M, Cin, plane, false);
}

void PointwiseConvReluScalar(float* out, const float* in, const float* weight, const float* bias,
                             int M, int Cin, size_t plane) {
  PointwiseImage(out, in, weight, bias, M, Cin, plane, true);
}

void PointwiseConvBatchScalar(float* out, const float* in, const float* weight, const float* bias,
                              int N, int M, int Cin, size_t plane) {
  PointwiseBatch(out, in, weight, bias, N, M, Cin, plane, false);
}

// Images lie back to back, M * plane values apart in out and Cin * plane apart in in, and share
// one weight and bias set.
void PointwiseConvReluBatchScalar(float* out, const float* in, const float* weight,
                                  const float* bias, int N, int M, int Cin, size_t plane) {
  PointwiseBatch(out, in, weight, bias, N, M, Cin, plane, true);
}

}  // namespace tavix::detail::kernels
