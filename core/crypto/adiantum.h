// Adiantum (Crowley and Biggers, 2018): a length-preserving, tweakable wide-block cipher built
// from XChaCha12, AES-256 and an NH/Poly1305 hash. The local database encrypts every page with
// it, so one instance serves many blocks: the key schedule is made once in the constructor and
// is read-only afterwards, calls allocate nothing, and concurrent calls on one instance are safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/base/bytes.h"
#include "core/base/error.h"

namespace norvalet::crypto {

namespace detail {
struct AdiantumVariant;
}

inline const ErrorKind kErrAdiantumKeySize{"crypto: Adiantum 密钥应为 32 字节"};
inline const ErrorKind kErrAdiantumShortBlock{"crypto: Adiantum 数据块至少 16 字节"};
inline const ErrorKind kErrAdiantumAes{"crypto: Adiantum 的 AES 运算失败"};

class Adiantum {
 public:
  static constexpr size_t kKeySize = 32;
  static constexpr size_t kMinBlockSize = 16;

  // A key of another length, or a failure to set up AES, leaves an instance whose every call
  // fails with that error.
  explicit Adiantum(ByteView key32);
  // The same on one given variant of the bulk kernels (one this processor supports), so that the
  // tests and the benchmark can hold every variant to the published vectors.
  Adiantum(ByteView key32, const detail::AdiantumVariant& variant);
  ~Adiantum();
  Adiantum(const Adiantum&) = delete;
  Adiantum& operator=(const Adiantum&) = delete;

  // Both work in place on a block of any length from 16 bytes; the tweak may have any length.
  Status Encrypt(ByteView tweak, std::span<uint8_t> block) const;
  Status Decrypt(ByteView tweak, std::span<uint8_t> block) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace norvalet::crypto
