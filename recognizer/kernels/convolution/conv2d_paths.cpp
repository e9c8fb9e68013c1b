#include "recognizer/kernels/convolution/conv2d_paths.h"

#include <cstdint>

#include "recognizer/runtime/switches.h"

namespace tavix::detail::kernels {
namespace {

// The switches read once per process.
struct PathSwitches {
  bool avx512_same, same_rows_small, same_serial_oc, same_rows_serial_oc, same_row_tiles;
  bool avx2_same, stride2_tile8;
};

const PathSwitches& ReadPathSwitches() {
  using namespace switches;
  static const PathSwitches s{
      SwitchOptOut(kDisableAvx512Conv2x2Same),
      SwitchOptOut(kDisableAvx512Conv1RowPf),
      SwitchOptOut(kDisableAvx512Conv2x2SerialOc),
      SwitchOptOut(kDisableAvx512Conv2x2RowPf),
      SwitchOptIn(kEnableAvx512Conv2x2RowTile, kDisableAvx512Conv2x2RowTile),
      SwitchOptOut(kDisableAvx2Conv2x2Same),
      SwitchOptIn(kEnableAvx2Stride2Tile8, kDisableAvx2Stride2Tile8)};
  return s;
}

struct ConvForm {
  bool stride1, k2x2, k3x3, same, valid, square57, line;
};

ConvForm ConvFormOf(const ConvShape& s) {
  const ConvGeometry& g = s.g;
  ConvForm f{};
  f.stride1 = g.sh == 1 && g.sw == 1;
  f.k2x2 = g.kh == 2 && g.kw == 2;
  f.k3x3 = g.kh == 3 && g.kw == 3;
  const bool plain2x2 = f.stride1 && f.k2x2 && g.pad_top == 0 && g.pad_left == 0;
  f.same = plain2x2 && g.OH == g.H && g.OW == g.W;
  f.valid = plain2x2 && g.OH == g.H - 1 && g.OW == g.W - 1;
  f.square57 = g.kh == g.kw && (g.kh == 5 || g.kh == 7);
  const auto odd = [](int k) { return k == 3 || k == 5 || k == 7; };
  f.line = (g.kh == 1 && odd(g.kw)) || (g.kw == 1 && odd(g.kh));
  return f;
}

bool SquareOrLine(const ConvGeometry& g, const ConvForm& f) {
  return (g.kh == g.kw && (g.kh == 2 || g.kh == 3 || g.kh == 5 || g.kh == 7)) || f.line;
}

int BlockCount(int m, int block) { return (m + block - 1) / block; }

ConvPlan Named(ConvPlan p, DirectRoad direct) {
  p.direct = direct;
  if (direct == DirectRoad::kSame2x2) p.same2x2 = &Avx2Conv2x2Same8;
  return p;
}

// The AVX2 stride-2 path's 8-channel blocks.
bool Stride2Tile8(const ConvShape& s) {
  return ReadPathSwitches().stride2_tile8 && s.m >= 8 &&
         (s.cin == 3 || (s.cin >= 16 && int64_t{s.g.OH} * s.g.OW < 4096));
}

// The AVX-512 roads of the named direct kernels, the kernel's block of channels per index;
// `parallel` of the block.
template <class Parallel>
ConvPlan DirectPlan(const char* path, DirectKernel k, Parallel&& parallel) {
  const DirectConvVariant& row = DirectConvRow(k);
  ConvPlan p{path, ConvCut::kChannelBlocks, row.block, parallel(row.block)};
  p.direct512 = &row;
  p.against_tile = true;
  return p;
}

// The AVX-512 3x3 stride-2 road: the row's stride-2 driver.
ConvPlan Stride2Avx512Plan(bool par) {
  ConvPlan p{"stride2-avx512", ConvCut::kTuned, 0, par};
  p.stride2_avx512 = true;
  p.against_tile = true;
  return p;
}

// The 2x2 VALID road of the AVX-512 row (one image or a batch).
template <class Parallel>
ConvPlan Valid2x2Plan(const ConvShape& s, Parallel&& parallel) {
  return Conv2x2Tile4Enabled(s.m, s.cin, s.g.H, s.g.W)
             ? DirectPlan("conv2x2-valid-oc4", DirectKernel::kConv2x2ValidOc4, parallel)
             : DirectPlan("conv2x2-valid", DirectKernel::kConv2x2Valid, parallel);
}

// The AVX-512 stride-1 roads of the line, 5x5/7x7 and 3x3 kernels (the line and square kernels
// take no ReLU).
template <class Parallel>
bool Avx512Stride1Plan(const ConvShape& s, const ConvForm& f, Parallel&& parallel, ConvPlan* p) {
  const ConvGeometry& g = s.g;
  if (!f.stride1 || s.m < 4) return false;
  if (!s.relu && f.line) {
    *p = DirectPlan("line", DirectKernel::kRectOc4, parallel);
  } else if (!s.relu && f.square57) {
    *p = ConvWide8Enabled(s.m, s.cin, g.H, g.W, g.kh)
             ? DirectPlan("square-oc8", DirectKernel::kSquareOc8, parallel)
             : DirectPlan("square-oc4", DirectKernel::kSquareOc4, parallel);
  } else if (f.k3x3) {
    *p = Conv3x3Tile8Enabled() && s.m >= 8 && s.cin >= 32 && int64_t{g.OH} * g.OW >= 16384
             ? DirectPlan("conv3x3-block8", DirectKernel::kConv3x3Block8, parallel)
             : DirectPlan("conv3x3", DirectKernel::kConv3x3, parallel);
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool Conv2x2Tile4Enabled(int out_ch, int in_ch, int in_h, int in_w) {
  static const bool on = SwitchOptOut(switches::kDisableAvx512Conv2x2Tile4);
  return on && out_ch >= 4 && in_ch >= 8 && in_h >= 16 && in_w >= 16;
}

bool Conv3x3Tile8Enabled() {
  static const bool on =
      SwitchOptIn(switches::kEnableAvx512Conv3x3Tile8, switches::kDisableAvx512Conv3x3Tile8);
  return on;
}

bool ConvWide8Enabled(int out_ch, int in_ch, int in_h, int in_w, int kernel) {
  static const bool on =
      SwitchOptIn(switches::kEnableAvx512ConvWide8, switches::kDisableAvx512ConvWide8);
  return on && out_ch >= 8 && in_ch >= 32 && in_h >= 32 && in_w >= 32 &&
         (kernel == 5 || kernel == 7);
}

ConvPlan PlanConv2d(Isa isa, const ConvShape& s, bool par) {
  const PathSwitches& w = ReadPathSwitches();
  const ConvForm f = ConvFormOf(s);
  const ConvGeometry& g = s.g;
  const bool avx512 = isa == Isa::kAvx512;
  // One image's parallel decision, whatever the block.
  const auto image_par = [par](int) { return par; };
  // The 2x2 SAME roads split by rows where the channels are too few to feed the pool, and then
  // go to the pool whatever the work.
  // The AVX2 2x2 SAME roads cut the output as below but run the row's tile kernel: at the
  // detector stem's 16-to-8 and 8-to-16 layers over 480 x 480 the named AVX2 kernel took 8.3 and
  // 8.5 ms at two threads where the tile took 6.9 and 6.0 ms, so the kernel stays a row of its
  // table (its sweep test and benchmark walk it) until it is the faster one. The AVX-512 roads run
  // the named AVX-512 kernel, each geometry measured once against the tile kernel.
  constexpr Conv2x2SameFn kSame2x2 = nullptr;
  if (avx512 && w.avx512_same && f.same) {
    const auto named = [](ConvPlan p) {
      p.same2x2 = &Avx512Conv2x2Same8;
      p.against_tile = true;
      return p;
    };
    if (s.m <= 8 || (w.same_serial_oc && s.cin <= 8 && s.m <= 32)) {
      const bool rows = (s.m <= 8 ? w.same_rows_small : w.same_rows_serial_oc) && g.H >= 32;
      return named(rows ? ConvPlan{"conv2x2-same-rows", ConvCut::kRows, 0, true}
                        : ConvPlan{"conv2x2-same-serial", ConvCut::kChannelBlocks, s.m, false});
    }
    if (w.same_row_tiles && g.H >= 16 && s.m >= 16) {
      return named({"conv2x2-same-row-tiles", ConvCut::kRowTiles, 0, par && (g.H + 7) / 8 > 2});
    }
    return named(
        {"conv2x2-same-blocks4", ConvCut::kChannelBlocks, 4, par && BlockCount(s.m, 4) > 2});
  }
  if (w.avx2_same && f.same && s.m >= 4) {
    if (g.H >= 32 && (s.m <= 8 || (s.cin <= 8 && s.m <= 32))) {
      return Named({"avx2-conv2x2-same-rows", ConvCut::kRows, 0, true}, DirectRoad::kSame2x2);
    }
    return Named(
        {"avx2-conv2x2-same-blocks4", ConvCut::kChannelBlocks, 4, par && BlockCount(s.m, 4) > 2},
        DirectRoad::kSame2x2);
  }
  if (f.valid) {
    if (avx512) return Valid2x2Plan(s, image_par);
    return Named({"avx2-conv2x2-valid", ConvCut::kChannelBlocks, 1, par}, DirectRoad::kValid2x2);
  }
  if (f.k3x3 && g.sh == 2 && g.sw == 2) {
    if (avx512) return Stride2Avx512Plan(par);
    if (s.m >= 4 && !SwitchPresent(switches::kDisableStride2Tile4)) {
      return Stride2Tile8(s) ? Named({"avx2-stride2-oc8", ConvCut::kChannelBlocks, 8, par},
                                     DirectRoad::kStride2Oc8)
                             : Named({"avx2-stride2-oc4", ConvCut::kChannelBlocks, 4, par},
                                     DirectRoad::kStride2Oc4);
    }
    return Named({"avx2-stride2", ConvCut::kChannelBlocks, 1, par}, DirectRoad::kStride2);
  }
  if (f.stride1 && avx512) {
    ConvPlan p{};
    if (Avx512Stride1Plan(s, f, image_par, &p)) return p;
    if (SquareOrLine(g, f)) return DirectPlan("generic", DirectKernel::kGeneric, image_par);
  }
  if (f.stride1 && !avx512) {
    if (f.k3x3 && s.m >= 4) {
      return Named({"avx2-conv3x3", ConvCut::kChannelBlocks, 4, par}, DirectRoad::kConv3x3);
    }
    if (SquareOrLine(g, f)) {
      return Named({"avx2-generic", ConvCut::kChannelBlocks, 1, par}, DirectRoad::kGeneric);
    }
  }
  return {"tile", ConvCut::kTuned, 0, par};
}

ConvPlan PlanConv2dBatch(Isa isa, int batch, const ConvShape& s) {
  const ConvForm f = ConvFormOf(s);
  const ConvGeometry& g = s.g;
  const bool avx512 = isa == Isa::kAvx512;
  const int64_t work = int64_t{batch} * g.kh * g.kw * g.OW * g.OH * s.m * s.cin;
  // The batch's parallel decision for blocks of `block` channels (0: the tile kernel's split).
  const auto parallel = [&](int block) {
    return work >= 1000000 && (block == 0 || BlockCount(s.m, block) * batch >= 2);
  };
  const auto plan = [&](const char* path, ConvCut cut, int block,
                        DirectRoad direct = DirectRoad::kNone) {
    return Named({path, cut, block, parallel(block)}, direct);
  };
  if (avx512 && f.valid) return Valid2x2Plan(s, parallel);
  if (f.valid) return plan("avx2-conv2x2-valid", ConvCut::kChannelBlocks, 1, DirectRoad::kValid2x2);
  if (avx512) {
    ConvPlan p{};
    if (Avx512Stride1Plan(s, f, parallel, &p)) return p;
  }
  if (f.k3x3 && g.sh == 2 && g.sw == 2) {
    if (avx512) {
      return SwitchPresent(switches::kDisableAvx512Stride2BatchTile4)
                 ? plan("stride2-packed-1", ConvCut::kStride2Packed, 1)
                 : plan("stride2-packed-4", ConvCut::kStride2Packed, 4);
    }
    if (SwitchPresent(switches::kDisableStride2Tile4) || s.m < 4) {
      return plan("avx2-stride2", ConvCut::kChannelBlocks, 1, DirectRoad::kStride2);
    }
    return Stride2Tile8(s)
               ? plan("avx2-stride2-oc8", ConvCut::kChannelBlocks, 8, DirectRoad::kStride2Oc8)
               : plan("avx2-stride2-oc4", ConvCut::kChannelBlocks, 4, DirectRoad::kStride2Oc4);
  }
  if (!avx512 && f.stride1 && f.k3x3 && s.m >= 4) {
    return plan("avx2-conv3x3", ConvCut::kChannelBlocks, 4, DirectRoad::kConv3x3);
  }
  return plan("batch-tile", ConvCut::kTuned, 0);
}

ConvPlan ConvPlanWithoutNamed(const ConvPlan& p) {
  if (p.direct == DirectRoad::kSame2x2) return {p.path, p.cut, p.block, p.parallel};
  return {p.path, ConvCut::kTuned, 0, p.parallel};
}

int PlanIndices(const ConvPlan& p, const ConvShape& s, int images) {
  switch (p.cut) {
    case ConvCut::kRows:
      return s.g.OH * images;
    case ConvCut::kRowTiles:
      return (s.g.OH + 7) / 8 * images;
    case ConvCut::kChannelBlocks:
    case ConvCut::kStride2Packed:
      return BlockCount(s.m, p.block) * images;
    case ConvCut::kTuned:
      break;
  }
  return 0;
}

}  // namespace tavix::detail::kernels
