// The drivers of the vector rows of the convolution table: the checks, split thresholds, plane
// tables and the cut of the output into pieces for the pool, around the row's tile kernel
// (convolution_vector.h). Built without instruction-set flags: only the tile kernels use them.
#include "recognizer/kernels/convolution/convolution_vector.h"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

#include "recognizer/kernels/convolution/conv2d_paths.h"
#include "recognizer/kernels/convolution/convolution_variants.h"
#include "recognizer/kernels/convolution/depthwise_kernels.h"
#include "recognizer/kernels/convolution/direct_avx2.h"
#include "recognizer/kernels/convolution/pointwise_avx2.h"
#include "recognizer/kernels/convolution/pointwise_blocks.h"
#include "recognizer/kernels/convolution/pointwise_epilogue.h"
#include "recognizer/kernels/convolution/pointwise_packing.h"
#include "recognizer/kernels/convolution/stride2_concat.h"
#include "recognizer/kernels/elementwise/elementwise.h"
#include "recognizer/kernels/elementwise/elementwise_variants.h"
#include "recognizer/kernels/measured_roads.h"
#include "recognizer/kernels/pooling/pooling_variants.h"
#include "recognizer/runtime/activation_pool.h"
#include "recognizer/runtime/parallel_executor.h"
#include "recognizer/runtime/switches.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels {
namespace {

// How one image's output is cut for the pool: blocks of K.block channels times bands of rows
// (or, for a single row, of columns), enough pieces to keep every thread busy yet each a few tens
// of thousands of multiply-adds. Column bands are whole widest tiles: a band ending inside one
// would run its last columns on narrower, slower tiles.
struct Split {
  int oc_blocks, bands;
  bool by_columns;
};

template <const ConvTileKernel& K>
Split SplitOf(const ConvGeometry& g, int M, int64_t work, bool parallel) {
  const int oc_blocks = (M + K.block - 1) / K.block;
  if (!parallel) return {oc_blocks, 1, false};
  const bool by_columns = g.OH == 1;
  const int extent = by_columns ? (g.OW + K.width - 1) / K.width : g.OH;
  const int64_t per_block = work / oc_blocks;
  const int64_t wanted = std::max<int64_t>(1, per_block / 200000);
  const int bands = static_cast<int>(std::clamp<int64_t>(wanted, 1, std::min(extent, 64)));
  return {oc_blocks, bands, by_columns};
}

// Runs one image (or `images` images with the same geometry, inputs and outputs at the given
// strides) over the pool when `parallel`.
template <const ConvTileKernel& K>
void RunConv(float* out, const float* const* planes, int cin, const float* weight,
             const float* bias, int M, const ConvGeometry& g, bool relu, bool parallel, int images,
             size_t in_image_planes, size_t out_image, const float* residual = nullptr,
             bool hard_swish = false, const AffineHardSwish* affine = nullptr) {
  const int64_t work = static_cast<int64_t>(M) * g.OH * g.OW * cin * g.kh * g.kw;
  const Split s = SplitOf<K>(g, M, work, parallel);
  const int per_image = s.oc_blocks * s.bands;
  RunSplitIf(parallel && per_image * images >= 2, per_image * images, [&](int begin, int end) {
    for (int unit = begin; unit < end; ++unit) {
      const int n = unit / per_image, rest = unit % per_image;
      const int blk = rest / s.bands, band = rest % s.bands;
      const ConvTileJob j{out + n * out_image,
                          planes + n * in_image_planes,
                          cin,
                          weight,
                          bias,
                          g,
                          relu,
                          residual != nullptr ? residual + n * out_image : nullptr,
                          hard_swish,
                          affine};
      const int oc_begin = blk * K.block, oc_end = std::min(M, oc_begin + K.block);
      int r0 = 0, r1 = g.OH, c0 = 0, c1 = g.OW;
      if (s.by_columns) {
        const int tiles = (g.OW + K.width - 1) / K.width;
        c0 = std::min(g.OW, tiles * band / s.bands * K.width);
        c1 = std::min(g.OW, tiles * (band + 1) / s.bands * K.width);
      } else {
        r0 = g.OH * band / s.bands;
        r1 = g.OH * (band + 1) / s.bands;
      }
      K.tile(j, oc_begin, oc_end, r0, r1, c0, c1);
    }
  });
}

// N images of a 1x1 convolution through the row's own kernel, cut into blocks of
// K.pointwise_block channels times bands of whole column tiles for the pool, at least a few
// hundred thousand multiply-adds each. Consecutive pieces are one band's channel blocks, so that
// a thread's run of pieces reads the band's input, which every block reads whole, from its own
// second-level cache and not again from memory: block-major, 192 channels at 60 x 60 ran some 5%
// slower and 96 at 120 x 120 some 14%.
template <const ConvTileKernel& K>
void RunPointwise(float* out, const float* in, const float* weight, const float* bias,
                  const float* residual, int N, int M, int Cin, size_t plane, bool relu,
                  bool hard_swish, bool parallel, const AffineHardSwish* affine = nullptr) {
  const size_t in_image = static_cast<size_t>(Cin) * plane, out_image = M * plane;
  const int oc_blocks = parallel ? (M + K.pointwise_block - 1) / K.pointwise_block : 1;
  static_assert(K.pointwise_block % kPointwisePanel == 0, "pieces start panels");
  const int oc_step = parallel ? K.pointwise_block : M;
  const size_t tiles = (plane + K.pointwise_columns - 1) / K.pointwise_columns;
  int bands = 1;
  if (parallel) {
    const int64_t per_block = static_cast<int64_t>(oc_step) * Cin * static_cast<int64_t>(plane);
    bands = static_cast<int>(std::clamp<int64_t>(
        per_block / 200000, 1, std::min<int64_t>(static_cast<int64_t>(tiles), 64)));
  }
  const int per_image = oc_blocks * bands;
  const auto packed = PackedPointwiseWeights(weight, M, Cin);
  // A run of pieces keeps the copied rows of its last band for the next piece of the same band,
  // where each of a band's pieces copied the same rows (ten of them at 480 output channels): the
  // recogniser's 480-to-480 layer over 6 x 320 ran 1.12 to 1.14 times faster so. (At most 256 KiB
  // a thread, past which the pieces copy for themselves.)
  const size_t band_floats = static_cast<size_t>(Cin) * K.pointwise_columns *
                             ((tiles + static_cast<size_t>(bands) - 1) / bands);
  const bool keep_rows = plane >= kPointwiseCopyPlane && oc_blocks > 1 && band_floats <= 65536 &&
                         (Cin > kPointwiseDepth || plane >= 4 * kPointwiseCopyPlane);
  RunSplitIf(parallel && per_image * N >= 2, per_image * N, [&](int begin, int end) {
    std::vector<float> kept;
    PointwiseTileRows tile_rows;
    if (keep_rows) {
      tile_rows.capacity = band_floats;
      // Left uncleared, like the pieces' own copies on the stack: no output depends on a float
      // they did not copy there.
      ResizeUninitialized(kept, band_floats + 16);
      const uintptr_t at = reinterpret_cast<uintptr_t>(kept.data());
      tile_rows.rows = kept.data() + (64 - at % 64) % 64 / sizeof(float);
    }
    for (int unit = begin; unit < end; ++unit) {
      const int n = unit / per_image, rest = unit % per_image;
      const int band = rest / oc_blocks, blk = rest % oc_blocks;
      const PointwiseJob j{out + n * out_image,
                           in + n * in_image,
                           weight,
                           bias,
                           Cin,
                           plane,
                           relu,
                           residual != nullptr ? residual + n * out_image : nullptr,
                           hard_swish,
                           packed != nullptr ? packed->data() : nullptr,
                           affine,
                           keep_rows ? &tile_rows : nullptr};
      const size_t p0 = std::min(plane, tiles * band / bands * K.pointwise_columns);
      const size_t p1 = std::min(plane, tiles * (band + 1) / bands * K.pointwise_columns);
      K.pointwise(j, blk * oc_step, std::min(M, (blk + 1) * oc_step), p0, p1);
    }
  });
}

// The entries of a vector row: the same checks as the scalar row.

template <const ConvTileKernel& K>
constexpr Isa IsaOf() {
  return K.lanes == 16 ? Isa::kAvx512 : Isa::kAvx2;
}

// Output channels [c0, c1) of one image through the named AVX2 kernel of a road, every row.
void RunDirect(DirectRoad road, const ConvShape& s, float* out, const float* in,
               const float* weight, const float* bias, int c0, int c1) {
  const ConvGeometry& g = s.g;
  switch (road) {
    case DirectRoad::kValid2x2:
      Avx2Conv2x2Valid(out, in, weight, bias, c0, c1, s.cin, g.H, g.W, s.relu);
      break;
    case DirectRoad::kConv3x3:
      Avx2Conv3x3X16(out, in, weight, bias, c0, c1, s.cin, g.H, g.W, g.OH, g.OW, g.pad_top,
                     g.pad_left, s.relu, 0, -1, false);
      break;
    case DirectRoad::kStride2:
      Avx2Conv3x3Stride2(out, in, weight, bias, c0, c1, s.cin, g.H, g.W, g.OH, g.OW, g.pad_top,
                         g.pad_left, s.relu);
      break;
    case DirectRoad::kStride2Oc4:
      Avx2Conv3x3Stride2Oc4(out, in, weight, bias, c0, c1, s.cin, g.H, g.W, g.OH, g.OW, g.pad_top,
                            g.pad_left, s.relu, 0, -1, false);
      break;
    case DirectRoad::kStride2Oc8:
      Avx2Conv3x3Stride2Oc8(out, in, weight, bias, c0, c1, s.cin, g.H, g.W, g.OH, g.OW, g.pad_top,
                            g.pad_left, s.relu, 0, -1, false);
      break;
    case DirectRoad::kGeneric: {
      Avx2Conv2dGeneric(out, in, weight, bias, c0, c1, s.cin, g.H, g.W, g.OH, g.OW, g.kh, g.kw,
                        g.pad_top, g.pad_left);
      // The general kernel takes no ReLU: its range applies it to its own planes.
      const size_t plane = static_cast<size_t>(g.OH) * g.OW;
      if (s.relu) Relu(out + c0 * plane, out + c0 * plane, (c1 - c0) * plane);
      break;
    }
    case DirectRoad::kNone:
    case DirectRoad::kSame2x2:
      break;
  }
}

// Carries out a plan of conv2d_paths.h over `images` images laid one after another: every range
// of the pool's indices is one kernel call per image it touches, over the channels or rows of its
// indices.
template <const ConvTileKernel& K>
void RunPlan(const ConvPlan& p, const ConvShape& s, float* out, const float* in,
             const float* const* planes, const float* weight, const float* bias, int images) {
  const ConvGeometry& g = s.g;
  const size_t out_image = static_cast<size_t>(s.m) * g.OH * g.OW;
  const size_t in_image = static_cast<size_t>(s.cin) * g.H * g.W;
  const auto call = [&](int n, int c0, int c1, int r0, int r1) {
    if (p.direct != DirectRoad::kNone && p.direct != DirectRoad::kSame2x2) {
      RunDirect(p.direct, s, out + n * out_image, in + n * in_image, weight, bias, c0, c1);
      return;
    }
    if (p.same2x2 != nullptr) {
      p.same2x2(out + n * out_image, in + n * in_image, weight, bias, c0, c1, s.cin, g.H, g.W,
                s.relu, r0, r1);
      return;
    }
    if (p.direct512 != nullptr) {
      float* o = out + n * out_image;
      p.direct512->run({o, in + n * in_image, weight, bias, c0, c1, s.cin, g.H, g.W, g.OH, g.OW,
                        g.kh, g.kw, g.pad_top, g.pad_left, s.relu});
      // The kernels without a ReLU leave it to the road, over each finished plane.
      if (s.relu && !DirectConvTakesRelu(p.direct512->kernel)) {
        const size_t plane = static_cast<size_t>(g.OH) * g.OW;
        ReluAvx512(o + c0 * plane, o + c0 * plane, (c1 - c0) * plane);
      }
      return;
    }
    if (p.cut == ConvCut::kStride2Packed) {
      Avx512ConvStride2Packed(out + n * out_image, in + n * in_image, weight, bias, c0, c1, s.cin,
                              g.H, g.W, g.OH, g.OW, g.pad_top, g.pad_left, s.relu,
                              Stride2PackedEnabled(), nullptr, -1, -1);
      return;
    }
    const ConvTileJob j{out + n * out_image,
                        planes + static_cast<size_t>(n) * s.cin,
                        s.cin,
                        weight,
                        bias,
                        g,
                        s.relu};
    K.tile(j, c0, c1, r0, r1, 0, g.OW);
  };
  const int per_image = PlanIndices(p, s, 1);
  RunSplitIf(p.parallel, per_image * images, [&](int begin, int end) {
    while (begin < end) {
      const int n = begin / per_image, first = begin % per_image;
      const int last = std::min(end - n * per_image, per_image);
      switch (p.cut) {
        case ConvCut::kRows:
          call(n, 0, s.m, first, last);
          break;
        case ConvCut::kRowTiles:
          call(n, 0, s.m, first * 8, std::min(g.OH, last * 8));
          break;
        default:
          call(n, first * p.block, std::min(s.m, last * p.block), 0, g.OH);
          break;
      }
      begin = n * per_image + last;
    }
  });
}

// A road of the AVX-512 named kernels (direct, 2x2 SAME) or stride-2 driver against the row's tile
// kernel over the same geometry: both give the fused multiply-add chain's bits, and the tile kernel
// is the road the row was tuned on, so the first calls of a geometry (road, images, channels,
// kernel, padding, ReLU, and the output's height and width each within a factor of about 1.4) time
// both and the faster one runs from then on. The variant trace says which.
template <class Named, class Tile>
void RunAgainstTile(const ConvPlan& p, const ConvShape& s, int images, Named&& named_road,
                    Tile&& tile) {
  static MeasuredRoads<std::vector<int64_t>> roads;
  const ConvGeometry& g = s.g;
  // The stride-2 driver's own choice follows from the key's sizes and its two switches read at
  // every call.
  int64_t road = p.direct512 != nullptr ? static_cast<int64_t>(p.direct512->kernel) : -1;
  if (p.stride2_avx512) {
    road = -2 - (SwitchPresent(switches::kDisableRgbStride2) ? 1 : 0) -
           (SwitchPresent(switches::kDisableAvx512Stride2BatchTile4) ? 2 : 0);
  }
  const std::vector<int64_t> key{road,
                                 static_cast<int64_t>(p.cut),
                                 p.block,
                                 images,
                                 s.cin,
                                 s.m,
                                 g.kh,
                                 g.kw,
                                 g.pad_top,
                                 g.pad_left,
                                 s.relu ? 1 : 0,
                                 PlaneClass(static_cast<size_t>(g.OH)),
                                 PlaneClass(static_cast<size_t>(g.OW))};
  const bool named = roads.Run(key, named_road, tile);
  TraceVariant("Conv2dMeasured", named ? "measured: named" : "measured: tile");
}

// The geometry a named road's measurement holds for: the road, the kernel's sizes, the ReLU, and
// the classes (see PlaneClass) of the output plane, the image count and the input's sides.
using ConvRoadKey =
    std::tuple<const char*, int, int, int, int, int, int, int, int, int, bool, int, int, int>;

MeasuredRoads<ConvRoadKey>& MeasuredConvRoads() {
  static MeasuredRoads<ConvRoadKey> roads;
  return roads;
}

// A plan with a named AVX2 kernel: its road, or the row's tile kernel (over the same cut, or in
// its own split, parallel when `tile_parallel`) where that was measured faster for the geometry.
// Both leave the same sums.
template <const ConvTileKernel& K>
void RunNamedOrTile(const ConvPlan& p, const ConvShape& s, float* out, const float* in,
                    const float* const* planes, const float* weight, const float* bias, int images,
                    bool tile_parallel) {
  const ConvGeometry& g = s.g;
  const ConvPlan tile = ConvPlanWithoutNamed(p);
  const auto named_road = [&] { RunPlan<K>(p, s, out, in, planes, weight, bias, images); };
  const auto tile_road = [&] {
    if (tile.cut != ConvCut::kTuned) {
      RunPlan<K>(tile, s, out, in, planes, weight, bias, images);
      return;
    }
    RunConv<K>(out, planes, s.cin, weight, bias, s.m, g, s.relu, tile_parallel, images,
               images > 1 ? static_cast<size_t>(s.cin) : 0,
               images > 1 ? static_cast<size_t>(s.m) * g.OH * g.OW : 0);
  };
  const ConvRoadKey key{p.path,
                        s.cin,
                        s.m,
                        g.kh,
                        g.kw,
                        g.sh,
                        g.sw,
                        g.pad_top,
                        g.pad_left,
                        PlaneClass(static_cast<size_t>(g.OH) * g.OW),
                        s.relu,
                        PlaneClass(images),
                        PlaneClass(g.H),
                        PlaneClass(g.W)};
  const bool named = MeasuredConvRoads().Run(key, named_road, tile_road);
  TraceVariant("Conv2dAvx2Named", named ? "measured: named" : "measured: tile");
}

// The entries of a vector row: the same checks as the scalar row.

template <const ConvTileKernel& K>
void Conv2dVec(float* out, const float* in, const float* weight, const float* bias, int Cin, int M,
               int H, int W, int OH, int OW, int kh, int kw, int sh, int sw, int pad_top,
               int pad_left, bool relu) {
  const ConvGeometry g{H, W, OH, OW, kh, kw, sh, sw, pad_top, pad_left};
  if (out == nullptr || in == nullptr || weight == nullptr || Cin <= 0 || M <= 0 ||
      !GeometryValid(g)) {
    return;
  }
  const auto planes = PlanesOf(in, Cin, static_cast<size_t>(H) * W);
  const int64_t work = static_cast<int64_t>(M) * OH * OW * Cin * kh * kw;
  const bool par = work >= ConvParallelMinWork() && M >= 8;
  const ConvShape shape{Cin, M, g, relu};
  const ConvPlan plan = PlanConv2d(IsaOf<K>(), shape, par);
  TraceVariant(__func__, plan.path);
  const auto tile = [&] {
    RunConv<K>(out, planes.data(), Cin, weight, bias, M, g, relu, par, 1, 0, 0);
  };
  if (plan.against_tile) {
    RunAgainstTile(
        plan, shape, 1,
        [&] {
          if (plan.stride2_avx512) {
            Conv2dStride2Avx512(out, in, weight, bias, Cin, M, H, W, OH, OW, kh, kw, sh, sw,
                                pad_top, pad_left, relu);
          } else {
            RunPlan<K>(plan, shape, out, in, planes.data(), weight, bias, 1);
          }
        },
        tile);
    return;
  }
  if (plan.direct != DirectRoad::kNone) {
    RunNamedOrTile<K>(plan, shape, out, in, planes.data(), weight, bias, 1, par);
    return;
  }
  if (plan.cut != ConvCut::kTuned) {
    RunPlan<K>(plan, shape, out, in, planes.data(), weight, bias, 1);
    return;
  }
  tile();
}

template <const ConvTileKernel& K>
void Conv2dBatchVec(float* out, const float* in, const float* weight, const float* bias, int N,
                    int Cin, int M, int H, int W, int OH, int OW, int kh, int kw, int sh, int sw,
                    int pad_top, int pad_left, bool relu) {
  const ConvGeometry g{H, W, OH, OW, kh, kw, sh, sw, pad_top, pad_left};
  if (out == nullptr || in == nullptr || weight == nullptr || N <= 0 || Cin <= 0 || M <= 0 ||
      !GeometryValid(g)) {
    return;
  }
  if (N == 1) {
    Conv2dVec<K>(out, in, weight, bias, Cin, M, H, W, OH, OW, kh, kw, sh, sw, pad_top, pad_left,
                 relu);
    return;
  }
  const auto planes = PlanesOf(in, N * Cin, static_cast<size_t>(H) * W);
  const ConvShape shape{Cin, M, g, relu};
  const ConvPlan plan = PlanConv2dBatch(IsaOf<K>(), N, shape);
  TraceVariant(__func__, plan.path);
  const auto tile = [&] {
    const int64_t work = static_cast<int64_t>(N) * M * OH * OW * Cin * kh * kw;
    RunConv<K>(out, planes.data(), Cin, weight, bias, M, g, relu, work >= 1000000, N, Cin,
               static_cast<size_t>(M) * OH * OW);
  };
  if (plan.against_tile) {
    RunAgainstTile(
        plan, shape, N, [&] { RunPlan<K>(plan, shape, out, in, planes.data(), weight, bias, N); },
        tile);
    return;
  }
  const int64_t work = static_cast<int64_t>(N) * M * OH * OW * Cin * kh * kw;
  if (plan.direct != DirectRoad::kNone) {
    RunNamedOrTile<K>(plan, shape, out, in, planes.data(), weight, bias, N, work >= 1000000);
    return;
  }
  if (plan.cut != ConvCut::kTuned) {
    RunPlan<K>(plan, shape, out, in, planes.data(), weight, bias, N);
    return;
  }
  tile();
}

template <const ConvTileKernel& K>
void ConcatChannelConv2dVec(float* out, const float* const* inputs, const int* channels, int count,
                            const float* weight, const float* bias, int M, int H, int W, int OH,
                            int OW, int kh, int kw, int sh, int sw, int pad_top, int pad_left,
                            bool relu) {
  const ConvGeometry g{H, W, OH, OW, kh, kw, sh, sw, pad_top, pad_left};
  if (out == nullptr || inputs == nullptr || channels == nullptr || weight == nullptr ||
      count <= 0 || M <= 0 || !GeometryValid(g)) {
    return;
  }
  const size_t in_plane = static_cast<size_t>(H) * W;
  std::vector<const float*> planes;
  if (!ConcatenatedPlanes(inputs, channels, count, in_plane, &planes)) return;
  const int cin = static_cast<int>(planes.size());
  const int64_t work = static_cast<int64_t>(M) * OH * OW * cin * kh * kw;
  RunConv<K>(out, planes.data(), cin, weight, bias, M, g, relu,
             work >= ConvParallelMinWork() && M >= 8, 1, 0, 0);
}

// One channel plane: the depthwise kernel where it takes the shape, else the tile kernel as a
// one-input convolution whose filter 0 is the channel's.
template <const ConvTileKernel& K>
void DepthwiseChannel(float* out, const float* plane, const float* taps, const float* bias,
                      const ConvGeometry& g, const AffineHardSwish* affine) {
  if (K.depthwise(out, plane, taps, bias != nullptr ? *bias : 0.0f, g, affine)) return;
  const ConvTileJob j{out, &plane, 1, taps, bias, g, false, nullptr, false, affine};
  K.tile(j, 0, 1, 0, g.OH, 0, g.OW);
}

// The row's plane kernel over a whole layer: the road the depthwise kernels' rule replaces.
template <const ConvTileKernel& K>
void DepthwisePlaneRoad(const DepthwiseLayer& l) {
  DepthwisePlanes(&DepthwiseChannel<K>, l.out, l.in, l.weight, l.bias, l.C, l.N * l.C, l.g,
                  l.parallel);
}

template <const ConvTileKernel& K>
void DepthwiseConvVec(float* out, const float* in, const float* weight, const float* bias, int C,
                      int H, int W, int OH, int OW, int kh, int kw, int sh, int sw, int pad_top,
                      int pad_left) {
  const ConvGeometry g{H, W, OH, OW, kh, kw, sh, sw, pad_top, pad_left};
  if (out == nullptr || in == nullptr || weight == nullptr || C <= 0 || !GeometryValid(g)) return;
  const DepthwiseLayer layer{out, in, weight, bias,
                             1,   C,  g,      DepthwiseParallel(1, C, DepthwisePlaneWork(g))};
  DepthwiseByRule(IsaOf<K>(), "DepthwiseConv", layer, &DepthwisePlaneRoad<K>);
}

// A batch of one is DepthwiseConv; the affine chain, applied at the store, only the plane kernel
// has.
template <const ConvTileKernel& K>
void DepthwiseConvBatchVec(float* out, const float* in, const float* weight, const float* bias,
                           int N, int C, int H, int W, int OH, int OW, int kh, int kw, int sh,
                           int sw, int pad_top, int pad_left, const AffineHardSwish* affine) {
  const ConvGeometry g{H, W, OH, OW, kh, kw, sh, sw, pad_top, pad_left};
  if (out == nullptr || in == nullptr || weight == nullptr || N <= 0 || C <= 0 ||
      !GeometryValid(g)) {
    return;
  }
  const bool parallel = DepthwiseParallel(N, C, DepthwisePlaneWork(g));
  if (affine != nullptr) {
    DepthwisePlanes(&DepthwiseChannel<K>, out, in, weight, bias, C, N * C, g, parallel, affine);
    return;
  }
  if (N == 1) {
    DepthwiseConvVec<K>(out, in, weight, bias, C, H, W, OH, OW, kh, kw, sh, sw, pad_top, pad_left);
    return;
  }
  const DepthwiseLayer layer{out, in, weight, bias, N, C, g, parallel};
  DepthwiseByRule(IsaOf<K>(), "DepthwiseConvBatch", layer, &DepthwisePlaneRoad<K>);
}

// The general 1x1 roads of the two rows and the AVX2 row's kernel over a pixel range, for the
// PointwiseConv roads of pointwise_blocks.h (defined below, after the rows' kernels).
void GeneralPointwiseAvx512(float* out, const float* in, const float* weight, const float* bias,
                            int M, int Cin, size_t plane);
void GeneralPointwiseAvx2(float* out, const float* in, const float* weight, const float* bias,
                          int M, int Cin, size_t plane);
void PointwiseTilesAvx2(float* out, const float* in, const float* weight, const float* bias, int M,
                        int Cin, size_t plane, size_t p_begin, size_t p_end);
void GeneralPointwiseBatchAvx512(float* out, const float* in, const float* weight,
                                 const float* bias, int N, int M, int Cin, size_t plane);

// A layer's form (residual, ReLU), sizes and the class of its plane, for the measurement of the
// AVX2 1x1 block roads.
using PointwiseBlocksKey = std::tuple<bool, bool, int, int, int, int>;

// The AVX2 row's 1x1 convolution of N images, plus a residual (null: none; then ReLU when
// `relu`, which takes a residual): blocks of 4 channels of an image through the named kernels
// (units of image times block), one image in parallel by the 1x1 rules (with the plane only for
// the ReLU form), several from 3,000,000 multiply-adds; or `general` where that was measured
// faster for the geometry (both leave the same sums).
template <class General>
void PointwiseBlocksAvx2(float* out, const float* in, const float* weight, const float* bias,
                         const float* residual, int N, int M, int Cin, size_t plane, bool relu,
                         General&& general) {
  static MeasuredRoads<PointwiseBlocksKey> roads;
  const int blocks = (M + 3) / 4, units = N * blocks;
  const int64_t work = static_cast<int64_t>(N) * M * Cin * static_cast<int64_t>(plane);
  const bool parallel = N > 1 ? work >= 3000000 && units >= 2
                              : PointwiseShouldParallelize(work, units, M, relu ? plane : 0);
  const size_t in_image = static_cast<size_t>(Cin) * plane, out_image = M * plane;
  const auto kernel = [&](int n, int c0, int c1) {
    float* o = out + n * out_image;
    const float* i = in + n * in_image;
    if (residual == nullptr) {
      Avx2PointwiseConv(o, i, weight, bias, c0, c1, Cin, plane, 0, 0);
    } else {
      (relu ? &Avx2PointwiseConvAddRelu : &Avx2PointwiseConvAdd)(
          o, i, weight, bias, residual + n * out_image, c0, c1, Cin, plane);
    }
  };
  const auto named = [&] {
    RunSplitIf(parallel, units, [&](int begin, int end) {
      while (begin < end) {
        const int n = begin / blocks, last = std::min(end, (n + 1) * blocks);
        kernel(n, (begin - n * blocks) * 4, std::min(M, (last - n * blocks) * 4));
        begin = last;
      }
    });
  };
  const PointwiseBlocksKey key{residual != nullptr, relu, N, M, Cin, PlaneClass(plane)};
  const bool took_named = roads.Run(key, named, general);
  TraceVariant("PointwiseBlocksAvx2", took_named ? "measured: blocks" : "measured: general");
}

// A 1x1 convolution is the dense one over a single row of `plane` columns.
template <const ConvTileKernel& K>
void PointwiseImageVec(float* out, const float* in, const float* weight, const float* bias, int M,
                       int Cin, size_t plane, bool relu) {
  if (out == nullptr || in == nullptr || weight == nullptr || M <= 0 || Cin <= 0 || plane == 0) {
    return;
  }
  if (plane > static_cast<size_t>(INT32_MAX)) {
    (relu ? PointwiseConvReluScalar : PointwiseConvScalar)(out, in, weight, bias, M, Cin, plane);
    return;
  }
  if (!relu && K.pointwise == &PointwiseAvx512) {
    PointwiseConvAvx512(out, in, weight, bias, M, Cin, plane, &GeneralPointwiseAvx512);
    return;
  }
  if (relu && K.pointwise == &PointwiseAvx512) {
    PointwiseEpilogueAvx512(out, in, weight, bias, nullptr, 1, M, Cin, plane,
                            PointwiseEpilogue::kRelu, &GeneralEpilogueAvx512);
    return;
  }
  if (!relu && K.pointwise == &PointwiseAvx2) {
    PointwiseConvAvx2(out, in, weight, bias, M, Cin, plane, &GeneralPointwiseAvx2,
                      &PointwiseTilesAvx2);
    return;
  }
  const int p = static_cast<int>(plane);
  const int64_t work = static_cast<int64_t>(M) * Cin * p;
  if constexpr (K.pointwise_block > 0) {
    RunPointwise<K>(out, in, weight, bias, nullptr, 1, M, Cin, plane, relu, false, work >= 2000000);
    return;
  }
  const ConvGeometry g{1, p, 1, p, 1, 1, 1, 1, 0, 0};
  const auto planes = PlanesOf(in, Cin, plane);
  RunConv<K>(out, planes.data(), Cin, weight, bias, M, g, relu, work >= 2000000, 1, 0, 0);
}

template <const ConvTileKernel& K>
void PointwiseBatchVec(float* out, const float* in, const float* weight, const float* bias, int N,
                       int M, int Cin, size_t plane, bool relu) {
  if (N <= 0) return;
  // Several images go to the pool in one run, split over image and channel block from 3,000,000
  // multiply-adds, rather than one run per image.
  if (N > 1 && out != nullptr && in != nullptr && weight != nullptr && M > 0 && Cin > 0 &&
      plane > 0 && plane <= static_cast<size_t>(INT32_MAX)) {
    if (!relu && K.pointwise == &PointwiseAvx512) {
      PointwiseConvBatchAvx512(out, in, weight, bias, N, M, Cin, plane,
                               &GeneralPointwiseBatchAvx512);
      return;
    }
    if (relu && K.pointwise == &PointwiseAvx512) {
      PointwiseEpilogueAvx512(out, in, weight, bias, nullptr, N, M, Cin, plane,
                              PointwiseEpilogue::kRelu, &GeneralEpilogueAvx512);
      return;
    }
    const int p = static_cast<int>(plane);
    const int64_t work = static_cast<int64_t>(N) * M * Cin * p;
    if (!relu && K.pointwise == &PointwiseAvx2) {
      PointwiseBlocksAvx2(out, in, weight, bias, nullptr, N, M, Cin, plane, false, [&] {
        RunPointwise<K>(out, in, weight, bias, nullptr, N, M, Cin, plane, false, false,
                        work >= 3000000);
      });
      return;
    }
    if constexpr (K.pointwise_block > 0) {
      RunPointwise<K>(out, in, weight, bias, nullptr, N, M, Cin, plane, relu, false,
                      work >= 3000000);
      return;
    }
    const ConvGeometry g{1, p, 1, p, 1, 1, 1, 1, 0, 0};
    const auto planes = PlanesOf(in, N * Cin, plane);
    RunConv<K>(out, planes.data(), Cin, weight, bias, M, g, relu, work >= 3000000, N, Cin,
               static_cast<size_t>(M) * plane);
    return;
  }
  for (int n = 0; n < N; ++n) {
    PointwiseImageVec<K>(out + static_cast<size_t>(n) * M * plane,
                         in + static_cast<size_t>(n) * Cin * plane, weight, bias, M, Cin, plane,
                         relu);
  }
}

template <const ConvTileKernel& K>
void PointwiseConvVec(float* out, const float* in, const float* weight, const float* bias, int M,
                      int Cin, size_t plane) {
  PointwiseImageVec<K>(out, in, weight, bias, M, Cin, plane, false);
}

template <const ConvTileKernel& K>
void PointwiseConvReluVec(float* out, const float* in, const float* weight, const float* bias,
                          int M, int Cin, size_t plane) {
  PointwiseImageVec<K>(out, in, weight, bias, M, Cin, plane, true);
}

template <const ConvTileKernel& K>
void PointwiseConvBatchVec(float* out, const float* in, const float* weight, const float* bias,
                           int N, int M, int Cin, size_t plane) {
  PointwiseBatchVec<K>(out, in, weight, bias, N, M, Cin, plane, false);
}

template <const ConvTileKernel& K>
void PointwiseConvReluBatchVec(float* out, const float* in, const float* weight, const float* bias,
                               int N, int M, int Cin, size_t plane) {
  PointwiseBatchVec<K>(out, in, weight, bias, N, M, Cin, plane, true);
}

// The fused forms: the tile kernel adds the residual and applies ReLU or HardSwish at its store;
// Swish follows over the whole output with the element-wise driver. One image splits from
// 2,000,000 multiply-adds, several over image and channel block from 3,000,000.
template <const ConvTileKernel& K>
void PointwiseConvFusedVec(float* out, const float* in, const float* weight, const float* bias,
                           const float* residual, int N, int M, int Cin, size_t plane,
                           PointwiseTail tail, const AffineHardSwish* affine) {
  if (out == nullptr || in == nullptr || weight == nullptr || N <= 0 || M <= 0 || Cin <= 0 ||
      plane == 0) {
    return;
  }
  if (plane > static_cast<size_t>(INT32_MAX)) {
    FusedPointwiseScalar(out, in, weight, bias, residual, N, M, Cin, plane, tail, affine);
    return;
  }
  // The residual add and ReLU forms of the AVX-512 row through their own kernels.
  if (K.pointwise == &PointwiseAvx512 && affine == nullptr &&
      (tail == PointwiseTail::kRelu || (tail == PointwiseTail::kNone && residual != nullptr))) {
    const PointwiseEpilogue epilogue = residual == nullptr            ? PointwiseEpilogue::kRelu
                                       : tail == PointwiseTail::kRelu ? PointwiseEpilogue::kAddRelu
                                                                      : PointwiseEpilogue::kAdd;
    PointwiseEpilogueAvx512(out, in, weight, bias, residual, N, M, Cin, plane, epilogue,
                            &GeneralEpilogueAvx512);
    return;
  }
  const int p = static_cast<int>(plane);
  const int64_t work = static_cast<int64_t>(N) * M * Cin * p;
  const size_t out_image = static_cast<size_t>(M) * plane;
  const bool parallel = work >= (N == 1 ? 2000000 : 3000000);
  // The Swish runs as a pass of its own, so the chain after it does too.
  const bool swish = tail == PointwiseTail::kSwish;
  const AffineHardSwish* at_store = swish ? nullptr : affine;
  if (K.pointwise == &PointwiseAvx2 && residual != nullptr && affine == nullptr &&
      (tail == PointwiseTail::kNone || tail == PointwiseTail::kRelu)) {
    const bool relu = tail == PointwiseTail::kRelu;
    PointwiseBlocksAvx2(out, in, weight, bias, residual, N, M, Cin, plane, relu, [&] {
      RunPointwise<K>(out, in, weight, bias, residual, N, M, Cin, plane, relu, false, parallel);
    });
    return;
  }
  if constexpr (K.pointwise_block > 0) {
    RunPointwise<K>(out, in, weight, bias, residual, N, M, Cin, plane, tail == PointwiseTail::kRelu,
                    tail == PointwiseTail::kHardSwish, parallel, at_store);
  } else {
    const ConvGeometry g{1, p, 1, p, 1, 1, 1, 1, 0, 0};
    const auto planes = PlanesOf(in, N * Cin, plane);
    RunConv<K>(out, planes.data(), Cin, weight, bias, M, g, tail == PointwiseTail::kRelu, parallel,
               N, Cin, out_image, residual, tail == PointwiseTail::kHardSwish, at_store);
  }
  if (swish) {
    Swish(out, out, static_cast<size_t>(N) * out_image);
    if (affine != nullptr) AffineHardSwishPass(out, static_cast<size_t>(N) * out_image, *affine);
  }
}

// Pieces of 24 channels, four blocks of the AVX2 dense and 1x1 kernels' 6-channel tile and three
// of the AVX-512 general tile's 8: a piece reads its rows of input once for all of them, so the
// detector's 24-channel 3x3 layers read each column tile's input rows once, not once per piece of
// their channels (at two threads the AVX-512 row took 5 to 15% longer than the AVX2 row over
// those layers in pieces of 16, and 23 to 32% less in pieces of 24).
constexpr ConvTileKernel kAvx2{
    8,  16, 24, &ConvTileAvx2, &DepthwisePlaneAvx2, &MaxPool2x2SamePlanesAvx2, &PointwiseAvx2,
    48, 16};
constexpr ConvTileKernel kAvx512{16,
                                 48,
                                 24,
                                 &ConvTileAvx512,
                                 &DepthwisePlaneAvx512,
                                 &MaxPool2x2SamePlanesAvx512,
                                 &PointwiseAvx512,
                                 48,
                                 32};

void GeneralPointwiseAvx512(float* out, const float* in, const float* weight, const float* bias,
                            int M, int Cin, size_t plane) {
  const int64_t work = static_cast<int64_t>(M) * Cin * static_cast<int64_t>(plane);
  RunPointwise<kAvx512>(out, in, weight, bias, nullptr, 1, M, Cin, plane, false, false,
                        work >= 2000000);
}

void GeneralPointwiseAvx2(float* out, const float* in, const float* weight, const float* bias,
                          int M, int Cin, size_t plane) {
  const int64_t work = static_cast<int64_t>(M) * Cin * static_cast<int64_t>(plane);
  RunPointwise<kAvx2>(out, in, weight, bias, nullptr, 1, M, Cin, plane, false, false,
                      work >= 2000000);
}

void GeneralPointwiseBatchAvx512(float* out, const float* in, const float* weight,
                                 const float* bias, int N, int M, int Cin, size_t plane) {
  const int64_t work = static_cast<int64_t>(N) * M * Cin * static_cast<int64_t>(plane);
  RunPointwise<kAvx512>(out, in, weight, bias, nullptr, N, M, Cin, plane, false, false,
                        work >= 3000000);
}

// Every output channel over one pixel tile.
void PointwiseTilesAvx2(float* out, const float* in, const float* weight, const float* bias, int M,
                        int Cin, size_t plane, size_t p_begin, size_t p_end) {
  Avx2PointwiseConv(out, in, weight, bias, 0, M, Cin, plane, p_begin, p_end);
}

// The stem tail's rows, two output rows at a time. Output rows [k, e) read rows [lo, rb) of the
// pooled and expanded tensors (lo = 2k - 1, or 0), which read reduced rows [lo, ra); every step is
// one tile call over a window of rows, whose last row is followed by the image's zeros only where
// the window ends with the image.
template <const ConvTileKernel& K>
void DetStemTailRows(float* out, const float* in, const float* w2a, const float* b2a,
                     const float* w2b, const float* b2b, const float* w3, const float* b3, int H,
                     int W, int OH, int OW, int begin, int end, bool relu) {
  if (out == nullptr || in == nullptr) return;
  thread_local std::vector<float> scratch;
  const size_t plane = static_cast<size_t>(H) * W, w = static_cast<size_t>(W);
  const float* planes[32];
  for (int k = begin; k < end; k += 2) {
    const int e = std::min(k + 2, end);
    const int lo = std::max(2 * k - 1, 0), rb = std::min(2 * e, H), ra = std::min(rb + 1, H);
    const int reduced_rows = ra - lo, expanded_rows = rb - lo;
    const int pooled_rows = std::min(rb + 1, H) - lo;  // the last one only feeds the one above
    const size_t reduced_size = reduced_rows * w, expanded_size = expanded_rows * w;
    const size_t pooled_size = pooled_rows * w, rows_out = static_cast<size_t>(e - k) * OW;
    scratch.resize(8 * reduced_size + 16 * expanded_size + 16 * pooled_size + 16 * rows_out);
    float* reduced = scratch.data();
    float* expanded = reduced + 8 * reduced_size;
    float* pooled = expanded + 16 * expanded_size;
    float* result = pooled + 16 * pooled_size;

    for (int c = 0; c < 16; ++c) planes[c] = in + c * plane + lo * w;
    const ConvTileJob reduce{
        reduced, planes, 16,
        w2a,     b2a,    {std::min(ra + 1, H) - lo, W, reduced_rows, W, 2, 2, 1, 1, 0, 0},
        true};
    K.tile(reduce, 0, 8, 0, reduced_rows, 0, W);
    for (int c = 0; c < 16; ++c) K.max_pool(pooled + c * pooled_size, planes[c], 1, pooled_rows, W);

    for (int c = 0; c < 8; ++c) planes[c] = reduced + c * reduced_size;
    const ConvTileJob expand{
        expanded, planes, 8, w2b, b2b, {reduced_rows, W, expanded_rows, W, 2, 2, 1, 1, 0, 0}, true};
    K.tile(expand, 0, 16, 0, expanded_rows, 0, W);

    for (int c = 0; c < 16; ++c) {
      planes[c] = pooled + c * pooled_size;
      planes[16 + c] = expanded + c * expanded_size;
    }
    // Output row k reads window row 2k - 1 - lo first: one above the window for the image's
    // first row, which the padding makes zero.
    const ConvTileJob last{
        result, planes, 32, w3, b3, {expanded_rows, W, e - k, OW, 3, 3, 2, 2, lo - 2 * k + 1, 1},
        relu};
    K.tile(last, 0, 16, 0, e - k, 0, OW);
    for (int c = 0; c < 16; ++c) {
      std::copy_n(result + c * rows_out, rows_out,
                  out + static_cast<size_t>(c) * OH * OW + static_cast<size_t>(k) * OW);
    }
  }
}

// The fused detector stem through the row's own drivers and its pooling row's 2x2 maximum.
template <const ConvTileKernel& K>
void MaxPoolConcatConv2dVec(float* out, const float* in, const float* stem_weight,
                            const float* stem_bias, int stem_ch, const float* branch1_weight,
                            const float* branch1_bias, int branch1_ch, const float* branch2_weight,
                            const float* branch2_bias, int branch2_ch, const float* final_weight,
                            const float* final_bias, int final_ch, int in_h, int in_w, bool relu,
                            bool final_relu) {
  static constexpr StemSteps kSteps{
      &Conv2dVec<K>, IsaOf<K>() == Isa::kAvx512 ? &MaxPool2x2SameAvx512 : &MaxPool2x2SameAvx2,
      &ConcatChannelConv2dVec<K>};
  RunMaxPoolConcatConv2d(kSteps, out, in, stem_weight, stem_bias, stem_ch, branch1_weight,
                         branch1_bias, branch1_ch, branch2_weight, branch2_bias, branch2_ch,
                         final_weight, final_bias, final_ch, in_h, in_w, relu, final_relu);
}

// The row's entries; the AVX-512 row names its stride-2 and concatenation drivers, the AVX2 row
// its concatenation driver and, having no stride-2 kernel, its tile driver.
template <const ConvTileKernel& K>
constexpr ConvolutionVariant RowOf(
    const char* name, Isa isa, bool (*supported)(),
    decltype(ConvolutionVariant::conv2d) conv2d_stride2,
    decltype(ConvolutionVariant::concat_channel_conv2d) concat_split) {
  return {name,
          isa,
          supported,
          &Conv2dVec<K>,
          &Conv2dBatchVec<K>,
          &ConcatChannelConv2dVec<K>,
          conv2d_stride2,
          concat_split,
          &DepthwiseConvVec<K>,
          &DepthwiseConvBatchVec<K>,
          &PointwiseConvVec<K>,
          &PointwiseConvReluVec<K>,
          &PointwiseConvBatchVec<K>,
          &PointwiseConvReluBatchVec<K>,
          &PointwiseConvFusedVec<K>,
          &MaxPoolConcatConv2dVec<K>};
}

}  // namespace

// The fused entry's road on the AVX-512 row: the general tile adds the residual and applies the
// ReLU at its store.
void GeneralEpilogueAvx512(float* out, const float* in, const float* weight, const float* bias,
                           const float* residual, int N, int M, int Cin, size_t plane, bool relu) {
  const int64_t work = static_cast<int64_t>(N) * M * Cin * static_cast<int64_t>(plane);
  RunPointwise<kAvx512>(out, in, weight, bias, residual, N, M, Cin, plane, relu, false,
                        work >= (N == 1 ? 2000000 : 3000000));
}

void Avx2DetStemTail(float* out, const float* in, const float* w2a, const float* b2a,
                     const float* w2b, const float* b2b, const float* w3, const float* b3, int H,
                     int W, int OH, int OW, int begin, int end, bool relu) {
  DetStemTailRows<kAvx2>(out, in, w2a, b2a, w2b, b2b, w3, b3, H, W, OH, OW, begin, end, relu);
}

void Avx512DetStemTail(float* out, const float* in, const float* w2a, const float* b2a,
                       const float* w2b, const float* b2b, const float* w3, const float* b3, int H,
                       int W, int OH, int OW, int begin, int end, bool relu) {
  DetStemTailRows<kAvx512>(out, in, w2a, b2a, w2b, b2b, w3, b3, H, W, OH, OW, begin, end, relu);
}

void Conv2dTileAvx512(float* out, const float* in, const float* weight, const float* bias, int Cin,
                      int M, int H, int W, int OH, int OW, int kh, int kw, int sh, int sw,
                      int pad_top, int pad_left, bool relu) {
  Conv2dVec<kAvx512>(out, in, weight, bias, Cin, M, H, W, OH, OW, kh, kw, sh, sw, pad_top, pad_left,
                     relu);
}

void ConcatChannelConv2dTileAvx512(float* out, const float* const* inputs, const int* channels,
                                   int count, const float* weight, const float* bias, int M, int H,
                                   int W, int OH, int OW, int kh, int kw, int sh, int sw,
                                   int pad_top, int pad_left, bool relu) {
  ConcatChannelConv2dVec<kAvx512>(out, inputs, channels, count, weight, bias, M, H, W, OH, OW, kh,
                                  kw, sh, sw, pad_top, pad_left, relu);
}

void ConcatChannelConv2dTileAvx2(float* out, const float* const* inputs, const int* channels,
                                 int count, const float* weight, const float* bias, int M, int H,
                                 int W, int OH, int OW, int kh, int kw, int sh, int sw, int pad_top,
                                 int pad_left, bool relu) {
  ConcatChannelConv2dVec<kAvx2>(out, inputs, channels, count, weight, bias, M, H, W, OH, OW, kh, kw,
                                sh, sw, pad_top, pad_left, relu);
}

const ConvolutionVariant& ConvolutionAvx2Row() {
  static constexpr ConvolutionVariant row = RowOf<kAvx2>(
      "avx2", Isa::kAvx2, &IsaSupportedAvx2, &Conv2dVec<kAvx2>, &ConcatChannelConv2dSplitAvx2);
  return row;
}

const ConvolutionVariant& ConvolutionAvx512Row() {
  static constexpr ConvolutionVariant row =
      RowOf<kAvx512>("avx512", Isa::kAvx512, &IsaSupportedAvx512, &Conv2dStride2Avx512,
                     &ConcatChannelConv2dSplitAvx512);
  return row;
}

}  // namespace tavix::detail::kernels
