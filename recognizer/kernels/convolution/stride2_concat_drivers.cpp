// The AVX-512 row's drivers of 3x3 convolutions at stride 2 and of concatenations of 16-channel
// inputs: the shape rules and switches that pick the kernels of stride2_concat_avx512.cpp, the
// weight packing they read, and the cut of the work for the pool. Every shape the kernels do not
// serve goes to the row's tile drivers. Each path taken is named in the variant trace.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include "recognizer/kernels/convolution/convolution_variants.h"
#include "recognizer/kernels/convolution/convolution_vector.h"
#include "recognizer/kernels/convolution/stride2_concat.h"
#include "recognizer/kernels/elementwise/elementwise.h"
#include "recognizer/runtime/parallel_executor.h"
#include "recognizer/runtime/switches.h"
#include "recognizer/runtime/variant_trace.h"
#include "recognizer/runtime/weight_owners.h"

namespace tavix::detail::kernels {
namespace {

// The switches read once per process.
struct Settings {
  // Read() fills these fields by position, and all of them are bool, so a field added or moved
  // here without the same change there still compiles but ties switches to the wrong paths.
  bool packed_loads, rgb_tile16, rgb_rows;
  bool concat_split, concat_rows, one_pass, named16, fused_relu, row4, row2, stride2_rows;
  bool tile8, tap_pack, pack_cache;
  bool stem_split, row_accum, row_tile;
};

// The function-local static is initialised once, even with several threads arriving together. A
// switch changed after the first call is not seen through this struct, unlike the SwitchPresent
// queries made in the drivers.
const Settings& Read() {
  using namespace switches;
  static const Settings s{SwitchOptOut(kDisableAvx512Stride2Packed),
                          SwitchOptOut(kDisableAvx512RgbTile16),
                          SwitchOptOut(kDisableAvx512RgbRowPf),
                          SwitchOptOut(kDisableAvx512ConcatSplit),
                          SwitchOptOut(kDisableAvx512ConcatRowPf),
                          SwitchOptIn(kEnableAvx512ConcatOnepass, kDisableAvx512ConcatOnepass),
                          SwitchOptOut(kDisableAvx512ConcatOc16),
                          SwitchOptOut(kDisableAvx512ConcatFusedRelu),
                          SwitchOptIn(kEnableAvx512ConcatRow4, kDisableAvx512ConcatRow4),
                          SwitchOptOut(kDisableAvx512ConcatRow2),
                          SwitchOptOut(kDisableAvx512ConcatS2RowPf),
                          SwitchOptIn(kEnableAvx512ConcatTile8, kDisableAvx512ConcatTile8),
                          SwitchOptOut(kDisableAvx512ConcatTapPack),
                          SwitchOptOut(kDisableAvx512ConcatWpackCache),
                          SwitchOptIn(kEnableAvx512StemSplit, kDisableAvx512StemSplit),
                          SwitchOptIn(kEnableAvx512ConcatRowAccum, kDisableAvx512ConcatRowAccum),
                          SwitchOptIn(kEnableAvx512ConcatRowTile, kDisableAvx512ConcatRowTile)};
  return s;
}

bool Is3x3Stride2(int kh, int kw, int sh, int sw) {
  return kh == 3 && kw == 3 && sh == 2 && sw == 2;
}

// The one cached packing and its key.
struct PackEntry {
  // The generation stands beside the address because an address alone cannot tell new weights from
  // old ones stored in the same place.
  const float* weight = nullptr;
  uint64_t generation = 0;
  int count = 0, channels = 0, out_ch = 0, total_in = 0;
  // Copies handed to callers share ownership of the blocks, so replacing the entry does not pull
  // the weights from under a convolution still running.
  PackedConcatWeights packed;
};

// Regroups weights from output-major order over all inputs into one contiguous block per input,
// ordered output, channel, tap. All inputs must have the same channel count.
PackedConcatWeights Pack(const float* weight, int count, int channels, int out_ch, int total_in,
                         bool taps) {
  const size_t per_input = static_cast<size_t>(out_ch) * channels * 9;
  auto blocks = std::make_shared<std::vector<float>>(per_input * count);
  for (int d = 0; d < count; ++d) {
    for (int o = 0; o < out_ch; ++o) {
      // With total_in 48 and 16 channels, input 1 of output 2 is read from (2 * 48 + 16) * 9 =
      // 1008 and written to 2304 + 2 * 144 = 2592.
      const float* src = weight + (static_cast<size_t>(o) * total_in + d * channels) * 9;
      std::copy_n(src, channels * 9, blocks->data() + d * per_input + o * channels * 9);
    }
  }
  PackedConcatWeights p{blocks, nullptr};
  // The second layout has a fixed width of 16 outputs, so any other output count leaves taps null.
  if (taps && out_ch == 16) {
    auto tap = std::make_shared<std::vector<float>>(per_input * count);
    for (int d = 0; d < count; ++d) {
      for (int c = 0; c < channels; ++c) {
        // Transposes so that the 16 output weights of one channel and tap lie side by side. For
        // input 0, channel 1, tap 2, output 3, the value at (3 * 16 + 1) * 9 + 2 = 443 goes to (9
        // + 2) * 16 + 3 = 179.
        for (int t = 0; t < 9; ++t) {
          for (int o = 0; o < 16; ++o) {
            (*tap)[d * per_input + (c * 9 + t) * 16 + o] =
                (*blocks)[d * per_input + (o * channels + c) * 9 + t];
          }
        }
      }
    }
    p.taps = tap;
  }
  return p;
}

// A concatenation of 16-channel inputs through the kernels: rows [r0, r1) of every output
// channel, the inputs one after another (or in one pass), ReLU with the last one.
struct SplitJob {
  // All pointers are borrowed: the plane list, packed weights and buffers must outlive every task
  // that uses the job. The list holds 16 consecutive plane pointers per input, in input order.
  float* out;
  const float* const* inputs;
  const std::vector<const float*>* planes;
  int count;
  const PackedConcatWeights* w;
  const float* bias;
  int M, H, W, OH, OW, pad_top, pad_left;
  bool relu;
};

// With `tile_only` every input goes through the tile kernel (the 8-row accumulating tiles).
void SplitRows(const SplitJob& j, int r0, int r1, bool tile_only = false) {
  const Settings& s = Read();
  // This kernel gets the plain relu flag whatever fused_relu says, so the caller must not count on
  // fused_relu to know whether ReLU is still due.
  if (s.one_pass && !tile_only) {
    Avx512ConcatChannelConv2d(j.out, j.inputs, j.count, j.w->per_input(), j.bias, 16, j.M, j.H, j.W,
                              j.OH, j.OW, j.pad_top, j.pad_left, j.relu, r0, r1);
    return;
  }
  // Floats per input, 2304, the same as per_input in Pack for 16 channels and 16 outputs. The
  // offsets below hold for that shape alone.
  constexpr size_t kBlock = 16 * 16 * 9;
  for (int d = 0; d < j.count; ++d) {
    // ReLU has to wait for the full sum: partial values -3 and then +5 give 2, but clamping after
    // the first would give 5. With fused_relu off, nothing is clamped here and the caller does it.
    const bool relu = j.relu && s.fused_relu && d == j.count - 1;
    // Bias goes in with the first input only; otherwise it would be added once per input.
    const float* bias = d == 0 ? j.bias : nullptr;
    const float* weight = j.w->per_input() + d * kBlock;
    if (s.named16 && !tile_only) {
      // Null when packing ran with tap_pack off; the kernel is then handed only the per-input
      // layout.
      const float* taps = j.w->tap_packed() != nullptr ? j.w->tap_packed() + d * kBlock : nullptr;
      Avx512ConcatChannelConv2dNamed(j.out, j.inputs[d], weight, bias, 0, 16, 16, j.H, j.W, j.OH,
                                     j.OW, j.pad_top, j.pad_left, relu, r0, r1, d > 0, taps);
    } else {
      // The tile kernel adds the old output as its residual.
      const ConvTileJob t{j.out, j.planes->data() + d * 16,
                          16,    weight,
                          bias,  {j.H, j.W, j.OH, j.OW, 3, 3, 1, 1, j.pad_top, j.pad_left},
                          relu,  d > 0 ? j.out : nullptr};
      // Only rows [r0, r1) are computed, so tasks with disjoint row ranges can accumulate into the
      // same output.
      ConvTileAvx512(t, 0, j.M, r0, r1, 0, j.OW);
    }
  }
}

}  // namespace

PackedConcatWeights PackConcatWeights(const float* weight, int count, int channels, int out_ch,
                                      int total_in) {
  const Settings& s = Read();
  const uint64_t generation = WeightGeneration(weight, static_cast<size_t>(out_ch) * total_in * 9);
  // Generation 0 is never cached: such weights are packed afresh on every call, without taking the
  // lock.
  if (!s.pack_cache || generation == 0) {
    return Pack(weight, count, channels, out_ch, total_in, s.tap_pack);
  }
  static std::mutex mutex;
  static PackEntry entry;
  // Held while packing too, so threads that miss on the same key pack once and the rest reuse it.
  // With a single entry, two convolutions that alternate evict each other each time.
  std::lock_guard<std::mutex> lock(mutex);
  if (entry.weight != weight || entry.generation != generation || entry.count != count ||
      entry.channels != channels || entry.out_ch != out_ch || entry.total_in != total_in) {
    entry = {weight,
             generation,
             count,
             channels,
             out_ch,
             total_in,
             Pack(weight, count, channels, out_ch, total_in, s.tap_pack)};
  }
  // The return value is copied before the lock is released, so another thread cannot replace the
  // entry halfway through.
  return entry.packed;
}

bool Stride2PackedEnabled() { return Read().packed_loads; }

void Conv2dStride2Avx512(float* out, const float* in, const float* weight, const float* bias,
                         int Cin, int M, int H, int W, int OH, int OW, int kh, int kw, int sh,
                         int sw, int pad_top, int pad_left, bool relu) {
  // Null pointers and non-positive sizes also take this exit, so the code below may divide and
  // index without checking again.
  if (!Is3x3Stride2(kh, kw, sh, sw) || out == nullptr || in == nullptr || weight == nullptr ||
      Cin <= 0 || M <= 0 || H <= 0 || W <= 0 || OH <= 0 || OW <= 0) {
    Conv2dTileAvx512(out, in, weight, bias, Cin, M, H, W, OH, OW, kh, kw, sh, sw, pad_top, pad_left,
                     relu);
    return;
  }
  const Settings& s = Read();
  // The 64-bit first factor keeps the whole product wide: 64 * 64 * 9 * 256 * 256 is
  // 2,415,919,104, beyond a 32-bit int.
  const int64_t work = int64_t{M} * Cin * 9 * OH * OW;
  const bool par = work >= ConvParallelMinWork() && M >= 8;
  if (Cin == 3 && M >= 8 && !SwitchPresent(switches::kDisableRgbStride2)) {
    // The last block may be short: 20 outputs in blocks of 16 give [0, 16) and [16, 20).
    const int block = s.rgb_tile16 && M >= 16 ? 16 : 8;
    // The range is in rows, and each call runs through all output channels for its rows, so
    // parallel tasks write separate rows.
    const auto blocks = [&](int r0, int r1) {
      for (int oc = 0; oc < M; oc += block) {
        Avx512ConvStride2Rgb(out, in, weight, bias, oc, std::min(M, oc + block), H, W, OH, OW,
                             pad_top, pad_left, relu, s.packed_loads, r0, r1);
      }
    };
    if (s.rgb_rows && OH >= 64 && OW >= 64) {
      TraceVariant(__func__, "rgb-rows");
      MainExecutor().Run(OH, blocks, true);
    } else {
      TraceVariant(__func__, block == 16 ? "rgb-serial-16" : "rgb-serial-8");
      // The pair of -1 stands for no row limit, so this one call covers the full height.
      blocks(-1, -1);
    }
    return;
  }
  int block = 1;
  if (M >= 4 && !SwitchPresent(switches::kDisableAvx512Stride2BatchTile4)) {
    // The wider block is for small outputs: 63 x 64 = 4032 positions qualifies, while 64 x 64 =
    // 4096 falls back to 4.
    block = Cin >= 16 && M >= 8 && int64_t{OH} * OW < 4096 ? 8 : 4;
  }
  TraceVariant(__func__, block == 8 ? "stride2-8" : block == 4 ? "stride2-4" : "stride2-1");
  const int n = (M + block - 1) / block;
  // Tasks own whole blocks of output channels. With M 10 and block 4 there are three, the last
  // covering [8, 10).
  RunSplitIf(par || n >= 2, n, [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      // Input comes from the contiguous buffer here, with a null plane table; the concatenation
      // driver does the opposite.
      Avx512ConvStride2Packed(out, in, weight, bias, i * block, std::min(M, (i + 1) * block), Cin,
                              H, W, OH, OW, pad_top, pad_left, relu, s.packed_loads, nullptr, -1,
                              -1);
    }
  });
}

void ConcatChannelConv2dSplitAvx512(float* out, const float* const* inputs, const int* channels,
                                    int count, const float* weight, const float* bias, int M, int H,
                                    int W, int OH, int OW, int kh, int kw, int sh, int sw,
                                    int pad_top, int pad_left, bool relu) {
  const auto general = [&] {
    ConcatChannelConv2dTileAvx512(out, inputs, channels, count, weight, bias, M, H, W, OH, OW, kh,
                                  kw, sh, sw, pad_top, pad_left, relu);
  };
  std::vector<const float*> planes;
  // The order matters: ConcatenatedPlanes comes last, after the null and size checks, and fills
  // one pointer per input channel. If it returns false, the call goes to the tile driver.
  if (out == nullptr || inputs == nullptr || channels == nullptr || weight == nullptr ||
      count <= 0 || M < 4 || kh != 3 || kw != 3 || sh != sw || (sh != 1 && sh != 2) || H <= 0 ||
      W <= 0 || OH <= 0 || OW <= 0 ||
      !ConcatenatedPlanes(inputs, channels, count, static_cast<size_t>(H) * W, &planes)) {
    return general();
  }
  const Settings& s = Read();
  const int total_in = static_cast<int>(planes.size());
  // The sum alone is not enough: inputs of 8 and 24 channels also total 32, but break the 16-plane
  // stepping of the split paths.
  const bool all16 = count >= 2 && total_in == 16 * count &&
                     std::all_of(channels, channels + count, [](int c) { return c == 16; });
  const bool tile8 = s.tile8 && sh == 1 && M >= 8 && M <= 16 && total_in >= 32;
  // For 16-channel inputs this means at least three of them, so a stride 1 join of two goes down
  // the general road.
  const bool small = sh == 1 && total_in >= 48 && M <= 16;
  const size_t out_total = static_cast<size_t>(M) * OH * OW;
  // Two 16-channel inputs at stride 2 (the detector stem's join): one convolution per input, the
  // second's added afterwards.
  if (s.stem_split && s.concat_split && all16 && sh == 2 && count == 2 && M == 16 && H >= 32) {
    TraceVariant(__func__, "stem-split");
    std::vector<float> split(2 * size_t{16} * 16 * 9), addend(out_total, 0.0f);
    for (int d = 0; d < 2; ++d) {
      for (int o = 0; o < 16; ++o) {
        // For output 1 of input 1 the source is (32 + 16) * 9 = 432 and the target (16 + 1) * 144
        // = 2448.
        std::copy_n(weight + (static_cast<size_t>(o) * total_in + d * 16) * 9, 16 * 9,
                    split.data() + (d * 16 + o) * 16 * 9);
      }
    }
    // Both convolutions run without ReLU, and only this one takes the bias, so the sum below is
    // complete before it is clamped.
    Conv2dTileAvx512(out, inputs[0], split.data(), bias, 16, M, H, W, OH, OW, 3, 3, 2, 2, pad_top,
                     pad_left, false);
    Conv2dTileAvx512(addend.data(), inputs[1], split.data() + 16 * 16 * 9, nullptr, 16, M, H, W, OH,
                     OW, 3, 3, 2, 2, pad_top, pad_left, false);
    BinaryElementwise(out, out, addend.data(), out_total, BinaryOp::kAdd);
    if (relu) Relu(out, out, out_total);
    return;
  }
  // tile8 wins over the split: when it applies, the call falls through to the general road.
  if (s.concat_split && small && all16 && !tile8 && M == 16) {
    const PackedConcatWeights packed = PackConcatWeights(weight, count, 16, 16, total_in);
    const SplitJob j{out, inputs, &planes, count, &packed, bias,     M,
                     H,   W,      OH,      OW,    pad_top, pad_left, relu};
    if (s.concat_rows && OH >= 32 && OW >= 64) {
      // row4 takes precedence over row2. With 2 rows per task, a height of 33 makes 17 tasks, the
      // last holding one row.
      const int rows = s.row4 ? 4 : s.row2 ? 2 : 1;
      TraceVariant(__func__, s.one_pass ? "split-one-pass" : "split-rows");
      MainExecutor().Run((OH + rows - 1) / rows,
                         [&](int begin, int end) {
                           for (int t = begin; t < end; ++t)
                             SplitRows(j, t * rows, std::min(OH, (t + 1) * rows));
                         },
                         true);
      // Needed only when neither the last input's kernel nor the one-pass kernel has been given
      // the ReLU.
      if (relu && !s.fused_relu && !s.one_pass) Relu(out, out, out_total);
      return;
    }
    if (s.row_accum && OH >= 16) {
      TraceVariant(__func__, "split-row-accum");
      const int n = (OH + 7) / 8;
      // Three tiles are the least that go to the pool, so heights of 16 run inline and 17 upwards
      // are split.
      RunSplitIf(n >= 3, n, [&](int begin, int end) {
        for (int t = begin; t < end; ++t) SplitRows(j, t * 8, std::min(OH, t * 8 + 8), true);
      });
      // one_pass is not tested as above, because tile_only makes SplitRows skip that kernel.
      if (relu && !s.fused_relu) Relu(out, out, out_total);
      return;
    }
    // Each input into an output of its own, summed in input order afterwards.
    const bool parallel = !SwitchPresent(switches::kDisableAvx512ConcatSplitParallel);
    TraceVariant(__func__, parallel ? "split-partials" : "split-partials-serial");
    // Input 0 writes straight to out, so only count - 1 buffers are needed. Three inputs at 16 x
    // 20 x 20 take 2 * 6400 floats.
    std::vector<float> partials((count - 1) * out_total, 0.0f);
    constexpr size_t kBlock = 16 * 16 * 9;
    RunSplitIf(parallel, count, [&](int begin, int end) {
      for (int d = begin; d < end; ++d) {
        const ConvTileJob t{d == 0 ? out : partials.data() + (d - 1) * out_total,
                            planes.data() + d * 16,
                            16,
                            packed.per_input() + d * kBlock,
                            d == 0 ? bias : nullptr,
                            {H, W, OH, OW, 3, 3, 1, 1, pad_top, pad_left},
                            false};
        ConvTileAvx512(t, 0, M, 0, OH, 0, OW);
      }
    });
    // Summing after all tasks are done, in a fixed order, keeps the rounding independent of which
    // task finished first.
    for (int d = 1; d < count; ++d) {
      BinaryElementwise(out, out, partials.data() + (d - 1) * out_total, out_total, BinaryOp::kAdd);
    }
    if (relu) Relu(out, out, out_total);
    return;
  }
  if (s.stride2_rows && sh == 2 && all16 && M == 16 && OH >= 32 && H >= 32 && total_in >= 32) {
    TraceVariant(__func__, "stride2-rows");
    // Rows are split instead of channels. Each task reads all planes and the original weight
    // layout, so no packing is needed.
    MainExecutor().Run(
        OH,
        [&](int begin, int end) {
          Avx512ConvStride2Packed(out, nullptr, weight, bias, 0, M, total_in, H, W, OH, OW, pad_top,
                                  pad_left, relu, s.packed_loads, planes.data(), begin, end);
        },
        true);
    return;
  }
  // The general road: channel blocks read through the plane table, in row tiles of 8 with the
  // ROW_TILE pair.
  const int block = tile8 ? 8 : 4, nb = (M + block - 1) / block;
  // small implies stride 1, so stride 2 always runs over the full height in one tile.
  const bool row_tiles = s.row_tile && small && !tile8 && OH >= 16;
  const int tile_rows = row_tiles ? 8 : OH;
  TraceVariant(__func__, tile8 ? "general-tile8" : row_tiles ? "general-row-tiles" : "general");
  // Small and tile8 shapes stay on the calling thread. At stride 1 the output must reach 16384
  // values: 16 x 56 x 56 = 50176 does.
  const bool parallel =
      !tile8 && !small && nb > 1 && total_in >= 8 && (sh == 2 || (M >= 8 && out_total >= 16384));
  RunSplitIf(parallel, nb, [&](int begin, int end) {
    const int c0 = begin * block, c1 = std::min(M, end * block);
    for (int r0 = 0; r0 < OH; r0 += tile_rows) {
      const int r1 = std::min(OH, r0 + tile_rows);
      if (sh == 2) {
        Avx512ConvStride2Packed(out, nullptr, weight, bias, c0, c1, total_in, H, W, OH, OW, pad_top,
                                pad_left, relu, s.packed_loads, planes.data(), r0, r1);
        continue;
      }
      // All input planes go into one job, so there is no residual, and bias and ReLU can be
      // applied in the same pass.
      const ConvTileJob t{out,    planes.data(), total_in,
                          weight, bias,          {H, W, OH, OW, 3, 3, 1, 1, pad_top, pad_left},
                          relu};
      ConvTileAvx512(t, c0, c1, r0, r1, 0, OW);
    }
  });
}

}  // namespace tavix::detail::kernels
