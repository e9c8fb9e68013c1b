// The fused depthwise-pointwise kernels' activations as their scalar columns compute them, for
// the tests' references: 1 ReLU, 2 HardSwish (t = v / 6 + 1/2 fused, clamped by comparison), 3
// GELU by the library's erf or, with tanh_gelu, the scalar tanh form; any other code none.
#pragma once

#include <algorithm>
#include <cmath>

namespace tavix::detail::kernels {

inline float FusedColumnActivation(float v, int activation, bool tanh_gelu = false) {
  switch (activation) {
    case 1:
      return v > 0.0f ? v : 0.0f;
    case 2: {
      const float t = std::fma(v, 0.16666667f, 0.5f);
      return (t > 1.0f ? 1.0f : (t > 0.0f ? t : 0.0f)) * v;
    }
    case 3: {
      if (!tanh_gelu) return (std::erf(v * 0.70710677f) + 1.0f) * v * 0.5f;
      const float u = std::fma(v * 0.035677407f, v, 0.7978846f) * v;
      const float t = (u * (27.0f + u * u)) / std::fma(u * u, 9.0f, 27.0f);
      return std::fma(v, t > 1.0f ? 1.0f : std::max(t, -1.0f), v) * 0.5f;
    }
    default:
      return v;
  }
}

}  // namespace tavix::detail::kernels
