// The depthwise kernels' table, the AVX-512 kernel's switches and the drivers' rule
// (depthwise_kernels.h). Built without instruction-set flags: the kernels live in their own units.
#include "recognizer/kernels/convolution/depthwise_kernels.h"

#include <array>
#include <cmath>
#include <cstddef>

#include "recognizer/kernels/measured_roads.h"
#include "recognizer/runtime/parallel_executor.h"
#include "recognizer/runtime/switches.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels {
namespace {

// The chain itself, one output value at a time, every geometry: the reference the kernels are
// walked against.
void DepthwiseChain(float* out, const float* in, const float* weight, const float* bias,
                    int c_begin, int c_end, const ConvGeometry& g) {
  const size_t in_plane = static_cast<size_t>(g.H) * g.W;
  const size_t out_plane = static_cast<size_t>(g.OH) * g.OW;
  for (int c = c_begin; c < c_end; ++c) {
    const float* taps = weight + static_cast<size_t>(c) * g.kh * g.kw;
    const float* plane = in + c * in_plane;
    for (int oy = 0; oy < g.OH; ++oy) {
      for (int ox = 0; ox < g.OW; ++ox) {
        float acc = bias != nullptr ? bias[c] : 0.0f;
        for (int ky = 0; ky < g.kh; ++ky) {
          const int iy = oy * g.sh - g.pad_top + ky;
          if (iy < 0 || iy >= g.H) continue;
          for (int kx = 0; kx < g.kw; ++kx) {
            const int ix = ox * g.sw - g.pad_left + kx;
            if (ix < 0 || ix >= g.W) continue;
            acc = std::fma(taps[ky * g.kw + kx], plane[static_cast<size_t>(iy) * g.W + ix], acc);
          }
        }
        out[c * out_plane + static_cast<size_t>(oy) * g.OW + ox] = acc;
      }
    }
  }
}

template <auto Kernel>
void Stride1Row(float* out, const float* in, const float* weight, const float* bias, int c_begin,
                int c_end, const ConvGeometry& g) {
  Kernel(out, in, weight, bias, c_begin, c_end, g.H, g.W, g.OH, g.OW, g.kh, g.kw, g.pad_top,
         g.pad_left);
}

template <auto Kernel>
void Stride2DownRow(float* out, const float* in, const float* weight, const float* bias,
                    int c_begin, int c_end, const ConvGeometry& g) {
  Kernel(out, in, weight, bias, c_begin, c_end, g.H, g.W, g.OH, g.OW);
}

constexpr DepthwiseKernelVariant kDepthwiseRows[] = {
    {"FmaChain", Isa::kScalar, &IsaSupportedScalar, DepthwiseShape::kAny, &DepthwiseChain},
    {"Avx2DepthwiseConvGeneric", Isa::kAvx2, &IsaSupportedAvx2, DepthwiseShape::kStride1,
     &Stride1Row<&Avx2DepthwiseConvGeneric>},
    {"Avx2DepthwiseConv3x3", Isa::kAvx2, &IsaSupportedAvx2, DepthwiseShape::kStride2Down,
     &Stride2DownRow<&Avx2DepthwiseConv3x3>},
    {"Avx512DepthwiseConvGeneric", Isa::kAvx512, &IsaSupportedAvx512, DepthwiseShape::kStride1,
     &Stride1Row<&Avx512DepthwiseConvGeneric>},
    {"Avx512DepthwiseConv3x3", Isa::kAvx512, &IsaSupportedAvx512, DepthwiseShape::kStride2Down,
     &Stride2DownRow<&Avx512DepthwiseConv3x3>},
};

// Units [begin, end) of (image, channel) pairs through a kernel, one channel range per image.
void KernelPlanes(const DepthwiseKernelVariant& row, const DepthwiseLayer& l, int begin, int end) {
  const size_t in_image = static_cast<size_t>(l.C) * l.g.H * l.g.W;
  const size_t out_image = static_cast<size_t>(l.C) * l.g.OH * l.g.OW;
  while (begin < end) {
    const int n = begin / l.C, c = begin % l.C;
    const int last = std::min(end - n * l.C, l.C);
    row.conv(l.out + n * out_image, l.in + n * in_image, l.weight, l.bias, c, last, l.g);
    begin = n * l.C + last;
  }
}

// The rule's road against the plane kernel, by the row, the layer's sizes and its plane class.
using DepthwiseRoadKey = std::array<int, 11>;

MeasuredRoads<DepthwiseRoadKey>& DepthwiseMeasured() {
  static MeasuredRoads<DepthwiseRoadKey> roads;
  return roads;
}

}  // namespace

const DepthwiseGenericSteps& Avx512DepthwiseSteps() {
  using namespace switches;
  static const DepthwiseGenericSteps steps{SwitchOptOut(kDisableAvx512Dw5Unroll),
                                           SwitchOptIn(kEnableAvx512Dw5X32, kDisableAvx512Dw5X32),
                                           SwitchOptOut(kDisableAvx512MaskTail)};
  return steps;
}

DepthwiseShape DepthwiseShapeOf(const ConvGeometry& g) {
  const bool square_odd = g.kh == g.kw && (g.kh == 3 || g.kh == 5 || g.kh == 7 || g.kh == 9);
  if (g.sh == 1 && g.sw == 1 && square_odd) return DepthwiseShape::kStride1;
  if (g.sh == 2 && g.sw == 1 && g.kh == 3 && g.kw == 3 && g.pad_top == 1 && g.pad_left == 1) {
    return DepthwiseShape::kStride2Down;
  }
  return DepthwiseShape::kAny;
}

std::span<const DepthwiseKernelVariant> DepthwiseKernelVariants() { return kDepthwiseRows; }

const DepthwiseKernelVariant* DepthwiseKernelFor(Isa isa, const ConvGeometry& g) {
  const DepthwiseShape shape = DepthwiseShapeOf(g);
  if (shape == DepthwiseShape::kAny) return nullptr;
  for (const DepthwiseKernelVariant& row : kDepthwiseRows) {
    if (row.isa == isa && row.shape == shape) return &row;
  }
  return nullptr;
}

void DepthwiseByRule(Isa isa, const char* driver, const DepthwiseLayer& layer,
                     DepthwiseLayerRoad plane_road) {
  const DepthwiseKernelVariant* row = DepthwiseKernelFor(isa, layer.g);
  TraceVariant(driver, row != nullptr ? row->name : "scalar loop");
  if (row == nullptr) {
    // A loop of one tap at a time is several times slower than the plane kernel at every shape it
    // serves (the detector's 5x5 layers at stride 2 among them), and timing it at a first call
    // would cost that call seconds: the plane kernel is kept there unmeasured.
    plane_road(layer);
    TraceVariant(driver, "kept: plane kernel");
    return;
  }
  const int units = layer.N * layer.C;
  const auto rule = [&] {
    RunSplitIf(layer.parallel, units,
               [&](int begin, int end) { KernelPlanes(*row, layer, begin, end); });
  };
  const auto plane = [&] { plane_road(layer); };
  const ConvGeometry& g = layer.g;
  const DepthwiseRoadKey key{static_cast<int>(isa),
                             layer.N,
                             layer.C,
                             g.kh,
                             g.kw,
                             g.sh,
                             g.sw,
                             g.pad_top,
                             g.pad_left,
                             PlaneClass(static_cast<size_t>(g.H) * g.W),
                             layer.parallel ? 1 : 0};
  const bool ruled = DepthwiseMeasured().Run(key, rule, plane);
  TraceVariant(driver, ruled ? "measured: rule" : "measured: plane kernel");
}

}  // namespace tavix::detail::kernels
