// Cryptography of moments on top of a given moment epoch key (MEK): per-item keys, sealing with
// the item's header as associated data, and the Ed25519 signatures of posts, comments and the
// post author's attestation of a comment. Stateless; callers pass every key and identifier.
#pragma once

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/e2ee/derive.h"
#include "core/e2ee/moments_header.h"

namespace norvalet::e2ee {

// Each key and nonce pair belongs to one post, one comment, or one user's like of one post.
// The MEK of a comment or like is that of the post's author and epoch.
KeyNonce PostKey(ByteView mek, const ID16& post_id, const ID16& author_uid);
KeyNonce CommentKey(ByteView mek, const ID16& post_id, const ID16& comment_id,
                    const ID16& commenter_uid);
KeyNonce LikeKey(ByteView mek, const ID16& post_id, const ID16& liker_uid);

// header is the encoded header exactly as sent. The ciphertext is the plaintext plus a 16-byte
// tag, with no nonce; an open that fails authentication returns the cipher's error unchanged.
Result<Bytes> SealPost(ByteView header, ByteView plaintext, ByteView mek, const ID16& post_id,
                       const ID16& author_uid);
Result<Bytes> OpenPost(ByteView header, ByteView ciphertext, ByteView mek, const ID16& post_id,
                       const ID16& author_uid);
Result<Bytes> SealComment(ByteView header, ByteView plaintext, ByteView mek, const ID16& post_id,
                          const ID16& comment_id, const ID16& commenter_uid);
Result<Bytes> OpenComment(ByteView header, ByteView ciphertext, ByteView mek, const ID16& post_id,
                          const ID16& comment_id, const ID16& commenter_uid);
// Likes carry no associated data.
Result<Bytes> SealLike(ByteView plaintext, ByteView mek, const ID16& post_id,
                       const ID16& liker_uid);
Result<Bytes> OpenLike(ByteView ciphertext, ByteView mek, const ID16& post_id,
                       const ID16& liker_uid);

// priv is the 64-byte Ed25519 identity signing key (seed then public key).
Result<Sig64> SignPost(ByteView priv, ByteView header, ByteView ciphertext);
Result<Sig64> SignComment(ByteView priv, ByteView header, ByteView ciphertext);

// False for a public key other than 32 bytes or a signature other than 64 bytes.
bool VerifyPost(ByteView pub, ByteView header, ByteView ciphertext, ByteView sig);
bool VerifyComment(ByteView pub, ByteView header, ByteView ciphertext, ByteView sig);
// The post author's attestation of one comment, checked against the comment's own signature.
// False for an author key other than 32 bytes or an attestation other than 64 bytes.
bool VerifyAttestation(ByteView author_pub, ByteView comment_sig, ByteView attestation,
                       const ID16& comment_id, const ID16& commenter_uid);

}  // namespace norvalet::e2ee
