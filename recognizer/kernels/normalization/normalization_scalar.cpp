/*
 * Holds the scalar loops for batch normalisation, softmax, spatial mean, squeeze-excitation and
 * layer normalisation, and drivers that put a given kernel behind the same argument checks and
 * split. The batch-norm forms go through SplitPlanes, which walks N * C contiguous planes and
 * hands each to a callback with its start offset. The gate driver takes its mean and scaling
 * kernels as parameters and keeps a fixed order of means, gates, then scaling, because scaling
 * overwrites the data the means are read from.
 */
#include <cmath>
#include <vector>

#include "recognizer/kernels/normalization/normalization_variants.h"
#include "recognizer/runtime/parallel_executor.h"
#include "recognizer/runtime/switches.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels {
namespace {

// Planes k = 0 .. N*C-1 of `plane` values, over the pool when there are enough values; every
// pointer checked first.
template <class PerPlane>
void SplitPlanes(const float* out, const float* in, const float* scale, const float* shift, int N,
                 int C, size_t plane, PerPlane per_plane) {
  if (out == nullptr || in == nullptr || scale == nullptr || shift == nullptr || N <= 0 || C <= 0 ||
      plane == 0) {
    return;
  }
  const int planes = N * C;
  // 16 planes of 4096 values reach 65536 and split; a single plane of 70000 does not, as there is
  // no second plane to share out.
  const bool parallel = static_cast<size_t>(planes) * plane >= 65536 && planes >= 2;
  RunSplitIf(parallel, planes, [&](int begin, int end) {
    for (int k = begin; k < end; ++k) per_plane(k, static_cast<size_t>(k) * plane);
  });
}

// per_value gets the normalised value and its index in the whole tensor, so a caller can read a
// second tensor at the same place. Each input is read before the output at its index is written,
// which lets out equal in.
template <class PerValue>
void BatchNormPlanes(float* out, const float* in, const float* scale, const float* shift, int N,
                     int C, size_t plane, PerValue per_value) {
  SplitPlanes(out, in, scale, shift, N, C, plane, [&](int k, size_t base) {
    // Planes lie image by image, so the channels repeat every C planes: with C = 3, plane 4 is
    // channel 1 of the second image.
    const float s = scale[k % C];
    const float t = shift[k % C];
    for (size_t i = 0; i < plane; ++i) {
      // The product is held in a float of its own, to be rounded before the shift is added; a
      // fused multiply-add rounds once and can differ in the last bits.
      const float product = in[base + i] * s;
      out[base + i] = per_value(product + t, base + i);
    }
  });
}

}  // namespace

void RunBatchNormAffine(PlaneScaleShift kernel, float* out, const float* in, const float* scale,
                        const float* shift, int N, int C, size_t plane) {
  SplitPlanes(out, in, scale, shift, N, C, plane, [&](int k, size_t base) {
    kernel(out + base, in + base, plane, scale[k % C], shift[k % C]);
  });
}

void BatchNormAffineScalar(float* out, const float* in, const float* scale, const float* shift,
                           int N, int C, size_t plane) {
  BatchNormPlanes(out, in, scale, shift, N, C, plane, [](float y, size_t) { return y; });
}

void BatchNormGeluScalar(float* out, const float* in, const float* scale, const float* shift, int N,
                         int C, size_t plane) {
  BatchNormPlanes(out, in, scale, shift, N, C, plane, [](float y, size_t) { return GeluOf(y); });
}

void RunBatchNormGelu(PlaneScaleShift bn_gelu_channel, float* out, const float* in,
                      const float* scale, const float* shift, int N, int C, size_t plane) {
  SplitPlanes(out, in, scale, shift, N, C, plane, [&](int k, size_t base) {
    const float s = scale[k % C], t = shift[k % C];
    // Both switches are looked up for every plane: a caller may change them between runs.
    if (plane >= 65536 && SwitchPresent(switches::kApproxGelu) &&
        !SwitchPresent(switches::kDisableFusedBnGelu)) {
      // The kernel covers the whole plane, and the return leaves only this plane's callback; the
      // remaining planes still run and make their own choice.
      bn_gelu_channel(out + base, in + base, plane, s, t);
      return;
    }
    for (size_t i = 0; i < plane; ++i) {
      const float product = in[base + i] * s;
      out[base + i] = GeluOf(product + t);
    }
  });
}

void BatchNormSwishScalar(float* out, const float* in, const float* scale, const float* shift,
                          int N, int C, size_t plane) {
  BatchNormPlanes(out, in, scale, shift, N, C, plane, [](float y, size_t) { return SwishOf(y); });
}

void BatchNormSwishBinaryScalar(float* out, const float* in, const float* scale, const float* shift,
                                const float* other, int N, int C, size_t plane, BinaryOp op) {
  // SplitPlanes never sees this pointer, so it is checked here.
  if (other == nullptr) return;
  BatchNormPlanes(out, in, scale, shift, N, C, plane,
                  [&](float y, size_t i) { return ApplyBinary(SwishOf(y), other[i], op); });
}

void SoftmaxRowsInplaceScalar(float* data, size_t rows, size_t cols) {
  if (data == nullptr || rows == 0 || cols == 0) return;
  const bool parallel = rows * cols >= 65536 && rows >= 2;
  TraceVariant("SoftmaxRowsInplace", parallel ? "rows split" : "rows serial");
  RunSplitIf(parallel, static_cast<int>(rows), [&](int begin, int end) {
    for (size_t r = static_cast<size_t>(begin); r < static_cast<size_t>(end); ++r) {
      float* row = data + r * cols;
      // This is the lowest finite float, so a -infinity entry does not replace it and later
      // becomes exp(-infinity) = 0.
      float m = -3.4028235e38f;
      for (size_t j = 0; j < cols; ++j) {
        // The negated test also lets a NaN into m, and the next value then replaces it. The sum
        // turns NaN either way, so one NaN makes its whole row NaN.
        if (!(row[j] <= m)) m = row[j];
      }
      float sum = 0.0f;
      for (size_t j = 0; j < cols; ++j) {
        // Subtracting the row's maximum keeps exp from overflowing without changing the ratios:
        // {1000, 1000} gives 1 and 1, a sum of 2 and results of 0.5, where exp(1000) would be
        // infinite.
        row[j] = std::exp(row[j] - m);
        sum += row[j];
      }
      const float inv = 1.0f / sum;
      for (size_t j = 0; j < cols; ++j) row[j] *= inv;
    }
  });
}

// Adds each plane in index order; another order of additions can change the last bits of the mean.
void SpatialMeanScalar(float* out, const float* in, size_t planes, size_t plane) {
  if (out == nullptr || in == nullptr || plane == 0) return;
  const float inv = 1.0f / static_cast<float>(plane);
  for (size_t c = 0; c < planes; ++c) {
    float sum = 0.0f;
    const float* p = in + c * plane;
    for (size_t i = 0; i < plane; ++i) sum += p[i];
    out[c] = sum * inv;
  }
}

void SpatialMeanRowAvx2(float* out, const float* in, size_t planes, size_t plane) {
  if (out == nullptr || in == nullptr || plane == 0) return;
  // Read once, on the first call that gets past the checks, and kept for the process; changing the
  // switch afterwards has no effect here.
  static const bool split_off = SwitchPresent(switches::kDisableAvx2SePf);
  RunSplitIf(!split_off && plane >= 16384 && planes >= 8, static_cast<int>(planes),
             [&](int begin, int end) {
               const size_t first = static_cast<size_t>(begin);
               // A range starting at plane 8 writes from out[8] and reads from in + 8 * plane, so
               // ranges never share an output.
               SpatialMeanAvx2(out + first, in + first * plane, static_cast<size_t>(end - begin),
                               plane);
             });
}

void SpatialMeanRowAvx512(float* out, const float* in, size_t planes, size_t plane) {
  if (out == nullptr || in == nullptr || plane == 0) return;
  SpatialMeanAvx512(out, in, planes, plane);
}

namespace {

void ScalePlaneScalar(float* p, size_t n, float g) {
  for (size_t i = 0; i < n; ++i) p[i] *= g;
}

}  // namespace

void SqueezeExcitationGateInplaceScalar(float* data, const float* w1, const float* b1,
                                        const float* w2, const float* b2, int N, int C, int Cm,
                                        size_t plane, float alpha, float beta, bool residual) {
  RunSqueezeExcitationGate(&SpatialMeanScalar, &ScalePlaneScalar, false, data, w1, b1, w2, b2, N, C,
                           Cm, plane, alpha, beta, residual);
}

void RunSqueezeExcitationGate(SpatialMeanKernel spatial_mean, PlaneScale scale_plane,
                              bool split_scaling, float* data, const float* w1, const float* b1,
                              const float* w2, const float* b2, int N, int C, int Cm, size_t plane,
                              float alpha, float beta, bool residual) {
  if (data == nullptr || w1 == nullptr || b1 == nullptr || w2 == nullptr || b2 == nullptr ||
      N <= 0 || C <= 0 || Cm <= 0 || plane == 0) {
    return;
  }
  // Every image's means at once (the AVX2 mean splits over them), then every image's gates on
  // this thread: the gates are tiny, the scaling after them touches the whole tensor.
  const size_t planes = static_cast<size_t>(N) * C;
  // gates first receives the means and is then overwritten image by image with the gates. hidden
  // is refilled for each image before it is read.
  std::vector<float> gates(planes), hidden(Cm);
  spatial_mean(gates.data(), data, planes, plane);
  for (int n = 0; n < N; ++n) {
    float* image_gates = gates.data() + static_cast<size_t>(n) * C;
    for (int k = 0; k < Cm; ++k) {
      float v = b1[k];
      // w1 is Cm rows of C weights, and w2 below is C rows of Cm.
      for (int j = 0; j < C; ++j) v += w1[static_cast<size_t>(k) * C + j] * image_gates[j];
      // A NaN fails the comparison and becomes 0 as well.
      hidden[k] = v > 0.0f ? v : 0.0f;
    }
    for (int c = 0; c < C; ++c) {
      float v = b2[c];
      for (int k = 0; k < Cm; ++k) v += w2[static_cast<size_t>(c) * Cm + k] * hidden[k];
      // With alpha 0.2 and beta 0.5, v = 1 gives about 0.7, v = 3 gives 1.1 and is clamped to 1,
      // and v = -3 gives -0.1 and becomes 0.
      float g = alpha * v + beta;
      g = g > 1.0f ? 1.0f : (g > 0.0f ? g : 0.0f);  // a NaN gate becomes 0
      // Added after the clamp, so the factor lies in [1, 2] and one multiplication yields x * g +
      // x.
      if (residual) g += 1.0f;
      image_gates[c] = g;  // every mean of this image is read above, before the first gate
    }
  }
  static const bool split_off = SwitchPresent(switches::kDisableAvx2SePf);
  // The caller must ask for the split through split_scaling; the size limits match those of
  // SpatialMeanRowAvx2.
  const bool parallel = split_scaling && !split_off && plane >= 16384 && planes >= 8;
  TraceVariant("SqueezeExcitationGateInplace", parallel ? "planes split" : "planes serial");
  RunSplitIf(parallel, static_cast<int>(planes), [&](int begin, int end) {
    for (int p = begin; p < end; ++p)
      scale_plane(data + static_cast<size_t>(p) * plane, plane, gates[p]);
  });
}

void LayerNormRowScalar(float* out, const float* in, const float* gamma, const float* beta,
                        size_t n, float mean, float denom) {
  // Multiplying by a rounded reciprocal can differ in the last bits from dividing by denom, so
  // swapping one for the other changes results.
  const float inv = 1.0f / denom;
  for (size_t j = 0; j < n; ++j) out[j] = ((in[j] - mean) * inv) * gamma[j] + beta[j];
}

}  // namespace tavix::detail::kernels
