// The block rules of the 1x1 drivers, the table of the block kernels and the PointwiseConv roads
// of the AVX-512 and AVX2 rows (pointwise_blocks.h). Built without instruction-set flags: the
// kernels live in pointwise_blocks_avx512.cpp and the rows' general roads in their own units.
#include "recognizer/kernels/convolution/pointwise_blocks.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

#include "recognizer/kernels/convolution/pointwise_avx2.h"
#include "recognizer/kernels/measured_roads.h"
#include "recognizer/runtime/parallel_executor.h"
#include "recognizer/runtime/switches.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels {
namespace {

using namespace switches;

// The chain itself, one output value at a time: the reference the block kernels are walked
// against.
void PointwiseChain(float* out, const float* in, const float* weight, const float* bias,
                    int oc_begin, int oc_end, int in_ch, size_t plane) {
  for (int oc = oc_begin; oc < oc_end; ++oc) {
    const float* w = weight + static_cast<size_t>(oc) * in_ch;
    for (size_t s = 0; s < plane; ++s) {
      float acc = bias != nullptr ? bias[oc] : 0.0f;
      // std::fma rounds once per step, as a vector fused multiply-add does; a separate product and
      // sum would round twice and break the bit-for-bit match. With in_ch 0 the loop is skipped
      // and the bias alone is stored.
      for (int ic = 0; ic < in_ch; ++ic) acc = std::fma(w[ic], in[ic * plane + s], acc);
      out[static_cast<size_t>(oc) * plane + s] = acc;
    }
  }
}

// The scalar chain must stay first, since PointwiseBlockRow falls back to the first row, and each
// block size may appear once, since its search stops at the first match.
constexpr PointwiseBlockVariant kRows[] = {
    {"FmaChain", Isa::kScalar, &IsaSupportedScalar, 1, &PointwiseChain},
    {"Avx512PointwiseConv4", Isa::kAvx512, &IsaSupportedAvx512, 4, &Avx512PointwiseConv4},
    {"Avx512PointwiseConv8", Isa::kAvx512, &IsaSupportedAvx512, 8, &Avx512PointwiseConv8},
    {"Avx512PointwiseConv16Plain", Isa::kAvx512, &IsaSupportedAvx512, 16,
     &Avx512PointwiseConv16Plain},
};

// Units [b, e) of blocks of B channels as one channel range.
int BlockEnd(int e, int block, int out_ch) { return std::min(e * block, out_ch); }

// Counts a last, partial block as a unit: 11 channels in blocks of 4 give 14 / 4 = 3 units, and
// BlockEnd cuts the third from 12 back to 11.
int CeilDiv(int a, int b) { return (a + b - 1) / b; }

// The rules' road (the kernels it runs), the layer's sizes and the class of its plane.
using PointwiseRoadKey = std::tuple<const void*, int, int, int, int>;

// The roads of the geometries measured so far: true where the rules' road ran faster.
class MeasuredPointwiseRoads {
 public:
  template <class Rules, class General>
  bool Run(const void* road, int batch, int out_ch, int in_ch, size_t plane, Rules&& rules,
           General&& general) {
    // PlaneClass lets planes of similar size share one decision, while the road and batch fields
    // keep different kernels and batch sizes from reading each other's timings.
    return roads_.Run(PointwiseRoadKey{road, batch, out_ch, in_ch, PlaneClass(plane)}, rules,
                      general);
  }

 private:
  MeasuredRoads<PointwiseRoadKey> roads_;
};

// One store serves the three drivers for the life of the process; the function-local static is
// built at the first call, and concurrent first calls wait for it.
MeasuredPointwiseRoads& Measured() {
  static MeasuredPointwiseRoads roads;
  return roads;
}

// Pixel tiles of `tile` over the plane, each unit all channels of one tile.
template <class Kernel>
void RunPixelTiles(size_t plane, size_t tile, Kernel&& kernel) {
  // The last tile is cut at the plane's end: 5000 pixels in tiles of 256 give 20 units, the last
  // covering [4864, 5000). Tiles share no pixels, so units can write the same channels in
  // parallel.
  const int units = static_cast<int>((plane + tile - 1) / tile);
  RunSplitIf(units >= 2, units, [&](int begin, int end) {
    for (int t = begin; t < end; ++t) {
      kernel(t * tile, std::min((t + 1) * tile, plane));
    }
  });
}

struct Modes16 {
  bool g4, spatial, block, serial;
};

const char* const kDriver = "PointwiseConvAvx512";

}  // namespace

// While tiny is on, it accepts all that the oc32 and narrow tests accept, so the earlier tests add
// only planes of 1536 to 2047 pixels for layers of at least 48 by 32 channels. A 48 by 32 layer of
// 1600 pixels passes through plane1536; with 47 output channels it fails every test.
bool PointwiseUse16Block(int out_ch, int in_ch, size_t plane) {
  static const bool master = SwitchOptOut(kDisableAvx512Pointwise16);
  if (!master) return false;
  static const bool oc32 = SwitchOptIn(kEnableAvx512Pointwise16Oc32, kDisableAvx512Pointwise16Oc32);
  if (oc32 && out_ch >= 32 && in_ch >= 16 && plane >= 2048) return true;
  if (out_ch >= 48 && in_ch >= 32) {
    static const bool plane1536 = SwitchOptOut(kDisableAvx512Pointwise16Plane1536);
    if (plane >= (plane1536 ? 1536u : 2048u)) return true;
  }
  static const bool narrow = SwitchOptOut(kDisableAvx512Pointwise16Narrow);
  if (narrow && out_ch >= 16 && in_ch >= 48 && plane >= 2048) return true;
  static const bool tiny = SwitchOptOut(kDisableAvx512Pointwise16Tiny);
  return tiny && out_ch >= 16 && in_ch >= 16 && plane >= 2048;
}

// Limits on the plane fall as the channels grow. With rec on, a 192 by 192 layer passes from 64
// pixels; a 32 by 24 layer needs 512, and a 32 by 16 layer needs 2048 and ic16.
bool PointwiseUse8Block(int out_ch, int in_ch, size_t plane) {
  static const bool master = SwitchOptOut(kDisableAvx512Pointwise8);
  if (!master) return false;
  if (out_ch >= 192 && in_ch >= 192 && plane >= 256) return true;
  static const bool rec = SwitchOptOut(kDisableAvx512Pointwise8Rec);
  if (rec && out_ch >= 192 && in_ch >= 192 && plane >= 64) return true;
  if (out_ch < 32) return false;
  static const bool ic16 = SwitchOptOut(kDisableAvx512Pointwise8Ic16);
  if (ic16 && in_ch >= 16 && plane >= 2048) return true;
  return in_ch >= 24 && plane >= 512;
}

// A 128 by 256 layer of 300 pixels passes only through the opt-in wide rule, because det asks for
// 2048 pixels.
bool PointwiseReluUse8Block(int out_ch, int in_ch, size_t plane) {
  static const bool det = SwitchOptOut(kDisableAvx512PointwiseRelu8Det);
  if (det && out_ch >= 32 && in_ch >= 16 && plane >= 2048) return true;
  static const bool wide = SwitchOptIn(kEnableAvx512PointwiseRelu8, kDisableAvx512PointwiseRelu8);
  return wide && out_ch >= 128 && in_ch >= 256 && plane >= 256;
}

// The wider block is asked first because a layer can satisfy both rules: 64 by 64 channels on 4096
// pixels can pass either. A 32 by 24 layer of 600 pixels fails the 16 rule and gets 8.
int PointwiseOutputBlock(int out_ch, int in_ch, size_t plane) {
  if (PointwiseUse16Block(out_ch, in_ch, plane)) return 16;
  return PointwiseUse8Block(out_ch, in_ch, plane) ? 8 : 4;
}

// Layers with fewer than 32 output channels are never split, however much work they hold. A 64 by
// 32 layer of 1000 pixels has 2,048,000 multiply-adds and is split, unless the serial switch stops
// it first for its small plane.
bool PointwiseShouldParallelize(int64_t work, int units, int out_ch, size_t plane) {
  if (plane >= 1 && plane <= 2047) {
    static const bool serial = SwitchOptIn(kEnableAvx512RecPwSerial, kDisableAvx512RecPwSerial);
    if (serial) return false;
  }
  if (work < 2000000 || units < 2) return false;
  return out_ch >= 32;
}

std::span<const PointwiseBlockVariant> PointwiseBlockVariants() { return kRows; }

// The drivers take only the name from this row, for the trace; the functions they run come from
// the PointwiseBlockKernels they were given.
const PointwiseBlockVariant& PointwiseBlockRow(int block) {
  for (const PointwiseBlockVariant& row : kRows) {
    if (row.block == block) return row;
  }
  return kRows[0];
}

void PointwiseConvAvx512(float* out, const float* in, const float* weight, const float* bias,
                         int out_ch, int in_ch, size_t plane, PointwiseRoad general,
                         const PointwiseBlockKernels& kernels) {
  if (out_ch <= 0 || plane == 0) return;
  // Widened before the first product: 1024 by 1024 channels on 4096 pixels make 4,294,967,296,
  // which no 32-bit integer holds.
  const int64_t work = static_cast<int64_t>(out_ch) * in_ch * static_cast<int64_t>(plane);
  const int block = PointwiseOutputBlock(out_ch, in_ch, plane);
  // The static reads the four switches once, at the first call with a non-empty layer; a later
  // change of a switch has no effect here.
  static const Modes16 modes{
      SwitchOptIn(kEnableAvx512Pointwise16G4, kDisableAvx512Pointwise16G4),
      SwitchOptIn(kEnableAvx512Pointwise16Spatial, kDisableAvx512Pointwise16Spatial),
      SwitchOptIn(kEnableAvx512Pointwise16Block, kDisableAvx512Pointwise16Block),
      SwitchOptIn(kEnableAvx512Pointwise16Serial, kDisableAvx512Pointwise16Serial)};
  // conv16 accepts part of a plane only for a multiple of 16 channels. With 56 channels, each tile
  // would hand the last 8 to the block-8 kernel over the whole plane, so parallel tiles would
  // write the same output.
  const bool wide16 = block == 16 && plane >= 2048 && out_ch % 16 == 0 && in_ch >= 32;
  auto tiles_of = [&](size_t p0, size_t p1) {
    kernels.conv16(out, in, weight, bias, 0, out_ch, in_ch, plane, p0, p1);
  };
  if ((modes.g4 || modes.spatial) && wide16 && out_ch >= 48) {
    // Four groups: the smallest multiple of 16 pixels that covers a quarter of the plane.
    const size_t quarter = (plane + 3) / 4;
    // For 5000 pixels the quarter is 1250 and the tile 1264, so the fourth tile covers [3792,
    // 5000). With both switches on, g4 decides the tile. This road returns before any measurement,
    // so the general road is never tried for it.
    const size_t tile = modes.g4 ? (quarter + 15) / 16 * 16 : 256;
    TraceVariant(kDriver, modes.g4 ? "g4" : "spatial");
    RunPixelTiles(plane, tile, tiles_of);
    return;
  }
  if (modes.block && wide16) {
    TraceVariant(kDriver, "column-blocks");
    // Runs on the calling thread, all channels of one 64-pixel column before the next, and is not
    // measured either.
    for (size_t p0 = 0; p0 < plane; p0 += 64) tiles_of(p0, std::min(p0 + 64, plane));
    return;
  }
  // conv16_plain takes channel ranges of any length: 40 channels make three units, and the last,
  // [32, 40), goes on to the block-8 kernel.
  const auto conv = block == 16 ? kernels.conv16_plain : block == 8 ? kernels.conv8 : kernels.conv4;
  if (modes.serial && block == 16 && plane >= 2048) {
    TraceVariant(kDriver, "serial");
    conv(out, in, weight, bias, 0, out_ch, in_ch, plane);
    return;
  }
  // Names the block the rules chose, even if the general road then runs; the second trace entry
  // tells which road did.
  TraceVariant(kDriver, PointwiseBlockRow(block).name);
  const int units = CeilDiv(out_ch, block);
  const bool parallel = PointwiseShouldParallelize(work, units, out_ch, plane);
  auto blocks = [&] {
    RunSplitIf(parallel, units, [&](int b, int e) {
      conv(out, in, weight, bias, b * block, BlockEnd(e, block, out_ch), in_ch, plane);
    });
  };
  auto general_road = [&] { general(out, in, weight, bias, out_ch, in_ch, plane); };
  // The address of the kernel set is part of the key, so another set passed as `kernels` is
  // measured on its own.
  const bool rules = Measured().Run(&kernels, 1, out_ch, in_ch, plane, blocks, general_road);
  TraceVariant(kDriver, rules ? "measured: blocks" : "measured: general");
}

void PointwiseConvBatchAvx512(float* out, const float* in, const float* weight, const float* bias,
                              int batch, int out_ch, int in_ch, size_t plane,
                              PointwiseBatchRoad general, const PointwiseBlockKernels& kernels) {
  if (out == nullptr || in == nullptr || weight == nullptr || batch <= 0 || out_ch <= 0 ||
      in_ch <= 0 || plane == 0) {
    return;
  }
  const int block = PointwiseOutputBlock(out_ch, in_ch, plane);
  const auto conv = block == 16 ? kernels.conv16_plain : block == 8 ? kernels.conv8 : kernels.conv4;
  TraceVariant("PointwiseConvBatchAvx512", PointwiseBlockRow(block).name);
  const int n_blocks = CeilDiv(out_ch, block);
  // Units count through the blocks of one image before the next. Three images of 40 channels in
  // blocks of 16 make 9 units; unit 7 is n = 2, k = 1, channels [16, 32) of the third image.
  const int units = batch * n_blocks;
  const int64_t work = static_cast<int64_t>(batch) * out_ch * in_ch * static_cast<int64_t>(plane);
  const size_t in_image = static_cast<size_t>(in_ch) * plane;
  const size_t out_image = static_cast<size_t>(out_ch) * plane;
  auto blocks = [&] {
    // Has no lower limit on output channels, unlike PointwiseShouldParallelize, so a batch of
    // narrow images can still be split between images.
    RunSplitIf(work >= 3000000 && units >= 2, units, [&](int b, int e) {
      for (int u = b; u < e; ++u) {
        const int n = u / n_blocks, k = u % n_blocks;
        // The pointers move to image n, while weight and bias stay at their start because the
        // kernel indexes them by absolute channel.
        conv(out + n * out_image, in + n * in_image, weight, bias, k * block,
             std::min(k * block + block, out_ch), in_ch, plane);
      }
    });
  };
  auto general_road = [&] { general(out, in, weight, bias, batch, out_ch, in_ch, plane); };
  const bool rules = Measured().Run(&kernels, batch, out_ch, in_ch, plane, blocks, general_road);
  TraceVariant("PointwiseConvBatchAvx512", rules ? "measured: blocks" : "measured: general");
}

void PointwiseConvAvx2(float* out, const float* in, const float* weight, const float* bias,
                       int out_ch, int in_ch, size_t plane, PointwiseRoad general,
                       PointwiseTileRoad tiles) {
  static const bool spatial = SwitchOptOut(kDisableAvx2PointwiseSpatial);
  auto general_road = [&] { general(out, in, weight, bias, out_ch, in_ch, plane); };
  if (!spatial || plane < 8192 || out_ch < 16 || in_ch < 8) {
    TraceVariant("PointwiseConvAvx2", "blocks");
    // Blocks of 4 channels over the whole plane, in parallel by the rules without the plane.
    const int units = CeilDiv(out_ch, 4);
    const int64_t work = static_cast<int64_t>(out_ch) * in_ch * static_cast<int64_t>(plane);
    const bool parallel = PointwiseShouldParallelize(work, units, out_ch, 0);
    auto blocks = [&] {
      RunSplitIf(parallel, units, [&](int b, int e) {
        // The pixel range 0, 0 means the whole plane, so units differ only in their channels.
        Avx2PointwiseConv(out, in, weight, bias, b * 4, BlockEnd(e, 4, out_ch), in_ch, plane, 0,
                          0);
      });
    };
    // The kernel's address marks this road in the shared store, apart from the spatial road below,
    // whose key holds the address of `tiles`.
    const bool rules = Measured().Run(reinterpret_cast<const void*>(&Avx2PointwiseConv), 1,
                                      out_ch, in_ch, plane, blocks, general_road);
    TraceVariant("PointwiseConvAvx2", rules ? "measured: blocks" : "measured: general");
    return;
  }
  // One tile of all input channels is 16 KiB for 16, 32 and 64 of them.
  const size_t tile = in_ch <= 16 ? 256 : in_ch <= 32 ? 128 : 64;
  // Between those counts a tile is smaller, 24 channels by 128 pixels by 4 bytes being 12 KiB, and
  // past 64 channels it grows, to 32 KiB for 128. With at least 8192 pixels here and tiles of at
  // most 256, there are always 32 units or more, so RunPixelTiles always asks for a split.
  TraceVariant("PointwiseConvAvx2", "spatial");
  auto spatial_road = [&] {
    RunPixelTiles(plane, tile, [&](size_t p0, size_t p1) {
      tiles(out, in, weight, bias, out_ch, in_ch, plane, p0, p1);
    });
  };
  const bool rules = Measured().Run(reinterpret_cast<const void*>(tiles), 1, out_ch, in_ch, plane,
                                    spatial_road, general_road);
  TraceVariant("PointwiseConvAvx2", rules ? "measured: spatial" : "measured: general");
}

}  // namespace tavix::detail::kernels
