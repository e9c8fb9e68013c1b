/*
 * Seals, opens, signs and verifies the items of moments without keeping any state. A key and nonce
 * are derived from the MEK and the item's identifiers each time, so sealing and opening reach the
 * same pair with nothing sent along. The encoded header is authenticated with the ciphertext of a
 * post or comment. Signatures are made over the finished ciphertext, so sealing comes before
 * signing, and a signature can be verified without the MEK.
 */
#include "core/e2ee/moments.h"

#include <string_view>

#include "core/base/codec.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/domains.h"

namespace norvalet::e2ee {
namespace {

// The salts keep the item kinds apart. When an author likes their own post, PostKey and LikeKey
// get the same MEK and the same 32 bytes of identifiers, and only the salt makes the results
// differ. Changing a salt makes items sealed with the old one impossible to open.
constexpr std::string_view kPostKeySalt = "Lyvorsag-tempilo-brak-h9";
constexpr std::string_view kCommentKeySalt = "Dusterin-folkano-grimwet-j2";
constexpr std::string_view kLikeKeySalt = "Semplora-quatnir-vosk-m7";
// Stops the build when an edit changes the length of a salt; a change that keeps the length
// passes.
static_assert(kPostKeySalt.size() == 24 && kCommentKeySalt.size() == 27 &&
              kLikeKeySalt.size() == 24);

// Adds no lengths or separators, so callers must pass parts whose borders are fixed by their sizes
// or positions.
Bytes Concat(std::initializer_list<ByteView> parts) {
  ByteWriter w;
  for (ByteView p : parts) w.Raw(p);
  return w.Take();
}

// prefix || header || SHA-256(ciphertext)
Bytes SignedItem(std::string_view prefix, ByteView header, ByteView ciphertext) {
  // The digest has 32 bytes and comes last, so a header of varying length still ends at a definite
  // place.
  const auto digest = crypto::Sha256(ciphertext);
  return Concat({AsBytes(prefix), header, digest});
}

bool VerifyItem(std::string_view prefix, ByteView pub, ByteView header, ByteView ciphertext,
                ByteView sig) {
  // A wrong size is answered with false before the verifier sees the data, just like a signature
  // that does not match.
  if (pub.size() != crypto::kEd25519PublicSize || sig.size() != crypto::kEd25519SignatureSize) {
    return false;
  }
  return crypto::Ed25519Verify(pub, SignedItem(prefix, header, ciphertext), sig);
}

}  // namespace

// The pair depends only on the MEK and the identifiers, not on the content. Sealing two different
// texts for one post under one MEK would reuse a nonce with its key, which an AEAD cipher must not
// do. The same holds for comments and likes.
KeyNonce PostKey(ByteView mek, const ID16& post_id, const ID16& author_uid) {
  return Derive44(mek, AsBytes(kPostKeySalt), Concat({post_id, author_uid}));
}

KeyNonce CommentKey(ByteView mek, const ID16& post_id, const ID16& comment_id,
                    const ID16& commenter_uid) {
  return Derive44(mek, AsBytes(kCommentKeySalt), Concat({post_id, comment_id, commenter_uid}));
}

KeyNonce LikeKey(ByteView mek, const ID16& post_id, const ID16& liker_uid) {
  return Derive44(mek, AsBytes(kLikeKeySalt), Concat({post_id, liker_uid}));
}

Result<Bytes> SealPost(ByteView header, ByteView plaintext, ByteView mek, const ID16& post_id,
                       const ID16& author_uid) {
  // The identifiers are not compared with those inside the header, so the caller must pass
  // matching ones. Opening with others derives another key and fails authentication.
  const KeyNonce k = PostKey(mek, post_id, author_uid);
  return crypto::AeadSeal(k.key, k.nonce, plaintext, header);
}

Result<Bytes> OpenPost(ByteView header, ByteView ciphertext, ByteView mek, const ID16& post_id,
                       const ID16& author_uid) {
  const KeyNonce k = PostKey(mek, post_id, author_uid);
  return crypto::AeadOpen(k.key, k.nonce, ciphertext, header);
}

Result<Bytes> SealComment(ByteView header, ByteView plaintext, ByteView mek, const ID16& post_id,
                          const ID16& comment_id, const ID16& commenter_uid) {
  const KeyNonce k = CommentKey(mek, post_id, comment_id, commenter_uid);
  return crypto::AeadSeal(k.key, k.nonce, plaintext, header);
}

Result<Bytes> OpenComment(ByteView header, ByteView ciphertext, ByteView mek, const ID16& post_id,
                          const ID16& comment_id, const ID16& commenter_uid) {
  const KeyNonce k = CommentKey(mek, post_id, comment_id, commenter_uid);
  return crypto::AeadOpen(k.key, k.nonce, ciphertext, header);
}

Result<Bytes> SealLike(ByteView plaintext, ByteView mek, const ID16& post_id,
                       const ID16& liker_uid) {
  const KeyNonce k = LikeKey(mek, post_id, liker_uid);
  // With no associated data, a like is tied to its post and user through the derived key alone.
  return crypto::AeadSeal(k.key, k.nonce, plaintext, {});
}

Result<Bytes> OpenLike(ByteView ciphertext, ByteView mek, const ID16& post_id,
                       const ID16& liker_uid) {
  const KeyNonce k = LikeKey(mek, post_id, liker_uid);
  return crypto::AeadOpen(k.key, k.nonce, ciphertext, {});
}

Result<Sig64> SignPost(ByteView priv, ByteView header, ByteView ciphertext) {
  return crypto::Ed25519Sign(priv, SignedItem(kMomentPostSigPrefix, header, ciphertext));
}

Result<Sig64> SignComment(ByteView priv, ByteView header, ByteView ciphertext) {
  return crypto::Ed25519Sign(priv, SignedItem(kMomentCommentSigPrefix, header, ciphertext));
}

bool VerifyPost(ByteView pub, ByteView header, ByteView ciphertext, ByteView sig) {
  return VerifyItem(kMomentPostSigPrefix, pub, header, ciphertext, sig);
}

bool VerifyComment(ByteView pub, ByteView header, ByteView ciphertext, ByteView sig) {
  return VerifyItem(kMomentCommentSigPrefix, pub, header, ciphertext, sig);
}

// The signed message is the prefix, the two identifiers and the digest of the comment's signature,
// so an attestation cannot be moved to another comment. comment_sig is only hashed here, whatever
// its length; whether it is valid is a question for VerifyComment.
bool VerifyAttestation(ByteView author_pub, ByteView comment_sig, ByteView attestation,
                       const ID16& comment_id, const ID16& commenter_uid) {
  if (author_pub.size() != crypto::kEd25519PublicSize ||
      attestation.size() != crypto::kEd25519SignatureSize) {
    return false;
  }
  const auto sig_digest = crypto::Sha256(comment_sig);
  const Bytes message =
      Concat({AsBytes(kMomentAttestSigPrefix), comment_id, commenter_uid, sig_digest});
  return crypto::Ed25519Verify(author_pub, message, attestation);
}

}  // namespace norvalet::e2ee
