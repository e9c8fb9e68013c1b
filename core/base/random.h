// The random source is injected: production code draws from the operating system's secure
// generator; tests substitute a fixed or a failing source.
#pragma once

#include <cstdint>
#include <span>

#include "core/base/error.h"

namespace norvalet {

inline const ErrorKind kErrRandom{"base: 随机数源失败"};

class Random {
 public:
  virtual ~Random() = default;
  virtual Status Fill(std::span<uint8_t> out) = 0;

  Result<uint64_t> Uint64();
  // Uniform in [0, n); n must be above 0.
  Result<uint64_t> Below(uint64_t n);
};

// The secure generator (OpenSSL RAND_bytes). Thread-safe.
class SecureRandom final : public Random {
 public:
  Status Fill(std::span<uint8_t> out) override;
};

// The process-wide secure source, for code that takes no injected one.
Random& DefaultRandom();

}  // namespace norvalet
