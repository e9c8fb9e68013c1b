/*
 * Turns raw key bytes and messages into OpenSSL EVP calls and reports the outcome as a result
 * value or one of the header's error kinds. The one-shot functions sit on the reusable objects:
 * X25519 imports both keys and calls Agree, AeadSeal and AeadOpen run a temporary Aead, and HKDF
 * runs two HMAC objects over a shared SHA-256 descriptor. Key and nonce lengths are checked before
 * OpenSSL sees the bytes, since the EVP calls for a cipher take bare pointers. OpenSSL objects
 * live in owning handles or an Impl destructor, so an early return releases them.
 */
#include "core/crypto/crypto.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <initializer_list>

namespace norvalet::crypto {
namespace {

// unique_ptr skips its deleter for a null pointer, so a failed OpenSSL constructor simply leaves
// an empty handle, which the callers test before use.
struct PkeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// For X25519 the bytes are the scalar, for Ed25519 the 32-byte seed and not the 64-byte form. The
// result is empty when OpenSSL refuses the key.
Pkey RawPrivate(int type, ByteView key) {
  return Pkey(EVP_PKEY_new_raw_private_key(type, nullptr, key.data(), key.size()));
}
Pkey RawPublic(int type, ByteView key) {
  return Pkey(EVP_PKEY_new_raw_public_key(type, nullptr, key.data(), key.size()));
}

// len goes in as the room available and comes back as the bytes written; a count other than the
// full array is treated as a failure, so a partly filled key cannot get out.
Result<Key32> PublicOf(EVP_PKEY* key) {
  Key32 pub;
  size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(key, pub.data(), &len) != 1 || len != pub.size()) {
    return Fail(kErrOpenSSL);
  }
  return pub;
}

}  // namespace

// --- X25519 ---------------------------------------------------------------------------------

struct X25519Key::State {
  // Also the source of the public key that Import stores beside this state.
  Pkey key;
  // Made at the first agreement and kept: setting a new peer on it is all a further one needs.
  PkeyCtx derive;
};

struct X25519PeerKey::State {
  Pkey key;
};

X25519Key::X25519Key(std::unique_ptr<State> state, const Key32& pub)
    : state_(std::move(state)), pub_(pub) {}
// The moves and the destructor are defaulted here, where State is complete; unique_ptr could not
// delete it from the header. Moving leaves the source with a null state_, which Agree refuses.
X25519Key::X25519Key(X25519Key&&) noexcept = default;
X25519Key& X25519Key::operator=(X25519Key&&) noexcept = default;
X25519Key::~X25519Key() = default;

Result<X25519Key> X25519Key::Import(ByteView priv) {
  if (priv.size() != kX25519KeySize) return Fail(kErrBadKey);
  auto state = std::make_unique<State>();
  state->key = RawPrivate(EVP_PKEY_X25519, priv);
  if (!state->key) return Fail(kErrBadKey);
  // OpenSSL has already computed the public half while importing, so this reads it out instead of
  // multiplying again.
  ASSIGN_OR_RETURN(Key32 pub, PublicOf(state->key.get()));
  return X25519Key(std::move(state), pub);
}

// There is no retry loop: X25519 clamps the scalar as it is used, so any 32 random bytes make a
// valid private key.
Result<X25519Key> X25519Key::Generate(Random& random) {
  SecretBytes priv(kX25519KeySize);
  RETURN_IF_ERROR(random.Fill(priv.span()));
  return Import(priv);
}

// Sets the peer on the kept context, derives, then rejects an all-zero secret. Each call replaces
// the peer of the call before, so a failed agreement does not spoil the next one. The final 0
// given to the set-peer call turns off OpenSSL's own validation of the peer key.
Result<SecretBytes> X25519Key::Agree(const X25519PeerKey& peer) {
  // Either state is null once its object has been moved from.
  if (!state_ || !peer.state_) return Fail(kErrBadKey);
  if (!state_->derive) {
    // Built in a local and stored only after the init succeeds: a failure leaves derive empty, and
    // the next call starts over instead of using a half-made context.
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, state_->key.get(), nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1) return Fail(kErrOpenSSL);
    state_->derive = std::move(ctx);
  }
  // No separate check of the peer key: every 32 bytes are a point, and the low-order ones show
  // as an all-zero secret below.
  if (EVP_PKEY_derive_set_peer_ex(state_->derive.get(), peer.state_->key.get(), 0) != 1) {
    return Fail(kErrBadKey);
  }
  SecretBytes shared(kX25519KeySize);
  size_t len = shared.size();
  // OpenSSL itself refuses an all-zero result; both paths end in the same sentinel.
  if (EVP_PKEY_derive(state_->derive.get(), shared.data(), &len) != 1 || len != kX25519KeySize) {
    return Fail(kErrLowOrderPoint);
  }
  // ORs every byte together without stopping early, so the time taken does not tell where the
  // first nonzero byte lies. A single 0x04 among zeros gives acc = 4 and passes.
  uint8_t acc = 0;
  for (size_t i = 0; i < shared.size(); ++i) acc |= shared[i];
  if (acc == 0) return Fail(kErrLowOrderPoint);
  return shared;
}

X25519PeerKey::X25519PeerKey(std::unique_ptr<State> state) : state_(std::move(state)) {}
X25519PeerKey::X25519PeerKey(X25519PeerKey&&) noexcept = default;
X25519PeerKey& X25519PeerKey::operator=(X25519PeerKey&&) noexcept = default;
X25519PeerKey::~X25519PeerKey() = default;

// Checks the length, not the point: a low-order key such as 32 zero bytes imports successfully and
// fails later, in Agree.
Result<X25519PeerKey> X25519PeerKey::Import(ByteView pub) {
  if (pub.size() != kX25519KeySize) return Fail(kErrBadKey);
  auto state = std::make_unique<State>();
  state->key = RawPublic(EVP_PKEY_X25519, pub);
  if (!state->key) return Fail(kErrBadKey);
  return X25519PeerKey(std::move(state));
}

// Hands back the raw private bytes for storage or transfer, where X25519Key::Generate keeps an
// imported key for direct use.
Result<X25519KeyPair> GenerateX25519(Random& random) {
  X25519KeyPair kp;
  kp.priv = SecretBytes(kX25519KeySize);
  RETURN_IF_ERROR(random.Fill(kp.priv.span()));
  ASSIGN_OR_RETURN(kp.pub, X25519Public(kp.priv));
  return kp;
}

Result<Key32> X25519Public(ByteView priv) {
  if (priv.size() != kX25519KeySize) return Fail(kErrBadKey);
  Pkey key = RawPrivate(EVP_PKEY_X25519, priv);
  if (!key) return Fail(kErrBadKey);
  return PublicOf(key.get());
}

// Pays for two imports and a new derivation context on each call; it suits a single agreement.
Result<SecretBytes> X25519(ByteView priv, ByteView peer_pub) {
  if (priv.size() != kX25519KeySize || peer_pub.size() != kX25519KeySize) {
    return Fail(kErrBadKey);
  }
  ASSIGN_OR_RETURN(X25519Key own, X25519Key::Import(priv));
  ASSIGN_OR_RETURN(X25519PeerKey peer, X25519PeerKey::Import(peer_pub));
  return own.Agree(peer);
}

// --- Ed25519 --------------------------------------------------------------------------------

Result<Ed25519KeyPair> GenerateEd25519(Random& random) {
  SecretBytes seed(kEd25519SeedSize);
  RETURN_IF_ERROR(random.Fill(seed.span()));
  return Ed25519FromSeed(seed);
}

// Builds the 64-byte private form: the seed in bytes 0 to 31 and the derived public key in bytes
// 32 to 63. Ed25519Sign relies on this layout.
Result<Ed25519KeyPair> Ed25519FromSeed(ByteView seed) {
  if (seed.size() != kEd25519SeedSize) return Fail(kErrBadKey);
  Pkey key = RawPrivate(EVP_PKEY_ED25519, seed);
  if (!key) return Fail(kErrBadKey);
  Ed25519KeyPair kp;
  ASSIGN_OR_RETURN(kp.pub, PublicOf(key.get()));
  kp.priv = SecretBytes(kEd25519PrivateSize);
  std::copy(seed.begin(), seed.end(), kp.priv.data());
  std::copy(kp.pub.begin(), kp.pub.end(), kp.priv.data() + kEd25519SeedSize);
  return kp;
}

Result<Sig64> Ed25519Sign(ByteView priv, ByteView message) {
  if (priv.size() != kEd25519PrivateSize) return Fail(kErrBadKey);
  // OpenSSL takes the seed alone and derives the public key from it again.
  Pkey key = RawPrivate(EVP_PKEY_ED25519, priv.first(kEd25519SeedSize));
  if (!key) return Fail(kErrBadKey);
  ASSIGN_OR_RETURN(Key32 pub, PublicOf(key.get()));
  // The signature is computed with the derived public key. If the stored half differed, the result
  // would not verify under the key the caller believes it holds, so a damaged or mixed-up pair is
  // refused here.
  if (!Equal(pub, priv.subspan(kEd25519SeedSize))) return Fail(kErrBadKey);
  MdCtx ctx(EVP_MD_CTX_new());
  // The digest argument is null because pure Ed25519 does its own hashing. For the same reason the
  // message goes through the one-shot EVP_DigestSign and not through updates.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return Fail(kErrOpenSSL);
  }
  Sig64 sig;
  size_t len = sig.size();
  if (EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1 ||
      len != sig.size()) {
    return Fail(kErrOpenSSL);
  }
  return sig;
}

// Bad sizes, a refused key and library failures all come back as false, so a caller has one answer
// to test and cannot take an error for a valid signature.
bool Ed25519Verify(ByteView pub, ByteView message, ByteView signature) {
  if (pub.size() != kEd25519PublicSize || signature.size() != kEd25519SignatureSize) return false;
  Pkey key = RawPublic(EVP_PKEY_ED25519, pub);
  if (!key) return false;
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  // Compared with 1 explicitly: OpenSSL can return a negative value for an error, and that would
  // count as true in a plain condition.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

// --- ChaCha20-Poly1305 ----------------------------------------------------------------------

struct Aead::Impl {
  // One context serves every call on the object, and each call initialises it again with cipher,
  // key and nonce. Calls on one Aead must therefore not overlap.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~Impl() { EVP_CIPHER_CTX_free(ctx); }
};

Aead::Aead() : impl_(std::make_unique<Impl>()) {}
Aead::~Aead() = default;

// Writes the ciphertext, then the 16-byte tag behind it: a 114-byte plaintext needs an out of
// exactly 130 bytes. The nonce must not repeat under the same key, and nothing here keeps track of
// that.
Status Aead::Seal(ByteView key, ByteView nonce, ByteView plaintext, ByteView aad,
                  std::span<uint8_t> out) {
  if (key.size() != kAeadKeySize || nonce.size() != kAeadNonceSize) return Fail(kErrBadKey);
  // The EVP update calls take int lengths, so anything above INT_MAX is refused before the casts
  // below could change its value.
  if (out.size() != plaintext.size() + kAeadTagSize || plaintext.size() > INT_MAX ||
      aad.size() > INT_MAX) {
    return Fail(kErrOpenSSL);
  }
  EVP_CIPHER_CTX* c = impl_->ctx;
  int len = 0;
  // The order is fixed: associated data first, with a null output pointer, then the plaintext,
  // then the final step, after which the tag can be read. Empty inputs skip their update call.
  if (EVP_EncryptInit_ex(c, EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()) != 1 ||
      (!aad.empty() &&
       EVP_EncryptUpdate(c, nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) ||
      (!plaintext.empty() && EVP_EncryptUpdate(c, out.data(), &len, plaintext.data(),
                                               static_cast<int>(plaintext.size())) != 1) ||
      EVP_EncryptFinal_ex(c, out.data() + plaintext.size(), &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_GET_TAG, kAeadTagSize,
                          out.data() + plaintext.size()) != 1) {
    return Fail(kErrOpenSSL);
  }
  return Ok();
}

Status Aead::Open(ByteView key, ByteView nonce, ByteView sealed, ByteView aad,
                  std::span<uint8_t> out) {
  if (key.size() != kAeadKeySize || nonce.size() != kAeadNonceSize) return Fail(kErrBadKey);
  // Also keeps the subtraction on the next line from wrapping around.
  if (sealed.size() < kAeadTagSize) return Fail(kErrAuthFailed);
  const size_t n = sealed.size() - kAeadTagSize;
  if (out.size() != n || n > INT_MAX || aad.size() > INT_MAX) return Fail(kErrOpenSSL);
  // The tag is copied first: out may alias sealed and the decryption overwrites it in place.
  uint8_t tag[kAeadTagSize];
  std::copy(sealed.begin() + n, sealed.end(), tag);
  EVP_CIPHER_CTX* c = impl_->ctx;
  int len = 0;
  // The expected tag has to be set before the final step, because that is where OpenSSL compares
  // it.
  if (EVP_DecryptInit_ex(c, EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()) != 1 ||
      (!aad.empty() &&
       EVP_DecryptUpdate(c, nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) ||
      (n > 0 && EVP_DecryptUpdate(c, out.data(), &len, sealed.data(), static_cast<int>(n)) != 1) ||
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, kAeadTagSize, tag) != 1) {
    return Fail(kErrOpenSSL);
  }
  // By now the decrypted bytes are already in out, still unauthenticated. On a mismatch they are
  // wiped, so a caller that ignores the status finds no forged text; with exact aliasing the
  // ciphertext is gone too.
  if (EVP_DecryptFinal_ex(c, out.data() + n, &len) != 1) {
    Wipe(out);
    return Fail(kErrAuthFailed);
  }
  return Ok();
}

Result<Bytes> AeadSeal(ByteView key, ByteView nonce, ByteView plaintext, ByteView aad) {
  Bytes out(plaintext.size() + kAeadTagSize);
  Aead aead;
  RETURN_IF_ERROR(aead.Seal(key, nonce, plaintext, aad, out));
  return out;
}

Result<Bytes> AeadOpen(ByteView key, ByteView nonce, ByteView sealed, ByteView aad) {
  // Checked here as well as in Open because the size is needed for the allocation: 15 - 16 would
  // wrap to an enormous size_t.
  if (sealed.size() < kAeadTagSize) return Fail(kErrAuthFailed);
  Bytes out(sealed.size() - kAeadTagSize);
  Aead aead;
  RETURN_IF_ERROR(aead.Open(key, nonce, sealed, aad, out));
  return out;
}

// --- HKDF -----------------------------------------------------------------------------------

namespace {

// SHA-256 fetched once: an implicit fetch at every digest start costs more than hashing the few
// blocks of a key derivation, and one runs for every recipient device of every message.
const EVP_MD* Sha256Md() {
  // Initialised once even when threads race, as C++ guarantees for a local static. A failed fetch
  // stays null, and HmacSha256::New then reports it.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

constexpr size_t kSha256Block = 64;
constexpr size_t kSha256Size = 32;

// HMAC-SHA256 with its key absorbed once: each message starts from copies of the inner and outer
// states after the padded key.
class HmacSha256 {
 public:
  // Brings the key to one 64-byte block: a longer key is replaced by its digest, a shorter one is
  // followed by zeros. An 80-byte key becomes 32 digest bytes and 32 zeros.
  static Result<HmacSha256> New(ByteView key) {
    const EVP_MD* md = Sha256Md();
    if (md == nullptr) return Fail(kErrOpenSSL);
    HmacSha256 h;
    FixedBytes<kSha256Block> block{};
    if (key.size() > kSha256Block) {
      const FixedBytes<kSha256Size> digest = Sha256(key);
      std::copy(digest.begin(), digest.end(), block.begin());
    } else if (!key.empty()) {
      std::copy(key.begin(), key.end(), block.begin());
    }
    FixedBytes<kSha256Block> pad;
    // Failures gather in ok instead of returning at once, so the wipes of the key block and pad
    // below run on either outcome.
    bool ok = h.inner_ && h.outer_ && h.work_;
    for (size_t i = 0; i < pad.size(); ++i) pad[i] = block[i] ^ 0x36;
    ok = ok && EVP_DigestInit_ex(h.inner_.get(), md, nullptr) == 1 &&
         EVP_DigestUpdate(h.inner_.get(), pad.data(), pad.size()) == 1;
    for (size_t i = 0; i < pad.size(); ++i) pad[i] = block[i] ^ 0x5c;
    ok = ok && EVP_DigestInit_ex(h.outer_.get(), md, nullptr) == 1 &&
         EVP_DigestUpdate(h.outer_.get(), pad.data(), pad.size()) == 1;
    Wipe(block);
    Wipe(pad);
    if (!ok) return Fail(kErrOpenSSL);
    return h;
  }

  // The MAC of the parts joined, into out (32 bytes).
  Status Mac(std::initializer_list<ByteView> parts, uint8_t* out) {
    // work_ is overwritten from the saved states, which stay untouched, so Mac can run any number
    // of times on one key.
    EVP_MD_CTX* w = work_.get();
    unsigned int len = 0;
    bool ok = EVP_MD_CTX_copy_ex(w, inner_.get()) == 1;
    for (ByteView part : parts) {
      ok = ok && (part.empty() || EVP_DigestUpdate(w, part.data(), part.size()) == 1);
    }
    // out first holds the inner digest and is then fed to the outer hash. The parts have been
    // absorbed before out is written, so a part may point into out, as HkdfSha256 does with t.
    ok = ok && EVP_DigestFinal_ex(w, out, &len) == 1 && EVP_MD_CTX_copy_ex(w, outer_.get()) == 1 &&
         EVP_DigestUpdate(w, out, kSha256Size) == 1 && EVP_DigestFinal_ex(w, out, &len) == 1;
    if (!ok) return Fail(kErrOpenSSL);
    return Ok();
  }

 private:
  // Private so that objects come from New, which checks the three allocations below and absorbs
  // the key.
  HmacSha256() = default;
  MdCtx inner_{EVP_MD_CTX_new()};
  MdCtx outer_{EVP_MD_CTX_new()};
  MdCtx work_{EVP_MD_CTX_new()};
};

}  // namespace

Result<SecretBytes> HkdfSha256(ByteView ikm, ByteView salt, ByteView info, size_t length) {
  // RFC 5869 can expand to at most 255 blocks.
  if (length > 255 * kSha256Size) return Fail(kErrOpenSSL);
  // An empty salt is the RFC's default of zeros, which pads to the same HMAC key.
  ASSIGN_OR_RETURN(HmacSha256 extract, HmacSha256::New(salt));
  // Extract step: the salt is the HMAC key and the input key material is the message. The result
  // becomes the key of the expand step.
  SecretBytes prk(kSha256Size);
  RETURN_IF_ERROR(extract.Mac({ikm}, prk.data()));
  ASSIGN_OR_RETURN(HmacSha256 expand, HmacSha256::New(prk.view()));
  SecretBytes out(length);
  FixedBytes<kSha256Size> t{};
  // Zero for the first round, which has no previous block to chain; 32 from then on.
  size_t t_len = 0;
  // For length 42, round 1 copies 32 bytes and round 2 the first 10 of its block. The limit above
  // keeps n at 255 or below, so the one-byte counter cannot wrap. A length of 0 runs no round and
  // returns empty output.
  for (size_t done = 0, n = 1; done < length; ++n) {
    const uint8_t counter = static_cast<uint8_t>(n);
    RETURN_IF_ERROR(expand.Mac({ByteView(t.data(), t_len), info, ByteView(&counter, 1)}, t.data()));
    t_len = t.size();
    const size_t take = std::min(length - done, t.size());
    std::copy_n(t.begin(), take, out.data() + done);
    done += take;
  }
  Wipe(t);
  return out;
}

// --- Hashes ---------------------------------------------------------------------------------

struct Sha256Hasher::Impl {
  MdCtx ctx{EVP_MD_CTX_new()};
};
Sha256Hasher::Sha256Hasher() : impl_(std::make_unique<Impl>()) {
  EVP_DigestInit_ex(impl_->ctx.get(), EVP_sha256(), nullptr);
}
Sha256Hasher::~Sha256Hasher() = default;
void Sha256Hasher::Update(ByteView data) {
  EVP_DigestUpdate(impl_->ctx.get(), data.data(), data.size());
}
// Finishes the context without starting it again: one hasher gives one digest, and Update must not
// follow.
FixedBytes<32> Sha256Hasher::Final() {
  FixedBytes<32> out;
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx.get(), out.data(), &len);
  return out;
}

struct Sha512Hasher::Impl {
  MdCtx ctx{EVP_MD_CTX_new()};
};
Sha512Hasher::Sha512Hasher() : impl_(std::make_unique<Impl>()) {
  EVP_DigestInit_ex(impl_->ctx.get(), EVP_sha512(), nullptr);
}
Sha512Hasher::~Sha512Hasher() = default;
void Sha512Hasher::Update(ByteView data) {
  EVP_DigestUpdate(impl_->ctx.get(), data.data(), data.size());
}
FixedBytes<64> Sha512Hasher::Final() {
  FixedBytes<64> out;
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx.get(), out.data(), &len);
  return out;
}

// The length pointer is null because SHA-256 always fills the 32 bytes of out.
FixedBytes<32> Sha256(ByteView data) {
  FixedBytes<32> out;
  EVP_Digest(data.data(), data.size(), out.data(), nullptr, EVP_sha256(), nullptr);
  return out;
}

FixedBytes<64> Sha512(ByteView data) {
  FixedBytes<64> out;
  EVP_Digest(data.data(), data.size(), out.data(), nullptr, EVP_sha512(), nullptr);
  return out;
}

}  // namespace norvalet::crypto
