// Vector lanes in memory for the kernels' tests: the kernels written once against a Vec run on
// any processor and under the sanitizers with this one in place of the registers.
#pragma once

#include <cmath>
#include <cstdint>

namespace tavix::detail::kernels {

// N float lanes in memory: a masked load reads only the lanes of its mask, a masked store writes
// only those, and every lane's fused multiply-add is rounded once.
template <int N>
struct MemoryLanes {
  static constexpr int kLanes = N;
  using LaneMask = uint32_t;
  float f[N];
  // The first n lanes.
  static LaneMask Mask(int n) { return RangeMask(0, n); }
  static LaneMask RangeMask(int lo, int hi) {
    return hi > lo ? ((hi - lo == 32 ? 0u : (1u << (hi - lo))) - 1u) << lo : 0u;
  }
  static MemoryLanes Set1(float x) {
    MemoryLanes r;
    for (float& lane : r.f) lane = x;
    return r;
  }
  static MemoryLanes Load(const float* p) { return LoadUnder(p, RangeMask(0, N)); }
  static MemoryLanes LoadUnder(const float* p, LaneMask m) {
    MemoryLanes r;
    for (int i = 0; i < N; ++i) r.f[i] = (m >> i & 1u) != 0 ? p[i] : 0.0f;
    return r;
  }
  static void Store(float* p, MemoryLanes a) { StoreUnder(p, RangeMask(0, N), a); }
  static void StoreUnder(float* p, LaneMask m, MemoryLanes a) {
    for (int i = 0; i < N; ++i) {
      if ((m >> i & 1u) != 0) p[i] = a.f[i];
    }
  }
  static MemoryLanes Add(MemoryLanes a, MemoryLanes b) {
    MemoryLanes r;
    for (int i = 0; i < N; ++i) r.f[i] = a.f[i] + b.f[i];
    return r;
  }
  // The lane where above zero, else +0 (NaN and -0 included), as vmaxps with a zero second.
  static MemoryLanes Max0(MemoryLanes a) {
    MemoryLanes r;
    for (int i = 0; i < N; ++i) r.f[i] = a.f[i] > 0.0f ? a.f[i] : 0.0f;
    return r;
  }
  static MemoryLanes Fma(MemoryLanes a, MemoryLanes b, MemoryLanes c) {
    MemoryLanes r;
    for (int i = 0; i < N; ++i) r.f[i] = std::fma(a.f[i], b.f[i], c.f[i]);
    return r;
  }
};

}  // namespace tavix::detail::kernels
