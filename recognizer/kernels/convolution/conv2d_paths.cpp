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

}  // namespace

bool Conv2x2Tile4Enabled(int out_ch, int in_ch, int in_h, int in_w) {
  static const bool on = SwitchOptOut(switches::kDisableAvx512Conv2x2Tile4);
  return on && out_ch >= 4 && in_ch >= 8 && in_h >= 16 && in_w >= 16;
}

ConvPlan PlanConv2d(Isa isa, const ConvShape& s, bool par) {
  const PathSwitches& w = ReadPathSwitches();
  const ConvForm f = ConvFormOf(s);
  const ConvGeometry& g = s.g;
  const bool avx512 = isa == Isa::kAvx512;
  // The 2x2 SAME roads split by rows where the channels are too few to feed the pool, and then
  // go to the pool whatever the work. The AVX-512 road runs the row's tile kernel over its cut.
  if (avx512 && w.avx512_same && f.same) {
    if (s.m <= 8 || (w.same_serial_oc && s.cin <= 8 && s.m <= 32)) {
      const bool rows = (s.m <= 8 ? w.same_rows_small : w.same_rows_serial_oc) && g.H >= 32;
      return rows ? ConvPlan{"conv2x2-same-rows", ConvCut::kRows, 0, true}
                  : ConvPlan{"conv2x2-same-serial", ConvCut::kChannelBlocks, s.m, false};
    }
    if (w.same_row_tiles && g.H >= 16 && s.m >= 16) {
      return {"conv2x2-same-row-tiles", ConvCut::kRowTiles, 0, par && (g.H + 7) / 8 > 2};
    }
    return {"conv2x2-same-blocks4", ConvCut::kChannelBlocks, 4, par && BlockCount(s.m, 4) > 2};
  }
  if (w.avx2_same && f.same && s.m >= 4) {
    if (g.H >= 32 && (s.m <= 8 || (s.cin <= 8 && s.m <= 32))) {
      return Named({"avx2-conv2x2-same-rows", ConvCut::kRows, 0, true}, DirectRoad::kSame2x2);
    }
    return Named({"avx2-conv2x2-same-blocks4", ConvCut::kChannelBlocks, 4,
                  par && BlockCount(s.m, 4) > 2},
                 DirectRoad::kSame2x2);
  }
  if (f.valid) {
    if (avx512 && Conv2x2Tile4Enabled(s.m, s.cin, g.H, g.W)) {
      return {"conv2x2-valid-oc4", ConvCut::kChannelBlocks, 4, par};
    }
    if (avx512) return {"conv2x2-valid", ConvCut::kChannelBlocks, 1, par};
    return Named({"avx2-conv2x2-valid", ConvCut::kChannelBlocks, 1, par}, DirectRoad::kValid2x2);
  }
  if (f.k3x3 && g.sh == 2 && g.sw == 2) {
    if (avx512) return {"stride2-tile", ConvCut::kTuned, 0, par};
    if (s.m >= 4 && !SwitchPresent(switches::kDisableStride2Tile4)) {
      return Stride2Tile8(s) ? Named({"avx2-stride2-oc8", ConvCut::kChannelBlocks, 8, par},
                                     DirectRoad::kStride2Oc8)
                             : Named({"avx2-stride2-oc4", ConvCut::kChannelBlocks, 4, par},
                                     DirectRoad::kStride2Oc4);
    }
    return Named({"avx2-stride2", ConvCut::kChannelBlocks, 1, par}, DirectRoad::kStride2);
  }
  // The AVX-512 stride-1 roads of the line, square and 3x3 kernels keep the tile kernel's own
  // split.
  if (f.stride1 && avx512) {
    if (!s.relu && s.m >= 4 && f.line) return {"line", ConvCut::kTuned, 0, par};
    if (!s.relu && s.m >= 4 && f.square57) return {"square", ConvCut::kTuned, 0, par};
    if (f.k3x3 && s.m >= 4) return {"conv3x3", ConvCut::kTuned, 0, par};
    if (SquareOrLine(g, f)) return {"generic", ConvCut::kTuned, 0, par};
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
  const auto plan = [&](const char* path, ConvCut cut, int block,
                        DirectRoad direct = DirectRoad::kNone) {
    const int n = cut == ConvCut::kTuned ? 2 : BlockCount(s.m, block) * batch;
    return Named({path, cut, block, work >= 1000000 && n >= 2}, direct);
  };
  if (f.valid) {
    if (avx512 && Conv2x2Tile4Enabled(s.m, s.cin, g.H, g.W)) {
      return plan("conv2x2-valid-oc4", ConvCut::kChannelBlocks, 4);
    }
    if (avx512) return plan("conv2x2-valid", ConvCut::kChannelBlocks, 1);
    return plan("avx2-conv2x2-valid", ConvCut::kChannelBlocks, 1, DirectRoad::kValid2x2);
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
