// The one thin wrapper over OpenSSL's libcrypto: X25519, Ed25519 (pure), ChaCha20-Poly1305,
// HKDF-SHA256, SHA-256 and SHA-512. Stateless and thread-safe; keys stay with the caller, apart
// from the imported X25519 keys that a caller keeps for many agreements.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/base/random.h"
#include "core/base/secret.h"

namespace norvalet::crypto {

inline const ErrorKind kErrLowOrderPoint{"crypto: X25519 共享密钥全为零"};
inline const ErrorKind kErrBadKey{"crypto: 密钥长度或格式无效"};
inline const ErrorKind kErrAuthFailed{"crypto: 消息认证失败"};
inline const ErrorKind kErrOpenSSL{"crypto: OpenSSL 调用失败"};

constexpr size_t kX25519KeySize = 32;
constexpr size_t kEd25519SeedSize = 32;
constexpr size_t kEd25519PrivateSize = 64;  // seed followed by public key
constexpr size_t kEd25519PublicSize = 32;
constexpr size_t kEd25519SignatureSize = 64;
constexpr size_t kAeadKeySize = 32;
constexpr size_t kAeadNonceSize = 12;
constexpr size_t kAeadTagSize = 16;

// --- X25519 ---------------------------------------------------------------------------------

struct X25519KeyPair {
  SecretBytes priv;  // 32 bytes
  Key32 pub;
};

Result<X25519KeyPair> GenerateX25519(Random& random = DefaultRandom());
// The public key of a 32-byte private key.
Result<Key32> X25519Public(ByteView priv);
// The shared secret; fails with kErrLowOrderPoint when it is all zero (a low-order peer key).
Result<SecretBytes> X25519(ByteView priv, ByteView peer_pub);

class X25519PeerKey;

// A private key imported into OpenSSL once for many agreements. Every import derives the public
// key, which costs as much as an agreement, so a sender that agrees with many devices imports
// its keys once and keeps the public key that came with them. One object is for one thread at a
// time: it keeps its agreement context from call to call.
class X25519Key {
 public:
  static Result<X25519Key> Import(ByteView priv);
  // A fresh key, imported as it is made.
  static Result<X25519Key> Generate(Random& random = DefaultRandom());
  X25519Key(X25519Key&&) noexcept;
  X25519Key& operator=(X25519Key&&) noexcept;
  ~X25519Key();

  const Key32& pub() const { return pub_; }
  // As X25519(priv, peer): kErrLowOrderPoint for an all-zero secret.
  Result<SecretBytes> Agree(const X25519PeerKey& peer);

 private:
  struct State;
  explicit X25519Key(std::unique_ptr<State> state, const Key32& pub);
  std::unique_ptr<State> state_;
  Key32 pub_{};
};

// A peer's public key, imported once for every agreement with it.
class X25519PeerKey {
 public:
  static Result<X25519PeerKey> Import(ByteView pub);
  X25519PeerKey(X25519PeerKey&&) noexcept;
  X25519PeerKey& operator=(X25519PeerKey&&) noexcept;
  ~X25519PeerKey();

 private:
  friend class X25519Key;
  struct State;
  explicit X25519PeerKey(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// --- Ed25519 (pure: no pre-hash, no context) ------------------------------------------------

struct Ed25519KeyPair {
  SecretBytes priv;  // 64 bytes: seed then public key
  Key32 pub;
};

Result<Ed25519KeyPair> GenerateEd25519(Random& random = DefaultRandom());
Result<Ed25519KeyPair> Ed25519FromSeed(ByteView seed);
// priv is the 64-byte form; its public half must match the seed.
Result<Sig64> Ed25519Sign(ByteView priv, ByteView message);
// False for a public key other than 32 bytes, a signature other than 64 bytes, or a bad one.
bool Ed25519Verify(ByteView pub, ByteView message, ByteView signature);

// --- ChaCha20-Poly1305 (RFC 8439) -----------------------------------------------------------

// ciphertext || tag.
Result<Bytes> AeadSeal(ByteView key, ByteView nonce, ByteView plaintext, ByteView aad);
// Fails with kErrAuthFailed when the tag does not verify or the input is shorter than a tag.
Result<Bytes> AeadOpen(ByteView key, ByteView nonce, ByteView sealed, ByteView aad);

// Reusable form for bulk data: no allocation per call. out must hold plaintext + 16 bytes
// (seal) or sealed - 16 bytes (open); it may alias the input exactly.
class Aead {
 public:
  Aead();
  ~Aead();
  Aead(const Aead&) = delete;
  Aead& operator=(const Aead&) = delete;

  Status Seal(ByteView key, ByteView nonce, ByteView plaintext, ByteView aad,
              std::span<uint8_t> out);
  Status Open(ByteView key, ByteView nonce, ByteView sealed, ByteView aad,
              std::span<uint8_t> out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// --- HKDF-SHA256 (RFC 5869) -----------------------------------------------------------------

Result<SecretBytes> HkdfSha256(ByteView ikm, ByteView salt, ByteView info, size_t length);

// --- Hashes ---------------------------------------------------------------------------------

FixedBytes<32> Sha256(ByteView data);
FixedBytes<64> Sha512(ByteView data);

// Incremental hashing for streams and multi-part inputs.
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;
  void Update(ByteView data);
  FixedBytes<32> Final();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class Sha512Hasher {
 public:
  Sha512Hasher();
  ~Sha512Hasher();
  Sha512Hasher(const Sha512Hasher&) = delete;
  Sha512Hasher& operator=(const Sha512Hasher&) = delete;
  void Update(ByteView data);
  FixedBytes<64> Final();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace norvalet::crypto
