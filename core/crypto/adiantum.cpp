#include "core/crypto/adiantum.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "core/base/secret.h"
#include "core/crypto/adiantum_chacha.h"
#include "core/crypto/adiantum_nh_poly1305.h"
#include "core/crypto/adiantum_variants.h"

namespace norvalet::crypto {
namespace {

using detail::Le128;

constexpr size_t kAesKeySize = 32;
constexpr size_t kAesBlockSize = 16;
// K_E, K_T, then the NHPoly1305 key (K_M and K_N), in the order the key stream yields them.
constexpr size_t kDerivedSize = kAesKeySize + detail::kPoly1305KeySize + detail::kNhPoly1305KeySize;

// One AES-256 direction. OpenSSL does not promise that a cipher context may be used by two
// threads at once, so each call holds the lock; the work inside is a single block.
class AesBlock {
 public:
  AesBlock() = default;
  ~AesBlock() { EVP_CIPHER_CTX_free(ctx_); }
  AesBlock(const AesBlock&) = delete;
  AesBlock& operator=(const AesBlock&) = delete;

  bool Init(const EVP_CIPHER* cipher, const uint8_t* key, bool encrypt) {
    encrypt_ = encrypt;
    ctx_ = EVP_CIPHER_CTX_new();
    return ctx_ != nullptr &&
           EVP_CipherInit_ex2(ctx_, cipher, key, nullptr, encrypt ? 1 : 0, nullptr) == 1 &&
           EVP_CIPHER_CTX_set_padding(ctx_, 0) == 1;
  }

  Status Apply(const uint8_t in[kAesBlockSize], uint8_t out[kAesBlockSize]) const {
    int out_len = 0;
    int ok;
    {
      std::lock_guard lock(mu_);
      ok = encrypt_ ? EVP_EncryptUpdate(ctx_, out, &out_len, in, kAesBlockSize)
                    : EVP_DecryptUpdate(ctx_, out, &out_len, in, kAesBlockSize);
    }
    if (ok != 1 || out_len != static_cast<int>(kAesBlockSize)) return Fail(kErrAdiantumAes);
    return Ok();
  }

 private:
  EVP_CIPHER_CTX* ctx_ = nullptr;
  bool encrypt_ = true;
  mutable std::mutex mu_;
};

}  // namespace

struct Adiantum::Impl {
  const detail::AdiantumVariant* variant = nullptr;
  Status ready = Ok();
  detail::ChaChaKey stream_key = {};  // K_S, the caller's key itself
  detail::Poly1305Key tweak_key;      // K_T
  detail::NhPoly1305Key message_key;  // K_M and K_N
  AesBlock aes_encrypt;
  AesBlock aes_decrypt;

  ~Impl() {
    Wipe(stream_key.data(), sizeof(stream_key));
    Wipe(&tweak_key, sizeof(tweak_key));
    Wipe(&message_key, sizeof(message_key));
  }

  Status Check(std::span<uint8_t> block) const {
    RETURN_IF_ERROR(ready);
    if (block.size() < kMinBlockSize) {
      return Fail(Annotate(kErrAdiantumShortBlock, fmt::format("实际 {} 字节", block.size())));
    }
    return Ok();
  }

  // Poly1305 under K_T of the bulk's length in bits as 128 bits, followed by the tweak. The same
  // for both hash steps of one call, so it is computed once.
  Le128 HashTweak(ByteView tweak, size_t bulk_len) const {
    uint8_t length_block[detail::kPoly1305BlockSize] = {};
    const uint64_t bits = uint64_t{bulk_len} * 8;
    for (int i = 0; i < 8; ++i) length_block[i] = static_cast<uint8_t>(bits >> (8 * i));
    detail::Poly1305Hash poly(tweak_key);
    poly.Update(length_block);
    poly.Update(tweak);
    return poly.Final();
  }

  Le128 Hash(Le128 tweak_hash, ByteView bulk) const {
    return detail::Add(tweak_hash, detail::NhPoly1305(message_key, bulk, *variant));
  }

  // The bulk is XORed with XChaCha12 under K_S, its nonce the middle block C_M then the
  // little-endian 64-bit 1.
  void Stream(const uint8_t middle[kAesBlockSize], std::span<uint8_t> bulk) const {
    std::array<uint8_t, detail::kXChaChaNonceSize> nonce = {};
    std::copy(middle, middle + kAesBlockSize, nonce.begin());
    nonce[kAesBlockSize] = 1;
    detail::XChaCha12Xor(stream_key, nonce, 0, bulk, *variant);
    Wipe(nonce.data(), nonce.size());
  }
};

Adiantum::Adiantum(ByteView key32) : Adiantum(key32, detail::ChosenAdiantumVariant()) {}

Adiantum::Adiantum(ByteView key32, const detail::AdiantumVariant& variant)
    : impl_(std::make_unique<Impl>()) {
  impl_->variant = &variant;
  if (key32.size() != kKeySize) {
    impl_->ready = Fail(Annotate(kErrAdiantumKeySize, fmt::format("实际 {} 字节", key32.size())));
    return;
  }
  impl_->stream_key =
      detail::LoadChaChaKey(std::span<const uint8_t, kKeySize>(key32.data(), kKeySize));

  // The subkeys are the key stream of K_S under the nonce 1 followed by zeros.
  std::array<uint8_t, kDerivedSize> derived = {};
  std::array<uint8_t, detail::kXChaChaNonceSize> nonce = {};
  nonce[0] = 1;
  detail::XChaCha12Xor(impl_->stream_key, nonce, 0, derived, variant);
  const uint8_t* p = derived.data();

  EVP_CIPHER* aes = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
  const bool aes_ok = aes != nullptr && impl_->aes_encrypt.Init(aes, p, true) &&
                      impl_->aes_decrypt.Init(aes, p, false);
  EVP_CIPHER_free(aes);
  p += kAesKeySize;
  impl_->tweak_key = detail::LoadPoly1305Key(
      std::span<const uint8_t, detail::kPoly1305KeySize>(p, detail::kPoly1305KeySize));
  p += detail::kPoly1305KeySize;
  impl_->message_key = detail::LoadNhPoly1305Key(
      std::span<const uint8_t, detail::kNhPoly1305KeySize>(p, detail::kNhPoly1305KeySize));
  Wipe(derived.data(), derived.size());
  if (!aes_ok) impl_->ready = Fail(Annotate(kErrAdiantumAes, "设置密钥"));
}

Adiantum::~Adiantum() = default;

// The block is split into the bulk L (all but the last 16 bytes) and R (the last 16 bytes):
//   P_M = P_R + H(T, P_L)   C_M = AES(P_M)   C_L = P_L ^ XChaCha12(C_M)   C_R = C_M - H(T, C_L)
Status Adiantum::Encrypt(ByteView tweak, std::span<uint8_t> block) const {
  RETURN_IF_ERROR(impl_->Check(block));
  const size_t bulk_len = block.size() - kAesBlockSize;
  const std::span<uint8_t> bulk = block.first(bulk_len);
  uint8_t* right = block.data() + bulk_len;

  const Le128 tweak_hash = impl_->HashTweak(tweak, bulk_len);
  uint8_t p_m[kAesBlockSize], c_m[kAesBlockSize];
  detail::StoreLe128(p_m, detail::Add(detail::LoadLe128(right), impl_->Hash(tweak_hash, bulk)));
  Status aes = impl_->aes_encrypt.Apply(p_m, c_m);
  Wipe(p_m, sizeof(p_m));
  RETURN_IF_ERROR(aes);

  impl_->Stream(c_m, bulk);
  detail::StoreLe128(right, detail::Sub(detail::LoadLe128(c_m), impl_->Hash(tweak_hash, bulk)));
  Wipe(c_m, sizeof(c_m));
  return Ok();
}

// The inverse: C_M = C_R + H(T, C_L)   P_L = C_L ^ XChaCha12(C_M)   P_R = AES⁻¹(C_M) - H(T, P_L).
// AES runs before the bulk is touched, so a failure leaves the block as it was.
Status Adiantum::Decrypt(ByteView tweak, std::span<uint8_t> block) const {
  RETURN_IF_ERROR(impl_->Check(block));
  const size_t bulk_len = block.size() - kAesBlockSize;
  const std::span<uint8_t> bulk = block.first(bulk_len);
  uint8_t* right = block.data() + bulk_len;

  const Le128 tweak_hash = impl_->HashTweak(tweak, bulk_len);
  uint8_t c_m[kAesBlockSize], p_m[kAesBlockSize];
  detail::StoreLe128(c_m, detail::Add(detail::LoadLe128(right), impl_->Hash(tweak_hash, bulk)));
  Status aes = impl_->aes_decrypt.Apply(c_m, p_m);
  if (!aes) {
    Wipe(c_m, sizeof(c_m));
    return aes;
  }

  impl_->Stream(c_m, bulk);
  Wipe(c_m, sizeof(c_m));
  detail::StoreLe128(right, detail::Sub(detail::LoadLe128(p_m), impl_->Hash(tweak_hash, bulk)));
  Wipe(p_m, sizeof(p_m));
  return Ok();
}

}  // namespace norvalet::crypto
