/*
 * Pools planes by 2x2 maxima or 3x2 means and upsamples them 2x with a skip add, through plain
 * loops and the runners that the vector variants share. A runner rejects null or too small input,
 * consults its switches, weighs the amount of work and hands ranges of whole planes to a kernel.
 * The plane loops check nothing and rely on their callers for valid sizes. Splits fall between
 * planes, so a kernel needs no knowledge of threads.
 */
#include <algorithm>
#include <vector>

#include "recognizer/kernels/pooling/pooling_variants.h"
#include "recognizer/runtime/parallel_executor.h"
#include "recognizer/runtime/switches.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels {

// Rows 1 5 2 and 4 0 3 give 5 5 3 and 4 3 3: windows shrink at the right and bottom edges, and the
// last corner keeps its own value. Each cell reads only itself and later cells, so this loop also
// works in place. std::max keeps its first argument when the comparison fails, so a NaN survives
// only as a window's first cell.
void MaxPool2x2SamePlanesScalar(float* out, const float* in, size_t planes, int H, int W) {
  const size_t plane = static_cast<size_t>(H) * W;
  for (size_t p = 0; p < planes; ++p) {
    const float* src = in + p * plane;
    float* dst = out + p * plane;
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        float m = src[y * W + x];
        if (x + 1 < W) m = std::max(m, src[y * W + x + 1]);
        if (y + 1 < H) {
          m = std::max(m, src[(y + 1) * W + x]);
          if (x + 1 < W) m = std::max(m, src[(y + 1) * W + x + 1]);
        }
        dst[y * W + x] = m;
      }
    }
  }
}

void MaxPool2x2ValidPlanesScalar(float* out, const float* in, size_t planes, int H, int W) {
  const size_t plane = static_cast<size_t>(H) * W;
  // Output planes are packed at their smaller size, which needs H and W of at least 2; the runner
  // checks that.
  const size_t out_plane = static_cast<size_t>(H - 1) * (W - 1);
  for (size_t p = 0; p < planes; ++p) {
    const float* src = in + p * plane;
    float* dst = out + p * out_plane;
    for (int y = 0; y + 1 < H; ++y) {
      for (int x = 0; x + 1 < W; ++x) {
        dst[y * (W - 1) + x] = std::max(std::max(src[y * W + x], src[y * W + x + 1]),
                                        std::max(src[(y + 1) * W + x], src[(y + 1) * W + x + 1]));
      }
    }
  }
}

namespace {

// planes planes of in_plane values into planes of out_plane values, split over the main executor
// when `parallel`.
void RunPlanes(PoolPlanes kernel, bool parallel, float* out, const float* in, size_t planes,
               size_t in_plane, size_t out_plane, int H, int W) {
  // Input and output advance by different strides because pooling may shrink a plane. The plane
  // count passes through int and must fit in one.
  RunSplitIf(parallel, static_cast<int>(planes), [&](int begin, int end) {
    const size_t first = static_cast<size_t>(begin);
    kernel(out + first * out_plane, in + first * in_plane, static_cast<size_t>(end - begin), H, W);
  });
}

}  // namespace

void RunMaxPool2x2Same(PoolPlanes kernel, float* out, const float* in, size_t planes, int H,
                       int W) {
  if (out == nullptr || in == nullptr || planes == 0 || H <= 0 || W <= 0) return;
  static const bool tiny = SwitchPresent(switches::kEnableAvx512MaxpoolTinyParallel);
  const size_t plane = static_cast<size_t>(H) * W;
  // 16 planes of 128 x 128 make 262144 values and split only with the switch set; without it, 16
  // planes of 250 x 250 just reach 1000000.
  const bool parallel = planes >= 16 && plane * planes >= (tiny ? 262144u : 1000000u);
  RunPlanes(kernel, parallel, out, in, planes, plane, plane, H, W);
}

void RunMaxPool2x2Valid(PoolPlanes kernel, float* out, const float* in, size_t planes, int H,
                        int W) {
  if (out == nullptr || in == nullptr || planes == 0 || H < 2 || W < 2) return;
  static const bool simd_off = SwitchPresent(switches::kDisableMaxpoolValidSimd);
  const size_t out_plane = static_cast<size_t>(H - 1) * (W - 1);
  const bool parallel = planes >= 16 && out_plane * planes >= 1000000;
  // The switch replaces only the kernel; the scalar loop is still split by the same limit, counted
  // in output values.
  RunPlanes(simd_off ? &MaxPool2x2ValidPlanesScalar : kernel, parallel, out, in, planes,
            static_cast<size_t>(H) * W, out_plane, H, W);
}

void MaxPool2x2SameScalar(float* out, const float* in, size_t planes, int H, int W) {
  RunMaxPool2x2Same(&MaxPool2x2SamePlanesScalar, out, in, planes, H, W);
}

void MaxPool2x2ValidScalar(float* out, const float* in, size_t planes, int H, int W) {
  RunMaxPool2x2Valid(&MaxPool2x2ValidPlanesScalar, out, in, planes, H, W);
}

void AveragePool3x2RowsScalar(float* out, const float* in, size_t planes, int H, int W) {
  // Leftover rows and columns are ignored: H = 8 gives 5 / 3 + 1 = 2 output rows, leaving rows 6
  // and 7 unread. Division truncates towards zero, so H = 2 would give 1 and read a missing third
  // row; callers must ensure H >= 3 and W >= 2.
  const int oh = (H - 3) / 3 + 1;
  const int ow = (W - 2) / 2 + 1;
  const size_t plane = static_cast<size_t>(H) * W;
  const size_t out_plane = static_cast<size_t>(oh) * ow;
  for (size_t p = 0; p < planes; ++p) {
    const float* src = in + p * plane;
    float* dst = out + p * out_plane;
    for (int y = 0; y < oh; ++y) {
      for (int x = 0; x < ow; ++x) {
        float sum = 0.0f;
        for (int ky = 0; ky < 3; ++ky) {
          for (int kx = 0; kx < 2; ++kx) sum += src[(3 * y + ky) * W + 2 * x + kx];
        }
        // The AVX2 rows add in this order and multiply by the same constant; dividing by 6 here
        // could round differently.
        dst[y * ow + x] = sum * kOneSixth;
      }
    }
  }
}

void RunAveragePool3x2Valid(AveragePoolRows vector_rows, float* out, const float* in, size_t planes,
                            int H, int W) {
  if (out == nullptr || in == nullptr || planes == 0 || H < 3 || W < 2) return;
  static const bool simd_off = SwitchPresent(switches::kDisableAvgpoolSimd);
  const int oh = (H - 3) / 3 + 1;
  const int ow = (W - 2) / 2 + 1;
  const size_t plane = static_cast<size_t>(H) * W;
  const size_t out_plane = static_cast<size_t>(oh) * ow;
  const bool parallel = out_plane * planes >= 65536 && planes >= 2;
  // A vector step yields 8 outputs, so the vector rows are used from W = 16 on; a null vector_rows
  // also selects the scalar loop.
  const AveragePoolRows rows =
      !simd_off && vector_rows != nullptr && ow >= 8 ? vector_rows : &AveragePool3x2RowsScalar;
  // In place, a plane's output overlaps the input of the planes before it, which other threads
  // may still be reading: a parallel run writes into this thread's scratch and copies at the end.
  thread_local std::vector<float> scratch;
  float* target = out;
  // With 6 x 4 planes, each output plane holds 4 values, so plane 6 would write where plane 1's
  // input starts. A serial run needs no scratch, since its writes stay behind its reads. Only
  // equal pointers are detected, not partial overlap.
  if (out == in && parallel) {
    if (scratch.size() < out_plane * planes) scratch.resize(out_plane * planes);
    // Workers must go through this pointer: naming the thread_local scratch inside the lambda
    // would reach each worker's own vector instead.
    target = scratch.data();
  }
  RunSplitIf(parallel, static_cast<int>(planes), [&](int begin, int end) {
    const size_t first = static_cast<size_t>(begin);
    rows(target + first * out_plane, in + first * plane, static_cast<size_t>(end - begin), H, W);
  });
  if (target != out) std::copy(target, target + out_plane * planes, out);
}

void AveragePool3x2ValidScalar(float* out, const float* in, size_t planes, int H, int W) {
  RunAveragePool3x2Valid(nullptr, out, in, planes, H, W);
}

void AveragePool3x2ValidAvx2(float* out, const float* in, size_t planes, int H, int W) {
  RunAveragePool3x2Valid(&AveragePool3x2RowsAvx2, out, in, planes, H, W);
}

// Halving y and x repeats each low cell over a 2x2 block, so a low row 1 2 adds 1 1 2 2 to two
// skip rows. In this loop out may be skip, but not low: output 1 would overwrite low value 1
// before x = 2 reads it.
void ResizePlanesScalar(float* out, const float* low, const float* skip, size_t planes, int h,
                        int w) {
  const size_t low_plane = static_cast<size_t>(h) * w;
  const size_t out_w = 2 * static_cast<size_t>(w);
  for (size_t p = 0; p < planes; ++p) {
    const float* src = low + p * low_plane;
    const float* s = skip + p * low_plane * 4;
    float* dst = out + p * low_plane * 4;
    for (size_t y = 0; y < static_cast<size_t>(2 * h); ++y) {
      for (size_t x = 0; x < out_w; ++x) {
        dst[y * out_w + x] = src[(y / 2) * w + x / 2] + s[y * out_w + x];
      }
    }
  }
}

ResizeSplit ResizeSplitAvx2() {
  static const ResizeSplit split{SwitchOptOut(switches::kDisableAvx2Resize2xPf), 16, 16, 64};
  return split;
}

ResizeSplit ResizeSplitAvx512() {
  static const ResizeSplit split = [] {
    // Disabling wins when both switches are set, and its zeros are never compared because allowed
    // is tested first. The enabling switch only lowers limits, as splitting is already allowed
    // without it.
    if (SwitchPresent(switches::kDisableAvx512Resize2xPf)) return ResizeSplit{false, 0, 0, 0};
    if (SwitchPresent(switches::kEnableAvx512Resize2xPf)) return ResizeSplit{true, 8, 16, 32};
    return ResizeSplit{true, 16, 16, 64};
  }();
  return split;
}

void RunNearestResize2xAdd(ResizePlanes kernel, const ResizeSplit& split, float* out,
                           const float* low, const float* skip, int n, int c, int h, int w) {
  if (out == nullptr || low == nullptr || skip == nullptr || n < 1 || c < 1 || h < 1 || w < 1) {
    return;
  }
  const size_t planes = static_cast<size_t>(n) * c;
  // Looked up on every call, not kept in a static; this path also runs all planes on the calling
  // thread.
  if (SwitchPresent(switches::kDisableResize2xAddSimd)) {
    TraceVariant("NearestResize2xAdd", "scalar loop");
    ResizePlanesScalar(out, low, skip, planes, h, w);
    return;
  }
  const size_t low_plane = static_cast<size_t>(h) * w;
  // h and w are the low-resolution sizes, so a width limit of 64 means 128 output columns.
  const bool parallel = split.allowed && planes >= split.planes && h >= split.h && w >= split.w;
  TraceVariant("NearestResize2xAdd", parallel ? "planes split" : "planes serial");
  RunSplitIf(parallel, static_cast<int>(planes), [&](int begin, int end) {
    const size_t first = static_cast<size_t>(begin);
    kernel(out + first * low_plane * 4, low + first * low_plane, skip + first * low_plane * 4,
           static_cast<size_t>(end - begin), h, w);
  });
}

void NearestResize2xAddScalar(float* out, const float* low, const float* skip, int n, int c, int h,
                              int w) {
  // The checks are repeated because this entry calls the loop directly, without the runner's
  // switch, trace or split.
  if (out == nullptr || low == nullptr || skip == nullptr || n < 1 || c < 1 || h < 1 || w < 1) {
    return;
  }
  ResizePlanesScalar(out, low, skip, static_cast<size_t>(n) * c, h, w);
}

}  // namespace tavix::detail::kernels
